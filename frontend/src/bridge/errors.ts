// Error values that reach the page: an AppError object from a command
// ({ message, code? }), a plain text from the shell for an argument it could
// not decode, or a page-side Error. These helpers turn them into texts for
// the player and classify them by code; codes themselves are never shown.
import { errorCodeTexts } from '../i18n/errorCodes';
import type { Language } from '../i18n/languages';

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return value !== null && typeof value === 'object';
}

function isAbsent(value: unknown): boolean {
  return value === null || value === undefined || value === false || value === '';
}

// The language's own table only: in de, es, pl, ru and tr a code outside the
// security service codes gives null and the caller falls back to the
// launcher's (English) message.
export function errorCodeText(language: string, code: string | null | undefined): string | null {
  if (!code) {
    return null;
  }
  const table = errorCodeTexts[language as Language] ?? errorCodeTexts.en;
  return Object.prototype.hasOwnProperty.call(table, code) ? table[code] : null;
}

// Short text for forms: the code's text, else a non-blank message, else the
// fallback.
export function describeError(error: unknown, language: string, fallback: string): string {
  if (isAbsent(error)) {
    return fallback;
  }
  if (typeof error === 'string') {
    return error;
  }
  if (isObject(error)) {
    if (typeof error.code === 'string') {
      const text = errorCodeText(language, error.code);
      if (text !== null) {
        return text;
      }
    }
    if (typeof error.message === 'string' && error.message.trim() !== '') {
      return error.message;
    }
  }
  return fallback;
}

export const UNKNOWN_ERROR = 'Unknown error.';
export const UNKNOWN_OBJECT_ERROR = 'Unknown object error.';

// Text for status lines, notices and update panels.
export function formatErrorForDisplay(error: unknown, language: string): string {
  if (isAbsent(error)) {
    return UNKNOWN_ERROR;
  }
  if (typeof error === 'string') {
    return error;
  }
  if (isObject(error)) {
    if ('code' in error && 'message' in error) {
      const code = typeof error.code === 'string' ? error.code : null;
      const raw = error.message;
      const message = (typeof raw === 'string' ? raw : raw === undefined || raw === null ? '' : String(raw)).trim();
      const text = errorCodeText(language, code);
      if (text !== null) {
        return text;
      }
      return message === '' ? UNKNOWN_ERROR : message;
    }
    if ('message' in error) {
      return String(error.message);
    }
    try {
      const json = JSON.stringify(error);
      return json === undefined ? UNKNOWN_OBJECT_ERROR : json;
    } catch {
      return UNKNOWN_OBJECT_ERROR;
    }
  }
  return String(error);
}

export const ADMIN_ERROR_FALLBACK = 'The launcher content operation could not be completed.';

export function adminErrorText(error: unknown): string {
  if (isObject(error) && typeof error.message === 'string') {
    return error.message;
  }
  if (typeof error === 'string' && error.trim() !== '') {
    return error;
  }
  return ADMIN_ERROR_FALLBACK;
}

export function errorCode(error: unknown): string | null {
  if (isObject(error) && typeof error.code === 'string' && error.code.trim() !== '') {
    return error.code.trim();
  }
  return null;
}

export function errorMessage(error: unknown): string {
  if (typeof error === 'string') {
    return error.trim();
  }
  if (isObject(error) && typeof error.message === 'string') {
    return error.message.trim();
  }
  return '';
}

export function isInvalidTokenRejection(error: unknown): boolean {
  if (errorCode(error) !== 'REMOTE_AUTH_REQUEST_REJECTED') {
    return false;
  }
  const message = errorMessage(error).toLowerCase();
  return message.includes('invalid or expired token') || message.includes('invalid token');
}

export function isLaunchContextError(error: unknown): boolean {
  const code = errorCode(error);
  return code === 'ERR_INVALID_LAUNCH_CONTEXT' || code === 'ERR_SESSION_EXPIRED';
}

export const securityServiceUnavailableCodes: readonly string[] = [
  'SECURITY_API_PROBE_UNREACHABLE',
  'SECURITY_API_PROBE_TIMEOUT',
  'SECURITY_API_PROBE_FAILED',
  'SECURITY_API_REQUEST_UNREACHABLE',
  'SECURITY_API_REQUEST_TIMEOUT',
  'SECURITY_API_REQUEST_FAILED',
  'SECURITY_API_RESPONSE_READ_FAILED',
  'SECURITY_API_RESPONSE_DECODE_FAILED',
  'SECURITY_API_EMPTY_RESPONSE',
  'SECURITY_API_HTTP_ERROR',
];

export function isSecurityServiceUnavailable(error: unknown): boolean {
  const code = errorCode(error);
  return code !== null && securityServiceUnavailableCodes.includes(code);
}
