import { describe, expect, it } from 'vitest';
import {
  createInitialClientUpdateState,
  createInitialLauncherUpdateState,
  type ClientUpdateState,
  type LauncherUpdateState,
} from '../../controller/updateFlows';
import { dictionaryFor } from '../../i18n';
import {
  currentActivityText,
  describeUpdatePanel,
  formatBytes,
  formatElapsedClock,
  formatRemaining,
  formatSpeed,
  mainButton,
  panelView,
  shortFilePath,
  stageLabel,
  stageRemainingText,
  stageSpeedText,
  updatingMessage,
} from './updatePanel';

const t = dictionaryFor('en').heroUpdater;
const client = (c: Partial<ClientUpdateState> = {}): ClientUpdateState => ({ ...createInitialClientUpdateState(), ...c });
const launcher = (l: Partial<LauncherUpdateState> = {}): LauncherUpdateState => ({ ...createInitialLauncherUpdateState('0.9.9'), phase: 'ready', ...l });
const required = (l: Partial<LauncherUpdateState> = {}) =>
  launcher({ phase: 'required', isRequired: true, canInstall: true, minimumVersion: '1.0.0', downloadUrl: 'http://h/i', ...l });
const blocking = { hasPendingRepairs: true, canLaunch: false, expectedFiles: 10, healthyFiles: 7, missingFiles: 2, filesToRepair: 3, bytesToDownload: 1536 };

describe('formatters', () => {
  it.each([
    [1023, undefined, '1023 B'],
    [1536, undefined, '1.5 KB'],
    [0, undefined, '0 B'],
    [5 * 1024 * 1024, 2, '5.00 MB'],
    [3 * 1024 ** 5, undefined, '3072.0 TB'],
  ])('formatBytes(%d, %s) = %s', (n, decimals, text) => expect(formatBytes(n, decimals)).toBe(text));

  it.each([
    [Number.NaN, '—'],
    [-1, '—'],
    [0, '0 B/s'],
    [2048, '2.0 KB/s'],
  ])('formatSpeed(%d) = %s', (v, text) => expect(formatSpeed(v)).toBe(text));

  it.each([
    [3700, '1h 1m'],
    [320, '5m 20s'],
    [45, '45s'],
    [0, '—'],
    [null, '—'],
  ])('formatRemaining(%s) = %s', (s, text) => expect(formatRemaining(s)).toBe(text));

  it.each([
    [65, '00h 01m 05s'],
    [-3, '00h 00m 00s'],
    [360_061.7, '100h 01m 01s'],
  ])('formatElapsedClock(%d) = %s', (s, text) => expect(formatElapsedClock(s)).toBe(text));
});

describe('the small texts', () => {
  it.each([
    ['a/b/c/d.pak', '.../c/d.pak'],
    ['C:\\Games\\Pelmo\\data\\d.pak', '.../data/d.pak'],
    ['c/d.pak', 'c/d.pak'],
    [null, 'Waiting for file activity'],
  ])('shortFilePath(%s) = %s', (p, text) => expect(shortFilePath(p, t)).toBe(text));

  it.each([
    ['data/x/a.pak', 'Hashing.', '.../x/a.pak'],
    ['logs/client-verification.LOG', 'Hashed 4 of 9 files.', 'Hashed 4 of 9 files.'],
    ['logs/client-verification.log', 'Debug log: logs/client-verification.log', 'Local BLAKE3 scan in progress'],
    ['logs/client-verification.log', null, 'Local BLAKE3 scan in progress'],
  ])('currentActivityText(%s, %s) = %s', (p, m, text) => expect(currentActivityText(p, m, t)).toBe(text));

  it.each([
    ['applying', 'Server note.', 'Download complete. Installing repaired files.'],
    ['verifying', null, 'Download complete. Finalizing repaired files.'],
    ['downloading', 'Retrying \'a.pak\' (2/3).', 'Retrying \'a.pak\' (2/3).'],
    ['downloading', null, t.messages.defaultDownloading],
  ] as const)('updatingMessage at %s', (stage, message, text) => {
    expect(updatingMessage({ updateStage: stage, updateStatusMessage: message }, t)).toBe(text);
  });

  it.each([
    ['downloading', 'Downloading', '2.0 KB/s', null, '—'],
    ['applying', 'Installing', '0 B/s', null, '0s'],
    ['completed', 'Completed', '0 B/s', 30, '30s'],
    ['preparing', 'Preparing', 'Preparing transfer', null, 'Calculating...'],
    ['failed', 'Updating', '—', null, '—'],
    [null, 'Updating', '—', 0, '—'],
  ] as const)('stage %s: label, speed, remaining', (stage, label, speed, remaining, remainingText) => {
    expect(stageLabel(stage, t)).toBe(label);
    expect(stageSpeedText({ updateStage: stage, downloadSpeedBytesPerSecond: 2048 }, t)).toBe(speed);
    expect(stageRemainingText(remaining, stage, t)).toBe(remainingText);
  });
});

describe('the descriptor', () => {
  const row = (c: ClientUpdateState, l: LauncherUpdateState = launcher()) => describeUpdatePanel(c, l, t);

  it.each([
    [
      '2: checking with a file',
      client({ phase: 'checking', currentFilePath: 'a/b/c.pak', updateStatusMessage: 'Fetching update manifest.' }),
      ['Verification', 'Scanning client files', 'Fetching update manifest.', 'Checking...', '.../b/c.pak'],
    ],
    ['2: checking with a count', client({ phase: 'checking', expectedFiles: 1200 }), ['Verification', 'Scanning client files', t.messagesLong.scanningExplain, 'Checking...', '1200 expected files']],
    ['2: checking with nothing yet', client({ phase: 'checking' }), ['Verification', 'Scanning client files', t.messagesLong.scanningExplain, 'Checking...', 'Preparing update plan']],
    [
      '3: updating',
      client({ phase: 'updating', updateStage: 'downloading', progressPercent: 47 }),
      ['Update', 'Client update in progress', t.messages.defaultDownloading, 'Updating...', 'Downloading • 47%'],
    ],
    [
      '4: maintenance with blocking repairs',
      client({ ...blocking, phase: 'ready', maintenanceMode: true, maintenanceMessage: 'Back at noon.' }),
      ['Maintenance', 'Updates temporarily unavailable', 'Back at noon.', 'Repair Client', 'Maintenance active'],
    ],
    [
      '5: a failed check with a release',
      client({ phase: 'error', lastError: 'The service refused the manifest.', manifestVersion: '1.0.4' }),
      ['Client', 'Client verification unavailable', 'The service refused the manifest.', 'Retry', 'Release 1.0.4'],
    ],
    [
      '5: a failed repair with blocking repairs',
      client({ ...blocking, phase: 'error', healthyFiles: 0 }),
      ['Client', 'Client verification unavailable', 'The launcher cannot verify the client right now.', 'Install Client', 'No release loaded'],
    ],
    [
      '6: blocking repairs',
      client({ ...blocking, phase: 'ready' }),
      ['Client incomplete', 'Files need to be installed or repaired', 'The launcher found 3 file(s) to repair before launch.', 'Repair Client', '7/10 healthy • 1.5 KB to download'],
    ],
    [
      '6: every file missing',
      client({ ...blocking, phase: 'ready', missingFiles: 10, healthyFiles: 3 }),
      ['Client incomplete', 'Files need to be installed or repaired', 'The launcher found 3 file(s) to repair before launch.', 'Install Client', '3/10 healthy • 1.5 KB to download'],
    ],
    [
      '7: optional repairs',
      client({ ...blocking, phase: 'ready', canLaunch: true, filesToRepair: 1200 }),
      ['Client ready', 'Game can launch with optional files pending', 'The launcher detected 1200 optional repair(s). You can launch now or repair them first.', null, '7/10 healthy • 1.5 KB optional'],
    ],
    [
      '8: verified',
      client({ phase: 'updated', manifestVersion: '1.0.4', expectedFiles: 4321 }),
      ['Client ready', 'Client verified and ready to play', 'All required files match release 1.0.4.', null, '4321 validated files'],
    ],
    ['9: nothing known', client(), ['Stable resonance', 'Ready for client verification', t.messagesLong.chooseFolderExplain, null, 'Select a game folder']],
  ])('row %s', (_name, c, [badge, title, message, actionLabel, details]) => {
    expect(row(c)).toEqual({ badge, title, message, actionLabel, details });
  });

  it.each([
    [
      'downloading a known size',
      required({ phase: 'downloading', progressPercent: 45, downloadedBytes: 512, totalBytes: 1024 }),
      ['Downloading launcher update', t.messagesLong.downloadingLauncherInstaller, 'Downloading...', '45% • 512 B / 1.00 KB'],
    ],
    [
      'downloading an unknown size',
      required({ phase: 'downloading', statusMessage: 'Downloading launcher update installer.' }),
      ['Downloading launcher update', 'Downloading launcher update installer.', 'Downloading...', 'Version 0.9.9 -> 1.0.0'],
    ],
    ['installing', required({ phase: 'installing' }), ['Installing launcher update', t.messagesLong.installerReady, 'Installing...', 'Version 0.9.9 -> 1.0.0']],
    ['restarting', required({ phase: 'restarting', currentVersion: '' }), ['Restarting launcher', t.messagesLong.restartingExplain, 'Restarting...', 'Minimum 1.0.0']],
    ['failed with a link', required({ phase: 'error', lastError: 'The launcher update server returned 404.' }), ['Launcher update required', 'The launcher update server returned 404.', 'Retry Launcher Update', 'Version 0.9.9 -> 1.0.0']],
    ['failed without a link', required({ phase: 'error', canInstall: false }), ['Launcher update required', t.messagesLong.newerLauncherRequired, 'Check Launcher Update', 'Version 0.9.9 -> 1.0.0']],
    ['required with a link', required(), ['Launcher update required', t.messagesLong.launcherInstallExplain, 'Update Launcher', 'Version 0.9.9 -> 1.0.0']],
    ['required without a link', required({ canInstall: false, minimumVersion: null }), ['Launcher update required', t.messagesLong.launcherCheckExplain, 'Check Launcher Update', 'Update required']],
  ])('launcher row: %s, over any client state', (_name, l, [title, message, actionLabel, details]) => {
    expect(row(client({ ...blocking, phase: 'checking' }), l)).toEqual({ badge: 'Launcher', title, message, actionLabel, details });
  });
});

describe('the bar', () => {
  const view = (c: ClientUpdateState, l = launcher(), extra: { gameFolder?: string; elapsed?: number; bytes?: number; gameRunning?: boolean } = {}) =>
    panelView({ client: c, launcher: l, gameFolder: extra.gameFolder ?? '/games', gameRunning: extra.gameRunning ?? false, elapsedSeconds: extra.elapsed ?? 0, interpolatedBytes: extra.bytes ?? 0 });

  it.each([
    ['no folder and idle', view(client(), launcher(), { gameFolder: ' ' }), 72],
    ['idle with a folder', view(client({ progressPercent: 30 })), 30],
    ['checking at the start', view(client({ phase: 'checking', progressPercent: 0 })), 8],
    ['checking after 18 s', view(client({ phase: 'checking', progressPercent: 20 }), launcher(), { elapsed: 18 }), 59],
    ['checking for ever', view(client({ phase: 'checking', progressPercent: 20 }), launcher(), { elapsed: 10_000 }), 88],
    ['checking behind the stored percent', view(client({ phase: 'checking', progressPercent: 97 }), launcher(), { elapsed: 18 }), 97],
    ['a required launcher update', view(client({ phase: 'checking', progressPercent: 50 }), required({ progressPercent: 130 }), { elapsed: 18 }), 100],
  ])('%s → %i %%', (_name, v, percent) => expect(v.barPercent).toBe(percent));

  it('holds the interpolated bytes between the polled amount and the whole download', () => {
    const downloading = client({ phase: 'updating', updateStage: 'downloading', downloadedBytes: 400, bytesToDownload: 1000, downloadSpeedBytesPerSecond: 100, estimatedSecondsRemaining: 6 });
    expect(view(downloading, launcher(), { bytes: 250 })).toMatchObject({ shownDownloaded: 400, shownRemaining: 6 });
    expect(view(downloading, launcher(), { bytes: 649.6 })).toMatchObject({ shownDownloaded: 650, shownRemaining: 4 });
    expect(view(downloading, launcher(), { bytes: 5000 })).toMatchObject({ shownDownloaded: 1000, shownRemaining: 6 });
  });

  it('animates, shimmers and spins as the phases say, and never while a game runs', () => {
    expect(view(client({ phase: 'updating', indeterminate: true }))).toMatchObject({ animated: true, shimmer: true, spinning: true, grid: 'updating' });
    expect(view(client({ phase: 'checking' }), launcher({ phase: 'checking' }))).toMatchObject({ animated: true, spinning: true, grid: 'checking' });
    expect(view(client({ phase: 'checking' }), required({ phase: 'downloading', indeterminate: true }))).toMatchObject({ animated: true, spinning: false, grid: 'launcher' });
    expect(view(client({ phase: 'updating' }), launcher(), { gameRunning: true }).shimmer).toBe(false);
    expect(view(client({ phase: 'ready' }))).toMatchObject({ animated: false, shimmer: false, spinning: false, grid: null });
    expect(view(client({ phase: 'checking' }), required()).grid).toBeNull();
  });
});

describe('the main button', () => {
  const button = (c: ClientUpdateState, l: LauncherUpdateState, busyAction: string | null = null, gameRunning = false, gameFolder = '/games') =>
    mainButton({ client: c, launcher: l, busyAction, gameRunning, gameFolder, descriptor: describeUpdatePanel(c, l, t), playNow: 'Play Now', playLaunching: 'Launching...' });
  const ready = client({ phase: 'ready', manifestVersion: '1.0.4' });

  it.each([
    ['ready', ready, launcher(), null, false, '/games', ['Play Now', false, false, 'play']],
    ['launching', ready, launcher(), 'play', false, '/games', ['Launching...', true, true, 'play']],
    ['no folder', client(), launcher(), null, false, '', ['Play Now', false, false, 'play']],
    ['a game runs', ready, launcher(), null, true, '/games', ['Play Now', true, false, 'play']],
    ['checking', client({ phase: 'checking' }), launcher(), null, false, '/games', ['Checking...', true, false, 'play']],
    ['repairing', client({ ...blocking, phase: 'updating' }), launcher(), 'update', false, '/games', ['Updating...', true, true, 'repair']],
    ['blocking repairs', client({ ...blocking, phase: 'ready' }), launcher(), null, false, '/games', ['Repair Client', false, false, 'repair']],
    ['blocking repairs in maintenance', client({ ...blocking, phase: 'ready', maintenanceMode: true }), launcher(), null, false, '/games', ['Repair Client', true, false, 'repair']],
    ['optional repairs', client({ ...blocking, phase: 'ready', canLaunch: true }), launcher(), null, false, '/games', ['Play Now', false, false, 'play']],
    ['a failed check', client({ phase: 'error' }), launcher(), null, false, '/games', ['Retry', false, false, 'retry']],
    ['a failed check without a folder', client({ phase: 'error' }), launcher(), null, false, ' ', ['Retry', false, false, 'play']],
    ['a failed repair still blocking', client({ ...blocking, phase: 'error' }), launcher(), null, false, '/games', ['Repair Client', false, false, 'repair']],
    ['the launcher checks', ready, launcher({ phase: 'checking' }), null, false, '/games', ['Play Now', true, false, 'play']],
    ['a required launcher update', ready, required(), null, false, '/games', ['Update Launcher', false, false, 'launcher-update']],
    ['a required update over a running check', client({ phase: 'checking' }), required(), null, false, '/games', ['Update Launcher', false, false, 'launcher-update']],
    ['a required update over a running repair', client({ phase: 'updating' }), required(), 'update', false, '/games', ['Update Launcher', false, true, 'launcher-update']],
    ['a required update without a link', ready, required({ canInstall: false }), null, false, '/games', ['Check Launcher Update', false, false, 'launcher-update']],
    ['installing the launcher', ready, required({ phase: 'downloading' }), 'launcher-update', false, '/games', ['Downloading...', true, true, 'launcher-update']],
    ['closing for the installer', ready, required({ phase: 'installing' }), null, false, '/games', ['Installing...', true, false, 'launcher-update']],
  ] as const)('%s', (_name, c, l, busy, gameRunning, folder, [label, disabled, loading, action]) => {
    expect(button(c, l, busy, gameRunning, folder)).toEqual({ label, disabled, loading, action });
  });
});
