// @vitest-environment jsdom
import '../../testing/page';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, normalizeSettings, type LauncherSettings } from '../../controller/settings';
import { I18nProvider } from '../../i18n';
import { installFakeBridge, type FakeBridge } from '../../testing/fakeBridge';
import SettingsModal, { SETTINGS_FILE_LOCATION } from './SettingsModal';

let bridge: FakeBridge | null;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  bridge?.uninstall();
  bridge = null;
});

interface Harness {
  saved: LauncherSettings[];
  repair: ReturnType<typeof vi.fn>;
  setOpen(open: boolean): void;
}

// The dialog over a settings record that follows every change, as the
// page's settings store does (normalised, kept, shown again).
function renderDialog(options: { settings?: Partial<LauncherSettings>; admin?: boolean; busy?: boolean; repair?: () => Promise<void> } = {}) {
  const harness = { saved: [] as LauncherSettings[], repair: vi.fn(options.repair ?? (() => Promise.resolve())) } as Harness;
  function Host() {
    const [settings, setSettings] = useState(normalizeSettings({ ...DEFAULT_SETTINGS, ...options.settings }));
    const [open, setOpen] = useState(true);
    harness.setOpen = (value) => act(() => setOpen(value));
    return (
      <I18nProvider language={settings.language}>
        <button type="button">outside</button>
        <SettingsModal
          isOpen={open}
          settings={settings}
          canUseDeveloperMode={options.admin === true}
          isClientRepairBusy={options.busy === true}
          onClose={() => setOpen(false)}
          onChange={(next) => {
            harness.saved.push(next);
            setSettings(normalizeSettings(next));
          }}
          onRepairAllClient={harness.repair}
        />
      </I18nProvider>
    );
  }
  render(<Host />);
  return harness;
}

describe('SettingsModal controls', () => {
  it.each([
    ['settings-language-fr', { language: 'fr' }],
    ['settings-arch-x86', { clientArchitecture: 'x86' }],
    ['settings-switch-windows10MouseFixEnabled', { windows10MouseFixEnabled: false }],
    ['settings-switch-discordRichPresenceEnabled', { discordRichPresenceEnabled: false }],
    ['settings-switch-developerModeEnabled', { developerModeEnabled: true }],
  ])('%s hands the whole record with only its field changed', (testId, changed) => {
    const h = renderDialog({ admin: true, settings: { gameWorkingDirectory: '/games/ruvo', userId: 'u-7' } });
    fireEvent.click(screen.getByTestId(testId));
    expect(h.saved).toHaveLength(1);
    const expected = { ...normalizeSettings({ ...DEFAULT_SETTINGS, gameWorkingDirectory: '/games/ruvo', userId: 'u-7' }), ...changed };
    expect(h.saved[0]).toEqual(expected);
  });

  it('marks the current language, architecture and switch states for assistive technology', () => {
    renderDialog({ settings: { language: 'de', clientArchitecture: 'x86', windows10MouseFixEnabled: false } });
    expect(screen.getByTestId('settings-language-de').getAttribute('aria-checked')).toBe('true');
    expect(screen.getByTestId('settings-language-en').getAttribute('aria-checked')).toBe('false');
    expect(screen.getByTestId('settings-arch-x86').getAttribute('aria-checked')).toBe('true');
    expect(screen.getByTestId('settings-arch-x64').getAttribute('aria-checked')).toBe('false');
    const fix = screen.getByTestId('settings-switch-windows10MouseFixEnabled');
    expect(fix.getAttribute('aria-checked')).toBe('false');
    expect(fix.getAttribute('aria-describedby')).toBeTruthy();
    expect(document.getElementById(fix.getAttribute('aria-describedby')!)!.getAttribute('role')).toBe('tooltip');
  });

  it.each([
    [false, ['Windows 10 Mouse Fix', 'Discord Rich Presence']],
    [true, ['Windows 10 Mouse Fix', 'Discord Rich Presence', 'Developer Mode']],
  ])('an administrator (%s) sees the developer switch', (admin, names) => {
    renderDialog({ admin });
    const label = (s: HTMLElement) => document.getElementById(s.getAttribute('aria-labelledby')!)!.textContent;
    expect(screen.getAllByRole('switch').map(label)).toEqual(names);
  });

  it('choosing French redraws the dialog itself in French', () => {
    renderDialog();
    fireEvent.click(screen.getByTestId('settings-language-fr'));
    expect(screen.getByRole('dialog', { name: 'Paramètres du jeu' })).toBeTruthy();
    expect(screen.getByTestId('settings-close').textContent).toBe('Fermer');
  });

  it('names the settings file in the footer, unexpanded', () => {
    renderDialog();
    expect(screen.getByTestId('settings-autosave').textContent).toBe(`Changes are saved automatically in ${SETTINGS_FILE_LOCATION}.`);
  });

  it('typing in the folder field hands the text over and clears a browse error', async () => {
    bridge!.script('pick_game_working_directory', { reject: { code: 'FOLDER_PICKER_FAILED', message: 'dialog failed' } });
    const h = renderDialog();
    fireEvent.click(screen.getByTestId('settings-browse'));
    await screen.findByTestId('settings-browse-error');
    fireEvent.change(screen.getByTestId('settings-folder'), { target: { value: '/games/a b' } });
    expect(h.saved.at(-1)!.gameWorkingDirectory).toBe('/games/a b');
    expect(screen.queryByTestId('settings-browse-error')).toBeNull();
  });

  it('takes focus and keeps Tab inside; only its buttons close it, and focus goes back', async () => {
    const outside = document.createElement('button');
    document.body.appendChild(outside);
    outside.focus();
    const h = renderDialog();
    const dialog = screen.getByRole('dialog');
    expect(dialog.contains(document.activeElement)).toBe(true);
    screen.getByTestId('settings-close').focus();
    fireEvent.keyDown(dialog, { key: 'Tab' });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).not.toBeNull();
    // Where focus is as the dialog's nodes leave the page: already back,
    // so a key pressed in between never lands on the document's body.
    const focusAsItLeaves = new Promise<Element | null>((resolve) => {
      const observer = new MutationObserver(() => {
        if (dialog.isConnected) return;
        observer.disconnect();
        resolve(document.activeElement);
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    fireEvent.click(screen.getByTestId('settings-close-x'));
    expect(await focusAsItLeaves).toBe(outside);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(h.saved).toEqual([]);
    outside.remove();
  });
});

describe('SettingsModal Browse', () => {
  it.each([
    ['a chosen folder is stored trimmed', { resolve: '  /games/ruvo  ' }, '/games/ruvo', null],
    ['a cancel changes nothing', { resolve: null }, undefined, null],
    ['a blank answer changes nothing', { resolve: '   ' }, undefined, null],
    [
      'the picker failure shows its own text',
      { reject: { code: 'FOLDER_PICKER_FAILED', message: 'x' } },
      undefined,
      'The launcher could not open the folder picker. Please enter your game folder manually.',
    ],
    ['another failure shows its message', { reject: { message: 'No display.' } }, undefined, 'No display.'],
    ['a failure without a message shows the fallback', { reject: {} }, undefined, 'Could not open the folder picker.'],
  ])('%s', async (_name, reply, stored, error) => {
    bridge!.script('pick_game_working_directory', reply);
    const h = renderDialog({ settings: { gameWorkingDirectory: '/old' } });
    fireEvent.click(screen.getByTestId('settings-browse'));
    await waitFor(() => expect(screen.getByTestId('settings-browse').textContent).toBe('Browse'));
    expect(bridge!.calls.filter((c) => c.name === 'pick_game_working_directory').map((c) => c.args)).toEqual([{ currentPath: '/old' }]);
    expect(h.saved.map((s) => s.gameWorkingDirectory)).toEqual(stored === undefined ? [] : [stored]);
    expect(screen.queryByTestId('settings-browse-error')?.textContent ?? null).toBe(error);
  });

  it('asks from no folder when the field is empty and is disabled while the picker is open', async () => {
    const held = bridge!.hold('pick_game_working_directory');
    renderDialog();
    fireEvent.click(screen.getByTestId('settings-browse'));
    const button = screen.getByTestId('settings-browse') as HTMLButtonElement;
    expect(button.textContent).toBe('Opening...');
    expect(button.disabled).toBe(true);
    expect(bridge!.calls.find((c) => c.name === 'pick_game_working_directory')!.args).toEqual({ currentPath: null });
    await act(async () => held.release(null));
    expect(button.disabled).toBe(false);
  });

  it('outside the desktop shell says the picker is unavailable', () => {
    bridge!.uninstall();
    bridge = null;
    renderDialog();
    fireEvent.click(screen.getByTestId('settings-browse'));
    expect(screen.getByTestId('settings-browse-error').textContent).toBe(
      'The folder picker is only available in the desktop launcher application.',
    );
  });
});

describe('SettingsModal full repair', () => {
  it.each([
    ['', true],
    ['   ', true],
    ['/games/ruvo', false],
  ])('with the folder %j the button is disabled: %s', (folder, disabled) => {
    renderDialog({ settings: { gameWorkingDirectory: folder } });
    expect((screen.getByTestId('settings-repair') as HTMLButtonElement).disabled).toBe(disabled);
  });

  it('starts the repair and shows its failure under the button until the next opening', async () => {
    const h = renderDialog({ settings: { gameWorkingDirectory: '/games/ruvo' }, repair: () => Promise.reject({ code: 'NO_SUCH_CODE', message: 'Manifest refused.' }) });
    fireEvent.click(screen.getByTestId('settings-repair'));
    expect(h.repair).toHaveBeenCalledTimes(1);
    expect((await screen.findByTestId('settings-repair-error')).textContent).toBe('Manifest refused.');
    h.setOpen(false);
    h.setOpen(true);
    expect(screen.queryByTestId('settings-repair-error')).toBeNull();
  });

  it('a failure without a message shows the fallback', async () => {
    renderDialog({ settings: { gameWorkingDirectory: '/games/ruvo' }, repair: () => Promise.reject(null) });
    fireEvent.click(screen.getByTestId('settings-repair'));
    expect((await screen.findByTestId('settings-repair-error')).textContent).toBe('The launcher could not start the full client repair.');
  });

  it('while a client update runs the button reads Repair Running... and is disabled', () => {
    renderDialog({ settings: { gameWorkingDirectory: '/games/ruvo' }, busy: true });
    const button = screen.getByTestId('settings-repair') as HTMLButtonElement;
    expect(button.textContent).toBe('Repair Running...');
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
  });

  it('outside the desktop shell says the repair is unavailable and starts nothing', () => {
    bridge!.uninstall();
    bridge = null;
    const h = renderDialog({ settings: { gameWorkingDirectory: '/games/ruvo' } });
    fireEvent.click(screen.getByTestId('settings-repair'));
    expect(screen.getByTestId('settings-repair-error').textContent).toBe(
      'Full client repair is only available in the desktop launcher application.',
    );
    expect(h.repair).not.toHaveBeenCalled();
  });
});
