// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { createSettingsStore, DEFAULT_SETTINGS, normalizeSettings, readBrowserSettings } from './settings';

const formatRuntimeError = (e: unknown) => `formatted:${(e as { message?: string }).message}`;

let bridge: FakeBridge | null = null;
beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  bridge?.uninstall();
  bridge = null;
  vi.restoreAllMocks();
});

describe('normalizeSettings', () => {
  it.each([
    [{ gameVersion: '2.7.0' }, { gameVersion: '3.9' }],
    [{ gameVersion: '' }, { gameVersion: '3.9' }],
    [{ gameVersion: '4.0' }, { gameVersion: '4.0' }],
    [{ language: '  DE ' }, { language: 'de' }],
    [{ language: 'pt' }, { language: 'en' }],
    [{ clientArchitecture: ' 32 ' }, { clientArchitecture: 'x86' }],
    [{ clientArchitecture: 'X86' }, { clientArchitecture: 'x86' }],
    [{ clientArchitecture: 'arm64' }, { clientArchitecture: 'x64' }],
    [{ gameWorkingDirectory: '  /games/ruvo ' }, { gameWorkingDirectory: '/games/ruvo' }],
    [{ gameWorkingDirectory: 7 }, { gameWorkingDirectory: '' }],
    [{ windows10MouseFixEnabled: 'false' }, { windows10MouseFixEnabled: true }],
    [{ developerModeEnabled: true }, { developerModeEnabled: true }],
    [{ extra: 'kept' }, { extra: 'kept' }],
  ])('%j', (given, expected) => {
    expect(normalizeSettings(given)).toEqual({ ...DEFAULT_SETTINGS, ...expected });
  });

  it('gives the defaults for nothing and for broken browser storage', () => {
    expect(normalizeSettings()).toEqual(DEFAULT_SETTINGS);
    localStorage.setItem('launcher-settings', '{broken');
    expect(readBrowserSettings()).toEqual(DEFAULT_SETTINGS);
  });
});

describe('the settings store in the preview', () => {
  it('starts from the browser and saves there only', () => {
    localStorage.setItem('launcher-settings', JSON.stringify({ language: 'fr' }));
    const store = createSettingsStore({ formatRuntimeError });
    expect(store.settings.get().language).toBe('fr');
    expect(store.persistence.get().ready).toBe(true);
    store.updateSettings({ ...store.settings.get(), language: 'ru' });
    expect(JSON.parse(localStorage.getItem('launcher-settings')!).language).toBe('ru');
  });
});

describe('the settings store inside the shell', () => {
  it('saves nothing before the first load, then loads, merges the runtime and saves', async () => {
    bridge = installFakeBridge();
    bridge.script('load_launcher_settings', { resolve: { ...DEFAULT_SETTINGS, gameVersion: '2.7.0', launcherVersion: '0.1.0' } });
    bridge.script('get_runtime_config', { resolve: { launcherVersion: '0.9.9', defaultGameWorkingDirectory: '/srv/ruvo' } });
    const versions: string[] = [];
    const store = createSettingsStore({ formatRuntimeError, onLauncherVersion: (v) => versions.push(v) });
    store.updateSettings({ ...store.settings.get(), language: 'de' });
    expect(bridge.names()).toEqual([]);
    expect(await store.loadPersistedLauncherSettings()).toBeUndefined();
    await store.initializeRuntimeConfig();
    await store.savesSettled();
    const saves = bridge.calls.filter((c) => c.name === 'save_launcher_settings');
    const last = (saves.at(-1)!.args as { settings: typeof DEFAULT_SETTINGS }).settings;
    expect(last).toMatchObject({ gameVersion: '3.9', launcherVersion: '0.9.9', gameWorkingDirectory: '/srv/ruvo', language: 'en' });
    expect(versions).toEqual(['0.9.9']);
    expect(JSON.parse(localStorage.getItem('launcher-settings')!).launcherVersion).toBe('0.9.9');
  });

  it('falls back to the browser copy on a failed load and reports it as text', async () => {
    bridge = installFakeBridge();
    localStorage.setItem('launcher-settings', JSON.stringify({ language: 'tr' }));
    bridge.script('load_launcher_settings', { reject: { code: 'LAUNCHER_SETTINGS_LOAD_FAILED', message: 'bad file' } });
    const store = createSettingsStore({ formatRuntimeError });
    expect(await store.loadPersistedLauncherSettings()).toBe('formatted:bad file');
    expect(store.settings.get().language).toBe('tr');
    expect(store.persistence.get().ready).toBe(true);
  });

  it('runs saves one at a time and lands the newest last', async () => {
    bridge = installFakeBridge();
    const store = createSettingsStore({ formatRuntimeError });
    await store.loadPersistedLauncherSettings();
    await store.savesSettled();
    bridge.calls.length = 0;
    const gate = bridge.hold('save_launcher_settings');
    for (const language of ['fr', 'de', 'es', 'pl']) store.updateSettings({ ...store.settings.get(), language });
    await flush();
    // One save in flight (fr); de and es were replaced by pl while it ran.
    expect(bridge.calls.map((c) => (c.args as { settings: { language: string } }).settings.language)).toEqual(['fr']);
    gate.release();
    await flush();
    gate.release();
    await store.savesSettled();
    expect(bridge.calls.map((c) => (c.args as { settings: { language: string } }).settings.language)).toEqual(['fr', 'pl']);
  });

  it('keeps saving after a failed save', async () => {
    bridge = installFakeBridge();
    const store = createSettingsStore({ formatRuntimeError });
    await store.loadPersistedLauncherSettings();
    await store.savesSettled();
    bridge.script('save_launcher_settings', { reject: { code: 'LAUNCHER_SETTINGS_SAVE_FAILED', message: 'x' } }, { resolve: null });
    store.updateSettings({ ...store.settings.get(), language: 'fr' });
    await store.savesSettled();
    store.updateSettings({ ...store.settings.get(), language: 'de' });
    await store.savesSettled();
    expect(console.error).toHaveBeenCalledWith('Failed to save launcher settings:', expect.anything());
    expect(bridge.calls.filter((c) => c.name === 'save_launcher_settings')).toHaveLength(3);
  });
});
