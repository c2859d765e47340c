// Seams that exist only while WebDriver drives the window: a flow in the
// real window may shorten the security probe's interval so that waiting for
// three failed probes takes seconds, the running game's poll and heartbeat
// so that a game's end or a denied heartbeat is seen at once, and may hold
// the splash long enough to look at it. Each value lives in the page's own
// storage and holds from the next start of the polls (the splash: the next
// start of the page); without automation no key is read.
import { readStored } from './webStorage';

export const AUTOMATION_PROBE_MS_KEY = 'pelmo-automation-security-probe-ms';
export const AUTOMATION_GAME_POLL_MS_KEY = 'pelmo-automation-game-poll-ms';
export const AUTOMATION_HEARTBEAT_MS_KEY = 'pelmo-automation-heartbeat-ms';
export const AUTOMATION_SPLASH_MS_KEY = 'pelmo-automation-splash-ms';
const SHORTEST_INTERVAL_MS = 200;
const LONGEST_SPLASH_MS = 60000;

export function underAutomation(): boolean {
  return typeof navigator !== 'undefined' && navigator.webdriver === true;
}

// The stored number when automation drives the window and `accept` takes
// it, else the ordinary value.
function automationMs(key: string, ordinaryMs: number, accept: (asked: number) => boolean): number {
  if (!underAutomation()) return ordinaryMs;
  const asked = Number(readStored(key) ?? Number.NaN);
  return Number.isFinite(asked) && accept(asked) ? asked : ordinaryMs;
}

export function automationIntervalMs(key: string, ordinaryMs: number): number {
  return automationMs(key, ordinaryMs, (asked) => asked >= SHORTEST_INTERVAL_MS);
}

export function securityProbeIntervalMs(ordinaryMs: number): number {
  return automationIntervalMs(AUTOMATION_PROBE_MS_KEY, ordinaryMs);
}

// Only ever longer than the ordinary splash, and never for good.
export function splashDurationMs(ordinaryMs: number): number {
  return automationMs(AUTOMATION_SPLASH_MS_KEY, ordinaryMs, (asked) => asked >= ordinaryMs && asked <= LONGEST_SPLASH_MS);
}
