// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { formatErrorForDisplay } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { createSecurityApi } from './securityApi';

const unreachable = { code: 'SECURITY_API_PROBE_UNREACHABLE', message: 'connect refused' };
const ok = { apiBaseUrl: 'http://127.0.0.1:9', status: 'ok', service: 'dev', timestamp: '2025-03-05T14:07:00Z' };

let bridge: FakeBridge;
afterEach(() => bridge?.uninstall());

function api() {
  return createSecurityApi({
    language: () => 'en',
    formatRuntimeError: (e) => formatErrorForDisplay(e, 'en'),
    now: () => new Date(2025, 2, 5, 16, 0),
  });
}

async function probeTimes(a: ReturnType<typeof api>, n: number) {
  for (let i = 0; i < n; i++) await a.probeSecurityApi().catch(() => undefined);
}

describe('security service reachability', () => {
  it.each([
    [[], 1, 'checking'],
    [[], 2, 'checking'],
    [[], 3, 'offline'],
    [[ok], 1, 'recovering'],
    [[ok], 2, 'recovering'],
    [[ok], 3, 'offline'],
  ])('after %j and %i failed probes: %s', async (before, failures, status) => {
    bridge = installFakeBridge();
    bridge.script('probe_api', ...before.map((r) => ({ resolve: r })), ...Array(failures).fill({ reject: unreachable }));
    const a = api();
    await probeTimes(a, before.length + failures);
    expect(a.state.get().status).toBe(status);
    expect(a.state.get().consecutiveFailures).toBe(failures);
  });

  it('stays offline on further failures and is online with the next success', async () => {
    bridge = installFakeBridge();
    bridge.script('probe_api', ...Array(4).fill({ reject: unreachable }), { resolve: ok });
    const a = api();
    await probeTimes(a, 4);
    expect(a.state.get()).toMatchObject({ status: 'offline', consecutiveFailures: 4 });
    expect(a.state.get().message).toBe(
      'The launcher could not reach its security service yet. Please wait a few seconds and try again.',
    );
    expect(a.state.get().lastCheckedAt).toBe('March 5, 2025 \u2022 4:00 PM');
    await a.probeSecurityApi();
    // The service's own clock (UTC 14:07, Berlin 15:07), not the page's.
    expect(a.state.get()).toMatchObject({
      status: 'online',
      consecutiveFailures: 0,
      message: '',
      lastReachableAt: 'March 5, 2025 \u2022 3:07 PM',
      hasConnectedOnce: true,
    });
  });

  it('is moved by security service codes only, and a failed request never makes it offline', async () => {
    bridge = installFakeBridge();
    bridge.script('probe_api', { resolve: ok });
    const a = api();
    await a.probeSecurityApi();
    a.markSecurityApiUnavailable({ code: 'REMOTE_AUTH_REQUEST_REJECTED', message: 'Invalid credentials.' });
    expect(a.state.get().status).toBe('online');
    for (let i = 0; i < 5; i++) a.markSecurityApiUnavailable({ code: 'SECURITY_API_REQUEST_TIMEOUT', message: 't' });
    expect(a.state.get()).toMatchObject({ status: 'recovering', consecutiveFailures: 0 });
  });

  it('shares one probe among its callers and outside the shell makes none', async () => {
    bridge = installFakeBridge();
    const gate = bridge.hold('probe_api');
    const a = api();
    const first = a.probeSecurityApi();
    const second = a.handleCheckApi({ fromPlayFlow: true });
    expect(second).toBe(first);
    gate.release(ok);
    await expect(first).resolves.toEqual(ok);
    expect(bridge.names()).toEqual(['probe_api']);
    bridge.uninstall();
    await expect(a.probeSecurityApi()).resolves.toBeNull();
  });
});
