// The page's flows in the real window against the in-process development
// service: each test is its own ctest entry with its own virtual display,
// driver port and data folders, so they run side by side.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dev_service.h"
#include "support/children.h"
#include "support/temp_dir.h"
#include "page_flow.h"
#include "virtual_display.h"

namespace pelmo::test {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr const char* kSplashGone = "return !document.querySelector('[data-testid=splash]') && "
                                    "!!document.querySelector('[data-testid=login-username]');";
constexpr const char* kMainPage = "return !!document.querySelector('[data-testid=main-page]');";
constexpr const char* kTab = "\xee\x80\x84";    // U+E004
constexpr const char* kEnter = "\xee\x80\x87";  // U+E007

class PageFlows : public testing::Test {
 protected:
  void SetUp() override {
    if (!program_on_path("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed.";
    ASSERT_GT(service_.start(), 0);
    flow_ = std::make_unique<PageFlow>(
        testing::UnitTest::GetInstance()->current_test_info()->name(),
        std::map<std::string, std::string>{{"LAUNCHER_SECURITY_API_BASE_URL", service_.base_url()}});
    ASSERT_TRUE(flow_->open()) << flow_->error() << "\n" << flow_->log();
  }
  void TearDown() override {
    if (HasFailure() && flow_) std::fprintf(stderr, "--- driver log ---\n%s\n", flow_->log().c_str());
    flow_.reset();
    service_.stop();
  }

  void sign_in(const std::string& password) {
    ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
    ASSERT_TRUE(flow_->click("login-username")) << flow_->error();
    ASSERT_TRUE(flow_->keys(std::string("demo") + kTab + password + kEnter)) << flow_->error();
  }

  std::string notice() {
    json text = nullptr;
    eventually(
        [&] {
          text = flow_->run("const n = document.querySelector('[data-testid=login-notice]'); return n ? n.textContent : null;");
          return text.is_string();
        },
        seconds(20));
    return text.is_string() ? text.get<std::string>() : std::string("(no notice)");
  }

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
  ASSERT_TRUE(flow_->run("document.querySelector('[data-testid=login-password]').select(); return true;") == json(true));
  ASSERT_TRUE(flow_->keys(std::string("demo-password") + kEnter));
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("3-main-page"));
}

TEST_F(PageFlows, FrenchChosenOnTheSignInPageStaysAfterARestart) {
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-sign-in-en"));
  flow_->run(
      "const s = document.querySelector('[data-testid=language-picker]');"
      " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'fr');"
      " s.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  constexpr const char* kFrench =
      "return document.documentElement.lang === 'fr' && document.querySelector("
      "'[data-testid=login-submit]').textContent === 'Entrer dans le royaume';";
  ASSERT_TRUE(flow_->wait_for(kFrench)) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("2-sign-in-fr"));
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

// ---- Registration, reset, the service's absence, the error page, a11y ----

// The text of the element with this test id, or null while there is none.
std::string text_of(PageFlow& flow, const std::string& id) {
  json t = flow.run("const e = document.querySelector('[data-testid=\"' + arguments[0] + '\"]');"
                    " return e ? e.textContent : null;",
                    json::array({id}));
  return t.is_string() ? t.get<std::string>() : std::string("(none)");
}

bool type_into(PageFlow& flow, const std::string& id, const std::string& text) {
  return flow.click(id) && flow.keys(text);
}

void choose_language(PageFlow& flow, const std::string& code) {
  flow.run(
      "const s = document.querySelector('[data-testid=language-picker]');"
      " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);"
      " s.dispatchEvent(new Event('change', {bubbles: true})); return true;",
      json::array({code}));
}

// The page is checked once its entering motion has settled.
constexpr const char* kCardSettled =
    "const c = document.querySelector('[data-testid=login-card]');"
    " return !!c && getComputedStyle(c).opacity === '1' && !document.querySelector('[data-testid=splash]');";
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
  EXPECT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=login-form]');")) << flow_->error();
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
  ASSERT_TRUE(flow_->wait_for(
      "const m = document.querySelector('[data-testid=main-page]');"
      " return !!m && getComputedStyle(m.parentElement).opacity === '1';"))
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
  ASSERT_TRUE(flow_->wait_for(std::string("if (window.__flowMark) return false; ") + kCardSettled)) << flow_->error();
  // German players read the service's guards in English.
  choose_language(*flow_, "de");
  ASSERT_TRUE(flow_->wait_for("return document.documentElement.lang === 'de';")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for("return !document.querySelector('[data-testid=service-status-notice]');"))
      << flow_->error();
  // Every guard the notice shows, in order.
  flow_->run(std::string("window.__guards = []; const seen = () => { const t = (() => {") + kNoticeEyebrow +
             "})(); const g = window.__guards; if (t && g[g.length - 1] !== t) g.push(t); };"
             " new MutationObserver(seen).observe(document.body, {subtree: true, childList: true, characterData: true});"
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
  ASSERT_TRUE(flow_->wait_for("return !document.querySelector('[data-testid=service-status-notice]') &&"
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
  EXPECT_TRUE(flow_->wait_for("return !document.querySelector('[data-testid=service-unavailable-overlay]') &&"
                              " !document.querySelector('[data-testid=main-page]').closest('[inert]');"))
      << flow_->error();
}

TEST_F(PageFlows, AForcedRenderErrorShowsTheFrenchPageAndAReloadRecovers) {
  // The splash stands for its first 1.4 s; a slow start may have missed it.
  if (flow_->run("return !!document.querySelector('[data-testid=splash]');") == json(true)) {
    EXPECT_TRUE(flow_->screenshot("1-splash"));
    // Still fading in: everything but the contrast.
    EXPECT_EQ(flow_->accessibility_violations(json::array(), false), "") << "splash";
  }
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();

  ASSERT_EQ(flow_->run("window.__pelmoForceRenderError(); return true;"), json(true)) << flow_->error();
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=error-page]');")) << flow_->error();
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
    for (std::string line; std::getline(lines, line);) n += line.find("react-error-boundary") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return boundary_lines() > 0; }, seconds(20))) << read_file(log);

  ASSERT_TRUE(flow_->click("error-reload")) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kCardSettled)) << flow_->error();
  EXPECT_EQ(flow_->run("return !document.querySelector('[data-testid=error-page]');"), json(true));
  // The boundary reported the failure once, also after the reload.
  EXPECT_EQ(boundary_lines(), 1u) << read_file(log);

  choose_language(*flow_, "fr");
  ASSERT_TRUE(flow_->wait_for("return document.documentElement.lang === 'fr';")) << flow_->error();
  EXPECT_EQ(flow_->accessibility_violations(), "") << "sign-in (fr)";
}

}  // namespace
}  // namespace pelmo::test

int main(int argc, char** argv) {
  return pelmo::test::run_all_tests_on_virtual_display(argc, argv);
}
