import { describe, expect, it } from 'vitest';
import { shouldStartWindowDrag } from './dragArea';

// An element whose closest() matches when the selector names one of `inside`.
function element(...inside: string[]) {
  return {
    closest(selector: string) {
      return inside.some((s) => selector.split(',').map((p) => p.trim()).includes(s)) ? {} : null;
    },
  };
}

describe('shouldStartWindowDrag', () => {
  it.each([
    ['the primary button on the bar', 0, element(), true],
    ['the secondary button', 2, element(), false],
    ['a press inside a button', 0, element('button'), false],
    ['a press inside a link', 0, element('a'), false],
    ['a press inside a text field', 0, element('input'), false],
    ['a press inside an opted-out area', 0, element('[data-no-window-drag="true"]'), false],
    ['a target that is not an element', 0, {}, false],
    ['no target', 0, null, false],
  ])('%s', (_label, button, target, expected) => {
    expect(shouldStartWindowDrag({ button, target })).toBe(expected);
  });
});
