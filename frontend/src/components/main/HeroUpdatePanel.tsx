// The update panel under the main button: a status row, the bar, the title
// and message, and the tiles of a running check, repair or launcher install.
// Between two polls it keeps moving by itself: the elapsed clock ticks and
// the downloaded amount advances at the measured speed.
import { motion } from 'framer-motion';
import { Loader2, ShieldCheck } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import type { ClientUpdateState, LauncherUpdateState } from '../../controller/updateFlows';
import { useI18n } from '../../i18n';
import {
  currentActivityText,
  describeUpdatePanel,
  formatBytes,
  formatElapsedClock,
  formatRemaining,
  formatSpeed,
  NO_VALUE,
  panelView,
  shortFilePath,
  stageLabel,
  stageRemainingText,
  stageSpeedText,
} from './updatePanel';

export interface HeroUpdatePanelProps {
  clientUpdate: ClientUpdateState;
  launcherUpdate: LauncherUpdateState;
  gameRunning: boolean;
  gameWorkingDirectory: string;
  busyAction: string | null;
}

export const ELAPSED_TICK_MS = 1000;
export const INTERPOLATION_TICK_MS = 200;

// Whole seconds since the client's check or repair started; 0 otherwise.
function useElapsedSeconds(phase: ClientUpdateState['phase']): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    setElapsed(0);
    if (phase !== 'checking' && phase !== 'updating') return;
    const start = Date.now();
    const tick = () => setElapsed(Math.max(0, Math.floor((Date.now() - start) / 1000)));
    tick();
    const timer = setInterval(tick, ELAPSED_TICK_MS);
    return () => clearInterval(timer);
  }, [phase]);
  return elapsed;
}

// The downloaded amount between polls, advanced at the measured speed and
// held between the last polled amount and the whole download.
function useInterpolatedBytes(client: ClientUpdateState): number {
  const { downloadedBytes, updateStage, bytesToDownload, downloadSpeedBytesPerSecond: speed } = client;
  const [value, setValue] = useState(downloadedBytes);
  const current = useRef(downloadedBytes);
  useEffect(() => {
    current.current = downloadedBytes;
    setValue(downloadedBytes);
  }, [downloadedBytes, updateStage, bytesToDownload]);
  useEffect(() => {
    if (updateStage !== 'downloading' || !(speed > 0) || !(bytesToDownload > 0)) return;
    let last = Date.now();
    const timer = setInterval(() => {
      const now = Date.now();
      const next = current.current + speed * Math.max(0, (now - last) / 1000);
      last = now;
      current.current = Math.min(bytesToDownload, Math.max(downloadedBytes, next));
      setValue(current.current);
    }, INTERPOLATION_TICK_MS);
    return () => clearInterval(timer);
  }, [downloadedBytes, updateStage, bytesToDownload, speed]);
  return value;
}

function Tile({ label, children, wide = false, testId }: { label: string; children: ReactNode; wide?: boolean; testId: string }) {
  return (
    <div data-testid={testId} className={`rounded border border-[#1e282d] bg-[#091428]/55 px-3 py-2 ${wide ? 'col-span-2' : ''}`}>
      <p className="font-gaming text-[9px] uppercase tracking-[0.22em] text-[#c8aa6e]/70">{label}</p>
      <p data-tile-value className={`text-[12px] font-semibold text-[#f0e6d2] ${wide ? 'truncate' : ''}`}>{children}</p>
    </div>
  );
}

export function HeroUpdatePanel({ clientUpdate: client, launcherUpdate: launcher, gameRunning, gameWorkingDirectory }: HeroUpdatePanelProps) {
  const { content } = useI18n();
  const t = content.heroUpdater;
  const titleId = useId();
  const elapsed = useElapsedSeconds(client.phase);
  const interpolated = useInterpolatedBytes(client);
  const view = panelView({ client, launcher, gameFolder: gameWorkingDirectory, gameRunning, elapsedSeconds: elapsed, interpolatedBytes: interpolated });
  const d = describeUpdatePanel(client, launcher, t);
  const checking = client.phase === 'checking' && !launcher.isRequired;
  const fill = view.barPercent;

  // Screen readers hear each new phase once, not every tick of its message.
  const [announced, setAnnounced] = useState(`${d.title}. ${d.message}`);
  const lastTitle = useRef(d.title);
  useEffect(() => {
    if (lastTitle.current === d.title) return;
    lastTitle.current = d.title;
    setAnnounced(`${d.title}. ${d.message}`);
  }, [d.title, d.message]);

  const count = (n: number) => n.toLocaleString();
  const launcherDownloading = launcher.phase === 'downloading';
  const launcherClosing = launcher.phase === 'installing' || launcher.phase === 'restarting';

  return (
    <div data-testid="update-panel" data-client-phase={client.phase} data-launcher-phase={launcher.phase} className="mt-2 flex max-w-[24rem] flex-col gap-3">
      <div data-testid="update-status-row" className="flex items-center justify-between gap-3 font-gaming text-[11px] tracking-[0.3em] text-[#c8aa6e]">
        <span className="flex shrink-0 items-center gap-2">
          {view.spinning ? (
            <Loader2 size={14} aria-hidden="true" className="animate-spin text-[#f0e6d2]" />
          ) : (
            <motion.span
              aria-hidden="true"
              animate={view.animated ? { opacity: [0.5, 1, 0.5] } : { opacity: 1 }}
              transition={view.animated ? { duration: 1.2, repeat: Infinity } : { duration: 0.2 }}
              className="flex"
            >
              <ShieldCheck size={14} />
            </motion.span>
          )}
          <span data-testid="update-badge" className="whitespace-nowrap font-bold uppercase">{d.badge}</span>
        </span>
        <span data-testid="update-details" className="min-w-0 text-right tracking-[0.22em] text-[#d1c7b3]/70">
          {checking ? `${fill}% • ${formatElapsedClock(elapsed)}${t.panels.elapsedSuffix}` : d.details}
        </span>
      </div>

      <div
        data-testid="update-bar"
        role="progressbar"
        aria-labelledby={titleId}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={view.indeterminate ? undefined : fill}
        className="relative h-[6px] overflow-hidden rounded-full border border-[#1e282d] bg-[#091428]/80"
      >
        <motion.div
          data-testid="update-bar-fill"
          data-percent={fill}
          className="absolute inset-y-0 left-0 rounded-full bg-gradient-to-r from-[#785a28] via-[#c8aa6e] to-[#fff2d8] shadow-[0_0_15px_rgba(200,170,110,0.8)]"
          initial={false}
          animate={{ width: `${fill}%` }}
          transition={{ duration: view.animated ? 0.8 : 0.5, ease: 'easeOut' }}
        />
        {view.shimmer && (
          <motion.div
            aria-hidden="true"
            className="absolute inset-y-0 w-1/3 bg-gradient-to-r from-transparent via-white/50 to-transparent"
            initial={{ left: '-35%' }}
            animate={{ left: '110%' }}
            transition={{ duration: view.animated ? 1 : 1.5, repeat: Infinity, ease: 'linear' }}
          />
        )}
        {view.shimmer && fill > 1 && fill < 99 && (
          <motion.span
            aria-hidden="true"
            className="absolute top-0 h-[6px] w-[6px] -translate-x-1/2 rounded-full bg-[#fff2d8] shadow-[0_0_8px_#fff2d8]"
            style={{ left: `${fill}%` }}
            animate={{ scale: [0.9, 1.15, 0.9], opacity: [0.6, 1, 0.6] }}
            transition={{ duration: 1.1, repeat: Infinity }}
          />
        )}
      </div>

      <div>
        <p id={titleId} data-testid="update-title" className="font-gaming text-[11px] uppercase tracking-[0.18em] text-[#f0e6d2]">
          {d.title}
        </p>
        <p data-testid="update-message" className="font-ui text-[12px] text-[#d1c7b3]/80">
          {d.message}
        </p>
        <p className="sr-only" role="status" aria-live="polite" data-testid="update-announcement">
          {announced}
        </p>
      </div>

      {view.grid === 'launcher' && (
        <div data-testid="update-grid" data-grid="launcher" className="grid grid-cols-2 gap-2">
          <Tile testId="tile-overall" label={t.panels.overallProgress}>
            {`${launcher.progressPercent}% • ${formatBytes(launcher.downloadedBytes, 2)}${launcher.totalBytes > 0 ? ` / ${formatBytes(launcher.totalBytes, 2)}` : ''}`}
          </Tile>
          <Tile testId="tile-speed" label={t.panels.downloadSpeed}>
            {launcherDownloading ? formatSpeed(launcher.downloadSpeedBytesPerSecond) : launcherClosing ? '0 B/s' : NO_VALUE}
          </Tile>
          <Tile testId="tile-remaining" label={t.panels.timeRemaining}>
            {launcher.estimatedSecondsRemaining !== null
              ? formatRemaining(launcher.estimatedSecondsRemaining)
              : launcherDownloading && launcher.indeterminate
                ? t.remaining.calculating
                : launcherClosing
                  ? '0s'
                  : NO_VALUE}
          </Tile>
          <Tile testId="tile-target-version" label={t.panels.targetVersion}>
            {launcher.minimumVersion ?? NO_VALUE}
          </Tile>
          <Tile testId="tile-launcher-status" label={t.panels.launcherStatus} wide>
            {launcher.statusMessage || t.panels.preparingUpdate}
          </Tile>
        </div>
      )}

      {view.grid === 'checking' && (
        <div data-testid="update-grid" data-grid="checking" className="grid grid-cols-2 gap-2">
          <Tile testId="tile-overall" label={t.panels.overallProgress}>
            {client.processedFiles > 0 && client.filesToRepair > 0
              ? `${fill}% • ${count(client.processedFiles)} / ${count(client.filesToRepair)} ${t.panels.files}`
              : `${fill}% • ${count(client.expectedFiles ?? 0)} ${t.panels.targetFiles}`}
          </Tile>
          {client.estimatedSecondsRemaining !== null && client.estimatedSecondsRemaining > 0 ? (
            <Tile testId="tile-remaining" label={t.panels.timeRemaining}>
              {formatRemaining(client.estimatedSecondsRemaining)}
            </Tile>
          ) : (
            <Tile testId="tile-elapsed" label={t.panels.elapsedTime}>
              {formatElapsedClock(elapsed)}
            </Tile>
          )}
          <Tile testId="tile-stage" label={t.panels.activeStage}>
            <span className="inline-flex items-center gap-1">
              <Loader2 size={12} aria-hidden="true" className="animate-spin" />
              {stageLabel(client.updateStage, t)}
            </span>
          </Tile>
          <Tile testId="tile-target-release" label={t.panels.targetRelease}>
            {client.manifestVersion ?? NO_VALUE}
          </Tile>
          <Tile testId="tile-activity" label={t.panels.currentActivity} wide>
            {currentActivityText(client.currentFilePath, client.updateStatusMessage, t)}
          </Tile>
        </div>
      )}

      {view.grid === 'updating' && (
        <div data-testid="update-grid" data-grid="updating" className="grid grid-cols-2 gap-2">
          <Tile testId="tile-overall" label={t.panels.overallProgress}>
            {`${client.progressPercent}% • ${client.repairedFiles}/${client.filesToRepair}`}
          </Tile>
          <Tile testId="tile-speed" label={t.panels.downloadSpeed}>
            {stageSpeedText(client, t)}
          </Tile>
          <Tile testId="tile-remaining" label={t.panels.timeRemaining}>
            {stageRemainingText(view.shownRemaining, client.updateStage, t)}
          </Tile>
          <Tile testId="tile-elapsed" label={t.panels.elapsedTime}>
            {formatElapsedClock(elapsed)}
          </Tile>
          <Tile testId="tile-downloaded" label={t.panels.downloadedData}>
            {`${formatBytes(view.shownDownloaded, 2)} / ${formatBytes(client.bytesToDownload, 2)}`}
          </Tile>
          <Tile testId="tile-current-file" label={t.panels.currentFile} wide>
            {shortFilePath(client.currentFilePath, t)}
          </Tile>
        </div>
      )}
    </div>
  );
}
