// What the header's status trigger shows for a status record.
import type { Dictionary } from '../../i18n';
import type { PublicServerStatusState } from '../../controller/publicStatus';

export const STATUS_COLORS = { green: '#10b981', amber: '#f59e0b', red: '#ef4444' } as const;

// While the game runs the page rests, and the online dot with it.
export function statusBadge(status: PublicServerStatusState, content: Dictionary, resting = false) {
  if (status.availability === 'error') {
    return {
      label: status.isCached ? content.header.cachedBadge : content.header.unavailableBadge,
      color: STATUS_COLORS.amber,
      glow: true,
      pulse: false,
    };
  }
  if (status.isOnline) return { label: content.header.onlineBadge, color: STATUS_COLORS.green, glow: true, pulse: !resting };
  return { label: content.header.offlineBadge, color: STATUS_COLORS.red, glow: false, pulse: false };
}

export function playerCount(status: Pick<PublicServerStatusState, 'totalConnectedPlayers' | 'onlinePlayers'>): number | null {
  return status.totalConnectedPlayers ?? status.onlinePlayers ?? null;
}

export function statusHint(status: PublicServerStatusState, content: Dictionary, formatNumber: (v: unknown) => string) {
  if (status.isCached) return content.header.lastDataHint;
  const count = playerCount(status);
  if (count !== null) return content.header.playersHint.replace('{count}', formatNumber(count));
  return content.header.viewPopulationHint;
}

export function balanceText(donateCoin: unknown, formatNumber: (v: unknown) => string) {
  if (donateCoin === null || donateCoin === undefined) return formatNumber(0);
  return typeof donateCoin === 'number' && Number.isFinite(donateCoin) ? formatNumber(donateCoin) : '--';
}
