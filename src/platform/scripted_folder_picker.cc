/*
 * Answers folder and file dialogs from fixed scripts and logs what was asked. from_environment
 * turns two variables into two independent scripts; a scripted pick then logs the request and runs
 * the callback before it returns. A dialog kind without a script goes to the fallback when there
 * is one. Scripts and fallback stay unchanged once the picker is handed out, so the mutex guards
 * just the two request logs.
 */
#include "platform/scripted_folder_picker.h"

#include <cstdlib>
#include <string_view>

namespace pelmo::platform {

namespace {

std::optional<ScriptedFolderPicker::Script> script_from(const char* variable) {
  using Mode = ScriptedFolderPicker::Mode;
  const char* v = std::getenv(variable);
  if (!v) return std::nullopt;
  std::string_view value(v);
  if (value == "cancel") return ScriptedFolderPicker::Script{Mode::kCancel, {}};
  if (value == "fail") return ScriptedFolderPicker::Script{Mode::kFail, {}};
  if (value == "start") return ScriptedFolderPicker::Script{Mode::kEchoStart, {}};
  // A variable that is set but empty also lands here: it counts as a script and chooses an empty
  // path.
  return ScriptedFolderPicker::Script{Mode::kChoose, std::string(value)};
}

FolderPickOutcome answer(const std::optional<ScriptedFolderPicker::Script>& script,
                         const std::optional<std::string>& start) {
  using Mode = ScriptedFolderPicker::Mode;
  if (!script) return unexpected(std::string("the scripted picker has no answer for this dialog"));
  switch (script->mode) {
    case Mode::kChoose:
      return std::optional<std::string>(script->chosen);
    case Mode::kCancel:
      // Cancelling is a successful outcome that holds no path, distinct from the error outcomes
      // below.
      return std::optional<std::string>();
    case Mode::kFail:
      return unexpected(std::string("the scripted picker was told to fail"));
    case Mode::kEchoStart:
      return start;
  }
  return unexpected(std::string("unknown script"));
}

}  // namespace

std::shared_ptr<ScriptedFolderPicker> ScriptedFolderPicker::from_environment(
    std::shared_ptr<FolderPicker> fallback) {
  auto folder = script_from("PELMO_TEST_FOLDER_PICK");
  auto file = script_from("PELMO_TEST_FILE_PICK");
  if (!folder && !file) return nullptr;
  auto picker = std::make_shared<ScriptedFolderPicker>(std::move(folder), std::move(file));
  picker->fallback_ = std::move(fallback);
  return picker;
}

void ScriptedFolderPicker::pick(FolderPickRequest request,
                                std::function<void(FolderPickOutcome)> done) {
  // A forwarded request is not logged, so requests() lists just those answered here.
  if (!folder_ && fallback_) return fallback_->pick(std::move(request), std::move(done));
  std::optional<std::string> start = request.start_folder;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
  }
  // The lock is released by now, so the callback may call requests() or pick again without
  // deadlock.
  done(answer(folder_, start));
}

void ScriptedFolderPicker::pick_file(FilePickRequest request,
                                     std::function<void(FilePickOutcome)> done) {
  if (!file_ && fallback_) return fallback_->pick_file(std::move(request), std::move(done));
  std::optional<std::string> start = request.start_folder;
  {
    std::lock_guard lock(mu_);
    file_requests_.push_back(std::move(request));
  }
  done(answer(file_, start));
}

std::vector<FolderPickRequest> ScriptedFolderPicker::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<FilePickRequest> ScriptedFolderPicker::file_requests() const {
  std::lock_guard lock(mu_);
  return file_requests_;
}

}  // namespace pelmo::platform
