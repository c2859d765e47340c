#include "page_flow.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/base64.h"
#include "process_usage.h"
#include "support/children.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "virtual_display.h"
// Last: Xlib defines macros (True, False, None, Status) that would clash above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pelmo::test {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Set in the environment of a second run of flows.
constexpr const char* kSecondRun = "PELMO_PAGE_FLOW_SECOND_RUN";

// What the launcher's window writes when its page's process died (see
// GtkShellBackend: a crash, or WebKit's memory limit).
constexpr const char* kPageDied[] = {"the launcher's page crashed",
                                     "the launcher's page ran out of memory"};

// The death a flow of the running test saw, noted when its PageFlow ends
// (before the test's end is reported).
std::string& death_in_running_test() {
  static std::string line;
  return line;
}

struct FlowOutcome {
  std::string name;
  bool failed;
  std::string page_died;
};

std::vector<FlowOutcome>& outcomes() {
  static std::vector<FlowOutcome> all;
  return all;
}

class OutcomeRecorder : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { death_in_running_test().clear(); }
  void OnTestEnd(const testing::TestInfo& info) override {
    outcomes().push_back({std::string(info.test_suite_name()) + "." + info.name(),
                          info.result()->Failed(), death_in_running_test()});
  }
};

// Runs this program again with `args`, the second-run mark in its
// environment and its output on this one's; its exit code.
int run_again(std::vector<std::string> args) {
  args[0] = "/proc/self/exe";
  ChildProcess again;
  std::string error;
  if (!again.start(args, {{kSecondRun, "1"}}, "", &error)) {
    std::fprintf(stderr, "the flows could not run again: %s\n", error.c_str());
    return 1;
  }
  return again.wait(std::chrono::hours(1)).value_or(1);
}

}  // namespace

int run_page_flows(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  testing::UnitTest::GetInstance()->listeners().Append(new OutcomeRecorder);
  const int code = run_all_tests_on_virtual_display(argc, argv);
  if (code == 0 || std::getenv(kSecondRun)) return code;
  std::vector<std::string> again;
  for (const FlowOutcome& flow : outcomes()) {
    if (!flow.failed) continue;
    if (flow.page_died.empty()) return code;
    again.push_back(flow.name);
  }
  if (again.empty()) return code;
  std::string filter;
  for (const std::string& name : again) {
    filter += (filter.empty() ? "" : ":") + name;
    std::string died;
    for (const FlowOutcome& flow : outcomes()) {
      if (flow.name == name) died = flow.page_died;
    }
    std::printf(
        "[ RUN AGAIN ] %s: the launcher's page process died during the flow (its log: \"%s\"), "
        "so the flow runs once more from its start\n",
        name.c_str(), died.c_str());
  }
  std::fflush(stdout);
  std::vector<std::string> second;
  for (const std::string& arg : args) {
    if (!arg.starts_with("--gtest_filter=")) second.push_back(arg);
  }
  second.push_back("--gtest_filter=" + filter);
  const int again_code = run_again(second);
  std::printf("[ RUN AGAIN ] %s the second time\n", again_code == 0 ? "passed" : "failed");
  return again_code;
}

std::map<std::string, std::string> motion_allowed(const TempDir& config) {
  std::filesystem::create_directories(config.file("gtk-3.0"));
  std::ofstream(config.file("gtk-3.0/settings.ini")) << "[Settings]\ngtk-enable-animations=true\n";
  return {{"XDG_CONFIG_HOME", config.path()}};
}

PageFlow::PageFlow(std::string name, std::map<std::string, std::string> env)
    : name_(std::move(name)), env_(std::move(env)) {
  local_ = tmp_.file("local");
  std::filesystem::create_directories(local_);
  env_["LOCALAPPDATA"] = local_;
  env_["PELMO_KEY_DIR"] = tmp_.file("keys");
  env_["XDG_CACHE_HOME"] = tmp_.file("cache");
  // The desktop asks for reduced motion, as a player may: the page then runs
  // no particle layers or carousel timer, which a virtual display without a
  // graphics card would otherwise draw in software beside the other flows.
  // A flow that looks at the motion itself hands a configuration of its own.
  if (!env_.contains("XDG_CONFIG_HOME")) {
    env_["XDG_CONFIG_HOME"] = tmp_.file("config");
    std::filesystem::create_directories(tmp_.file("config/gtk-3.0"));
    std::ofstream(tmp_.file("config/gtk-3.0/settings.ini"))
        << "[Settings]\ngtk-enable-animations=false\n";
  }
}

PageFlow::~PageFlow() {
  close();
  if (std::string died = page_process_death(); !died.empty()) death_in_running_test() = died;
}

std::vector<pid_t> PageFlow::page_processes() const {
  if (driver_.pid() <= 0) return {};
  return page_processes_below(driver_.pid());
}

bool PageFlow::kill_page_process() {
  bool killed = false;
  for (pid_t pid : page_processes()) {
    if (::kill(pid, SIGKILL) == 0) killed = true;
  }
  return killed;
}

void PageFlow::note_session_end(const std::string& error) {
  // The driver's word for a session whose window or page has gone: a wait
  // for the page then ends at once instead of at its time-out.
  if (error.find("invalid session id") != std::string::npos) session_ended_ = true;
}

std::string PageFlow::page_process_death() const {
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) {
    for (const char* marker : kPageDied) {
      if (line.find(marker) != std::string::npos) return line;
    }
  }
  return "";
}

void PageFlow::record_exit_status(const std::string& path) {
  binary_ = tmp_.file("launcher-with-exit-record");
  // A stop asked of the shell reaches the launcher, whose own end is recorded.
  std::ofstream(binary_)
      << "#!/bin/sh\n'" << PELMO_LAUNCHER_PATH << "' \"$@\" &\nchild=$!\n"
      << "trap 'kill -TERM $child 2>/dev/null' TERM INT HUP\n"
      << "while :; do wait $child; status=$?; kill -0 $child 2>/dev/null || break; done\n"
      << "echo $status > '" << path << "'\n";
  ::chmod(binary_.c_str(), 0755);
}

std::string PageFlow::log() const { return read_file(tmp_.file("driver.log")); }

bool PageFlow::open() {
  if (!wd_) {
    const int port = free_loopback_port();
    if (!driver_.start({"WebKitWebDriver", "--port=" + std::to_string(port)}, env_,
                       tmp_.file("driver.log"), &error_)) {
      return false;
    }
    wd_ = std::make_unique<WebDriver>("http://127.0.0.1:" + std::to_string(port));
    if (!eventually([&] { return wd_->get("/status", milliseconds(1000)).has_value(); },
                    seconds(15))) {
      error_ = "the driver did not answer";
      return false;
    }
  }
  json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions",
                    {{"binary", binary_.empty() ? std::string(PELMO_LAUNCHER_PATH) : binary_},
                     {"args", json::array({"--automation"})}}}}}}}};
  auto session = wd_->post("/session", caps, seconds(60));
  if (!session) {
    error_ = session.error();
    return false;
  }
  session_ = "/session/" + session->value("sessionId", "");
  session_ended_ = false;
  return true;
}

bool PageFlow::restart() {
  if (!session_.empty()) (void)wd_->call("DELETE", session_, nullptr, seconds(10));
  session_.clear();
  return open();
}

bool PageFlow::restart_with(const std::map<std::string, std::string>& changes) {
  close();
  for (const auto& [key, value] : changes) env_[key] = value;
  return open();
}

void PageFlow::close() {
  if (wd_ && !session_.empty()) (void)wd_->call("DELETE", session_, nullptr, seconds(10));
  session_.clear();
  driver_.stop();
  wd_.reset();
}

std::string PageFlow::find(const std::string& id, milliseconds timeout) {
  return find_css("[data-testid=\"" + id + "\"]", timeout);
}

std::string PageFlow::find_css(const std::string& selector, milliseconds timeout) {
  std::string found;
  eventually(
      [&] {
        auto r = wd_->post(session_ + "/element", {{"using", "css selector"}, {"value", selector}},
                           seconds(5));
        if (r && r->contains(kElementKey)) found = (*r)[kElementKey].get<std::string>();
        if (!r) note_session_end(r.error());
        return !found.empty() || session_ended_;
      },
      timeout, kPoll);
  if (found.empty()) error_ = "no element matches " + selector + "\n" + page_state();
  return found;
}

bool PageFlow::click(const std::string& id) { return click_css("[data-testid=\"" + id + "\"]"); }

bool PageFlow::click_css(const std::string& selector) {
  const std::string element = find_css(selector);
  if (element.empty()) return false;
  auto r = wd_->post(session_ + "/element/" + element + "/click", json::object());
  if (!r) error_ = r.error();
  return r.has_value();
}

bool PageFlow::keys(const std::string& text) {
  // UTF-8 text split into code points, each pressed and released.
  json actions = json::array();
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    const std::string key = text.substr(i, len);
    actions.push_back({{"type", "keyDown"}, {"value", key}});
    actions.push_back({{"type", "keyUp"}, {"value", key}});
    i += len;
  }
  // The driver answers once the page has taken every press: a sign-in typed
  // in one go is dozens of them, each waiting for a busy page's main thread.
  auto r = wd_->post(
      session_ + "/actions",
      {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}},
      seconds(90));
  if (!r) error_ = r.error();
  return r.has_value();
}

bool PageFlow::press_shift_on_display() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    error_ = "the virtual display cannot be opened";
    return false;
  }
  // Without a window manager the keyboard follows the pointer.
  const int screen = DefaultScreen(display);
  XTestFakeMotionEvent(display, screen, DisplayWidth(display, screen) / 2,
                       DisplayHeight(display, screen) / 2, CurrentTime);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const bool sent = shift != 0 && XTestFakeKeyEvent(display, shift, True, CurrentTime) &&
                    XTestFakeKeyEvent(display, shift, False, CurrentTime) &&
                    XTestFakeButtonEvent(display, 1, True, CurrentTime) &&
                    XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  if (!sent) error_ = "the virtual display took no key press";
  return sent;
}

bool PageFlow::sign_in(const std::string& username, const std::string& password) {
  return wait_for(kSignInForm) && click("login-username") &&
         keys(username + "\uE004" + password + "\uE007");
}

json PageFlow::run(const std::string& script, const json& args, milliseconds timeout) {
  auto r = wd_->post(session_ + "/execute/sync", {{"script", script}, {"args", args}}, timeout);
  if (!r) {
    error_ = r.error();
    note_session_end(error_);
    return nullptr;
  }
  return *r;
}

json PageFlow::run_async(const std::string& script, const json& args, milliseconds timeout) {
  auto r = wd_->post(session_ + "/execute/async", {{"script", script}, {"args", args}}, timeout);
  if (!r) {
    error_ = r.error();
    return nullptr;
  }
  return *r;
}

std::string PageFlow::accessibility_violations(const json& exclude, bool contrast) {
  // axe is handed to the page through the driver, never shipped with it.
  static const std::string axe_source = read_file(PELMO_AXE_SCRIPT_PATH);
  if (axe_source.empty()) return "axe-core is missing at " PELMO_AXE_SCRIPT_PATH;
  // The page's policy forbids eval, so the source is the script itself.
  if (run("if (!window.axe) {\n" + axe_source + "\n}\nreturn !!window.axe;") != json(true)) {
    return "axe-core did not load: " + error_;
  }
  constexpr const char* kCheck = R"JS(
    const [exclude, contrast, done] = arguments;
    const dimmed = (node) => {
      for (let el = node; el; el = el.parentElement) {
        const style = getComputedStyle(el);
        if (style.position === 'fixed' && Number(style.opacity) <= 0.3) return true;
      }
      return false;
    };
    axe.run({ exclude: exclude.map((s) => [s]) }, {
      resultTypes: ['violations'],
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
      rules: { 'color-contrast': { enabled: contrast } },
    })
      .then((results) => {
        const lines = [];
        for (const v of results.violations) {
          for (const n of v.nodes) {
            const el = document.querySelector(n.target[0]);
            if (v.id === 'color-contrast' && el && dimmed(el)) continue;
            lines.push(v.id + ': ' + n.target.join(' ') + ': ' + n.failureSummary.replace(/\s+/g, ' '));
          }
        }
        done(lines.join('\n'));
      })
      .catch((e) => done('axe failed: ' + e));
  )JS";
  json found = run_async(kCheck, json::array({exclude, contrast}));
  if (!found.is_string()) return "axe gave no answer: " + error_;
  return found.get<std::string>();
}

bool PageFlow::wait_for(const std::string& script, milliseconds timeout) {
  bool ok = false;
  eventually([&] { return (ok = run(script) == json(true)) || session_ended_; }, timeout, kPoll);
  if (!ok) error_ = "timed out waiting for: " + script + "\n" + page_state();
  return ok;
}

std::string PageFlow::page_state() {
  // What a failed wait saw: which document, whether it was drawn, and the
  // test ids it held.
  const std::string before = error_;
  json state = run(
      "const ids = [...document.querySelectorAll('[data-testid]')].map((e) => e.dataset.testid);"
      " return {href: location.href, ready: document.readyState, visibility: "
      "document.visibilityState,"
      " ids: ids.slice(0, 40), count: ids.length};");
  if (state.is_null()) return "page state unknown: " + error_;
  error_ = before;
  return "page state: " + state.dump();
}

bool PageFlow::screenshot(const std::string& step) { return !take_screenshot(step).empty(); }

bool PageFlow::screenshot_of_display(const std::string& step) {
  const std::string folder = std::string(PELMO_FLOW_SHOTS_DIR);
  std::filesystem::create_directories(folder);
  const char* display = std::getenv("DISPLAY");
  ChildProcess import;
  if (!display || !import.start({"import", "-display", display, "-window", "root",
                                 folder + "/" + name_ + "-" + step + ".png"},
                                {}, tmp_.file("import.log"), &error_)) {
    if (!display) error_ = "no display";
    return false;
  }
  if (import.wait(seconds(60)).value_or(-1) != 0) {
    error_ = "import failed: " + read_file(tmp_.file("import.log"));
    return false;
  }
  return true;
}

std::optional<Picture> PageFlow::picture(const std::string& step) {
  const std::string png = take_screenshot(step);
  if (png.empty()) return std::nullopt;
  auto decoded = Picture::from_png(png);
  if (!decoded) error_ = "the screenshot " + step + " is no PNG";
  return decoded;
}

std::string PageFlow::take_screenshot(const std::string& step) {
  // A picture waits for the web process to draw a frame, which a loaded
  // machine can hold back well beyond a plain call's time-out.
  auto shot = wd_->get(session_ + "/screenshot", seconds(90));
  if (!shot) {
    error_ = shot.error();
    return "";
  }
  auto png = platform::base64_decode(shot->get<std::string>());
  if (!png || png->empty()) return "";
  const std::string folder = std::string(PELMO_FLOW_SHOTS_DIR);
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + name_ + "-" + step + ".png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return std::string(png->begin(), png->end());
}

}  // namespace pelmo::test
