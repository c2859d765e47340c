// The seams of the controller that later parts of the page fill: the launch
// flow and game state, the public server status, the client and launcher
// updates, and the account upkeep. Each slot here resolves to nothing, so
// the schedule, the root view and the sign-in page run complete without
// them. A flow fills its slots by returning them from its own factory and
// spreading them over these in useLauncherController (never by editing the
// schedule).
import type { LauncherSettings } from './settings';
import type { ScheduleSlots } from './schedule';

// What the update flows say about starting the game, read by Play after
// their silent refreshes.
export interface UpdateGates {
  // The failure text of a launch while a launcher update is required (the
  // record's last error or the requirement text); null when none is.
  launcherBlockedText: string | null;
  // The client update phase: "idle", "checking", "updating", "ready", "error", ...
  clientPhase: string;
  hasBlockingRepairs: boolean;
  maintenanceMode: boolean;
  maintenanceMessage: string | null;
  clientLastError: string | null;
}

export const NO_UPDATE_GATES: UpdateGates = {
  launcherBlockedText: null,
  clientPhase: 'idle',
  hasBlockingRepairs: false,
  maintenanceMode: false,
  maintenanceMessage: null,
  clientLastError: null,
};

export interface ControllerSlots extends ScheduleSlots {
  play(): Promise<void>;
  applyLauncherUpdate(): Promise<void>;
  applyClientUpdate(): Promise<void>;
  applyFullClientRepair(): Promise<void>;
  // Sets the signed-in account's activation flag; a player logout asks for
  // blocked with `force`, the launch flow unlocks before a launch session.
  syncAccountActivationFlag(options: { blocked: boolean; force?: boolean }): Promise<unknown>;
  // Filled by the update flows; until then nothing blocks a launch.
  updateGates(): UpdateGates;
}

const nothing = () => Promise.resolve(undefined);

export function emptySlots(): ControllerSlots {
  return {
    refreshLauncherUpdate: nothing,
    refreshClientUpdate: nothing,
    resetClientUpdate: () => undefined,
    refreshPublicServerStatus: nothing,
    refreshGameProcessState: nothing,
    refreshIpcStatus: nothing,
    sendSilentHeartbeat: nothing,
    play: nothing,
    applyLauncherUpdate: nothing,
    applyClientUpdate: nothing,
    applyFullClientRepair: nothing,
    syncAccountActivationFlag: nothing,
    updateGates: () => NO_UPDATE_GATES,
  };
}

// What a slot factory receives: the controller's cells and helpers.
export interface SlotContext {
  settings(): LauncherSettings;
  formatRuntimeError(error: unknown): string;
}
