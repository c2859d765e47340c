// Seams that exist only while WebDriver drives the window: a flow in the
// real window may shorten the security probe's interval so that waiting for
// three failed probes takes seconds, and the running game's poll and
// heartbeat so that a game's end or a denied heartbeat is seen at once.
// Each value lives in the page's own storage and holds from the next start
// of the polls; without automation the keys are never read.
export const AUTOMATION_PROBE_MS_KEY = 'pelmo-automation-security-probe-ms';
export const AUTOMATION_GAME_POLL_MS_KEY = 'pelmo-automation-game-poll-ms';
export const AUTOMATION_HEARTBEAT_MS_KEY = 'pelmo-automation-heartbeat-ms';
const SHORTEST_INTERVAL_MS = 200;

export function underAutomation(): boolean {
  return typeof navigator !== 'undefined' && navigator.webdriver === true;
}

export function automationIntervalMs(key: string, ordinaryMs: number): number {
  if (!underAutomation()) return ordinaryMs;
  let asked = Number.NaN;
  try {
    asked = Number(window.localStorage.getItem(key) ?? Number.NaN);
  } catch {
    // No storage: the ordinary interval.
  }
  return Number.isFinite(asked) && asked >= SHORTEST_INTERVAL_MS ? asked : ordinaryMs;
}

export function securityProbeIntervalMs(ordinaryMs: number): number {
  return automationIntervalMs(AUTOMATION_PROBE_MS_KEY, ordinaryMs);
}
