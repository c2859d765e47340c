// The sign-in page's steps: signing in, creating an account and asking for
// a password reset, with the notice each leaves, and the "remember me"
// choice with the name it keeps in the page's storage. The page renders the
// form from this record and hands every edit here.
import { describeError, invokeCommand, isDesktopRuntimeAvailable } from '../bridge';
import type { Dictionary } from '../i18n';
import { createCell, type Cell } from './cell';
import type { RemoteAuthAccount, SavedAuthSession } from './savedSession';
import type { SecurityApiState } from './securityApi';
import { readStored, removeStored, writeStored } from './webStorage';

export const REMEMBER_ME_KEY = 'launcher-auth-remember-me';
export const REMEMBERED_LOGIN_KEY = 'launcher-auth-remembered-login';

export const SERVICE_UNAVAILABLE_FALLBACK = {
  en: 'The launcher secure services are temporarily unavailable.',
  fr: 'Les services sécurisés du launcher sont temporairement indisponibles.',
};

export type SignInMode = 'login' | 'register' | 'forgot';
export type SignInNotice = { tone: 'success' | 'error'; message: string } | null;

// What the player types, one field each.
export interface SignInFields {
  loginUsername: string;
  loginPassword: string;
  registerUsername: string;
  registerEmail: string;
  registerPassword: string;
  registerPasswordConfirm: string;
  forgotEmail: string;
  termsAccepted: boolean;
}

export interface SignInForm extends SignInFields {
  mode: SignInMode;
  submitting: boolean;
  rememberMe: boolean;
  // Whether the remembered login has been asked for: until then the name
  // in storage is left as it is.
  rememberedLoaded: boolean;
  notice: SignInNotice;
}

interface LoginReply {
  success: boolean;
  message: string;
  authToken: string;
  account: RemoteAuthAccount;
}

interface MessageReply {
  success: boolean;
  message: string;
}

export interface SignInContext {
  language(): string;
  // The sign-in texts as the page shows them.
  texts(): Dictionary['login'];
  securityApi(): SecurityApiState;
  onLogin(session: SavedAuthSession): void;
  now?(): Date;
}

export function isSignInUnavailable(securityApi: SecurityApiState): boolean {
  return securityApi.status === 'offline' || securityApi.status === 'recovering';
}

export function initialSignInForm(): SignInForm {
  const rememberMe = readStored(REMEMBER_ME_KEY) === 'true';
  return {
    mode: 'login',
    submitting: false,
    rememberMe,
    rememberedLoaded: false,
    notice: null,
    loginUsername: rememberMe ? (readStored(REMEMBERED_LOGIN_KEY) ?? '').trim() : '',
    loginPassword: '',
    registerUsername: '',
    registerEmail: '',
    registerPassword: '',
    registerPasswordConfirm: '',
    forgotEmail: '',
    termsAccepted: false,
  };
}

export interface SignIn {
  form: Cell<SignInForm>;
  // Loads the remembered login and keeps the choice in storage; the
  // returned stop ends both (a late answer is then let go).
  start(): () => void;
  edit(fields: Partial<SignInFields>): void;
  setRememberMe(on: boolean): void;
  switchMode(next: SignInMode): void;
  submitLogin(): Promise<void>;
  submitRegister(): Promise<void>;
  submitForgot(): Promise<void>;
}

export function createSignIn(ctx: SignInContext): SignIn {
  const form = createCell<SignInForm>(initialSignInForm());
  const now = ctx.now ?? (() => new Date());
  let mounted = true;
  let loginInFlight = false;

  const fail = (message: string) => form.set({ notice: { tone: 'error', message } });
  const errorText = (error: unknown) => describeError(error, ctx.language(), ctx.texts().unexpectedError);
  const unavailableText = () =>
    ctx.securityApi().message || (ctx.language() === 'fr' ? SERVICE_UNAVAILABLE_FALLBACK.fr : SERVICE_UNAVAILABLE_FALLBACK.en);
  // The service refuses the request before it is sent while it is away.
  const refusedWhileAway = () => {
    if (!isSignInUnavailable(ctx.securityApi())) return false;
    fail(unavailableText());
    return true;
  };
  const settle = () => {
    if (mounted) form.set({ submitting: false });
  };

  // The choice, and the name it remembers once the remembered login has
  // been asked for, follow the form whenever they change.
  let kept: SignInForm | null = null;
  const keepChoice = () => {
    const next = form.get();
    if (kept?.rememberMe !== next.rememberMe) writeStored(REMEMBER_ME_KEY, next.rememberMe ? 'true' : 'false');
    const moved =
      kept === null ||
      kept.loginUsername !== next.loginUsername ||
      kept.rememberMe !== next.rememberMe ||
      kept.rememberedLoaded !== next.rememberedLoaded;
    if (moved && next.rememberedLoaded) {
      const name = next.loginUsername.trim();
      if (!next.rememberMe || name === '') removeStored(REMEMBERED_LOGIN_KEY);
      else writeStored(REMEMBERED_LOGIN_KEY, name);
    }
    kept = next;
  };

  const loadRemembered = () => {
    if (!isDesktopRuntimeAvailable()) {
      form.set({ rememberedLoaded: true });
      return;
    }
    invokeCommand<{ username?: string; password?: string } | null>('load_remembered_login_credentials')
      .then((record) => {
        if (mounted && record && typeof record === 'object') {
          form.set({ loginUsername: record.username ?? '', loginPassword: record.password ?? '' });
        }
      })
      .catch((error) => console.warn('Failed to load remembered login credentials.', error))
      .finally(() => {
        if (mounted) form.set({ rememberedLoaded: true });
      });
  };

  return {
    form,
    start() {
      mounted = true;
      kept = null;
      keepChoice();
      const unsubscribe = form.subscribe(keepChoice);
      loadRemembered();
      return () => {
        mounted = false;
        unsubscribe();
      };
    },

    edit: (fields) => form.set(fields),

    // Ticking the box only records the choice: the password is written to
    // the launcher's protected file after the service has accepted it,
    // never before. Unticking forgets what was remembered at once.
    setRememberMe(on) {
      form.set({ rememberMe: on });
      if (on) return;
      removeStored(REMEMBERED_LOGIN_KEY);
      if (isDesktopRuntimeAvailable()) {
        invokeCommand('clear_remembered_login_credentials').catch((error) => fail(errorText(error)));
      }
    },

    switchMode: (next) => form.set({ notice: null, submitting: false, mode: next }),

    async submitLogin() {
      if (form.get().submitting || loginInFlight) return;
      form.set({ notice: null });
      if (refusedWhileAway()) return;
      loginInFlight = true;
      const { rememberMe: remember, loginUsername, loginPassword } = form.set({ submitting: true });
      try {
        const typed = loginUsername.trim();
        const reply = await invokeCommand<LoginReply>('remote_auth_login', {
          payload: { username: typed, password: loginPassword },
        });
        if (!reply.success) {
          fail(reply.message || ctx.texts().loginRejected);
          return;
        }
        const rememberedName = (reply.account?.username || typed).trim();
        if (isDesktopRuntimeAvailable()) {
          if (remember) {
            await invokeCommand('save_remembered_login_credentials', {
              credentials: { username: rememberedName, password: loginPassword },
            });
          } else {
            await invokeCommand('clear_remembered_login_credentials');
          }
        }
        ctx.onLogin({ authToken: reply.authToken, account: reply.account, remembered: remember, loggedInAt: now().toISOString() });
        if (remember) writeStored(REMEMBERED_LOGIN_KEY, rememberedName);
        else removeStored(REMEMBERED_LOGIN_KEY);
      } catch (error) {
        fail(errorText(error));
      } finally {
        loginInFlight = false;
        settle();
      }
    },

    async submitRegister() {
      form.set({ notice: null });
      if (refusedWhileAway()) return;
      const current = form.get();
      if (!current.termsAccepted) {
        fail(ctx.texts().termsRequired);
        return;
      }
      form.set({ submitting: true });
      try {
        const reply = await invokeCommand<MessageReply>('remote_auth_register', {
          payload: {
            username: current.registerUsername,
            email: current.registerEmail,
            password: current.registerPassword,
            passwordConfirm: current.registerPasswordConfirm,
          },
        });
        if (!reply.success) {
          fail(reply.message || ctx.texts().registerRejected);
          return;
        }
        form.set({
          loginUsername: current.registerUsername.trim(),
          loginPassword: current.registerPassword,
          notice: { tone: 'success', message: reply.message || ctx.texts().accountCreated },
          termsAccepted: false,
          mode: 'login',
        });
      } catch (error) {
        fail(errorText(error));
      } finally {
        settle();
      }
    },

    async submitForgot() {
      form.set({ notice: null });
      if (refusedWhileAway()) return;
      form.set({ submitting: true });
      try {
        const reply = await invokeCommand<MessageReply>('remote_auth_forgot_password', { payload: { email: form.get().forgotEmail } });
        if (!reply.success) {
          fail(reply.message || ctx.texts().forgotRejected);
          return;
        }
        form.set({ notice: { tone: 'success', message: reply.message || ctx.texts().forgotSuccess }, forgotEmail: '', mode: 'login' });
      } catch (error) {
        fail(errorText(error));
      } finally {
        settle();
      }
    },
  };
}
