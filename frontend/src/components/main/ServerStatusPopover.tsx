// The panel under the header's status trigger: live population, the two
// factions, version and the time of the data, marked when it is cached.
import { AnimatePresence, motion } from 'framer-motion';
import { Antenna, Moon, Sun, Users } from 'lucide-react';
import { useCallback, useEffect } from 'react';
import { createPortal } from 'react-dom';
import { factionShare, popoverPlacement, type AnchorRect, type PublicServerStatusState } from '../../controller/publicStatus';
import { GAME_PROTOCOL_VERSION } from '../../controller/settings';
import { interpolate, useI18n, type Dictionary } from '../../i18n';
import { playerCount, STATUS_COLORS, statusBadge } from './headerStatus';

export function statusMessage(status: PublicServerStatusState, content: Dictionary): string {
  const t = content.serverStatus;
  if (status.availability === 'loading') return t.loadingMessage;
  if (status.message.trim() !== '') return status.message;
  if (status.isCached) return t.cachedMessage;
  if (status.availability === 'error') return t.unavailableMessage;
  return status.isOnline ? t.onlineMessage : t.offlineMessage;
}

export function statusRow(status: PublicServerStatusState, content: Dictionary) {
  if (status.availability === 'loading') return { label: content.serverStatus.checkingLabel, color: STATUS_COLORS.red };
  if (status.availability === 'error' && !status.isCached) {
    return { label: content.serverStatus.unavailableLabel, color: STATUS_COLORS.amber };
  }
  const badge = statusBadge(status, content);
  return status.isOnline
    ? { label: content.header.onlineBadge, color: badge.color }
    : { label: content.header.offlineBadge, color: badge.color };
}

export function ServerStatusPanel({ status, resting = false }: { status: PublicServerStatusState; resting?: boolean }) {
  const { content, formatNumber, formatDateTime } = useI18n();
  const t = content.serverStatus;
  const version = status.version.trim() === '' ? GAME_PROTOCOL_VERSION : status.version;
  const badge = statusBadge(status, content, resting);
  const row = statusRow(status, content);
  const count = playerCount(status);
  const factions = [
    { key: 'veyth', label: t.veyth, value: status.veythPlayers, other: status.ombrathiPlayers, icon: Sun, bar: 'from-[#c8aa6e] to-[#fff2d8]' },
    { key: 'ombrathis', label: t.ombrathis, value: status.ombrathiPlayers, other: status.veythPlayers, icon: Moon, bar: 'from-[#2563eb] to-[#93c5fd]' },
  ];
  return (
    <div className="grid gap-6 p-6 md:grid-cols-[1.2fr_1fr]">
      <div className="flex flex-col gap-4">
        <div className="flex items-start justify-between gap-4">
          <div>
            <h2 id="server-status-title" className="font-gaming text-lg font-bold text-[#f0e6d2]">
              {interpolate(t.title, { version })}
            </h2>
            <p className="font-ui text-[11px] uppercase tracking-[0.2em] text-[#a09b8c]">{t.livePopulation}</p>
          </div>
          <span data-testid="status-panel-badge" className="flex items-center gap-2 border px-2 py-1 font-gaming text-[10px] font-bold" style={{ color: badge.color, borderColor: `${badge.color}66` }}>
            <motion.span
              aria-hidden="true"
              className="h-1.5 w-1.5 rounded-full"
              style={{ backgroundColor: badge.color }}
              animate={badge.pulse ? { opacity: [0.65, 1, 0.65] } : { opacity: 1 }}
              transition={badge.pulse ? { duration: 2, repeat: Infinity } : { duration: 0 }}
            />
            {badge.label}
          </span>
        </div>
        <div className="border border-[#1e282d] bg-[#091428]/60 p-4">
          <p data-testid="status-connected-label" className="font-ui text-[11px] uppercase tracking-[0.2em] text-[#a09b8c]">{t.connectedPlayers}</p>
          <p data-testid="status-connected" className="font-mono text-4xl text-[#f0e6d2]">
            {formatNumber(count)}
          </p>
          <p data-testid="status-message" className="mt-1 font-ui text-xs text-[#a09b8c]">
            {statusMessage(status, content)}
          </p>
          {status.isCached && <p className="mt-1 font-ui text-[10px] uppercase text-[#f59e0b]">{t.lastKnownData}</p>}
        </div>
        <dl className="grid grid-cols-2 gap-3 font-ui text-xs">
          <div className="border border-[#1e282d] p-3">
            <dt className="flex items-center gap-2 text-[#a09b8c]">
              <Antenna size={14} aria-hidden="true" /> {t.statusLabel}
            </dt>
            <dd data-testid="status-row" className="mt-1 font-gaming font-bold" style={{ color: row.color }}>
              {row.label}
            </dd>
          </div>
          <div className="border border-[#1e282d] p-3">
            <dt className="flex items-center gap-2 text-[#a09b8c]">
              <Users size={14} aria-hidden="true" /> {t.versionLabel}
            </dt>
            <dd data-testid="status-version" className="mt-1 font-gaming font-bold text-[#f0e6d2]">
              {version}
            </dd>
          </div>
        </dl>
      </div>
      <div className="flex flex-col gap-4">
        <p data-testid="status-race-label" className="font-ui text-[11px] uppercase tracking-[0.2em] text-[#a09b8c]">{t.raceDistribution}</p>
        {factions.map((f, i) => {
          const share = factionShare(f.value, f.other);
          const Icon = f.icon;
          return (
            <div key={f.key} data-testid={`faction-${f.key}`} className="flex flex-col gap-2">
              <div className="flex items-center justify-between font-ui text-xs text-[#f0e6d2]">
                <span className="flex items-center gap-2">
                  <Icon size={14} aria-hidden="true" /> {f.label}
                </span>
                <span data-testid={`faction-${f.key}-count`} className="font-mono">
                  {formatNumber(f.value)}
                </span>
              </div>
              <div className="h-2 w-full bg-[#1e282d]">
                <motion.div
                  data-testid={`faction-${f.key}-bar`}
                  data-share={share.toFixed(2)}
                  className={`h-full bg-gradient-to-r ${f.bar}`}
                  initial={{ width: 0 }}
                  animate={{ width: `${share}%` }}
                  transition={{ duration: 0.6, delay: i * 0.08 }}
                />
              </div>
            </div>
          );
        })}
        <div className="mt-auto flex items-center justify-between border-t border-[#1e282d] pt-3 font-ui text-xs">
          <span data-testid="status-last-update-label" className="text-[#a09b8c]">{t.lastUpdate}</span>
          <span className="flex items-center gap-2 text-[#f0e6d2]">
            <span data-testid="status-refreshed">{status.refreshedAt === '-' ? '-' : formatDateTime(status.refreshedAt)}</span>
            {status.isCached && (
              <span data-testid="status-local-cache" className="border border-[#f59e0b]/50 px-1 text-[10px] text-[#f59e0b]">
                {t.localCache}
              </span>
            )}
          </span>
        </div>
      </div>
    </div>
  );
}

export interface ServerStatusPopoverProps {
  isOpen: boolean;
  anchor: AnchorRect | null;
  status: PublicServerStatusState;
  // The game runs: the panel's status dot rests.
  gameRunning: boolean;
  onClose(): void;
}

export function ServerStatusPopover({ isOpen, anchor, status, gameRunning, onClose }: ServerStatusPopoverProps) {
  const { content } = useI18n();
  const close = useCallback(() => onClose(), [onClose]);
  useEffect(() => {
    if (!isOpen) return;
    const trigger = () => document.querySelector<HTMLElement>('[data-server-status-trigger="true"]');
    const onPress = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (target?.closest?.('[data-server-status-dropdown="true"], [data-server-status-trigger="true"]')) return;
      close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      close();
      trigger()?.focus();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [isOpen, close]);
  const place = popoverPlacement(anchor, typeof window === 'undefined' ? undefined : window.innerWidth);
  if (typeof document === 'undefined') return null;
  return createPortal(
    <AnimatePresence>
      {isOpen && (
        <motion.div
          role="dialog"
          aria-labelledby="server-status-title"
          aria-label={content.header.serverStatusTitle}
          data-testid="server-status-popover"
          data-server-status-dropdown="true"
          initial={{ opacity: 0, y: -12, scale: 0.985 }}
          animate={{ opacity: 1, y: 0, scale: 1 }}
          exit={{ opacity: 0, y: -10 }}
          transition={{ duration: 0.22 }}
          className="fixed z-[70] border border-[#c8aa6e]/40 bg-[#010a13]/95 shadow-2xl backdrop-blur-xl"
          style={{ left: place.left, top: place.top, width: place.width }}
        >
          <ServerStatusPanel status={status} resting={gameRunning} />
        </motion.div>
      )}
    </AnimatePresence>,
    document.body,
  );
}
