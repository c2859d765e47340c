// What ties a run that the launcher started to that launcher (see
// common/files/handed_workspace.h): the run ends when the launcher does,
// and never works in the launcher's workspace beside another run. A run by
// hand, which is handed neither, has neither tie.
#pragma once

#include <string>

#include "common/base/expected.h"

namespace pelmo::quillet {

// When the launcher handed over its end of the lifeline, watches it on a
// thread of its own, which ends the process (exit code 1, a line on standard
// error) once the launcher's end is closed: the launcher may have been
// killed without a chance to stop the run. A thread's watch, not the
// parent's death signal, which follows the launcher's starting thread
// rather than the launcher. "Failed to watch the launcher through
// descriptor '<n>': <error>" when the variable names no open descriptor.
Expected<Unit, std::string> watch_launcher();

// Waits until no other run holds the handed workspace, then holds it until
// the process ends. The lock is taken on a descriptor of the run's own
// (the folder opened anew below the handed one), so that it is released
// when this run ends, whoever else holds the handed descriptor. A file
// system without locks holds nothing up. "Failed to lock workspace
// '<path>': <error>" otherwise.
Expected<Unit, std::string> hold_workspace(int workspace_fd, const std::string& shown);

}  // namespace pelmo::quillet
