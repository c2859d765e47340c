// The page's record of the public server status: refreshed by the schedule,
// kept in local storage after every good reply so a restart or an outage
// still has numbers to show, marked cached whenever it is not fresh.
import { invokeCommand } from '../bridge';
import { createCell, type Cell } from './cell';
import { GAME_PROTOCOL_VERSION } from './settings';
import { readStored, removeStored, writeStored } from './webStorage';

export interface PublicServerStatusState {
  availability: 'loading' | 'ready' | 'error';
  isOnline: boolean;
  totalConnectedPlayers: number | null;
  veythPlayers: number | null;
  ombrathiPlayers: number | null;
  onlinePlayers: number | null;
  refreshedAt: string;
  version: string;
  message: string;
  isCached: boolean;
}

export const PUBLIC_STATUS_CACHE_KEY = 'public-server-status-cache';

export const LOADING_PUBLIC_STATUS: PublicServerStatusState = {
  availability: 'loading',
  isOnline: false,
  totalConnectedPlayers: null,
  veythPlayers: null,
  ombrathiPlayers: null,
  onlinePlayers: null,
  refreshedAt: '-',
  version: GAME_PROTOCOL_VERSION,
  message: '',
  isCached: false,
};

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const text = (value: unknown, fallback: string) =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;

export function statusFromReply(reply: unknown, isCached: boolean): PublicServerStatusState {
  const r = (reply !== null && typeof reply === 'object' ? reply : {}) as Record<string, unknown>;
  return {
    availability: 'ready',
    isOnline: r.isOnline === true,
    totalConnectedPlayers: count(r.totalConnectedPlayers),
    veythPlayers: count(r.veythPlayers),
    ombrathiPlayers: count(r.ombrathiPlayers),
    onlinePlayers: count(r.onlinePlayers),
    refreshedAt: text(r.refreshedAt, '-'),
    version: text(r.version, GAME_PROTOCOL_VERSION),
    message: '',
    isCached,
  };
}

export function hasStatusData(s: PublicServerStatusState): boolean {
  return [s.totalConnectedPlayers, s.onlinePlayers, s.veythPlayers, s.ombrathiPlayers].some((v) => v !== null);
}

export function readCachedStatus(): PublicServerStatusState | null {
  const stored = readStored(PUBLIC_STATUS_CACHE_KEY);
  if (stored === null) return null;
  try {
    const parsed: unknown = JSON.parse(stored);
    if (parsed === null || typeof parsed !== 'object') throw new Error('The cached status is not an object.');
    return statusFromReply(parsed, true);
  } catch (error) {
    console.warn('Failed to load cached public server status:', error);
    removeStored(PUBLIC_STATUS_CACHE_KEY);
    return null;
  }
}

export interface PublicStatusDeps {
  invoke?: (name: string) => Promise<unknown>;
  formatRuntimeError(error: unknown): string;
}

export function createPublicStatus({ invoke = invokeCommand, formatRuntimeError }: PublicStatusDeps) {
  const state: Cell<PublicServerStatusState> = createCell(readCachedStatus() ?? LOADING_PUBLIC_STATUS);
  let sequence = 0;

  async function refreshPublicServerStatus(): Promise<void> {
    const mine = ++sequence;
    try {
      const reply = await invoke('get_public_server_status');
      if (mine !== sequence) return;
      writeStored(PUBLIC_STATUS_CACHE_KEY, JSON.stringify(reply), (error) =>
        console.warn('Failed to persist cached public server status:', error),
      );
      state.replace(statusFromReply(reply, false));
    } catch (error) {
      if (mine !== sequence) return;
      const message = formatRuntimeError(error);
      const current = state.get();
      const base = hasStatusData(current) ? current : readCachedStatus() ?? LOADING_PUBLIC_STATUS;
      const isCached = base !== LOADING_PUBLIC_STATUS;
      state.replace({ ...base, availability: 'error', message, isCached });
    }
  }

  return { state, refreshPublicServerStatus };
}

// Panel placement under the status trigger, held inside the window.
export interface AnchorRect {
  top: number;
  bottom: number;
  left: number;
  right: number;
  width: number;
  height: number;
}

export function popoverPlacement(anchor: AnchorRect | null, innerWidth: number | undefined) {
  const w = innerWidth ?? 1480;
  const width = Math.min(820, w - 48);
  if (!anchor) {
    return { width, left: Math.max(24, Math.round((w - width) / 2)), top: 96 };
  }
  const left = Math.min(Math.max(Math.round(anchor.left + anchor.width / 2 - width / 2), 24), Math.max(24, w - width - 24));
  return { width, left, top: Math.max(92, Math.round(anchor.bottom + 12)) };
}

// A faction's share of both counts, in per cent.
export function factionShare(value: number | null, other: number | null): number {
  const sum = (value ?? 0) + (other ?? 0);
  return value === null || sum === 0 ? 0 : (value / sum) * 100;
}
