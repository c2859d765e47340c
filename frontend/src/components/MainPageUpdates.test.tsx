// @vitest-environment jsdom
// The update panel and the main button on the signed-in page, from the
// start-up check to a repair, and a required launcher update.
import '../testing/page';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { LauncherApp } from './LauncherApp';
import './MainPage';

vi.mock('./main/HeroParticles', () => ({
  HeroParticles: () => null,
  prepareParticleEngine: () => Promise.resolve(),
}));

const saved = { authToken: 'tok', account: { uid: 7, username: 'demo', email: null, donateCoin: 0 }, remembered: true, loggedInAt: '2026-01-01T00:00:00.000Z' };
const channel = (minimumLauncherVersion: string | null = null) => ({
  channel: 'live',
  maintenanceMode: false,
  maintenanceMessage: null,
  minimumLauncherVersion,
  launcherDownloadUrl: 'http://127.0.0.1:9/downloads/launcher-installer',
  manifestAvailable: true,
  manifest: null,
});
const summary = (healthy: number, missing: number, modified: number) => ({
  expectedFiles: 5,
  healthyFiles: healthy,
  missingFiles: missing,
  modifiedFiles: modified,
  criticalMismatches: 0,
  bytesToDownload: (missing + modified) * 2048,
});

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  bridge = installFakeBridge();
  bridge.script('load_saved_auth_session', { resolve: saved });
  bridge.script('probe_api', { resolve: { apiBaseUrl: 'http://127.0.0.1:9', status: 'ok', service: 'dev', timestamp: '2026-01-01T00:00:00Z' } });
  bridge.script('get_runtime_config', { resolve: { launcherVersion: '0.9.9', defaultGameWorkingDirectory: '/games/pelmo' } });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.restoreAllMocks();
});

const button = () => screen.getByTestId('play-button');

describe('updates on the main page', () => {
  it('checks at start-up, offers the repair, shows it under way and ends ready to play', async () => {
    bridge.script('get_update_channel_state', { resolve: channel() });
    bridge.script(
      'prepare_client_update',
      { resolve: { channelState: channel(), manifest: { releaseVersion: '1.0.1' }, summary: summary(2, 2, 1), repairActions: [{}, {}, {}], hasPendingRepairs: true, canLaunch: false } },
    );
    render(<LauncherApp />);
    await screen.findByTestId('main-page', {}, { timeout: 20000 });
    await waitFor(() => expect(screen.getByTestId('update-title').textContent).toBe('Files need to be installed or repaired'), { timeout: 10000 });
    expect(screen.getByTestId('update-details').textContent).toBe('2/5 healthy • 6.0 KB to download');
    expect(button().textContent).toBe('Repair Client');
    expect(bridge.calls.find((c) => c.name === 'prepare_client_update')!.args).toEqual({ payload: { gameWorkingDirectory: '/games/pelmo' } });

    const apply = bridge.hold('apply_client_update');
    bridge.script('get_client_update_progress', {
      resolve: { isActive: true, phase: 'downloading', currentFilePath: 'data/a.pak', totalFiles: 3, repairedFiles: 0, processedFiles: 0, totalDownloadBytes: 6144, downloadedBytes: 3072, etaSeconds: null, elapsedSeconds: 1, message: 'Downloading client repair data.' },
    });
    fireEvent.click(button());
    // The grid and the button's hold are two writes: both are awaited.
    await waitFor(() => {
      expect(screen.getByTestId('update-grid').dataset.grid).toBe('updating');
      expect(button().textContent).toBe('Updating...');
    }, { timeout: 10000 });
    expect(button().getAttribute('aria-busy')).toBe('true');
    expect((button() as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(screen.getByTestId('tile-downloaded').textContent).toContain('3.00 KB / 6.00 KB'), { timeout: 10000 });

    // A check that the start-up asks for late, on a busy machine after the
    // repair has ended, finds the folder as the repair left it.
    bridge.script(
      'prepare_client_update',
      { resolve: { channelState: channel(), manifest: { releaseVersion: '1.0.1' }, summary: summary(5, 0, 0), repairActions: [], hasPendingRepairs: false, canLaunch: true } },
    );
    apply.release({ releaseVersion: '1.0.1', updatedFiles: 3, downloadedBytes: 6144, updatedPaths: [], canLaunch: true, summary: summary(5, 0, 0) });
    // The record and the button's release are two writes too.
    await waitFor(() => {
      expect(screen.getByTestId('update-title').textContent).toBe('Client verified and ready to play');
      expect(button().textContent).toBe('Play Now');
      expect(screen.getByRole('progressbar', { name: 'Client verified and ready to play' }).getAttribute('aria-valuenow')).toBe('100');
    }, { timeout: 10000 });
    expect(button().getAttribute('aria-busy')).toBe('false');
  });

  it("the settings' full repair waits while the client is being checked", async () => {
    bridge.script('get_update_channel_state', { resolve: channel() });
    const prepare = bridge.hold('prepare_client_update');
    render(<LauncherApp />);
    await screen.findByTestId('main-page', {}, { timeout: 20000 });
    await waitFor(() => expect(bridge.names()).toContain('prepare_client_update'), { timeout: 10000 });
    const account = screen.getByTestId('account-button');
    await waitFor(() => expect(account.closest('[inert]')).toBeNull(), { timeout: 20000 });
    fireEvent.click(account);
    fireEvent.click(await screen.findByTestId('open-settings', {}, { timeout: 20000 }));
    const repair = (await screen.findByTestId('settings-repair', {}, { timeout: 20000 })) as HTMLButtonElement;
    expect(repair.disabled).toBe(true);
    expect(repair.textContent).toBe('Repair Running...');

    prepare.release({ channelState: channel(), manifest: { releaseVersion: '1.0.1' }, summary: summary(5, 0, 0), repairActions: [], hasPendingRepairs: false, canLaunch: true });
    await waitFor(() => expect(repair.disabled).toBe(false), { timeout: 10000 });
    expect(repair.textContent).toBe('Redownload Full Client');
  });

  it('a required launcher update skips the client check and turns the button into the installer', async () => {
    bridge.script('get_update_channel_state', { resolve: channel('1.2.0') });
    const install = bridge.hold('install_launcher_update');
    render(<LauncherApp />);
    await screen.findByTestId('main-page', {}, { timeout: 20000 });
    await waitFor(() => expect(button().textContent).toBe('Update Launcher'), { timeout: 10000 });
    expect(screen.getByTestId('update-details').textContent).toBe('Version 0.9.9 -> 1.2.0');
    expect(screen.getByTestId('version-corner').textContent).toBe('v0.9.9');
    fireEvent.click(button());
    await waitFor(() => expect(bridge.names()).toContain('install_launcher_update'), { timeout: 10000 });
    expect(button().textContent).toBe('Downloading...');
    install.release(null);
    await waitFor(() => expect(screen.getByTestId('update-title').textContent).toBe('Installing launcher update'), { timeout: 10000 });
    expect(button().textContent).toBe('Installing...');
    expect((button() as HTMLButtonElement).disabled).toBe(true);
    expect(bridge.names()).not.toContain('prepare_client_update');
  });
});
