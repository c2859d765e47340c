// The page's only road to native code. The desktop shell injects a global
// bridge object before the page's scripts run; its `core.invoke` carries one
// call to the launcher and settles with the command's answer.

export type CommandArgs = Record<string, unknown>;

export type InvokeFunction = (name: string, args?: unknown) => Promise<unknown>;

interface ShellBridge {
  core?: { invoke?: unknown };
}

declare global {
  interface Window {
    __PELMO__?: ShellBridge;
  }
}

export const RUNTIME_UNAVAILABLE_MESSAGE =
  'The desktop runtime is not available. Open the launcher through the desktop client.';

function shellBridge(): ShellBridge | undefined {
  if (typeof window === 'undefined') {
    return undefined;
  }
  const bridge = window.__PELMO__;
  return bridge !== null && typeof bridge === 'object' ? bridge : undefined;
}

// The shell's command-call function, looked up afresh each time so that the
// same page behaves as the preview outside the shell.
export function shellInvokeFunction(): InvokeFunction | undefined {
  const invoke = shellBridge()?.core?.invoke;
  return typeof invoke === 'function' ? (invoke as InvokeFunction) : undefined;
}

export function isDesktopRuntimeAvailable(): boolean {
  return shellInvokeFunction() !== undefined;
}

// Resolves with the command's JSON result (null for commands that only act);
// rejects with the error value exactly as the launcher sent it: an AppError
// object ({ message, code? }) or, for an argument that could not be decoded
// and for an unknown command, a plain text.
export function invokeCommand<T = unknown>(name: string, args?: CommandArgs): Promise<T> {
  const invoke = shellInvokeFunction();
  if (!invoke) {
    return Promise.reject(new Error(RUNTIME_UNAVAILABLE_MESSAGE));
  }
  const call = args === undefined ? invoke(name) : invoke(name, args);
  return call as Promise<T>;
}
