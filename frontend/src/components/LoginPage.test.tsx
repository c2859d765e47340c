// @vitest-environment jsdom
import '../testing/page';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { INITIAL_SECURITY_API_STATE, type SecurityApiState } from '../controller/securityApi';
import { I18nProvider } from '../i18n';
import { installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { LoginPage } from './LoginPage';

const account = { uid: 7, username: 'Demo', email: 'demo@example.test', donateCoin: 12, blocked: false };
const online: SecurityApiState = { ...INITIAL_SECURITY_API_STATE, status: 'online', hasConnectedOnce: true };

let bridge: FakeBridge | null;
beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  bridge?.uninstall();
  vi.restoreAllMocks();
});

function page(props: { language?: string; securityApi?: SecurityApiState; onLogin?: (s: unknown) => void } = {}) {
  const onLogin = vi.fn(props.onLogin);
  const language = props.language ?? 'en';
  const view = render(
    <I18nProvider language={language}>
      <LoginPage
        logoSrc="logo.svg"
        language={language}
        securityApi={props.securityApi ?? online}
        onLogin={onLogin}
        onLanguageChange={() => undefined}
        onCloseWindow={() => undefined}
      />
    </I18nProvider>,
  );
  return { onLogin, view };
}

const type = (testId: string, value: string) => fireEvent.change(screen.getByTestId(testId), { target: { value } });
const notice = () => screen.queryByTestId('login-notice')?.textContent ?? null;

describe('signing in', () => {
  it('hands on the session, saves the password only after the service accepted it, and stores the service name', async () => {
    bridge!.script('remote_auth_login', { resolve: { success: true, message: '', authToken: 'tok', account } });
    const { onLogin } = page();
    await waitFor(() => expect(bridge!.names()).toContain('load_remembered_login_credentials'));
    fireEvent.click(screen.getByTestId('remember-me'));
    expect(bridge!.names()).not.toContain('save_remembered_login_credentials');
    type('login-username', '  demo ');
    type('login-password', 'demo-password');
    fireEvent.submit(screen.getByTestId('login-form'));
    await waitFor(() => expect(onLogin).toHaveBeenCalledTimes(1));
    expect(bridge!.names()).toEqual([
      'load_remembered_login_credentials',
      'remote_auth_login',
      'save_remembered_login_credentials',
    ]);
    expect(bridge!.calls[1].args).toEqual({ payload: { username: 'demo', password: 'demo-password' } });
    expect(bridge!.calls[2].args).toEqual({ credentials: { username: 'Demo', password: 'demo-password' } });
    const session = onLogin.mock.calls[0][0] as { authToken: string; remembered: boolean; loggedInAt: string };
    expect(session).toMatchObject({ authToken: 'tok', account, remembered: true });
    expect(session.loggedInAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(localStorage.getItem('launcher-auth-remembered-login')).toBe('Demo');
    expect(localStorage.getItem('launcher-auth-remember-me')).toBe('true');
  });

  it('is not completed when saving the remembered login fails', async () => {
    bridge!.script('remote_auth_login', { resolve: { success: true, message: '', authToken: 'tok', account } });
    bridge!.script('save_remembered_login_credentials', { reject: { code: 'REMEMBERED_LOGIN_SAVE_FAILED', message: 'disk full' } });
    localStorage.setItem('launcher-auth-remember-me', 'true');
    const { onLogin } = page();
    type('login-username', 'demo');
    type('login-password', 'demo-password');
    fireEvent.submit(screen.getByTestId('login-form'));
    await waitFor(() => expect(notice()).toBe('disk full'));
    expect(onLogin).not.toHaveBeenCalled();
  });

  it.each([
    ['a refusal with its message', { resolve: { success: false, message: 'Invalid credentials.', authToken: '', account } }, 'en', 'Invalid credentials.'],
    ['a refusal without message', { resolve: { success: false, message: '', authToken: '', account } }, 'en', 'The server rejected the login request.'],
    ['a coded error in French', { reject: { code: 'AUTH_USERNAME_INVALID_LENGTH', message: 'x' } }, 'fr', "Votre nom d'utilisateur doit contenir entre 3 et 16 caracteres."],
    ['a coded error only en and fr know, in German', { reject: { code: 'AUTH_USERNAME_REQUIRED', message: 'Please enter your username.' } }, 'de', 'Please enter your username.'],
  ])('shows %s', async (_label, reply, language, text) => {
    bridge!.script('remote_auth_login', reply);
    const { onLogin } = page({ language });
    type('login-username', 'demo');
    type('login-password', 'secret1');
    fireEvent.submit(screen.getByTestId('login-form'));
    await waitFor(() => expect(notice()).toBe(text));
    expect(screen.getByTestId('login-notice').getAttribute('role')).toBe('alert');
    expect(onLogin).not.toHaveBeenCalled();
  });

  it('refuses while the service is unavailable and takes one submission at a time', async () => {
    const recovering: SecurityApiState = { ...online, status: 'recovering', message: '' };
    const { view } = page({ securityApi: recovering, language: 'fr' });
    expect((screen.getByTestId('login-submit') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(screen.getByTestId('login-form'));
    expect(notice()).toBe('Les services sécurisés du launcher sont temporairement indisponibles.');
    view.unmount();
    const gate = bridge!.hold('remote_auth_login');
    page();
    type('login-username', 'demo');
    type('login-password', 'secret1');
    fireEvent.submit(screen.getByTestId('login-form'));
    fireEvent.submit(screen.getByTestId('login-form'));
    expect(bridge!.names().filter((n) => n === 'remote_auth_login')).toHaveLength(1);
    await act(async () => gate.release({ success: false, message: 'no', authToken: '', account }));
  });

  it('fills the form from the remembered login', async () => {
    bridge!.script('load_remembered_login_credentials', { resolve: { username: 'demo', password: 'demo-password' } });
    page();
    await waitFor(() => expect((screen.getByTestId('login-password') as HTMLInputElement).value).toBe('demo-password'));
    expect((screen.getByTestId('login-username') as HTMLInputElement).value).toBe('demo');
  });
});

describe('the other forms', () => {
  it('prefills the login after registering and keeps the notice', async () => {
    bridge!.script('remote_auth_register', { resolve: { success: true, message: '', accountId: 9 } });
    page();
    fireEvent.click(screen.getByTestId('register-link'));
    await screen.findByTestId('register-form');
    type('register-username', ' hero_1 ');
    type('register-email', 'hero@example.test');
    type('register-password', 'hero-pass');
    type('register-confirm', 'hero-pass');
    fireEvent.submit(screen.getByTestId('register-form'));
    expect(notice()).toBe('You must accept the terms of use to create an account.');
    fireEvent.click(screen.getByTestId('register-terms'));
    fireEvent.submit(screen.getByTestId('register-form'));
    await screen.findByTestId('login-form');
    expect(notice()).toBe('Account created. You can now sign in with your credentials.');
    expect((screen.getByTestId('login-username') as HTMLInputElement).value).toBe('hero_1');
    expect((screen.getByTestId('login-password') as HTMLInputElement).value).toBe('hero-pass');
    expect(bridge!.calls.find((c) => c.name === 'remote_auth_register')!.args).toEqual({
      payload: { username: ' hero_1 ', email: 'hero@example.test', password: 'hero-pass', passwordConfirm: 'hero-pass' },
    });
  });

  it('empties the e-mail after a reset request and shows the login form with the notice', async () => {
    bridge!.script('remote_auth_forgot_password', { resolve: { success: true, message: 'Check your inbox.' } });
    page();
    fireEvent.click(screen.getByTestId('forgot-link'));
    await screen.findByTestId('forgot-form');
    type('forgot-email', 'demo@example.test');
    fireEvent.submit(screen.getByTestId('forgot-form'));
    await waitFor(() => expect(notice()).toBe('Check your inbox.'));
    await screen.findByTestId('login-form');
    fireEvent.click(screen.getByTestId('forgot-link'));
    await screen.findByTestId('forgot-form');
    expect((screen.getByTestId('forgot-email') as HTMLInputElement).value).toBe('');
  });
});

describe('the service notice and the accessible parts', () => {
  it.each([
    ['checking', 'en', 'Checking launcher services'],
    ['recovering', 'de', 'Recovering connection'],
    ['offline', 'fr', 'Service temporairement indisponible'],
  ] as const)('%s in %s', (status, language, eyebrow) => {
    page({ securityApi: { ...online, status }, language });
    expect(screen.getByTestId('service-status-notice').textContent).toContain(eyebrow);
  });

  it('shows no notice online; the toggle has a name and a pressed state; the picker falls back to English', () => {
    page({ language: 'xx' });
    expect(screen.queryByTestId('service-status-notice')).toBeNull();
    const toggle = screen.getByTestId('toggle-password');
    expect(toggle.getAttribute('aria-label')).toBe('Password');
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByTestId('login-password') as HTMLInputElement).type).toBe('text');
    expect((screen.getByTestId('language-picker') as HTMLSelectElement).value).toBe('en');
    expect(screen.getByLabelText('Username')).toBe(screen.getByTestId('login-username'));
  });
});
