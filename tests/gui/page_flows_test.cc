// The page's flows in the real window against the in-process development
// service: each test is its own ctest entry with its own virtual display,
// driver port and data folders, so they run side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dev_service.h"
#include "page_flow.h"
#include "support/children.h"
#include "support/temp_dir.h"
#include "updater/file_checks.h"
#include "virtual_display.h"
#include "window/page_watch.h"

namespace pelmo::test {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr const char* kSplashGone = PageFlow::kSignInForm;
constexpr const char* kMainPage = "return !!document.querySelector('[data-testid=main-page]');";
// The page is checked once its entering motion has settled.
constexpr const char* kCardSettled =
    "const c = document.querySelector('[data-testid=login-card]');"
    " return !!c && getComputedStyle(c).opacity === '1' && "
    "!document.querySelector('[data-testid=splash]');";
constexpr const char* kTab = "\xee\x80\x84";     // U+E004
constexpr const char* kEnter = "\xee\x80\x87";   // U+E007
constexpr const char* kEscape = "\xee\x80\x8c";  // U+E00C

// The text of the first element with this test id, or null.
std::string text_of(const std::string& id) {
  return "const e = document.querySelector('[data-testid=" + id +
         "]'); return e ? e.textContent : null;";
}

// Picks a language on the sign-in page as a player would, again if the
// page's first read of the saved settings, still on its way on a slow
// machine, put the old one back.
void choose_language(PageFlow& flow, const std::string& code) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    flow.run(
        "const s = document.querySelector('[data-testid=language-picker]');"
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, "
        "arguments[0]);"
        " s.dispatchEvent(new Event('change', {bubbles: true})); return true;",
        json::array({code}));
    if (flow.wait_for("return document.documentElement.lang === '" + code + "';",
                      std::chrono::seconds(3)))
      return;
  }
}

class PageFlows : public testing::Test {
 protected:
  void SetUp() override {
    if (!program_on_path("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed.";
    ASSERT_GT(service_.start(), 0);
    before_open();
    // A stand-in for the desktop's link opener, first on PATH, records every
    // link the launcher hands it.
    ASSERT_EQ(symlink(PELMO_FAKE_GAME_PATH, opener_dir_.file("xdg-open").c_str()), 0);
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> env = extra_env();
    env.insert(extra_env_.begin(), extra_env_.end());
    env["LAUNCHER_SECURITY_API_BASE_URL"] = service_.base_url();
    env["PATH"] = opener_dir_.path() + ":" + (path ? path : "/usr/bin:/bin");
    env["FAKE_XDG_OPEN_RECORD"] = opener_dir_.file("opened");
    // Page files a flow puts here are served in place of the launcher's own.
    env["PELMO_AUTOMATION_PAGE_DIR"] = page_files_.path();
    flow_ = std::make_unique<PageFlow>(
        testing::UnitTest::GetInstance()->current_test_info()->name(), std::move(env));
    ASSERT_TRUE(flow_->open()) << flow_->error() << "\n" << flow_->log();
  }
  // More of the launcher's environment, for a fixture's own needs.
  virtual std::map<std::string, std::string> extra_env() { return {}; }

  void TearDown() override {
    if (HasFailure() && flow_) {
      flow_->screenshot("failure");
      std::fprintf(stderr, "--- driver log ---\n%s\n", flow_->log().c_str());
    }
    flow_.reset();
    service_.stop();
  }

  void sign_in(const std::string& password) {
    ASSERT_TRUE(flow_->sign_in("demo", password)) << flow_->error();
  }

  // Signs the demo player in with remember-me, so a restart stays signed in.
  void sign_in_remembered() {
    ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
    ASSERT_TRUE(flow_->click("remember-me-label")) << flow_->error();
    sign_in("demo-password");
    ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  }

  std::string notice() {
    json text = nullptr;
    eventually(
        [&] {
          text = flow_->run(
              "const n = document.querySelector('[data-testid=login-notice]'); return n ? "
              "n.textContent : null;");
          return text.is_string();
        },
        seconds(20), PageFlow::kPoll);
    return text.is_string() ? text.get<std::string>() : std::string("(no notice)");
  }

  // The links the opener got, once `count` of them have arrived.
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    eventually(
        [&] {
          lines.clear();
          std::istringstream in(read_file(opener_dir_.file("opened")));
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          return lines.size() >= count;
        },
        seconds(20));
    return lines;
  }

  std::string text(const std::string& id) {
    json t = flow_->run(text_of(id));
    return t.is_string() ? t.get<std::string>() : std::string("(none)");
  }

  // Waits until the element's entrance has ended: clicks then land where it
  // rests and its screenshot shows it whole.
  bool settled(const std::string& selector) {
    const bool ok = flow_->wait_for(
        "const e = document.querySelector('" + selector +
        "'); if (!e) return false; const s = getComputedStyle(e);"
        // A spring may come to rest a hair's breadth from its end values.
        " const m = s.transform === 'none' ? [1, 0, 0, 1, 0, 0] :"
        "   (s.transform.match(/^matrix\\((.*)\\)$/) || [, '9'])[1].split(',').map(Number);"
        " const near = (v, w, d) => Math.abs(v - w) <= d;"
        " return Number(s.opacity) >= 0.99 && m.length === 6 && near(m[0], 1, 0.01) && near(m[1], "
        "0, 0.01) &&"
        "   near(m[2], 0, 0.01) && near(m[3], 1, 0.01) && near(m[4], 0, 1) && near(m[5], 0, 1);");
    if (!ok) ADD_FAILURE() << flow_->error();
    return ok;
  }

  // Puts the focus on the element, for a step of a dialog whose own keyboard
  // handling is what the flow looks at.
  bool focus(const std::string& selector) {
    return flow_->run(
               "const e = document.querySelector(arguments[0]); if (!e) return false; e.focus(); "
               "return true;",
               json::array({selector})) == json(true);
  }

  // Walks the page with real Tab presses, from wherever the focus is, until
  // the element matching `selector` has it: false when a whole round of the
  // page never reaches it.
  bool tab_to(const std::string& selector) {
    for (int presses = 0; presses < 150; ++presses) {
      const json there =
          flow_->run("const a = document.activeElement; return !!a && a.matches(arguments[0]);",
                     json::array({selector}));
      if (there == json(true)) return true;
      if (!flow_->keys(kTab)) return false;
    }
    ADD_FAILURE() << "Tab never reached " << selector;
    return false;
  }

  // What a fixture prepares once the service runs and before the window opens.
  virtual void before_open() {}

  // Set by a derived fixture before SetUp: more variables for the launcher.
  std::map<std::string, std::string> extra_env_;
  TempDir opener_dir_;
  TempDir page_files_;
  dev::DevSecurityService service_;
  std::unique_ptr<PageFlow> flow_;
};

TEST_F(PageFlows, DemoSignsInByKeyboardAndAWrongPasswordShowsTheServicesMessage) {
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=splash]') || true;"));
  EXPECT_TRUE(flow_->screenshot("1-splash"));
  sign_in("wrong-password");
  EXPECT_EQ(notice(), "The user name or password is not correct.");
  EXPECT_TRUE(flow_->screenshot("2-sign-in-refused"));
  ASSERT_TRUE(flow_->click("login-password"));
  ASSERT_TRUE(
      flow_->run("document.querySelector('[data-testid=login-password]').select(); return true;") ==
      json(true));
  ASSERT_TRUE(flow_->keys(std::string("demo-password") + kEnter));
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("3-main-page"));
}

// The contrast, as the window drew it, between the language picker's text
// and its box: the lightest pixels against the darkest in the band the text
// fills (its width, the font's height), inside the box, the arrow left out.
double picker_contrast(PageFlow& flow, const std::string& step) {
  const json text = flow.run(R"JS(
    const s = document.querySelector('[data-testid=language-picker]');
    const r = s.getBoundingClientRect(), st = getComputedStyle(s), k = devicePixelRatio;
    const g = document.createElement('canvas').getContext('2d');
    g.font = st.font;
    const width = g.measureText(s.selectedOptions[0].textContent).width;
    const left = r.left + parseFloat(st.borderLeftWidth) + parseFloat(st.paddingLeft);
    const size = parseFloat(st.fontSize), top = r.top + (r.height - size) / 2;
    return {x: Math.round((left + 1) * k), y: Math.round(top * k), w: Math.round((width - 2) * k), h: Math.round(size * k)};)JS");
  auto picture = flow.picture(step);
  if (!picture || !text.is_object()) {
    ADD_FAILURE() << "no picture of the picker: " << flow.error();
    return 0;
  }
  return picture->contrast(text["x"], text["y"], text["w"], text["h"]);
}

TEST_F(PageFlows, FrenchChosenOnTheSignInPageStaysAfterARestart) {
  ASSERT_TRUE(flow_->wait_for(kCardSettled)) << flow_->error();
  // The language picker reads clearly, whatever the toolkit's theme would
  // draw for a native box: WCAG's 4.5 for small text, in both languages.
  EXPECT_GE(picker_contrast(*flow_, "1-sign-in-en"), 4.5);
  choose_language(*flow_, "fr");
  constexpr const char* kFrench =
      "return document.documentElement.lang === 'fr' && document.querySelector("
      "'[data-testid=login-submit]').textContent === 'Entrer dans le royaume';";
  ASSERT_TRUE(flow_->wait_for(kFrench)) << flow_->error();
  EXPECT_GE(picker_contrast(*flow_, "2-sign-in-fr"), 4.5);
  // The launcher's own settings file carries the choice.
  ASSERT_TRUE(eventually(
      [&] {
        return read_file(flow_->local_app_data() + "/com.pelmoruvo.launcher/launcher-settings.json")
                   .find("\"fr\"") != std::string::npos;
      },
      seconds(20)));
  ASSERT_TRUE(flow_->restart()) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  EXPECT_TRUE(flow_->wait_for(kFrench)) << flow_->error();
}

TEST_F(PageFlows, RememberMeKeepsThePlayerSignedInAcrossARestart) {
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  ASSERT_TRUE(flow_->click("remember-me-label")) << flow_->error();
  sign_in("demo-password");
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  ASSERT_TRUE(flow_->restart()) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
}

// A page that stops answering (its main thread held for good, as a deadlock
// in its media pipeline holds it) is ended by the window and loaded again,
// with a line in the page error log; a player signed in with remember-me
// comes back signed in.
TEST_F(PageFlows, APageThatStopsAnsweringIsLoadedAgain) {
  sign_in_remembered();
  ASSERT_TRUE(flow_->screenshot("1-main-page")) << flow_->error();
  // What the main page asks the service for as it starts signed in.
  auto signed_in_starts = [&] {
    return std::min(service_.requests_to("POST", "/auth/verify-token").size(),
                    service_.requests_to("GET", "/launcher/admin/access").size());
  };
  const std::size_t starts_before = signed_in_starts();
  ASSERT_EQ(flow_->run("window.__pelmoHangPage(); return true;"), json(true)) << flow_->error();

  const std::string log = flow_->local_app_data() + "/com.pelmoruvo.launcher/frontend-error.log";
  auto watch_lines = [&] {
    std::vector<std::string> found;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
      if (line.find("source=page-process-watch ") != std::string::npos) found.push_back(line);
    return found;
  };
  // The player tries the page: key presses and clicks that no one answers.
  const bool logged =
      eventually([&] { return !watch_lines().empty() || !flow_->press_shift_on_display(); },
                 window::kUnansweredPageBound + seconds(60), std::chrono::milliseconds(500));
  ASSERT_TRUE(logged) << read_file(log) << "\n" << flow_->error() << "\n" << flow_->log();
  EXPECT_NE(flow_->log().find("the launcher's page stopped answering for " +
                              std::to_string(window::kUnansweredPageBound.count()) +
                              " s; loading it again"),
            std::string::npos)
      << flow_->log();
  const auto lines = watch_lines();
  ASSERT_EQ(lines.size(), 1u) << read_file(log);
  EXPECT_NE(lines[0].find(" message=The page stopped answering for " +
                          std::to_string(window::kUnansweredPageBound.count()) +
                          " s; its process was ended and the page loaded again. stack=\r"),
            std::string::npos)
      << lines[0];

  // The driver's session ended with the process; the page, loaded again in a
  // new one, starts signed in through the saved session, as the service sees.
  ASSERT_TRUE(eventually([&] { return signed_in_starts() > starts_before; }, seconds(90),
                         std::chrono::milliseconds(200)))
      << flow_->log();
  ASSERT_TRUE(eventually([&] { return !service_.requests_to("GET", "/media/news-1.svg").empty(); },
                         seconds(30), std::chrono::milliseconds(200)));
  EXPECT_TRUE(flow_->screenshot_of_display("2-page-loaded-again")) << flow_->error();
}

// ---- Registration, reset, the service's absence, the error page, a11y ----

// The text of the element with this test id, or null while there is none.
std::string text_of(PageFlow& flow, const std::string& id) {
  json t = flow.run(
      "const e = document.querySelector('[data-testid=\"' + arguments[0] + '\"]');"
      " return e ? e.textContent : null;",
      json::array({id}));
  return t.is_string() ? t.get<std::string>() : std::string("(none)");
}

bool type_into(PageFlow& flow, const std::string& id, const std::string& text) {
  return flow.click(id) && flow.keys(text);
}

constexpr const char* kNoticeEyebrow =
    "const n = document.querySelector('[data-testid=service-status-notice] p');"
    " return n ? n.textContent : '';";

TEST_F(PageFlows, ARegistrationPrefillsTheLoginAndAResetShowsItsNotice) {
  ASSERT_TRUE(flow_->wait_for(kCardSettled)) << flow_->error();
  EXPECT_EQ(flow_->accessibility_violations(), "") << "sign-in (en)";

  ASSERT_TRUE(flow_->click("forgot-link")) << flow_->error();
  ASSERT_TRUE(type_into(*flow_, "forgot-email", "wanderer@pelmo-ruvo.invalid")) << flow_->error();
  EXPECT_EQ(flow_->accessibility_violations(), "") << "forgotten password";
  ASSERT_TRUE(flow_->keys(kEnter)) << flow_->error();
  EXPECT_EQ(notice(), "If the address is known, a reset link is on its way.");
  EXPECT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=login-form]');"))
      << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-reset-requested"));

  ASSERT_TRUE(flow_->click("register-link")) << flow_->error();
  ASSERT_TRUE(type_into(*flow_, "register-username", "wanderer7")) << flow_->error();
  ASSERT_TRUE(type_into(*flow_, "register-email", "wanderer@pelmo-ruvo.invalid")) << flow_->error();
  ASSERT_TRUE(type_into(*flow_, "register-password", "Velmara-2026")) << flow_->error();
  ASSERT_TRUE(type_into(*flow_, "register-confirm", "Velmara-2026")) << flow_->error();
  ASSERT_TRUE(flow_->click("register-terms")) << flow_->error();
  EXPECT_EQ(flow_->accessibility_violations(), "") << "registration";
  ASSERT_TRUE(flow_->click("register-submit")) << flow_->error();
  EXPECT_EQ(notice(), "Account created.");
  ASSERT_TRUE(flow_->wait_for(
      "const u = document.querySelector('[data-testid=login-username]');"
      " const p = document.querySelector('[data-testid=login-password]');"
      " return !!u && !!p && u.value === 'wanderer7' && p.value === 'Velmara-2026';"))
      << flow_->error();
  EXPECT_TRUE(flow_->screenshot("2-registered"));
  // The prefilled form signs the new account in as it stands.
  ASSERT_TRUE(flow_->click("login-submit")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  EXPECT_EQ(text_of(*flow_, "player-label"), "wanderer7");
  // Settled: the slide cards spring to their widths as the page enters, and
  // a card caught narrow on a slow machine is no real target-size fault.
  ASSERT_TRUE(
      flow_->wait_for("const m = document.querySelector('[data-testid=main-page]');"
                      " const cards = [...document.querySelectorAll('[data-testid=slide-card]')];"
                      " return !!m && getComputedStyle(m.parentElement).opacity === '1' &&"
                      " cards.every((c) => c.getBoundingClientRect().width >= 24);"))
      << flow_->error();
  EXPECT_EQ(flow_->accessibility_violations(), "") << "main page";
}

TEST_F(PageFlows, AStoppedServiceLocksTheButtonsAndCoversTheSignedInPageUntilItIsBack) {
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  // Probes every 500 ms instead of every 5 s, from the reload on; the mark
  // tells the reloaded page from the old one.
  flow_->run(
      "window.__flowMark = true; localStorage.setItem('pelmo-automation-security-probe-ms', '500');"
      " setTimeout(() => location.reload(), 0); return true;");
  ASSERT_TRUE(flow_->wait_for(std::string("if (window.__flowMark) return false; ") + kCardSettled))
      << flow_->error();
  // German players read the service's guards in English.
  choose_language(*flow_, "de");
  ASSERT_TRUE(flow_->wait_for("return document.documentElement.lang === 'de';")) << flow_->error();
  ASSERT_TRUE(
      flow_->wait_for("return !document.querySelector('[data-testid=service-status-notice]');"))
      << flow_->error();
  // Every guard the notice shows, in order.
  flow_->run(std::string("window.__guards = []; const seen = () => { const t = (() => {") +
             kNoticeEyebrow +
             "})(); const g = window.__guards; if (t && g[g.length - 1] !== t) g.push(t); };"
             " new MutationObserver(seen).observe(document.body, {subtree: true, childList: true, "
             "characterData: true});"
             " return true;");

  const int port = service_.port();
  service_.stop();
  ASSERT_TRUE(flow_->wait_for(std::string("return (() => {") + kNoticeEyebrow +
                              "})() === 'Launcher service unavailable' && document.querySelector("
                              "'[data-testid=login-submit]').disabled;"))
      << flow_->error();
  // One failure after a success is "recovering"; only the third is "offline".
  EXPECT_EQ(flow_->run("return window.__guards;"),
            json::array({"Recovering connection", "Launcher service unavailable"}));
  EXPECT_EQ(text_of(*flow_, "login-notice"), "(none)");
  EXPECT_TRUE(flow_->screenshot("1-sign-in-offline-de"));
  EXPECT_EQ(flow_->accessibility_violations(), "") << "sign-in, service offline";

  ASSERT_EQ(service_.start(port), port);
  ASSERT_TRUE(
      flow_->wait_for("return !document.querySelector('[data-testid=service-status-notice]') &&"
                      " !document.querySelector('[data-testid=login-submit]').disabled;"))
      << flow_->error();

  sign_in("demo-password");
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  service_.stop();
  constexpr const char* kCovered =
      "const o = document.querySelector('[data-testid=service-unavailable-overlay]');"
      " const m = document.querySelector('[data-testid=main-page]');"
      " return !!o && getComputedStyle(o).opacity === '1' && !!m && !!m.closest('[inert]');";
  ASSERT_TRUE(flow_->wait_for(kCovered)) << flow_->error();
  EXPECT_EQ(flow_->run("return document.getElementById('service-unavailable-title').textContent;"),
            json("The launcher security service is currently unreachable."));
  EXPECT_TRUE(flow_->screenshot("2-offline"));
  EXPECT_EQ(flow_->accessibility_violations(), "") << "offline overlay";

  ASSERT_EQ(service_.start(port), port);
  EXPECT_TRUE(flow_->wait_for(
      "return !document.querySelector('[data-testid=service-unavailable-overlay]') &&"
      " !document.querySelector('[data-testid=main-page]').closest('[inert]');"))
      << flow_->error();
}

TEST_F(PageFlows, AForcedRenderErrorShowsTheFrenchPageAndAReloadRecovers) {
  // The splash stands for its first 1.4 s, gone before the driver's session
  // is open: the page is started again with the splash held for 20 s.
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  flow_->run(
      "localStorage.setItem('pelmo-automation-splash-ms', '20000'); setTimeout(() => "
      "location.reload(), 0);"
      " return true;");
  // Once its logo has faded in.
  ASSERT_TRUE(
      flow_->wait_for("const i = document.querySelector('[data-testid=splash] img');"
                      " return !!i && Number(getComputedStyle(i.parentElement).opacity) >= 0.99;",
                      seconds(15)))
      << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-splash"));
  // The highlight on its line travels from -100 % to 100 % of its own width.
  EXPECT_EQ(flow_->run("const r = [...document.styleSheets].flatMap((s) => [...s.cssRules])"
                       ".find((r) => r instanceof CSSKeyframesRule && r.name === 'splash-sweep');"
                       " return r ? [...r.cssRules].map((k) => k.keyText + ' ' + k.style.transform"
                       ".replace('translateX(', 'translate(')) : null;"),
            json::array({"0% translate(-100%)", "100% translate(100%)"}));
  // Its loading line pulses in and out: everything but the contrast.
  EXPECT_EQ(flow_->accessibility_violations(json::array(), false), "") << "splash";
  flow_->run("localStorage.removeItem('pelmo-automation-splash-ms'); return true;");
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();

  ASSERT_EQ(flow_->run("window.__pelmoForceRenderError(); return true;"), json(true))
      << flow_->error();
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=error-page]');"))
      << flow_->error();
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=error-page] h1').textContent;"),
            json("Le launcher n'a pas pu démarrer"));
  EXPECT_EQ(text_of(*flow_, "error-reload"), "Recharger le launcher");
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=error-page] pre').textContent"
                       ".startsWith('Render failure forced under automation.\\n\\n');"),
            json(true));
  EXPECT_TRUE(flow_->screenshot("2-error-page"));
  EXPECT_EQ(flow_->accessibility_violations(), "") << "error page";

  const std::string log = flow_->local_app_data() + "/com.pelmoruvo.launcher/frontend-error.log";
  auto boundary_lines = [&] {
    std::size_t n = 0;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
      n += line.find("react-error-boundary") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return boundary_lines() > 0; }, seconds(20))) << read_file(log);

  ASSERT_TRUE(flow_->click("error-reload")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kCardSettled)) << flow_->error();
  EXPECT_EQ(flow_->run("return !document.querySelector('[data-testid=error-page]');"), json(true));
  // The boundary reported the failure once, also after the reload.
  EXPECT_EQ(boundary_lines(), 1u) << read_file(log);

  // The looping video plays from the launcher's own bytes: its time moves on,
  // and nothing the page loaded came from a host on the network.
  EXPECT_TRUE(flow_->wait_for(
      "const v = document.querySelector('[data-testid=background-video]');"
      " if (!v || v.error || v.paused || v.readyState < 2) return false;"
      " if (window.__videoFirstTime === undefined) window.__videoFirstTime = v.currentTime;"
      " return v.currentTime !== window.__videoFirstTime;"))
      << flow_
             ->run(
                 "const v = document.querySelector('[data-testid=background-video]');"
                 " return v ? {src: v.src, error: v.error && v.error.code, paused: v.paused, "
                 "state: v.readyState} : null;")
             .dump();
  EXPECT_EQ(
      flow_->run(
          "return "
          "document.querySelector('[data-testid=background-video]').src.startsWith('blob:');"),
      json(true));
  EXPECT_EQ(flow_->run("return performance.getEntriesByType('resource').map((e) => e.name)"
                       ".filter((n) => !/^(app|blob|data):/.test(n));"),
            json::array());

  choose_language(*flow_, "fr");
  ASSERT_TRUE(flow_->wait_for("return document.documentElement.lang === 'fr';")) << flow_->error();
  EXPECT_EQ(flow_->accessibility_violations(), "") << "sign-in (fr)";

  // A start that goes wrong before the application renders: the document
  // served without its mount point, then the application's chunk throwing as
  // it is evaluated. Each puts the error page in the splash's place within
  // the splash's time, and writes one line to the log. First the document as
  // the launcher serves it, and the application chunk that its entry imports.
  const json served = flow_->run_async(
      "const done = arguments[arguments.length - 1];"
      " fetch('./index.html').then((r) => r.text()).then(async (html) => {"
      "   const entry = html.match(/src=\"\\.\\/(assets\\/index-[^\"]+\\.js)\"/)[1];"
      "   const code = await (await fetch('./' + entry)).text();"
      "   done({html, chunk: 'assets/' + "
      "code.match(/import\\(\"\\.\\/(app-[^\"]+\\.js)\"\\)/)[1]});"
      " }).catch((e) => done(String(e)));");
  ASSERT_TRUE(served.is_object()) << served.dump() << flow_->error();
  const std::string chunk = served["chunk"].get<std::string>();
  std::string without_root = served["html"].get<std::string>();
  const std::string mount_point = "<div id=\"root\"></div>";
  const auto at = without_root.find(mount_point);
  ASSERT_NE(at, std::string::npos) << without_root;
  without_root.erase(at, mount_point.size());

  auto log_lines = [&](const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  };
  auto failed_start = [&](const std::string& shot, const std::string& message,
                          const std::string& source) {
    ASSERT_TRUE(flow_->wait_for(
        "return !window.__flowMark && !!document.querySelector('[data-testid=error-page]');"))
        << flow_->error();
    EXPECT_EQ(flow_->run("return !!document.querySelector('[data-testid=splash]');"), json(false));
    EXPECT_EQ(
        flow_->run("return document.querySelector('[data-testid=error-page] h1').textContent;"),
        json("Le launcher n'a pas pu démarrer"));
    EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=error-page] pre').textContent"
                         ".includes(arguments[0]);",
                         json::array({message})),
              json(true));
    // Shown before the splash would have left (1400 ms from its showing).
    EXPECT_EQ(flow_->run(
                  "const at = (n) => performance.getEntriesByName(n)[0].startTime;"
                  " return at('pelmo-plain-error-page-shown') - at('pelmo-splash-shown') <= 1400;"),
              json(true))
        << flow_
               ->run(
                   "return performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]);")
               .dump();
    // Drawn: two frames have gone by since.
    EXPECT_EQ(
        flow_->run_async("const done = arguments[arguments.length - 1];"
                         " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"),
        json(true));
    EXPECT_TRUE(flow_->screenshot(shot));
    ASSERT_TRUE(eventually([&] { return !log_lines(message).empty(); }, seconds(20)))
        << read_file(log);
    // Nothing else reports it on its way, however long the page stands.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto lines = log_lines(message);
    ASSERT_EQ(lines.size(), 1u) << read_file(log);
    EXPECT_NE(lines[0].find("source=" + source), std::string::npos) << lines[0];
  };

  // The mark tells the document served next from the one before it.
  std::ofstream(page_files_.file("index.html")) << without_root;
  flow_->run("window.__flowMark = true; setTimeout(() => location.reload(), 0); return true;");
  failed_start("3-start-without-root", "Could not find root element to mount to",
               "window.onerror @ ");
  EXPECT_EQ(flow_->accessibility_violations(), "") << "error page, plain form";

  // The web process keeps the chunk it once loaded: a new launcher fetches
  // the one served in its place.
  std::filesystem::remove(page_files_.file("index.html"));
  std::filesystem::create_directories(page_files_.file("assets"));
  std::ofstream(page_files_.file(chunk))
      << "throw new Error('The application chunk failed as it was evaluated.');\n";
  ASSERT_TRUE(flow_->restart()) << flow_->error();
  failed_start("4-start-chunk-throws", "The application chunk failed as it was evaluated.",
               "unhandledrejection");
}

// ---- The main page ----

// Eight published news items, the last of them carrying a script, an event
// handler and a link in its body.
std::string eight_news() {
  json list = json::array();
  for (int i = 0; i < 8; ++i) {
    std::string body = "<p>Body of item " + std::to_string(i) + ".</p>";
    if (i == 0) {
      body +=
          "<p><a data-testid=\"body-link\" href=\"https://pelmo-ruvo.invalid/news-link\">Read the "
          "notes</a></p>"
          "<script>window.__newsScriptRan = true;</script>"
          "<p><b data-testid=\"body-bold\" onclick=\"window.__newsClickRan = true\">Bold</b></p>";
    }
    list.push_back({{"id", "flow-news-" + std::to_string(i)},
                    {"slug", "flow-" + std::to_string(i)},
                    {"category", "patch_notes"},
                    {"severity", i == 0 ? "critical" : "info"},
                    {"titleTranslations", {{"en", "Flow news " + std::to_string(i)}}},
                    {"summaryTranslations", {{"en", "Summary " + std::to_string(i)}}},
                    {"bodyTranslations", {{"en", body}}},
                    {"tagTranslations", json::object()},
                    {"imageKey", "vellith-vein"},
                    {"imagePath", i == 0 ? json("/media/news-1.svg") : json(nullptr)},
                    {"ctaLabelTranslations", json::object()},
                    {"ctaUrl", nullptr},
                    {"authorLabel", "Flow"},
                    {"publishedAt", "2026-01-0" + std::to_string(i + 1) + "T10:00:00Z"},
                    {"expiresAt", nullptr},
                    {"isFeatured", false},
                    {"isPinned", i == 0},
                    {"isActive", true},
                    {"orderIndex", i},
                    {"createdAt", "2026-01-01T10:00:00Z"},
                    {"updatedAt", "2026-01-01T10:00:00Z"}});
  }
  return list.dump();
}

constexpr const char* kCount = "return document.querySelectorAll(arguments[0]).length;";

TEST_F(PageFlows, MainPageHeaderHeroNewsAndSideMenuAsThePlayerUsesThem) {
  ASSERT_TRUE(service_.set_launcher_news(eight_news()));
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  ASSERT_TRUE(flow_->click("remember-me-label")) << flow_->error();
  sign_in("demo-password");
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();

  // Header: the active published items in order, the live status and the balance.
  ASSERT_TRUE(
      flow_->wait_for("return [...document.querySelectorAll('[data-testid=header-nav-link]')]"
                      ".map(a => a.textContent).join('|') === 'Home|Shop|Forum';"))
      << flow_->error();
  ASSERT_TRUE(flow_->wait_for(
      "return document.querySelector('[data-testid=server-status-badge]').textContent === "
      "'ONLINE';"))
      << flow_->error();
  EXPECT_EQ(text("server-status-hint"), "801 players");
  EXPECT_EQ(text("balance"), "1,250");
  // With reduced motion the hero draws no particle layers.
  EXPECT_EQ(flow_->run("return matchMedia('(prefers-reduced-motion: reduce)').matches;"),
            json(true));
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=hero-particles]"})), json(0));
  ASSERT_TRUE(
      flow_->wait_for("return document.querySelectorAll('[data-testid=news-card]').length === 6;"))
      << flow_->error();
  // The root view's layout: the main column at most 1920 px wide, centred,
  // over the page's background and its glow; the news section's spacing of
  // the lg breakpoint (the window is 1480 px wide). The main page is a
  // stacking context of its own: without one its background lies under the
  // root view's ground and neither the dust nor the glow is ever seen. The
  // window is narrower than the column's cap, where any column fills it:
  // the centring is seen with the cap lowered to 1000 px for one look.
  EXPECT_EQ(
      flow_->run(
          "const c = document.querySelector('[data-testid=main-column]'), m = getComputedStyle(c);"
          " const g = getComputedStyle(document.querySelector('[data-testid=main-page-glow]'));"
          " const n = getComputedStyle(document.getElementById('news-section'));"
          " const fills = m.width === document.documentElement.clientWidth + 'px', maxWidth = "
          "m.maxWidth;"
          // (Under reduced motion every change is a transition of
          // next to no time, still under way as the script reads.)
          " const settle = () => c.getAnimations().forEach((a) => a.finish());"
          " c.style.maxWidth = '1000px'; settle(); const r = c.getBoundingClientRect();"
          " c.style.maxWidth = ''; settle();"
          " const free = document.documentElement.clientWidth - 1000;"
          " return {maxWidth, fills, centred: [r.width, r.left, free / 2].join(' '), zIndex: "
          "m.zIndex,"
          " glow: g.backgroundImage, glowOpacity: g.opacity,"
          " isolated: "
          "getComputedStyle(document.querySelector('[data-testid=main-page]')).isolation === "
          "'isolate',"
          " news: [n.paddingLeft, n.paddingRight, n.paddingTop, n.paddingBottom].join(' ')};"),
      json({{"maxWidth", "1920px"},
            {"fills", true},
            {"centred", "1000 240 240"},
            {"zIndex", "10"},
            // An ellipse 150 % of the window each way, on its middle,
            // from faint gold through the night at 80 % to the night.
            {"glow",
             "radial-gradient(150% 150%, rgba(200, 170, 110, 0.05), rgba(1, 10, 19, 0.8), rgb(1, "
             "10, 19))"},
            {"glowOpacity", "0.6"},
            {"isolated", true},
            {"news", "96px 96px 48px 128px"}}));
  EXPECT_TRUE(flow_->screenshot("1-main-page"));

  // The status popover by keyboard alone: Tab reaches the trigger, Enter
  // opens it, Escape closes it and hands focus back to the trigger.
  ASSERT_TRUE(tab_to("[data-testid=server-status-trigger]"));
  ASSERT_TRUE(flow_->keys(kEnter));
  ASSERT_TRUE(
      flow_->wait_for("return !!document.querySelector('[data-testid=server-status-popover]');"))
      << flow_->error();
  EXPECT_EQ(text("status-connected"), "801");
  EXPECT_EQ(text("faction-veyth-count"), "412");
  EXPECT_EQ(text("faction-ombrathis-count"), "389");
  ASSERT_TRUE(settled("[data-testid=server-status-popover]"));
  EXPECT_TRUE(flow_->screenshot("2-status-popover"));
  ASSERT_TRUE(flow_->keys(kEscape));
  ASSERT_TRUE(
      flow_->wait_for("return !document.querySelector('[data-testid=server-status-popover]') && "
                      "document.activeElement.dataset.testid === 'server-status-trigger';"))
      << flow_->error();

  // Hero: an arrow and a card change the slide.
  const json first =
      flow_->run("return document.querySelector('[data-testid=hero]').dataset.slideId;");
  ASSERT_TRUE(flow_->click("slide-next"));
  ASSERT_TRUE(
      flow_->wait_for("return document.querySelector('[data-testid=hero]').dataset.slideId !== '" +
                      first.get<std::string>() + "';"))
      << flow_->error();
  // The new slide's title and description take the old ones' place.
  ASSERT_TRUE(
      flow_->wait_for("const t = document.querySelectorAll('[data-testid=hero-title]');"
                      " return t.length === 1 && t[0].textContent !== 'The Rift awakens' &&"
                      " getComputedStyle(t[0].parentElement).opacity === '1' &&"
                      " document.querySelectorAll('[data-testid=hero-description]').length === 1;"))
      << flow_->error();
  // The cards overlap in their 3D strip; the player's keyboard reaches each.
  ASSERT_TRUE(tab_to("[data-testid=slide-card][data-index='2']"));
  ASSERT_TRUE(flow_->keys(kEnter));
  EXPECT_TRUE(flow_->wait_for(
      "return document.querySelector('[data-testid=hero]').dataset.slideIndex === '2';"))
      << flow_->error();

  // News: the lead card, six cards and More News; the dialog by keyboard.
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=news-lead]"})), json(1));
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=news-more]"})), json(1));
  ASSERT_TRUE(tab_to("[data-testid=news-lead]"));
  ASSERT_TRUE(flow_->keys(kEnter));
  ASSERT_TRUE(
      flow_->wait_for("const d = document.querySelector('[role=dialog][aria-modal=true]');"
                      " return !!d && d.contains(document.activeElement);"))
      << flow_->error();
  EXPECT_EQ(text("news-dialog-title"), "Flow news 0");
  // Tab keeps to the dialog.
  ASSERT_TRUE(flow_->keys(std::string(kTab) + kTab + kTab + kTab + kTab + kTab));
  EXPECT_EQ(flow_->run("return "
                       "document.querySelector('[role=dialog][aria-modal=true]').contains(document."
                       "activeElement);"),
            json(true));
  ASSERT_TRUE(settled("[data-testid=news-dialog]"));
  // The body's script and handler never run: neither survives sanitising.
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=news-body] script"})), json(0));
  EXPECT_EQ(
      flow_->run(
          "return document.querySelector('[data-testid=body-bold]').hasAttribute('onclick');"),
      json(false));
  ASSERT_TRUE(flow_->click("body-bold"));
  EXPECT_EQ(
      flow_->run(
          "return window.__newsScriptRan === undefined && window.__newsClickRan === undefined;"),
      json(true));
  ASSERT_TRUE(flow_->click("body-link"));
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://pelmo-ruvo.invalid/news-link"});
  EXPECT_EQ(flow_->run("return location.href.startsWith('app://localhost');"), json(true));
  EXPECT_TRUE(flow_->screenshot("3-news-dialog"));
  ASSERT_TRUE(flow_->keys(kEscape));
  ASSERT_TRUE(
      flow_->wait_for("return !document.querySelector('[role=dialog][aria-modal=true]') && "
                      "document.activeElement.dataset.testid === 'news-lead';"))
      << flow_->error();

  // Floating menu: only the active items, in order; a click reaches the opener.
  EXPECT_EQ(flow_->run("return [...document.querySelectorAll('[data-testid=floating-menu-item]')]"
                       ".map(a => a.getAttribute('aria-label')).join('|');"),
            json("Discord|Support|Vote"));
  ASSERT_TRUE(flow_->click_css("[data-testid=floating-menu-item][aria-label=Vote]"));
  EXPECT_EQ(opened(2), (std::vector<std::string>{"https://pelmo-ruvo.invalid/news-link",
                                                 "https://pelmo-ruvo.invalid/vote"}));

  // The account menu by keyboard: no administration entry for a player.
  ASSERT_TRUE(tab_to("[data-testid=account-button]"));
  ASSERT_TRUE(flow_->keys(kEnter));
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=account-menu]');"))
      << flow_->error();
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=open-admin]"})), json(0));
  ASSERT_TRUE(settled("[data-testid=account-menu]"));
  EXPECT_TRUE(flow_->screenshot("4-account-menu"));
  ASSERT_TRUE(flow_->keys(kEscape));
  ASSERT_TRUE(
      flow_->wait_for("return !document.querySelector('[data-testid=account-menu]') && "
                      "document.activeElement.dataset.testid === 'account-button';"))
      << flow_->error();
  EXPECT_EQ(opened(2).size(), 2u);

  // Logout from the account menu leads to the sign-in page, also after a
  // restart although the sign-in was remembered.
  ASSERT_TRUE(flow_->click("account-button"));
  ASSERT_TRUE(flow_->click("logout"));
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  ASSERT_TRUE(flow_->restart()) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=main-page]"})), json(0));
}

// The desktop allows motion: the hero runs its particle layers and its
// cross-fades, which every other flow leaves out.
class MotionFlows : public PageFlows {
 protected:
  std::map<std::string, std::string> extra_env() override { return motion_allowed(config_); }
  TempDir config_;
};

TEST_F(MotionFlows, TheHerosParticleLayersGlowAndAReturnToTheFirstSlideCrossFades) {
  sign_in("demo-password");
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  EXPECT_EQ(flow_->run("return matchMedia('(prefers-reduced-motion: reduce)').matches;"),
            json(false));
  // Each layer in its stacking level over the hero's background, with its glow.
  ASSERT_TRUE(flow_->wait_for(
      "return document.querySelectorAll('[data-testid=particle-layer] canvas').length === 3;"))
      << flow_->error();
  EXPECT_EQ(flow_->run(
                "return [...document.querySelectorAll('[data-testid=particle-layer]')].map((l) => {"
                " const s = getComputedStyle(l);"
                " return [l.firstElementChild.id, s.zIndex, s.filter, s.mixBlendMode, "
                "s.pointerEvents].join(' | '); });"),
            json::array({"tsparticles-hero | 3 | drop-shadow(rgba(255, 240, 200, 0.85) 0px 0px "
                         "14px) | screen | none",
                         "tsparticles-hero-flares | 4 | drop-shadow(rgba(255, 245, 210, 0.95) 0px "
                         "0px 22px) | screen | none",
                         "tsparticles-hero-wisps | 5 | drop-shadow(rgba(226, 214, 255, 0.9) 0px "
                         "0px 28px) | screen | none"}));
  EXPECT_TRUE(flow_->screenshot("1-particles"));

  // The glow and the screen blend as the window draws them, not as the
  // style reads: with the layers stilled, a red block painted into each
  // layer's own canvas over a blue block beneath the layers. Screened, red
  // over blue is magenta; drawn normally it stays red, as it does through a
  // copy of the first layer's wrapper with normal blending, which shows the
  // picture tells the two apart.
  const json spots = flow_->run(R"JS(
    window.tsParticles.dom().forEach((c) => c.pause());
    const root = document.querySelector('[data-testid=hero-particles]');
    const box = root.getBoundingClientRect();
    const layers = [...root.querySelectorAll('[data-testid=particle-layer]')];
    const normal = layers[0].cloneNode(false);
    normal.dataset.testid = 'blend-probe';
    normal.style.mixBlendMode = 'normal';
    normal.appendChild(layers[0].querySelector('canvas').cloneNode(false));
    root.appendChild(normal);
    const size = 64, k = devicePixelRatio;
    return [...layers, normal].map((layer, i) => {
      const x = 480 + 140 * i, y = 200;
      const under = document.createElement('div');
      under.dataset.testid = 'blend-probe';
      Object.assign(under.style, {position: 'absolute', left: x + 'px', top: y + 'px', width: size + 'px',
                                  height: size + 'px', background: 'rgb(0, 0, 255)', zIndex: '2'});
      root.appendChild(under);
      const canvas = layer.querySelector('canvas');
      const at = canvas.getBoundingClientRect(), scale = canvas.width / at.width;
      const g = canvas.getContext('2d');
      g.save();
      g.setTransform(1, 0, 0, 1, 0, 0);
      Object.assign(g, {globalAlpha: 1, globalCompositeOperation: 'source-over', shadowBlur: 0, fillStyle: 'rgb(255, 0, 0)'});
      g.fillRect((box.left + x - at.left) * scale, (box.top + y - at.top) * scale, size * scale, size * scale);
      g.restore();
      // The middle of the block, clear of its edges and its glow.
      return {x: Math.round((box.left + x + size / 4) * k), y: Math.round((box.top + y + size / 4) * k), size: Math.round(size / 2 * k)};
    });)JS");
  ASSERT_TRUE(spots.is_array() && spots.size() == 4) << spots.dump() << flow_->error();
  const std::vector<Rgb> screened{{255, 0, 255}, {255, 0, 255}, {255, 0, 255}, {255, 0, 0}};
  std::vector<Rgb> drawn;
  const bool blended = eventually(
      [&] {
        auto picture = flow_->picture("2-screen-blend");
        if (!picture) return false;
        drawn.clear();
        for (const json& spot : spots) {
          drawn.push_back(picture->median(spot["x"], spot["y"], spot["size"], spot["size"]));
        }
        return std::equal(
            drawn.begin(), drawn.end(), screened.begin(), screened.end(), [](Rgb a, Rgb b) {
              return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 6;
            });
      },
      seconds(30), PageFlow::kPoll);
  EXPECT_TRUE(blended) << "sparks, flares, wisps, normal blending: "
                       << testing::PrintToString(drawn) << flow_->error();
  flow_->run(
      "document.querySelectorAll('[data-testid=blend-probe]').forEach((e) => e.remove());"
      " window.tsParticles.dom().forEach((c) => c.play()); return true;");

  // The description rests at 0.7 once it has faded in.
  EXPECT_TRUE(
      flow_->wait_for("const d = document.querySelectorAll('[data-testid=hero-description]');"
                      " return d.length === 1 && getComputedStyle(d[0]).opacity === '0.7';"))
      << flow_->error();
  // Every picture after the very first enters from transparent, the first
  // one again too when the player comes back to it.
  flow_->run(
      "window.__entering = []; new MutationObserver((records) => { for (const r of records) for "
      "(const n of r.addedNodes)"
      " if (n.dataset && n.dataset.testid === 'hero-image') "
      "window.__entering.push(n.style.opacity); })"
      ".observe(document.querySelector('[data-testid=hero]'), {subtree: true, childList: true}); "
      "return true;");
  auto shows_slide = [&](const std::string& index) {
    return flow_->wait_for(
        "const h = document.querySelector('[data-testid=hero]');"
        " return h.dataset.slideIndex === '" +
        index +
        "' &&"
        " document.querySelectorAll('[data-testid=hero-image]').length === 1 &&"
        " getComputedStyle(document.querySelector('[data-testid=hero-image]')).opacity === '1';");
  };
  ASSERT_TRUE(shows_slide("0")) << flow_->error();
  ASSERT_TRUE(flow_->click("slide-next")) << flow_->error();
  ASSERT_TRUE(shows_slide("1")) << flow_->error();
  ASSERT_TRUE(flow_->click("slide-prev")) << flow_->error();
  ASSERT_TRUE(shows_slide("0")) << flow_->error();
  // (An automatic step in between, on a slow machine, enters the same way.)
  const json entering = flow_->run("return window.__entering;");
  EXPECT_TRUE(entering.is_array() && entering.size() >= 2 &&
              std::all_of(entering.begin(), entering.end(), [](const json& o) { return o == "0"; }))
      << entering.dump();
  EXPECT_TRUE(flow_->screenshot("3-back-to-the-first-slide"));
}

// The sign-in page left open while a player looks for a password: the page
// keeps answering and its background video keeps playing, loop after loop,
// and the keyboard still signs the player in at the end. The desktop's
// animations are on, as on a player's machine: the card's blurred layers
// and the button's sparks keep the page's process busy beside the video.
TEST_F(MotionFlows, TheSignInPageLeftOpenForThreeMinutesKeepsAnsweringAndItsVideoPlaying) {
  ASSERT_TRUE(flow_->wait_for(kCardSettled)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-sign-in"));
  // Counts, in the page, how far the video has played and how often it
  // started again from its beginning, whichever element shows it.
  ASSERT_EQ(flow_->run(R"JS(
    const watch = window.__videoWatch = {played: 0, loops: 0, element: null, time: 0};
    setInterval(() => {
      const v = document.querySelector('[data-testid=background-video]');
      if (!v) return;
      const t = v.currentTime;
      // A loop comes back from the clip's end; a player's clock may also
      // step back by a frame or so, which is no loop and no playing.
      if (v !== watch.element || t < watch.time - 1) {
        if (watch.element) watch.loops += 1;
        watch.played += t;
      } else if (t > watch.time) {
        watch.played += t - watch.time;
      }
      watch.element = v;
      watch.time = t;
    }, 200);
    return true;)JS"),
            json(true))
      << "the page stopped answering scripts before the hold: " << flow_->error();

  constexpr auto kHold = seconds(180);
  constexpr auto kEvery = seconds(5);
  const auto start = std::chrono::steady_clock::now();
  double played = 0;
  int loops = 0;
  while (std::chrono::steady_clock::now() - start < kHold) {
    std::this_thread::sleep_for(kEvery);
    const auto held =
        std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - start).count();
    const json watch = flow_->run(
        "const w = window.__videoWatch; const v = "
        "document.querySelector('[data-testid=background-video]');"
        " return {played: w.played, loops: w.loops, playing: !!v && !v.paused && v.muted,"
        " video: v ? {paused: v.paused, muted: v.muted, ended: v.ended, time: v.currentTime,"
        " readyState: v.readyState, networkState: v.networkState, error: v.error && v.error.code,"
        " source: v.currentSrc.slice(0, 5)} : null};");
    ASSERT_TRUE(watch.is_object()) << "the page stopped answering scripts after " << held << " s, "
                                   << loops << " loops: " << flow_->error();
    const double now_played = watch["played"].get<double>();
    // Five seconds of a playing video, less what a loaded machine may
    // spend starting it again from its beginning.
    ASSERT_TRUE(watch["playing"].get<bool>() && now_played - played >= 1.0)
        << "the video stood still after " << held << " s, " << watch["loops"] << " loops ("
        << now_played << " s played, " << played
        << " s five seconds earlier): " << watch["video"].dump();
    played = now_played;
    loops = watch["loops"].get<int>();
  }
  // The clip lasts four seconds: three minutes hold some forty-five loops.
  EXPECT_GE(loops, 30) << played << " s played";
  const json length =
      flow_->run("return document.querySelector('[data-testid=background-video]').duration;");
  std::printf("the %s s video looped %d times in %lld s (%.0f s played)\n", length.dump().c_str(),
              loops, static_cast<long long>(kHold.count()), played);
  EXPECT_TRUE(flow_->screenshot("2-sign-in-after-three-minutes"));

  sign_in("demo-password");
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("3-main-page"));
}

// Every published list fails from the page's first start on.
class FailingListsFlows : public PageFlows {
 protected:
  void SetUp() override {
    for (const char* list : {"/launcher/slides", "/launcher/news", "/launcher/header-menu",
                             "/launcher/floating-menu"}) {
      service_.script_always("GET", list, dev::reply(500, ""));
    }
    PageFlows::SetUp();
  }
};

TEST_F(FailingListsFlows, AdministratorSeesFallbacksThenCachedStatusWhileTheServiceIsDown) {
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  ASSERT_TRUE(flow_->click("remember-me-label")) << flow_->error();
  ASSERT_TRUE(flow_->click("login-username")) << flow_->error();
  ASSERT_TRUE(flow_->keys(std::string("admin") + kTab + "admin-password" + kEnter))
      << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();

  // Every list failed: the fallback slide, the default menus, the sample news.
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=news-lead]');"))
      << flow_->error();
  EXPECT_EQ(text("hero-title"), "Nerrow Stronghold");
  EXPECT_EQ(
      flow_->run("return [...document.querySelectorAll('[data-testid=header-nav-link]')].map(a => "
                 "a.textContent).join('|');"),
      json("SHOP|FORUM|RANKINGS|SUPPORT"));
  EXPECT_EQ(flow_->run("return [...document.querySelectorAll('[data-testid=floating-menu-item]')]"
                       ".map(a => a.getAttribute('aria-label')).join('|');"),
            json("Web Portal|Discord"));
  EXPECT_NE(text("news-lead").find("Siege of the Nerrow Gate"), std::string::npos);
  EXPECT_EQ(text("news-lead").find('{'), std::string::npos);

  // The administrator's entry, and the live status.
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=admin-badge]');"))
      << flow_->error();
  ASSERT_TRUE(flow_->click("account-button"));
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=open-admin]');"))
      << flow_->error();
  ASSERT_TRUE(flow_->click("account-button"));
  ASSERT_TRUE(flow_->wait_for(
      "return document.querySelector('[data-testid=server-status-badge]').textContent === "
      "'ONLINE';"))
      << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-fallbacks"));

  // The service goes away: the next poll keeps the numbers, marked cached.
  service_.stop();
  ASSERT_TRUE(flow_->wait_for(
      "return document.querySelector('[data-testid=server-status-badge]').textContent === "
      "'CACHED';",
      seconds(60)))
      << flow_->error();
  EXPECT_EQ(text("server-status-hint"), "Last data");

  // A restart with the service still down: the remembered sign-in and the
  // cached numbers from the page's storage (beneath the service guard, which
  // covers the page while the service is away).
  ASSERT_TRUE(flow_->restart()) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(
      "return document.querySelector('[data-testid=server-status-badge]').textContent === "
      "'CACHED';"))
      << flow_->error();
  ASSERT_TRUE(
      flow_->run(
          "document.querySelector('[data-testid=server-status-trigger]').click(); return true;") ==
      json(true));
  ASSERT_TRUE(
      flow_->wait_for("return !!document.querySelector('[data-testid=status-local-cache]');"))
      << flow_->error();
  EXPECT_EQ(text("status-connected"), "801");
  EXPECT_EQ(text("faction-veyth-count"), "412");
  // The panel's labels as the player reads them (before the styles' capitals).
  EXPECT_EQ(text("status-connected-label"), "Connected Players");
  EXPECT_EQ(text("status-race-label"), "Race Distribution");
  EXPECT_EQ(text("status-last-update-label"), "Last Update");
  EXPECT_EQ(text("status-local-cache"), "Local Cache");
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=admin-badge]"})), json(0));
  ASSERT_TRUE(settled("[data-testid=server-status-popover]"));
  EXPECT_TRUE(flow_->screenshot("2-cached-status"));
}

// ---- The game launch ----

// A healthy client whose game is the fake game acting as its own module: a
// real copy as bin64/RUVO.bin (the release is published from this folder),
// its starts recorded, its handshake held back until the gate file exists.
class GameLaunchFlows : public PageFlows {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(game_dir_.file("game/bin64"));
    std::filesystem::copy_file(PELMO_FAKE_GAME_PATH, game_dir_.file("game/bin64/RUVO.bin"));
    ASSERT_TRUE(service_.publish_release_from_folder(game_dir_.file("game")));
    PageFlows::SetUp();
  }
  void TearDown() override {
    for (const json& start : starts()) {
      if (start.contains("pid")) ::kill(start["pid"].get<pid_t>(), SIGKILL);
    }
    PageFlows::TearDown();
  }
  std::map<std::string, std::string> extra_env() override {
    return {{"RUVO_GAME_WORKING_DIR", game_dir_.file("game")},
            {"FAKE_GAME_MODULE", "1"},
            {"FAKE_GAME_TELEMETRY_SECONDS", "60"},
            {"FAKE_GAME_RECORD", game_dir_.file("starts.jsonl")},
            {"FAKE_GAME_HANDSHAKE_AFTER", game_dir_.file("handshake-gate")}};
  }

  void open_handshake_gate() { std::ofstream(game_dir_.file("handshake-gate")) << "go\n"; }

  std::vector<json> starts() {
    std::vector<json> out;
    std::istringstream lines(read_file(game_dir_.file("starts.jsonl")));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(json::parse(line, nullptr, false));
    }
    return out;
  }

  // The game's pid once it has started.
  pid_t started_game() {
    EXPECT_TRUE(eventually([&] { return !starts().empty(); }, seconds(60)));
    auto all = starts();
    return all.empty() ? -1 : all.back()["pid"].get<pid_t>();
  }

  // The running-game poll (and the heartbeat, when given) under automation.
  void shorten(const char* game_poll_ms, const char* heartbeat_ms = nullptr) {
    flow_->run(
        "localStorage.setItem('pelmo-automation-game-poll-ms', arguments[0]);"
        " if (arguments[1]) localStorage.setItem('pelmo-automation-heartbeat-ms', arguments[1]); "
        "return true;",
        json::array({game_poll_ms, heartbeat_ms ? json(heartbeat_ms) : json(nullptr)}));
  }

  void signed_in() {
    sign_in("demo-password");
    ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
    ASSERT_TRUE(flow_->wait_for(kPlayable)) << flow_->error();
  }

  bool status_is(const std::string& key, std::chrono::milliseconds timeout = seconds(60)) {
    return flow_->wait_for(
        "const s = document.querySelector('[data-testid=status-line]');"
        " return !!s && s.dataset.statusKey === '" +
            key + "';",
        timeout);
  }

  std::vector<json> bodies(const std::string& path) {
    std::vector<json> out;
    for (const auto& r : service_.requests_to("POST", path))
      out.push_back(json::parse(r.body, nullptr, false));
    return out;
  }

  // Play may be pressed: the folder is known and nothing holds the button.
  static constexpr const char* kPlayable =
      "const b = document.querySelector('[data-testid=play-button]'); const s = "
      "document.querySelector('[data-testid=status-line]');"
      " return !!b && !b.disabled && !!s && s.dataset.statusKey === 'ready' &&"
      " document.querySelector('[data-testid=status-text]').textContent === 'Ready to play';";
  static constexpr const char* kLightMode =
      "return !!document.querySelector('[data-testid=hero-low-power]') && "
      "!document.querySelector('[data-testid=news-lead]') &&"
      " !document.querySelector('[data-testid=hero-particles]') && "
      "document.querySelector('[data-testid=play-button]').disabled;";

  static constexpr const char* kStripBack =
      "const c = document.querySelector('[data-testid=slide-card][data-active=true]');"
      " return !!c && Number(getComputedStyle(c).opacity) >= 0.99;";

  TempDir game_dir_;
};

TEST_F(GameLaunchFlows, PlayUnlocksTheBlockedAccountStartsTheGameAndFollowsItToItsEnd) {
  signed_in();
  // A player logout relocks the account; the next sign-in finds it blocked.
  ASSERT_TRUE(flow_->click("account-button")) << flow_->error();
  ASSERT_TRUE(flow_->click("logout")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  ASSERT_TRUE(
      eventually([&] { return bodies("/auth/account-activation-flag").size() == 1; }, seconds(20)));
  EXPECT_EQ(bodies("/auth/account-activation-flag")[0]["blocked"], true);
  signed_in();
  shorten("1000");

  service_.clear_requests();
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  ASSERT_TRUE(status_is("play-waiting-verification")) << flow_->error();
  EXPECT_EQ(text("status-text"), "Waiting for verification");
  EXPECT_EQ(text("status-badge"), "Verifying");
  // The unlock reached the service before the launch session was opened.
  std::vector<std::string> order;
  for (const auto& r : service_.requests()) {
    if (r.path == "/auth/account-activation-flag")
      order.push_back(std::string("flag blocked=") + json::parse(r.body)["blocked"].dump());
    if (r.path == "/launch/start") order.push_back("start");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"flag blocked=false", "start"}));
  const pid_t pid = started_game();
  ASSERT_GT(pid, 0);
  const json game = starts().back();
  const json start_body = bodies("/launch/start").at(0);
  EXPECT_EQ(game["env"]["RUVO_LAUNCH_TRACE_ID"], start_body["trace_id"]);
  EXPECT_EQ(game["env"].value("RUVO_LAUNCH_SESSION_ID", "").rfind("ls_", 0), 0u) << game.dump();
  EXPECT_EQ(start_body["account_auth"]["account_username"], "demo");
  ASSERT_TRUE(flow_->wait_for(kLightMode)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-waiting-for-verification"));

  open_handshake_gate();
  ASSERT_TRUE(status_is("verification-success")) << flow_->error();
  const auto verified_at = std::chrono::steady_clock::now();
  EXPECT_EQ(text("status-text"), "Game verified");
  EXPECT_EQ(service_.requests_to("POST", "/launch/validate").size(), 1u);
  EXPECT_TRUE(flow_->wait_for(kLightMode)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("2-verified-light-mode"));
  EXPECT_EQ(flow_->accessibility_violations(), "") << "main page while the game runs";

  ASSERT_TRUE(eventually([&] { return !service_.requests_to("POST", "/launch/heartbeat").empty(); },
                         seconds(35)));
  EXPECT_LE(std::chrono::steady_clock::now() - verified_at, seconds(35));
  EXPECT_EQ(bodies("/launch/heartbeat")[0]["status"], "running");

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(flow_->wait_for(kPlayable)) << flow_->error();
  EXPECT_TRUE(
      flow_->wait_for("return !!document.querySelector('[data-testid=news-lead]') &&"
                      " !document.querySelector('[data-testid=hero-low-power]');"))
      << flow_->error();
  EXPECT_TRUE(flow_->wait_for(kStripBack)) << flow_->error();
}

TEST_F(GameLaunchFlows, AFailingHealthProbeEndsPlayBeforeAnyUnlockOrSession) {
  signed_in();
  service_.clear_requests();
  service_.script_always(
      "GET", "/health",
      dev::reply(503,
                 R"({"error":{"code":"DEV_DOWN","message":"The security service is resting."}})",
                 {{"Content-Type", "application/json"}}));
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  ASSERT_TRUE(status_is("play-error")) << flow_->error();
  EXPECT_EQ(text("status-badge"), "Action Needed");
  EXPECT_EQ(text("status-text"), "The security service is resting.");
  EXPECT_TRUE(service_.requests_to("POST", "/auth/account-activation-flag").empty());
  EXPECT_TRUE(service_.requests_to("POST", "/launch/start").empty());
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(flow_->screenshot("1-launch-failed"));
}

TEST_F(GameLaunchFlows, ADeniedHeartbeatStopsTheGameAndItsReasonIsShownOnce) {
  open_handshake_gate();
  signed_in();
  shorten("1000", "1000");
  service_.script("POST", "/launch/heartbeat",
                  {dev::reply(200, R"({"allowed":false,"session_status":"denied"})")});
  // Every text the status line shows, in order.
  flow_->run(
      "window.__statuses = []; const seen = () => { const t = "
      "document.querySelector('[data-testid=status-text]');"
      " const s = window.__statuses; if (t && s[s.length - 1] !== t.textContent) "
      "s.push(t.textContent); };"
      " new MutationObserver(seen).observe(document.body, {subtree: true, childList: true, "
      "characterData: true});"
      " return true;");
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  const pid_t pid = started_game();
  ASSERT_TRUE(status_is("verification-warning")) << flow_->error();
  EXPECT_TRUE(eventually([&] { return is_dead(pid); }, seconds(20)));
  EXPECT_EQ(text("status-text"), "The launcher ended the game session.");
  EXPECT_EQ(text("status-badge"), "Attention");
  ASSERT_TRUE(flow_->wait_for(
      "const b = document.querySelector('[data-testid=play-button]'); return !!b && !b.disabled;"))
      << flow_->error();
  // The slide strip is back in place before the picture is kept.
  EXPECT_TRUE(flow_->wait_for(kStripBack)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-stop-reason"));
  // Later polls (every second here) leave the reason where it is.
  std::this_thread::sleep_for(seconds(3));
  const json statuses = flow_->run("return window.__statuses;");
  ASSERT_TRUE(statuses.is_array()) << flow_->error();
  EXPECT_EQ(
      std::count(statuses.begin(), statuses.end(), json("The launcher ended the game session.")), 1)
      << statuses.dump();
  EXPECT_EQ(statuses.back(), "The launcher ended the game session.") << statuses.dump();
}

TEST_F(GameLaunchFlows, AnExpiredSignInEndsOnlyAfterTheGameAndSendsNoRelock) {
  signed_in();
  // The sign-in's own check has been answered; Play's check passes, the play
  // unlock guard's check right after the game starts is refused.
  ASSERT_TRUE(eventually(
      [&] { return !service_.requests_to("POST", "/auth/verify-token").empty(); }, seconds(20)));
  service_.clear_requests();
  service_.script(
      "POST", "/auth/verify-token",
      {dev::reply(200, R"({"success":true,"message":"","accountUsername":"demo","blocked":false})"),
       dev::reply(
           401,
           R"({"error":{"code":"REMOTE_AUTH_REQUEST_REJECTED","message":"Invalid or expired token."}})",
           {{"Content-Type", "application/json"}})});
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  const pid_t pid = started_game();
  ASSERT_TRUE(eventually(
      [&] { return service_.requests_to("POST", "/auth/verify-token").size() >= 2; }, seconds(30)));
  // The game runs: the player stays signed in.
  ASSERT_TRUE(status_is("play-waiting-verification")) << flow_->error();
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ(flow_->run(kMainPage), json(true));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=main-page]"})), json(0));
  // Neither the launch (the account was open) nor the expiry logout touched the lock.
  std::this_thread::sleep_for(seconds(1));
  EXPECT_TRUE(service_.requests_to("POST", "/auth/account-activation-flag").empty());
}

// The same on a desktop that allows motion, where the full hero draws the
// most: while the game runs the page gives the compositor nothing to redraw.
class MotionGameLaunchFlows : public GameLaunchFlows {
 protected:
  std::map<std::string, std::string> extra_env() override {
    auto env = GameLaunchFlows::extra_env();
    env.merge(motion_allowed(config_));
    return env;
  }
  TempDir config_;
};

// The page's running animations, each as its CSS name (or "script") and the
// test id or first class of the element it moves, with its pseudo-element.
constexpr const char* kRunningAnimations = R"JS(
  const who = (a) => {
    const t = a.effect && a.effect.target;
    if (!t) return '?';
    const name = (t.dataset && t.dataset.testid) || String(t.getAttribute('class') || t.tagName).split(' ')[0];
    return name + (a.effect.pseudoElement || '');
  };
  return document.getAnimations().filter((a) => a.playState === 'running')
    .map((a) => (a.animationName || 'script') + ' on ' + who(a)).sort();)JS";

TEST_F(MotionGameLaunchFlows, WhileTheGameRunsNothingOnThePageMovesAndTheDecorationsComeBackAfter) {
  signed_in();
  shorten("1000");
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  const pid_t pid = started_game();
  ASSERT_GT(pid, 0);
  open_handshake_gate();
  ASSERT_TRUE(status_is("verification-success")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kLightMode)) << flow_->error();
  // Once the light mode's own entrance is over (no animation running and no
  // style written for a second, or 15 s gone by), the page is watched for a
  // few seconds: no animation runs, no script asks for animation frames and
  // none rewrites an element's style.
  const std::string probe = std::string("const running = () => {") + kRunningAnimations + R"JS(};
    const done = arguments[arguments.length - 1];
    let changed = new Set(), last = performance.now();
    const seen = new MutationObserver((records) => {
      last = performance.now();
      for (const r of records) changed.add(((r.target.dataset && r.target.dataset.testid) || r.target.tagName) + '.' + r.attributeName);
    });
    seen.observe(document.documentElement, {subtree: true, attributes: true, attributeFilter: ['style', 'transform', 'x', 'y', 'opacity']});
    const watch = () => {
      changed = new Set();
      const own = window.requestAnimationFrame;
      let frames = 0;
      window.requestAnimationFrame = (callback) => { frames += 1; return own.call(window, callback); };
      setTimeout(() => {
        window.requestAnimationFrame = own;
        seen.disconnect();
        done({animations: running(), frames, styled: [...changed].sort()});
      }, 3000);
    };
    const settle = (tries) =>
      (running().length === 0 && performance.now() - last > 1000) || tries === 0 ? watch() : setTimeout(() => settle(tries - 1), 250);
    settle(60);)JS";
  const json still = flow_->run_async(probe, json::array(), seconds(30));
  EXPECT_TRUE(flow_->screenshot("1-game-running"));
  ASSERT_TRUE(still.is_object()) << flow_->error();
  EXPECT_EQ(still["animations"], json::array()) << still.dump();
  EXPECT_EQ(still["frames"], json(0)) << still.dump();
  EXPECT_EQ(still["styled"], json::array()) << still.dump();
  EXPECT_EQ(flow_->run("return document.querySelectorAll('video').length;"), json(0));

  // The game ends: the logo's glow and shimmer and the online dot pulse again.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(flow_->wait_for(kPlayable)) << flow_->error();
  const std::string decorations = std::string("const running = (() => {") + kRunningAnimations +
                                  R"JS(})();
    return ['pulse-ambient on logo-shimmer::before', 'shimmer-bg on logo-shimmer::after', 'script on server-status-dot']
      .every((d) => running.includes(d));)JS";
  EXPECT_TRUE(flow_->wait_for(decorations, seconds(30)))
      << flow_->run(kRunningAnimations).dump() << flow_->error();
  EXPECT_TRUE(flow_->wait_for(kStripBack)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("2-game-ended"));
}

// ---- The settings dialog ----

// The scripted folder picker answers with a folder that has spaces around it.
class SettingsFlows : public PageFlows {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(game_dir_.file("game"));
    extra_env_["PELMO_TEST_FOLDER_PICK"] = "  " + game_dir_.file("game") + "  ";
    PageFlows::SetUp();
  }
  // A small release, so that the full repair has files to bring.
  void before_open() override {
    for (int i = 0; i < 2; ++i) {
      std::filesystem::create_directories(game_dir_.file("release/Data"));
      std::ofstream(game_dir_.file("release/Data/part" + std::to_string(i) + ".bin"))
          << std::string(4096, 'p' + i);
    }
    ASSERT_TRUE(service_.publish_release_from_folder(game_dir_.file("release")));
  }

  json saved_settings() {
    return json::parse(
        read_file(flow_->local_app_data() + "/com.pelmoruvo.launcher/launcher-settings.json"),
        nullptr, false);
  }
  // Waits until the settings file holds this value under this key.
  bool saved(const std::string& key, const json& value) {
    return eventually(
        [&] {
          json s = saved_settings();
          return s.is_object() && s.contains(key) && s[key] == value;
        },
        seconds(20));
  }
  // Opens the dialog from the account menu by keyboard.
  void open_settings() {
    ASSERT_TRUE(focus("[data-testid=account-button]"));
    ASSERT_TRUE(flow_->keys(kEnter));
    ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=open-settings]');"))
        << flow_->error();
    ASSERT_TRUE(focus("[data-testid=open-settings]"));
    ASSERT_TRUE(flow_->keys(kEnter));
    ASSERT_TRUE(
        flow_->wait_for("const d = document.querySelector('[data-testid=settings-dialog]');"
                        " return !!d && d.contains(document.activeElement);"))
        << flow_->error();
    ASSERT_TRUE(settled("[data-testid=settings-dialog]"));
  }
  bool press(const std::string& id) {
    return focus("[data-testid=" + id + "]") && flow_->keys(kEnter);
  }
  json switches() {
    return flow_->run(
        "return [...document.querySelectorAll('[data-testid=settings-dialog] [role=switch]')]"
        ".map(s => document.getElementById(s.getAttribute('aria-labelledby')).textContent);");
  }

  TempDir game_dir_;
};

TEST_F(SettingsFlows, ThePlayersChoicesLandInTheSettingsFileAndFrenchSurvivesARestart) {
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  sign_in("demo-password");
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  open_settings();
  EXPECT_EQ(switches(), json::array({"Windows 10 Mouse Fix", "Discord Rich Presence"}));
  EXPECT_EQ(text("settings-autosave"),
            "Changes are saved automatically in "
            "~/.local/share/com.pelmoruvo.launcher/launcher-settings.json.");
  EXPECT_EQ(flow_->accessibility_violations(), "") << "settings (en)";
  EXPECT_TRUE(flow_->screenshot("1-settings-en"));

  // Tab stays inside the dialog, and Escape does not close it.
  ASSERT_TRUE(focus("[data-testid=settings-close]"));
  ASSERT_TRUE(flow_->keys(std::string(kTab) + kEscape));
  EXPECT_EQ(flow_->run("return "
                       "document.querySelector('[data-testid=settings-dialog]').contains(document."
                       "activeElement);"),
            json(true));

  // An empty folder: the repair waits for one.
  flow_->run(
      "const f = document.querySelector('[data-testid=settings-folder]'); f.focus(); f.select(); "
      "return true;");
  ASSERT_TRUE(flow_->keys("\xee\x80\x83"));  // Backspace
  ASSERT_TRUE(saved("gameWorkingDirectory", ""));
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=settings-repair]').disabled;"),
            json(true));

  // Browse: the picked folder, trimmed; the repair can start; a client check
  // of the new folder follows once the folder has rested for 700 ms.
  const std::size_t manifests = service_.requests_to("GET", "/updates/manifest").size();
  const auto browsed = std::chrono::steady_clock::now();
  ASSERT_TRUE(press("settings-browse"));
  ASSERT_TRUE(saved("gameWorkingDirectory", game_dir_.file("game")));
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=settings-folder]').value;"),
            json(game_dir_.file("game")));
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=settings-repair]').disabled;"),
            json(false));
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=settings-browse-error]"})), json(0));
  ASSERT_TRUE(eventually(
      [&] { return service_.requests_to("GET", "/updates/manifest").size() > manifests; },
      seconds(60)));
  EXPECT_GE(service_.requests_to("GET", "/updates/manifest")[manifests].received_mono - browsed,
            std::chrono::milliseconds(700));

  // The full repair: shown in the update panel under the dialog, it brings
  // every file of the release into the picked folder.
  ASSERT_TRUE(
      flow_->wait_for("const t = document.querySelector('[data-testid=update-title]');"
                      " return !!t && t.textContent === 'Files need to be installed or repaired';"))
      << flow_->error();
  ASSERT_TRUE(press("settings-repair"));
  ASSERT_TRUE(
      flow_->wait_for("const t = document.querySelector('[data-testid=update-title]');"
                      " return !!t && t.textContent === 'Client verified and ready to play';"))
      << flow_->error();
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=settings-repair-error]"})), json(0));
  for (int i = 0; i < 2; ++i) {
    const std::string name = "Data/part" + std::to_string(i) + ".bin";
    EXPECT_EQ(read_file(game_dir_.file("game/" + name)),
              read_file(game_dir_.file("release/" + name)))
        << name;
  }

  // Architecture and switches, each saved at once.
  ASSERT_TRUE(press("settings-arch-x86"));
  ASSERT_TRUE(saved("clientArchitecture", "x86"));
  ASSERT_TRUE(focus("[data-testid=settings-switch-windows10MouseFixEnabled]"));
  ASSERT_TRUE(flow_->keys(" "));
  ASSERT_TRUE(saved("windows10MouseFixEnabled", false));
  ASSERT_TRUE(press("settings-switch-discordRichPresenceEnabled"));
  ASSERT_TRUE(saved("discordRichPresenceEnabled", false));
  EXPECT_EQ(flow_->run(
                "return "
                "document.querySelector('[data-testid=settings-switch-discordRichPresenceEnabled]')"
                ".getAttribute('aria-checked');"),
            json("false"));

  // French redraws the dialog and the page behind it.
  ASSERT_TRUE(press("settings-language-fr"));
  ASSERT_TRUE(flow_->wait_for(
      "return document.documentElement.lang === 'fr' &&"
      " document.getElementById('settings-title').textContent === 'Paramètres du jeu';"))
      << flow_->error();
  ASSERT_TRUE(saved("language", "fr"));
  EXPECT_EQ(text("settings-close"), "Fermer");
  EXPECT_EQ(flow_->accessibility_violations(), "") << "settings (fr)";
  EXPECT_TRUE(flow_->screenshot("2-settings-fr"));

  // The close button hands focus back to the account menu's trigger.
  ASSERT_TRUE(press("settings-close"));
  ASSERT_TRUE(
      flow_->wait_for("return !document.querySelector('[data-testid=settings-dialog]') &&"
                      " document.activeElement.dataset.testid === 'account-button';"))
      << flow_->error();

  // A restart keeps French; a cancelled pick changes nothing; the
  // administrator sees the developer switch too.
  ASSERT_TRUE(flow_->restart_with({{"PELMO_TEST_FOLDER_PICK", "cancel"}})) << flow_->error();
  ASSERT_TRUE(
      flow_->wait_for("return document.documentElement.lang === 'fr' && document.querySelector("
                      "'[data-testid=login-submit]')?.textContent === 'Entrer dans le royaume';"))
      << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  ASSERT_TRUE(flow_->click("login-username")) << flow_->error();
  ASSERT_TRUE(flow_->keys(std::string("admin") + kTab + "admin-password" + kEnter))
      << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=admin-badge]');"))
      << flow_->error();
  open_settings();
  EXPECT_EQ(switches(), json::array({"Correctif souris Windows 10", "Discord Rich Presence",
                                     "Mode développeur"}));
  EXPECT_EQ(flow_->run("return "
                       "document.querySelector('[data-testid=settings-arch-x86]').getAttribute('"
                       "aria-checked');"),
            json("true"));
  ASSERT_TRUE(press("settings-browse"));
  ASSERT_TRUE(
      flow_->wait_for("return document.querySelector('[data-testid=settings-browse]').textContent "
                      "=== 'Parcourir';"))
      << flow_->error();
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=settings-folder]').value;"),
            json(game_dir_.file("game")));
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=settings-browse-error]"})), json(0));
  EXPECT_EQ(saved_settings().value("gameWorkingDirectory", ""), game_dir_.file("game"));
}

// ---- The administration panel ----

// The scripted open-file dialog answers with a small picture.
class AdminFlows : public PageFlows {
 protected:
  void SetUp() override {
    std::ofstream(pictures_.file("banner.svg"))
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="36"><rect width="64" height="36" fill="#10b981"/></svg>)";
    extra_env_["PELMO_TEST_FILE_PICK"] = pictures_.file("banner.svg");
    PageFlows::SetUp();
  }

  bool press(const std::string& selector) { return focus(selector) && flow_->keys(kEnter); }
  bool type(const std::string& id, const std::string& text) {
    return flow_->click(id) && flow_->keys(text);
  }
  // Waits until no administration operation runs.
  bool idle() {
    return flow_->wait_for(
        "const s = document.querySelector('[data-testid=admin-save]');"
        " return !!s && s.textContent !== 'Saving...';");
  }
  json list_ids() {
    return flow_->run(
        "return [...document.querySelectorAll('[data-testid=admin-list-entry]')].map(e => "
        "e.dataset.id);");
  }
  json last_body(const std::string& method, const std::string& path) {
    auto requests = service_.requests_to(method, path);
    return requests.empty() ? json() : json::parse(requests.back().body, nullptr, false);
  }

  TempDir pictures_;
};

TEST_F(AdminFlows, AnAdministratorPublishesNewsWithRichTextReordersSlidesAndEditsBothMenus) {
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  ASSERT_TRUE(flow_->click("login-username")) << flow_->error();
  ASSERT_TRUE(flow_->keys(std::string("admin") + kTab + "admin-password" + kEnter))
      << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=admin-badge]');"))
      << flow_->error();
  ASSERT_TRUE(press("[data-testid=account-button]"));
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=open-admin]');"))
      << flow_->error();
  ASSERT_TRUE(press("[data-testid=open-admin]"));
  ASSERT_TRUE(
      flow_->wait_for("const d = document.querySelector('[data-testid=admin-panel]');"
                      " return !!d && d.contains(document.activeElement) && "
                      "document.body.style.overflow === 'hidden';"))
      << flow_->error();
  ASSERT_TRUE(settled("[data-testid=admin-panel]"));

  // Slides: the second one moved up.
  ASSERT_TRUE(flow_->wait_for(
      "return document.querySelectorAll('[data-testid=admin-list-entry]').length === 3;"))
      << flow_->error();
  EXPECT_EQ(text("admin-builder-access"), "2 qualifying builder character(s) detected.");
  EXPECT_EQ(flow_->accessibility_violations(), "") << "slides";
  EXPECT_TRUE(flow_->screenshot("1-admin-slides"));
  ASSERT_TRUE(flow_->click_css("[data-testid=admin-list-entry][data-id=slide-2]"));
  ASSERT_TRUE(flow_->click("admin-move-up"));
  ASSERT_TRUE(flow_->wait_for(
      "return [...document.querySelectorAll('[data-testid=admin-list-entry]')].map(e => "
      "e.dataset.id)"
      ".join() === 'slide-2,slide-1,slide-3' && document.querySelector("
      "'[data-testid=admin-list-entry][data-id=slide-2]').getAttribute('aria-pressed') === "
      "'true';"))
      << flow_->error();
  EXPECT_EQ(last_body("POST", "/admin/launcher/slides/reorder"),
            json({{"slideIds", {"slide-2", "slide-1", "slide-3"}}}));

  // Floating menu: a new item reaches the side menu.
  ASSERT_TRUE(flow_->click("admin-section-floating"));
  ASSERT_TRUE(flow_->click("admin-editor-new"));
  ASSERT_TRUE(type("admin-menu-href", "https://pelmo-ruvo.invalid/portal"));
  ASSERT_TRUE(type("admin-menu-label-en", "  Portal "));
  EXPECT_EQ(flow_->accessibility_violations(), "") << "floating";
  EXPECT_TRUE(flow_->screenshot("2-admin-floating"));
  ASSERT_TRUE(flow_->click("admin-save"));
  ASSERT_TRUE(
      flow_->wait_for("return [...document.querySelectorAll('[data-testid=floating-menu-item]')]"
                      ".some(a => a.getAttribute('aria-label') === 'Portal');"))
      << flow_->error();

  // Header menu: a new item reaches the header; a refused save shows the
  // service's message.
  ASSERT_TRUE(flow_->click("admin-section-header"));
  ASSERT_TRUE(flow_->click("admin-editor-new"));
  ASSERT_TRUE(type("admin-menu-href", "https://pelmo-ruvo.invalid/guides"));
  ASSERT_TRUE(type("admin-menu-label-en", "Guides"));
  ASSERT_TRUE(flow_->keys(kEnter));  // Enter in a field saves
  ASSERT_TRUE(
      flow_->wait_for("return [...document.querySelectorAll('[data-testid=header-nav-link]')]"
                      ".some(a => a.textContent === 'Guides');"))
      << flow_->error();
  EXPECT_TRUE(flow_->screenshot("3-admin-header"));
  service_.script(
      "POST", "/admin/launcher/header-menu",
      {dev::reply(422, R"({"error":{"code":"DEV_MENU_FULL","message":"The header menu is full."}})",
                  {{"Content-Type", "application/json"}})});
  ASSERT_TRUE(flow_->click("admin-editor-new"));
  ASSERT_TRUE(type("admin-menu-label-en", "One more"));
  ASSERT_TRUE(flow_->click("admin-save"));
  ASSERT_TRUE(
      flow_->wait_for("return document.querySelector('[data-testid=admin-error]')?.textContent === "
                      "'The header menu is full.';"))
      << flow_->error();
  EXPECT_EQ(text("admin-save"), "Create menu item");

  // News: an uploaded picture, a bold line, an inline image and a 3 x 3 table.
  ASSERT_TRUE(flow_->click("admin-section-news"));
  ASSERT_TRUE(flow_->click("admin-new"));
  ASSERT_TRUE(type("admin-news-title-en", "Flow bulletin"));
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=admin-news-slug]').value;"),
            json("flow-bulletin"));
  ASSERT_TRUE(flow_->click("admin-browse-image"));
  ASSERT_TRUE(
      flow_->wait_for("return document.querySelector('img[alt=\"Selected news "
                      "preview\"]').src.includes('/media/');"))
      << flow_->error();
  const std::string body = "[data-testid=admin-news-body-en] ";
  ASSERT_TRUE(flow_->click_css(body + ".ql-editor"));
  ASSERT_TRUE(flow_->click_css(body + "button.ql-bold"));
  ASSERT_TRUE(flow_->keys(std::string("Bold line") + kEnter));
  ASSERT_TRUE(flow_->click_css(body + "button.ql-bold"));
  EXPECT_EQ(flow_->run("return document.querySelector(arguments[0]).disabled;",
                       json::array({body + "button.ql-deleteRow"})),
            json(true));
  ASSERT_TRUE(flow_->click_css(body + "button.ql-image"));
  ASSERT_TRUE(flow_->wait_for("const i = document.querySelector('" + body +
                              ".ql-editor img');"
                              " return !!i && i.src.includes('/media/');"))
      << flow_->error();
  ASSERT_TRUE(flow_->click_css(body + "button.ql-insertTable"));
  ASSERT_TRUE(flow_->wait_for("return document.querySelectorAll('" + body +
                              ".ql-editor table td').length === 9 &&"
                              " !document.querySelector('" +
                              body + "button.ql-deleteRow').disabled;"))
      << flow_->error();
  ASSERT_TRUE(flow_->keys("cell"));
  EXPECT_EQ(flow_->accessibility_violations(), "") << "news editor";
  ASSERT_TRUE(flow_->run("document.querySelector(arguments[0]).scrollIntoView(); return true;",
                         json::array({body})) == json(true));
  EXPECT_TRUE(flow_->screenshot("4-admin-news-table"));
  ASSERT_TRUE(flow_->click("admin-save"));
  ASSERT_TRUE(idle()) << flow_->error();
  ASSERT_TRUE(
      flow_->wait_for("return [...document.querySelectorAll('[data-testid=admin-list-entry]')]"
                      ".some(e => e.textContent.includes('Flow bulletin') && "
                      "e.getAttribute('aria-pressed') === 'true');"))
      << flow_->error();
  EXPECT_EQ(text("admin-caption"), "Edit selected news item");

  // Editing the title moves the slug, and the update carries it.
  flow_->run(
      "const t = document.querySelector('[data-testid=admin-news-title-en]'); t.focus();"
      " t.setSelectionRange(t.value.length, t.value.length); return true;");
  ASSERT_TRUE(flow_->keys(" two"));
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=admin-news-slug]').value;"),
            json("flow-bulletin-two"));
  ASSERT_TRUE(flow_->click("admin-save"));
  ASSERT_TRUE(
      flow_->wait_for("return [...document.querySelectorAll('[data-testid=admin-list-entry]')]"
                      ".some(e => e.textContent.includes('Flow bulletin two'));"))
      << flow_->error();
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=admin-news-slug]').value;"),
            json("flow-bulletin-two"));
  json patch;
  for (const auto& r : service_.requests()) {
    if (r.method == "PATCH" && r.path.rfind("/admin/launcher/news/", 0) == 0)
      patch = json::parse(r.body, nullptr, false);
  }
  EXPECT_EQ(patch.value("slug", ""), "flow-bulletin-two");

  // Delete: the first of the reloaded list is selected.
  ASSERT_TRUE(flow_->click_css("[data-testid=admin-list-entry][data-id=news-2]"));
  ASSERT_TRUE(flow_->click("admin-delete"));
  ASSERT_TRUE(
      flow_->wait_for("const e = [...document.querySelectorAll('[data-testid=admin-list-entry]')];"
                      " return !e.some(x => x.dataset.id === 'news-2') && "
                      "e[0].getAttribute('aria-pressed') === 'true';"))
      << flow_->error();

  // Closed: focus back on the account menu's trigger, the page scrolls, and
  // the public news shows the article sanitised.
  ASSERT_TRUE(flow_->click("admin-close"));
  ASSERT_TRUE(
      flow_->wait_for("return !document.querySelector('[data-testid=admin-panel]') && "
                      "document.body.style.overflow !== 'hidden' &&"
                      " document.activeElement.dataset.testid === 'account-button';"))
      << flow_->error();
  const std::string card =
      "[...document.querySelectorAll('[data-testid=news-lead], [data-testid=news-card]')]"
      ".find(c => c.textContent.includes('Flow bulletin two'))";
  ASSERT_TRUE(flow_->wait_for("return !!" + card + ";")) << flow_->error();
  ASSERT_TRUE(flow_->run(card + ".click(); return true;") == json(true));
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=news-body] table');"))
      << flow_->error();
  EXPECT_EQ(flow_->run("const b = document.querySelector('[data-testid=news-body]'); return ["
                       " b.querySelector('strong')?.textContent, b.querySelectorAll('tr').length,"
                       " b.querySelectorAll('td').length, b.querySelectorAll('img').length,"
                       " b.querySelector('img')?.src.includes('/media/'), "
                       "b.querySelectorAll('script, [contenteditable]').length];"),
            json::array({"Bold line", 3, 9, 1, true, 0}));
}
// ---- Client and launcher updates ----

constexpr const char* kMainPageShown =
    "const m = document.querySelector('[data-testid=main-page]');"
    " return !!m && getComputedStyle(m.parentElement).opacity === '1' && "
    "!document.querySelector('[data-testid=splash]');";

// True once the update panel's title reads `title`.
std::string panel_title_is(const std::string& title) {
  return "const e = document.querySelector('[data-testid=update-title]'); return !!e && "
         "e.textContent === " +
         json(title).dump() + ";";
}

std::string button_reads(const std::string& label) {
  return "const b = document.querySelector('[data-testid=play-button]'); return !!b && "
         "b.textContent === " +
         json(label).dump() + ";";
}

// From now on every distinct text of these test ids is kept, in order, in
// window.__seen (read by seen()).
void watch_texts(PageFlow& flow, const std::vector<std::string>& ids) {
  flow.run(
      "window.__seen = {}; const ids = arguments[0];"
      " const look = () => { for (const id of ids) {"
      "   const e = document.querySelector('[data-testid=\"' + id + '\"]'); if (!e) continue;"
      "   const l = (window.__seen[id] = window.__seen[id] || []); if (l[l.length - 1] !== "
      "e.textContent) l.push(e.textContent); } };"
      " new MutationObserver(look).observe(document.body, {subtree: true, childList: true, "
      "characterData: true}); look();"
      " return true;",
      json::array({ids}));
}

std::vector<std::string> seen(PageFlow& flow, const std::string& id) {
  json list = flow.run("return (window.__seen || {})[arguments[0]] || [];", json::array({id}));
  return list.is_array() ? list.get<std::vector<std::string>>() : std::vector<std::string>{};
}

void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A published release of five files and a game folder with two of them
// missing and one changed, which the launcher finds through its default
// game folder.
class ClientUpdateFlows : public PageFlows {
 protected:
  static constexpr std::size_t kFileSize = 256 * 1024;

  void before_open() override {
    for (int i = 0; i < 5; ++i)
      write_file(release_file(i), std::string(kFileSize, static_cast<char>('a' + i)));
    ASSERT_TRUE(service_.publish_release_from_folder(files_.file("release")));
    for (int i = 0; i < 5; ++i) {
      auto digest = updater::hash_file_blake3(release_file(i));
      ASSERT_TRUE(digest.has_value());
      blobs_.push_back("blobs/" + digest->blake3);
      service_.serve_blob(blobs_.back(), release_file(i));
    }
    std::filesystem::copy(files_.file("release"), game(), std::filesystem::copy_options::recursive);
    std::filesystem::remove(game_file(0));
    std::filesystem::remove(game_file(1));
    write_file(game_file(2), "changed by the player");
    extra_env_ = {{"RUVO_GAME_WORKING_DIR", game()}, {"LAUNCHER_QUILLET_PATH", PELMO_QUILLET_PATH}};
    // The start-up check waits for the manifest until the flow has seen it.
    service_.hold_update_manifest(true);
  }

  std::string release_file(int i) const {
    return files_.file("release/Data/pack" + std::to_string(i) + ".bin");
  }
  std::string game() const { return files_.file("game"); }
  std::string game_file(int i) const { return game() + "/Data/pack" + std::to_string(i) + ".bin"; }

  TempDir files_;
  std::vector<std::string> blobs_;
};

TEST_F(ClientUpdateFlows,
       AStartUpCheckFindsTheDamageTheRepairMendsItAndARefusedManifestOffersRetry) {
  ASSERT_NO_FATAL_FAILURE(sign_in_remembered());

  // The check under way: the scanning state, the button locked.
  ASSERT_TRUE(flow_->wait_for(panel_title_is("Scanning client files"))) << flow_->error();
  EXPECT_EQ(text("play-button"), "Checking...");
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=play-button]').disabled;"),
            json(true));
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=update-grid]').dataset.grid;"),
            json("checking"));
  ASSERT_TRUE(flow_->wait_for(kMainPageShown)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-scanning"));
  service_.hold_update_manifest(false);

  ASSERT_TRUE(flow_->wait_for(panel_title_is("Files need to be installed or repaired")))
      << flow_->error();
  EXPECT_EQ(text("update-message"), "The launcher found 3 file(s) to repair before launch.");
  EXPECT_EQ(text("update-details"), "2/5 healthy • 768.0 KB to download");
  EXPECT_EQ(text("play-button"), "Repair Client");
  EXPECT_EQ(
      flow_->run(
          "return "
          "document.querySelector('[data-testid=update-bar]').getAttribute('aria-valuenow');"),
      json("40"));
  EXPECT_TRUE(flow_->screenshot("2-files-need-repair"));
  EXPECT_EQ(flow_->accessibility_violations(), "") << "files need repair";

  // A download the service breaks for good: after its retries the error row
  // carries the launcher's own message and the button offers the repair again.
  dev::BlobScript broken;
  broken.status = 500;
  service_.script_blob_always(blobs_[0], broken);
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(panel_title_is("Client verification unavailable"), seconds(90)))
      << flow_->error();
  EXPECT_NE(text("update-message").find("The update server returned 500"), std::string::npos)
      << text("update-message");
  EXPECT_EQ(text("play-button"), "Repair Client");
  EXPECT_FALSE(std::filesystem::exists(game_file(0))) << "a failed repair changes no client file";

  // The repair again, each download trickling so that the updating grid is
  // seen through several progress snapshots: the page asks once a second,
  // and later still on a machine busy with other flows.
  service_.clear_blob_scripts();
  dev::BlobScript trickle;
  trickle.trickle_bytes = 16 * 1024;
  trickle.trickle_pause = std::chrono::milliseconds(500);
  for (const std::string& blob : blobs_) service_.script_blob_always(blob, trickle);
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(
      "return document.querySelector('[data-testid=update-grid]')?.dataset.grid === 'updating';"))
      << flow_->error();
  std::set<std::string> downloaded;
  bool shot = false;
  const auto until = std::chrono::steady_clock::now() + seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    json seen = flow_->run(
        "const g = document.querySelector('[data-testid=update-grid]');"
        " const t = document.querySelector('[data-testid=tile-downloaded]');"
        " const title = document.querySelector('[data-testid=update-title]');"
        " return [g ? g.dataset.grid : null, t ? t.textContent : null, title ? title.textContent : "
        "null];");
    if (!seen.is_array() || seen.size() != 3) break;
    if (seen[2] == json("Client verified and ready to play")) break;
    if (seen[0] == json("updating") && seen[1].is_string()) {
      downloaded.insert(seen[1].get<std::string>());
      if (!shot && downloaded.size() >= 2) shot = flow_->screenshot("3-updating");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_GE(downloaded.size(), 3u) << "the updating grid showed too few snapshots";
  ASSERT_TRUE(flow_->wait_for(panel_title_is("Client verified and ready to play"), seconds(60)))
      << flow_->error();
  EXPECT_EQ(text("play-button"), "Play Now");
  EXPECT_TRUE(flow_->screenshot("4-repaired"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_file(game_file(i)), read_file(release_file(i))) << i;
  service_.clear_blob_scripts();

  // A refused manifest at the next start: the error row and Retry, which
  // checks again once the service answers.
  service_.script_always(
      "GET", "/updates/manifest",
      dev::reply(
          403, R"({"error":{"code":"UPDATES_REFUSED","message":"The release is not available."}})",
          {{"Content-Type", "application/json"}}));
  ASSERT_TRUE(flow_->restart()) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPageShown)) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(panel_title_is("Client verification unavailable"))) << flow_->error();
  EXPECT_EQ(text("play-button"), "Retry");
  EXPECT_NE(text("update-message"), "");
  EXPECT_EQ(flow_->accessibility_violations(), "") << "verification unavailable";
  service_.clear_scripts();
  const std::size_t manifests = service_.requests_to("GET", "/updates/manifest").size();
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(panel_title_is("Client verified and ready to play")))
      << flow_->error();
  EXPECT_GT(service_.requests_to("GET", "/updates/manifest").size(), manifests);
  EXPECT_EQ(text("update-details"), "5 validated files");
  EXPECT_EQ(text("play-button"), "Play Now");
  EXPECT_TRUE(flow_->screenshot("5-ready"));
}

// A channel that asks for a newer launcher than the running 0.9.9.
class LauncherUpdateFlows : public PageFlows {
 protected:
  void before_open() override {
    service_.set_minimum_launcher_version("1.0.0");
    // The channel names no installer link yet.
    service_.set_launcher_download_url(std::nullopt);
    service_.set_launcher_installer(dev::DevSecurityService::InstallerMode::kSigned,
                                    files_.file("installer-record"));
    // Long enough in the middle for the page's polls to show the download.
    service_.set_launcher_installer_pause(std::chrono::milliseconds(1500));
  }

  TempDir files_;
};

TEST_F(LauncherUpdateFlows, WithoutALinkTheButtonSaysSoAndWithOneItInstallsAndTheLauncherCloses) {
  ASSERT_NO_FATAL_FAILURE(sign_in_remembered());
  ASSERT_TRUE(flow_->wait_for(button_reads("Check Launcher Update"))) << flow_->error();
  EXPECT_EQ(text("update-title"), "Launcher update required");
  EXPECT_EQ(text("update-details"), "Version 0.9.9 -> 1.0.0");
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(
      "return document.querySelector('[data-testid=update-message]').textContent === "
      "'The server is not providing the launcher installer link yet. Please retry in a moment.';"))
      << flow_->error();
  EXPECT_EQ(text("play-button"), "Check Launcher Update");

  // With the link from the next start on, the button installs.
  service_.set_launcher_download_url(service_.launcher_installer_url());
  const std::string exit_record = files_.file("launcher-exit");
  flow_->record_exit_status(exit_record);
  ASSERT_TRUE(flow_->restart()) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(button_reads("Update Launcher"))) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPageShown)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-launcher-update-required"));
  EXPECT_EQ(flow_->accessibility_violations(), "") << "launcher update required";

  watch_texts(*flow_, {"update-title", "tile-overall", "play-button"});
  ASSERT_TRUE(flow_->click("play-button")) << flow_->error();
  // The launcher closes about 1.2 s after the installer started, so what
  // the panel showed is read on every look until it is gone; on a loaded
  // machine the closing state can come and go between two looks.
  std::vector<std::string> titles, tiles;
  const auto closing = [&] {
    return std::find_if(titles.begin(), titles.end(), [](const std::string& t) {
             return t == "Installing launcher update" || t == "Restarting launcher";
           }) != titles.end();
  };
  ASSERT_TRUE(eventually(
      [&] {
        if (auto t = seen(*flow_, "update-title"); !t.empty()) titles = t;
        if (auto t = seen(*flow_, "tile-overall"); !t.empty()) tiles = t;
        return closing() || !read_file(exit_record).empty();
      },
      // Looked at back to back: the record goes with the window, and only
      // a look taken before the close brings the later entries out.
      seconds(60)))
      << testing::PrintToString(titles);
  if (closing()) {
    if (!flow_->screenshot("2-installing"))
      std::fprintf(stderr, "the installing picture came after the launcher closed\n");
    // The launcher grid showed the installer coming in, its size known. Its
    // record is read with the titles: when the launcher closed between two
    // looks, the entries after the last look went with the window.
    EXPECT_NE(std::find_if(tiles.begin(), tiles.end(),
                           [](const std::string& t) { return t.find(" / ") != std::string::npos; }),
              tiles.end())
        << testing::PrintToString(tiles);
  } else {
    std::fprintf(stderr, "the launcher closed between two looks: %s, %s\n",
                 testing::PrintToString(titles).c_str(), testing::PrintToString(tiles).c_str());
  }

  std::string status;
  ASSERT_TRUE(eventually(
      [&] {
        status = read_file(exit_record);
        return !status.empty();
      },
      seconds(30)));
  EXPECT_EQ(status, "0\n");
  std::string record;
  ASSERT_TRUE(eventually(
      [&] {
        record = read_file(files_.file("installer-record"));
        return !record.empty();
      },
      seconds(40)));
  EXPECT_NE(record.find("arg=/S\narg=/UPDATE\narg=/R\n"), std::string::npos) << record;
  EXPECT_NE(record.find("launcher=ended"), std::string::npos) << record;
}

// Left out of the suite (run by page_flow_retry_test, which looks at how
// the flows' runner meets it): a sign-in during which the window's page
// process is killed, as the software GL driver now and then kills it.
// PELMO_FLOW_KILL_PAGE "first" kills it in the first run of the flow only,
// "every" in every run; PELMO_FLOW_FAIL_AT_END adds an assertion that fails.
// PELMO_FLOW_END ends the flow's program with the window open: "kill" with
// SIGKILL, as a time limit ends it, "abort" as a crash does, "assert" with
// a fatal assertion that returns from the flow early; "restart" ends the
// flow with a pass once a second driver has opened the window again.
TEST_F(PageFlows, DISABLED_APageProcessKilledInTheMiddleOfASignIn) {
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  if (const char* end = std::getenv("PELMO_FLOW_END")) {
    const std::string how = end;
    if (how == "kill") ::raise(SIGKILL);
    if (how == "abort") std::abort();
    ASSERT_NE(how, "assert") << "the planted early end";
    if (how == "restart") {
      ASSERT_TRUE(flow_->restart_with({})) << flow_->error();
      ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
      return;
    }
  }
  const char* kill = std::getenv("PELMO_FLOW_KILL_PAGE");
  const std::string when = kill ? kill : "";
  if (when == "every" || (when == "first" && !std::getenv("PELMO_PAGE_FLOW_SECOND_RUN"))) {
    ASSERT_TRUE(flow_->kill_page_process()) << "no page process to kill";
  }
  sign_in("demo-password");
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  if (std::getenv("PELMO_FLOW_FAIL_AT_END")) {
    EXPECT_EQ(text("main-page"), "a main page that says this") << "the planted failure";
  }
}

}  // namespace
}  // namespace pelmo::test

int main(int argc, char** argv) { return pelmo::test::run_page_flows(argc, argv); }
