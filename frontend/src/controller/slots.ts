// The seams of the controller that later parts of the page fill: the launch
// flow and game state, the public server status, the client and launcher
// updates, and the account upkeep. Each slot here resolves to nothing, so
// the schedule, the root view and the sign-in page run complete without
// them. A flow fills its slots by returning them from its own factory and
// spreading them over these in useLauncherController (never by editing the
// schedule).
import type { ScheduleSlots } from './schedule';
import type { UpdateGates } from './updateFlows';

export type { UpdateGates } from './updateFlows';

export const NO_UPDATE_GATES: UpdateGates = {
  hasBlockingRepairs: false,
  launcherUpdateRequired: false,
  launcherBlockedText: null,
  clientPhase: 'idle',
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
