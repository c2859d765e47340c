// The page's flows in the real window against the in-process development
// service: each test is its own ctest entry with its own virtual display,
// driver port and data folders, so they run side by side.
#include <gtest/gtest.h>


#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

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
constexpr const char* kEscape = "\xee\x80\x8c";  // U+E00C

// The text of the first element with this test id, or null.
std::string text_of(const std::string& id) {
  return "const e = document.querySelector('[data-testid=" + id + "]'); return e ? e.textContent : null;";
}

// Picks a language on the sign-in page as a player would, again if the
// page's first read of the saved settings, still on its way on a slow
// machine, put the old one back.
void choose_language(PageFlow& flow, const std::string& code) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    flow.run(
        "const s = document.querySelector('[data-testid=language-picker]');"
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);"
        " s.dispatchEvent(new Event('change', {bubbles: true})); return true;",
        json::array({code}));
    if (flow.wait_for("return document.documentElement.lang === '" + code + "';", std::chrono::seconds(3))) return;
  }
}

class PageFlows : public testing::Test {
 protected:
  void SetUp() override {
    if (!program_on_path("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed.";
    ASSERT_GT(service_.start(), 0);
    // A stand-in for the desktop's link opener, first on PATH, records every
    // link the launcher hands it.
    ASSERT_EQ(symlink(PELMO_FAKE_GAME_PATH, opener_dir_.file("xdg-open").c_str()), 0);
    const char* path = std::getenv("PATH");
    flow_ = std::make_unique<PageFlow>(
        testing::UnitTest::GetInstance()->current_test_info()->name(),
        std::map<std::string, std::string>{{"LAUNCHER_SECURITY_API_BASE_URL", service_.base_url()},
                                           {"PATH", opener_dir_.path() + ":" + (path ? path : "/usr/bin:/bin")},
                                           {"FAKE_XDG_OPEN_RECORD", opener_dir_.file("opened")}});
    ASSERT_TRUE(flow_->open()) << flow_->error() << "\n" << flow_->log();
  }
  void TearDown() override {
    if (HasFailure() && flow_) {
      flow_->screenshot("failure");
      std::fprintf(stderr, "--- driver log ---\n%s\n", flow_->log().c_str());
    }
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
        "const e = document.querySelector('" + selector + "'); if (!e) return false; const s = getComputedStyle(e);"
        // A spring may come to rest a hair's breadth from its end values.
        " const m = s.transform === 'none' ? [1, 0, 0, 1, 0, 0] :"
        "   (s.transform.match(/^matrix\\((.*)\\)$/) || [, '9'])[1].split(',').map(Number);"
        " const near = (v, w, d) => Math.abs(v - w) <= d;"
        " return Number(s.opacity) >= 0.99 && m.length === 6 && near(m[0], 1, 0.01) && near(m[1], 0, 0.01) &&"
        "   near(m[2], 0, 0.01) && near(m[3], 1, 0.01) && near(m[4], 0, 1) && near(m[5], 0, 1);");
    if (!ok) ADD_FAILURE() << flow_->error();
    return ok;
  }

  bool focus(const std::string& selector) {
    return flow_->run("const e = document.querySelector(arguments[0]); if (!e) return false; e.focus(); return true;",
                      json::array({selector})) == json(true);
  }

  TempDir opener_dir_;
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
  choose_language(*flow_, "fr");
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

// ---- The main page ----

// Eight published news items, the last of them carrying a script, an event
// handler and a link in its body.
std::string eight_news() {
  json list = json::array();
  for (int i = 0; i < 8; ++i) {
    std::string body = "<p>Body of item " + std::to_string(i) + ".</p>";
    if (i == 0) {
      body +=
          "<p><a data-testid=\"body-link\" href=\"https://pelmo-ruvo.invalid/news-link\">Read the notes</a></p>"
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
  ASSERT_TRUE(flow_->wait_for("return [...document.querySelectorAll('[data-testid=header-nav-link]')]"
                              ".map(a => a.textContent).join('|') === 'Home|Shop|Forum';"))
      << flow_->error();
  ASSERT_TRUE(flow_->wait_for("return document.querySelector('[data-testid=server-status-badge]').textContent === 'ONLINE';"))
      << flow_->error();
  EXPECT_EQ(text("server-status-hint"), "801 players");
  EXPECT_EQ(text("balance"), "1,250");
  // With reduced motion the hero draws no particle layers.
  EXPECT_EQ(flow_->run("return matchMedia('(prefers-reduced-motion: reduce)').matches;"), json(true));
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=hero-particles]"})), json(0));
  ASSERT_TRUE(flow_->wait_for("return document.querySelectorAll('[data-testid=news-card]').length === 6;")) << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-main-page"));

  // The status popover by keyboard: Enter opens it, Escape closes it and
  // hands focus back to the trigger.
  ASSERT_TRUE(focus("[data-testid=server-status-trigger]"));
  ASSERT_TRUE(flow_->keys(kEnter));
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=server-status-popover]');")) << flow_->error();
  EXPECT_EQ(text("status-connected"), "801");
  EXPECT_EQ(text("faction-veyth-count"), "412");
  EXPECT_EQ(text("faction-ombrathis-count"), "389");
  ASSERT_TRUE(settled("[data-testid=server-status-popover]"));
  EXPECT_TRUE(flow_->screenshot("2-status-popover"));
  ASSERT_TRUE(flow_->keys(kEscape));
  ASSERT_TRUE(flow_->wait_for("return !document.querySelector('[data-testid=server-status-popover]') && "
                              "document.activeElement.dataset.testid === 'server-status-trigger';"))
      << flow_->error();

  // Hero: an arrow and a card change the slide.
  const json first = flow_->run("return document.querySelector('[data-testid=hero]').dataset.slideId;");
  ASSERT_TRUE(flow_->click("slide-next"));
  ASSERT_TRUE(flow_->wait_for("return document.querySelector('[data-testid=hero]').dataset.slideId !== '" +
                              first.get<std::string>() + "';"))
      << flow_->error();
  // The new slide's title and description take the old ones' place.
  ASSERT_TRUE(flow_->wait_for("const t = document.querySelectorAll('[data-testid=hero-title]');"
                              " return t.length === 1 && t[0].textContent !== 'The Rift awakens' &&"
                              " getComputedStyle(t[0].parentElement).opacity === '1' &&"
                              " document.querySelectorAll('[data-testid=hero-description]').length === 1;"))
      << flow_->error();
  // The cards overlap in their 3D strip; the player's keyboard reaches each.
  ASSERT_TRUE(focus("[data-testid=slide-card][data-index='2']"));
  ASSERT_TRUE(flow_->keys(kEnter));
  EXPECT_TRUE(flow_->wait_for("return document.querySelector('[data-testid=hero]').dataset.slideIndex === '2';"))
      << flow_->error();

  // News: the lead card, six cards and More News; the dialog by keyboard.
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=news-lead]"})), json(1));
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=news-more]"})), json(1));
  ASSERT_TRUE(focus("[data-testid=news-lead]"));
  ASSERT_TRUE(flow_->keys(kEnter));
  ASSERT_TRUE(flow_->wait_for("const d = document.querySelector('[role=dialog][aria-modal=true]');"
                              " return !!d && d.contains(document.activeElement);"))
      << flow_->error();
  EXPECT_EQ(text("news-dialog-title"), "Flow news 0");
  ASSERT_TRUE(settled("[data-testid=news-dialog]"));
  // The body's script and handler never run: neither survives sanitising.
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=news-body] script"})), json(0));
  EXPECT_EQ(flow_->run("return document.querySelector('[data-testid=body-bold]').hasAttribute('onclick');"), json(false));
  ASSERT_TRUE(flow_->click("body-bold"));
  EXPECT_EQ(flow_->run("return window.__newsScriptRan === undefined && window.__newsClickRan === undefined;"), json(true));
  ASSERT_TRUE(flow_->click("body-link"));
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://pelmo-ruvo.invalid/news-link"});
  EXPECT_EQ(flow_->run("return location.href.startsWith('app://localhost');"), json(true));
  EXPECT_TRUE(flow_->screenshot("3-news-dialog"));
  ASSERT_TRUE(flow_->keys(kEscape));
  ASSERT_TRUE(flow_->wait_for("return !document.querySelector('[role=dialog][aria-modal=true]') && "
                              "document.activeElement.dataset.testid === 'news-lead';"))
      << flow_->error();

  // Floating menu: only the active items, in order; a click reaches the opener.
  EXPECT_EQ(flow_->run("return [...document.querySelectorAll('[data-testid=floating-menu-item]')]"
                       ".map(a => a.getAttribute('aria-label')).join('|');"),
            json("Discord|Support|Vote"));
  ASSERT_TRUE(flow_->click_css("[data-testid=floating-menu-item][aria-label=Vote]"));
  EXPECT_EQ(opened(2), (std::vector<std::string>{"https://pelmo-ruvo.invalid/news-link", "https://pelmo-ruvo.invalid/vote"}));

  // The account menu by keyboard: no administration entry for a player.
  ASSERT_TRUE(focus("[data-testid=account-button]"));
  ASSERT_TRUE(flow_->keys(kEnter));
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=account-menu]');")) << flow_->error();
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=open-admin]"})), json(0));
  ASSERT_TRUE(settled("[data-testid=account-menu]"));
  EXPECT_TRUE(flow_->screenshot("4-account-menu"));
  ASSERT_TRUE(flow_->keys(kEscape));
  ASSERT_TRUE(flow_->wait_for("return !document.querySelector('[data-testid=account-menu]') && "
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

// Every published list fails from the page's first start on.
class FailingListsFlows : public PageFlows {
 protected:
  void SetUp() override {
    for (const char* list : {"/launcher/slides", "/launcher/news", "/launcher/header-menu", "/launcher/floating-menu"}) {
      service_.script_always("GET", list, dev::reply(500, ""));
    }
    PageFlows::SetUp();
  }
};

TEST_F(FailingListsFlows, AdministratorSeesFallbacksThenCachedStatusWhileTheServiceIsDown) {
  ASSERT_TRUE(flow_->wait_for(kSplashGone)) << flow_->error();
  ASSERT_TRUE(flow_->click("remember-me-label")) << flow_->error();
  ASSERT_TRUE(flow_->click("login-username")) << flow_->error();
  ASSERT_TRUE(flow_->keys(std::string("admin") + kTab + "admin-password" + kEnter)) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();

  // Every list failed: the fallback slide, the default menus, the sample news.
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=news-lead]');")) << flow_->error();
  EXPECT_EQ(text("hero-title"), "Nerrow Stronghold");
  EXPECT_EQ(flow_->run("return [...document.querySelectorAll('[data-testid=header-nav-link]')].map(a => a.textContent).join('|');"),
            json("SHOP|FORUM|RANKINGS|SUPPORT"));
  EXPECT_EQ(flow_->run("return [...document.querySelectorAll('[data-testid=floating-menu-item]')]"
                       ".map(a => a.getAttribute('aria-label')).join('|');"),
            json("Web Portal|Discord"));
  EXPECT_NE(text("news-lead").find("Siege of the Nerrow Gate"), std::string::npos);
  EXPECT_EQ(text("news-lead").find('{'), std::string::npos);

  // The administrator's entry, and the live status.
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=admin-badge]');")) << flow_->error();
  ASSERT_TRUE(flow_->click("account-button"));
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=open-admin]');")) << flow_->error();
  ASSERT_TRUE(flow_->click("account-button"));
  ASSERT_TRUE(flow_->wait_for("return document.querySelector('[data-testid=server-status-badge]').textContent === 'ONLINE';"))
      << flow_->error();
  EXPECT_TRUE(flow_->screenshot("1-fallbacks"));

  // The service goes away: the next poll keeps the numbers, marked cached.
  service_.stop();
  ASSERT_TRUE(flow_->wait_for("return document.querySelector('[data-testid=server-status-badge]').textContent === 'CACHED';",
                              seconds(60)))
      << flow_->error();
  EXPECT_EQ(text("server-status-hint"), "Last data");

  // A restart with the service still down: the remembered sign-in and the
  // cached numbers from the page's storage (beneath the service guard, which
  // covers the page while the service is away).
  ASSERT_TRUE(flow_->restart()) << flow_->error();
  ASSERT_TRUE(flow_->wait_for(kMainPage)) << flow_->error();
  ASSERT_TRUE(flow_->wait_for("return document.querySelector('[data-testid=server-status-badge]').textContent === 'CACHED';"))
      << flow_->error();
  ASSERT_TRUE(flow_->run("document.querySelector('[data-testid=server-status-trigger]').click(); return true;") == json(true));
  ASSERT_TRUE(flow_->wait_for("return !!document.querySelector('[data-testid=status-local-cache]');")) << flow_->error();
  EXPECT_EQ(text("status-connected"), "801");
  EXPECT_EQ(text("faction-veyth-count"), "412");
  EXPECT_EQ(flow_->run(kCount, json::array({"[data-testid=admin-badge]"})), json(0));
  ASSERT_TRUE(settled("[data-testid=server-status-popover]"));
  EXPECT_TRUE(flow_->screenshot("2-cached-status"));
}

}  // namespace
}  // namespace pelmo::test

int main(int argc, char** argv) {
  return pelmo::test::run_all_tests_on_virtual_display(argc, argv);
}
