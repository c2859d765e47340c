import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand, isDesktopRuntimeAvailable, RUNTIME_UNAVAILABLE_MESSAGE } from './runtime';

function installShell(invoke: unknown): void {
  vi.stubGlobal('window', { __PELMO__: { core: { invoke } } });
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('isDesktopRuntimeAvailable', () => {
  it.each([
    ['no window', undefined],
    ['no bridge object', {}],
    ['a bridge without core', { __PELMO__: {} }],
    ['a call function of the older form only', { __PELMO__: { invoke: () => null } }],
    ['core.invoke that is not a function', { __PELMO__: { core: { invoke: 'x' } } }],
  ])('is false with %s', (_label, win) => {
    vi.stubGlobal('window', win);
    expect(isDesktopRuntimeAvailable()).toBe(false);
  });

  it('is true with the call function, and is tested afresh each time', () => {
    installShell(() => Promise.resolve(null));
    expect(isDesktopRuntimeAvailable()).toBe(true);
    vi.stubGlobal('window', {});
    expect(isDesktopRuntimeAvailable()).toBe(false);
  });
});

describe('invokeCommand', () => {
  it('rejects at once outside the desktop shell', async () => {
    vi.stubGlobal('window', {});
    await expect(invokeCommand('probe_api')).rejects.toThrow(RUNTIME_UNAVAILABLE_MESSAGE);
  });

  it.each([
    ['a name only', undefined, ['get_runtime_config']],
    ['an empty argument object', {}, ['get_runtime_config', {}]],
    ['arguments', { url: 'https://x' }, ['get_runtime_config', { url: 'https://x' }]],
  ])('calls the shell with %s', async (_label, args, expected) => {
    const invoke = vi.fn(() => Promise.resolve({ ok: 1 }));
    installShell(invoke);
    await expect(invokeCommand('get_runtime_config', args)).resolves.toEqual({ ok: 1 });
    expect(invoke.mock.calls[0]).toEqual(expected);
  });

  it.each([
    ['an AppError object', { message: 'The requested external link is empty.', code: 'EXTERNAL_URL_INVALID' }],
    ['an AppError without code', { message: 'Failed to resolve the main launcher window.' }],
    ['a plain text', 'Command nope not found'],
  ])('hands on %s unchanged', async (_label, error) => {
    installShell(() => Promise.reject(error));
    const caught = await invokeCommand('open_external_url', { url: '' }).catch((e: unknown) => e);
    expect(caught).toBe(error);
  });
});
