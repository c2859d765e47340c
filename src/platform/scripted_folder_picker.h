// A folder and file picker without a display, for the headless shell and
// tests: each pick answers at once with the scripted answer and is recorded.
//
// From the environment, PELMO_TEST_FOLDER_PICK for folder dialogs and
// PELMO_TEST_FILE_PICK for open-file dialogs: "cancel" answers none, "fail"
// answers an error, "start" answers the request's start folder (none when it
// has none), and any other value is the chosen path. A kind of dialog whose
// variable is not set goes to the fallback picker when there is one (the
// windowed program's real dialogs), else answers an error.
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
  struct Script {
    Mode mode;
    std::string chosen;  // kChoose
  };

  // Both kinds of dialog answer alike.
  ScriptedFolderPicker(Mode mode, std::string chosen = {})
      : folder_(Script{mode, chosen}), file_(Script{mode, std::move(chosen)}) {}
  // None: that kind of dialog answers an error.
  ScriptedFolderPicker(std::optional<Script> folder, std::optional<Script> file)
      : folder_(std::move(folder)), file_(std::move(file)) {}

  // From the environment; null when neither variable is set.
  static std::shared_ptr<ScriptedFolderPicker> from_environment(
      std::shared_ptr<FolderPicker> fallback = nullptr);

  void pick(FolderPickRequest request, std::function<void(FolderPickOutcome)> done) override;
  void pick_file(FilePickRequest request, std::function<void(FilePickOutcome)> done) override;

  std::vector<FolderPickRequest> requests() const;
  std::vector<FilePickRequest> file_requests() const;

 private:
  std::optional<Script> folder_;
  std::optional<Script> file_;
  std::shared_ptr<FolderPicker> fallback_;
  mutable std::mutex mu_;
  std::vector<FolderPickRequest> requests_;
  std::vector<FilePickRequest> file_requests_;
};

}  // namespace pelmo::platform
