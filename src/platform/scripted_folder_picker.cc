#include "platform/scripted_folder_picker.h"

#include <cstdlib>
#include <string_view>

namespace pelmo::platform {

std::shared_ptr<ScriptedFolderPicker> ScriptedFolderPicker::from_environment() {
  const char* v = std::getenv("PELMO_TEST_FOLDER_PICK");
  if (!v) return nullptr;
  std::string_view value(v);
  if (value == "cancel") return std::make_shared<ScriptedFolderPicker>(Mode::kCancel);
  if (value == "fail") return std::make_shared<ScriptedFolderPicker>(Mode::kFail);
  if (value == "start") return std::make_shared<ScriptedFolderPicker>(Mode::kEchoStart);
  return std::make_shared<ScriptedFolderPicker>(Mode::kChoose, std::string(value));
}

void ScriptedFolderPicker::pick(FolderPickRequest request,
                                std::function<void(FolderPickOutcome)> done) {
  std::optional<std::string> start = request.start_folder;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
  }
  switch (mode_) {
    case Mode::kChoose: return done(std::optional<std::string>(chosen_));
    case Mode::kCancel: return done(std::optional<std::string>());
    case Mode::kFail: return done(unexpected(std::string("the scripted picker was told to fail")));
    case Mode::kEchoStart: return done(start);
  }
}

std::vector<FolderPickRequest> ScriptedFolderPicker::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace pelmo::platform
