import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  installGlobalErrorHandlers,
  rejectionReport,
  windowErrorReport,
  type ErrorReport,
} from './globalErrorHandlers';
import { reportFrontendError } from '../../bridge/reportFrontendError';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('windowErrorReport', () => {
  it.each([
    [{ message: 'boom', filename: 'app://localhost/assets/index.js', lineno: 12 }, 'boom', 'window.onerror @ app://localhost/assets/index.js:12'],
    [{ message: 'boom' }, 'boom', 'window.onerror @ ?:0'],
    [{ message: '', filename: '', lineno: 3 }, 'window.onerror', 'window.onerror @ :3'],
  ])('%j', (event, message, source) => {
    expect(windowErrorReport(event)).toEqual({ message, stack: undefined, source });
  });

  it('takes the stack of the error object', () => {
    const error = new Error('x');
    expect(windowErrorReport({ message: 'x', error }).stack).toBe(error.stack);
  });
});

describe('rejectionReport', () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    ['a plain text', 'link failed', 'link failed'],
    ['an AppError', { message: 'Only absolute http or https links can be opened.', code: 'EXTERNAL_URL_INVALID' }, 'Only absolute http or https links can be opened.'],
    ['an object without message', { code: 'X' }, '{"code":"X"}'],
    ['nothing', undefined, 'unhandledrejection'],
    ['null', null, 'null'],
    ['an object that cannot become JSON', cyclic, 'unhandledrejection'],
  ])('%s', (_label, reason, message) => {
    const report = rejectionReport({ reason });
    expect(report.message).toBe(message);
    expect(report.source).toBe('unhandledrejection');
  });
});

describe('installGlobalErrorHandlers', () => {
  it('installs the listeners once per window and reports through them', () => {
    const listeners = new Map<string, Array<(e: unknown) => void>>();
    const target = {
      addEventListener(type: string, listener: (e: never) => void) {
        listeners.set(type, [...(listeners.get(type) ?? []), listener as (e: unknown) => void]);
      },
    };
    const reports: ErrorReport[] = [];
    installGlobalErrorHandlers(target, (r) => reports.push(r));
    installGlobalErrorHandlers(target, (r) => reports.push(r));
    expect(listeners.get('error')).toHaveLength(1);
    expect(listeners.get('unhandledrejection')).toHaveLength(1);
    listeners.get('unhandledrejection')![0]({ reason: 'nope' });
    expect(reports).toEqual([{ message: 'nope', stack: undefined, source: 'unhandledrejection' }]);
  });
});

describe('reportFrontendError', () => {
  it('leaves out an absent stack and swallows failures', async () => {
    const invoke = vi.fn(() => Promise.reject('Command report_frontend_error not found'));
    vi.stubGlobal('window', { __PELMO__: { core: { invoke } } });
    await expect(reportFrontendError('m', undefined, 's')).resolves.toBeUndefined();
    expect(invoke).toHaveBeenCalledWith('report_frontend_error', { message: 'm', source: 's' });
  });

  it('uses the older call function when core.invoke is absent', async () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    vi.stubGlobal('window', { __PELMO__: { invoke } });
    await reportFrontendError('m', 'st', 's');
    expect(invoke).toHaveBeenCalledWith('report_frontend_error', { message: 'm', stack: 'st', source: 's' });
  });

  it('drops the report outside the desktop shell', async () => {
    vi.stubGlobal('window', {});
    await expect(reportFrontendError('m', undefined, 's')).resolves.toBeUndefined();
  });
});
