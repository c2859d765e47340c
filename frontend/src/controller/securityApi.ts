// One judgement of whether the launcher's security service can be reached,
// fed by the probe and by the failed requests of the flows. Only the
// security service codes move it; the service's own refusals do not.
import { invokeCommand, isDesktopRuntimeAvailable, isSecurityServiceUnavailable } from '../bridge';
import { formatTimestamp, type Language } from '../i18n';
import { createCell, type Cell } from './cell';

export type SecurityApiStatus = 'checking' | 'online' | 'recovering' | 'offline';

export interface SecurityApiState {
  status: SecurityApiStatus;
  message: string;
  lastCheckedAt: string;
  lastReachableAt: string | null;
  hasConnectedOnce: boolean;
  consecutiveFailures: number;
}

export const SECURITY_API_OFFLINE_THRESHOLD = 3;

export const INITIAL_SECURITY_API_STATE: SecurityApiState = {
  status: 'checking',
  message: '',
  lastCheckedAt: '-',
  lastReachableAt: null,
  hasConnectedOnce: false,
  consecutiveFailures: 0,
};

export interface ProbeApiOutput {
  apiBaseUrl: string;
  status: string;
  service: string;
  timestamp: string;
}

export interface SecurityApi {
  state: Cell<SecurityApiState>;
  probeSecurityApi(): Promise<ProbeApiOutput | null>;
  handleCheckApi(options?: { fromPlayFlow?: boolean }): Promise<ProbeApiOutput | null>;
  markSecurityApiUnavailable(error: unknown): void;
}

export interface SecurityApiOptions {
  language(): Language;
  formatRuntimeError(error: unknown): string;
  now?(): Date;
}

export function createSecurityApi(options: SecurityApiOptions): SecurityApi {
  const state = createCell<SecurityApiState>(INITIAL_SECURITY_API_STATE);
  const now = options.now ?? (() => new Date());
  let inFlight: Promise<ProbeApiOutput> | null = null;

  const recordFailure = (error: unknown, kind: 'probe' | 'request') => {
    if (!isSecurityServiceUnavailable(error)) {
      return;
    }
    const current = state.get();
    const failures = current.consecutiveFailures + (kind === 'probe' ? 1 : 0);
    let status: SecurityApiStatus;
    if ((kind === 'probe' && failures >= SECURITY_API_OFFLINE_THRESHOLD) || current.status === 'offline') {
      status = 'offline';
    } else {
      status = current.hasConnectedOnce ? 'recovering' : 'checking';
    }
    state.set({
      status,
      message: options.formatRuntimeError(error),
      lastCheckedAt: formatTimestamp(now(), options.language()),
      consecutiveFailures: failures,
    });
  };

  const probe = async (): Promise<ProbeApiOutput> => {
    try {
      const reply = await invokeCommand<ProbeApiOutput>('probe_api');
      const at = formatTimestamp(reply.timestamp, options.language());
      state.set({
        status: 'online',
        message: '',
        lastCheckedAt: at,
        lastReachableAt: at,
        hasConnectedOnce: true,
        consecutiveFailures: 0,
      });
      return reply;
    } catch (error) {
      recordFailure(error, 'probe');
      throw error;
    }
  };

  const probeSecurityApi = (): Promise<ProbeApiOutput | null> => {
    if (!isDesktopRuntimeAvailable()) {
      return Promise.resolve(null);
    }
    if (!inFlight) {
      inFlight = probe().finally(() => {
        inFlight = null;
      });
    }
    return inFlight;
  };

  return {
    state,
    probeSecurityApi,
    handleCheckApi: () => probeSecurityApi(),
    markSecurityApiUnavailable: (error) => recordFailure(error, 'request'),
  };
}
