// What the update panel under the main button shows and what the main
// button does, decided from the client and launcher update records alone:
// the descriptor (badge, title, message, action label, details), the small
// texts and formatters of the tiles, the bar's display values and the main
// button's rule. The panel component only draws these.
import {
  hasBlockingRepairs,
  isInstallRunning,
  type ClientUpdateState,
  type LauncherUpdateState,
  type UpdaterPhase,
} from '../../controller/updateFlows';
import { interpolate, type Dictionary } from '../../i18n';

type Texts = Dictionary['heroUpdater'];
type Client = ClientUpdateState;
type Launcher = LauncherUpdateState;

// ---- Formatters ----

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;
export const NO_VALUE = '—';

export function formatBytes(bytes: number, decimals = 1): string {
  let value = Number.isFinite(bytes) ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(decimals)} ${UNITS[unit]}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond < 0) return NO_VALUE;
  if (bytesPerSecond === 0) return '0 B/s';
  return `${formatBytes(bytesPerSecond)}/s`;
}

export function formatRemaining(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !(seconds > 0)) return NO_VALUE;
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = Math.floor(seconds % 60);
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m ${rest}s`;
  return `${rest}s`;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatElapsedClock(seconds: number): string {
  const t = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${pad2(Math.floor(t / 3600))}h ${pad2(Math.floor((t % 3600) / 60))}m ${pad2(t % 60)}s`;
}

// ---- Small texts ----

export function shortFilePath(path: string | null | undefined, t: Texts): string {
  if (!path) return t.activity.waitingForActivity;
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  if (parts.length <= 2) return path;
  return `.../${parts.slice(-2).join('/')}`;
}

// The verification log names itself as the current file while the hasher
// scans: then the message tells more, unless it only points at the log.
export function currentActivityText(path: string | null, message: string | null, t: Texts): string {
  if (!path || !path.toLowerCase().endsWith('.log')) return shortFilePath(path, t);
  if (message && !message.toLowerCase().includes('debug log')) return message;
  return t.activity.localBlake3Scan;
}

export function updatingMessage(client: Pick<Client, 'updateStage' | 'updateStatusMessage'>, t: Texts): string {
  if (client.updateStage === 'applying') return t.messages.applyingDone;
  if (client.updateStage === 'verifying') return t.messages.verifyingFinalize;
  return client.updateStatusMessage || t.messages.defaultDownloading;
}

const STAGE_KEYS = ['downloading', 'applying', 'verifying', 'completed', 'preparing'] as const;
type StageKey = (typeof STAGE_KEYS)[number];
const isStageKey = (stage: UpdaterPhase | null): stage is StageKey => STAGE_KEYS.includes(stage as StageKey);
const settling = (stage: UpdaterPhase | null) => stage === 'applying' || stage === 'verifying' || stage === 'completed';

export function stageLabel(stage: UpdaterPhase | null, t: Texts): string {
  return isStageKey(stage) ? t.stages[stage] : t.stages.updating;
}

export function stageSpeedText(client: Pick<Client, 'updateStage' | 'downloadSpeedBytesPerSecond'>, t: Texts): string {
  if (client.updateStage === 'downloading') return formatSpeed(client.downloadSpeedBytesPerSecond);
  if (settling(client.updateStage)) return '0 B/s';
  if (client.updateStage === 'preparing') return t.speed.preparingTransfer;
  return NO_VALUE;
}

export function stageRemainingText(seconds: number | null, stage: UpdaterPhase | null, t: Texts): string {
  if (seconds !== null && seconds !== undefined) return formatRemaining(seconds);
  if (stage === 'preparing') return t.remaining.calculating;
  if (settling(stage)) return '0s';
  return NO_VALUE;
}

// ---- The descriptor ----

export interface PanelDescriptor {
  badge: string;
  title: string;
  message: string;
  actionLabel: string | null;
  details: string;
}

function versionDetails(launcher: Launcher, t: Texts): string {
  const current = launcher.currentVersion?.trim() ?? '';
  if (current !== '' && launcher.minimumVersion) return `Version ${current} -> ${launcher.minimumVersion}`;
  if (launcher.minimumVersion) return `Minimum ${launcher.minimumVersion}`;
  return t.details.updateRequired;
}

function describeLauncher(launcher: Launcher, t: Texts): PanelDescriptor {
  const badge = t.badges.launcher;
  const details = versionDetails(launcher, t);
  switch (launcher.phase) {
    case 'downloading':
      return {
        badge,
        title: t.titles.downloadingLauncherUpdate,
        message: launcher.statusMessage || t.messagesLong.downloadingLauncherInstaller,
        actionLabel: t.actions.downloading,
        details:
          launcher.totalBytes > 0
            ? `${launcher.progressPercent}% • ${formatBytes(launcher.downloadedBytes, 2)} / ${formatBytes(launcher.totalBytes, 2)}`
            : details,
      };
    case 'installing':
      return { badge, title: t.titles.installingLauncherUpdate, message: launcher.statusMessage || t.messagesLong.installerReady, actionLabel: t.actions.installing, details };
    case 'restarting':
      return { badge, title: t.titles.restartingLauncher, message: launcher.statusMessage || t.messagesLong.restartingExplain, actionLabel: t.actions.restarting, details };
    case 'error':
      return {
        badge,
        title: t.titles.launcherUpdateRequired,
        message: launcher.lastError || t.messagesLong.newerLauncherRequired,
        actionLabel: launcher.canInstall ? t.actions.retryUpdate : t.actions.checkUpdate,
        details,
      };
    default:
      return {
        badge,
        title: t.titles.launcherUpdateRequired,
        message: launcher.canInstall ? t.messagesLong.launcherInstallExplain : t.messagesLong.launcherCheckExplain,
        actionLabel: launcher.canInstall ? t.actions.updateLauncher : t.actions.checkUpdate,
        details,
      };
  }
}

export function repairLabel(client: Pick<Client, 'healthyFiles' | 'missingFiles' | 'expectedFiles'>, t: Texts): string {
  return client.healthyFiles === 0 || client.missingFiles === client.expectedFiles ? t.actions.installClient : t.actions.repairClient;
}

export function describeUpdatePanel(client: Client, launcher: Launcher, t: Texts): PanelDescriptor {
  if (launcher.isRequired) return describeLauncher(launcher, t);
  const blocking = hasBlockingRepairs(client);
  const repair = repairLabel(client, t);
  if (client.phase === 'checking') {
    return {
      badge: t.badges.verification,
      title: t.titles.scanningClientFiles,
      message: client.updateStatusMessage || t.messagesLong.scanningExplain,
      actionLabel: t.actions.checking,
      details: client.currentFilePath
        ? shortFilePath(client.currentFilePath, t)
        : client.expectedFiles > 0
          ? interpolate(t.details.expectedFiles, { count: client.expectedFiles })
          : t.details.preparingPlan,
    };
  }
  if (client.phase === 'updating') {
    return {
      badge: t.badges.update,
      title: t.titles.clientUpdateInProgress,
      message: updatingMessage(client, t),
      actionLabel: t.actions.updating,
      details: `${stageLabel(client.updateStage, t)} • ${client.progressPercent}%`,
    };
  }
  if (client.maintenanceMode && blocking) {
    return {
      badge: t.badges.maintenance,
      title: t.titles.updatesUnavailable,
      message: client.maintenanceMessage || t.messagesLong.maintenanceExplain,
      actionLabel: repair,
      details: t.details.maintenanceActive,
    };
  }
  if (client.phase === 'error') {
    return {
      badge: t.badges.client,
      title: t.titles.clientVerificationUnavailable,
      message: client.lastError || t.messagesLong.cannotVerifyClient,
      actionLabel: blocking ? repair : t.actions.retry,
      // "Release" is the same word in every language.
      details: client.manifestVersion ? `Release ${client.manifestVersion}` : t.details.noReleaseLoaded,
    };
  }
  const summary = { healthy: client.healthyFiles, expected: client.expectedFiles, bytes: formatBytes(client.bytesToDownload) };
  if (blocking) {
    return {
      badge: t.badges.clientIncomplete,
      title: t.titles.filesNeedRepair,
      message: interpolate(t.messagesLong.foundFilesToRepair, { count: client.filesToRepair }),
      actionLabel: repair,
      details: interpolate(t.details.healthySummary, summary),
    };
  }
  if (client.hasPendingRepairs) {
    return {
      badge: t.badges.clientReady,
      title: t.titles.gameCanLaunchWithPending,
      message: interpolate(t.messagesLong.optionalRepairsDetected, { count: client.filesToRepair }),
      actionLabel: null,
      details: interpolate(t.details.healthyOptionalSummary, summary),
    };
  }
  if (client.manifestVersion) {
    return {
      badge: t.badges.clientReady,
      title: t.titles.clientVerifiedReady,
      message: interpolate(t.messagesLong.allFilesMatchRelease, { version: client.manifestVersion }),
      actionLabel: null,
      details: interpolate(t.details.validatedFiles, { count: client.expectedFiles }),
    };
  }
  return {
    badge: t.badges.stableResonance,
    title: t.titles.readyForVerification,
    message: t.messagesLong.chooseFolderExplain,
    actionLabel: null,
    details: t.details.selectGameFolder,
  };
}

// ---- Display values of the bar and the tiles ----

export interface PanelInputs {
  client: Client;
  launcher: Launcher;
  gameFolder: string;
  gameRunning: boolean;
  elapsedSeconds: number;
  interpolatedBytes: number;
}

export function isLauncherChecking(launcher: Launcher): boolean {
  return launcher.phase === 'checking' && !launcher.isRequired;
}

export function isLauncherBusy(launcher: Launcher): boolean {
  return isLauncherChecking(launcher) || isInstallRunning(launcher);
}

export function panelView({ client, launcher, gameFolder, gameRunning, elapsedSeconds, interpolatedBytes }: PanelInputs) {
  const required = launcher.isRequired;
  const downloading = client.updateStage === 'downloading';
  const speed = client.downloadSpeedBytesPerSecond;
  const shownDownloaded = downloading
    ? Math.max(client.downloadedBytes, Math.min(Math.round(interpolatedBytes), client.bytesToDownload))
    : client.downloadedBytes;
  const shownRemaining =
    downloading && speed > 1 && client.bytesToDownload > shownDownloaded
      ? Math.max(1, Math.ceil((client.bytesToDownload - shownDownloaded) / speed))
      : client.estimatedSecondsRemaining;
  const clampPercent = (v: number) => Math.min(100, Math.max(0, Number.isFinite(v) ? v : 0));
  const barBase = required
    ? clampPercent(launcher.progressPercent ?? 0)
    : client.phase === 'idle' && gameFolder.trim() === ''
      ? 72
      : clampPercent(client.progressPercent);
  const checking = client.phase === 'checking' && !required;
  const curve = Math.min(92, Math.round(8 + 80 * (1 - Math.exp(-elapsedSeconds / 18))));
  const barPercent = checking ? Math.max(Math.max(8, barBase), curve) : barBase;
  const launcherChecking = isLauncherChecking(launcher);
  const launcherBusy = isLauncherBusy(launcher);
  const working = client.phase === 'checking' || client.phase === 'updating';
  const animated = launcherChecking || (required && launcher.indeterminate) || (client.phase === 'updating' && client.indeterminate);
  return {
    barPercent,
    indeterminate: required ? launcher.indeterminate : client.indeterminate,
    animated,
    shimmer: !gameRunning && (animated || launcherBusy || working),
    spinning: !required && working,
    shownDownloaded,
    shownRemaining,
    grid: required && isInstallRunning(launcher) ? 'launcher' : required ? null : client.phase === 'checking' ? 'checking' : client.phase === 'updating' ? 'updating' : null,
  } as const;
}

// ---- The main button ----

export type PrimaryAction = 'launcher-update' | 'repair' | 'retry' | 'play';

export interface MainButtonInputs {
  client: Client;
  launcher: Launcher;
  busyAction: string | null;
  gameRunning: boolean;
  gameFolder: string;
  descriptor: PanelDescriptor;
  playNow: string;
  playLaunching: string;
}

export function mainButton({ client, launcher, busyAction, gameRunning, gameFolder, descriptor, playNow, playLaunching }: MainButtonInputs) {
  const required = launcher.isRequired;
  const blocking = hasBlockingRepairs(client);
  const working = client.phase === 'checking' || client.phase === 'updating';
  const fromDescriptor = required || working || blocking || client.phase === 'error';
  const label = fromDescriptor && descriptor.actionLabel ? descriptor.actionLabel : busyAction === 'play' ? playLaunching : playNow;
  const disabled =
    busyAction === 'play' ||
    busyAction === 'launcher-update' ||
    gameRunning ||
    isLauncherBusy(launcher) ||
    (!required && (busyAction === 'update' || working)) ||
    (client.maintenanceMode && blocking);
  const loading = busyAction === 'play' || busyAction === 'update' || busyAction === 'launcher-update';
  let action: PrimaryAction = 'play';
  if (required) action = 'launcher-update';
  else if (blocking) action = 'repair';
  else if (client.phase === 'error' && gameFolder.trim() !== '') action = 'retry';
  return { label, disabled, loading, action };
}

export interface PrimaryOperations {
  applyLauncherUpdate(): Promise<void>;
  applyClientUpdate(): Promise<void>;
  refreshClientUpdate(): Promise<unknown>;
  play(): Promise<void>;
}

// Neither awaited nor caught: a failed launcher install also reaches the
// page's handler of unhandled failures, which logs it.
export function runPrimaryAction(action: PrimaryAction, ops: PrimaryOperations): void {
  if (action === 'launcher-update') void ops.applyLauncherUpdate();
  else if (action === 'repair') void ops.applyClientUpdate();
  else if (action === 'retry') void ops.refreshClientUpdate();
  else void ops.play();
}
