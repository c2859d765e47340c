// The page's flows in the real window against the in-process development
// service: each test is its own ctest entry with its own virtual display,
// driver port and data folders, so they run side by side.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pelmo::test

int main(int argc, char** argv) {
  return pelmo::test::run_all_tests_on_virtual_display(argc, argv);
}
