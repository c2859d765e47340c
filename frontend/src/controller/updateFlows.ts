// The client and launcher updates as the page drives them: the check of the
// game folder and its repair with the updater's progress record polled once
// a second, the update channel's launcher requirement and the install of a
// new launcher with its own poll. The arithmetic that turns the updater's
// snapshots into percentages, speeds and remaining times is kept in plain
// functions beside the operations, so it can be read (and tested) alone.
//
// Every write goes through the cells' merge writers, so a flow that resumes
// after a native command reads the newest record; a poll belongs to the most
// recent start and a reply for an older one is dropped by its generation.
import { installLauncherUpdate, invokeCommand, isDesktopRuntimeAvailable } from '../bridge';
import { dictionaryFor } from '../i18n';
import type { Cell } from './cell';
import { DEFAULT_LAUNCHER_VERSION, type LauncherSettings } from './settings';

// ---- Records ----

export type ClientUpdatePhase = 'idle' | 'checking' | 'ready' | 'updating' | 'updated' | 'error';
export type UpdaterPhase = 'idle' | 'preparing' | 'downloading' | 'applying' | 'verifying' | 'completed' | 'failed';

export interface ClientUpdateState {
  phase: ClientUpdatePhase;
  manifestVersion: string | null;
  maintenanceMode: boolean;
  maintenanceMessage: string | null;
  hasPendingRepairs: boolean;
  canLaunch: boolean;
  progressPercent: number;
  indeterminate: boolean;
  updateStage: UpdaterPhase | null;
  expectedFiles: number;
  healthyFiles: number;
  missingFiles: number;
  bytesToDownload: number;
  downloadedBytes: number;
  downloadSpeedBytesPerSecond: number;
  estimatedSecondsRemaining: number | null;
  currentFilePath: string | null;
  updateStatusMessage: string | null;
  repairedFiles: number;
  filesToRepair: number;
  processedFiles: number;
  lastError: string | null;
}

export function createInitialClientUpdateState(): ClientUpdateState {
  return {
    phase: 'idle',
    manifestVersion: null,
    maintenanceMode: false,
    maintenanceMessage: null,
    hasPendingRepairs: false,
    canLaunch: true,
    progressPercent: 0,
    indeterminate: false,
    updateStage: null,
    expectedFiles: 0,
    healthyFiles: 0,
    missingFiles: 0,
    bytesToDownload: 0,
    downloadedBytes: 0,
    downloadSpeedBytesPerSecond: 0,
    estimatedSecondsRemaining: null,
    currentFilePath: null,
    updateStatusMessage: null,
    repairedFiles: 0,
    filesToRepair: 0,
    processedFiles: 0,
    lastError: null,
  };
}

export type LauncherUpdatePhase = 'idle' | 'checking' | 'ready' | 'required' | 'downloading' | 'installing' | 'restarting' | 'error';

export interface LauncherUpdateState {
  phase: LauncherUpdatePhase;
  currentVersion: string;
  minimumVersion: string | null;
  downloadUrl: string | null;
  isRequired: boolean;
  canInstall: boolean;
  progressPercent: number;
  indeterminate: boolean;
  downloadedBytes: number;
  totalBytes: number;
  downloadSpeedBytesPerSecond: number;
  estimatedSecondsRemaining: number | null;
  statusMessage: string | null;
  lastError: string | null;
}

export function createInitialLauncherUpdateState(currentVersion: string): LauncherUpdateState {
  return {
    phase: 'idle',
    currentVersion,
    minimumVersion: null,
    downloadUrl: null,
    isRequired: false,
    canInstall: false,
    progressPercent: 0,
    indeterminate: false,
    downloadedBytes: 0,
    totalBytes: 0,
    downloadSpeedBytesPerSecond: 0,
    estimatedSecondsRemaining: null,
    statusMessage: null,
    lastError: null,
  };
}

// What the update flows say about starting the game, read by Play after
// their silent refreshes.
export interface UpdateGates {
  hasBlockingRepairs: boolean;
  launcherUpdateRequired: boolean;
  // The failure text of a launch while a launcher update is required (the
  // record's last error, else the requirement text); null when none is.
  launcherBlockedText: string | null;
  clientPhase: ClientUpdatePhase;
  maintenanceMode: boolean;
  maintenanceMessage: string | null;
  clientLastError: string | null;
}

export function hasBlockingRepairs(state: Pick<ClientUpdateState, 'hasPendingRepairs' | 'canLaunch'>): boolean {
  return state.hasPendingRepairs && !state.canLaunch;
}

// The settings' full repair waits while the client is being checked or
// repaired: a check's answer would otherwise land in the middle of it.
export function isClientRepairBusy(busyAction: string | null, phase: ClientUpdatePhase): boolean {
  return busyAction === 'update' || phase === 'checking' || phase === 'updating';
}

export function updateGates(client: ClientUpdateState, launcher: LauncherUpdateState, language: string): UpdateGates {
  return {
    hasBlockingRepairs: hasBlockingRepairs(client),
    launcherUpdateRequired: launcher.isRequired,
    launcherBlockedText: launcher.isRequired ? launcher.lastError || launcherUpdateRequiredText(language) : null,
    clientPhase: client.phase,
    maintenanceMode: client.maintenanceMode,
    maintenanceMessage: client.maintenanceMessage,
    clientLastError: client.lastError,
  };
}

export const INSTALL_CLOSING_MESSAGE = 'The launcher will close and reopen automatically to finish the update.';

export function launcherUpdateRequiredText(language: string): string {
  return language === 'fr'
    ? 'Une mise a jour du launcher est requise avant de continuer.'
    : 'A launcher update is required before you can continue.';
}

export function launcherLinkMissingText(language: string): string {
  return language === 'fr'
    ? 'Le serveur ne fournit pas encore de lien d installation du launcher. Reessayez dans quelques instants.'
    : 'The server is not providing the launcher installer link yet. Please retry in a moment.';
}

// ---- Reading the native records ----

type Loose = Record<string, unknown>;

const record = (value: unknown): Loose => (value !== null && typeof value === 'object' ? (value as Loose) : {});
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 0);
const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const trimmedOrNull = (value: unknown): string | null => {
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' ? null : text;
};
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const percentOf = (part: number, whole: number) => clamp(Math.round((part / whole) * 100), 0, 100);

// ---- Client: plans, apply results and snapshots ----

export function clientUpdateStateFromPlan(plan: unknown): Partial<ClientUpdateState> {
  const p = record(plan);
  const summary = record(p.summary);
  const channel = record(p.channelState);
  const expected = count(summary.expectedFiles);
  const healthy = count(summary.healthyFiles);
  const missing = count(summary.missingFiles);
  const modified = count(summary.modifiedFiles);
  const critical = count(summary.criticalMismatches);
  const bytes = count(summary.bytesToDownload);
  const actions = Array.isArray(p.repairActions) ? p.repairActions.length : 0;
  const filesToRepair = Math.max(actions, missing + modified);
  const hasPendingRepairs = p.hasPendingRepairs === true || filesToRepair > 0 || bytes > 0;
  return {
    phase: 'ready',
    manifestVersion: textOrNull(record(p.manifest).releaseVersion),
    maintenanceMode: channel.maintenanceMode === true,
    maintenanceMessage: textOrNull(channel.maintenanceMessage),
    hasPendingRepairs,
    // Stricter than the plan: a critical mismatch never launches.
    canLaunch: p.canLaunch === true && critical === 0,
    progressPercent: expected > 0 ? percentOf(healthy, expected) : hasPendingRepairs ? 0 : 100,
    indeterminate: false,
    updateStage: null,
    expectedFiles: expected,
    healthyFiles: healthy,
    missingFiles: missing,
    bytesToDownload: bytes,
    downloadedBytes: 0,
    downloadSpeedBytesPerSecond: 0,
    estimatedSecondsRemaining: null,
    currentFilePath: null,
    updateStatusMessage: null,
    repairedFiles: 0,
    filesToRepair,
    lastError: null,
  };
}

export function clientUpdateStateFromApply(result: unknown): Partial<ClientUpdateState> {
  const r = record(result);
  const summary = record(r.summary);
  const expected = count(summary.expectedFiles);
  const healthy = count(summary.healthyFiles);
  const updated = count(r.updatedFiles);
  const release = typeof r.releaseVersion === 'string' && r.releaseVersion !== '' ? { manifestVersion: r.releaseVersion } : {};
  return {
    phase: 'updated',
    hasPendingRepairs: false,
    canLaunch: r.canLaunch === true,
    progressPercent: expected > 0 ? percentOf(healthy, expected) : 100,
    indeterminate: false,
    updateStage: 'completed',
    expectedFiles: expected,
    healthyFiles: healthy,
    missingFiles: count(summary.missingFiles),
    bytesToDownload: count(summary.bytesToDownload),
    downloadedBytes: 0,
    downloadSpeedBytesPerSecond: 0,
    estimatedSecondsRemaining: null,
    currentFilePath: null,
    updateStatusMessage: null,
    repairedFiles: updated,
    processedFiles: updated,
    filesToRepair: 0,
    lastError: null,
    ...release,
  };
}

export interface ClientUpdateProgress {
  isActive: boolean;
  phase: UpdaterPhase;
  currentFilePath: string | null;
  totalFiles: number;
  repairedFiles: number;
  processedFiles: number;
  totalDownloadBytes: number;
  downloadedBytes: number;
  etaSeconds: number | null;
  message: string | null;
}

export function readClientProgress(reply: unknown): ClientUpdateProgress {
  const r = record(reply);
  return {
    isActive: r.isActive === true,
    phase: (typeof r.phase === 'string' ? r.phase : 'idle') as UpdaterPhase,
    currentFilePath: textOrNull(r.currentFilePath),
    totalFiles: count(r.totalFiles),
    repairedFiles: count(r.repairedFiles),
    processedFiles: count(r.processedFiles),
    totalDownloadBytes: count(r.totalDownloadBytes),
    downloadedBytes: count(r.downloadedBytes),
    etaSeconds: typeof r.etaSeconds === 'number' && Number.isFinite(r.etaSeconds) ? r.etaSeconds : null,
    message: textOrNull(r.message),
  };
}

export function progressPercentFromSnapshot(s: ClientUpdateProgress): number {
  const files = s.totalFiles;
  const d = s.totalDownloadBytes > 0 ? clamp(s.downloadedBytes / s.totalDownloadBytes, 0, 1) : s.phase === 'preparing' ? 0 : 1;
  const settledWithoutCount = s.phase === 'applying' || s.phase === 'verifying' || s.phase === 'completed';
  const r = files > 0 ? clamp(s.repairedFiles / files, 0, 1) : settledWithoutCount ? 1 : 0;
  const p = files > 0 ? clamp(s.processedFiles / files, 0, 1) : 0;
  switch (s.phase) {
    case 'preparing':
      return p > 0 ? Math.round(3 + 87 * p) : 3;
    case 'downloading':
    case 'failed':
      return Math.round(3 + 87 * d);
    case 'applying':
      return Math.round(90 + 9 * r);
    case 'verifying':
      return p > 0 && s.processedFiles < files ? Math.round(3 + 87 * p) : 99;
    case 'completed':
      return 100;
    default:
      return 0;
  }
}

// The download speed between two snapshots, smoothed so that one slow or
// fast poll does not make the remaining time jump. Both flows use it.
export interface SpeedSampler {
  lastPhase: string | null;
  lastSampleAt: number;
  lastDownloadedBytes: number;
  speedBytesPerSecond: number;
}

export const createSpeedSampler = (): SpeedSampler => ({ lastPhase: null, lastSampleAt: 0, lastDownloadedBytes: 0, speedBytesPerSecond: 0 });

function resetSampler(sampler: SpeedSampler): void {
  Object.assign(sampler, createSpeedSampler());
}

export const SPEED_DECAY_AFTER_MS = 1200;

// Takes the snapshot into the sampler and returns the new speed.
export function sampleDownloadSpeed(sampler: SpeedSampler, phase: string, downloadedBytes: number, now: number): number {
  let speed = sampler.speedBytesPerSecond;
  if (phase === 'downloading') {
    const phaseChanged = sampler.lastPhase !== phase;
    if (!phaseChanged && sampler.lastSampleAt > 0 && downloadedBytes >= sampler.lastDownloadedBytes && now > sampler.lastSampleAt) {
      const grown = downloadedBytes - sampler.lastDownloadedBytes;
      const elapsed = now - sampler.lastSampleAt;
      if (grown > 0) {
        const sample = (grown * 1000) / elapsed;
        speed = speed === 0 ? sample : 0.35 * speed + 0.65 * sample;
      } else if (elapsed > SPEED_DECAY_AFTER_MS) {
        speed = 0.8 * speed;
      }
    }
  } else {
    speed = 0;
  }
  Object.assign(sampler, { lastPhase: phase, lastSampleAt: now, lastDownloadedBytes: downloadedBytes, speedBytesPerSecond: speed });
  return speed;
}

const remainingSeconds = (total: number, done: number, speed: number) => Math.max(1, Math.ceil((total - done) / speed));

export type PollMode = 'checking' | 'updating';

// The state after one snapshot; null when the snapshot changes nothing.
export function mergeClientUpdateProgress(
  state: ClientUpdateState,
  s: ClientUpdateProgress,
  sampler: SpeedSampler,
  mode: PollMode,
  now: number,
): Partial<ClientUpdateState> | null {
  if (!s.isActive && s.phase === 'completed') return null;
  const speed = sampleDownloadSpeed(sampler, s.phase, s.downloadedBytes, now);
  let remaining: number | null = null;
  if (s.phase === 'downloading' && speed > 1 && s.totalDownloadBytes > s.downloadedBytes) {
    remaining = remainingSeconds(s.totalDownloadBytes, s.downloadedBytes, speed);
  } else if ((s.phase === 'preparing' || s.phase === 'verifying') && s.etaSeconds !== null && s.etaSeconds > 0) {
    remaining = s.etaSeconds;
  } else if (s.phase === 'applying' || s.phase === 'verifying' || s.phase === 'completed') {
    remaining = 0;
  }
  const failed = s.phase === 'failed';
  const checking = mode === 'checking';
  const counted = s.totalFiles > 0 && s.processedFiles > 0;
  const indeterminate =
    !checking &&
    ((s.phase === 'preparing' && !counted) || (s.phase === 'verifying' && !(counted && s.processedFiles < s.totalFiles)));
  return {
    phase: failed ? 'error' : checking ? 'checking' : 'updating',
    hasPendingRepairs: failed || checking ? state.hasPendingRepairs : s.phase !== 'completed',
    canLaunch: false,
    progressPercent: checking && !failed ? state.progressPercent : progressPercentFromSnapshot(s),
    indeterminate,
    updateStage: s.phase,
    bytesToDownload: s.totalDownloadBytes,
    downloadedBytes: s.downloadedBytes,
    downloadSpeedBytesPerSecond: speed,
    estimatedSecondsRemaining: remaining,
    currentFilePath: s.currentFilePath,
    updateStatusMessage: s.message,
    repairedFiles: s.repairedFiles,
    filesToRepair: s.totalFiles,
    processedFiles: s.processedFiles,
    lastError: failed ? s.message ?? state.lastError : null,
  };
}

const idleAndEmpty = (s: ClientUpdateProgress) =>
  s.phase === 'idle' && !s.isActive && s.totalFiles === 0 && s.totalDownloadBytes === 0;

// While a check runs its stored percent creeps towards a target between
// the polls: it never stands still, and never claims the end too early.
export const CREEP_INTERVAL_MS = 220;

export function creepTarget(stage: UpdaterPhase | null): number {
  return stage === 'verifying' ? 97 : stage === 'preparing' ? 24 : 92;
}

export function creepStep(value: number, target: number): number {
  if (value >= target) return value;
  const step = value < 36 ? 4 : value < 72 ? 2 : 1;
  return Math.min(target, value + step);
}

// Runs the creep for the cell's current phase and stage; the caller starts
// it anew whenever either changes.
export function startCheckingCreep(cell: Cell<ClientUpdateState>): () => void {
  if (cell.get().phase !== 'checking') return () => undefined;
  const target = creepTarget(cell.get().updateStage);
  const timer = setInterval(() => {
    const current = cell.get();
    if (current.phase !== 'checking' || current.progressPercent >= target) return;
    cell.set({ progressPercent: creepStep(current.progressPercent, target), indeterminate: false });
  }, CREEP_INTERVAL_MS);
  return () => clearInterval(timer);
}

// ---- Launcher: versions, the channel and the installer's snapshots ----

function versionNumbers(version: string): number[] {
  return version
    .trim()
    .split(/[^0-9]+/)
    .filter((piece) => piece !== '')
    .map((piece) => Number.parseInt(piece, 10));
}

export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const left = versionNumbers(a ?? '');
  const right = versionNumbers(b ?? '');
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

type VersionSources = [Pick<LauncherUpdateState, 'currentVersion'>, Pick<LauncherSettings, 'launcherVersion'>];

// The running launcher's version as the page knows it: the state's, else
// the settings', trimmed; null when both are blank.
function knownLauncherVersion(...[state, settings]: VersionSources): string | null {
  const own = (state.currentVersion ?? '').trim();
  if (own !== '') return own;
  const configured = (settings.launcherVersion ?? '').trim();
  return configured !== '' ? configured : null;
}

export function resolveCurrentLauncherVersion(...sources: VersionSources): string {
  return knownLauncherVersion(...sources) ?? DEFAULT_LAUNCHER_VERSION;
}

// What the page's corner shows after its "v".
export function versionCornerText(...sources: VersionSources): string {
  return knownLauncherVersion(...sources) ?? '—';
}

export function launcherUpdateStateFromChannel(currentVersion: string, channel: unknown): LauncherUpdateState {
  const c = record(channel);
  const minimumVersion = trimmedOrNull(c.minimumLauncherVersion);
  const downloadUrl = trimmedOrNull(c.launcherDownloadUrl);
  const isRequired = minimumVersion !== null && compareVersions(currentVersion, minimumVersion) === -1;
  return {
    ...createInitialLauncherUpdateState(currentVersion),
    phase: isRequired ? 'required' : 'ready',
    minimumVersion,
    downloadUrl,
    isRequired,
    canInstall: isRequired && downloadUrl !== null,
    progressPercent: isRequired ? 0 : 100,
  };
}

export interface LauncherUpdateProgress {
  isActive: boolean;
  phase: 'idle' | 'downloading' | 'installing' | 'restarting' | 'failed';
  totalDownloadBytes: number;
  downloadedBytes: number;
  message: string | null;
}

export function readLauncherProgress(reply: unknown): LauncherUpdateProgress {
  const r = record(reply);
  return {
    isActive: r.isActive === true,
    phase: (typeof r.phase === 'string' ? r.phase : 'idle') as LauncherUpdateProgress['phase'],
    totalDownloadBytes: count(r.totalDownloadBytes),
    downloadedBytes: count(r.downloadedBytes),
    message: textOrNull(r.message),
  };
}

const INSTALL_PHASES: ReadonlySet<string> = new Set(['downloading', 'installing', 'restarting']);

export function isInstallRunning(state: Pick<LauncherUpdateState, 'phase'>): boolean {
  return INSTALL_PHASES.has(state.phase);
}

export function mergeLauncherUpdateProgress(
  state: LauncherUpdateState,
  s: LauncherUpdateProgress,
  sampler: SpeedSampler,
  now: number,
): Partial<LauncherUpdateState> {
  const speed = sampleDownloadSpeed(sampler, s.phase, s.downloadedBytes, now);
  const total = Math.max(s.totalDownloadBytes, s.downloadedBytes);
  const downloading = s.phase === 'downloading';
  const closing = s.phase === 'installing' || s.phase === 'restarting';
  let remaining: number | null = null;
  if (downloading && speed > 1 && total > s.downloadedBytes) remaining = remainingSeconds(total, s.downloadedBytes, speed);
  else if (closing) remaining = 0;
  let percent = 0;
  if (downloading) percent = total > 0 ? clamp(Math.round((s.downloadedBytes / total) * 90), 1, 90) : 12;
  else if (s.phase === 'installing') percent = 94;
  else if (s.phase === 'restarting') percent = 100;
  else if (s.phase === 'failed') percent = state.progressPercent;
  const phase: LauncherUpdatePhase = INSTALL_PHASES.has(s.phase)
    ? (s.phase as LauncherUpdatePhase)
    : s.phase === 'failed'
      ? 'error'
      : state.isRequired
        ? 'required'
        : 'ready';
  return {
    phase,
    progressPercent: percent,
    indeterminate: downloading && total === 0,
    downloadedBytes: s.downloadedBytes,
    totalBytes: total,
    downloadSpeedBytesPerSecond: speed,
    estimatedSecondsRemaining: remaining,
    statusMessage: s.message,
    lastError: s.phase === 'failed' ? s.message ?? state.lastError : null,
  };
}

// ---- The operations ----

export type BusyName = 'play' | 'update' | 'launcher-update';

export interface UpdateFlowDeps {
  settings(): LauncherSettings;
  clientUpdate: Cell<ClientUpdateState>;
  launcherUpdate: Cell<LauncherUpdateState>;
  formatRuntimeError(error: unknown): string;
  markSecurityApiUnavailable(error: unknown): void;
  runBusyAction<T>(name: BusyName, operation: () => Promise<T>): Promise<T>;
  // Fails when the game folder is blank; by default with the dictionary's text.
  ensureWorkingDirectory?(): void;
  now?(): number;
}

export interface RefreshClientOptions {
  preserveProgress?: boolean;
  silent?: boolean;
}

export const CLIENT_POLL_MS = 1000;
export const LAUNCHER_POLL_MS = 250;

// A poll that ticks at once and then every `intervalMs`. Stopping it makes
// every tick still on its way stale: a tick asks `isCurrent` before it writes.
// The starter gets the same question, for its own answer that comes later.
function createGenerationPoll(intervalMs: number) {
  let timer: ReturnType<typeof setInterval> | null = null;
  let generation = 0;
  return {
    start(tick: (isCurrent: () => boolean) => Promise<void>): () => boolean {
      const mine = generation;
      const isCurrent = () => mine === generation;
      timer = setInterval(() => void tick(isCurrent), intervalMs);
      void tick(isCurrent);
      return isCurrent;
    },
    stop() {
      if (timer !== null) clearInterval(timer);
      timer = null;
      generation += 1;
    },
  };
}

// Callers while a run is on its way share it instead of starting another.
function sharedWhileRunning<A extends unknown[], T>(run: (...args: A) => Promise<T>): (...args: A) => Promise<T> {
  let inFlight: Promise<T> | null = null;
  return (...args) => {
    if (inFlight) return inFlight;
    const running = run(...args).finally(() => {
      inFlight = null;
    });
    inFlight = running;
    return running;
  };
}

export function createUpdateFlows(deps: UpdateFlowDeps) {
  const { clientUpdate, launcherUpdate, formatRuntimeError, markSecurityApiUnavailable, runBusyAction } = deps;
  const now = deps.now ?? (() => Date.now());
  const language = () => deps.settings().language;
  const ensureWorkingDirectory =
    deps.ensureWorkingDirectory ??
    (() => {
      if (deps.settings().gameWorkingDirectory.trim() === '') {
        throw new Error(dictionaryFor(language()).runtime.errors.gameFolderRequired);
      }
    });
  const currentVersion = () => resolveCurrentLauncherVersion(launcherUpdate.get(), deps.settings());

  // Client: the check in flight, the poll and its generation.
  const clientSampler = createSpeedSampler();
  let repairInFlight = false;
  const clientPoll = createGenerationPoll(CLIENT_POLL_MS);
  const stopPolling = () => clientPoll.stop();

  const takeSnapshot = async (isCurrent: () => boolean, mode: PollMode) => {
    if (!isDesktopRuntimeAvailable()) return;
    let reply: ClientUpdateProgress;
    try {
      reply = readClientProgress(await invokeCommand('get_client_update_progress'));
    } catch {
      return; // the next tick asks again
    }
    if (!isCurrent() || idleAndEmpty(reply)) return;
    const patch = mergeClientUpdateProgress(clientUpdate.get(), reply, clientSampler, mode, now());
    if (patch) clientUpdate.set(patch);
  };

  const startPolling = (mode: PollMode) => clientPoll.start((isCurrent) => takeSnapshot(isCurrent, mode));

  const check = async (options: RefreshClientOptions): Promise<ClientUpdateState | undefined> => {
    const folder = deps.settings().gameWorkingDirectory.trim();
    stopPolling();
    resetSampler(clientSampler);
    if (!isDesktopRuntimeAvailable() || folder === '') {
      clientUpdate.replace(createInitialClientUpdateState());
      return undefined;
    }
    const before = clientUpdate.get();
    clientUpdate.set({
      phase: 'checking',
      indeterminate: false,
      lastError: null,
      progressPercent: options.preserveProgress ? before.progressPercent : Math.max(before.progressPercent, 8),
    });
    // A repair started while this check waits takes the poll over: from then
    // on the record and the poll are the repair's, and this check's answer,
    // whenever it comes, writes and stops nothing.
    const stillMine = startPolling('checking');
    try {
      const plan = await invokeCommand('prepare_client_update', { payload: { gameWorkingDirectory: folder } });
      if (!stillMine()) return clientUpdate.get();
      // Every client check also renews the launcher requirement.
      launcherUpdate.replace(launcherUpdateStateFromChannel(currentVersion(), record(plan).channelState));
      return clientUpdate.set(clientUpdateStateFromPlan(plan));
    } catch (error) {
      markSecurityApiUnavailable(error);
      if (!stillMine()) return clientUpdate.get();
      clientUpdate.set({ phase: 'error', indeterminate: false, lastError: formatRuntimeError(error) });
      return undefined;
    } finally {
      if (stillMine()) stopPolling();
    }
  };

  const sharedCheck = sharedWhileRunning(check);

  function refreshClientUpdate(options: RefreshClientOptions = {}): Promise<ClientUpdateState | undefined> {
    // A check asked for while a repair runs (the folder reaction, a late
    // start-up step) would take over the repair's polling and write its plan
    // over the repair's progress; the repair's own end says how things stand.
    if (repairInFlight) return Promise.resolve(clientUpdate.get());
    return sharedCheck(options);
  }

  const repair = async (full: boolean) => {
    ensureWorkingDirectory();
    const launcher = (await refreshLauncherUpdate({ silent: true })) ?? launcherUpdate.get();
    if (launcher.isRequired) {
      throw new Error(launcher.lastError || launcherUpdateRequiredText(language()));
    }
    stopPolling();
    resetSampler(clientSampler);
    const before = clientUpdate.get();
    clientUpdate.set({
      phase: 'updating',
      indeterminate: true,
      progressPercent: before.hasPendingRepairs ? Math.max(before.progressPercent, 12) : 0,
      updateStage: 'preparing',
      downloadedBytes: 0,
      downloadSpeedBytesPerSecond: 0,
      estimatedSecondsRemaining: null,
      currentFilePath: null,
      repairedFiles: 0,
      lastError: null,
      updateStatusMessage: full ? 'Preparing a full client repair download.' : 'Preparing client repair downloads.',
    });
    startPolling('updating');
    repairInFlight = true;
    try {
      const result = await invokeCommand('apply_client_update', {
        payload: { gameWorkingDirectory: deps.settings().gameWorkingDirectory, maxParallelDownloads: 4, forceFullRepair: full },
      });
      stopPolling();
      resetSampler(clientSampler);
      clientUpdate.set(clientUpdateStateFromApply(result));
    } finally {
      repairInFlight = false;
      stopPolling();
      resetSampler(clientSampler);
    }
  };

  const recordRepairFailure = (error: unknown) => {
    markSecurityApiUnavailable(error);
    clientUpdate.set({
      phase: 'error',
      indeterminate: false,
      updateStage: 'failed',
      downloadSpeedBytesPerSecond: 0,
      estimatedSecondsRemaining: null,
      currentFilePath: null,
      lastError: formatRuntimeError(error),
    });
  };

  const applyClientUpdate = (): Promise<void> =>
    runBusyAction('update', async () => {
      try {
        await repair(false);
      } catch (error) {
        recordRepairFailure(error);
      }
    });

  // The settings dialog shows the failure itself, so it is handed back.
  const applyFullClientRepair = (): Promise<void> =>
    runBusyAction('update', async () => {
      try {
        await repair(true);
      } catch (error) {
        recordRepairFailure(error);
        throw error;
      }
    });

  // Launcher: the channel check in flight, the install poll and its generation.
  const launcherSampler = createSpeedSampler();
  const installPoll = createGenerationPoll(LAUNCHER_POLL_MS);
  const stopInstallPolling = () => installPoll.stop();

  const pollInstall = async (isCurrent: () => boolean) => {
    if (!isDesktopRuntimeAvailable()) return;
    let reply: LauncherUpdateProgress;
    try {
      reply = readLauncherProgress(await invokeCommand('get_launcher_update_progress'));
    } catch {
      return;
    }
    const idle = reply.phase === 'idle' && !reply.isActive && reply.downloadedBytes === 0 && reply.totalDownloadBytes === 0;
    if (!isCurrent() || idle) return;
    launcherUpdate.set(mergeLauncherUpdateProgress(launcherUpdate.get(), reply, launcherSampler, now()));
  };

  const checkChannel = async (silent: boolean): Promise<LauncherUpdateState | undefined> => {
    const version = currentVersion();
    const before = launcherUpdate.get();
    // Nothing is read while an install runs: its state stays as it is.
    if (isInstallRunning(before)) return before;
    if (!isDesktopRuntimeAvailable()) {
      launcherUpdate.replace(createInitialLauncherUpdateState(version));
      return undefined;
    }
    launcherUpdate.set({ currentVersion: version, lastError: null, ...(before.isRequired ? {} : { phase: 'checking' as const }) });
    try {
      const channel = await invokeCommand('get_update_channel_state');
      return launcherUpdate.replace(launcherUpdateStateFromChannel(version, channel));
    } catch (error) {
      const text = formatRuntimeError(error);
      markSecurityApiUnavailable(error);
      launcherUpdate.set((current) => ({
        currentVersion: version,
        phase: current.isRequired ? 'error' : 'idle',
        lastError: silent ? null : text,
      }));
      return undefined;
    }
  };

  const sharedChannelCheck = sharedWhileRunning(checkChannel);

  function refreshLauncherUpdate(options: { silent?: boolean } = {}): Promise<LauncherUpdateState | undefined> {
    return sharedChannelCheck(options.silent ?? false);
  }

  const install = async () => {
    const checked = await refreshLauncherUpdate({ silent: false });
    // A failed check does not stop the install of a requirement already known.
    const target = checked && checked.isRequired ? checked : launcherUpdate.get();
    if (!target.isRequired) return;
    if (!target.downloadUrl) {
      const text = launcherLinkMissingText(language());
      launcherUpdate.set({ phase: 'error', lastError: text });
      throw new Error(text);
    }
    stopInstallPolling();
    resetSampler(launcherSampler);
    launcherUpdate.set((current) => ({
      phase: 'downloading',
      progressPercent: Math.max(current.progressPercent, 4),
      indeterminate: true,
      downloadedBytes: 0,
      totalBytes: 0,
      downloadSpeedBytesPerSecond: 0,
      estimatedSecondsRemaining: null,
      statusMessage: null,
      lastError: null,
    }));
    installPoll.start(pollInstall);
    try {
      await installLauncherUpdate(target.downloadUrl);
      // The launcher closes by itself moments later; the page only waits.
      launcherUpdate.set((current) => ({
        phase: current.phase === 'restarting' ? 'restarting' : 'installing',
        progressPercent: Math.max(current.progressPercent, 94),
        indeterminate: false,
        estimatedSecondsRemaining: 0,
        statusMessage: current.statusMessage ?? INSTALL_CLOSING_MESSAGE,
      }));
    } catch (error) {
      // Install failures say nothing about the security service's reach.
      launcherUpdate.set({ phase: 'error', indeterminate: false, estimatedSecondsRemaining: null, lastError: formatRuntimeError(error) });
      throw error;
    } finally {
      stopInstallPolling();
      resetSampler(launcherSampler);
    }
  };

  const applyLauncherUpdate = (): Promise<void> => runBusyAction('launcher-update', install);

  return {
    refreshClientUpdate,
    resetClientUpdate: () => void clientUpdate.replace(createInitialClientUpdateState()),
    applyClientUpdate,
    applyFullClientRepair,
    refreshLauncherUpdate,
    applyLauncherUpdate,
    updateGates: () => updateGates(clientUpdate.get(), launcherUpdate.get(), language()),
    // Stops both polls when the page goes away.
    dispose() {
      stopPolling();
      stopInstallPolling();
    },
  };
}

export type UpdateFlows = ReturnType<typeof createUpdateFlows>;
