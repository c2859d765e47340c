// The published content in the headless launcher, a real process, against
// the development service on loopback, as an administrator would use it:
// sign in, ask for access, add a news item, find it in both lists, move it,
// delete it; and a player without rights refused by the service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dev_service.h"
#include "support/headless.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;

// GoogleTest builds this fixture anew for each test, so the two tests share neither a service
// object nor a folder, and one starts without the news item the other added.
class HeadlessContentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(service_.start(), 0); }

  // Call it only once SetUp has started the service, since the base address is read here. Local
  // data and keys stay below the test's own folder.
  std::vector<std::string> env() const {
    return {"LAUNCHER_SECURITY_API_BASE_URL=" + service_.base_url(),
            "LOCALAPPDATA=" + dir_.file("local"), "PELMO_KEY_DIR=" + dir_.file("keys")};
  }

  // One call and its answer, the id taken off.
  Json ask(test::Headless& h, const std::string& cmd, const Json& args = Json::object()) {
    Json answer = h.call(cmd, args);
    // Without its id an answer can be compared whole with a literal, as the deletion is below.
    // Only the outermost id goes: the one inside ok, which names a created item, stays.
    if (answer.is_object()) answer.erase("id");
    return answer;
  }

  // Keeps the order of the list, which the tests check. An error answer has no ok, so the callers'
  // operator[] hands over null, which iterates as empty and fails the comparison.
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.at("id").get<std::string>());
    return out;
  }

  test::TempDir dir_;
  dev::DevSecurityService service_;
};

TEST_F(HeadlessContentTest, AnAdministratorAddsMovesAndRemovesANewsItem) {
  test::Headless h(env());
  Json login = ask(h, "remote_auth_login",
                   {{"payload", {{"username", "admin"}, {"password", "admin-password"}}}});
  ASSERT_TRUE(login.contains("ok")) << login;
  Json auth = {{"authToken", login["ok"]["authToken"]}, {"accountUsername", "admin"}};

  Json access = ask(h, "get_launcher_admin_access", {{"payload", auth}});
  EXPECT_EQ(access["ok"]["canManageLauncherContent"], true) << access;

  Json news = {{"slug", "spring-event"},
               {"category", "event"},
               {"severity", "high"},
               {"titleTranslations", {{"fr", "Fête du printemps"}, {"en", "Spring festival"}}},
               {"imageKey", "news-event"},
               {"imagePath", "/media/news-2.svg"},
               {"authorLabel", "Admin"},
               {"publishedAt", "2025-04-01T09:00:00Z"},
               {"isFeatured", true},
               {"isPinned", false},
               {"isActive", true}};
  // Here the sign-in goes in a field of its own beside the item, while the calls that carry
  // nothing else take it as the whole payload.
  Json created =
      ask(h, "create_admin_launcher_news", {{"payload", {{"auth", auth}, {"news", news}}}});
  ASSERT_TRUE(created.contains("ok")) << created;
  std::string id = created["ok"]["id"];
  // The path was sent without a host and comes back under the service's own address.
  EXPECT_EQ(created["ok"]["imagePath"], service_.base_url() + "/media/news-2.svg");

  // The administrator's list also holds the inactive news-3, and the new item comes last.
  Json admin_list = ask(h, "get_admin_launcher_news", {{"payload", auth}});
  EXPECT_EQ(ids(admin_list["ok"]), (std::vector<std::string>{"news-1", "news-2", "news-3", id}));
  Json public_list = ask(h, "get_launcher_news");
  EXPECT_EQ(ids(public_list["ok"]),
            (std::vector<std::string>{"news-1", "news-2", id}));  // the inactive one hidden
  EXPECT_EQ(public_list["ok"][2]["titleTranslations"]["fr"], "Fête du printemps");

  // Only two of the four ids are named: they move to the front in the order given, and news-2 and
  // news-3 follow in their old order.
  Json reordered = ask(h, "reorder_admin_launcher_news",
                       {{"payload", {{"auth", auth}, {"newsIds", {id, "news-1"}}}}});
  EXPECT_EQ(ids(reordered["ok"]), (std::vector<std::string>{id, "news-1", "news-2", "news-3"}));
  EXPECT_EQ(ask(h, "get_launcher_news")["ok"][0]["id"], id);

  Json deleted =
      ask(h, "delete_admin_launcher_news", {{"payload", {{"auth", auth}, {"newsId", id}}}});
  EXPECT_EQ(deleted, Json({{"ok", {{"deleted", true}}}}));
  EXPECT_EQ(ids(ask(h, "get_launcher_news")["ok"]), (std::vector<std::string>{"news-1", "news-2"}));

  h.close_input();
  EXPECT_EQ(h.finish().code, 0);
}

TEST_F(HeadlessContentTest, APlayerWithoutRightsIsRefusedByTheService) {
  test::Headless h(env());
  Json login = ask(h, "remote_auth_login",
                   {{"payload", {{"username", "demo"}, {"password", "demo-password"}}}});
  Json auth = {{"authToken", login["ok"]["authToken"]}, {"accountUsername", "demo"}};
  // Asking about rights is no error for a player: the answer is ok with false. Only the
  // administrator's list itself, asked for next, is refused.
  EXPECT_EQ(
      ask(h, "get_launcher_admin_access", {{"payload", auth}})["ok"]["canManageLauncherContent"],
      false);
  Json refused = ask(h, "get_admin_launcher_slides", {{"payload", auth}});
  EXPECT_EQ(refused["error"]["code"], "LAUNCHER_ADMIN_FORBIDDEN") << refused;
  h.close_input();
  EXPECT_EQ(h.finish().code, 0);
}

}  // namespace
}  // namespace pelmo
