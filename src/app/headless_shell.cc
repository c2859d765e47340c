/*
 * Runs the launcher's calls through a job queue on the thread that called run(). A detached reader
 * cuts the input into lines and posts each as a job; handle_line parses it and hands it to the
 * command table, and the answer may come back from another thread. outstanding_ counts calls not
 * yet answered, and the loop ends by itself once the input has ended and that count is zero.
 * output_mu_ guards both the count and the output stream, while the exit code and the end-of-input
 * flag belong to the loop.
 */
#include "app/headless_shell.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/base/descriptor_io.h"
#include "common/base/text.h"
#include "common/json/text_reader.h"
#include "common/json/writer.h"

namespace pelmo {

namespace {

// Calls still running when the application exits get this long to answer.
constexpr std::chrono::seconds kDrainOnExit{2};

// An answer line's text before and after the answer's own JSON, which is
// written as it stands (an answer can be megabytes long).
std::string answer_line_head(const std::string& id, const CommandAnswer& answer) {
  // The id is already JSON text, so a string id arrives with its quotes and goes out unchanged.
  return "{\"id\":" + id + (answer.ok ? ",\"ok\":" : ",\"error\":");
}
constexpr std::string_view kAnswerLineTail = "}\n";

}  // namespace

// ---- The stand-in window ----

void HeadlessWindow::record(std::string request) {
  std::fprintf(stderr, "headless window main: %s\n", request.c_str());
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(request));
}

std::vector<std::string> HeadlessWindow::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

Expected<Unit, std::string> HeadlessWindow::minimize() {
  record("minimize");
  return Unit{};
}

Expected<Unit, std::string> HeadlessWindow::close() {
  record("close");
  // Closing is posted, not done here, because close_window touches state of the main loop and the
  // caller may be on another thread.
  shell_.post([this] { shell_.close_window(); });
  return Unit{};
}

Expected<Unit, std::string> HeadlessWindow::start_dragging() {
  record("start_dragging");
  return Unit{};
}

Expected<Unit, std::string> HeadlessWindow::set_icon(std::span<const std::uint8_t> rgba, int width,
                                                     int height) {
  // The signs are checked first, as a negative size would turn into a huge unsigned one. A 32x32
  // icon needs 32 * 32 * 4 = 4096 bytes.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return unexpected("the icon pixels do not match " + std::to_string(width) + "x" +
                      std::to_string(height) + " RGBA");
  }
  record("set_icon " + std::to_string(width) + "x" + std::to_string(height));
  return Unit{};
}

// ---- The shell ----

HeadlessShell::HeadlessShell(int input_fd, std::FILE* output)
    : input_fd_(input_fd), output_(output), window_(*this) {}

HeadlessShell::~HeadlessShell() = default;

Expected<Unit, std::string> HeadlessShell::build_context() { return Unit{}; }

Expected<Unit, std::string> HeadlessShell::build_application(LauncherDescription description) {
  description_ = std::move(description);
  return Unit{};
}

ShellWindow* HeadlessShell::window(std::string_view label) {
  return window_open_ && label == kMainWindowLabel ? &window_ : nullptr;
}

std::string HeadlessShell::package_version() const { return PELMO_VERSION; }

void HeadlessShell::exit(int code) {
  // Posted because finish writes exit_code_, which belongs to the main loop; jobs queued earlier
  // still run first.
  post([this, code] { finish(code); });
}

void HeadlessShell::post(std::function<void()> job) {
  {
    std::lock_guard lock(loop_mu_);
    jobs_.push_back(std::move(job));
  }
  loop_cv_.notify_one();
}

int HeadlessShell::run(std::function<void(AppHandle&, RunEvent)> on_run_event) {
  on_run_event_ = std::move(on_run_event);
  if (description_.setup) {
    auto setup = description_.setup(*this);
    if (!setup) {
      std::fprintf(stderr, "failed to set up the Pelmo-Ruvo launcher: %s\n", setup.error().c_str());
      return 101;
    }
  }
  if (on_run_event_) on_run_event_(*this, RunEvent::kReady);
  // Detached because the reader may stay blocked on the input after run() returns. It keeps using
  // this object, so the shell must live until the process ends.
  std::thread([this] { read_input(); }).detach();

  while (!exit_code_) {
    std::function<void()> job;
    {
      std::unique_lock lock(loop_mu_);
      loop_cv_.wait(lock, [&] { return !jobs_.empty(); });
      // The job is moved out and run after the lock is released, since jobs call post() themselves
      // and would otherwise deadlock on loop_mu_.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  std::unique_lock lock(output_mu_);
  // The wait releases output_mu_, so other threads can still write their answers. The loop has
  // stopped by now, so a job posted from here on does not run.
  drained_cv_.wait_for(lock, kDrainOnExit, [&] { return outstanding_ == 0; });
  return *exit_code_;
}

void HeadlessShell::read_input() {
  std::string pending;
  char buf[65536];
  for (;;) {
    auto n = read_some(input_fd_, buf, sizeof buf);
    if (!n || *n == 0) break;
    pending.append(buf, *n);
    std::size_t start = 0;
    // Posts the complete lines and keeps the rest for the next read: "a\nb\nc" posts "a" and "b"
    // and leaves "c" pending.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      post([this, line = pending.substr(start, end - start)] { handle_line(line); });
    }
    pending.erase(0, start);
  }
  // A last line without a newline is handled too. The queue keeps its order, so input_ended_ is
  // set after every line has been handled. The direct check covers the case where all answers came
  // earlier and no later one would trigger the exit.
  post([this, last = std::move(pending)] {
    handle_line(last);
    input_ended_ = true;
    finish_when_drained();
  });
}

namespace {
// The record reader's nesting limit: a call line holds the call object, its
// arguments object and then the arguments' own values.
constexpr int kMaxCallDepth = 128;
}  // namespace

void HeadlessShell::handle_line(const std::string& line) {
  if (trim_unicode(line).empty()) return;
  // Values nested deeper than the record reader's limit are dropped while
  // parsing, so nothing below (dump, copies) ever recurses without bound.
  bool too_deep = false;
  // With exceptions off, a syntax error gives a value that is not an object, so the line is
  // answered as invalid with the id null.
  nlohmann::json call = nlohmann::json::parse(
      line,
      [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth <= kMaxCallDepth) return true;
        too_deep = true;
        return false;
      },
      /*allow_exceptions=*/false);
  std::string id = "null";
  if (call.is_object() && call.contains("id")) id = call["id"].dump();
  {
    // Counted before any path that can answer: answered() decrements this unsigned count, which
    // would wrap below zero otherwise.
    std::lock_guard lock(output_mu_);
    ++outstanding_;
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  NativeCall native;
  // The callback owns its id and flag, so a command may answer after this function has returned.
  native.answer = [this, id, once](CommandAnswer answer) {
    // The exchange is atomic because answers may race on different threads; the first one wins and
    // a later one neither writes nor counts.
    if (once->exchange(true)) {
      std::fprintf(stderr, "call %s was answered more than once\n", id.c_str());
      return;
    }
    // The line is written and flushed before the call is counted as answered, so a count of zero
    // means no answer is still unwritten.
    write_line({answer_line_head(id, answer), answer.json, kAnswerLineTail});
    answered();
  };
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    std::string text;
    json::append_escaped(text,
                         R"(invalid call line: expected {"id":<n>,"cmd":"<name>","args":{...}})");
    native.answer({false, std::move(text)});
    return;
  }
  native.name = call["cmd"].get<std::string>();
  // Checked after the name is known, so that the error can mention the command.
  if (too_deep) {
    std::string text;
    json::append_escaped(
        text, "invalid args for command `" + native.name + "`: recursion limit exceeded");
    native.answer({false, std::move(text)});
    return;
  }
  // Missing or null arguments leave args_json untouched. The parsed copy is written out as a
  // fallback when the original text cannot be found.
  if (call.contains("args") && !call["args"].is_null()) {
    // The arguments' own text, so that the command table reads them as sent
    // (a key given twice included).
    auto sent = json::member_text(line, "args");
    native.args_json = sent ? std::string(*sent) : call["args"].dump();
  }
  if (!description_.invoke || !description_.invoke(*this, native)) {
    native.answer({false, command_not_found_answer(native.name)});
  }
}

void HeadlessShell::write_line(std::initializer_list<std::string_view> parts) {
  std::lock_guard lock(output_mu_);
  for (std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), output_);
  std::fflush(output_);
}

void HeadlessShell::answered() {
  bool drained;
  {
    std::lock_guard lock(output_mu_);
    drained = --outstanding_ == 0;
  }
  drained_cv_.notify_all();
  // The decision is left to the main loop, which owns input_ended_. More lines may be handled
  // before the job runs, so finish_when_drained looks at the count again.
  if (drained) post([this] { finish_when_drained(); });
}

void HeadlessShell::finish_when_drained() {
  if (!input_ended_) return;
  {
    std::lock_guard lock(output_mu_);
    if (outstanding_ != 0) return;
  }
  finish(0);
}

void HeadlessShell::close_window() {
  if (!window_open_) return;
  // The handler runs while the window still counts as open, so window() can find it. A second
  // posted close returns at the check above.
  if (description_.on_window_event)
    description_.on_window_event(*this, window_, WindowEvent::kCloseRequested);
  window_open_ = false;
  std::fprintf(stderr, "headless window main: closed\n");
  // It was the only window, so the application exits.
  finish(0);
}

void HeadlessShell::finish(int code) {
  // The first exit code stands, and the exit events are sent once even when several causes for
  // exiting meet.
  if (exit_code_) return;
  if (on_run_event_) {
    on_run_event_(*this, RunEvent::kExitRequested);
    on_run_event_(*this, RunEvent::kExit);
  }
  exit_code_ = code;
}

}  // namespace pelmo
