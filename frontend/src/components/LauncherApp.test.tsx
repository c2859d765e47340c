// @vitest-environment jsdom
import '../testing/page';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountDocumentSplash, removeMountedSplash } from '../testing/documentSplash';
import { flush, installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { LauncherApp } from './LauncherApp';
// The signed-in page is a lazy chunk: loaded here once, at collection, so no
// test's wait pays for compiling it on a loaded machine.
import './MainPage';
import './PageSwitch';
import '../content/store';

const saved = {
  authToken: 'tok',
  account: { uid: 7, username: ' Demo ', email: ' ', donateCoin: 'x' },
  remembered: true,
  loggedInAt: '2025-03-05T14:07:00.000Z',
};

let bridge: FakeBridge | null = null;
beforeEach(() => {
  mountDocumentSplash();
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('launcher-auth-session', 'old');
  sessionStorage.setItem('launcher-auth-session', 'old');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  removeMountedSplash();
  document.body.classList.remove('textured');
  bridge?.uninstall();
  bridge = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A saved sign-in that a logout's clear removes, as the launcher's file is.
function bridgeWithSavedSignIn(): FakeBridge {
  const installed = installFakeBridge();
  let stored: unknown = saved;
  installed.script('load_saved_auth_session', () => stored);
  installed.script('clear_saved_auth_session', () => {
    stored = null;
    return null;
  });
  return installed;
}

function app() {
  return render(
    <StrictMode>
      <LauncherApp />
    </StrictMode>,
  );
}

describe('LauncherApp in the preview', () => {
  it('shows the splash for 1400 ms, then the sign-in page with the default version, and calls nothing', async () => {
    vi.useFakeTimers();
    app();
    expect(screen.getByTestId('splash')).toBeTruthy();
    expect(screen.getByTestId('version-corner').textContent).toBe('v0.9.9');
    // The sign-in page is fetched once the splash has been drawn, and the
    // page's grain comes with it.
    expect(screen.queryByTestId('login-page')).toBeNull();
    expect(document.body.classList.contains('textured')).toBe(false);
    await act(async () => {
      vi.advanceTimersByTime(1399);
    });
    await act(async () => {
      await vi.dynamicImportSettled();
    });
    const beneath = () => screen.getByTestId('login-page').closest('[inert]');
    expect(document.body.classList.contains('textured')).toBe(true);
    expect(screen.queryByTestId('splash')).not.toBeNull();
    expect(beneath()).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    // The page beneath is usable at once; the splash leaves over its own frames.
    expect(beneath()).toBeNull();
    expect(screen.getByTestId('login-page')).toBeTruthy();
    expect(localStorage.getItem('launcher-auth-session')).toBeNull();
    expect(sessionStorage.getItem('launcher-auth-session')).toBeNull();
  });

  it('keeps the language chosen on the sign-in page in browser storage', async () => {
    app();
    fireEvent.change(await screen.findByTestId('language-picker'), { target: { value: 'fr' } });
    await waitFor(() => expect(document.documentElement.lang).toBe('fr'));
    expect(JSON.parse(localStorage.getItem('launcher-settings')!).language).toBe('fr');
  });
});

describe('LauncherApp inside the shell', () => {
  it('runs start-up once under StrictMode and restores a saved sign-in', async () => {
    bridge = installFakeBridge();
    bridge.script('load_saved_auth_session', { resolve: saved });
    bridge.script('get_runtime_config', { resolve: { launcherVersion: '0.9.9', defaultGameWorkingDirectory: null } });
    app();
    expect(await screen.findByTestId('main-page', {}, { timeout: 20000 })).toBeTruthy();
    expect(screen.getByTestId('player-label').textContent).toBe('Demo');
    await flush();
    expect(bridge.names().filter((n) => n === 'load_launcher_settings')).toHaveLength(1);
    expect(bridge.names().filter((n) => n === 'get_runtime_config')).toHaveLength(1);
    // The settings' userId follows the account.
    await waitFor(() =>
      expect(
        bridge!.calls.filter((c) => c.name === 'save_launcher_settings').map((c) => (c.args as { settings: { userId: string } }).settings.userId),
      ).toContain('Demo'),
    );
  });

  it.each([
    [' 1.2.3 ', 'v1.2.3'],
    ['  ', 'v—'],
  ])('with the running version %j the corner reads %j before the update channel answers', async (launcherVersion, corner) => {
    bridge = installFakeBridge();
    bridge.script('get_runtime_config', { resolve: { launcherVersion, defaultGameWorkingDirectory: null } });
    bridge.hold('get_update_channel_state');
    app();
    await waitFor(() => expect(bridge!.names()).toContain('get_update_channel_state'), { timeout: 20000 });
    expect(screen.getByTestId('version-corner').textContent).toBe(corner);
  });

  it('clears the saved sign-in at logout before it reads it again', async () => {
    bridge = bridgeWithSavedSignIn();
    app();
    fireEvent.click(await screen.findByTestId('account-button', {}, { timeout: 20000 }));
    fireEvent.click(screen.getByTestId('logout'));
    expect(await screen.findByTestId('login-page', {}, { timeout: 20000 })).toBeTruthy();
    await flush(30);
    const order = bridge.names().filter((n) => n.endsWith('saved_auth_session'));
    expect(order.slice(-2)).toEqual(['clear_saved_auth_session', 'load_saved_auth_session']);
    expect(screen.queryByTestId('main-page')).toBeNull();
  });

  it('saves a remembered sign-in and clears an older one without remember-me', async () => {
    bridge = installFakeBridge();
    bridge.script('remote_auth_login', {
      resolve: { success: true, message: '', authToken: 'tok2', account: { uid: 1, username: 'demo', email: null, donateCoin: 0, blocked: false } },
    });
    app();
    fireEvent.change(await screen.findByTestId('login-username'), { target: { value: 'demo' } });
    fireEvent.change(screen.getByTestId('login-password'), { target: { value: 'demo-password' } });
    fireEvent.submit(screen.getByTestId('login-form'));
    expect(await screen.findByTestId('main-page', {}, { timeout: 20000 })).toBeTruthy();
    await flush();
    expect(bridge.names()).toContain('clear_saved_auth_session');
    expect(bridge.names()).not.toContain('save_saved_auth_session');
  });
});

describe('the account lock at sign-out', () => {
  const flags = () => bridge!.calls.filter((c) => c.name === 'set_remote_auth_account_activation_flag').map((c) => c.args);

  it('a player logout relocks the account with the session it ends', async () => {
    bridge = bridgeWithSavedSignIn();
    bridge.script('set_remote_auth_account_activation_flag', { resolve: { success: true, blocked: true, message: '' } });
    app();
    fireEvent.click(await screen.findByTestId('account-button', {}, { timeout: 20000 }));
    fireEvent.click(screen.getByTestId('logout'));
    expect(await screen.findByTestId('login-page', {}, { timeout: 20000 })).toBeTruthy();
    await waitFor(() => expect(flags()).toEqual([{ payload: { authToken: 'tok', accountUsername: 'Demo', blocked: true } }]));
  });

  it('a token the service rejects signs the player out without a relock', async () => {
    bridge = bridgeWithSavedSignIn();
    bridge.script('verify_remote_auth_token', { reject: { code: 'REMOTE_AUTH_REQUEST_REJECTED', message: 'Invalid token' } });
    app();
    // The refusal may land before the signed-in page's chunk does.
    await waitFor(() => expect(bridge!.names()).toContain('verify_remote_auth_token'));
    expect(await screen.findByTestId('login-page', {}, { timeout: 20000 })).toBeTruthy();
    await flush(30);
    expect(bridge.names()).toContain('clear_saved_auth_session');
    expect(flags()).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith(
      'Logging out after launcher session expiry:',
      'The launcher login expired. Logout will be completed as soon as the current game session is finished.',
    );
  });
});

// A browser moves focus off an element once it sits in an inert subtree (the
// focus fixup rule); jsdom does not, so the tests do it for the page.
function blurWhenMadeInert(): () => void {
  const observer = new MutationObserver(() => {
    const active = document.activeElement;
    if (active instanceof HTMLElement && active.closest('[inert]')) active.blur();
  });
  observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['inert'] });
  return () => observer.disconnect();
}

describe('a dialog from the account menu', () => {
  // Each dialog is a chunk of its own: it first renders a moment after the
  // page behind it went inert, by when focus may have left the account button.
  it.each([
    ['open-settings', 'settings-dialog', 'settings-close'],
    ['open-admin', 'admin-panel', 'admin-close'],
  ])('%s: closing hands focus back to the account button', async (entry, dialogId, closeId) => {
    bridge = bridgeWithSavedSignIn();
    bridge.script('get_launcher_admin_access', { resolve: { canManageLauncherContent: true, qualifyingCharacterCount: 0 } });
    for (const list of ['slides', 'floating_menu', 'header_menu', 'news']) bridge.script(`get_admin_launcher_${list}`, { resolve: [] });
    const stop = blurWhenMadeInert();
    try {
      app();
      const account = await screen.findByTestId('account-button', {}, { timeout: 20000 });
      await waitFor(() => expect(account.closest('[inert]')).toBeNull(), { timeout: 20000 });
      account.focus();
      fireEvent.click(account);
      fireEvent.click(await screen.findByTestId(entry, {}, { timeout: 20000 }));
      const dialog = await screen.findByTestId(dialogId, {}, { timeout: 20000 });
      await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
      fireEvent.click(screen.getByTestId(closeId));
      await waitFor(() => expect(screen.queryByTestId(dialogId)).toBeNull());
      // Focus is back by the time the dialog has left the page.
      expect(document.activeElement).toBe(screen.getByTestId('account-button'));
    } finally {
      stop();
    }
  });
});
