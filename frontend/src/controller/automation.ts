// Seams that exist only while WebDriver drives the window: a flow in the
// real window may shorten the security probe's interval so that waiting for
// three failed probes takes seconds, and may hold the splash long enough to
// look at it. The values live in the page's own storage and hold from the
// next start of the page (a reload); without automation no key is read.
export const AUTOMATION_PROBE_MS_KEY = 'pelmo-automation-security-probe-ms';
export const AUTOMATION_SPLASH_MS_KEY = 'pelmo-automation-splash-ms';
const SHORTEST_PROBE_MS = 200;
const LONGEST_SPLASH_MS = 60000;

export function underAutomation(): boolean {
  return typeof navigator !== 'undefined' && navigator.webdriver === true;
}

// The stored number when automation drives the window and `accept` takes
// it, else the ordinary value.
function automationMs(key: string, ordinaryMs: number, accept: (asked: number) => boolean): number {
  if (!underAutomation()) return ordinaryMs;
  let asked = Number.NaN;
  try {
    asked = Number(window.localStorage.getItem(key) ?? Number.NaN);
  } catch {
    // No storage: the ordinary value.
  }
  return Number.isFinite(asked) && accept(asked) ? asked : ordinaryMs;
}

export function securityProbeIntervalMs(ordinaryMs: number): number {
  return automationMs(AUTOMATION_PROBE_MS_KEY, ordinaryMs, (asked) => asked >= SHORTEST_PROBE_MS);
}

// Only ever longer than the ordinary splash, and never for good.
export function splashDurationMs(ordinaryMs: number): number {
  return automationMs(AUTOMATION_SPLASH_MS_KEY, ordinaryMs, (asked) => asked >= ordinaryMs && asked <= LONGEST_SPLASH_MS);
}
