// How the launcher hands the client file hasher the update workspace it
// checked, and the game folder: open, as a descriptor the hasher inherits, together with the
// folder's path as the command line writes it. The hasher then reaches every
// file that the command line names in that folder below the very folder the
// launcher checked, never through whatever lies at the path by the time it
// opens the file (a link swapped in for the workspace leads nowhere).
//
// A person who runs the hasher by hand sets neither variable, and every path
// is taken as it is written.
#pragma once

namespace pelmo::files {

// The update workspace's name in the game folder.
inline constexpr const char* kWorkspaceFolderName = ".pelmo-updater";

// The descriptor's number in the hasher, in decimal.
inline constexpr const char* kHandedWorkspaceFdVariable = "QUILLET_WORKSPACE_FD";
// The workspace's path, exactly as the paths of the command line begin.
inline constexpr const char* kHandedWorkspaceVariable = "QUILLET_WORKSPACE";
// Where the launcher puts it.
inline constexpr int kHandedWorkspaceFd = 3;

// The game folder the launcher resolved and checked is handed over the same
// way: open, as a descriptor whose number this variable holds, while
// --client-dir gives its canonical path for the texts that name it. The
// hasher walks and hashes below that descriptor, never by the path.
inline constexpr const char* kHandedClientFdVariable = "QUILLET_CLIENT_DIR_FD";
inline constexpr int kHandedClientFd = 4;
// The number, in decimal, of the hasher's descriptor that reads a pipe
// whose other end only the launcher holds: the pipe's end is the
// launcher's, however it ended (killed, or done with the run), and the
// hasher ends with it. A hasher handed a workspace holds a lock on it
// (flock) while it runs, so that it never works beside another.
inline constexpr const char* kLauncherLifelineFdVariable = "QUILLET_LAUNCHER_FD";

}  // namespace pelmo::files
