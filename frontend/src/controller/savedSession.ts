// The page's sign-in session: restored from the launcher's protected file at
// start, saved or cleared after a sign-in, cleared at logout.
import { invokeCommand, isDesktopRuntimeAvailable } from '../bridge';
import { createSerialQueue } from './ordering';
import { removeStored } from './webStorage';

export interface RemoteAuthAccount {
  uid: number | null;
  username: string;
  email: string | null;
  donateCoin: number | null;
  blocked?: boolean;
}

export interface SavedAuthSession {
  authToken: string;
  account: RemoteAuthAccount;
  remembered: boolean;
  loggedInAt: string;
}

export const LEGACY_SESSION_KEY = 'launcher-auth-session';

// The key of an earlier page version, which kept the session in the web
// view's storage. It is only ever removed.
export function removeLegacySessionKey(): void {
  removeStored(LEGACY_SESSION_KEY, 'localStorage');
  removeStored(LEGACY_SESSION_KEY, 'sessionStorage');
}

const nonBlankText = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

export function normalizeSavedSession(record: unknown, now: () => Date = () => new Date()): SavedAuthSession | null {
  if (record === null || typeof record !== 'object') return null;
  const r = record as Record<string, unknown>;
  if (!nonBlankText(r.authToken)) return null;
  const account = r.account as Record<string, unknown> | null | undefined;
  if (account === null || typeof account !== 'object' || !nonBlankText(account.username)) return null;
  return {
    authToken: r.authToken,
    account: {
      uid: typeof account.uid === 'number' ? account.uid : null,
      username: account.username.trim(),
      email: nonBlankText(account.email) ? account.email.trim() : null,
      donateCoin: typeof account.donateCoin === 'number' && Number.isFinite(account.donateCoin) ? account.donateCoin : null,
    },
    remembered: r.remembered === true,
    loggedInAt: nonBlankText(r.loggedInAt) ? r.loggedInAt : now().toISOString(),
  };
}

// The settings' userId while signed in: the account's name, else its e-mail
// address, else its numeric id.
export function userIdFor(session: SavedAuthSession): string {
  const name = typeof session.account.username === 'string' ? session.account.username.trim() : '';
  if (name) return name;
  const email = typeof session.account.email === 'string' ? session.account.email.trim() : '';
  if (email) return email;
  return typeof session.account.uid === 'number' ? String(session.account.uid) : '';
}

// The three saved-sign-in commands run one after another in the order the
// page asks for them, so the restore that follows a logout reads the file
// only after the logout's clear has removed it.
export function createSavedSessionStore() {
  const enqueue = createSerialQueue();
  return {
    async restore(): Promise<SavedAuthSession | null> {
      if (!isDesktopRuntimeAvailable()) return null;
      return normalizeSavedSession(await enqueue(() => invokeCommand('load_saved_auth_session')));
    },
    save(session: SavedAuthSession): Promise<unknown> {
      if (!isDesktopRuntimeAvailable()) return Promise.resolve(null);
      return enqueue(() => invokeCommand('save_saved_auth_session', { session }));
    },
    clear(): Promise<unknown> {
      if (!isDesktopRuntimeAvailable()) return Promise.resolve(null);
      return enqueue(() => invokeCommand('clear_saved_auth_session'));
    },
  };
}
