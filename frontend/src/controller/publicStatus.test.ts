// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createPublicStatus,
  factionShare,
  LOADING_PUBLIC_STATUS,
  popoverPlacement,
  PUBLIC_STATUS_CACHE_KEY,
  readCachedStatus,
  statusFromReply,
} from './publicStatus';

const reply = {
  isOnline: true,
  status: 'online',
  totalConnectedPlayers: 801,
  veythPlayers: 412,
  ombrathiPlayers: 389,
  onlinePlayers: 801,
  maxPlayers: 2000,
  refreshedAt: ' 2026-01-01T10:00:00Z ',
  version: ' 1.0.0 ',
};

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('the status record', () => {
  it('is read from a reply with trimmed texts and the protocol version when none is given', () => {
    expect(statusFromReply(reply, false)).toEqual({
      availability: 'ready',
      isOnline: true,
      totalConnectedPlayers: 801,
      veythPlayers: 412,
      ombrathiPlayers: 389,
      onlinePlayers: 801,
      refreshedAt: '2026-01-01T10:00:00Z',
      version: '1.0.0',
      message: '',
      isCached: false,
    });
    expect(statusFromReply({ isOnline: false, refreshedAt: ' ' }, true)).toMatchObject({ version: '3.9', refreshedAt: '-', isCached: true, totalConnectedPlayers: null });
  });

  it('starts from the cache, or loading; an unreadable cache is removed', () => {
    expect(createPublicStatus({ formatRuntimeError: String }).state.get()).toEqual(LOADING_PUBLIC_STATUS);
    localStorage.setItem(PUBLIC_STATUS_CACHE_KEY, JSON.stringify(reply));
    expect(createPublicStatus({ formatRuntimeError: String }).state.get()).toMatchObject({ isCached: true, totalConnectedPlayers: 801, availability: 'ready' });
    localStorage.setItem(PUBLIC_STATUS_CACHE_KEY, '{not json');
    expect(readCachedStatus()).toBeNull();
    expect(localStorage.getItem(PUBLIC_STATUS_CACHE_KEY)).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('Failed to load cached public server status:', expect.anything());
  });
});

describe('refreshPublicServerStatus', () => {
  it('stores a good reply and keeps its data, marked cached, after a failure', async () => {
    const answers = [Promise.resolve(reply), Promise.reject({ message: 'Service down.' })];
    const s = createPublicStatus({ invoke: () => answers.shift()!, formatRuntimeError: (e) => (e as { message: string }).message });
    await s.refreshPublicServerStatus();
    expect(JSON.parse(localStorage.getItem(PUBLIC_STATUS_CACHE_KEY)!)).toEqual(reply);
    expect(s.state.get()).toMatchObject({ availability: 'ready', isCached: false });
    await s.refreshPublicServerStatus();
    expect(s.state.get()).toMatchObject({ availability: 'error', isCached: true, message: 'Service down.', totalConnectedPlayers: 801 });
  });

  it('a failure without data falls back to the cache, else to the loading values', async () => {
    const down = () => Promise.reject({ message: 'Down.' });
    const bare = createPublicStatus({ invoke: down, formatRuntimeError: () => 'Down.' });
    await bare.refreshPublicServerStatus();
    expect(bare.state.get()).toEqual({ ...LOADING_PUBLIC_STATUS, availability: 'error', message: 'Down.' });
    localStorage.setItem(PUBLIC_STATUS_CACHE_KEY, JSON.stringify(reply));
    await bare.refreshPublicServerStatus();
    expect(bare.state.get()).toMatchObject({ availability: 'error', isCached: true, message: 'Down.', veythPlayers: 412 });
  });

  it('drops the answer of a request overtaken by a newer one, reply or failure', async () => {
    const first = deferred();
    const second = deferred();
    const queue = [first.promise, second.promise];
    const s = createPublicStatus({ invoke: () => queue.shift()!, formatRuntimeError: () => 'old failure' });
    const a = s.refreshPublicServerStatus();
    const b = s.refreshPublicServerStatus();
    second.resolve({ ...reply, totalConnectedPlayers: 5 });
    await b;
    first.reject(new Error('late'));
    await a;
    expect(s.state.get()).toMatchObject({ availability: 'ready', totalConnectedPlayers: 5 });
  });
});

describe('popover placement and faction bars', () => {
  const rect = (left: number, width: number, bottom: number) => ({ left, width, bottom, top: bottom - 36, right: left + width, height: 36 });
  it.each([
    ['centred under the trigger', rect(1000, 40, 70), 1480, { width: 820, left: 610, top: 92 }],
    ['held inside the right edge', rect(1440, 40, 100), 1480, { width: 820, left: 636, top: 112 }],
    ['held inside the left edge', rect(0, 40, 60), 1480, { width: 820, left: 24, top: 92 }],
    ['narrow window', rect(300, 40, 60), 600, { width: 552, left: 24, top: 92 }],
    ['no trigger', null, 1480, { width: 820, left: 330, top: 96 }],
    ['no window', null, undefined, { width: 820, left: 330, top: 96 }],
  ])('%s', (_name, anchor, innerWidth, expected) => {
    expect(popoverPlacement(anchor, innerWidth)).toEqual(expected);
  });

  it.each([
    [412, 389, 51.44],
    [0, 0, 0],
    [null, 10, 0],
    [10, null, 100],
  ])('share of %s against %s', (value, other, expected) => {
    expect(factionShare(value, other)).toBeCloseTo(expected, 2);
  });
});
