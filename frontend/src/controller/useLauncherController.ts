// The signed-in page's state in one controller: its cells, the schedule that
// feeds them, and the operations the root view hands to the screens. It is
// mounted once with the root view, signed in or not, so the start-up
// sequence and the polls also run beneath the sign-in page.
import { useEffect, useRef } from 'react';
import { formatErrorForDisplay, isDesktopRuntimeAvailable } from '../bridge';
import { normalizeLanguage, type FriendlyStatusKey } from '../i18n';
import { createCell, useCell, type Cell } from './cell';
import { createPublicStatus, type PublicServerStatusState } from './publicStatus';
import { createGameFolderReaction, runStartup, startPolls, startResumeRefresh, type ScheduleOperations } from './schedule';
import { userIdFor, type SavedAuthSession } from './savedSession';
import { createSecurityApi, type SecurityApi } from './securityApi';
import { createSettingsStore, type SettingsStore } from './settings';
import { emptySlots, type ControllerSlots } from './slots';

// The part of the page's runtime record that the schedule and the status
// line need; the launch flow adds its own fields to it.
export interface PageRuntimeState {
  statusKey: FriendlyStatusKey;
  statusOverride: string | null;
  gameRunning: boolean;
  awaitingHandshake: boolean;
}

export const INITIAL_RUNTIME: PageRuntimeState = {
  statusKey: 'ready',
  statusOverride: null,
  gameRunning: false,
  awaitingHandshake: false,
};

// Filled by the launcher update flow; the version corner shows currentVersion.
export interface LauncherUpdateState {
  currentVersion: string;
}

export type BusyAction = 'play' | 'update' | 'launcher-update' | null;

export interface Controller {
  settingsStore: SettingsStore;
  securityApi: SecurityApi;
  runtime: Cell<PageRuntimeState>;
  launcherUpdate: Cell<LauncherUpdateState>;
  busy: Cell<{ action: BusyAction }>;
  publicServerStatus: Cell<PublicServerStatusState>;
  slots: ControllerSlots;
  operations: ScheduleOperations;
  formatRuntimeError(error: unknown): string;
  started: boolean;
}

export function createController(slots: Partial<ControllerSlots> = {}): Controller {
  let settingsStore: SettingsStore | null = null;
  const language = () => normalizeLanguage(settingsStore?.settings.get().language);
  const formatRuntimeError = (error: unknown) => formatErrorForDisplay(error, language());
  const launcherUpdate = createCell<LauncherUpdateState>({ currentVersion: '' });
  settingsStore = createSettingsStore({
    formatRuntimeError,
    onLauncherVersion: (version) => launcherUpdate.set({ currentVersion: version }),
  });
  launcherUpdate.set({ currentVersion: settingsStore.settings.get().launcherVersion });
  const securityApi = createSecurityApi({ language, formatRuntimeError });
  const runtime = createCell<PageRuntimeState>(INITIAL_RUNTIME);
  const publicStatus = createPublicStatus({ formatRuntimeError });
  const filled: ControllerSlots = {
    ...emptySlots(),
    refreshPublicServerStatus: publicStatus.refreshPublicServerStatus,
    ...slots,
  };
  const store = settingsStore;
  const operations: ScheduleOperations = {
    ...filled,
    isRuntime: isDesktopRuntimeAvailable,
    setFriendlyStatus: (statusKey, override) => runtime.set({ statusKey, statusOverride: override ?? null }),
    probeSecurityApi: () => securityApi.probeSecurityApi(),
    loadPersistedLauncherSettings: () => store.loadPersistedLauncherSettings(),
    initializeRuntimeConfig: () => store.initializeRuntimeConfig(),
    formatRuntimeError,
  };
  return {
    settingsStore: store,
    securityApi,
    runtime,
    launcherUpdate,
    busy: createCell<{ action: BusyAction }>({ action: null }),
    publicServerStatus: publicStatus.state,
    slots: filled,
    operations,
    formatRuntimeError,
    started: false,
  };
}

export interface LauncherControllerInput {
  session: SavedAuthSession | null;
  // The account upkeep asks for a logout when the service no longer accepts
  // the session's token; it is handed to that flow when it fills its slot.
  onSafeLogoutRequired(reason: string): void;
  // For tests and for flows of later parts of the page.
  controller?: Controller;
}

export function useLauncherController({ session, onSafeLogoutRequired, controller }: LauncherControllerInput) {
  const ref = useRef<Controller | null>(null);
  if (ref.current === null) {
    ref.current = controller ?? createController();
  }
  const c = ref.current;
  const logoutRef = useRef(onSafeLogoutRequired);
  logoutRef.current = onSafeLogoutRequired;

  const settings = useCell(c.settingsStore.settings);
  const persistence = useCell(c.settingsStore.persistence);
  const runtime = useCell(c.runtime);
  const securityApi = useCell(c.securityApi.state);
  const launcherUpdate = useCell(c.launcherUpdate);
  const busy = useCell(c.busy);
  const publicServerStatus = useCell(c.publicServerStatus);

  // Start-up runs once per page, also when StrictMode mounts twice.
  useEffect(() => {
    if (c.started) return;
    c.started = true;
    void runStartup(c.operations);
  }, [c]);

  useEffect(
    () => startPolls(c.operations, { gameRunning: runtime.gameRunning, awaitingHandshake: runtime.awaitingHandshake }),
    [c, runtime.gameRunning, runtime.awaitingHandshake],
  );

  useEffect(() => startResumeRefresh(c.operations, () => c.runtime.get().gameRunning), [c]);

  const folderReaction = useRef<ReturnType<typeof createGameFolderReaction> | null>(null);
  useEffect(() => {
    const reaction = createGameFolderReaction(c.operations);
    folderReaction.current = reaction;
    return () => {
      reaction.stop();
      folderReaction.current = null;
    };
  }, [c]);
  useEffect(() => {
    if (persistence.ready) folderReaction.current?.onChange(settings.gameWorkingDirectory);
  }, [persistence.ready, settings.gameWorkingDirectory]);

  // While signed in, the settings' userId follows the account.
  useEffect(() => {
    if (!session) return;
    const userId = userIdFor(session);
    if (userId !== '' && userId !== settings.userId) {
      c.settingsStore.updateSettings({ ...settings, userId });
    }
  }, [c, session, settings]);

  return {
    controller: c,
    settings,
    settingsPersistenceReady: persistence.ready,
    runtime,
    securityApi,
    launcherUpdate,
    publicServerStatus,
    busyAction: busy.action,
    updateSettings: c.settingsStore.updateSettings,
    formatRuntimeError: c.formatRuntimeError,
    play: c.slots.play,
    applyLauncherUpdate: c.slots.applyLauncherUpdate,
    applyClientUpdate: c.slots.applyClientUpdate,
    applyFullClientRepair: c.slots.applyFullClientRepair,
    refreshClientUpdate: c.slots.refreshClientUpdate,
    syncAccountActivationFlag: c.slots.syncAccountActivationFlag,
    requestSafeLogout: (reason: string) => logoutRef.current(reason),
  };
}

export type LauncherController = ReturnType<typeof useLauncherController>;
