// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { createCell } from './cell';
import { DEFAULT_SETTINGS, type LauncherSettings } from './settings';
import {
  clientUpdateStateFromApply,
  clientUpdateStateFromPlan,
  compareVersions,
  createInitialClientUpdateState,
  createInitialLauncherUpdateState,
  createSpeedSampler,
  createUpdateFlows,
  creepStep,
  creepTarget,
  launcherUpdateStateFromChannel,
  mergeClientUpdateProgress,
  mergeLauncherUpdateProgress,
  progressPercentFromSnapshot,
  readClientProgress,
  readLauncherProgress,
  resolveCurrentLauncherVersion,
  startCheckingCreep,
  versionCornerText,
  type BusyName,
  type ClientUpdateState,
  type LauncherUpdateState,
} from './updateFlows';

const summary = (s: Partial<Record<string, number>> = {}) => ({
  expectedFiles: 10,
  healthyFiles: 7,
  missingFiles: 2,
  modifiedFiles: 1,
  criticalMismatches: 0,
  bytesToDownload: 3000,
  ...s,
});

const channel = (c: Record<string, unknown> = {}) => ({
  channel: 'live',
  maintenanceMode: false,
  maintenanceMessage: null,
  minimumLauncherVersion: null,
  launcherDownloadUrl: 'http://127.0.0.1:9/downloads/launcher-installer',
  manifestAvailable: true,
  manifest: null,
  ...c,
});

const plan = (p: Record<string, unknown> = {}) => ({
  channelState: channel(),
  manifest: { releaseVersion: '1.0.4' },
  summary: summary(),
  repairActions: [{}, {}, {}],
  hasPendingRepairs: true,
  canLaunch: false,
  ...p,
});

describe('a plan as the client state', () => {
  it.each([
    ['two missing and one modified', plan(), { hasPendingRepairs: true, canLaunch: false, progressPercent: 70, filesToRepair: 3 }],
    ['more repair actions than damaged files', plan({ repairActions: [{}, {}, {}, {}, {}] }), { filesToRepair: 5 }],
    [
      'nothing to repair, nothing expected',
      plan({ summary: summary({ expectedFiles: 0, healthyFiles: 0, missingFiles: 0, modifiedFiles: 0, bytesToDownload: 0 }), repairActions: [], hasPendingRepairs: false, canLaunch: true }),
      { hasPendingRepairs: false, canLaunch: true, progressPercent: 100, filesToRepair: 0 },
    ],
    [
      'bytes pending with nothing expected',
      plan({ summary: summary({ expectedFiles: 0, healthyFiles: 0, missingFiles: 0, modifiedFiles: 0, bytesToDownload: 5 }), repairActions: [], hasPendingRepairs: false }),
      { hasPendingRepairs: true, progressPercent: 0 },
    ],
    ['a launchable plan with a critical mismatch', plan({ canLaunch: true, summary: summary({ criticalMismatches: 1 }) }), { canLaunch: false }],
    ['negative counters read as none', plan({ summary: summary({ healthyFiles: -4, missingFiles: -1, modifiedFiles: -1 }), repairActions: [] }), { healthyFiles: 0, progressPercent: 0, filesToRepair: 0 }],
    ['a half, rounded up', plan({ summary: summary({ expectedFiles: 8, healthyFiles: 5 }) }), { progressPercent: 63 }],
  ])('%s', (_name, input, expected) => {
    expect(clientUpdateStateFromPlan(input)).toMatchObject(expected);
  });

  it('writes the release, the maintenance and clears the run, but leaves processedFiles alone', () => {
    const state = clientUpdateStateFromPlan(plan({ channelState: channel({ maintenanceMode: true, maintenanceMessage: 'Back at noon.' }) }));
    expect(state).toMatchObject({
      phase: 'ready',
      manifestVersion: '1.0.4',
      maintenanceMode: true,
      maintenanceMessage: 'Back at noon.',
      updateStage: null,
      expectedFiles: 10,
      healthyFiles: 7,
      missingFiles: 2,
      bytesToDownload: 3000,
      downloadedBytes: 0,
      estimatedSecondsRemaining: null,
      lastError: null,
    });
    expect('processedFiles' in state).toBe(false);
  });
});

describe('an apply result as the client state', () => {
  const result = (r: Record<string, unknown> = {}) => ({
    releaseVersion: '1.0.5',
    updatedFiles: 3,
    downloadedBytes: 3000,
    updatedPaths: ['a', 'b', 'c'],
    canLaunch: true,
    summary: summary({ healthyFiles: 10, missingFiles: 0, modifiedFiles: 0, bytesToDownload: 0 }),
    ...r,
  });

  it.each([
    ['a whole repair', result(), { phase: 'updated', canLaunch: true, progressPercent: 100, repairedFiles: 3, processedFiles: 3, filesToRepair: 0, manifestVersion: '1.0.5', updateStage: 'completed' }],
    ['nine of ten healthy', result({ summary: summary({ healthyFiles: 9 }) }), { progressPercent: 90 }],
    ['nothing expected', result({ summary: summary({ expectedFiles: 0, healthyFiles: 0 }) }), { progressPercent: 100 }],
    ['refused to launch', result({ canLaunch: false }), { canLaunch: false, hasPendingRepairs: false }],
  ])('%s', (_name, input, expected) => {
    expect(clientUpdateStateFromApply(input)).toMatchObject(expected);
  });

  it('keeps the known release when the result names none', () => {
    expect('manifestVersion' in clientUpdateStateFromApply(result({ releaseVersion: '' }))).toBe(false);
  });
});

const snap = (s: Record<string, unknown>) =>
  readClientProgress({
    isActive: true,
    phase: 'downloading',
    currentFilePath: null,
    totalFiles: 0,
    repairedFiles: 0,
    processedFiles: 0,
    totalDownloadBytes: 0,
    downloadedBytes: 0,
    etaSeconds: null,
    elapsedSeconds: 0,
    message: null,
    ...s,
  });

describe('the percent of a snapshot', () => {
  it.each([
    ['preparing without a count', 3, { phase: 'preparing' }],
    ['preparing, 5 of 10 processed', 47, { phase: 'preparing', totalFiles: 10, processedFiles: 5 }],
    ['downloading half the bytes', 47, { phase: 'downloading', totalDownloadBytes: 1000, downloadedBytes: 500 }],
    ['downloading with no size', 90, { phase: 'downloading' }],
    ['downloading more than announced', 90, { phase: 'downloading', totalDownloadBytes: 100, downloadedBytes: 150 }],
    ['applying without a file count', 99, { phase: 'applying' }],
    ['applying 1 of 4', 92, { phase: 'applying', totalFiles: 4, repairedFiles: 1 }],
    ['verifying 1 of 4', 25, { phase: 'verifying', totalFiles: 4, processedFiles: 1 }],
    ['verifying all processed', 99, { phase: 'verifying', totalFiles: 4, processedFiles: 4 }],
    ['completed', 100, { phase: 'completed' }],
    ['failed a quarter in', 25, { phase: 'failed', totalDownloadBytes: 400, downloadedBytes: 100 }],
    ['idle', 0, { phase: 'idle' }],
  ] as const)('%s → %i', (_name, percent, s) => {
    expect(progressPercentFromSnapshot(snap(s))).toBe(percent);
  });
});

describe('merging snapshots', () => {
  const base = (): ClientUpdateState => ({ ...createInitialClientUpdateState(), phase: 'updating', hasPendingRepairs: true, progressPercent: 12 });

  it('smooths the download speed, decays it after 1200 ms without bytes and derives the remaining time', () => {
    const sampler = createSpeedSampler();
    const total = 100_000;
    const steps: Array<[number, number, number, number | null]> = [
      // time, downloaded, expected speed, expected remaining
      [1000, 0, 0, null],
      [2000, 10_000, 10_000, 9],
      [3000, 30_000, 0.35 * 10_000 + 0.65 * 20_000, Math.ceil(70_000 / 16_500)],
      [4000, 30_000, 16_500, Math.ceil(70_000 / 16_500)],
      [5500, 30_000, 0.8 * 16_500, Math.ceil(70_000 / 13_200)],
      [5600, 99_999, 0.35 * 13_200 + 0.65 * (69_999 * 10), 1],
    ];
    for (const [time, downloaded, speed, remaining] of steps) {
      const patch = mergeClientUpdateProgress(base(), snap({ totalDownloadBytes: total, downloadedBytes: downloaded }), sampler, 'updating', time)!;
      expect(patch.downloadSpeedBytesPerSecond).toBeCloseTo(speed, 6);
      expect(patch.estimatedSecondsRemaining).toBe(remaining);
    }
  });

  it('starts the speed afresh on a new phase and after bytes went down', () => {
    const sampler = createSpeedSampler();
    mergeClientUpdateProgress(base(), snap({ totalDownloadBytes: 1000, downloadedBytes: 100 }), sampler, 'updating', 1000);
    mergeClientUpdateProgress(base(), snap({ totalDownloadBytes: 1000, downloadedBytes: 600 }), sampler, 'updating', 2000);
    expect(sampler.speedBytesPerSecond).toBe(500);
    const shrunk = mergeClientUpdateProgress(base(), snap({ totalDownloadBytes: 1000, downloadedBytes: 50 }), sampler, 'updating', 3000)!;
    expect(shrunk.downloadSpeedBytesPerSecond).toBe(500);
    const applying = mergeClientUpdateProgress(base(), snap({ phase: 'applying', totalFiles: 2, repairedFiles: 1 }), sampler, 'updating', 4000)!;
    expect(applying).toMatchObject({ downloadSpeedBytesPerSecond: 0, estimatedSecondsRemaining: 0, progressPercent: 95 });
  });

  it.each([
    ['preparing with an estimate', { phase: 'preparing', etaSeconds: 40 }, 40],
    ['verifying with an estimate', { phase: 'verifying', etaSeconds: 7, totalFiles: 4, processedFiles: 1 }, 7],
    ['verifying without one', { phase: 'verifying' }, 0],
    ['preparing without one', { phase: 'preparing', etaSeconds: 0 }, null],
    ['downloading without a speed yet', { phase: 'downloading', totalDownloadBytes: 10, downloadedBytes: 1 }, null],
  ])('remaining time: %s', (_name, s, remaining) => {
    expect(mergeClientUpdateProgress(base(), snap(s), createSpeedSampler(), 'updating', 1000)!.estimatedSecondsRemaining).toBe(remaining);
  });

  it('keeps the stored percent and the pending flag while checking, and marks an indeterminate repair', () => {
    const checking = { ...base(), phase: 'checking' as const, progressPercent: 31, hasPendingRepairs: false };
    const scan = snap({ phase: 'verifying', totalFiles: 100, processedFiles: 40, currentFilePath: 'data/a.pak', message: 'Scanning.' });
    expect(mergeClientUpdateProgress(checking, scan, createSpeedSampler(), 'checking', 1)).toMatchObject({
      phase: 'checking',
      progressPercent: 31,
      hasPendingRepairs: false,
      canLaunch: false,
      indeterminate: false,
      updateStage: 'verifying',
      filesToRepair: 100,
      processedFiles: 40,
      currentFilePath: 'data/a.pak',
      updateStatusMessage: 'Scanning.',
    });
    expect(mergeClientUpdateProgress(base(), snap({ phase: 'preparing' }), createSpeedSampler(), 'updating', 1)).toMatchObject({
      phase: 'updating',
      indeterminate: true,
      hasPendingRepairs: true,
      progressPercent: 3,
    });
  });

  it('shows a failed snapshot at once, with the previous error when it has no message', () => {
    const state = { ...base(), phase: 'checking' as const, progressPercent: 40, lastError: 'Earlier.' };
    expect(mergeClientUpdateProgress(state, snap({ phase: 'failed', message: 'Disk full.' }), createSpeedSampler(), 'checking', 1)).toMatchObject({
      phase: 'error',
      lastError: 'Disk full.',
      progressPercent: 90,
    });
    expect(mergeClientUpdateProgress(state, snap({ phase: 'failed' }), createSpeedSampler(), 'updating', 1)!.lastError).toBe('Earlier.');
  });

  it('leaves everything, the sampler too, for a finished run', () => {
    const sampler = createSpeedSampler();
    expect(mergeClientUpdateProgress(base(), snap({ isActive: false, phase: 'completed' }), sampler, 'updating', 5)).toBeNull();
    expect(sampler).toEqual(createSpeedSampler());
  });
});

describe('the creep while checking', () => {
  it.each([
    ['verifying', 97],
    ['preparing', 24],
    ['downloading', 92],
    [null, 92],
  ] as const)('aims at %s → %i', (stage, target) => expect(creepTarget(stage)).toBe(target));

  it.each([
    [8, 92, 12],
    [34, 92, 38],
    [36, 92, 38],
    [71, 92, 73],
    [72, 92, 73],
    [22, 24, 24],
    [24, 24, 24],
    [95, 92, 95],
  ])('%i towards %i → %i', (value, target, next) => expect(creepStep(value, target)).toBe(next));

  it('ticks every 220 ms while checking and stops at the target', () => {
    vi.useFakeTimers();
    try {
      const cell = createCell<ClientUpdateState>({ ...createInitialClientUpdateState(), phase: 'checking', progressPercent: 16, updateStage: 'preparing', indeterminate: true });
      const stop = startCheckingCreep(cell);
      vi.advanceTimersByTime(219);
      expect(cell.get().progressPercent).toBe(16);
      vi.advanceTimersByTime(1);
      expect(cell.get()).toMatchObject({ progressPercent: 20, indeterminate: false });
      vi.advanceTimersByTime(220 * 5);
      expect(cell.get().progressPercent).toBe(24);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('launcher versions and the channel', () => {
  it.each([
    ['1.2', '1.2.0', 0],
    ['1.9.9', '1.10.0', -1],
    ['1.10.0', '1.9.9', 1],
    ['0.9.9', 'release-1', -1],
    ['release-2.0b3', '2.0.3', 0],
    ['', '0', 0],
    ['  2.1 ', '2.0.9', 1],
    ['v1..2', '1.2', 0],
  ])('%s against %s → %i', (a, b, result) => expect(compareVersions(a, b)).toBe(result));

  it.each([
    ['no minimum', channel(), { phase: 'ready', isRequired: false, canInstall: false, progressPercent: 100, minimumVersion: null }],
    ['an empty minimum', channel({ minimumLauncherVersion: '  ' }), { phase: 'ready', isRequired: false }],
    ['a minimum at the running version', channel({ minimumLauncherVersion: '0.9.9.0' }), { phase: 'ready', isRequired: false }],
    [
      'a higher minimum with a link',
      channel({ minimumLauncherVersion: ' 1.0.0 ', launcherDownloadUrl: ' http://h/i ' }),
      { phase: 'required', isRequired: true, canInstall: true, progressPercent: 0, minimumVersion: '1.0.0', downloadUrl: 'http://h/i' },
    ],
    ['a higher minimum without a link', channel({ minimumLauncherVersion: '1.0.0', launcherDownloadUrl: '' }), { isRequired: true, canInstall: false, downloadUrl: null }],
  ])('%s', (_name, input, expected) => {
    expect(launcherUpdateStateFromChannel('0.9.9', input)).toMatchObject({ currentVersion: '0.9.9', ...expected });
  });

  it.each([
    [' 1.4.0 ', '0.9.9', '1.4.0', '1.4.0'],
    ['', ' 1.1.0 ', '1.1.0', '1.1.0'],
    ['  ', '', '0.9.9', '—'],
  ])('state %j and settings %j: the running version is %j and the corner shows %j', (own, configured, version, corner) => {
    expect(resolveCurrentLauncherVersion({ currentVersion: own }, { launcherVersion: configured })).toBe(version);
    expect(versionCornerText({ currentVersion: own }, { launcherVersion: configured })).toBe(corner);
  });
});

describe('merging launcher snapshots', () => {
  const required: LauncherUpdateState = { ...launcherUpdateStateFromChannel('0.9.9', channel({ minimumLauncherVersion: '1.0.0' })), phase: 'downloading', progressPercent: 4 };
  const lsnap = (s: Record<string, unknown>) => readLauncherProgress({ isActive: true, phase: 'downloading', totalDownloadBytes: 0, downloadedBytes: 0, message: null, ...s });

  it.each([
    ['a download of unknown size', lsnap({ downloadedBytes: 300 }), { phase: 'downloading', progressPercent: 90, indeterminate: false, totalBytes: 300 }],
    ['nothing yet of unknown size', lsnap({}), { phase: 'downloading', progressPercent: 12, indeterminate: true, estimatedSecondsRemaining: null }],
    ['a third of a known size', lsnap({ totalDownloadBytes: 900, downloadedBytes: 300 }), { progressPercent: 30, indeterminate: false }],
    ['a sliver of a known size', lsnap({ totalDownloadBytes: 100_000, downloadedBytes: 1 }), { progressPercent: 1 }],
    ['installing', lsnap({ phase: 'installing', message: 'Starting.' }), { phase: 'installing', progressPercent: 94, estimatedSecondsRemaining: 0, statusMessage: 'Starting.', lastError: null }],
    ['restarting', lsnap({ phase: 'restarting' }), { phase: 'restarting', progressPercent: 100, estimatedSecondsRemaining: 0 }],
    ['failed', lsnap({ phase: 'failed', isActive: false, message: 'The launcher update server returned 404.' }), { phase: 'error', progressPercent: 4, lastError: 'The launcher update server returned 404.' }],
    ['idle while required', lsnap({ phase: 'idle', isActive: false }), { phase: 'required', progressPercent: 0 }],
  ])('%s', (_name, s, expected) => {
    expect(mergeLauncherUpdateProgress(required, s, createSpeedSampler(), 1000)).toMatchObject(expected);
  });

  it('measures the installer download like the client download', () => {
    const sampler = createSpeedSampler();
    mergeLauncherUpdateProgress(required, lsnap({ totalDownloadBytes: 10_000, downloadedBytes: 1000 }), sampler, 1000);
    const later = mergeLauncherUpdateProgress(required, lsnap({ totalDownloadBytes: 10_000, downloadedBytes: 3000 }), sampler, 1250);
    expect(later).toMatchObject({ downloadSpeedBytesPerSecond: 8000, estimatedSecondsRemaining: 1, progressPercent: 27 });
  });
});

// ---- The operations against the fake bridge ----

const requiredChannel = channel({ minimumLauncherVersion: '1.0.0' });
const idleProgress = { isActive: false, phase: 'idle', currentFilePath: null, totalFiles: 0, repairedFiles: 0, processedFiles: 0, totalDownloadBytes: 0, downloadedBytes: 0, etaSeconds: null, elapsedSeconds: 0, message: null };

function setup(settings: Partial<LauncherSettings> = {}) {
  const current: LauncherSettings = { ...DEFAULT_SETTINGS, gameWorkingDirectory: '  /games/pelmo  ', ...settings };
  const clientUpdate = createCell<ClientUpdateState>(createInitialClientUpdateState());
  const launcherUpdate = createCell<LauncherUpdateState>(createInitialLauncherUpdateState('0.9.9'));
  const busy: Array<BusyName | null> = [];
  let holder: BusyName | null = null;
  const unavailable: unknown[] = [];
  const flows = createUpdateFlows({
    settings: () => current,
    clientUpdate,
    launcherUpdate,
    formatRuntimeError: (e) => (e as { message?: string }).message ?? String(e),
    markSecurityApiUnavailable: (e) => void unavailable.push(e),
    runBusyAction: async (name, op) => {
      holder = name;
      busy.push(name);
      try {
        return await op();
      } finally {
        if (holder === name) holder = null;
        busy.push(holder);
      }
    },
  });
  return { flows, clientUpdate, launcherUpdate, busy, unavailable };
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
});

const count = (name: string) => bridge.calls.filter((c) => c.name === name).length;

describe('the client check', () => {
  it('shares one check between callers, sends the trimmed folder and renews the launcher requirement', async () => {
    const { flows, clientUpdate, launcherUpdate } = setup();
    const prepare = bridge.hold('prepare_client_update');
    const first = flows.refreshClientUpdate({ silent: true });
    const second = flows.refreshClientUpdate({ preserveProgress: true });
    await flush();
    expect(clientUpdate.get()).toMatchObject({ phase: 'checking', progressPercent: 8 });
    prepare.release(plan({ channelState: requiredChannel }));
    const [a, b] = await Promise.all([first, second]);
    expect(a).toBe(b);
    expect(a).toMatchObject({ phase: 'ready', filesToRepair: 3 });
    expect(count('prepare_client_update')).toBe(1);
    expect(bridge.calls.find((c) => c.name === 'prepare_client_update')!.args).toEqual({ payload: { gameWorkingDirectory: '/games/pelmo' } });
    expect(launcherUpdate.get()).toMatchObject({ phase: 'required', isRequired: true, minimumVersion: '1.0.0' });
  });

  it('without a folder writes the initial record and asks nothing', async () => {
    const { flows, clientUpdate } = setup({ gameWorkingDirectory: '   ' });
    clientUpdate.set({ phase: 'error', lastError: 'old' });
    await expect(flows.refreshClientUpdate()).resolves.toBeUndefined();
    expect(clientUpdate.get()).toEqual(createInitialClientUpdateState());
    expect(bridge.calls).toEqual([]);
  });

  it('a failure ends in the error row and counts the service codes towards reachability', async () => {
    const { flows, clientUpdate, unavailable } = setup();
    const refused = { code: 'SECURITY_API_REQUEST_UNREACHABLE', message: 'The service cannot be reached.' };
    bridge.script('prepare_client_update', { reject: refused });
    await expect(flows.refreshClientUpdate()).resolves.toBeUndefined();
    expect(clientUpdate.get()).toMatchObject({ phase: 'error', indeterminate: false, lastError: 'The service cannot be reached.' });
    expect(unavailable).toEqual([refused]);
  });

  it('polls once at once and every second, and drops a reply that comes after the check ended', async () => {
    vi.useFakeTimers();
    const { flows, clientUpdate } = setup();
    const prepare = bridge.hold('prepare_client_update');
    const progress = bridge.hold('get_client_update_progress');
    const check = flows.refreshClientUpdate();
    await flush();
    expect(count('get_client_update_progress')).toBe(1);
    progress.release({ ...idleProgress, isActive: true, phase: 'verifying', totalFiles: 20, processedFiles: 4, message: 'Hashing.' });
    await flush();
    expect(clientUpdate.get()).toMatchObject({ phase: 'checking', processedFiles: 4, updateStatusMessage: 'Hashing.' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(count('get_client_update_progress')).toBe(2);
    // The check ends while the second poll is still out.
    prepare.release(plan());
    await check;
    progress.release({ ...idleProgress, isActive: true, phase: 'verifying', totalFiles: 20, processedFiles: 19, message: 'Late.' });
    await flush();
    expect(clientUpdate.get()).toMatchObject({ phase: 'ready', updateStatusMessage: null });
    await vi.advanceTimersByTimeAsync(5000);
    expect(count('get_client_update_progress')).toBe(2);
  });

  it('ignores an idle, empty snapshot and a failed poll', async () => {
    vi.useFakeTimers();
    const { flows, clientUpdate } = setup();
    bridge.hold('prepare_client_update');
    bridge.script('get_client_update_progress', { resolve: idleProgress }, { reject: new Error('locked') });
    void flows.refreshClientUpdate();
    await flush();
    const before = clientUpdate.get();
    await vi.advanceTimersByTimeAsync(1000);
    expect(clientUpdate.get()).toBe(before);
  });
});

describe('the client repair', () => {
  const applied = { releaseVersion: '1.0.4', updatedFiles: 3, downloadedBytes: 3000, updatedPaths: [], canLaunch: true, summary: summary({ healthyFiles: 10, missingFiles: 0, bytesToDownload: 0 }) };

  it('polls the download under the busy name and ends updated', async () => {
    vi.useFakeTimers();
    const { flows, clientUpdate, busy } = setup();
    bridge.script('get_update_channel_state', { resolve: channel() });
    bridge.script('prepare_client_update', { resolve: plan() });
    await flows.refreshClientUpdate();
    const apply = bridge.hold('apply_client_update');
    const progress = bridge.hold('get_client_update_progress');
    const running = flows.applyClientUpdate();
    await flush();
    expect(clientUpdate.get()).toMatchObject({ phase: 'updating', indeterminate: true, progressPercent: 70, updateStage: 'preparing', updateStatusMessage: 'Preparing client repair downloads.' });
    expect(bridge.calls.find((c) => c.name === 'apply_client_update')!.args).toEqual({
      payload: { gameWorkingDirectory: '  /games/pelmo  ', maxParallelDownloads: 4, forceFullRepair: false },
    });
    progress.release({ ...idleProgress, isActive: true, phase: 'downloading', totalFiles: 3, totalDownloadBytes: 3000, downloadedBytes: 1500, currentFilePath: 'data/b.pak' });
    await flush();
    expect(clientUpdate.get()).toMatchObject({ phase: 'updating', progressPercent: 47, downloadedBytes: 1500, bytesToDownload: 3000, currentFilePath: 'data/b.pak', indeterminate: false });
    apply.release(applied);
    await running;
    expect(clientUpdate.get()).toMatchObject({ phase: 'updated', progressPercent: 100, canLaunch: true, hasPendingRepairs: false, repairedFiles: 3 });
    expect(busy).toEqual(['update', null]);
  });

  it('a check asked for during a repair sends nothing and leaves the repair\'s progress', async () => {
    vi.useFakeTimers();
    const { flows, clientUpdate } = setup();
    bridge.script('get_update_channel_state', { resolve: channel() });
    bridge.script('prepare_client_update', { resolve: plan() });
    await flows.refreshClientUpdate();
    const apply = bridge.hold('apply_client_update');
    bridge.script('get_client_update_progress', { resolve: { ...idleProgress, isActive: true, phase: 'downloading', totalFiles: 3, totalDownloadBytes: 3000, downloadedBytes: 1500 } });
    const running = flows.applyClientUpdate();
    await flush();
    await flows.refreshClientUpdate({ silent: true });
    expect(count('prepare_client_update')).toBe(1);
    expect(clientUpdate.get().phase).toBe('updating');
    apply.release(applied);
    await running;
    expect(clientUpdate.get().phase).toBe('updated');
    await flows.refreshClientUpdate({ silent: true });
    expect(count('prepare_client_update')).toBe(2);
  });

  it.each([
    ['its plan', (prepare: ReturnType<FakeBridge['hold']>) => prepare.release(plan())],
    ['its failure', (prepare: ReturnType<FakeBridge['hold']>) => prepare.fail({ code: 'SECURITY_API_REQUEST_UNREACHABLE', message: 'Late.' })],
  ])('a check that answers with %s after a repair began leaves the repair its state and its poll', async (_name, answer) => {
    vi.useFakeTimers();
    const { flows, clientUpdate } = setup();
    bridge.script('get_update_channel_state', { resolve: channel() });
    const prepare = bridge.hold('prepare_client_update');
    const apply = bridge.hold('apply_client_update');
    const downloading = (downloadedBytes: number) => ({
      resolve: { ...idleProgress, isActive: true, phase: 'downloading', totalFiles: 3, totalDownloadBytes: 3000, downloadedBytes },
    });
    bridge.script('get_client_update_progress', { resolve: { ...idleProgress, isActive: true, phase: 'verifying', totalFiles: 20, processedFiles: 4 } });
    // The check that Browse starts 700 ms after a new folder is under way...
    const check = flows.refreshClientUpdate();
    await flush();
    expect(clientUpdate.get().phase).toBe('checking');
    // ...when the settings' full repair starts.
    bridge.script('get_client_update_progress', downloading(600), downloading(1500), downloading(2400));
    const repair = flows.applyFullClientRepair();
    await flush();
    expect(clientUpdate.get()).toMatchObject({ phase: 'updating', downloadedBytes: 600 });

    answer(prepare);
    await check;
    expect(clientUpdate.get()).toMatchObject({ phase: 'updating', downloadedBytes: 600, lastError: null });
    // The repair's poll goes on and keeps writing its progress.
    await vi.advanceTimersByTimeAsync(1000);
    expect(clientUpdate.get()).toMatchObject({ phase: 'updating', downloadedBytes: 1500 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(clientUpdate.get()).toMatchObject({ phase: 'updating', downloadedBytes: 2400 });
    apply.release(applied);
    await repair;
    expect(clientUpdate.get()).toMatchObject({ phase: 'updated', progressPercent: 100 });
  });

  it.each([
    ['a required launcher update', 'A launcher update is required before you can continue.', 'en'],
    ['a required launcher update, in French', 'Une mise a jour du launcher est requise avant de continuer.', 'fr'],
  ])('fails at once on %s and downloads nothing', async (_name, text, language) => {
    const { flows, clientUpdate } = setup({ language });
    bridge.script('get_update_channel_state', { resolve: requiredChannel });
    await flows.applyClientUpdate();
    expect(clientUpdate.get()).toMatchObject({ phase: 'error', updateStage: 'failed', lastError: text });
    expect(count('apply_client_update')).toBe(0);
  });

  it('shows the native message of a failed repair and hands a full repair\'s failure back', async () => {
    const { flows, clientUpdate } = setup();
    const broken = { code: 'UPDATE_DOWNLOAD_FAILED', message: "The launcher could not download 'data/a.pak'." };
    bridge.script('get_update_channel_state', { resolve: channel() });
    bridge.script('apply_client_update', { reject: broken });
    await expect(flows.applyClientUpdate()).resolves.toBeUndefined();
    expect(clientUpdate.get()).toMatchObject({ phase: 'error', updateStage: 'failed', lastError: broken.message, currentFilePath: null, estimatedSecondsRemaining: null });
    await expect(flows.applyFullClientRepair()).rejects.toBe(broken);
    expect((bridge.calls.filter((c) => c.name === 'apply_client_update').at(-1)!.args as { payload: { forceFullRepair: boolean } }).payload.forceFullRepair).toBe(true);
  });

  it('a missing folder fails the repair with the dictionary text', async () => {
    const { flows, clientUpdate } = setup({ gameWorkingDirectory: '' });
    await flows.applyClientUpdate();
    expect(clientUpdate.get().lastError).toBe('Set the game working directory before launching the game.');
    expect(bridge.calls).toEqual([]);
  });
});

describe('the launcher check and install', () => {
  it('a failed silent check keeps a known requirement in the error phase without a text', async () => {
    const { flows, launcherUpdate, unavailable } = setup();
    bridge.script('get_update_channel_state', { resolve: requiredChannel }, { reject: { code: 'SECURITY_API_REQUEST_TIMEOUT', message: 'Timed out.' } });
    await flows.refreshLauncherUpdate({ silent: true });
    await expect(flows.refreshLauncherUpdate({ silent: true })).resolves.toBeUndefined();
    expect(launcherUpdate.get()).toMatchObject({ phase: 'error', isRequired: true, lastError: null, downloadUrl: requiredChannel.launcherDownloadUrl });
    expect(unavailable).toHaveLength(1);
    bridge.script('get_update_channel_state', { reject: { message: 'Down.' } });
    await flows.refreshLauncherUpdate({ silent: false });
    expect(launcherUpdate.get().lastError).toBe('Down.');
  });

  it('without a link ends in the no-link text and fails', async () => {
    const { flows, launcherUpdate } = setup({ language: 'fr' });
    bridge.script('get_update_channel_state', { resolve: channel({ minimumLauncherVersion: '1.0.0', launcherDownloadUrl: null }) });
    await expect(flows.applyLauncherUpdate()).rejects.toThrow(
      'Le serveur ne fournit pas encore de lien d installation du launcher. Reessayez dans quelques instants.',
    );
    expect(launcherUpdate.get()).toMatchObject({ phase: 'error', canInstall: false });
    expect(count('install_launcher_update')).toBe(0);
  });

  it('installs with the known link after a failed check, polls every 250 ms, and leaves the state alone for later checks', async () => {
    vi.useFakeTimers();
    const { flows, launcherUpdate, busy } = setup();
    bridge.script('get_update_channel_state', { resolve: requiredChannel }, { reject: { message: 'Down.' } });
    await flows.refreshLauncherUpdate({ silent: true });
    const install = bridge.hold('install_launcher_update');
    bridge.script(
      'get_launcher_update_progress',
      { resolve: { isActive: true, phase: 'downloading', totalDownloadBytes: 0, downloadedBytes: 0, message: 'Downloading launcher update installer.' } },
      { resolve: { isActive: true, phase: 'downloading', totalDownloadBytes: 1000, downloadedBytes: 500, message: 'Downloading launcher update installer.' } },
    );
    const running = flows.applyLauncherUpdate();
    await flush(30);
    expect(bridge.calls.find((c) => c.name === 'install_launcher_update')!.args).toEqual({ url: requiredChannel.launcherDownloadUrl });
    expect(launcherUpdate.get()).toMatchObject({ phase: 'downloading', indeterminate: true, progressPercent: 12 });
    await vi.advanceTimersByTimeAsync(250);
    expect(launcherUpdate.get()).toMatchObject({ phase: 'downloading', progressPercent: 45, totalBytes: 1000 });
    // Checks while the install runs read nothing and change nothing.
    const channelCalls = count('get_update_channel_state');
    await expect(flows.refreshLauncherUpdate({ silent: true })).resolves.toBe(launcherUpdate.get());
    expect(count('get_update_channel_state')).toBe(channelCalls);
    install.release(null);
    await running;
    expect(launcherUpdate.get()).toMatchObject({
      phase: 'installing',
      progressPercent: 94,
      estimatedSecondsRemaining: 0,
      statusMessage: 'Downloading launcher update installer.',
    });
    const polls = count('get_launcher_update_progress');
    await vi.advanceTimersByTimeAsync(1000);
    expect(count('get_launcher_update_progress')).toBe(polls);
    expect(busy).toEqual(['launcher-update', null]);
  });

  it('a failed install shows the native message unchanged and fails', async () => {
    const { flows, launcherUpdate, unavailable } = setup();
    const refused = { code: 'EXTERNAL_URL_INVALID', message: 'Only http and https links can be opened.' };
    bridge.script('get_update_channel_state', { resolve: requiredChannel });
    bridge.script('install_launcher_update', { reject: refused });
    await expect(flows.applyLauncherUpdate()).rejects.toBe(refused);
    expect(launcherUpdate.get()).toMatchObject({ phase: 'error', lastError: refused.message, indeterminate: false });
    expect(unavailable).toEqual([]);
  });

  it('tells the launch flow what blocks it', async () => {
    const { flows, clientUpdate } = setup({ language: 'fr' });
    expect(flows.updateGates()).toMatchObject({ hasBlockingRepairs: false, launcherUpdateRequired: false, launcherBlockedText: null, clientPhase: 'idle' });
    clientUpdate.set({ phase: 'ready', hasPendingRepairs: true, canLaunch: false, maintenanceMode: true, maintenanceMessage: 'Back at noon.' });
    bridge.script('get_update_channel_state', { resolve: requiredChannel });
    await flows.refreshLauncherUpdate({ silent: true });
    expect(flows.updateGates()).toEqual({
      hasBlockingRepairs: true,
      launcherUpdateRequired: true,
      launcherBlockedText: 'Une mise a jour du launcher est requise avant de continuer.',
      clientPhase: 'ready',
      maintenanceMode: true,
      maintenanceMessage: 'Back at noon.',
      clientLastError: null,
    });
  });

  it('does nothing when a fresh check requires nothing', async () => {
    const { flows, launcherUpdate } = setup();
    bridge.script('get_update_channel_state', { resolve: channel() });
    await flows.applyLauncherUpdate();
    expect(launcherUpdate.get()).toMatchObject({ phase: 'ready', progressPercent: 100 });
    expect(count('install_launcher_update')).toBe(0);
  });
});
