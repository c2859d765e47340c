// A stand-in application handle and window for tests of the commands: the
// window records the requests it receives and can be told to refuse them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/shell.h"

namespace pelmo::test {

class FakeWindow : public ShellWindow {
 public:
  std::string_view label() const override { return kMainWindowLabel; }
  Expected<Unit, std::string> minimize() override { return take("minimize"); }
  Expected<Unit, std::string> close() override { return take("close"); }
  Expected<Unit, std::string> start_dragging() override { return take("start_dragging"); }
  Expected<Unit, std::string> set_icon(std::span<const std::uint8_t> rgba, int width,
                                       int height) override {
    icon_bytes = rgba.size();
    icon_width = width;
    icon_height = height;
    return take("set_icon");
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Every later request is refused with this cause.
  std::optional<std::string> refusal;
  std::size_t icon_bytes = 0;
  int icon_width = 0;
  int icon_height = 0;

 private:
  Expected<Unit, std::string> take(const char* request) {
    std::lock_guard lock(mu_);
    requests_.emplace_back(request);
    if (refusal) return unexpected(*refusal);
    return Unit{};
  }

  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

class FakeApp : public AppHandle {
 public:
  ShellWindow* window(std::string_view label) override {
    return has_window && label == kMainWindowLabel ? &main_window : nullptr;
  }
  std::string package_version() const override { return "0.9.9"; }
  void exit(int code) override { exit_code = code; }

  bool has_window = true;
  FakeWindow main_window;
  std::optional<int> exit_code;
};

}  // namespace pelmo::test
