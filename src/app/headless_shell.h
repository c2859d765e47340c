// A desktop shell without a display, for driving the launcher from a script or
// a test: calls arrive one per line on an input stream and answers leave one
// per line on an output stream, through the same start-up, command table and
// task runtime as the windowed launcher.
//
//   in:  {"id":<n>,"cmd":"<name>","args":{...}}
//   out: {"id":<n>,"ok":<result>}  or  {"id":<n>,"error":<error value>}
//
// The error value is exactly what the page receives: an AppError object, or
// the dispatch's JSON string. The window "main" is a stand-in that records
// the requests it receives (and logs them on the error output); its close
// request makes the application exit as the windowed shell does. The shell
// exits once the input has ended and every call has been answered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell.h"

namespace pelmo {

class HeadlessShell;

class HeadlessWindow : public ShellWindow {
 public:
  explicit HeadlessWindow(HeadlessShell& shell) : shell_(shell) {}

  std::string_view label() const override { return kMainWindowLabel; }
  Expected<Unit, std::string> minimize() override;
  Expected<Unit, std::string> close() override;
  Expected<Unit, std::string> start_dragging() override;
  Expected<Unit, std::string> set_icon(std::span<const std::uint8_t> rgba, int width,
                                       int height) override;

  std::vector<std::string> requests() const;

 private:
  void record(std::string request);

  HeadlessShell& shell_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

// One per process: its input reader stays blocked on the input until the
// process ends.
class HeadlessShell : public ShellBackend, public AppHandle {
 public:
  // Reads calls from `input_fd` and writes answers to `output`.
  HeadlessShell(int input_fd, std::FILE* output);
  ~HeadlessShell() override;

  // ShellBackend
  Expected<Unit, std::string> build_context() override;
  Expected<Unit, std::string> build_application(LauncherDescription description) override;
  int run(std::function<void(AppHandle&, RunEvent)> on_run_event) override;

  // AppHandle
  ShellWindow* window(std::string_view label) override;
  std::string package_version() const override;
  void exit(int code) override;

 private:
  friend class HeadlessWindow;

  // Runs `job` on the main loop.
  void post(std::function<void()> job);
  void read_input();
  void handle_line(const std::string& line);
  // One line from its parts, written whole before any other line.
  void write_line(std::initializer_list<std::string_view> parts);
  void answered();
  void finish_when_drained();
  void close_window();
  void finish(int code);

  int input_fd_;
  std::FILE* output_;
  HeadlessWindow window_;
  LauncherDescription description_;
  std::function<void(AppHandle&, RunEvent)> on_run_event_;

  std::mutex loop_mu_;
  std::condition_variable loop_cv_;
  std::deque<std::function<void()>> jobs_;

  std::mutex output_mu_;
  std::condition_variable drained_cv_;
  std::size_t outstanding_ = 0;  // guarded by output_mu_
  bool input_ended_ = false;     // main loop only
  std::atomic<bool> window_open_{true};
  std::optional<int> exit_code_;  // main loop only
};

}  // namespace pelmo
