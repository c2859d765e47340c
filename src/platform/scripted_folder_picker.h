// A folder picker without a display, for the headless shell and tests: each
// pick answers at once with the scripted answer and is recorded.
//
// From the environment (PELMO_TEST_FOLDER_PICK): "cancel" answers none,
// "fail" answers an error, "start" answers the request's start folder (none
// when it has none), and any other value is the chosen path.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder_picker.h"

namespace pelmo::platform {

class ScriptedFolderPicker : public FolderPicker {
 public:
  enum class Mode { kChoose, kCancel, kFail, kEchoStart };

  ScriptedFolderPicker(Mode mode, std::string chosen = {}) : mode_(mode), chosen_(std::move(chosen)) {}

  // From PELMO_TEST_FOLDER_PICK; null when it is not set.
  static std::shared_ptr<ScriptedFolderPicker> from_environment();

  void pick(FolderPickRequest request, std::function<void(FolderPickOutcome)> done) override;

  std::vector<FolderPickRequest> requests() const;

 private:
  Mode mode_;
  std::string chosen_;
  mutable std::mutex mu_;
  std::vector<FolderPickRequest> requests_;
};

}  // namespace pelmo::platform
