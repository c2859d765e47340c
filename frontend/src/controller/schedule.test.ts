// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../testing/fakeBridge';
import { AUTOMATION_GAME_POLL_MS_KEY, AUTOMATION_HEARTBEAT_MS_KEY, AUTOMATION_PROBE_MS_KEY } from './automation';
import { createGameFolderReaction, runStartup, startPolls, startResumeRefresh, type ScheduleOperations } from './schedule';

type Log = string[];

function operations(log: Log, overrides: Partial<ScheduleOperations> = {}): ScheduleOperations {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const op = (name: string, value?: unknown) => (): Promise<any> => {
    log.push(name);
    return Promise.resolve(value);
  };
  return {
    isRuntime: () => true,
    setFriendlyStatus: (key, override) => void log.push(`status:${key}${override ? `:${override}` : ''}`),
    probeSecurityApi: op('probe'),
    loadPersistedLauncherSettings: op('loadSettings'),
    initializeRuntimeConfig: op('runtimeConfig'),
    formatRuntimeError: (e) => String((e as { message: string }).message),
    refreshLauncherUpdate: op('launcherUpdate'),
    refreshClientUpdate: op('clientUpdate'),
    resetClientUpdate: () => void log.push('resetClient'),
    refreshPublicServerStatus: op('publicStatus'),
    refreshGameProcessState: op('gameState'),
    refreshIpcStatus: op('ipc'),
    sendSilentHeartbeat: op('heartbeat'),
    ...overrides,
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('start-up', () => {
  it('runs in order and checks the client last', async () => {
    const log: Log = [];
    await runStartup(operations(log));
    expect(log).toEqual(['probe', 'loadSettings', 'runtimeConfig', 'launcherUpdate', 'publicStatus', 'gameState', 'ipc', 'clientUpdate']);
  });

  it('resets the client record instead when the launcher must update', async () => {
    const log: Log = [];
    await runStartup(operations(log, { refreshLauncherUpdate: () => Promise.resolve({ isRequired: true }) }));
    expect(log.slice(-1)).toEqual(['resetClient']);
  });

  it('ends with a start-up warning when the probe fails, after loading the settings', async () => {
    const log: Log = [];
    await runStartup(
      operations(log, { probeSecurityApi: () => Promise.reject({ code: 'SECURITY_API_PROBE_UNREACHABLE', message: 'down' }) }),
    );
    expect(log).toEqual(['loadSettings', 'runtimeConfig', 'launcherUpdate', 'status:startup-warning:down']);
  });

  it('shows the preview status and calls nothing outside the shell', async () => {
    const log: Log = [];
    await runStartup(operations(log, { isRuntime: () => false }));
    expect(log).toEqual(['status:preview-mode']);
    expect(startPolls(operations(log, { isRuntime: () => false }), { gameRunning: false, awaitingHandshake: false })).toBeTypeOf('function');
    vi.advanceTimersByTime(60000);
    expect(log).toEqual(['status:preview-mode']);
  });
});

describe('polls', () => {
  const count = (log: Log, name: string) => log.filter((n) => n === name).length;

  it.each([
    // [game state, ms, game polls, probes, status polls, launcher checks, heartbeats]
    [{ gameRunning: false, awaitingHandshake: false }, 60000, 40, 12, 6, 1, 12],
    [{ gameRunning: true, awaitingHandshake: true }, 60000, 40, 0, 0, 0, 2],
    [{ gameRunning: true, awaitingHandshake: false }, 60000, 3, 0, 0, 0, 2],
  ])('%j for %i ms', (game, ms, gamePolls, probes, status, launcher, heartbeats) => {
    const log: Log = [];
    const stop = startPolls(operations(log), game);
    vi.advanceTimersByTime(ms);
    stop();
    vi.advanceTimersByTime(ms);
    expect([count(log, 'gameState'), count(log, 'ipc'), count(log, 'probe'), count(log, 'publicStatus'), count(log, 'launcherUpdate'), count(log, 'heartbeat')]).toEqual(
      [gamePolls, gamePolls, probes, status, launcher, heartbeats],
    );
  });

  it('logs a failed game poll and goes on', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const log: Log = [];
    const stop = startPolls(operations(log, { refreshGameProcessState: () => Promise.reject(new Error('x')) }), {
      gameRunning: false,
      awaitingHandshake: false,
    });
    vi.advanceTimersByTime(3000);
    await flush();
    stop();
    expect(error).toHaveBeenCalledWith('Failed to refresh game process state:', expect.any(Error));
    expect(log.filter((n) => n === 'ipc')).toHaveLength(2);
  });

  it.each([
    // [driven by WebDriver, stored interval, probes in 10 s]
    [false, '1000', 2],
    [true, '1000', 10],
    [true, '50', 2],
    [true, 'soon', 2],
  ])('automation %s with a stored probe interval of %s ms probes %i times in 10 s', (driven, stored, probes) => {
    Object.defineProperty(navigator, 'webdriver', { value: driven, configurable: true });
    window.localStorage.setItem(AUTOMATION_PROBE_MS_KEY, stored);
    try {
      const log: Log = [];
      const stop = startPolls(operations(log), { gameRunning: false, awaitingHandshake: false });
      vi.advanceTimersByTime(10000);
      stop();
      expect(count(log, 'probe')).toBe(probes);
    } finally {
      window.localStorage.removeItem(AUTOMATION_PROBE_MS_KEY);
      Reflect.deleteProperty(navigator, 'webdriver');
    }
  });
});

describe('the running game under automation', () => {
  it('polls and beats at the stored intervals only while WebDriver drives the window', () => {
    window.localStorage.setItem(AUTOMATION_GAME_POLL_MS_KEY, '1000');
    window.localStorage.setItem(AUTOMATION_HEARTBEAT_MS_KEY, '2000');
    const counts = (driven: boolean) => {
      Object.defineProperty(navigator, 'webdriver', { value: driven, configurable: true });
      const log: Log = [];
      const stop = startPolls(operations(log), { gameRunning: true, awaitingHandshake: false });
      vi.advanceTimersByTime(60000);
      stop();
      return [log.filter((n) => n === 'gameState').length, log.filter((n) => n === 'heartbeat').length];
    };
    try {
      expect(counts(true)).toEqual([60, 30]);
      expect(counts(false)).toEqual([3, 2]);
    } finally {
      window.localStorage.clear();
      Reflect.deleteProperty(navigator, 'webdriver');
    }
  });
});

describe('resume refresh', () => {
  it('refreshes the status at most once per two seconds and not while a game runs', () => {
    const log: Log = [];
    let running = false;
    const stop = startResumeRefresh(operations(log), () => running);
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('online'));
    vi.advanceTimersByTime(2000);
    window.dispatchEvent(new Event('focus'));
    running = true;
    vi.advanceTimersByTime(5000);
    window.dispatchEvent(new Event('focus'));
    stop();
    window.dispatchEvent(new Event('focus'));
    expect(log).toEqual(['publicStatus', 'publicStatus']);
  });
});

describe('game folder reaction', () => {
  it('checks once, 700 ms after the last change', async () => {
    const log: Log = [];
    const reaction = createGameFolderReaction(operations(log));
    for (const folder of ['/g', '/ga', '/gam', '/game']) {
      reaction.onChange(folder);
      vi.advanceTimersByTime(300);
    }
    expect(log).toEqual([]);
    vi.advanceTimersByTime(400);
    await flush();
    expect(log).toEqual(['launcherUpdate', 'clientUpdate']);
  });

  it('resets the client record at once when the folder is cleared', () => {
    const log: Log = [];
    const reaction = createGameFolderReaction(operations(log));
    reaction.onChange('/game');
    reaction.onChange('  ');
    vi.advanceTimersByTime(1000);
    expect(log).toEqual(['launcherUpdate', 'resetClient']);
  });
});
