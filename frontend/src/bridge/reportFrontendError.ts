import { shellInvokeFunction, type InvokeFunction } from './runtime';

// Shells of an older form offered the call function on the bridge object
// itself. The page's commands need the present form; only a report still
// takes the older one, so that it reaches the log from either shell.
function olderShellInvokeFunction(): InvokeFunction | undefined {
  if (typeof window === 'undefined') {
    return undefined;
  }
  const bridge: unknown = window.__PELMO__;
  const invoke = bridge !== null && typeof bridge === 'object' ? (bridge as { invoke?: unknown }).invoke : undefined;
  return typeof invoke === 'function' ? (invoke as InvokeFunction) : undefined;
}

// Sends one report to the page error log. Fire-and-forget: it always
// resolves, drops the report outside the desktop shell, and never adds a
// failure of its own. It calls the shell directly rather than through
// invokeCommand so that it works with either form of the bridge.
export async function reportFrontendError(
  message: string,
  stack: string | undefined,
  source: string,
): Promise<void> {
  try {
    const invoke = shellInvokeFunction() ?? olderShellInvokeFunction();
    if (!invoke) {
      return;
    }
    const args: Record<string, string> = { message, source };
    if (stack !== undefined) {
      args.stack = stack;
    }
    await invoke('report_frontend_error', args);
  } catch {
    // A report that cannot be delivered is dropped.
  }
}
