import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  ADMIN_ERROR_FALLBACK,
  adminErrorText,
  describeError,
  errorCode,
  errorCodeText,
  formatErrorForDisplay,
  isInvalidTokenRejection,
  isLaunchContextError,
  isSecurityServiceUnavailable,
} from './errors';
import { installLauncherUpdate, openExternalLink } from './links';

afterEach(() => {
  vi.unstubAllGlobals();
});

const cyclic: Record<string, unknown> = {};
cyclic.self = cyclic;

describe('describeError', () => {
  it.each([
    ['nothing', null, 'en', 'fallback'],
    ['false', false, 'en', 'fallback'],
    ['an empty text', '', 'en', 'fallback'],
    ['a text, even blanks only', '   ', 'en', '   '],
    ['a code with a text in the language', { code: 'AUTH_USERNAME_REQUIRED', message: 'x' }, 'fr', "Veuillez saisir votre nom d'utilisateur."],
    ['a code only en and fr know, in German', { code: 'AUTH_USERNAME_REQUIRED', message: 'Please enter your username.' }, 'de', 'Please enter your username.'],
    ['a security code in German', { code: 'SECURITY_API_HTTP_ERROR', message: 'HTTP 500' }, 'de', 'Der Launcher-Dienst konnte die Anfrage nicht abschliessen. Bitte versuche es erneut.'],
    ['an unknown code and a blank message', { code: 'REMOTE_AUTH_REQUEST_REJECTED', message: '  ' }, 'en', 'fallback'],
    ['an unknown code and a message', { code: 'REMOTE_AUTH_REQUEST_REJECTED', message: 'Invalid credentials.' }, 'en', 'Invalid credentials.'],
    ['an entry exchanged during a repair, in English', { code: 'UPDATE_ENTRY_EXCHANGED', message: "The launcher could not update 'd.pak': the entry '/games/ruvo/d.pak' was exchanged for another one while the repair moved it, so it was put back and the file was not placed." }, 'en', 'Something in the game folder was swapped for another file or folder while the launcher moved it, so it was put back and the repair stopped. Make sure no other account changes the game folder, then repair again.'],
    ['an entry exchanged during a repair, in French', { code: 'UPDATE_ENTRY_EXCHANGED', message: 'x' }, 'fr', "Un element du dossier du jeu a ete echange contre un autre fichier ou dossier pendant que le launcher le deplacait : il a ete remis en place et la reparation s'est arretee. Verifiez qu'aucun autre compte ne modifie le dossier du jeu, puis relancez la reparation."],
    ['a page-side error', new Error('runtime absent'), 'en', 'runtime absent'],
    ['a number', 42, 'en', 'fallback'],
  ])('%s', (_label, error, language, expected) => {
    expect(describeError(error, language, 'fallback')).toBe(expected);
  });
});

describe('formatErrorForDisplay', () => {
  it.each([
    ['null', null, 'Unknown error.'],
    ['a code without text and a blank message', { code: 'X_UNKNOWN', message: ' ' }, 'Unknown error.'],
    ['a code with a text', { code: 'SECURITY_API_PROBE_TIMEOUT', message: 'x' }, 'The launcher is taking longer than expected to contact its security service. Please try again in a moment.'],
    ['a code key that is not a text', { code: 7, message: '  trimmed  ' }, 'trimmed'],
    ['a message but no code key, untrimmed', { message: '  as is ' }, '  as is '],
    ['a page-side error', new Error('boom'), 'boom'],
    ['the number 42', 42, '42'],
    ['an object without message', { reason: 'x' }, '{"reason":"x"}'],
    ['an object that cannot become JSON', cyclic, 'Unknown object error.'],
    ['a text', 'invalid args', 'invalid args'],
  ])('%s', (_label, error, expected) => {
    expect(formatErrorForDisplay(error, 'en')).toBe(expected);
  });
});

describe('adminErrorText', () => {
  it.each([
    [{ message: '' }, ''],
    [{ message: 'Not allowed.', code: 'X' }, 'Not allowed.'],
    ['  ', ADMIN_ERROR_FALLBACK],
    ['text', 'text'],
    [undefined, ADMIN_ERROR_FALLBACK],
  ])('%j', (error, expected) => {
    expect(adminErrorText(error)).toBe(expected);
  });
});

describe('classification', () => {
  it('reads the trimmed code', () => {
    expect(errorCode({ code: '  A_B ' })).toBe('A_B');
    expect(errorCode({ code: '  ' })).toBeNull();
    expect(errorCode('A_B')).toBeNull();
  });

  it.each([
    [{ code: 'REMOTE_AUTH_REQUEST_REJECTED', message: 'Invalid or expired token' }, true],
    [{ code: 'REMOTE_AUTH_REQUEST_REJECTED', message: 'INVALID TOKEN.' }, true],
    [{ code: 'REMOTE_AUTH_REQUEST_REJECTED', message: 'Invalid credentials.' }, false],
    [{ code: 'SECURITY_API_HTTP_ERROR', message: 'invalid token' }, false],
  ])('invalid token rejection %j', (error, expected) => {
    expect(isInvalidTokenRejection(error)).toBe(expected);
  });

  it('knows the launch context codes and the ten security service codes', () => {
    expect(isLaunchContextError({ code: 'ERR_SESSION_EXPIRED' })).toBe(true);
    expect(isLaunchContextError({ code: 'ERR_OTHER' })).toBe(false);
    expect(isSecurityServiceUnavailable({ code: ' SECURITY_API_PROBE_FAILED ' })).toBe(true);
    expect(isSecurityServiceUnavailable({ code: 'REMOTE_AUTH_REQUEST_REJECTED' })).toBe(false);
    expect(isSecurityServiceUnavailable('SECURITY_API_PROBE_FAILED')).toBe(false);
  });

  it('looks codes up in the language table only', () => {
    expect(errorCodeText('ru', 'GAME_START_FAILED')).toBeNull();
    expect(errorCodeText('xx', 'GAME_START_FAILED')).toBe('The game could not be started from the selected folder.');
    expect(errorCodeText('en', '')).toBeNull();
    expect(errorCodeText('en', 'toString')).toBeNull();
  });
});

describe('links', () => {
  it.each(['', '   ', '#', '  #  '])('%j does nothing in either mode', async (link) => {
    const open = vi.fn();
    const invoke = vi.fn(() => Promise.resolve(null));
    vi.stubGlobal('window', { open });
    await openExternalLink(link);
    vi.stubGlobal('window', { open, __PELMO__: { core: { invoke } } });
    await openExternalLink(link);
    expect(open).not.toHaveBeenCalled();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('opens a new tab in the preview and asks the launcher inside the shell', async () => {
    const open = vi.fn();
    vi.stubGlobal('window', { open });
    await openExternalLink(' https://example.test/a ');
    expect(open).toHaveBeenCalledWith('https://example.test/a', '_blank', 'noopener,noreferrer');
    const invoke = vi.fn(() => Promise.reject({ code: 'EXTERNAL_URL_INVALID', message: 'no' }));
    vi.stubGlobal('window', { __PELMO__: { core: { invoke } } });
    await expect(openExternalLink('ftp://x')).rejects.toEqual({ code: 'EXTERNAL_URL_INVALID', message: 'no' });
    expect(invoke).toHaveBeenCalledWith('open_external_url', { url: 'ftp://x' });
  });

  it('refuses an empty launcher update link before calling anything', async () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    vi.stubGlobal('window', { __PELMO__: { core: { invoke } } });
    await expect(installLauncherUpdate('  ')).rejects.toThrow('The launcher update link is missing.');
    expect(invoke).not.toHaveBeenCalled();
    await installLauncherUpdate(' https://x/setup ');
    expect(invoke).toHaveBeenCalledWith('install_launcher_update', { url: 'https://x/setup' });
  });
});
