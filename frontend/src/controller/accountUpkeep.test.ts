// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { createAccountSessionUpkeep, EXPIRY_MESSAGE_EN, EXPIRY_MESSAGE_FR } from './accountUpkeep';
import { createCell } from './cell';
import { INITIAL_RUNTIME, type PageRuntimeState } from './runtimeState';
import type { SavedAuthSession } from './savedSession';

const sessionOf = (name: string, blocked?: boolean): SavedAuthSession => ({
  authToken: `tok-${name}`,
  account: { uid: 1, username: name, email: null, donateCoin: null, ...(blocked === undefined ? {} : { blocked }) },
  remembered: false,
  loggedInAt: '2026-01-01T00:00:00.000Z',
});

const rejection = { code: 'REMOTE_AUTH_REQUEST_REJECTED', message: 'Invalid or expired token.' };
const unreachable = { code: 'SECURITY_API_REQUEST_UNREACHABLE', message: 'down' };
const verified = (blocked: boolean | null) => ({ resolve: { success: true, message: '', accountUsername: 'demo', blocked } });
const flagged = (blocked: boolean, success = true, message = '') => ({ resolve: { success, blocked, message } });

let bridge: FakeBridge;
let info: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function setup(options: { session?: SavedAuthSession | null; language?: string; random?: number; started?: boolean } = {}) {
  const session = createCell<{ current: SavedAuthSession | null }>({ current: options.session === undefined ? sessionOf('demo') : options.session });
  const runtime = createCell<PageRuntimeState>(INITIAL_RUNTIME);
  const logouts: string[] = [];
  const upkeep = createAccountSessionUpkeep({
    session,
    runtime,
    language: () => options.language ?? 'en',
    isRuntime: () => true,
    onSafeLogoutRequired: () => (message) => void logouts.push(message),
    random: () => options.random ?? 0,
  });
  const stop = options.started === false ? () => undefined : upkeep.start();
  return { session, runtime, upkeep, logouts, stop };
}

const sent = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => (c.args as { payload: Record<string, unknown> }).payload);
const verifies = () => sent('verify_remote_auth_token');
const flags = () => sent('set_remote_auth_account_activation_flag');

// A runtime record inside the handshake window of a player launch.
const handshakeWindow: Partial<PageRuntimeState> = {
  activeLaunchMode: 'player',
  launchSessionId: 'ls_1',
  traceId: 'trace_1',
  gameRunning: true,
  gamePid: '42',
  awaitingHandshake: true,
};

describe('the token check', () => {
  it('is shared while it runs, reused when forced within 15 s, and asked again when not forced', async () => {
    const { upkeep } = setup({ started: false });
    bridge.script('verify_remote_auth_token', verified(false));
    const held = bridge.hold('verify_remote_auth_token');
    const first = upkeep.refreshAccountBlockedStateFromBackend({ forceRefresh: true });
    const second = upkeep.refreshAccountBlockedStateFromBackend();
    const forced = upkeep.refreshAccountBlockedStateFromBackend({ forceRefresh: true });
    expect(verifies()).toHaveLength(1);
    held.release({ success: true, message: '', accountUsername: 'demo', blocked: true });
    expect(await Promise.all([first, second, forced])).toEqual([true, true, true]);
    expect(verifies()).toEqual([{ authToken: 'tok-demo', accountUsername: 'demo', forceRefresh: true }]);

    vi.advanceTimersByTime(10000);
    expect(await upkeep.refreshAccountBlockedStateFromBackend({ forceRefresh: true })).toBe(true);
    expect(verifies()).toHaveLength(1);
    const plain = upkeep.refreshAccountBlockedStateFromBackend();
    expect(verifies()).toHaveLength(2);
    held.release({ success: true, message: '', accountUsername: 'demo', blocked: false });
    expect(await plain).toBe(false);
    // The plain check moved the known state but not the reuse window.
    expect(await upkeep.refreshAccountBlockedStateFromBackend({ forceRefresh: true })).toBe(false);
    expect(verifies()).toHaveLength(2);
    vi.advanceTimersByTime(5000);
    void upkeep.refreshAccountBlockedStateFromBackend({ forceRefresh: true });
    expect(verifies()).toHaveLength(3);
    expect(info).toHaveBeenCalledWith('[launcher] account activation state initialized from auth context blocked=true');
  });

  it('answers none for a reply without a blocked state and keeps what it knew', async () => {
    const { upkeep } = setup({ session: sessionOf('demo', true), started: false });
    upkeep.update();
    bridge.script('verify_remote_auth_token', verified(null));
    expect(await upkeep.refreshAccountBlockedStateFromBackend()).toBeNull();
    // Known blocked: an unforced block needs no request.
    expect(await upkeep.syncAccountActivationFlag(true)).toBe(true);
    expect(flags()).toHaveLength(0);
  });

  it('runs at sign-in and then 300 000 ms plus the random part after each check has ended', async () => {
    const held = bridge.hold('verify_remote_auth_token');
    const { stop } = setup({ random: 0.99999999 });
    expect(verifies()).toEqual([{ authToken: 'tok-demo', accountUsername: 'demo', forceRefresh: false }]);
    held.release({ success: true, message: '', accountUsername: 'demo', blocked: false });
    await flush();
    // The first timer runs from the sign-in.
    await vi.advanceTimersByTimeAsync(344998);
    expect(verifies()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(verifies()).toHaveLength(2);
    // That check takes 10 s; the next one follows 344 999 ms after its end.
    await vi.advanceTimersByTimeAsync(10000);
    held.release({ success: true, message: '', accountUsername: 'demo', blocked: false });
    await flush();
    await vi.advanceTimersByTimeAsync(344998);
    expect(verifies()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(verifies()).toHaveLength(3);
    stop();
    held.release(null);
    await vi.advanceTimersByTimeAsync(400000);
    expect(verifies()).toHaveLength(3);
  });

  it('draws the shortest gap at 300 000 ms', async () => {
    setup({ random: 0 });
    await vi.advanceTimersByTimeAsync(299999);
    expect(verifies()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(verifies()).toHaveLength(2);
  });

  it('drops an unreachable service silently and keeps the session', async () => {
    bridge.script('verify_remote_auth_token', { reject: unreachable });
    const { logouts } = setup();
    await vi.advanceTimersByTimeAsync(300000);
    expect(verifies()).toHaveLength(2);
    expect(logouts).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('activation requests', () => {
  it.each([
    // [case, requested blocked, force, suppressed, known blocked, answer, requests sent]
    ['a block while suppressed', true, false, true, null, true, 0],
    ['a forced block while suppressed', true, true, true, null, true, 0],
    ['a forced unlock while suppressed', false, true, true, null, true, 1],
    ['an unforced unlock of an unlocked account', false, false, false, false, true, 0],
    ['an unforced unlock of an account of unknown state', false, false, false, null, true, 1],
  ])('%s', async (_case, blocked, force, suppressed, known, answer, requests) => {
    const { upkeep } = setup({ started: false });
    bridge.script('set_remote_auth_account_activation_flag', flagged(blocked));
    upkeep.setAccountRelockSuppressed(suppressed, 'test');
    upkeep.setAccountActivationAppliedState(known);
    expect(await upkeep.syncAccountActivationFlag(blocked, { force })).toBe(answer);
    expect(flags()).toHaveLength(requests);
    if (requests) expect(flags()[0]).toEqual({ authToken: 'tok-demo', accountUsername: 'demo', blocked });
  });

  it('sends one request at a time, in the order asked, also after a failure', async () => {
    const { upkeep } = setup({ started: false });
    const held = bridge.hold('set_remote_auth_account_activation_flag');
    const unlock = upkeep.syncAccountActivationFlag(false, { force: true });
    const block = upkeep.syncAccountActivationFlag(true, { force: true });
    await flush();
    expect(flags().map((f) => f.blocked)).toEqual([false]);
    held.fail(unreachable);
    await expect(unlock).rejects.toEqual(unreachable);
    await flush();
    expect(flags().map((f) => f.blocked)).toEqual([false, true]);
    held.release({ success: true, blocked: false, message: '' });
    // The service kept the account open: the block did not take.
    expect(await block).toBe(false);
  });

  it.each([
    [false, '', 'The launcher could not unlock account access.'],
    [true, '', 'The launcher could not block account access.'],
    [false, 'Account is banned.', 'Account is banned.'],
  ])('a refused request for blocked=%s with message %j fails with %j', async (blocked, message, text) => {
    const { upkeep } = setup({ started: false });
    bridge.script('set_remote_auth_account_activation_flag', flagged(!blocked, false, message));
    await expect(upkeep.syncAccountActivationFlag(blocked, { force: true })).rejects.toThrow(text);
  });

  it('keeps the credentials of the session it was asked for', async () => {
    const { upkeep, session } = setup({ started: false });
    const held = bridge.hold('set_remote_auth_account_activation_flag');
    const first = upkeep.syncAccountActivationFlag(false, { force: true });
    // The logout's relock: asked while signed in, sent after the sign-out.
    const relock = upkeep.syncAccountActivationFlag(true, { force: true });
    session.replace({ current: null });
    upkeep.update();
    await flush();
    held.release({ success: true, blocked: false, message: '' });
    await first;
    await flush();
    // Another account signs in before the relock has been sent.
    session.replace({ current: sessionOf('other') });
    upkeep.update();
    held.release({ success: true, blocked: true, message: '' });
    expect(await relock).toBe(true);
    expect(flags()).toEqual([
      { authToken: 'tok-demo', accountUsername: 'demo', blocked: false },
      { authToken: 'tok-demo', accountUsername: 'demo', blocked: true },
    ]);
    // Its answer is not the new account's known state: an unforced block
    // still asks the service, with the new account's token.
    const block = upkeep.syncAccountActivationFlag(true);
    await flush();
    held.release({ success: true, blocked: true, message: '' });
    expect(await block).toBe(true);
    expect(flags().at(-1)).toEqual({ authToken: 'tok-other', accountUsername: 'other', blocked: true });
  });

  it('a rejected token in a request schedules the logout before the error reaches the caller', async () => {
    const { upkeep, logouts } = setup({ started: false, language: 'fr' });
    bridge.script('set_remote_auth_account_activation_flag', { reject: rejection });
    const seen: string[][] = [];
    await upkeep.syncAccountActivationFlag(false, { force: true }).catch(() => seen.push([...logouts]));
    expect(seen).toEqual([[EXPIRY_MESSAGE_FR]]);
  });

  it('answers false and sends nothing without a usable session', async () => {
    const { upkeep, session } = setup({ started: false });
    session.replace({ current: { ...sessionOf('demo'), authToken: '  ' } });
    expect(await upkeep.syncAccountActivationFlag(false, { force: true })).toBe(false);
    session.replace({ current: null });
    expect(await upkeep.syncAccountActivationFlag(true, { force: true })).toBe(false);
    expect(await upkeep.refreshAccountBlockedStateFromBackend()).toBeNull();
    expect(bridge.calls).toEqual([]);
  });
});

describe('a new session', () => {
  it('starts from its own blocked state with the suppression off, and drops the old check', async () => {
    const { upkeep, session } = setup({ session: sessionOf('demo', false), started: false });
    upkeep.update();
    upkeep.setAccountRelockSuppressed(true, 'game');
    const held = bridge.hold('verify_remote_auth_token');
    const old = upkeep.refreshAccountBlockedStateFromBackend();
    session.replace({ current: sessionOf('other', true) });
    upkeep.update();
    held.release({ success: true, message: '', accountUsername: 'demo', blocked: false });
    expect(await old).toBe(false);
    // Known blocked (from the record, not the old reply) and no suppression.
    bridge.script('set_remote_auth_account_activation_flag', flagged(true));
    expect(await upkeep.syncAccountActivationFlag(true)).toBe(true);
    expect(flags()).toHaveLength(0);
    expect(await upkeep.syncAccountActivationFlag(true, { force: true })).toBe(true);
    expect(flags()).toEqual([{ authToken: 'tok-other', accountUsername: 'other', blocked: true }]);
  });
});

describe('the play unlock guard', () => {
  it('asks the service once on an unblocked account and sends nothing else', async () => {
    bridge.script('verify_remote_auth_token', verified(false));
    const { runtime } = setup();
    await flush();
    bridge.calls.length = 0;
    runtime.set(handshakeWindow);
    await flush();
    expect(bridge.names()).toEqual(['verify_remote_auth_token']);
    expect(verifies()[0].forceRefresh).toBe(true);
    // A change of a watched value runs a pass at once: served from the
    // check that has just been made.
    runtime.set({ autoValidationInFlight: true });
    await flush();
    expect(bridge.names()).toEqual(['verify_remote_auth_token']);
    // The next pass 15 s later asks again.
    await vi.advanceTimersByTimeAsync(15000);
    expect(verifies()).toHaveLength(2);
    runtime.set({ awaitingHandshake: false, autoValidationInFlight: false });
    await vi.advanceTimersByTimeAsync(60000);
    expect(verifies()).toHaveLength(2);
  });

  it('unlocks a re-blocked account again until the service confirms it', async () => {
    bridge.script('verify_remote_auth_token', verified(false), verified(true), verified(false));
    bridge.script('set_remote_auth_account_activation_flag', flagged(false));
    const { runtime } = setup();
    await flush();
    runtime.set(handshakeWindow);
    await flush(30);
    // The unlock reply set the known state; the check right after is served from it.
    expect(flags()).toEqual([{ authToken: 'tok-demo', accountUsername: 'demo', blocked: false }]);
    expect(verifies()).toHaveLength(2);
    expect(info).toHaveBeenCalledWith('[launcher] play unlock guard reapplied account unlock attempt=1 result=true user=demo');
  });

  it('gives up after three unlocks that keep the account blocked, and starts over 15 s later', async () => {
    bridge.script('verify_remote_auth_token', verified(true));
    bridge.script('set_remote_auth_account_activation_flag', flagged(true));
    const { runtime, logouts } = setup();
    await flush();
    runtime.set(handshakeWindow);
    await flush(60);
    expect(flags()).toHaveLength(3);
    expect(warn).toHaveBeenCalledWith(
      '[launcher] account was blocked again during the play validation window; re-unlocking user=demo',
    );
    expect(warn).toHaveBeenCalledWith(
      '[launcher] play unlock guard could not verify the live account activation state:',
      expect.objectContaining({ message: 'The launcher could not keep account access unlocked during secure startup.' }),
    );
    expect(logouts).toEqual([]);
    await vi.advanceTimersByTimeAsync(15000);
    await flush(60);
    expect(flags()).toHaveLength(6);
  });
});

describe('the safe logout', () => {
  it('waits for the game to end and the launch session to go, then signs out once', async () => {
    const { upkeep, runtime, logouts } = setup({ started: true });
    await flush();
    runtime.set({ ...handshakeWindow, awaitingHandshake: false, sessionStatus: 'validated' });
    bridge.script('verify_remote_auth_token', { reject: rejection });
    await vi.advanceTimersByTimeAsync(300000);
    expect(verifies().length).toBeGreaterThanOrEqual(2);
    expect(logouts).toEqual([]);
    upkeep.scheduleSafeLogoutAfterSessionExpiry('another');
    runtime.set({ gameRunning: false, gamePid: '-' });
    expect(logouts).toEqual([]);
    runtime.replace({ ...INITIAL_RUNTIME });
    expect(logouts).toEqual([EXPIRY_MESSAGE_EN]);
    runtime.set({ friendlyStatusKey: 'ready' });
    upkeep.scheduleSafeLogoutAfterSessionExpiry('again');
    expect(logouts).toEqual([EXPIRY_MESSAGE_EN]);
  });

  it('signs out at once when no game runs, with the message trimmed', () => {
    const { upkeep, logouts } = setup({ started: true });
    upkeep.scheduleSafeLogoutAfterSessionExpiry('  Expired.  ');
    expect(logouts).toEqual(['Expired.']);
  });
});
