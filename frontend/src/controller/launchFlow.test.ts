// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorCodeTexts } from '../i18n';
import { flush, installFakeBridge, type FakeBridge, type Reply } from '../testing/fakeBridge';
import { GAME_STOPPED_FALLBACK, SESSION_LOST_TEXT, UNLOCK_BEFORE_PLAY_FAILED } from './runtimeState';
import type { SavedAuthSession } from './savedSession';
import { NO_UPDATE_GATES, type ControllerSlots, type UpdateGates } from './slots';
import { createController, type Controller } from './useLauncherController';

const session: SavedAuthSession = {
  authToken: 'tok-demo',
  account: { uid: 7, username: 'demo', email: null, donateCoin: null },
  remembered: false,
  loggedInAt: '2026-01-01T00:00:00.000Z',
};
const noHandshake = { hasActiveSession: false, handshakeReceived: false, nonce: null };
const handshake = (nonce: string | null, hasActiveSession = true) => ({ hasActiveSession, handshakeReceived: true, nonce });

let bridge: FakeBridge;
let stops: Array<() => void> = [];
beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  bridge = installFakeBridge();
  bridge.script('probe_api', { resolve: { apiBaseUrl: 'http://127.0.0.1:9', status: 'ok', service: 'dev', timestamp: '2026-01-01T00:00:00Z' } });
  bridge.script('verify_remote_auth_token', { resolve: { success: true, message: '', accountUsername: 'demo', blocked: true } });
  bridge.script('set_remote_auth_account_activation_flag', (args) => ({
    success: true,
    blocked: (args as { payload: { blocked: boolean } }).payload.blocked,
    message: '',
  }));
  bridge.script('start_session', { resolve: { traceId: 'trace_1', launchSessionId: 'ls_1', sessionStatus: 'started' } });
  bridge.script('get_ipc_status', { resolve: noHandshake });
  bridge.script('launch_game', { resolve: { pid: 4242 } });
  bridge.script('get_game_process_state', { resolve: { pid: 4242, isRunning: true } });
});
afterEach(() => {
  stops.forEach((s) => s());
  stops = [];
  bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The update flows stand aside here (their refreshes resolve at once); a
// test of the gates gives its own.
const quietUpdates: Partial<ControllerSlots> = {
  refreshLauncherUpdate: async () => undefined,
  refreshClientUpdate: async () => undefined,
};

async function signedIn(slots: Partial<ControllerSlots> = {}, settings: Record<string, unknown> = {}): Promise<Controller> {
  const c = createController({ ...quietUpdates, ...slots });
  c.settingsStore.updateSettings({ ...c.settingsStore.settings.get(), gameWorkingDirectory: '/games/ruvo', ...settings });
  c.session.replace({ current: session });
  stops.push(c.upkeep.start());
  await flush();
  bridge.calls.length = 0;
  return c;
}

function statusTrail(c: Controller) {
  const trail: string[] = [];
  stops.push(
    c.runtime.subscribe(() => {
      const r = c.runtime.get();
      const entry = r.friendlyMessageUsesOverride ? `${r.friendlyStatusKey}: ${r.friendlyMessage}` : r.friendlyStatusKey;
      if (trail.at(-1) !== entry) trail.push(entry);
    }),
  );
  return trail;
}

const payloads = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => (c.args as { payload: Record<string, unknown> })?.payload);
const status = (c: Controller) => {
  const r = c.runtime.get();
  return r.friendlyMessageUsesOverride ? `${r.friendlyStatusKey}: ${r.friendlyMessage}` : r.friendlyStatusKey;
};
// A logout's relock, as the sign-out button asks for it.
const logoutRelock = (c: Controller) => c.slots.syncAccountActivationFlag({ blocked: true, force: true });

describe('Play', () => {
  it('checks the service, unlocks the account, opens the session, starts the game and waits for its module', async () => {
    const c = await signedIn();
    // Blocked before Play, open after the unlock.
    bridge.script(
      'verify_remote_auth_token',
      { resolve: { success: true, message: '', accountUsername: 'demo', blocked: true } },
      { resolve: { success: true, message: '', accountUsername: 'demo', blocked: false } },
    );
    const trail = statusTrail(c);
    const busy: Array<string | null> = [];
    c.busy.subscribe(() => busy.push(c.busy.get().action));
    await c.slots.play();
    expect(bridge.names()).toEqual([
      'probe_api',
      'verify_remote_auth_token',
      'set_remote_auth_account_activation_flag',
      'start_session',
      'get_ipc_status',
      'launch_game',
      // The play unlock guard's first pass of the handshake window.
      'verify_remote_auth_token',
      'minimize_main_window',
    ]);
    expect(payloads('verify_remote_auth_token')[0]).toEqual({ authToken: 'tok-demo', accountUsername: 'demo', forceRefresh: true });
    expect(payloads('set_remote_auth_account_activation_flag')).toEqual([{ authToken: 'tok-demo', accountUsername: 'demo', blocked: false }]);
    expect(payloads('start_session')[0]).toMatchObject({
      userId: 'user_123',
      gameVersion: '3.9',
      deviceId: 'device_local',
      gameWorkingDirectory: '/games/ruvo',
      authToken: 'tok-demo',
      accountUsername: 'demo',
    });
    expect(payloads('launch_game')[0]).toEqual({
      gameWorkingDirectory: '/games/ruvo',
      language: 'en',
      clientArchitecture: 'x64',
      windows10MouseFixEnabled: true,
      discordRichPresenceEnabled: true,
      developerModeEnabled: false,
    });
    expect(trail).toEqual(['play-preparing', 'play-starting-session', 'play-launching', 'play-waiting-verification']);
    expect(busy).toEqual(['play', null]);
    expect(c.runtime.get()).toMatchObject({
      activeLaunchMode: 'player',
      launchSessionId: 'ls_1',
      traceId: 'trace_1',
      sessionStatus: 'started',
      gameRunning: true,
      gamePid: '4242',
      awaitingHandshake: true,
      pendingHandshakeBaselineNonce: null,
    });
    // The secure session holds the account open: a logout now sends no relock.
    await logoutRelock(c);
    expect(payloads('set_remote_auth_account_activation_flag')).toHaveLength(1);
    // And a second press while the game runs starts nothing.
    bridge.calls.length = 0;
    await c.slots.play();
    expect(bridge.names()).toEqual([]);
  });

  it('sends no unlock for an account the service reports open', async () => {
    bridge.script('verify_remote_auth_token', { resolve: { success: true, message: '', accountUsername: 'demo', blocked: false } });
    const c = await signedIn();
    await c.slots.play();
    expect(payloads('set_remote_auth_account_activation_flag')).toEqual([]);
    expect(bridge.names()).toContain('launch_game');
  });

  const refusal = (blocked: boolean): Reply => ({ resolve: { success: true, blocked, message: '' } });
  it.each([
    // [case, scripts, status text, unlock/lock requests after Play, session started, a logout relock is sent]
    [
      'the service probe fails',
      { probe_api: { reject: { code: 'SECURITY_API_PROBE_UNREACHABLE', message: 'connect failed' } } },
      errorCodeTexts.en.SECURITY_API_PROBE_UNREACHABLE,
      [],
      false,
      true,
    ],
    [
      'the account stays blocked through three unlocks',
      { set_remote_auth_account_activation_flag: refusal(true) },
      UNLOCK_BEFORE_PLAY_FAILED,
      [false, false, false],
      false,
      true,
    ],
    [
      'the session cannot be opened',
      { start_session: { reject: { message: 'Auth token and account username must both be provided for secure launcher sessions.' } } },
      'Auth token and account username must both be provided for secure launcher sessions.',
      [false],
      true,
      true,
    ],
    [
      'the game cannot be started',
      { launch_game: { reject: { code: 'GAME_FOLDER_NOT_FOUND', message: 'Game folder not found: /games/ruvo' } } },
      errorCodeTexts.en.GAME_FOLDER_NOT_FOUND,
      [false, true],
      true,
      true,
    ],
  ] as Array<[string, Record<string, Reply>, string, boolean[], boolean, boolean]>)(
    'when %s, Play ends in the error status',
    async (_case, scripts, text, requests, sessionStarted, relocks) => {
      for (const [name, reply] of Object.entries(scripts)) bridge.script(name, reply);
      const c = await signedIn();
      await c.slots.play();
      expect(status(c)).toBe(`play-error: ${text}`);
      expect(c.busy.get().action).toBeNull();
      expect(payloads('set_remote_auth_account_activation_flag').map((p) => p.blocked)).toEqual(requests);
      expect(bridge.names().includes('start_session')).toBe(sessionStarted);
      expect(bridge.names()).not.toContain('minimize_main_window');
      expect(c.runtime.get().gameRunning).toBe(false);
      // The suppression is lifted: the logout's relock goes out.
      const before = payloads('set_remote_auth_account_activation_flag').length;
      await logoutRelock(c);
      expect(payloads('set_remote_auth_account_activation_flag').length - before).toBe(relocks ? 1 : 0);
    },
  );

  // A program that is there but refused is no missing file: the player is
  // told what stands in the way and what mends it, in the page's language.
  it.each([
    [
      'en',
      'RUVO.bin was not started: another account may change it, or it is not the file that the last check verified. Check the client files again and repair them; if that does not help, use Redownload Full Client in the settings.',
    ],
    [
      'fr',
      "RUVO.bin n'a pas ete lance : un autre compte peut le modifier, ou ce n'est pas le fichier controle par la derniere verification. Verifiez de nouveau les fichiers du client et reparez-les ; si cela ne suffit pas, utilisez Retelecharger le client complet dans les parametres.",
    ],
  ])('a program the launch refuses is told in %s', async (language, text) => {
    bridge.script('launch_game', {
      reject: {
        code: 'GAME_EXECUTABLE_UNTRUSTED',
        message: "The game program 'bin64/RUVO.bin' is not the file that the last check of the client verified; please check the client files again.",
      },
    });
    const c = await signedIn({}, { language });
    await c.slots.play();
    expect(status(c)).toBe(`play-error: ${text}`);
  });

  it('a failed game start keeps the session ids in the record', async () => {
    bridge.script('launch_game', { reject: { code: 'GAME_ALREADY_RUNNING', message: 'The game is already running.' } });
    const c = await signedIn();
    await c.slots.play();
    expect(c.runtime.get()).toMatchObject({ activeLaunchMode: 'player', launchSessionId: 'ls_1', traceId: 'trace_1', gameRunning: false });
  });

  it('counts a security service failure towards the reachability', async () => {
    bridge.script('start_session', { reject: { code: 'SECURITY_API_REQUEST_TIMEOUT', message: 'timed out' } });
    const c = await signedIn();
    await c.securityApi.probeSecurityApi();
    await c.slots.play();
    expect(c.securityApi.state.get()).toMatchObject({ status: 'recovering', message: errorCodeTexts.en.SECURITY_API_REQUEST_TIMEOUT });
  });

  // A refusal of what lies on disk says, in the player's language, what
  // stands in the way and what mends it, in place of the launcher's message.
  it.each([
    [
      'en',
      'GAME_FOLDER_CHANGEABLE_BY_OTHERS',
      'Another account could change what the selected game folder is: a folder on its way is open to others. Make that folder sticky, or move the game folder into a folder that only you can change.',
    ],
    [
      'fr',
      'GAME_FOLDER_CHANGEABLE_BY_OTHERS',
      "Un autre compte pourrait changer ce qu'est le dossier du jeu selectionne : un dossier sur son chemin est ouvert aux autres. Rendez ce dossier sticky, ou deplacez le dossier du jeu dans un dossier que vous seul pouvez modifier.",
    ],
  ])('in %s, a launch refused with %s shows its text', async (language, code, text) => {
    bridge.script('launch_game', { reject: { code, message: "The launcher's own sentence, which names the folder." } });
    const c = await signedIn({}, { language });
    await c.slots.play();
    expect(status(c)).toBe(`play-error: ${text}`);
  });

  const gates = (g: Partial<UpdateGates>) => () => ({ ...NO_UPDATE_GATES, ...g });
  it.each([
    ['a required launcher update', gates({ launcherBlockedText: 'A launcher update is required before you can continue.' }), 'en', 'A launcher update is required before you can continue.'],
    ['a client check still running', gates({ clientPhase: 'checking' }), 'en', 'The launcher is still verifying the client files. Please wait a moment.'],
    ['a client update being applied', gates({ clientPhase: 'updating' }), 'fr', 'Le launcher applique une mise à jour du client. Attendez la fin de l’opération.'],
    ['maintenance with blocking repairs', gates({ maintenanceMode: true, hasBlockingRepairs: true, maintenanceMessage: ' ' }), 'en', 'The update service is temporarily in maintenance.'],
    ['maintenance with its own message', gates({ maintenanceMode: true, hasBlockingRepairs: true, maintenanceMessage: 'Back at 18:00.' }), 'en', 'Back at 18:00.'],
    ['blocking repairs', gates({ hasBlockingRepairs: true }), 'en', 'The client must be installed or repaired before the game can start.'],
    ['a failed client check', gates({ clientPhase: 'error', clientLastError: null }), 'en', 'The launcher cannot verify client integrity right now.'],
    ['a blank game folder', gates({}), 'en', 'Set the game working directory before launching the game.'],
  ])('%s blocks Play before anything is sent', async (name, updateGates, language, text) => {
    const folder = name === 'a blank game folder' ? '  ' : '/games/ruvo';
    const c = await signedIn({ updateGates }, { language, gameWorkingDirectory: folder });
    await c.slots.play();
    expect(status(c)).toBe(`play-error: ${text}`);
    expect(bridge.names()).toEqual([]);
  });

  it('refreshes the launcher and then the client before it reads the gates; optional repairs do not block', async () => {
    const order: string[] = [];
    const c = await signedIn({
      refreshLauncherUpdate: async (o) => void order.push(`launcher ${JSON.stringify(o)}`),
      refreshClientUpdate: async (o) => void order.push(`client ${JSON.stringify(o)}`),
      updateGates: () => {
        order.push('gates');
        return { ...NO_UPDATE_GATES, clientPhase: 'ready' };
      },
    });
    await c.slots.play();
    expect(order).toEqual(['launcher {"silent":true}', 'gates', 'client {"silent":true,"preserveProgress":true}', 'gates']);
    expect(bridge.names()).toContain('launch_game');
  });
});

describe('the handshake', () => {
  it('is validated once per nonce; one held before the game started never is', async () => {
    let ipc: object = handshake('old');
    bridge.script('get_ipc_status', () => ipc);
    bridge.script('validate_dll_handshake', { resolve: { nonce: 'new', allowed: true, message: 'ok', sessionStatus: 'validated' } });
    const c = await signedIn();
    await c.slots.play();
    expect(c.runtime.get().pendingHandshakeBaselineNonce).toBe('old');
    await c.slots.refreshIpcStatus({ autoValidate: true });
    expect(bridge.names()).not.toContain('validate_dll_handshake');

    ipc = handshake('new');
    const held = bridge.hold('validate_dll_handshake');
    const first = c.slots.refreshIpcStatus({ autoValidate: true });
    await flush();
    expect(status(c)).toBe('auto-verifying');
    await c.slots.refreshIpcStatus({ autoValidate: true });
    held.release({ nonce: 'new', allowed: true, message: 'ok', sessionStatus: 'validated' });
    await first;
    await c.slots.refreshIpcStatus({ autoValidate: true });
    expect(bridge.names().filter((n) => n === 'validate_dll_handshake')).toHaveLength(1);
    expect(status(c)).toBe('verification-success');
    expect(c.runtime.get()).toMatchObject({ nonce: 'new', sessionStatus: 'validated', awaitingHandshake: false, autoValidationInFlight: false });
  });

  it('without a nonce is never validated and the launch keeps waiting', async () => {
    bridge.script('get_ipc_status', { resolve: handshake(null) });
    const c = await signedIn();
    await c.slots.play();
    for (let i = 0; i < 3; i++) await c.slots.refreshIpcStatus({ autoValidate: true });
    expect(bridge.names()).not.toContain('validate_dll_handshake');
    expect(status(c)).toBe('play-waiting-verification');
    expect(c.runtime.get().awaitingHandshake).toBe(true);
  });

  it('arriving while the launcher holds no session shows the bypass status; no handshake shows nothing', async () => {
    const c = await signedIn();
    await c.slots.refreshIpcStatus({ autoValidate: true });
    expect(status(c)).toBe('ready');
    bridge.script('get_ipc_status', { resolve: handshake('n1', false) });
    await c.slots.refreshIpcStatus({ autoValidate: true });
    expect(status(c)).toBe('no-session-handshake');
    expect(bridge.names()).not.toContain('validate_dll_handshake');
  });

  it.each([
    // [validation reply, status, session status, heartbeat sent]
    [{ resolve: { nonce: 'n1', allowed: true, message: 'ok', sessionStatus: 'validated' } }, 'verification-success', 'validated', true],
    [{ resolve: { nonce: 'n1', allowed: false, message: 'Module status not allowed.', sessionStatus: 'denied' } }, 'verification-warning: Module status not allowed.', 'denied', false],
    [{ reject: { code: 'SECURITY_API_REQUEST_TIMEOUT', message: 'timed out' } }, `verification-error: ${errorCodeTexts.en.SECURITY_API_REQUEST_TIMEOUT}`, 'started', false],
  ] as Array<[Reply, string, string, boolean]>)('validation %j gives %s', async (reply, shown, sessionStatus, beats) => {
    bridge.script('validate_dll_handshake', reply);
    bridge.script('send_heartbeat', { resolve: { traceId: 'trace_1', allowed: true, sessionStatus: 'running' } });
    const c = await signedIn();
    await c.slots.play();
    bridge.script('get_ipc_status', { resolve: handshake('n1') });
    await c.slots.refreshIpcStatus({ autoValidate: true });
    expect(status(c)).toBe(shown);
    expect(c.runtime.get()).toMatchObject({ sessionStatus, awaitingHandshake: false, gameRunning: true, gamePid: '4242' });
    await c.slots.sendSilentHeartbeat();
    expect(payloads('send_heartbeat')).toEqual(beats ? [{ launchSessionId: 'ls_1', traceId: 'trace_1', status: 'running' }] : []);
    // No second attempt for that launch.
    await c.slots.refreshIpcStatus({ autoValidate: true });
    expect(bridge.names().filter((n) => n === 'validate_dll_handshake')).toHaveLength(1);
  });
});

describe('the game and its session', () => {
  async function validated() {
    bridge.script('validate_dll_handshake', { resolve: { nonce: 'n1', allowed: true, message: 'ok', sessionStatus: 'validated' } });
    const c = await signedIn();
    await c.slots.play();
    bridge.script('get_ipc_status', { resolve: handshake('n1') });
    await c.slots.refreshIpcStatus({ autoValidate: true });
    expect(status(c)).toBe('verification-success');
    return c;
  }

  it.each([
    ['a stop by the service', { stopReasonCode: 'ANTICHEAT_SESSION_DENIED', stopMessage: '' }, `verification-warning: ${GAME_STOPPED_FALLBACK}`],
    ['a stop with its own message', { stopReasonCode: '', stopMessage: 'Stopped by an administrator.' }, 'verification-warning: Stopped by an administrator.'],
    ['a normal exit', {}, 'ready'],
  ])('%s ends the tracking once and opens Play again', async (_case, stop, shown) => {
    const c = await validated();
    bridge.script('get_game_process_state', { resolve: { pid: 4242, isRunning: false, ...stop } }, { resolve: { pid: null, isRunning: false } });
    await c.slots.refreshGameProcessState();
    expect(status(c)).toBe(shown);
    expect(c.runtime.get()).toMatchObject({ gameRunning: false, gamePid: '-', launchSessionId: '-', activeLaunchMode: 'idle' });
    // The launcher reports a stop once; the next poll changes nothing.
    await c.slots.refreshGameProcessState();
    expect(status(c)).toBe(shown);
    // The game has ended: a logout relocks the account again.
    await logoutRelock(c);
    expect(payloads('set_remote_auth_account_activation_flag').at(-1)).toEqual({ authToken: 'tok-demo', accountUsername: 'demo', blocked: true });
  });

  it('a poll that asked before the game started does not end the new game', async () => {
    bridge.script('get_game_process_state', { resolve: { pid: null, isRunning: false } });
    const c = await signedIn();
    const held = bridge.hold('get_game_process_state');
    const poll = c.slots.refreshGameProcessState();
    await c.slots.play();
    held.release({ pid: null, isRunning: false });
    await poll;
    expect(c.runtime.get()).toMatchObject({ gameRunning: true, gamePid: '4242', awaitingHandshake: true });
  });

  it.each([
    ['ERR_INVALID_LAUNCH_CONTEXT', true],
    ['ERR_SESSION_EXPIRED', true],
    ['SECURITY_API_REQUEST_TIMEOUT', false],
  ])('a heartbeat failing with %s loses the session: %s', async (code, lost) => {
    const c = await validated();
    bridge.script('send_heartbeat', { reject: { code, message: 'no' } });
    await c.slots.sendSilentHeartbeat();
    await flush();
    if (lost) {
      expect(status(c)).toBe(`verification-warning: ${SESSION_LOST_TEXT}`);
      expect(c.runtime.get()).toMatchObject({ gameRunning: false, launchSessionId: '-', sessionStatus: 'idle' });
      expect(bridge.names()).toContain('reset_runtime_state');
    } else {
      expect(status(c)).toBe('verification-success');
      expect(c.runtime.get()).toMatchObject({ gameRunning: true, launchSessionId: 'ls_1', sessionStatus: 'validated' });
      expect(bridge.names()).not.toContain('reset_runtime_state');
      expect(console.warn).toHaveBeenCalledWith('Silent launcher heartbeat failed:', { code, message: 'no' });
    }
  });

  it('sends one heartbeat at a time and takes the session status from its reply', async () => {
    const c = await validated();
    const held = bridge.hold('send_heartbeat');
    const first = c.slots.sendSilentHeartbeat();
    await c.slots.sendSilentHeartbeat();
    expect(payloads('send_heartbeat')).toHaveLength(1);
    held.release({ traceId: 'trace_1', allowed: false, sessionStatus: 'denied' });
    await first;
    expect(c.runtime.get().sessionStatus).toBe('denied');
    // A denied session sends no more heartbeats.
    await c.slots.sendSilentHeartbeat();
    expect(payloads('send_heartbeat')).toHaveLength(1);
  });

  it('a page loaded while a game runs follows it but sends no heartbeat', async () => {
    const c = await signedIn();
    await c.slots.refreshGameProcessState();
    expect(c.runtime.get()).toMatchObject({ gameRunning: true, gamePid: '4242' });
    await c.slots.sendSilentHeartbeat();
    expect(bridge.names()).not.toContain('send_heartbeat');
    bridge.script('get_game_process_state', { resolve: { pid: null, isRunning: false } });
    await c.slots.refreshGameProcessState();
    expect(status(c)).toBe('ready');
    expect(c.runtime.get().gameRunning).toBe(false);
  });
});
