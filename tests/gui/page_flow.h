// The launcher in its real window as a player drives it: WebKitWebDriver
// starts the launcher under the virtual display with its own data folders,
// and a flow finds elements by test id or role, clicks, types, waits for a
// condition of the page, and keeps a screenshot of every step in the build
// folder.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "picture.h"
#include "support/temp_dir.h"
#include "webdriver.h"

namespace pelmo::test {

class PageFlow {
 public:
  // How often a wait asks the page again. Every question is a script run on
  // the page's main thread, which also draws the page and steps its
  // animations: asked back to back on a loaded machine, the questions alone
  // can hold a fading splash on screen for good.
  static constexpr std::chrono::milliseconds kPoll{100};
  // True once the splash has gone and the sign-in form is there.
  static constexpr const char* kSignInForm =
      "return !document.querySelector('[data-testid=splash]') && "
      "!!document.querySelector('[data-testid=login-username]');";

  // `env` is handed to the launcher (through the driver) beside LOCALAPPDATA
  // and PELMO_KEY_DIR, which live in this flow's own temporary folder.
  PageFlow(std::string name, std::map<std::string, std::string> env);
  ~PageFlow();

  // From the next open() on, the launcher runs under a small shell that
  // writes its exit status to `path` once it has ended.
  void record_exit_status(const std::string& path);

  // Starts the driver and opens the window; false (with the reason in
  // error()) when either failed.
  bool open();
  // Closes the window and opens it again with the same data folders.
  bool restart();
  // The same with a new driver whose launcher gets these variables changed.
  bool restart_with(const std::map<std::string, std::string>& changes);
  void close();

  // The element with data-testid `id`, waiting for it to appear.
  std::string find(const std::string& id,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool click(const std::string& id);
  // The first element matching a CSS selector, and a real click on it.
  std::string find_css(const std::string& selector,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool click_css(const std::string& selector);
  // Real key presses into the focused element; "\uE004" is Tab, "\uE007" Enter.
  bool keys(const std::string& text);
  // A press of Shift (which types nothing) on the virtual display's
  // keyboard, over the middle of the window, as a player's hand makes it:
  // through the X server, not the driver, whose own presses wait for a page
  // that answers.
  bool press_shift_on_display();
  // Waits for the sign-in page's form and signs in by keyboard, as a
  // player types it; false when the form never came or a step failed.
  bool sign_in(const std::string& username, const std::string& password);
  // Waits until the script (a function body returning a value) returns true.
  bool wait_for(const std::string& script,
                std::chrono::milliseconds timeout = std::chrono::seconds(90));
  // A script's result, or null (the reason in error()) when it failed or
  // the page did not answer within `timeout`.
  nlohmann::json run(const std::string& script,
                     const nlohmann::json& args = nlohmann::json::array(),
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same for a script that ends by calling its last argument with the
  // result (WebDriver's asynchronous form).
  nlohmann::json run_async(const std::string& script,
                           const nlohmann::json& args = nlohmann::json::array(),
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // axe-core's violations of the WCAG A and AA rules on the page as it
  // stands, one line per rule and element ("" when there are none). Text on
  // fixed elements dimmed to 30 % or less (the corner labels) is exempt from
  // the contrast rule; `exclude` lists CSS selectors that axe leaves out, and
  // `contrast` false drops the contrast rule for a screen still fading in.
  std::string accessibility_violations(const nlohmann::json& exclude = nlohmann::json::array(),
                                       bool contrast = true);
  // Keeps the window's picture as <build>/page-flows/<flow>-<step>.png.
  bool screenshot(const std::string& step);
  // The virtual display's picture, taken through the X server, for a
  // moment when the driver has no session with the window; kept the same way.
  bool screenshot_of_display(const std::string& step);
  // The same picture as pixels, for a flow that looks at what was drawn.
  std::optional<Picture> picture(const std::string& step);

  // The window's page processes (WebKit's web processes), usually one.
  std::vector<pid_t> page_processes() const;
  // Ends the window's page process (WebKit's web process) with SIGKILL, as
  // a fault of the software GL driver ends it; false when none was found.
  bool kill_page_process();
  // The launcher's log line saying that its page's process died during this
  // flow, or "" when it never did.
  std::string page_process_death() const;

  const std::string& local_app_data() const { return local_; }
  const std::string& error() const { return error_; }
  std::string log() const;

 private:
  std::string page_state();
  // The kept picture's PNG bytes, or "" (with the reason in error()).
  std::string take_screenshot(const std::string& step);
  void note_session_end(const std::string& error);

  std::string name_;
  std::map<std::string, std::string> env_;
  TempDir tmp_;
  std::string local_;
  std::string binary_;
  ChildProcess driver_;
  std::unique_ptr<WebDriver> wd_;
  std::string session_;
  bool session_ended_ = false;
  std::string error_;
};

// The launcher's environment for a desktop that allows motion (a flow runs
// on one that asks for reduced motion), its configuration kept in `config`.
std::map<std::string, std::string> motion_allowed(const TempDir& config);

// The page flows' main. Every flow runs on a virtual display of its own.
// A flow during which the window's page process died (the launcher's log
// says so) fails through no fault of the page: WebDriver's session ends
// with the process. When every flow that failed is such a one, those flows
// run once more, each from its start, and their second run decides; the
// output says which flows ran again and why. Any other failure, and a
// failure of the second run, fails the program as it is.
int run_page_flows(int argc, char** argv);

}  // namespace pelmo::test
