// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { AUTOMATION_SPLASH_MS_KEY, splashDurationMs } from './automation';

describe('splash seam', () => {
  it.each([
    // [driven by WebDriver, stored duration, splash in ms]
    [false, '8000', 1400],
    [true, null, 1400],
    [true, '8000', 8000],
    [true, '60000', 60000],
    [true, '1000', 1400],
    [true, '60001', 1400],
    [true, 'forever', 1400],
  ])('automation %s with a stored splash of %s ms holds it %i ms', (driven, stored, ms) => {
    Object.defineProperty(navigator, 'webdriver', { value: driven, configurable: true });
    if (stored !== null) window.localStorage.setItem(AUTOMATION_SPLASH_MS_KEY, stored);
    try {
      expect(splashDurationMs(1400)).toBe(ms);
    } finally {
      window.localStorage.removeItem(AUTOMATION_SPLASH_MS_KEY);
      Reflect.deleteProperty(navigator, 'webdriver');
    }
  });
});
