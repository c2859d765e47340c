// @vitest-environment jsdom
import '../../testing/page';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createInitialClientUpdateState,
  createInitialLauncherUpdateState,
  type ClientUpdateState,
  type LauncherUpdateState,
} from '../../controller/updateFlows';
import { I18nProvider } from '../../i18n';
import { HeroUpdatePanel } from './HeroUpdatePanel';

const client = (c: Partial<ClientUpdateState> = {}): ClientUpdateState => ({ ...createInitialClientUpdateState(), ...c });
const launcher = (l: Partial<LauncherUpdateState> = {}): LauncherUpdateState => ({ ...createInitialLauncherUpdateState('0.9.9'), phase: 'ready', ...l });

function panel(c: ClientUpdateState, l: LauncherUpdateState = launcher(), language = 'en') {
  return (
    <I18nProvider language={language}>
      <HeroUpdatePanel clientUpdate={c} launcherUpdate={l} gameRunning={false} gameWorkingDirectory="/games" busyAction={null} />
    </I18nProvider>
  );
}

const tile = (id: string) => screen.getByTestId(id).querySelector('[data-tile-value]')!.textContent;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the update panel', () => {
  it('names its bar by the title, gives its value, and leaves it out while indeterminate', () => {
    const view = render(panel(client({ phase: 'ready', manifestVersion: '1.0.4', progressPercent: 100, expectedFiles: 3 })));
    const bar = screen.getByRole('progressbar', { name: 'Client verified and ready to play' });
    expect(bar.getAttribute('aria-valuenow')).toBe('100');
    expect(screen.getByTestId('update-details').textContent).toBe('3 validated files');
    expect(screen.queryByTestId('update-grid')).toBeNull();
    view.rerender(panel(client({ phase: 'updating', indeterminate: true, updateStage: 'preparing', progressPercent: 12 })));
    expect(screen.getByRole('progressbar', { name: 'Client update in progress' }).hasAttribute('aria-valuenow')).toBe(false);
  });

  it('counts the elapsed time of a check and starts afresh when the repair begins', async () => {
    const view = render(panel(client({ phase: 'checking', progressPercent: 8, expectedFiles: 1200, updateStage: 'verifying', updateStatusMessage: 'Debug log: v.log', currentFilePath: 'logs/v.log' })));
    expect(screen.getByTestId('update-details').textContent).toBe('8% • 00h 00m 00s elapsed');
    await act(async () => void vi.advanceTimersByTime(65_000));
    expect(screen.getByTestId('update-details').textContent).toBe(`${Math.round(8 + 80 * (1 - Math.exp(-65 / 18)))}% • 00h 01m 05s elapsed`);
    expect(tile('tile-elapsed')).toBe('00h 01m 05s');
    expect(tile('tile-activity')).toBe('Local BLAKE3 scan in progress');
    expect(tile('tile-overall')).toBe(`86% • ${(1200).toLocaleString()} target files`);
    view.rerender(panel(client({ phase: 'updating', updateStage: 'preparing', filesToRepair: 3 })));
    expect(tile('tile-elapsed')).toBe('00h 00m 00s');
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(tile('tile-elapsed')).toBe('00h 00m 03s');
  });

  it('advances the downloaded amount every 200 ms at the speed, never past the whole download', async () => {
    const downloading = client({
      phase: 'updating',
      updateStage: 'downloading',
      progressPercent: 47,
      downloadedBytes: 1024 * 1024,
      bytesToDownload: 2 * 1024 * 1024,
      downloadSpeedBytesPerSecond: 512 * 1024,
      filesToRepair: 3,
      repairedFiles: 1,
      currentFilePath: 'data/maps/north.pak',
    });
    const view = render(panel(downloading));
    expect(tile('tile-downloaded')).toBe('1.00 MB / 2.00 MB');
    expect(tile('tile-speed')).toBe('512.0 KB/s');
    expect(tile('tile-current-file')).toBe('.../maps/north.pak');
    expect(tile('tile-overall')).toBe('47% • 1/3');
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(tile('tile-downloaded')).toBe('1.50 MB / 2.00 MB');
    expect(tile('tile-remaining')).toBe('1s');
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(tile('tile-downloaded')).toBe('2.00 MB / 2.00 MB');
    // A new poll sets the amount back to what was really downloaded.
    view.rerender(panel({ ...downloading, downloadedBytes: 1.25 * 1024 * 1024 }));
    expect(tile('tile-downloaded')).toBe('1.25 MB / 2.00 MB');
  });

  it('announces a new phase once, not each new message of the same phase', () => {
    const view = render(panel(client({ phase: 'checking', updateStatusMessage: 'Fetching update channel state.' })));
    const live = screen.getByRole('status');
    expect(live.getAttribute('aria-live')).toBe('polite');
    expect(live.textContent).toBe('Scanning client files. Fetching update channel state.');
    view.rerender(panel(client({ phase: 'checking', updateStatusMessage: 'Hashed 3 of 9 files.' })));
    expect(live.textContent).toBe('Scanning client files. Fetching update channel state.');
    view.rerender(panel(client({ phase: 'error', lastError: 'Refused.' })));
    expect(live.textContent).toBe('Client verification unavailable. Refused.');
  });

  it('shows the launcher grid while the installer downloads, in the player\'s language', () => {
    render(
      panel(
        client({ phase: 'checking' }),
        launcher({ phase: 'downloading', isRequired: true, canInstall: true, minimumVersion: '1.0.0', indeterminate: true, progressPercent: 12 }),
        'fr',
      ),
    );
    expect(screen.getByTestId('update-grid').dataset.grid).toBe('launcher');
    expect(screen.getByTestId('update-title').textContent).toBe('Téléchargement de la mise à jour du launcher');
    expect(tile('tile-remaining')).toBe('Calcul en cours...');
    expect(tile('tile-target-version')).toBe('1.0.0');
    expect(tile('tile-overall')).toBe('12% • 0 B');
    expect(screen.getByTestId('update-details').textContent).toBe('Version 0.9.9 -> 1.0.0');
  });
});
