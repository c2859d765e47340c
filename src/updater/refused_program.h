// What the launcher keeps from the last check of the game's program, given
// up when a launch refuses that program: a check that called it healthy by
// its remembered size and time (a program changed in place with both kept,
// by a failing disk or the player's own tool) would call it healthy again,
// and the launch would refuse it at every try while no repair came.
//
// The plan held in memory stays: it is what the next launch judges the
// program by until a check replaces it, and without its cache entry no
// check reuses it or plans from it.
#pragma once

#include <string_view>

#include "core/game_program.h"
#include "models/app_error.h"

namespace pelmo::updater {

// Drops the program's hash cache entry (and with the rewrite the hasher's
// inventory fingerprint) and the kept plan in the workspace of the game
// folder that the launch was given, so that the next check hashes the
// program and the repair mends it; a line in the verification log says so.
// Nothing to do where no check made a workspace; a failure is logged there
// and given back, and never changes the launch's own answer.
Result<Unit> forget_refused_program(std::string_view game_working_directory,
                                    ClientArchitecture architecture);

}  // namespace pelmo::updater
