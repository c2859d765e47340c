/*
 * Holds the registered picker under a mutex; callers get a shared pointer, so replacing it leaves
 * theirs alive.
 */
#include "platform/folder_picker.h"

#include <mutex>

namespace pelmo::platform {

namespace {
std::mutex g_mu;
std::shared_ptr<FolderPicker> g_picker;
}  // namespace

void set_folder_picker(std::shared_ptr<FolderPicker> picker) {
  std::lock_guard lock(g_mu);
  g_picker = std::move(picker);
}

std::shared_ptr<FolderPicker> folder_picker() {
  std::lock_guard lock(g_mu);
  return g_picker;
}

}  // namespace pelmo::platform
