// The floating menu and header menu editors: each with its own list, its own
// new-item button, selection and working copy (reset whenever the section
// is left), and its form.
import { Globe, Link as LinkIcon, Plus } from 'lucide-react';
import { useMemo, type FormEvent, type ReactNode } from 'react';
import type { LauncherFloatingMenuItemOutput, LauncherHeaderMenuItemOutput } from '../../content/records';
import { sortByOrderIndex } from '../../content/translations';
import {
  defaultFloatingItem,
  defaultHeaderItem,
  floatingRecord,
  headerRecord,
  ICON_KEYS,
  loadFloatingItem,
  loadHeaderItem,
  type FloatingMenuItemMutationInput,
  type HeaderMenuItemMutationInput,
} from './adminForms';
import { CARD, Checkbox, Field, FOCUS, FormFooter, INPUT, SELECT, LanguageCards, sectionActions, useSectionState, withEntry, type SectionState } from './adminUi';

type Op = (...args: unknown[]) => Promise<unknown>;
export interface MenuOperations {
  onCreate: Op;
  onUpdate: Op;
  onDelete: Op;
  onReorder: Op;
}

const URL_PLACEHOLDER = 'https://pelmo-ruvo.example/page or /path';

// The editors' entry label: the trimmed label of the page language, else of
// "en", else the first one that is not blank.
export function editorLabel(labels: Record<string, string> | undefined, language: string, fallback: string): string {
  const entries = Object.entries(labels ?? {});
  const trimmed = (key: string) => entries.find(([k]) => k === key)?.[1]?.trim() || null;
  const first = entries.map(([, v]) => (typeof v === 'string' ? v.trim() : '')).find((v) => v !== '');
  return trimmed(language) ?? trimmed('en') ?? first ?? fallback;
}

export const iconTypeLabel = (key: string) => (key === 'globe' ? 'Web portal' : key === 'discord' ? 'Discord' : 'Generic link');

function EntryIcon({ iconKey }: { iconKey: string }) {
  if (iconKey === 'discord') return <span aria-hidden="true" className="font-gaming text-xs text-[#c8aa6e]">D</span>;
  if (iconKey === 'link') return <LinkIcon size={14} aria-hidden="true" className="text-[#c8aa6e]" />;
  return <Globe size={14} aria-hidden="true" className="text-[#c8aa6e]" />;
}

interface EditorShellProps<T extends { id: string; href: string; orderIndex: number; isActive: boolean }> {
  testId: string;
  info: string;
  newLabel: string;
  caption: string;
  items: readonly T[];
  section: Pick<SectionState, 'selectedId' | 'creating' | 'startNew' | 'select'>;
  entry(item: T): ReactNode;
  children: ReactNode;
}

function EditorShell<T extends { id: string; href: string; orderIndex: number; isActive: boolean }>(props: EditorShellProps<T>) {
  return (
    <div data-testid={props.testId} className="grid grid-cols-[360px_1fr] gap-6">
      <div className="space-y-3">
        <p className="font-ui text-xs text-[#a09b8c]">{props.info}</p>
        <button type="button" data-testid="admin-editor-new" onClick={props.section.startNew} className={`flex w-full items-center justify-center gap-2 border border-[#c8aa6e]/60 px-3 py-2 font-gaming text-[11px] uppercase tracking-[0.2em] text-[#c8aa6e] ${FOCUS}`}>
          <Plus size={14} aria-hidden="true" />
          {props.newLabel}
        </button>
        <p className="font-gaming text-[11px] uppercase tracking-[0.2em] text-[#c8aa6e]">{props.caption}</p>
        <ul className="space-y-2">
          {props.items.map((item) => {
            const selected = !props.section.creating && item.id === props.section.selectedId;
            return (
              <li key={item.id}>
                <button
                  type="button"
                  data-testid="admin-editor-entry"
                  aria-pressed={selected}
                  onClick={() => props.section.select(item.id)}
                  className={`w-full border p-3 text-left ${FOCUS} ${selected ? 'border-[#c8aa6e] bg-[#c8aa6e]/10' : 'border-[#1e282d]'}`}
                >
                  {props.entry(item)}
                  <span className="mt-1 block font-ui text-[11px] text-[#a09b8c]">
                    #{item.orderIndex + 1} • {item.isActive ? 'Visible' : 'Hidden'}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      </div>
      {props.children}
    </div>
  );
}

interface EditorProps<T> {
  items: readonly T[];
  language: string;
  isBusy: boolean;
  operations: MenuOperations;
}

function useMenuSection<T extends { id: string; orderIndex: number }, W>(props: EditorProps<T>, load: (item: T) => W, makeDefault: () => W, record: (w: W) => W, what: string) {
  const items = useMemo(() => sortByOrderIndex(props.items), [props.items]);
  const section = useSectionState(items, true, load, makeDefault);
  const { onCreate, onUpdate, onReorder, onDelete } = props.operations;
  const actions = sectionActions(section as SectionState, items, { create: onCreate, update: onUpdate, reorder: onReorder, remove: onDelete }, props.isBusy, what);
  const save = (event: FormEvent) => {
    event.preventDefault();
    actions.save(record(section.working));
  };
  return { items, section, save, footer: actions.footer };
}

// The link field and one label card per language, alike in both menus.
function LinkAndLabels(props: { title: string; href: string; labels: Record<string, string>; before?: ReactNode; visible: ReactNode; onHref(href: string): void; onLabels(labels: Record<string, string>): void }) {
  return (
    <>
      <div className={`${CARD} space-y-3`}>
        <p className="font-gaming text-xs uppercase tracking-[0.2em] text-[#f0e6d2]">{props.title}</p>
        {props.before}
        <Field label="URL">
          {(id) => <input id={id} data-testid="admin-menu-href" value={props.href} placeholder={URL_PLACEHOLDER} onChange={(e) => props.onHref(e.target.value)} className={INPUT} />}
        </Field>
        {props.visible}
      </div>
      <LanguageCards>
        {(language) => (
          <Field label="Menu label" language={language}>
            {(id) => <input id={id} data-testid={`admin-menu-label-${language}`} value={props.labels[language] ?? ''} onChange={(e) => props.onLabels(withEntry(props.labels, language, e.target.value))} className={INPUT} />}
          </Field>
        )}
      </LanguageCards>
    </>
  );
}

export function FloatingMenuEditor(props: EditorProps<LauncherFloatingMenuItemOutput>) {
  const { items, section, save, footer } = useMenuSection(props, loadFloatingItem, defaultFloatingItem, floatingRecord, 'floating menu item');
  const w = section.working;
  const set = (fields: Partial<FloatingMenuItemMutationInput>) => section.setWorking((prev) => ({ ...prev, ...fields }));
  return (
    <EditorShell
      testId="admin-floating-editor"
      info="Floating menu items control the right-side quick links displayed after login."
      newLabel="New floating item"
      caption="Existing floating menu"
      items={items}
      section={section}
      entry={(item) => (
        <span className="flex items-start gap-2">
          <EntryIcon iconKey={item.iconKey} />
          <span className="min-w-0">
            <span className="block font-gaming text-xs text-[#f0e6d2]">{editorLabel(item.labelTranslations, props.language, 'Untitled floating item')}</span>
            <span className="block truncate font-ui text-[11px] text-[#a09b8c]">{item.href}</span>
            <span className="block font-ui text-[11px] text-[#a09b8c]">{iconTypeLabel(item.iconKey)}</span>
          </span>
        </span>
      )}
    >
      <form data-testid="admin-floating-form" onSubmit={save} className="space-y-4">
        <LinkAndLabels
          title="Icon & destination"
          href={w.href}
          labels={w.labelTranslations}
          onHref={(href) => set({ href })}
          onLabels={(labelTranslations) => set({ labelTranslations })}
          visible={<Checkbox label="Floating item visible in the launcher quick-links menu" checked={w.isActive} onChange={(isActive) => set({ isActive })} />}
          before={
            <Field label="Icon">
              {(id) => (
                <select id={id} data-testid="admin-floating-icon" value={w.iconKey} onChange={(e) => set({ iconKey: e.target.value })} className={SELECT}>
                  {ICON_KEYS.map(([key, label]) => (
                    <option key={key} value={key}>
                      {label}
                    </option>
                  ))}
                </select>
              )}
            </Field>
          }
        />
        <FormFooter {...footer} isBusy={props.isBusy} createLabel="Create floating item" />
      </form>
    </EditorShell>
  );
}

export function HeaderMenuEditor(props: EditorProps<LauncherHeaderMenuItemOutput>) {
  const { items, section, save, footer } = useMenuSection(props, loadHeaderItem, defaultHeaderItem, headerRecord, 'header menu item');
  const w = section.working;
  const set = (fields: Partial<HeaderMenuItemMutationInput>) => section.setWorking((prev) => ({ ...prev, ...fields }));
  return (
    <EditorShell
      testId="admin-header-editor"
      info="Header menu items control the navigation links displayed at the top of the launcher."
      newLabel="New menu item"
      caption="Existing header menu"
      items={items}
      section={section}
      entry={(item) => (
        <span className="block min-w-0">
          <span className="block font-gaming text-xs text-[#f0e6d2]">{editorLabel(item.labelTranslations, props.language, 'Untitled menu')}</span>
          <span className="block truncate font-ui text-[11px] text-[#a09b8c]">{item.href}</span>
        </span>
      )}
    >
      <form data-testid="admin-header-form" onSubmit={save} className="space-y-4">
        <LinkAndLabels
          title="Link destination"
          href={w.href}
          labels={w.labelTranslations}
          onHref={(href) => set({ href })}
          onLabels={(labelTranslations) => set({ labelTranslations })}
          visible={<Checkbox label="Menu item visible in the launcher header" checked={w.isActive} onChange={(isActive) => set({ isActive })} />}
        />
        <FormFooter {...footer} isBusy={props.isBusy} createLabel="Create menu item" />
      </form>
    </EditorShell>
  );
}
