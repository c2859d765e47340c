// The whole launcher in its real window, driven through WebKitWebDriver
// under a virtual display: the page's calls reach the command table through
// the bridge, the page error log is written, the window has its size, and
// closing it ends the launcher with exit code 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/base64.h"
#include "support/children.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "virtual_display.h"
#include "webdriver.h"

namespace pelmo::test {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Width and height from a PNG's header chunk.
std::pair<int, int> png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// Calls a command through the page's bridge and settles into
// {"resolved": value} or {"rejected": error value}.
constexpr const char* kInvokeScript = R"js(
const done = arguments[arguments.length - 1];
const args = arguments[1] === null ? undefined : arguments[1];
window.__PELMO__.core.invoke(arguments[0], args).then(
  v => done({resolved: v === undefined ? null : v}),
  e => done({rejected: e instanceof Error ? 'Error: ' + e.message : e}));
)js";

class LauncherEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!program_on_path("WebKitWebDriver")) {
      GTEST_SKIP()
          << "WebKitWebDriver is not installed (scripts/setup.sh installs webkit2gtk-driver): "
             "the end-to-end test of the real window is skipped.";
    }
    local_ = tmp_.file("local");
    std::filesystem::create_directories(local_);
    // The driver starts the launcher itself; the wrapper keeps its exit code.
    wrapper_ = tmp_.file("launcher.sh");
    std::ofstream(wrapper_) << "#!/bin/sh\n\"" << PELMO_LAUNCHER_PATH << "\" \"$@\"\necho $? > \""
                            << tmp_.file("exit-code") << "\"\n";
    chmod(wrapper_.c_str(), 0755);

    const int port = free_loopback_port();
    std::string error;
    ASSERT_TRUE(driver_.start({"WebKitWebDriver", "--port=" + std::to_string(port)},
                              {{"LOCALAPPDATA", local_},
                               // Nothing leaves loopback: the service is a port nobody listens on.
                               {"LAUNCHER_SECURITY_API_BASE_URL", "http://127.0.0.1:1"},
                               {"XDG_CACHE_HOME", tmp_.file("cache")}},
                              tmp_.file("driver.log"), &error))
        << error;
    wd_ = std::make_unique<WebDriver>("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(eventually([&] { return wd_->get("/status", milliseconds(1000)).has_value(); },
                           seconds(15)))
        << log();

    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions",
                      {{"binary", wrapper_}, {"args", json::array({"--automation"})}}}}}}}};
    auto session = wd_->post("/session", caps, seconds(60));
    ASSERT_TRUE(session) << session.error() << "\n" << log();
    session_ = "/session/" + session->value("sessionId", "");
  }

  void TearDown() override {
    if (wd_ && !session_.empty() && !closed_)
      (void)wd_->call("DELETE", session_, nullptr, seconds(10));
    driver_.stop();
    if (HasFailure())
      std::fprintf(stderr, "--- driver and launcher output ---\n%s\n", log().c_str());
  }

  std::string log() const { return read_file(tmp_.file("driver.log")); }

  json invoke(const std::string& name, const json& args = nullptr) {
    auto r =
        wd_->post(session_ + "/execute/async", {{"script", kInvokeScript}, {"args", {name, args}}});
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? *r : json();
  }

  TempDir tmp_;
  std::string local_;
  std::string wrapper_;
  ChildProcess driver_;
  std::unique_ptr<WebDriver> wd_;
  std::string session_;
  bool closed_ = false;
};

TEST_F(LauncherEndToEnd, ThePageReachesTheCommandTableAndClosingEndsTheLauncher) {
  // The window shows the launcher's own page: its sign-in form.
  Expected<json, std::string> found = unexpected(std::string("not looked for"));
  ASSERT_TRUE(eventually(
      [&] {
        found = wd_->post(session_ + "/element",
                          {{"using", "css selector"}, {"value", "[data-testid=login-username]"}},
                          seconds(5));
        return found.has_value();
      },
      seconds(90)))
      << found.error();
  const std::string element = found->begin().value().get<std::string>();
  auto placeholder = wd_->get(session_ + "/element/" + element + "/attribute/placeholder");
  ASSERT_TRUE(placeholder) << placeholder.error();
  EXPECT_EQ(*placeholder, "YOUR USERNAME");
  auto url = wd_->get(session_ + "/url");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "app://localhost/index.html");

  // The page as the player sees it: fonts in place and a frame drawn.
  auto painted =
      wd_->post(session_ + "/execute/async",
                {{"script",
                  "const done = arguments[0]; document.fonts.ready.then(() =>"
                  " requestAnimationFrame(() => requestAnimationFrame(() => done(true))));"},
                 {"args", json::array()}});
  ASSERT_TRUE(painted) << painted.error();
  // The picture waits for a drawn frame: generous on a loaded machine.
  auto shot = wd_->get(session_ + "/screenshot", seconds(90));
  ASSERT_TRUE(shot) << shot.error();
  auto png_bytes = platform::base64_decode(shot->get<std::string>());
  ASSERT_TRUE(png_bytes) << png_bytes.error();
  const std::string png(png_bytes->begin(), png_bytes->end());
  if (const char* keep = std::getenv("PELMO_E2E_SCREENSHOT"))
    std::ofstream(keep, std::ios::binary) << png;
  EXPECT_EQ(png_size(png), std::make_pair(1480, 831));

  EXPECT_EQ(invoke("Minimize_main_window"),
            json({{"rejected", "Command Minimize_main_window not found"}}));
  EXPECT_EQ(
      invoke("open_external_url", json::object()),
      json(
          {{"rejected",
            "invalid args `url` for command `open_external_url`: command open_external_url missing "
            "required key url"}}));

  const std::string log_file = local_ + "/com.pelmoruvo.launcher/frontend-error.log";
  EXPECT_EQ(invoke("report_frontend_error", {{"message", "end-to-end report\nsecond line"},
                                             {"stack", "at a\nat b"},
                                             {"source", "e2e"}}),
            json({{"resolved", nullptr}}));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(log_file); }, seconds(5)));
  const std::string lines = read_file(log_file);
  EXPECT_TRUE(
      std::regex_match(lines, std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00\] )"
                                         R"(source=e2e message=end-to-end report second line )"
                                         R"(stack=at a \| at b\r\n)")))
      << lines;

  // The answer may never arrive: the window goes away with the page. The
  // call is made after the script has returned, so the driver's answer does
  // not race the window's end.
  auto sent = wd_->post(
      session_ + "/execute/sync",
      {{"script",
        "setTimeout(() => window.__PELMO__.core.invoke('close_main_window'), 200); return true;"},
       {"args", json::array()}});
  ASSERT_TRUE(sent) << sent.error();
  const std::string exit_file = tmp_.file("exit-code");
  ASSERT_TRUE(
      eventually([&] { return read_file(exit_file).find('\n') != std::string::npos; }, seconds(20)))
      << "the launcher did not exit after close_main_window";
  closed_ = true;
  EXPECT_EQ(read_file(exit_file), "0\n");
}

}  // namespace
}  // namespace pelmo::test

int main(int argc, char** argv) {
  return pelmo::test::run_all_tests_on_virtual_display(argc, argv);
}
