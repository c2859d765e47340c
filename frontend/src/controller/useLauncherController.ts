// The signed-in page's state in one controller: its cells, the schedule that
// feeds them, and the operations the root view hands to the screens. It is
// mounted once with the root view, signed in or not, so the start-up
// sequence and the polls also run beneath the sign-in page.
import { useEffect, useRef } from 'react';
import { formatErrorForDisplay, isDesktopRuntimeAvailable } from '../bridge';
import { normalizeLanguage } from '../i18n';
import { createAccountSessionUpkeep, useAccountSessionUpkeep, type AccountSessionUpkeep } from './accountUpkeep';
import { createCell, useCell, type Cell } from './cell';
import { createLaunchFlow, type LaunchFlow } from './launchFlow';
import { createPublicStatus, type PublicServerStatusState } from './publicStatus';
import { createGameFolderReaction, runStartup, startPolls, startResumeRefresh, type ScheduleOperations } from './schedule';
import { userIdFor, type SavedAuthSession } from './savedSession';
import { createSecurityApi, type SecurityApi } from './securityApi';
import { createSettingsStore, type SettingsStore } from './settings';
import { INITIAL_RUNTIME, type PageRuntimeState } from './runtimeState';
import { emptySlots, type ControllerSlots } from './slots';
import {
  createInitialClientUpdateState,
  createInitialLauncherUpdateState,
  createUpdateFlows,
  startCheckingCreep,
  type BusyName,
  type ClientUpdateState,
  type LauncherUpdateState,
  type UpdateFlows,
} from './updateFlows';

export type { ClientUpdateState, LauncherUpdateState } from './updateFlows';

export { INITIAL_RUNTIME, type PageRuntimeState } from './runtimeState';

export interface Controller {
  settingsStore: SettingsStore;
  securityApi: SecurityApi;
  runtime: Cell<PageRuntimeState>;
  // The signed-in session, the page's only copy: the root view signs in and
  // out through it and renders it.
  session: Cell<{ current: SavedAuthSession | null }>;
  // The root view's sign-out after the service stopped accepting the token.
  safeLogout: { current: ((message: string) => void) | null };
  upkeep: AccountSessionUpkeep;
  launch: LaunchFlow;
  clientUpdate: Cell<ClientUpdateState>;
  launcherUpdate: Cell<LauncherUpdateState>;
  busy: Cell<{ action: BusyName | null }>;
  updates: UpdateFlows;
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
  const clientUpdate = createCell<ClientUpdateState>(createInitialClientUpdateState());
  const launcherUpdate = createCell<LauncherUpdateState>(createInitialLauncherUpdateState(''));
  settingsStore = createSettingsStore({
    formatRuntimeError,
    onLauncherVersion: (version) => launcherUpdate.set({ currentVersion: version }),
  });
  launcherUpdate.set({ currentVersion: settingsStore.settings.get().launcherVersion });
  const securityApi = createSecurityApi({ language, formatRuntimeError });
  const runtime = createCell<PageRuntimeState>(INITIAL_RUNTIME);
  const session = createCell<{ current: SavedAuthSession | null }>({ current: null });
  const busy = createCell<{ action: BusyName | null }>({ action: null });
  const safeLogout: Controller['safeLogout'] = { current: null };
  const publicStatus = createPublicStatus({ formatRuntimeError });
  const store = settingsStore;
  // Holds the main button for the operation; a later holder keeps it.
  const runBusyAction = async <T>(name: BusyName, operation: () => Promise<T>): Promise<T> => {
    busy.set({ action: name });
    try {
      return await operation();
    } finally {
      if (busy.get().action === name) busy.set({ action: null });
    }
  };
  const updates = createUpdateFlows({
    settings: () => store.settings.get(),
    clientUpdate,
    launcherUpdate,
    formatRuntimeError,
    markSecurityApiUnavailable: securityApi.markSecurityApiUnavailable,
    runBusyAction,
  });
  const upkeep = createAccountSessionUpkeep({
    session,
    runtime,
    language,
    isRuntime: isDesktopRuntimeAvailable,
    onSafeLogoutRequired: () => safeLogout.current,
  });
  let filled: ControllerSlots = emptySlots();
  const launch = createLaunchFlow({
    runtime,
    settings: () => store.settings.get(),
    session: () => session.get().current,
    language,
    isRuntime: isDesktopRuntimeAvailable,
    formatRuntimeError,
    securityApi,
    upkeep,
    runBusyAction,
    isBusy: () => busy.get().action !== null,
    slots: () => filled,
  });
  filled = {
    ...emptySlots(),
    refreshPublicServerStatus: publicStatus.refreshPublicServerStatus,
    refreshLauncherUpdate: updates.refreshLauncherUpdate,
    refreshClientUpdate: updates.refreshClientUpdate,
    resetClientUpdate: updates.resetClientUpdate,
    applyClientUpdate: updates.applyClientUpdate,
    applyFullClientRepair: updates.applyFullClientRepair,
    applyLauncherUpdate: updates.applyLauncherUpdate,
    updateGates: updates.updateGates,
    play: launch.play,
    refreshGameProcessState: launch.refreshGameProcessState,
    refreshIpcStatus: launch.refreshIpcStatus,
    sendSilentHeartbeat: launch.sendSilentHeartbeat,
    syncAccountActivationFlag: ({ blocked, force }) => upkeep.syncAccountActivationFlag(blocked, { force }),
    ...slots,
  };
  const operations: ScheduleOperations = {
    ...filled,
    isRuntime: isDesktopRuntimeAvailable,
    setFriendlyStatus: launch.setFriendlyStatus,
    probeSecurityApi: () => securityApi.probeSecurityApi(),
    loadPersistedLauncherSettings: () => store.loadPersistedLauncherSettings(),
    initializeRuntimeConfig: () => store.initializeRuntimeConfig(),
    formatRuntimeError,
  };
  return {
    settingsStore: store,
    securityApi,
    runtime,
    session,
    safeLogout,
    upkeep,
    launch,
    clientUpdate,
    launcherUpdate,
    busy,
    updates,
    publicServerStatus: publicStatus.state,
    slots: filled,
    operations,
    formatRuntimeError,
    started: false,
  };
}

export interface LauncherControllerInput {
  // The account upkeep asks for a logout when the service no longer accepts
  // the session's token; it is handed to that flow when it fills its slot.
  onSafeLogoutRequired(reason: string): void;
  // For tests and for flows of later parts of the page.
  controller?: Controller;
}

export function useLauncherController({ onSafeLogoutRequired, controller }: LauncherControllerInput) {
  const ref = useRef<Controller | null>(null);
  if (ref.current === null) {
    ref.current = controller ?? createController();
  }
  const c = ref.current;
  const logoutRef = useRef(onSafeLogoutRequired);
  logoutRef.current = onSafeLogoutRequired;

  useAccountSessionUpkeep(c.upkeep);
  useEffect(() => {
    c.safeLogout.current = (message) => logoutRef.current(message);
    c.upkeep.update();
    return () => {
      c.safeLogout.current = null;
    };
  }, [c]);
  const { current: session } = useCell(c.session);
  const settings = useCell(c.settingsStore.settings);
  const persistence = useCell(c.settingsStore.persistence);
  const runtime = useCell(c.runtime);
  const securityApi = useCell(c.securityApi.state);
  const clientUpdate = useCell(c.clientUpdate);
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

  // The checking percent creeps between polls, afresh at each phase or stage.
  useEffect(() => startCheckingCreep(c.clientUpdate), [c, clientUpdate.phase, clientUpdate.updateStage]);
  useEffect(() => () => c.updates.dispose(), [c]);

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
    clientUpdate,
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
    // What the launch flow asks of the updates before it starts.
    updateGates: c.updates.updateGates,
    syncAccountActivationFlag: c.slots.syncAccountActivationFlag,
    requestSafeLogout: (reason: string) => logoutRef.current(reason),
  };
}

export type LauncherController = ReturnType<typeof useLauncherController>;
