// The page's side of starting the game: the Play action with its gates and
// steps, the automatic validation of the game module's handshake, the
// heartbeats of a validated session, the end of the game and the loss of the
// launch session. Every step shows itself in the friendly status; failures
// reach the player only there.
import { invokeCommand, isLaunchContextError, minimizeMainWindow } from '../bridge';
import { dictionaryFor, type FriendlyStatusKey } from '../i18n';
import { type AccountSessionUpkeep, GUARD_UNLOCK_ATTEMPTS } from './accountUpkeep';
import type { Cell } from './cell';
import {
  friendlyStatusPatch,
  GAME_STOPPED_FALLBACK,
  INITIAL_RUNTIME,
  launchBlockedMessage,
  SESSION_LOST_TEXT,
  UNLOCK_BEFORE_PLAY_FAILED,
  type PageRuntimeState,
} from './runtimeState';
import type { SavedAuthSession } from './savedSession';
import type { SecurityApi } from './securityApi';
import type { LauncherSettings } from './settings';
import type { ControllerSlots } from './slots';

interface StartSessionOutput {
  traceId: string;
  launchSessionId: string;
  sessionStatus: string;
}

interface LaunchGameOutput {
  pid: number;
}

export interface IpcStatusOutput {
  hasActiveSession: boolean;
  handshakeReceived: boolean;
  nonce?: string | null;
}

interface LaunchValidationOutput {
  nonce: string;
  allowed: boolean;
  message: string;
  sessionStatus: string;
}

interface HeartbeatOutput {
  sessionStatus: string;
}

export interface GameProcessStateOutput {
  pid?: number | null;
  isRunning: boolean;
  stopReasonCode?: string | null;
  stopMessage?: string | null;
}

export interface LaunchFlowContext {
  runtime: Cell<PageRuntimeState>;
  settings(): LauncherSettings;
  session(): SavedAuthSession | null;
  language(): string;
  isRuntime(): boolean;
  formatRuntimeError(error: unknown): string;
  securityApi: Pick<SecurityApi, 'handleCheckApi' | 'markSecurityApiUnavailable'>;
  upkeep: AccountSessionUpkeep;
  runBusyAction<T>(name: 'play', action: () => Promise<T>): Promise<T>;
  isBusy(): boolean;
  // The update flows' slots, read when a launch needs them.
  slots(): Pick<ControllerSlots, 'refreshLauncherUpdate' | 'refreshClientUpdate' | 'updateGates'>;
}

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const ignore = () => undefined;

export function createLaunchFlow(ctx: LaunchFlowContext) {
  const { runtime, upkeep } = ctx;
  let heartbeatUnderWay = false;

  const setFriendlyStatus = (statusKey: FriendlyStatusKey, messageOverride?: string | null) => {
    runtime.set(friendlyStatusPatch(ctx.language(), statusKey, messageOverride));
  };

  // Back to the defaults, with the status that says why, in one write.
  const resetRecord = (statusKey: FriendlyStatusKey, messageOverride?: string) =>
    runtime.replace({ ...INITIAL_RUNTIME, ...friendlyStatusPatch(ctx.language(), statusKey, messageOverride) });

  const runtimeErrors = () => dictionaryFor(ctx.language()).runtime.errors;

  const ensureWorkingDirectory = () => {
    if (text(ctx.settings().gameWorkingDirectory) === '') throw new Error(runtimeErrors().gameFolderRequired);
  };

  const ensureSession = () => {
    const r = runtime.get();
    if (r.launchSessionId === '' || r.launchSessionId === '-') throw new Error(runtimeErrors().secureSessionRequired);
    if (r.traceId === '' || r.traceId === '-') throw new Error(runtimeErrors().traceIdRequired);
  };

  // The update flows' gates: a required launcher update first, then the
  // client's state after a fresh silent check.
  const checkUpdateGates = async () => {
    const slots = ctx.slots();
    const language = ctx.language();
    await slots.refreshLauncherUpdate({ silent: true });
    const launcher = slots.updateGates();
    if (launcher.launcherBlockedText !== null) throw new Error(launcher.launcherBlockedText);
    if (launcher.clientPhase === 'updating') throw new Error(launchBlockedMessage('updating', language));
    await slots.refreshClientUpdate({ silent: true, preserveProgress: true });
    const client = slots.updateGates();
    if (client.clientPhase === 'checking' || client.clientPhase === 'updating') {
      throw new Error(launchBlockedMessage(client.clientPhase, language));
    }
    if (client.maintenanceMode && client.hasBlockingRepairs) {
      throw new Error(text(client.maintenanceMessage) || launchBlockedMessage('maintenance', language));
    }
    if (client.hasBlockingRepairs) throw new Error(launchBlockedMessage('pending', language));
    if (client.clientPhase === 'error') throw new Error(text(client.clientLastError) || launchBlockedMessage('error', language));
  };

  const startSession = async () => {
    const session = ctx.session();
    const reply = await invokeCommand<StartSessionOutput>('start_session', {
      payload: {
        ...ctx.settings(),
        authToken: session?.authToken ?? null,
        accountUsername: session?.account.username ?? null,
      },
    });
    runtime.set({
      traceId: reply.traceId,
      launchSessionId: reply.launchSessionId,
      sessionStatus: reply.sessionStatus,
      activeLaunchMode: 'player',
      nonce: '-',
      handshakeReceived: false,
      gameRunning: false,
      gamePid: '-',
      autoValidationInFlight: false,
      lastAutoValidationAttemptNonce: null,
      awaitingHandshake: false,
      pendingHandshakeBaselineNonce: null,
    });
    upkeep.setAccountActivationAppliedState(false);
    upkeep.setAccountRelockSuppressed(true, `after secure session start session=${reply.launchSessionId}`);
  };

  const startGame = async () => {
    ensureSession();
    ensureWorkingDirectory();
    // A handshake the launcher already holds is from an earlier run.
    const baseline = await refreshIpcStatus({ autoValidate: false });
    const s = ctx.settings();
    const reply = await invokeCommand<LaunchGameOutput>('launch_game', {
      payload: {
        gameWorkingDirectory: s.gameWorkingDirectory,
        language: s.language,
        clientArchitecture: s.clientArchitecture,
        windows10MouseFixEnabled: s.windows10MouseFixEnabled,
        discordRichPresenceEnabled: s.discordRichPresenceEnabled,
        developerModeEnabled: s.developerModeEnabled,
      },
    });
    runtime.set({
      activeLaunchMode: 'player',
      gameRunning: true,
      gamePid: String(reply.pid),
      awaitingHandshake: true,
      pendingHandshakeBaselineNonce: baseline.handshakeReceived ? (baseline.nonce ?? null) : null,
      lastAutoValidationAttemptNonce: null,
    });
    await minimizeMainWindow().catch(ignore);
  };

  const handlePlayFlow = async () => {
    ensureWorkingDirectory();
    await checkUpdateGates();
    resetRecord('play-preparing');
    runtime.set({ activeLaunchMode: 'player' });
    await ctx.securityApi.handleCheckApi({ fromPlayFlow: true });
    setFriendlyStatus('play-starting-session');
    const blockedBefore = await upkeep.refreshAccountBlockedStateFromBackend({ forceRefresh: true });
    upkeep.setAccountRelockSuppressed(true, `for play flow blocked_before_play=${blockedBefore === false ? 'false' : 'true'}`);
    try {
      if (blockedBefore !== false) {
        let unlocked = false;
        for (let attempt = 1; attempt <= GUARD_UNLOCK_ATTEMPTS && !unlocked; attempt++) {
          unlocked = await upkeep.syncAccountActivationFlag(false, { force: true });
          console.info(`[launcher] explicit pre-play account unlock attempted attempt=${attempt} result=${unlocked}`);
        }
        if (!unlocked) throw new Error(UNLOCK_BEFORE_PLAY_FAILED);
      }
      await startSession();
    } catch (error) {
      upkeep.setAccountRelockSuppressed(false, 'because session start failed');
      throw error;
    }
    setFriendlyStatus('play-launching');
    try {
      await startGame();
    } catch (error) {
      upkeep.setAccountRelockSuppressed(false, 'because game launch failed');
      await upkeep.syncAccountActivationFlag(true, { force: true }).catch(ignore);
      throw error;
    }
    setFriendlyStatus('play-waiting-verification');
  };

  const play = async () => {
    // The main button is locked meanwhile; a second launch would reset the
    // record of the game that runs.
    if (ctx.isBusy() || runtime.get().gameRunning) return;
    try {
      await ctx.runBusyAction('play', handlePlayFlow);
    } catch (error) {
      ctx.securityApi.markSecurityApiUnavailable(error);
      setFriendlyStatus('play-error', ctx.formatRuntimeError(error));
    }
  };

  const autoValidate = async (reply: IpcStatusOutput) => {
    const r = runtime.get();
    const nonce = text(reply.nonce);
    if (!reply.handshakeReceived || !reply.hasActiveSession || nonce === '') return;
    if (!r.awaitingHandshake || r.autoValidationInFlight) return;
    if (reply.nonce === r.pendingHandshakeBaselineNonce || reply.nonce === r.lastAutoValidationAttemptNonce) return;
    const session = r.launchSessionId;
    runtime.set({ autoValidationInFlight: true, lastAutoValidationAttemptNonce: reply.nonce ?? null });
    setFriendlyStatus('auto-verifying');
    // A reply that comes back after the game ended (the record reset) or
    // after another launch belongs to nothing the page shows any more.
    const current = () => runtime.get().launchSessionId === session;
    try {
      const verdict = await invokeCommand<LaunchValidationOutput>('validate_dll_handshake');
      if (!current()) return;
      runtime.set({ nonce: verdict.nonce, sessionStatus: verdict.sessionStatus, awaitingHandshake: false, autoValidationInFlight: false });
      if (verdict.allowed) setFriendlyStatus('verification-success');
      else setFriendlyStatus('verification-warning', verdict.message);
    } catch (error) {
      ctx.securityApi.markSecurityApiUnavailable(error);
      if (!current()) return;
      runtime.set({ awaitingHandshake: false, autoValidationInFlight: false });
      setFriendlyStatus('verification-error', ctx.formatRuntimeError(error));
    }
  };

  async function refreshIpcStatus({ autoValidate: validate = true }: { autoValidate?: boolean } = {}): Promise<IpcStatusOutput> {
    const before = runtime.get();
    const reply: IpcStatusOutput = (await invokeCommand<IpcStatusOutput | null>('get_ipc_status')) ?? {
      hasActiveSession: false,
      handshakeReceived: false,
    };
    const nonce = reply.nonce ?? null;
    runtime.set({ handshakeReceived: reply.handshakeReceived === true, nonce: nonce ?? '-' });
    // Only a handshake the launcher holds can be new; without a nonce it
    // counts as new at every poll.
    const isNew = reply.handshakeReceived === true && (!before.handshakeReceived || nonce !== before.nonce);
    if (isNew && !reply.hasActiveSession) setFriendlyStatus('no-session-handshake');
    if (validate) await autoValidate(reply);
    return reply;
  }

  const refreshGameProcessState = async (): Promise<GameProcessStateOutput | null> => {
    if (!ctx.isRuntime()) return null;
    const before = runtime.get();
    const reply: GameProcessStateOutput = (await invokeCommand<GameProcessStateOutput | null>('get_game_process_state')) ?? {
      isRunning: false,
    };
    if (reply.isRunning) {
      runtime.set((r) => ({ gameRunning: true, gamePid: typeof reply.pid === 'number' ? String(reply.pid) : r.gamePid }));
      return reply;
    }
    const knowsGame = (r: PageRuntimeState) => r.gameRunning || r.gamePid !== '-';
    const after = runtime.get();
    // The game this poll asked about must still be the one the record
    // knows: a launch or an overlapping poll may have moved on meanwhile.
    if (!knowsGame(before) || !knowsGame(after) || after.gamePid !== before.gamePid) return reply;
    const code = text(reply.stopReasonCode);
    const message = text(reply.stopMessage);
    if (code !== '' || message !== '') {
      const reason = ctx.formatRuntimeError({ code, message: message || GAME_STOPPED_FALLBACK });
      upkeep.setAccountRelockSuppressed(false, `after security stop reason=${code || 'unknown'}`);
      resetRecord('verification-warning', reason);
    } else {
      upkeep.setAccountRelockSuppressed(false, 'after normal game exit');
      resetRecord('ready');
    }
    return reply;
  };

  const onSessionLost = (error: unknown): boolean => {
    if (!isLaunchContextError(error)) return false;
    // The page stops following the game; the account need not stay open
    // for a session the service no longer knows.
    upkeep.setAccountRelockSuppressed(false, 'after launch session lost');
    resetRecord('verification-warning', SESSION_LOST_TEXT);
    invokeCommand('reset_runtime_state').catch((e) => console.warn('Failed to clear stale launcher runtime state:', e));
    return true;
  };

  const sendSilentHeartbeat = async (): Promise<void> => {
    if (!ctx.isRuntime() || heartbeatUnderWay) return;
    const r = runtime.get();
    if (!r.gameRunning || r.launchSessionId === '-' || r.traceId === '-') return;
    if (r.sessionStatus !== 'validated' && r.sessionStatus !== 'running') return;
    heartbeatUnderWay = true;
    try {
      const reply = await invokeCommand<HeartbeatOutput>('send_heartbeat', {
        payload: { launchSessionId: r.launchSessionId, traceId: r.traceId, status: 'running' },
      });
      if (runtime.get().launchSessionId === r.launchSessionId) runtime.set({ sessionStatus: reply.sessionStatus });
    } catch (error) {
      const current = runtime.get().launchSessionId === r.launchSessionId;
      if (!(current && onSessionLost(error))) console.warn('Silent launcher heartbeat failed:', error);
    } finally {
      heartbeatUnderWay = false;
    }
  };

  return {
    play,
    handlePlayFlow,
    refreshIpcStatus,
    refreshGameProcessState,
    sendSilentHeartbeat,
    setFriendlyStatus,
    ensureWorkingDirectory,
    ensureSession,
  };
}

export type LaunchFlow = ReturnType<typeof createLaunchFlow>;
