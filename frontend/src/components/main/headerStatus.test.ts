import { describe, expect, it } from 'vitest';
import { LOADING_PUBLIC_STATUS, type PublicServerStatusState } from '../../controller/publicStatus';
import { dictionaryFor, formatNumber } from '../../i18n';
import { balanceText, statusBadge, statusHint } from './headerStatus';
import { statusMessage, statusRow } from './ServerStatusPopover';

const en = dictionaryFor('en');
const fmt = (v: unknown) => formatNumber(v, 'en');
const s = (over: Partial<PublicServerStatusState>): PublicServerStatusState => ({ ...LOADING_PUBLIC_STATUS, ...over });
const ready = { availability: 'ready' as const };

describe('the status trigger and panel', () => {
  it.each([
    // name, record, badge, colour, hint, panel message, status row
    ['loading, no cache', s({}), 'OFFLINE', '#ef4444', 'View population', 'Retrieving live population data...', 'Checking'],
    ['online with players', s({ ...ready, isOnline: true, totalConnectedPlayers: 1200 }), 'ONLINE', '#10b981', '1,200 players', en.serverStatus.onlineMessage, 'ONLINE'],
    ['online, only the online count', s({ ...ready, isOnline: true, onlinePlayers: 0 }), 'ONLINE', '#10b981', '0 players', en.serverStatus.onlineMessage, 'ONLINE'],
    ['offline', s({ ...ready }), 'OFFLINE', '#ef4444', 'View population', en.serverStatus.offlineMessage, 'OFFLINE'],
    ['cached after a failure', s({ availability: 'error', isCached: true, isOnline: true, totalConnectedPlayers: 5, message: 'Down.' }), 'CACHED', '#f59e0b', 'Last data', 'Down.', 'ONLINE'],
    ['cached at start, still fine', s({ ...ready, isCached: true, totalConnectedPlayers: 5 }), 'OFFLINE', '#ef4444', 'Last data', en.serverStatus.cachedMessage, 'OFFLINE'],
    ['failure without any data', s({ availability: 'error', message: ' ' }), 'UNAVAILABLE', '#f59e0b', 'View population', en.serverStatus.unavailableMessage, 'Unavailable'],
  ])('%s', (_name, status, label, color, hint, message, row) => {
    expect(statusBadge(status, en)).toMatchObject({ label, color });
    expect(statusHint(status, en, fmt)).toBe(hint);
    expect(statusMessage(status, en)).toBe(message);
    expect(statusRow(status, en).label).toBe(row);
  });

  // While the game runs the page rests: the dot that pulses for an online
  // service holds still, and pulses again once the game has ended.
  it.each([
    ['online', true, false, s({ ...ready, isOnline: true })],
    ['offline', false, false, s({ ...ready })],
    ['cached after a failure', false, false, s({ availability: 'error', isCached: true, isOnline: true })],
  ])('%s: the dot pulses without a game %s, while it runs %s', (_name, idle, playing, status) => {
    expect(statusBadge(status, en).pulse).toBe(idle);
    expect(statusBadge(status, en, false).pulse).toBe(idle);
    expect(statusBadge(status, en, true).pulse).toBe(playing);
  });

  it.each([
    [1234, '1,234'],
    [0, '0'],
    [null, '0'],
    [undefined, '0'],
    ['12', '--'],
    [Number.NaN, '--'],
  ])('balance %j shows %s', (value, text) => {
    expect(balanceText(value, fmt)).toBe(text);
  });
});
