// The signed-in account's activation flag, seen from the page. The service
// keeps the account blocked unless the launcher opens it for a game session
// of its own: this module checks the sign-in token now and then and
// remembers the blocked state the service reports, sends block and unblock
// requests one at a time, keeps the account open while a secure session
// lives (relock suppression) and during the handshake window of a launch
// (the play unlock guard), and signs the player out once the service no
// longer accepts the token, but never under a running game.
import { useEffect } from 'react';
import { invokeCommand, isInvalidTokenRejection } from '../bridge';
import type { Cell } from './cell';
import { createSerialQueue } from './ordering';
import type { PageRuntimeState } from './runtimeState';
import type { SavedAuthSession } from './savedSession';

export const TOKEN_CHECK_INTERVAL_MS = 300000;
export const TOKEN_CHECK_JITTER_MS = 45000;
export const PLAY_UNLOCK_GUARD_MS = 15000;
export const FORCED_CHECK_REUSE_MS = 15000;
export const GUARD_UNLOCK_ATTEMPTS = 3;

export const EXPIRY_MESSAGE_EN =
  'The launcher login expired. Logout will be completed as soon as the current game session is finished.';
export const EXPIRY_MESSAGE_FR =
  'La session du launcher a expiré. Déconnexion prévue dès que la session de jeu sera terminée.';
export const GUARD_FAILED_MESSAGE = 'The launcher could not keep account access unlocked during secure startup.';

interface VerifyTokenOutput {
  success: boolean;
  message: string;
  accountUsername: string;
  blocked?: boolean | null;
}

interface ActivationFlagOutput {
  success: boolean;
  blocked: boolean;
  message: string;
}

export interface AccountUpkeepInputs {
  session: Cell<{ current: SavedAuthSession | null }>;
  runtime: Cell<PageRuntimeState>;
  language(): string;
  isRuntime(): boolean;
  onSafeLogoutRequired(): ((message: string) => void) | null;
  now?(): number;
  random?(): number;
}

export interface AccountSessionUpkeep {
  refreshAccountBlockedStateFromBackend(options?: { forceRefresh?: boolean }): Promise<boolean | null>;
  syncAccountActivationFlag(blocked: boolean, options?: { force?: boolean }): Promise<boolean>;
  setAccountActivationAppliedState(blocked: boolean | null): void;
  setAccountRelockSuppressed(suppressed: boolean, reason?: string): void;
  scheduleSafeLogoutAfterSessionExpiry(message: string): void;
  // Follows the session and the runtime record until the returned stop.
  start(): () => void;
  // Looks at the session and the runtime record again (start() does so on
  // every change of either).
  update(): void;
}

const blank = (text: unknown) => typeof text !== 'string' || text.trim() === '';

function credentialsOf(session: SavedAuthSession | null) {
  if (!session || blank(session.authToken) || blank(session.account?.username)) return null;
  return { authToken: session.authToken, accountUsername: session.account.username };
}

export function createAccountSessionUpkeep(inputs: AccountUpkeepInputs): AccountSessionUpkeep {
  const now = inputs.now ?? (() => Date.now());
  const random = inputs.random ?? Math.random;
  const session = () => inputs.session.get().current;
  const enqueue = createSerialQueue();

  // Everything below belongs to one session; `generation` tells the session
  // a running request was made for, so a late answer never lands in the
  // state of the next one.
  let generation = 0;
  let knownBlocked: boolean | null = null;
  let inFlightCheck: Promise<boolean | null> | null = null;
  let lastForcedRefreshAt = 0;
  let relockSuppressed = false;
  let guardRunning = false;
  let guardWindowOpen = false;
  let pendingLogoutMessage: string | null = null;
  let logoutRequested = false;

  let started = false;
  let identity: string | null = null;
  let stopPeriodic: () => void = () => undefined;
  let guardTimer: ReturnType<typeof setInterval> | null = null;
  let guardWatched = '';

  const expiryMessage = () => (inputs.language() === 'fr' ? EXPIRY_MESSAGE_FR : EXPIRY_MESSAGE_EN);
  const userOf = () => session()?.account?.username ?? '';

  const setKnownBlocked = (blocked: boolean) => {
    knownBlocked = blocked;
    console.info(`[launcher] account activation state initialized from auth context blocked=${blocked}`);
  };

  const refreshAccountBlockedStateFromBackend = ({ forceRefresh = false } = {}): Promise<boolean | null> => {
    const current = session();
    if (!current || !inputs.isRuntime()) return Promise.resolve(null);
    if (inFlightCheck) return inFlightCheck;
    if (forceRefresh && knownBlocked !== null && now() - lastForcedRefreshAt < FORCED_CHECK_REUSE_MS) {
      return Promise.resolve(knownBlocked);
    }
    const asked = generation;
    let check: Promise<boolean | null> | null = null;
    check = (async () => {
      try {
        const reply = await invokeCommand<VerifyTokenOutput>('verify_remote_auth_token', {
          payload: { authToken: current.authToken, accountUsername: current.account.username, forceRefresh },
        });
        const blocked = typeof reply?.blocked === 'boolean' ? reply.blocked : null;
        if (asked === generation) {
          if (blocked !== null) setKnownBlocked(blocked);
          if (forceRefresh) lastForcedRefreshAt = now();
        }
        return blocked;
      } finally {
        if (inFlightCheck === check) inFlightCheck = null;
      }
    })();
    inFlightCheck = check;
    return inFlightCheck;
  };

  const syncAccountActivationFlag = (blocked: boolean, { force = false } = {}): Promise<boolean> => {
    // The request carries the credentials of the session it was asked for:
    // the logout's relock goes out after the session has gone, and a request
    // still queued when another account signs in never uses that account's
    // token.
    const credentials = inputs.isRuntime() ? credentialsOf(session()) : null;
    if (!credentials) return Promise.resolve(false);
    if (!force && knownBlocked === blocked) return Promise.resolve(true);
    if (blocked && relockSuppressed) {
      console.info(
        `[launcher] skipped account relock while secure session relock suppression is active user=${credentials.accountUsername}`,
      );
      return Promise.resolve(true);
    }
    const asked = generation;
    return enqueue(async () => {
      let reply: ActivationFlagOutput;
      try {
        reply = await invokeCommand<ActivationFlagOutput>('set_remote_auth_account_activation_flag', {
          payload: { ...credentials, blocked },
        });
      } catch (error) {
        if (asked === generation && isInvalidTokenRejection(error)) scheduleSafeLogoutAfterSessionExpiry(expiryMessage());
        throw error;
      }
      console.info(
        `[launcher] account activation sync requested blocked=${blocked} response.blocked=${reply?.blocked} user=${credentials.accountUsername}`,
      );
      if (!reply || reply.success === false) {
        const message = typeof reply?.message === 'string' ? reply.message.trim() : '';
        throw new Error(
          message !== ''
            ? message
            : blocked
              ? 'The launcher could not block account access.'
              : 'The launcher could not unlock account access.',
        );
      }
      if (asked === generation) knownBlocked = reply.blocked;
      return reply.blocked === blocked;
    });
  };

  const setAccountActivationAppliedState = (blocked: boolean | null) => {
    if (blocked === null) knownBlocked = null;
    else if (typeof blocked === 'boolean') knownBlocked = blocked;
  };

  const setAccountRelockSuppressed = (suppressed: boolean, reason?: string) => {
    relockSuppressed = suppressed;
    if (reason !== undefined) {
      console.info(`[launcher] account activation relock suppression ${suppressed ? 'enabled' : 'reset'} ${reason}`);
    }
  };

  const checkSafeLogout = () => {
    const current = session();
    const r = inputs.runtime.get();
    const handler = inputs.onSafeLogoutRequired();
    if (!current || blank(current.authToken) || pendingLogoutMessage === null || !handler || logoutRequested) return;
    if (r.gameRunning || r.awaitingHandshake || r.launchSessionId !== '-') return;
    logoutRequested = true;
    handler(pendingLogoutMessage);
  };

  function scheduleSafeLogoutAfterSessionExpiry(message: string) {
    if (!session()) return;
    // One logout per session: a second rejection while one is pending or
    // already handed to the root changes nothing.
    if (pendingLogoutMessage !== null) return;
    pendingLogoutMessage = message.trim();
    logoutRequested = false;
    checkSafeLogout();
  }

  const guardPass = async () => {
    if (guardRunning || !inputs.isRuntime() || !credentialsOf(session())) return;
    guardRunning = true;
    const asked = generation;
    const user = userOf();
    try {
      if ((await refreshAccountBlockedStateFromBackend({ forceRefresh: true })) !== true) return;
      console.warn(`[launcher] account was blocked again during the play validation window; re-unlocking user=${user}`);
      for (let attempt = 1; attempt <= GUARD_UNLOCK_ATTEMPTS; attempt++) {
        const unlocked = await syncAccountActivationFlag(false, { force: true });
        console.info(`[launcher] play unlock guard reapplied account unlock attempt=${attempt} result=${unlocked} user=${user}`);
        if (!unlocked) continue;
        const blocked = await refreshAccountBlockedStateFromBackend({ forceRefresh: true }).catch(() => null);
        if (blocked === false) return;
      }
      throw new Error(GUARD_FAILED_MESSAGE);
    } catch (error) {
      if (isInvalidTokenRejection(error)) {
        if (asked === generation) scheduleSafeLogoutAfterSessionExpiry(expiryMessage());
      } else {
        console.warn('[launcher] play unlock guard could not verify the live account activation state:', error);
      }
    } finally {
      if (asked === generation) guardRunning = false;
    }
  };

  const stopGuard = () => {
    if (guardTimer !== null) clearInterval(guardTimer);
    guardTimer = null;
  };

  const runGuardNow = () => {
    stopGuard();
    void guardPass();
    guardTimer = setInterval(() => void guardPass(), PLAY_UNLOCK_GUARD_MS);
  };

  const updateGuard = () => {
    const r = inputs.runtime.get();
    const holds =
      inputs.isRuntime() &&
      credentialsOf(session()) !== null &&
      r.activeLaunchMode === 'player' &&
      r.launchSessionId !== '-' &&
      (r.awaitingHandshake || r.autoValidationInFlight);
    if (!holds) {
      stopGuard();
      guardWindowOpen = false;
      return;
    }
    const watched = [r.activeLaunchMode, r.launchSessionId, r.awaitingHandshake, r.autoValidationInFlight].join('|');
    if (!guardWindowOpen) {
      guardWindowOpen = true;
      lastForcedRefreshAt = 0;
    } else if (watched === guardWatched) {
      return;
    }
    guardWatched = watched;
    runGuardNow();
  };

  const startPeriodicCheck = (): (() => void) => {
    if (!inputs.isRuntime() || !credentialsOf(session())) return () => undefined;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const check = () =>
      refreshAccountBlockedStateFromBackend({ forceRefresh: false }).then(
        () => undefined,
        (error) => {
          // Anything but a rejected token (the service away, a time-out)
          // waits for the next check without a word.
          if (live && isInvalidTokenRejection(error)) scheduleSafeLogoutAfterSessionExpiry(expiryMessage());
        },
      );
    const arm = () => {
      timer = setTimeout(async () => {
        timer = null;
        await check();
        if (live) arm();
      }, TOKEN_CHECK_INTERVAL_MS + Math.floor(random() * TOKEN_CHECK_JITTER_MS));
    };
    void check();
    arm();
    return () => {
      live = false;
      if (timer !== null) clearTimeout(timer);
    };
  };

  const resetForSession = (current: SavedAuthSession | null) => {
    generation += 1;
    knownBlocked = null;
    inFlightCheck = null;
    lastForcedRefreshAt = 0;
    guardRunning = false;
    guardWindowOpen = false;
    relockSuppressed = false;
    pendingLogoutMessage = null;
    logoutRequested = false;
    stopGuard();
    const blocked = current?.account?.blocked;
    if (typeof blocked === 'boolean') setKnownBlocked(blocked);
    stopPeriodic();
    stopPeriodic = started ? startPeriodicCheck() : () => undefined;
  };

  const update = () => {
    const current = session();
    const next = current ? JSON.stringify([current.authToken, current.account?.username, current.account?.blocked ?? null]) : '';
    if (next !== identity) {
      identity = next;
      resetForSession(current);
    }
    updateGuard();
    checkSafeLogout();
  };

  return {
    refreshAccountBlockedStateFromBackend,
    syncAccountActivationFlag,
    setAccountActivationAppliedState,
    setAccountRelockSuppressed,
    scheduleSafeLogoutAfterSessionExpiry,
    update,
    start() {
      started = true;
      const unsubscribe = [inputs.session.subscribe(update), inputs.runtime.subscribe(update)];
      const before = identity;
      update();
      // Started again for the same session (a remount): its check resumes.
      if (before !== null && identity === before) stopPeriodic = startPeriodicCheck();
      return () => {
        started = false;
        unsubscribe.forEach((u) => u());
        stopPeriodic();
        stopPeriodic = () => undefined;
        stopGuard();
        guardWindowOpen = false;
      };
    },
  };
}

// The controller's hook around the upkeep: it follows the page while the
// page lives and hands out the five operations.
export function useAccountSessionUpkeep(upkeep: AccountSessionUpkeep) {
  useEffect(() => upkeep.start(), [upkeep]);
  return {
    refreshAccountBlockedStateFromBackend: upkeep.refreshAccountBlockedStateFromBackend,
    syncAccountActivationFlag: upkeep.syncAccountActivationFlag,
    setAccountActivationAppliedState: upkeep.setAccountActivationAppliedState,
    setAccountRelockSuppressed: upkeep.setAccountRelockSuppressed,
    scheduleSafeLogoutAfterSessionExpiry: upkeep.scheduleSafeLogoutAfterSessionExpiry,
  };
}
