// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dictionaryFor } from '../i18n';
import { flush, installFakeBridge, type FakeBridge, type Reply } from '../testing/fakeBridge';
import { INITIAL_SECURITY_API_STATE, type SecurityApiState } from './securityApi';
import { createSignIn, REMEMBER_ME_KEY, REMEMBERED_LOGIN_KEY, type SignIn } from './signIn';

const account = { uid: 7, username: 'Demo', email: 'demo@example.test', donateCoin: 12, blocked: false };
const accepted = { resolve: { success: true, message: '', authToken: 'tok', account } };
const online: SecurityApiState = { ...INITIAL_SECURITY_API_STATE, status: 'online', hasConnectedOnce: true };

let bridge: FakeBridge;
let stops: Array<() => void> = [];
beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
});
afterEach(() => {
  stops.forEach((stop) => stop());
  stops = [];
  bridge.uninstall();
  vi.restoreAllMocks();
});

function started(options: { securityApi?: SecurityApiState; language?: string } = {}) {
  const onLogin = vi.fn();
  const signIn = createSignIn({
    language: () => options.language ?? 'en',
    texts: () => dictionaryFor(options.language ?? 'en').login,
    securityApi: () => options.securityApi ?? online,
    onLogin,
    now: () => new Date('2026-02-03T04:05:06.000Z'),
  });
  stops.push(signIn.start());
  return { signIn, onLogin };
}

async function typedLogin(signIn: SignIn, remember: boolean) {
  await flush();
  signIn.setRememberMe(remember);
  signIn.edit({ loginUsername: '  demo ', loginPassword: 'demo-password' });
  bridge.calls.length = 0;
}

describe('signing in', () => {
  it.each([
    [true, ['remote_auth_login', 'save_remembered_login_credentials'], 'Demo'],
    [false, ['remote_auth_login', 'clear_remembered_login_credentials'], null],
  ])('remembering %s: the launcher keeps or forgets the login before the session goes on', async (remember, names, storedName) => {
    bridge.script('remote_auth_login', accepted);
    const { signIn, onLogin } = started();
    await typedLogin(signIn, remember);
    await signIn.submitLogin();
    expect(bridge.names()).toEqual(names);
    expect(bridge.calls[0].args).toEqual({ payload: { username: 'demo', password: 'demo-password' } });
    if (remember) expect(bridge.calls[1].args).toEqual({ credentials: { username: 'Demo', password: 'demo-password' } });
    expect(onLogin.mock.calls).toEqual([[{ authToken: 'tok', account, remembered: remember, loggedInAt: '2026-02-03T04:05:06.000Z' }]]);
    expect(localStorage.getItem(REMEMBERED_LOGIN_KEY)).toBe(storedName);
    expect(localStorage.getItem(REMEMBER_ME_KEY)).toBe(String(remember));
    expect(signIn.form.get()).toMatchObject({ submitting: false, notice: null });
  });

  it.each<[string, Record<string, Reply>, string]>([
    ['a refusal with its message', { remote_auth_login: { resolve: { success: false, message: 'Invalid credentials.' } } }, 'Invalid credentials.'],
    ['a refusal without one', { remote_auth_login: { resolve: { success: false, message: '' } } }, 'The server rejected the login request.'],
    ['a coded failure', { remote_auth_login: { reject: { code: 'AUTH_USERNAME_REQUIRED', message: 'x' } } }, 'Please enter your username.'],
    [
      'a failure to save the remembered login',
      { remote_auth_login: accepted, save_remembered_login_credentials: { reject: { code: 'REMEMBERED_LOGIN_SAVE_FAILED', message: 'disk full' } } },
      'disk full',
    ],
  ])('%s hands on no session and shows why', async (_label, replies, text) => {
    for (const [name, reply] of Object.entries(replies)) bridge.script(name, reply);
    const { signIn, onLogin } = started();
    await typedLogin(signIn, true);
    await signIn.submitLogin();
    expect(onLogin).not.toHaveBeenCalled();
    expect(signIn.form.get()).toMatchObject({ submitting: false, notice: { tone: 'error', message: text }, loginPassword: 'demo-password' });
  });

  it('takes one sign-in at a time', async () => {
    const gate = bridge.hold('remote_auth_login');
    const { signIn } = started();
    await typedLogin(signIn, false);
    const first = signIn.submitLogin();
    await signIn.submitLogin();
    expect(bridge.names()).toEqual(['remote_auth_login']);
    gate.release({ success: false, message: 'no' });
    await first;
    expect(signIn.form.get().submitting).toBe(false);
  });
});

describe('while the security service is away', () => {
  it.each([
    ['submitLogin', { ...online, status: 'recovering', message: 'Reconnecting.' }, 'en', 'Reconnecting.'],
    ['submitRegister', { ...online, status: 'offline', message: '' }, 'fr', 'Les services sécurisés du launcher sont temporairement indisponibles.'],
    ['submitForgot', { ...online, status: 'offline', message: '' }, 'de', 'The launcher secure services are temporarily unavailable.'],
  ] as const)('%s sends nothing and says so', async (step, securityApi, language, text) => {
    const { signIn } = started({ securityApi, language });
    await flush();
    signIn.edit({ loginUsername: 'demo', loginPassword: 'p', termsAccepted: true, forgotEmail: 'a@b.c' });
    await signIn[step]();
    expect(bridge.names()).toEqual(['load_remembered_login_credentials']);
    expect(signIn.form.get().notice).toEqual({ tone: 'error', message: text });
  });
});

describe('the other forms', () => {
  it('creates an account only with the terms accepted and then offers the login filled in', async () => {
    bridge.script('remote_auth_register', { resolve: { success: false, message: '' } }, { resolve: { success: true, message: '' } });
    const { signIn } = started();
    signIn.switchMode('register');
    signIn.edit({ registerUsername: ' hero_1 ', registerEmail: 'hero@example.test', registerPassword: 'hp', registerPasswordConfirm: 'hp' });
    await signIn.submitRegister();
    expect(signIn.form.get().notice?.message).toBe('You must accept the terms of use to create an account.');
    expect(bridge.names()).not.toContain('remote_auth_register');
    signIn.edit({ termsAccepted: true });
    await signIn.submitRegister();
    expect(signIn.form.get()).toMatchObject({ mode: 'register', notice: { tone: 'error', message: 'The server rejected the account creation request.' } });
    await signIn.submitRegister();
    expect(signIn.form.get()).toMatchObject({
      mode: 'login',
      submitting: false,
      termsAccepted: false,
      loginUsername: 'hero_1',
      loginPassword: 'hp',
      notice: { tone: 'success', message: 'Account created. You can now sign in with your credentials.' },
    });
  });

  it('asks for a reset, keeping the address after a refusal and emptying it after success', async () => {
    bridge.script('remote_auth_forgot_password', { resolve: { success: false, message: '' } }, { resolve: { success: true, message: '' } });
    const { signIn } = started();
    signIn.switchMode('forgot');
    signIn.edit({ forgotEmail: 'demo@example.test' });
    await signIn.submitForgot();
    expect(signIn.form.get()).toMatchObject({ mode: 'forgot', forgotEmail: 'demo@example.test', notice: { message: 'The server rejected the request.' } });
    await signIn.submitForgot();
    expect(bridge.calls.filter((c) => c.name === 'remote_auth_forgot_password').map((c) => c.args)).toEqual([
      { payload: { email: 'demo@example.test' } },
      { payload: { email: 'demo@example.test' } },
    ]);
    expect(signIn.form.get()).toMatchObject({
      mode: 'login',
      forgotEmail: '',
      notice: { tone: 'success', message: 'If this address exists, a password reset email has just been sent.' },
    });
  });
});

describe('remember me', () => {
  it('starts from the stored choice and name, and unticking forgets both at once', async () => {
    localStorage.setItem(REMEMBER_ME_KEY, 'true');
    localStorage.setItem(REMEMBERED_LOGIN_KEY, ' demo ');
    bridge.script('clear_remembered_login_credentials', { reject: { code: 'REMEMBERED_LOGIN_CLEAR_FAILED', message: 'locked' } });
    const { signIn } = started();
    expect(signIn.form.get()).toMatchObject({ rememberMe: true, loginUsername: 'demo' });
    await flush();
    expect(localStorage.getItem(REMEMBERED_LOGIN_KEY)).toBe('demo');
    signIn.setRememberMe(false);
    expect(localStorage.getItem(REMEMBERED_LOGIN_KEY)).toBeNull();
    expect(localStorage.getItem(REMEMBER_ME_KEY)).toBe('false');
    await flush();
    expect(bridge.names()).toEqual(['load_remembered_login_credentials', 'clear_remembered_login_credentials']);
    expect(signIn.form.get().notice).toEqual({ tone: 'error', message: 'locked' });
  });

  it('lets go of a remembered login that answers after the page has left', async () => {
    localStorage.setItem(REMEMBER_ME_KEY, 'true');
    const gate = bridge.hold('load_remembered_login_credentials');
    const { signIn } = started();
    stops.pop()!();
    gate.release({ username: 'late', password: 'late-password' });
    await flush();
    expect(signIn.form.get()).toMatchObject({ loginUsername: '', loginPassword: '', rememberedLoaded: false });
    expect(localStorage.getItem(REMEMBERED_LOGIN_KEY)).toBeNull();
  });
});
