// The settings dialog: language, client architecture, the game folder (typed
// or picked), the launch switches, and a full client repair. It keeps no
// settings of its own; every change goes to the page's settings record,
// which saves it at once. It closes only by its two buttons.
import { AnimatePresence, motion } from 'framer-motion';
import { Cpu, Folder, Info, Settings, X } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { describeError, invokeCommand, isDesktopRuntimeAvailable } from '../../bridge';
import type { LauncherSettings } from '../../controller/settings';
import { interpolate, useI18n } from '../../i18n';
import { LANGUAGE_OPTIONS } from '../languageOptions';
import { useDialogFocus } from '../useDialogFocus';

// Where the launcher keeps its settings on this system, named as a player
// finds it (the home folder's short form, not expanded).
export const SETTINGS_FILE_LOCATION = '~/.local/share/com.pelmoruvo.launcher/launcher-settings.json';

export interface SettingsModalProps {
  isOpen: boolean;
  // What held focus when the dialog was asked for; focus goes back there.
  opener?: HTMLElement | null;
  settings: LauncherSettings;
  canUseDeveloperMode: boolean;
  isClientRepairBusy: boolean;
  onClose(): void;
  onChange(next: LauncherSettings): void;
  onRepairAllClient(): Promise<void>;
}

const FOCUS = 'outline-none focus-visible:ring-2 focus-visible:ring-[#c8aa6e] focus-visible:ring-offset-2 focus-visible:ring-offset-[#010a13]';

type Flag = 'windows10MouseFixEnabled' | 'discordRichPresenceEnabled' | 'developerModeEnabled';

export default function SettingsModal(props: SettingsModalProps) {
  // The picker's open flag outlives a closing of the dialog: it belongs to
  // the pick, which answers whether or not the dialog is still shown.
  const [pickerOpen, setPickerOpen] = useState(false);
  const [browseError, setBrowseError] = useState<string | null>(null);
  const [repairError, setRepairError] = useState<string | null>(null);
  const { content, language } = useI18n();
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (!props.isOpen) return;
    setBrowseError(null);
    setRepairError(null);
  }, [props.isOpen]);

  const change = (fields: Partial<LauncherSettings>) => latest.current.onChange({ ...latest.current.settings, ...fields });

  const browse = async () => {
    setBrowseError(null);
    if (!isDesktopRuntimeAvailable()) {
      setBrowseError(content.settings.browseUnavailable);
      return;
    }
    setPickerOpen(true);
    try {
      const current = latest.current.settings.gameWorkingDirectory.trim();
      const chosen = await invokeCommand<string | null>('pick_game_working_directory', { currentPath: current === '' ? null : current });
      if (typeof chosen === 'string' && chosen.trim() !== '') change({ gameWorkingDirectory: chosen.trim() });
    } catch (error) {
      setBrowseError(describeError(error, language, content.settings.browseFailure));
    } finally {
      setPickerOpen(false);
    }
  };

  const repair = async () => {
    setRepairError(null);
    if (latest.current.settings.gameWorkingDirectory.trim() === '') {
      setRepairError(content.settings.fullRepairPathRequired);
      return;
    }
    if (!isDesktopRuntimeAvailable()) {
      setRepairError(content.settings.fullRepairUnavailable);
      return;
    }
    try {
      await latest.current.onRepairAllClient();
    } catch (error) {
      setRepairError(describeError(error, language, content.settings.fullRepairFailure));
    }
  };

  if (typeof document === 'undefined') return null;
  return createPortal(
    <AnimatePresence>
      {props.isOpen && (
        <SettingsPanel
          key="settings"
          {...props}
          pickerOpen={pickerOpen}
          browseError={browseError}
          repairError={repairError}
          onFolderTyped={(text) => {
            setBrowseError(null);
            change({ gameWorkingDirectory: text });
          }}
          onPick={(fields) => change(fields)}
          onBrowse={() => void browse()}
          onRepair={() => void repair()}
        />
      )}
    </AnimatePresence>,
    document.body,
  );
}

interface PanelProps extends SettingsModalProps {
  pickerOpen: boolean;
  browseError: string | null;
  repairError: string | null;
  onFolderTyped(text: string): void;
  onPick(fields: Partial<LauncherSettings>): void;
  onBrowse(): void;
  onRepair(): void;
}

function SettingsPanel(props: PanelProps) {
  const { content } = useI18n();
  const t = content.settings;
  const panelRef = useRef<HTMLDivElement | null>(null);
  const onKeyDown = useDialogFocus(panelRef, props.opener);
  const { settings } = props;
  const repairDisabled = props.isClientRepairBusy || settings.gameWorkingDirectory.trim() === '';

  const switches: Array<{ field: Flag; title: string; tooltip: string; wide?: boolean }> = [
    { field: 'windows10MouseFixEnabled', title: t.windowsFixTitle, tooltip: t.windowsFixTooltip },
    { field: 'discordRichPresenceEnabled', title: t.discordRichPresenceTitle, tooltip: t.discordRichPresenceTooltip, wide: true },
  ];
  if (props.canUseDeveloperMode) {
    switches.push({ field: 'developerModeEnabled', title: t.developerModeTitle, tooltip: t.developerModeTooltip });
  }

  const architectures = [
    { value: 'x86', title: t.client32Title, description: t.client32Description },
    { value: 'x64', title: t.client64Title, description: t.client64Description },
  ];

  return (
    <motion.div
      data-testid="settings-overlay"
      className="fixed inset-0 z-[9999] flex items-center justify-center bg-black/70 p-4 backdrop-blur-md"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.3 }}
    >
      <motion.div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        tabIndex={-1}
        data-testid="settings-dialog"
        onKeyDown={onKeyDown}
        className="relative w-full max-w-[42rem] border border-[#1e282d] bg-[#010a13]/95 shadow-[0_30px_80px_rgba(0,0,0,0.8)] outline-none"
        initial={{ opacity: 0, scale: 0.95, y: 20 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        exit={{ opacity: 0, scale: 0.95, y: 20 }}
        transition={{ type: 'spring', damping: 25, stiffness: 300 }}
      >
        <Corners />
        <div aria-hidden="true" className="pointer-events-none absolute inset-[6px] border border-[#c8aa6e]/10" />
        <header className="flex items-center justify-between border-b border-[#1e282d] px-6 py-4">
          <div className="flex items-center gap-3">
            <Settings size={20} className="text-[#c8aa6e]" aria-hidden="true" />
            <h2 id="settings-title" className="font-gaming text-lg uppercase tracking-[0.2em] text-[#f0e6d2]">
              {t.title}
            </h2>
          </div>
          <button
            type="button"
            data-testid="settings-close-x"
            aria-label={t.closeButton}
            onClick={props.onClose}
            className={`flex h-9 w-9 items-center justify-center border border-[#1e282d] text-[#a09b8c] transition-colors hover:border-[#ef4444]/60 hover:text-[#ef4444] ${FOCUS}`}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </header>

        <div className="max-h-[70vh] space-y-7 overflow-y-auto px-6 py-5">
          <Section title={t.languageSection}>
            <div role="radiogroup" aria-label={t.languageSection} className="grid grid-cols-2 gap-2 sm:grid-cols-4">
              {LANGUAGE_OPTIONS.map((option) => {
                const current = settings.language === option.code;
                return (
                  <button
                    key={option.code}
                    type="button"
                    role="radio"
                    aria-checked={current}
                    data-testid={`settings-language-${option.code}`}
                    onClick={() => props.onPick({ language: option.code })}
                    className={`relative flex items-center gap-2 border px-3 py-2 text-left font-ui text-xs transition-colors ${FOCUS} ${
                      current
                        ? 'border-[#c8aa6e] bg-[#c8aa6e]/10 text-[#f0e6d2] shadow-[inset_0_0_12px_rgba(200,170,110,0.25)]'
                        : 'border-[#1e282d] text-[#a09b8c] hover:border-[#c8aa6e]/40'
                    }`}
                  >
                    {current && <span aria-hidden="true" className="pointer-events-none absolute inset-[3px] border border-[#c8aa6e]/30" />}
                    <img src={option.flag} alt="" width={36} height={24} className="h-6 w-9" />
                    <span>{option.name}</span>
                  </button>
                );
              })}
            </div>
          </Section>

          <Section title={t.architectureSection}>
            <div role="radiogroup" aria-label={t.architectureSection} className="grid grid-cols-1 gap-3 sm:grid-cols-2">
              {architectures.map((arch) => {
                const current = settings.clientArchitecture === arch.value;
                return (
                  <button
                    key={arch.value}
                    type="button"
                    role="radio"
                    aria-checked={current}
                    data-testid={`settings-arch-${arch.value}`}
                    onClick={() => props.onPick({ clientArchitecture: arch.value })}
                    className={`flex items-start gap-3 border p-4 text-left transition-colors ${FOCUS} ${
                      current ? 'border-[#c8aa6e] bg-[#c8aa6e]/10' : 'border-[#1e282d] hover:border-[#c8aa6e]/40'
                    }`}
                  >
                    <Cpu size={20} aria-hidden="true" className={current ? 'text-[#c8aa6e]' : 'text-[#a09b8c]'} />
                    <span>
                      <span className="block font-gaming text-sm text-[#f0e6d2]">{arch.title}</span>
                      <span className="mt-1 block font-ui text-xs text-[#a09b8c]">{arch.description}</span>
                    </span>
                  </button>
                );
              })}
            </div>
          </Section>

          <Section title={t.installPathSection}>
            <div className="flex gap-2">
              <label className="relative flex-1">
                <span className="sr-only">{t.installPathSection}</span>
                <Folder size={16} aria-hidden="true" className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-[#a09b8c]" />
                <input
                  type="text"
                  data-testid="settings-folder"
                  value={settings.gameWorkingDirectory}
                  placeholder={t.installPathPlaceholder}
                  onChange={(event) => props.onFolderTyped(event.target.value)}
                  aria-describedby="settings-folder-help"
                  className={`w-full border border-[#1e282d] bg-[#091428] py-2 pl-9 pr-3 font-ui text-sm text-[#f0e6d2] placeholder:text-[#a09b8c] ${FOCUS}`}
                />
              </label>
              <button
                type="button"
                data-testid="settings-browse"
                disabled={props.pickerOpen}
                aria-busy={props.pickerOpen}
                onClick={props.onBrowse}
                className={`border border-[#c8aa6e]/60 px-4 font-gaming text-xs uppercase tracking-widest text-[#c8aa6e] hover:bg-[#c8aa6e]/10 disabled:opacity-60 ${FOCUS}`}
              >
                {props.pickerOpen ? t.openingButton : t.browseButton}
              </button>
            </div>
            <p id="settings-folder-help" className="mt-2 font-ui text-xs text-[#a09b8c]">
              {t.installPathHelp}
            </p>
            {props.browseError && (
              <p role="alert" data-testid="settings-browse-error" className="mt-2 font-ui text-xs text-[#f87171]">
                {props.browseError}
              </p>
            )}
          </Section>

          <Section title={t.advancedSection}>
            <div className="space-y-3">
              {switches.map((row) => (
                <SwitchRow
                  key={row.field}
                  field={row.field}
                  title={row.title}
                  tooltip={row.tooltip}
                  wide={row.wide === true}
                  checked={settings[row.field] === true}
                  onToggle={() => props.onPick({ [row.field]: !settings[row.field] })}
                />
              ))}
            </div>
          </Section>

          <Section title={t.repairSection}>
            <p className="font-ui text-sm text-[#f0e6d2]">{t.fullRepairDescription}</p>
            <p className="mt-1 font-ui text-xs text-[#a09b8c]">{t.fullRepairHint}</p>
            <button
              type="button"
              data-testid="settings-repair"
              disabled={repairDisabled}
              aria-busy={props.isClientRepairBusy}
              onClick={props.onRepair}
              className={`mt-3 border border-[#c8aa6e]/60 px-4 py-2 font-gaming text-xs uppercase tracking-widest text-[#c8aa6e] hover:bg-[#c8aa6e]/10 disabled:cursor-not-allowed disabled:opacity-50 ${FOCUS}`}
            >
              {props.isClientRepairBusy ? t.fullRepairRunningButton : t.fullRepairButton}
            </button>
            {props.repairError && (
              <p role="alert" data-testid="settings-repair-error" className="mt-2 font-ui text-xs text-[#f87171]">
                {props.repairError}
              </p>
            )}
          </Section>
        </div>

        <footer className="flex items-center justify-between gap-4 border-t border-[#1e282d] px-6 py-4">
          <p data-testid="settings-autosave" className="font-ui text-[11px] text-[#a09b8c]">
            {interpolate(t.autoSaveNotice, { path: SETTINGS_FILE_LOCATION })}
          </p>
          <button
            type="button"
            data-testid="settings-close"
            onClick={props.onClose}
            className={`shrink-0 border border-[#c8aa6e] bg-[#c8aa6e]/10 px-5 py-2 font-gaming text-xs uppercase tracking-widest text-[#f0e6d2] hover:bg-[#c8aa6e]/20 ${FOCUS}`}
          >
            {t.closeButton}
          </button>
        </footer>
      </motion.div>
    </motion.div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section>
      <h3 className="mb-3 flex items-center gap-2 font-gaming text-xs uppercase tracking-[0.25em] text-[#c8aa6e]">
        <span aria-hidden="true" className="inline-block h-1.5 w-1.5 rotate-45 bg-[#c8aa6e]" />
        {title}
      </h3>
      {children}
    </section>
  );
}

function SwitchRow(props: { field: Flag; title: string; tooltip: string; wide: boolean; checked: boolean; onToggle(): void }) {
  const tipId = `settings-tip-${props.field}`;
  return (
    <div className="group/row flex items-center justify-between gap-4 border border-[#1e282d] px-4 py-3">
      <div className="group/title relative flex items-center gap-2">
        <span id={`${tipId}-title`} className="font-ui text-sm text-[#f0e6d2]">
          {props.title}
        </span>
        <Info size={14} aria-hidden="true" className="text-[#a09b8c]" />
        {/* Shown while the pointer rests on the title or the switch has focus. */}
        <span
          id={tipId}
          role="tooltip"
          className={`pointer-events-none absolute bottom-full left-0 mb-2 hidden border border-[#1e282d] bg-[#091428] p-2 font-ui text-[11px] text-[#f0e6d2] shadow-xl group-hover/title:block group-has-[:focus-visible]/row:block ${
            props.wide ? 'w-[14rem]' : 'w-[12rem]'
          }`}
        >
          {props.tooltip}
        </span>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={props.checked}
        aria-labelledby={`${tipId}-title`}
        aria-describedby={tipId}
        data-testid={`settings-switch-${props.field}`}
        onClick={props.onToggle}
        className={`relative h-5 w-11 shrink-0 border transition-colors ${FOCUS} ${
          props.checked ? 'border-[#c8aa6e] bg-[#c8aa6e]' : 'border-[#1e282d] bg-[#091428]'
        }`}
      >
        <span
          aria-hidden="true"
          className={`absolute top-1/2 h-3.5 w-3.5 -translate-y-1/2 transition-all ${
            props.checked ? 'left-[24px] bg-[#010a13]' : 'left-[2px] bg-[#a09b8c]'
          }`}
        />
      </button>
    </div>
  );
}

function Corners() {
  const corner = 'pointer-events-none absolute h-8 w-8 border-[#c8aa6e]';
  return (
    <>
      <span aria-hidden="true" className={`${corner} -left-px -top-px border-l-2 border-t-2`} />
      <span aria-hidden="true" className={`${corner} -right-px -top-px border-r-2 border-t-2`} />
      <span aria-hidden="true" className={`${corner} -bottom-px -left-px border-b-2 border-l-2`} />
      <span aria-hidden="true" className={`${corner} -bottom-px -right-px border-b-2 border-r-2`} />
    </>
  );
}
