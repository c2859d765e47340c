// The launcher settings on the page: defaults, the normalisation every value
// passes through, the first load from the launcher, the merge of the running
// launcher's configuration, and saving every later change both in the
// browser and through the launcher.
import { invokeCommand, isDesktopRuntimeAvailable } from '../bridge';
import { normalizeLanguage } from '../i18n';
import { createCell, type Cell } from './cell';
import { createLatestWins } from './ordering';
import { readStored, writeStored } from './webStorage';

// The launcher's version as this checkout builds it (version.json at its
// root, put in by the page build); the running launcher's own, from its
// runtime config, takes over once it is known.
export const DEFAULT_LAUNCHER_VERSION = __PELMO_VERSION__;
export const GAME_PROTOCOL_VERSION = '3.9';
export const LEGACY_GAME_VERSION = '2.7.0';
export const SETTINGS_STORAGE_KEY = 'launcher-settings';

export interface LauncherSettings {
  userId: string;
  launcherVersion: string;
  gameVersion: string;
  deviceId: string;
  language: string;
  clientArchitecture: string;
  gameWorkingDirectory: string;
  windows10MouseFixEnabled: boolean;
  discordRichPresenceEnabled: boolean;
  developerModeEnabled: boolean;
  [unknownField: string]: unknown;
}

export const DEFAULT_SETTINGS: LauncherSettings = {
  userId: 'user_123',
  launcherVersion: DEFAULT_LAUNCHER_VERSION,
  gameVersion: GAME_PROTOCOL_VERSION,
  deviceId: 'device_local',
  language: 'en',
  clientArchitecture: 'x64',
  gameWorkingDirectory: '',
  windows10MouseFixEnabled: true,
  discordRichPresenceEnabled: true,
  developerModeEnabled: false,
};

const flag = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);

export function normalizeSettings(value?: unknown): LauncherSettings {
  const given = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const merged = { ...DEFAULT_SETTINGS, ...given } as LauncherSettings;
  const gameVersion = merged.gameVersion;
  const architecture = typeof merged.clientArchitecture === 'string' ? merged.clientArchitecture.trim().toLowerCase() : '';
  return {
    ...merged,
    gameVersion:
      typeof gameVersion !== 'string' || gameVersion === '' || gameVersion === LEGACY_GAME_VERSION
        ? GAME_PROTOCOL_VERSION
        : gameVersion,
    language: normalizeLanguage(merged.language),
    clientArchitecture: architecture === '32' || architecture === 'x86' ? 'x86' : 'x64',
    gameWorkingDirectory:
      typeof merged.gameWorkingDirectory === 'string' ? merged.gameWorkingDirectory.trim() : DEFAULT_SETTINGS.gameWorkingDirectory,
    windows10MouseFixEnabled: flag(merged.windows10MouseFixEnabled, DEFAULT_SETTINGS.windows10MouseFixEnabled),
    discordRichPresenceEnabled: flag(merged.discordRichPresenceEnabled, DEFAULT_SETTINGS.discordRichPresenceEnabled),
    developerModeEnabled: flag(merged.developerModeEnabled, DEFAULT_SETTINGS.developerModeEnabled),
  };
}

export function readBrowserSettings(): LauncherSettings {
  const text = readStored(SETTINGS_STORAGE_KEY);
  try {
    return text === null ? normalizeSettings() : normalizeSettings(JSON.parse(text));
  } catch {
    return normalizeSettings();
  }
}

interface RuntimeConfig {
  launcherVersion?: string;
  defaultGameWorkingDirectory?: string | null;
}

export interface SettingsStore {
  settings: Cell<LauncherSettings>;
  persistence: Cell<{ ready: boolean }>;
  updateSettings(next: LauncherSettings): void;
  loadPersistedLauncherSettings(): Promise<string | undefined>;
  initializeRuntimeConfig(): Promise<RuntimeConfig>;
  // Settles once every save handed to the launcher so far has landed.
  savesSettled(): Promise<void>;
}

export interface SettingsStoreOptions {
  formatRuntimeError(error: unknown): string;
  // The launcher update record follows the running launcher's version.
  onLauncherVersion?(version: string): void;
}

export function createSettingsStore(options: SettingsStoreOptions): SettingsStore {
  const inShell = isDesktopRuntimeAvailable();
  const settings = createCell<LauncherSettings>(inShell ? normalizeSettings() : readBrowserSettings());
  const persistence = createCell({ ready: !inShell });

  // The launcher writes its settings file as a whole; two saves in flight
  // could land in either order and leave an older record on disk. Saves run
  // one at a time and only the newest waiting record is sent next.
  const nativeSave = createLatestWins<LauncherSettings>(
    (record) => invokeCommand('save_launcher_settings', { settings: record }),
    (error) => console.error('Failed to save launcher settings:', error),
  );

  const persist = (record: LauncherSettings) => {
    writeStored(SETTINGS_STORAGE_KEY, JSON.stringify(record), (error) =>
      console.warn('Failed to persist launcher settings in browser storage:', error),
    );
    if (isDesktopRuntimeAvailable()) {
      void nativeSave.submit(record);
    }
  };

  const updateSettings = (next: LauncherSettings) => {
    const record = settings.replace(normalizeSettings(next));
    if (persistence.get().ready) {
      persist(record);
    }
  };

  const becomeReady = () => {
    persistence.replace({ ready: true });
    persist(settings.get());
  };

  return {
    settings,
    persistence,
    updateSettings,
    async loadPersistedLauncherSettings() {
      const stored = readBrowserSettings();
      if (!isDesktopRuntimeAvailable()) {
        settings.replace(stored);
        if (!persistence.get().ready) becomeReady();
        return undefined;
      }
      let failure: string | undefined;
      try {
        const loaded = await invokeCommand<unknown>('load_launcher_settings');
        settings.replace(loaded === null || loaded === undefined ? stored : normalizeSettings(loaded));
      } catch (error) {
        settings.replace(stored);
        failure = options.formatRuntimeError(error);
      }
      becomeReady();
      return failure;
    },
    async initializeRuntimeConfig() {
      const config = await invokeCommand<RuntimeConfig>('get_runtime_config');
      const copy = { ...settings.get(), launcherVersion: String(config.launcherVersion ?? '') };
      options.onLauncherVersion?.(copy.launcherVersion);
      const folder = config.defaultGameWorkingDirectory;
      if (typeof folder === 'string' && folder !== '' && copy.gameWorkingDirectory.trim() === '') {
        copy.gameWorkingDirectory = folder;
      }
      updateSettings(copy);
      return config;
    },
    savesSettled: () => nativeSave.idle(),
  };
}
