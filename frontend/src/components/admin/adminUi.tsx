// The pieces the administration forms share: the section state with its
// selection rule, labelled fields, the per-language cards and the footer with
// the move, delete and save buttons.
import { ArrowDown, ArrowUp, Save, Trash2 } from 'lucide-react';
import { useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { reportFrontendError } from '../../bridge/reportFrontendError';
import type { TranslationMap } from '../../content/records';
import { rejectionReport } from '../errors/globalErrorHandlers';
import { ADMIN_LANGUAGES, movedIds, selectionStep } from './adminForms';

export const FOCUS = 'outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e] focus-visible:ring-offset-2 focus-visible:ring-offset-[#010a13]';
export const INPUT = `w-full border border-[#1e282d] bg-[#091428] px-3 py-2 font-ui text-sm text-[#f0e6d2] placeholder:text-[#a09b8c] ${FOCUS}`;
// Selects drawn by the page, not by the toolkit's light theme.
export const SELECT = `${INPUT} appearance-none [color-scheme:dark]`;
export const CARD = 'border border-[#1e282d] bg-[#091428]/60 p-4';

// An operation's failure is already in the panel's error box; it goes to the
// console and, as an unhandled failure would, to the page error log, while
// the view keeps it out of its own state.
export const logFailure = (what: string) => (error: unknown) => {
  console.warn(`[launcher] ${what}:`, error);
  const report = rejectionReport({ reason: error });
  void reportFrontendError(report.message, report.stack, report.source);
};

export const replyId = (reply: unknown): string | null => {
  const id = reply !== null && typeof reply === 'object' ? (reply as { id?: unknown }).id : undefined;
  return typeof id === 'string' ? id : null;
};

// One section's selected item, creating flag and working copy, kept in line
// with its list by the selection rule while the section is `active`.
export function useSectionState<T extends { id: string }, W>(items: readonly T[], active: boolean, load: (item: T) => W, makeDefault: () => W) {
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [working, setWorking] = useState<W>(makeDefault);
  // An operation's answer arrives after the reload it waited for: selecting
  // then must read the list as it now stands, not as it stood at the press.
  const latest = useRef(items);
  latest.current = items;
  // Before the page is painted, so that nothing can be typed into a working
  // copy that is about to be replaced.
  useLayoutEffect(() => {
    if (!active) return;
    const step = selectionStep(items, selectedId, creating);
    if (step.kind === 'default') {
      setSelectedId(null);
      setWorking(makeDefault());
    } else if (step.kind === 'load') {
      setSelectedId(step.id);
      setWorking(load(step.item));
    }
  }, [items, selectedId, creating, active]); // eslint-disable-line react-hooks/exhaustive-deps

  return {
    selectedId,
    creating,
    working,
    setWorking,
    select(id: string) {
      setCreating(false);
      setSelectedId(id);
      const item = latest.current.find((i) => i.id === id);
      if (item) setWorking(load(item));
    },
    startNew() {
      setCreating(true);
      setSelectedId(null);
      setWorking(makeDefault());
    },
    created(id: string) {
      setCreating(false);
      setSelectedId(id);
    },
    cleared() {
      setSelectedId(null);
      setWorking(makeDefault());
    },
    moved(step: -1 | 1) {
      return movedIds(
        items.map((i) => i.id),
        creating ? null : selectedId,
        step,
      );
    },
  };
}

export type SectionState = ReturnType<typeof useSectionState<{ id: string }, unknown>>;

export interface SectionOperations {
  create(record: unknown): Promise<unknown>;
  update(id: unknown, record: unknown): Promise<unknown>;
  reorder(ids: unknown): Promise<unknown>;
  remove(id: unknown): Promise<unknown>;
}

// Save, move and delete of one section, as its form's footer offers them.
export function sectionActions(s: SectionState, items: readonly { id: string }[], ops: SectionOperations, isBusy: boolean, what: string) {
  const index = s.selectedId === null ? -1 : items.findIndex((i) => i.id === s.selectedId);
  return {
    save(record: unknown) {
      if (s.creating) {
        // A create whose reload failed still answers its item: the form
        // leaves creating mode, so that a second save cannot store it twice.
        ops
          .create(record)
          .then((reply) => {
            const id = replyId(reply);
            if (id) s.created(id);
          })
          .catch(logFailure(`Failed to create the ${what}`));
      } else if (s.selectedId !== null) {
        ops
          .update(s.selectedId, record)
          .then((reply) => {
            const id = replyId(reply);
            if (id) s.select(id);
          })
          .catch(logFailure(`Failed to update the ${what}`));
      }
    },
    footer: {
      creating: s.creating,
      hasSelection: index >= 0,
      isFirst: index === 0,
      isLast: index === items.length - 1,
      onMove: (step: -1 | 1) => {
        const ids = s.moved(step);
        if (ids && !isBusy) ops.reorder(ids).catch(logFailure(`Failed to reorder the ${what}s`));
      },
      onDelete: () => {
        if (s.selectedId === null) return;
        ops
          .remove(s.selectedId)
          .then(() => s.cleared())
          .catch(logFailure(`Failed to delete the ${what}`));
      },
    },
  };
}

export function Field(props: { label: string; language?: string; hint?: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="space-y-1">
      <label htmlFor={id} className="block font-gaming text-[11px] uppercase tracking-[0.2em] text-[#c8aa6e]">
        {props.label}
        {props.language && <span className="sr-only"> ({props.language.toUpperCase()})</span>}
      </label>
      {props.children(id)}
      {props.hint && <p className="font-ui text-[11px] text-[#a09b8c]">{props.hint}</p>}
    </div>
  );
}

export function Checkbox(props: { label: string; checked: boolean; testId?: string; onChange(checked: boolean): void }) {
  return (
    <label className="flex items-center gap-2 font-ui text-sm text-[#f0e6d2]">
      <input
        type="checkbox"
        data-testid={props.testId}
        checked={props.checked}
        onChange={(event) => props.onChange(event.target.checked)}
        className={`h-4 w-4 accent-[#c8aa6e] ${FOCUS}`}
      />
      {props.label}
    </label>
  );
}

// One card per language, headed by its code; `children` draws the fields.
export function LanguageCards(props: { children: (language: string) => ReactNode }) {
  return (
    <div className="space-y-3">
      {ADMIN_LANGUAGES.map((language) => (
        <section key={language} aria-label={language.toUpperCase()} data-testid={`admin-language-${language}`} className={CARD}>
          <h4 className="mb-3 font-gaming text-xs tracking-[0.3em] text-[#f0e6d2]">{language.toUpperCase()}</h4>
          <div className="space-y-3">{props.children(language)}</div>
        </section>
      ))}
    </div>
  );
}

export const withEntry = (map: TranslationMap, language: string, text: string): TranslationMap => ({ ...map, [language]: text });

export interface FooterProps {
  isBusy: boolean;
  creating: boolean;
  hasSelection: boolean;
  isFirst: boolean;
  isLast: boolean;
  saveDisabled?: boolean;
  createLabel: string;
  onMove(step: -1 | 1): void;
  onDelete(): void;
}

export function FormFooter(props: FooterProps) {
  const moveOff = !props.hasSelection || props.isBusy || props.creating;
  const button = `flex items-center gap-2 border px-4 py-2 font-gaming text-[11px] uppercase tracking-[0.2em] disabled:cursor-not-allowed disabled:opacity-50 ${FOCUS}`;
  return (
    <div className="flex flex-wrap items-center justify-end gap-2 border-t border-[#1e282d] pt-4">
      <button type="button" data-testid="admin-move-up" disabled={moveOff || props.isFirst} onClick={() => props.onMove(-1)} className={`${button} border-[#1e282d] text-[#f0e6d2]`}>
        <ArrowUp size={14} aria-hidden="true" />
        Move up
      </button>
      <button type="button" data-testid="admin-move-down" disabled={moveOff || props.isLast} onClick={() => props.onMove(1)} className={`${button} border-[#1e282d] text-[#f0e6d2]`}>
        <ArrowDown size={14} aria-hidden="true" />
        Move down
      </button>
      {!props.creating && (
        <button type="button" data-testid="admin-delete" disabled={!props.hasSelection || props.isBusy} onClick={props.onDelete} className={`${button} border-[#ef4444]/50 text-[#fca5a5]`}>
          <Trash2 size={14} aria-hidden="true" />
          Delete
        </button>
      )}
      <button
        type="submit"
        data-testid="admin-save"
        disabled={props.isBusy || props.saveDisabled === true}
        aria-busy={props.isBusy}
        className={`${button} border-[#c8aa6e] bg-[#c8aa6e]/15 text-[#f0e6d2]`}
      >
        <Save size={14} aria-hidden="true" />
        {props.isBusy ? 'Saving...' : props.creating ? props.createLabel : 'Save changes'}
      </button>
    </div>
  );
}
