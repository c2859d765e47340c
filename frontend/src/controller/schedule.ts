// When the page asks the launcher for what it knows: the start-up sequence,
// the periodic polls, the refresh on resuming the window and the debounced
// reaction to a new game folder. The launcher sends no events; this is the
// page's whole schedule. The operations belong to their own flows: this
// module only decides when they run and what happens to their failures.
import type { FriendlyStatusKey } from '../i18n';
import { automationIntervalMs, AUTOMATION_GAME_POLL_MS_KEY, AUTOMATION_HEARTBEAT_MS_KEY, securityProbeIntervalMs } from './automation';

export const SCHEDULE = {
  handshakeWaitPollMs: 1500,
  gameRunningPollMs: 20000,
  securityProbeMs: 5000,
  launcherUpdateCheckMs: 60000,
  publicStatusMs: 10000,
  heartbeatWhileRunningMs: 30000,
  heartbeatIdleMs: 5000,
  resumeMinGapMs: 2000,
  gameFolderDebounceMs: 700,
} as const;

export interface LauncherUpdateCheck {
  // True when the launcher must update itself before anything else runs.
  isRequired?: boolean;
}

// The named slots of the schedule. Flows of later parts of the page fill
// them (see slots.ts); until then each resolves to nothing.
export interface ScheduleSlots {
  refreshLauncherUpdate(options?: { silent?: boolean }): Promise<LauncherUpdateCheck | void>;
  // The launch flow keeps the bar where it stands with preserveProgress.
  refreshClientUpdate(options?: { silent?: boolean; preserveProgress?: boolean }): Promise<unknown>;
  resetClientUpdate(): void;
  refreshPublicServerStatus(): Promise<unknown>;
  refreshGameProcessState(): Promise<unknown>;
  refreshIpcStatus(options: { autoValidate: boolean }): Promise<unknown>;
  sendSilentHeartbeat(): Promise<unknown>;
}

export interface ScheduleOperations extends ScheduleSlots {
  isRuntime(): boolean;
  setFriendlyStatus(key: FriendlyStatusKey, override?: string): void;
  probeSecurityApi(): Promise<unknown>;
  loadPersistedLauncherSettings(): Promise<string | undefined>;
  initializeRuntimeConfig(): Promise<unknown>;
  formatRuntimeError(error: unknown): string;
}

const settle = (promise: Promise<unknown>) => promise.then(
  () => undefined,
  () => undefined,
);

export async function runStartup(ops: ScheduleOperations): Promise<void> {
  if (!ops.isRuntime()) {
    ops.setFriendlyStatus('preview-mode');
    return;
  }
  const probe = ops.probeSecurityApi();
  settle(probe); // its failure is read below; it must not go unhandled meanwhile
  try {
    await ops.loadPersistedLauncherSettings();
    await ops.initializeRuntimeConfig();
    const launcherCheck = ops.refreshLauncherUpdate({ silent: true });
    settle(launcherCheck);
    await probe;
    const check = await launcherCheck.catch(() => undefined);
    await Promise.allSettled([
      ops.refreshPublicServerStatus(),
      ops.refreshGameProcessState(),
      ops.refreshIpcStatus({ autoValidate: true }),
    ]);
    if (check && check.isRequired) {
      ops.resetClientUpdate();
    } else {
      await settle(ops.refreshClientUpdate({ silent: true }));
    }
  } catch (error) {
    ops.setFriendlyStatus('startup-warning', ops.formatRuntimeError(error));
  }
}

export interface GameState {
  gameRunning: boolean;
  awaitingHandshake: boolean;
}

// The polls for one game state; the caller stops them and starts new ones
// whenever gameRunning or awaitingHandshake changes, so every interval
// starts afresh at that moment.
export function startPolls(ops: ScheduleOperations, game: GameState): () => void {
  if (!ops.isRuntime()) {
    return () => undefined;
  }
  const timers: ReturnType<typeof setInterval>[] = [];
  const every = (ms: number, tick: () => void) => timers.push(setInterval(tick, ms));

  const gamePollMs =
    game.gameRunning && !game.awaitingHandshake
      ? automationIntervalMs(AUTOMATION_GAME_POLL_MS_KEY, SCHEDULE.gameRunningPollMs)
      : SCHEDULE.handshakeWaitPollMs;
  every(gamePollMs, () => {
    ops.refreshGameProcessState().catch((error) => console.error('Failed to refresh game process state:', error));
    ops.refreshIpcStatus({ autoValidate: true }).catch((error) => console.error('Failed to refresh IPC status:', error));
  });
  if (!game.gameRunning) {
    every(securityProbeIntervalMs(SCHEDULE.securityProbeMs), () => void settle(ops.probeSecurityApi()));
    every(SCHEDULE.launcherUpdateCheckMs, () => void settle(ops.refreshLauncherUpdate({ silent: true })));
    every(SCHEDULE.publicStatusMs, () => void settle(ops.refreshPublicServerStatus()));
  }
  every(game.gameRunning ? automationIntervalMs(AUTOMATION_HEARTBEAT_MS_KEY, SCHEDULE.heartbeatWhileRunningMs) : SCHEDULE.heartbeatIdleMs, () => {
    void settle(ops.sendSilentHeartbeat());
  });
  return () => timers.forEach(clearInterval);
}

interface ResumeTarget {
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

// Focus, the network coming back and the page becoming visible refresh the
// public status, at most once per two seconds and never while a game runs.
export function startResumeRefresh(
  ops: ScheduleOperations,
  isGameRunning: () => boolean,
  win: ResumeTarget = window,
  doc: ResumeTarget & { visibilityState?: string } = document,
  now: () => number = () => Date.now(),
): () => void {
  if (!ops.isRuntime()) {
    return () => undefined;
  }
  let last = Number.NEGATIVE_INFINITY;
  const resume = () => {
    if (isGameRunning() || now() - last < SCHEDULE.resumeMinGapMs) {
      return;
    }
    last = now();
    void settle(ops.refreshPublicServerStatus());
  };
  const visible = () => {
    if (doc.visibilityState === 'visible') resume();
  };
  win.addEventListener('focus', resume);
  win.addEventListener('online', resume);
  doc.addEventListener('visibilitychange', visible);
  return () => {
    win.removeEventListener('focus', resume);
    win.removeEventListener('online', resume);
    doc.removeEventListener('visibilitychange', visible);
  };
}

// A new game folder checks the launcher and then the client, 700 ms after
// the last change; clearing the folder resets the client record at once.
export function createGameFolderReaction(ops: ScheduleOperations) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    onChange(folder: string) {
      if (!ops.isRuntime()) return;
      cancel();
      if (folder.trim() === '') {
        void settle(ops.refreshLauncherUpdate({ silent: true }));
        ops.resetClientUpdate();
        return;
      }
      timer = setTimeout(() => {
        timer = null;
        void (async () => {
          const check = await ops.refreshLauncherUpdate({ silent: true });
          if (check && check.isRequired) ops.resetClientUpdate();
          else await ops.refreshClientUpdate({ silent: true });
        })().catch(() => undefined);
      }, SCHEDULE.gameFolderDebounceMs);
    },
    stop: cancel,
  };
}
