import { legacyShellInvokeFunction, shellInvokeFunction } from './runtime';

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
    const invoke = shellInvokeFunction() ?? legacyShellInvokeFunction();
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
