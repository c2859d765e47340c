// The folder type and its file operations live in common/files/folder.h,
// shared with the client file hasher; these names keep the launcher's
// callers as they were.
#pragma once

#include "common/files/folder.h"

namespace pelmo::platform {

using files::FileFaultHook;
using files::FileMode;
using files::FileOperation;
using files::Folder;
using files::FolderRefusal;
using files::is_access_denied;
using files::open_regular_file;
using files::open_regular_file_at;
using files::set_file_fault_hook;
using files::SharedFolder;

}  // namespace pelmo::platform
