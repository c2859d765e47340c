// Which presses on the title bar move the frameless window: the primary
// button, outside any control and outside elements that opt out.
export const NO_DRAG_SELECTOR =
  'button, a, input, textarea, select, option, summary, label, [role="button"], [data-no-window-drag="true"]';

interface ClosestTarget {
  closest(selector: string): unknown;
}

export interface PressLike {
  button: number;
  target: unknown;
}

export function shouldStartWindowDrag(press: PressLike): boolean {
  if (press.button !== 0) {
    return false;
  }
  const target = press.target as Partial<ClosestTarget> | null;
  if (!target || typeof target.closest !== 'function') {
    return false;
  }
  return target.closest(NO_DRAG_SELECTOR) === null;
}
