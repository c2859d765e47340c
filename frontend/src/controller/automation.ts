// A seam that exists only while WebDriver drives the window: a flow in the
// real window may shorten the security probe's interval so that waiting for
// three failed probes takes seconds. The value lives in the page's own
// storage and holds from the next start of the polls (a reload); without
// automation the key is never read.
export const AUTOMATION_PROBE_MS_KEY = 'pelmo-automation-security-probe-ms';
const SHORTEST_PROBE_MS = 200;

export function underAutomation(): boolean {
  return typeof navigator !== 'undefined' && navigator.webdriver === true;
}

export function securityProbeIntervalMs(ordinaryMs: number): number {
  if (!underAutomation()) return ordinaryMs;
  let asked = Number.NaN;
  try {
    asked = Number(window.localStorage.getItem(AUTOMATION_PROBE_MS_KEY) ?? Number.NaN);
  } catch {
    // No storage: the ordinary interval.
  }
  return Number.isFinite(asked) && asked >= SHORTEST_PROBE_MS ? asked : ordinaryMs;
}
