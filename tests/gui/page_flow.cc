#include "page_flow.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/base64.h"
#include "support/children.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace pelmo::test {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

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
    std::ofstream(tmp_.file("config/gtk-3.0/settings.ini")) << "[Settings]\ngtk-enable-animations=false\n";
  }
}

PageFlow::~PageFlow() { close(); }

void PageFlow::record_exit_status(const std::string& path) {
  binary_ = tmp_.file("launcher-with-exit-record");
  // A stop asked of the shell reaches the launcher, whose own end is recorded.
  std::ofstream(binary_) << "#!/bin/sh\n'" << PELMO_LAUNCHER_PATH << "' \"$@\" &\nchild=$!\n"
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
                    {{"binary", binary_.empty() ? std::string(PELMO_LAUNCHER_PATH) : binary_}, {"args", json::array({"--automation"})}}}}}}}};
  auto session = wd_->post("/session", caps, seconds(60));
  if (!session) {
    error_ = session.error();
    return false;
  }
  session_ = "/session/" + session->value("sessionId", "");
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
        auto r = wd_->post(session_ + "/element", {{"using", "css selector"}, {"value", selector}}, seconds(5));
        if (r && r->contains(kElementKey)) found = (*r)[kElementKey].get<std::string>();
        return !found.empty();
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
  auto r = wd_->post(session_ + "/actions",
                     {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}},
                     seconds(90));
  if (!r) error_ = r.error();
  return r.has_value();
}

json PageFlow::run(const std::string& script, const json& args) {
  auto r = wd_->post(session_ + "/execute/sync", {{"script", script}, {"args", args}});
  if (!r) {
    error_ = r.error();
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
  static const std::string axe_source = read_file(PELMO_AXE_SCRIPT);
  if (axe_source.empty()) return "axe-core is missing at " PELMO_AXE_SCRIPT;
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
  const bool ok = eventually([&] { return run(script) == json(true); }, timeout, kPoll);
  if (!ok) error_ = "timed out waiting for: " + script + "\n" + page_state();
  return ok;
}

std::string PageFlow::page_state() {
  // What a failed wait saw: which document, whether it was drawn, and the
  // test ids it held.
  const std::string before = error_;
  json state = run(
      "const ids = [...document.querySelectorAll('[data-testid]')].map((e) => e.dataset.testid);"
      " return {href: location.href, ready: document.readyState, visibility: document.visibilityState,"
      " ids: ids.slice(0, 40), count: ids.length};");
  if (state.is_null()) return "page state unknown: " + error_;
  error_ = before;
  return "page state: " + state.dump();
}

bool PageFlow::screenshot(const std::string& step) {
  // A picture waits for the web process to draw a frame, which a loaded
  // machine can hold back well beyond a plain call's time-out.
  auto shot = wd_->get(session_ + "/screenshot", seconds(90));
  if (!shot) {
    error_ = shot.error();
    return false;
  }
  auto png = platform::base64_decode(shot->get<std::string>());
  if (!png) return false;
  const std::string folder = std::string(PELMO_FLOW_SHOTS_DIR);
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + name_ + "-" + step + ".png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return true;
}

}  // namespace pelmo::test
