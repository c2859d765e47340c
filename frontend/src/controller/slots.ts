// The seams of the controller that later parts of the page fill: the launch
// flow and game state, the public server status, the client and launcher
// updates, and the account upkeep. Each slot here resolves to nothing, so
// the schedule, the root view and the sign-in page run complete without
// them. A flow fills its slots by returning them from its own factory and
// spreading them over these in useLauncherController (never by editing the
// schedule).
import type { LauncherSettings } from './settings';
import type { ScheduleSlots } from './schedule';

export interface ControllerSlots extends ScheduleSlots {
  play(): Promise<void>;
  applyLauncherUpdate(): Promise<void>;
  applyClientUpdate(): Promise<void>;
  applyFullClientRepair(): Promise<void>;
  // Sets the signed-in account's activation flag; a player logout asks for
  // blocked with `force`, the launch flow unlocks before a launch session.
  syncAccountActivationFlag(options: { blocked: boolean; force?: boolean }): Promise<void>;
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
  };
}

// What a slot factory receives: the controller's cells and helpers.
export interface SlotContext {
  settings(): LauncherSettings;
  formatRuntimeError(error: unknown): string;
}
