import { reportFrontendError } from '../../bridge/reportFrontendError';

export const INSTALLED_FLAG = '__pelmoGlobalErrorHandlersInstalled__';

export interface ErrorReport {
  message: string;
  stack: string | undefined;
  source: string;
}

interface ErrorEventLike {
  message?: string;
  filename?: string;
  lineno?: number;
  error?: unknown;
}

interface RejectionEventLike {
  reason?: unknown;
}

function stackOf(value: unknown): string | undefined {
  if (value !== null && typeof value === 'object') {
    const stack = (value as { stack?: unknown }).stack;
    if (typeof stack === 'string') {
      return stack;
    }
  }
  return undefined;
}

export function windowErrorReport(event: ErrorEventLike): ErrorReport {
  const file = event.filename ?? '?';
  const line = event.lineno ?? 0;
  return {
    message: event.message ? event.message : 'window.onerror',
    stack: stackOf(event.error),
    source: `window.onerror @ ${file}:${line}`,
  };
}

export function rejectionReport(event: RejectionEventLike): ErrorReport {
  const reason = event.reason;
  let message: string | undefined;
  const own =
    reason !== null && typeof reason === 'object' ? (reason as { message?: unknown }).message : undefined;
  if (own !== undefined) {
    message = String(own);
  } else if (typeof reason === 'string') {
    message = reason;
  } else {
    try {
      message = JSON.stringify(reason);
    } catch {
      message = undefined;
    }
  }
  return {
    message: message === undefined ? 'unhandledrejection' : message,
    stack: stackOf(reason),
    source: 'unhandledrejection',
  };
}

type Listener = (event: never) => void;

interface WindowLike {
  addEventListener(type: string, listener: Listener): void;
  [INSTALLED_FLAG]?: boolean;
}

// Installs the window's error and unhandled-rejection listeners once per
// window: a second evaluation of the page's script must not report every
// failure twice. Neither listener stops the web view's own handling, so the
// failure still reaches the console.
export function installGlobalErrorHandlers(
  target: WindowLike = window as unknown as WindowLike,
  report: (r: ErrorReport) => unknown = (r) => reportFrontendError(r.message, r.stack, r.source),
): void {
  if (target[INSTALLED_FLAG]) {
    return;
  }
  target[INSTALLED_FLAG] = true;
  target.addEventListener('error', ((event: ErrorEventLike) => {
    void report(windowErrorReport(event));
  }) as Listener);
  target.addEventListener('unhandledrejection', ((event: RejectionEventLike) => {
    void report(rejectionReport(event));
  }) as Listener);
}
