// The window's own controls: the page draws the title bar, the launcher
// moves, minimises and closes the frameless window.
import { invokeCommand } from './runtime';

export async function minimizeMainWindow(): Promise<void> {
  await invokeCommand('minimize_main_window');
}

export async function startMainWindowDrag(): Promise<void> {
  await invokeCommand('start_main_window_drag');
}

export async function closeMainWindow(): Promise<void> {
  await invokeCommand('close_main_window');
}
