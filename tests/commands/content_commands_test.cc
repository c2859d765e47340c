// The published content commands through the command table, against the
// development service over loopback HTTP: the request each command sends
// (method, raw target, headers, body as received), what the page gets back,
// the checks that send nothing, the retry of reads and not of writes, item
// ids as path segments and image addresses.
#include "support/content_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "api/diagnostics_log.h"
#include "commands/command_table.h"
#include "commands/content.h"
#include "dev_service.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;

// Runs the content commands against a development service and compares both sides: the HTTP
// request as the service received it and the JSON the page gets. SetUp signs in an administrator
// and an ordinary account and then clears the request log, so that a test counts its own traffic
// alone. The service keeps its data between calls within a test, which makes the order of rows
// matter where they write. Scripted replies stand in for the service's own where a failure or an
// odd body is needed.
class ContentCommandsTest : public test::ContentCommandsFixture {
 protected:
  void SetUp() override {
    ContentCommandsFixture::SetUp();
    // A fatal failure in the base SetUp returns from that function only. Without this check the
    // sign-ins would go on with a service that may not be running.
    if (HasFatalFailure()) return;
    admin_token_ = sign_in("admin", "admin-password");
    demo_token_ = sign_in("demo", "demo-password");
    // The sign-ins were requests too and would spoil the counts.
    service_.clear_requests();
  }

  CommandAnswer call_without_arguments(const std::string& command) {
    return caller_->call(command, "{}");
  }

  // The administrator's credentials with blanks around both, which the
  // headers must not carry.
  Json admin_auth() const {
    // The header checks expect the bare token and "admin", so each call made with these
    // credentials also tests the trimming.
    return {{"authToken", " " + admin_token_ + "\t"}, {"accountUsername", " admin "}};
  }

  // Reads the log afresh on each call, so an earlier copy does not show later lines. A log that
  // cannot be opened gives an empty string.
  std::string diagnostics() const {
    std::ifstream in(api::diagnostics_log_path());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string admin_token_;
  std::string demo_token_;
};

TEST_F(ContentCommandsTest, EveryCommandSendsItsRequestAndHandsTheReplyOn) {
  const Json auth = admin_auth();
  // Leaves out legacyCopyKey and descriptions and gives fr before en, to show what the command
  // fills in and sorts.
  const Json slide = {{"imageKey", "hero-new"},
                      {"isActive", true},
                      {"titles", {{"fr", "Titre"}, {"en", "Title"}}},
                      {"imagePath", "media/new.svg"}};
  // Bodies are compared as raw text, so key order counts. A missing optional is sent as null, a
  // missing translation map as {}, and the languages come out sorted.
  const std::string slide_body =
      R"({"imageKey":"hero-new","imagePath":"media/new.svg","legacyCopyKey":null,"titles":{"en":"Title","fr":"Titre"},"descriptions":{},"isActive":true})";
  // Published at 10:00 with an offset of +02:00, which must go out as 08:00:00Z: converted to UTC
  // and without the zero milliseconds. The empty severity is sent as it is.
  const Json news = {{"slug", "s"},
                     {"category", "event"},
                     {"severity", ""},
                     {"imageKey", "k"},
                     {"imagePath", nullptr},
                     {"authorLabel", "Team"},
                     {"publishedAt", "2025-03-01T10:00:00.000+02:00"},
                     {"isFeatured", false},
                     {"isPinned", false},
                     {"isActive", true},
                     {"titleTranslations", {{"en", "New"}}}};
  const std::string news_body =
      R"({"slug":"s","category":"event","severity":"","titleTranslations":{"en":"New"},"summaryTranslations":{},"bodyTranslations":{},"tagTranslations":{},"imageKey":"k","imagePath":null,"ctaLabelTranslations":{},"ctaUrl":null,"authorLabel":"Team","publishedAt":"2025-03-01T08:00:00Z","expiresAt":null,"isFeatured":false,"isPinned":false,"isActive":true})";
  // The blanks around the href stay. The check for an empty href looks past them, but what is sent
  // is the text as given.
  const Json header = {{"href", " /shop "}, {"isActive", true}};
  const std::string header_body = R"({"labelTranslations":{},"href":" /shop ","isActive":true})";
  const Json floating = {{"iconKey", "star"}, {"href", "https://x.invalid"}, {"isActive", false}};
  const std::string floating_body =
      R"({"iconKey":"star","labelTranslations":{},"href":"https://x.invalid","isActive":false})";

  struct Row {
    std::string command;
    Json payload;  // null: called without arguments
    std::string method;
    std::string target;
    std::string body;     // empty: none, and no content type
    // A JSON pointer: "/1/imagePath" is the field of the second element, and an empty one means
    // the whole reply.
    std::string pointer;  // into the page's reply
    Json expected;
  };
  // The rows build on one another, so they cannot be freely reordered. The update gives slide-1
  // the image media/new.svg, and the later reorder to slide-3, slide-1 finds that image at index
  // 1. Deletes come last because earlier rows use the items. Reorders pass their ids on unchanged,
  // with repeats and even when the list is empty.
  const Row rows[] = {
      {"get_launcher_news", nullptr, "GET", "/launcher/news", "", "/1/imagePath",
       base_ + "/media/news-2.svg"},
      {"get_launcher_header_menu", nullptr, "GET", "/launcher/header-menu", "", "/2/href",
       "https://pelmo-ruvo.invalid/forum"},
      {"get_launcher_floating_menu", nullptr, "GET", "/launcher/floating-menu", "", "/0/iconKey",
       "discord"},
      {"get_launcher_slides", nullptr, "GET", "/launcher/slides", "", "/0/imagePath",
       base_ + "/media/slide-1.svg"},
      {"get_launcher_admin_access",
       auth,
       "GET",
       "/launcher/admin/access",
       "",
       "",
       {{"canManageLauncherContent", true}, {"qualifyingCharacterCount", 2}}},
      {"get_admin_launcher_slides", auth, "GET", "/admin/launcher/slides", "", "/2/imagePath",
       nullptr},
      {"get_admin_launcher_header_menu", auth, "GET", "/admin/launcher/header-menu", "",
       "/3/isActive", false},
      {"get_admin_launcher_floating_menu", auth, "GET", "/admin/launcher/floating-menu", "",
       "/2/href", "https://pelmo-ruvo.invalid/vote"},
      {"get_admin_launcher_news", auth, "GET", "/admin/launcher/news", "", "/2/id", "news-3"},
      {"create_admin_launcher_slide",
       {{"auth", auth}, {"slide", slide}},
       "POST",
       "/admin/launcher/slides",
       slide_body,
       "/imagePath",
       base_ + "/media/new.svg"},
      {"update_admin_launcher_slide",
       {{"auth", auth}, {"slideId", "slide-1"}, {"slide", slide}},
       "PATCH",
       "/admin/launcher/slides/slide-1",
       slide_body,
       "/imagePath",
       base_ + "/media/new.svg"},
      {"create_admin_launcher_news",
       {{"auth", auth}, {"news", news}},
       "POST",
       "/admin/launcher/news",
       news_body,
       "/publishedAt",
       "2025-03-01T08:00:00Z"},
      {"update_admin_launcher_news",
       {{"auth", auth}, {"newsId", "news-2"}, {"news", news}},
       "PATCH",
       "/admin/launcher/news/news-2",
       news_body,
       "/imagePath",
       nullptr},
      {"create_admin_launcher_header_menu_item",
       {{"auth", auth}, {"item", header}},
       "POST",
       "/admin/launcher/header-menu",
       header_body,
       "/href",
       " /shop "},
      {"update_admin_launcher_header_menu_item",
       {{"auth", auth}, {"itemId", "header-1"}, {"item", header}},
       "PATCH",
       "/admin/launcher/header-menu/header-1",
       header_body,
       "/id",
       "header-1"},
      {"create_admin_launcher_floating_menu_item",
       {{"auth", auth}, {"item", floating}},
       "POST",
       "/admin/launcher/floating-menu",
       floating_body,
       "/iconKey",
       "star"},
      {"update_admin_launcher_floating_menu_item",
       {{"auth", auth}, {"itemId", "floating-1"}, {"item", floating}},
       "PATCH",
       "/admin/launcher/floating-menu/floating-1",
       floating_body,
       "/isActive",
       false},
      {"reorder_admin_launcher_header_menu",
       {{"auth", auth}, {"itemIds", {"header-4", "header-1", "header-4"}}},
       "POST",
       "/admin/launcher/header-menu/reorder",
       R"({"itemIds":["header-4","header-1","header-4"]})",
       "/0/id",
       "header-4"},
      {"reorder_admin_launcher_slides",
       {{"auth", auth}, {"slideIds", {"slide-3", "slide-1"}}},
       "POST",
       "/admin/launcher/slides/reorder",
       R"({"slideIds":["slide-3","slide-1"]})",
       "/1/imagePath",
       base_ + "/media/new.svg"},
      {"reorder_admin_launcher_news",
       {{"auth", auth}, {"newsIds", Json::array()}},
       "POST",
       "/admin/launcher/news/reorder",
       R"({"newsIds":[]})",
       "/0/imagePath",
       base_ + "/media/news-1.svg"},
      {"reorder_admin_launcher_floating_menu",
       {{"auth", auth}, {"itemIds", {"floating-3"}}},
       "POST",
       "/admin/launcher/floating-menu/reorder",
       R"({"itemIds":["floating-3"]})",
       "/0/orderIndex",
       0},
      {"delete_admin_launcher_slide",
       {{"auth", auth}, {"slideId", "slide-2"}},
       "DELETE",
       "/admin/launcher/slides/slide-2",
       "",
       "",
       {{"deleted", true}}},
      {"delete_admin_launcher_news",
       {{"auth", auth}, {"newsId", "news-3"}},
       "DELETE",
       "/admin/launcher/news/news-3",
       "",
       "",
       {{"deleted", true}}},
      {"delete_admin_launcher_header_menu_item",
       {{"auth", auth}, {"itemId", "header-3"}},
       "DELETE",
       "/admin/launcher/header-menu/header-3",
       "",
       "",
       {{"deleted", true}}},
      {"delete_admin_launcher_floating_menu_item",
       {{"auth", auth}, {"itemId", "floating-3"}},
       "DELETE",
       "/admin/launcher/floating-menu/floating-3",
       "",
       "",
       {{"deleted", true}}},
  };
  // A set, so a command listed twice counts once and cannot hide one that is missing from the 25.
  std::set<std::string> covered;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    covered.insert(row.command);
    service_.clear_requests();
    // Public commands take no arguments, so a null payload also marks the rows that must send no
    // credentials.
    CommandAnswer a = row.payload.is_null() ? call_without_arguments(row.command)
                                            : call(row.command, row.payload);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(Json::parse(a.json).at(Json::json_pointer(row.pointer)), row.expected) << a.json;
    auto sent = service_.requests();
    // Has to stop the test on a mismatch, as sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, row.method);
    EXPECT_EQ(sent[0].target, row.target);
    EXPECT_EQ(sent[0].body, row.body);
    // An absent header reads as an empty string here: requests without a body must not name a
    // content type.
    EXPECT_EQ(sent[0].header("Content-Type"), row.body.empty() ? "" : "application/json");
    bool admin = !row.payload.is_null();
    EXPECT_EQ(sent[0].header("Authorization"), admin ? "Bearer " + admin_token_ : "");
    EXPECT_EQ(sent[0].header("x-launcher-account-name"), admin ? "admin" : "");
  }
  EXPECT_EQ(covered.size(), 25u);
  // The writes reached the service's data: the public lists show them.
  auto slides = Json::parse(call_without_arguments("get_launcher_slides").json);
  ASSERT_EQ(slides.size(), 3u);
  EXPECT_EQ(slides[0]["id"], "slide-3");
  EXPECT_EQ(slides[1]["imageKey"], "hero-new");
  EXPECT_EQ(slides[2]["id"], "slide-100");
}

TEST_F(ContentCommandsTest, TheServicesRefusalReachesThePageWithItsCode) {
  struct Row {
    std::string command;
    Json payload;
    std::string code;
  };
  // A valid session whose account may not manage content, so the service answers that it is
  // forbidden.
  const Json demo = {{"authToken", demo_token_}, {"accountUsername", "demo"}};
  // A token without a session. The admin name beside it does not help: the session is what gets
  // refused.
  const Json stale = {{"authToken", "0000"}, {"accountUsername", "admin"}};
  const Row rows[] = {
      {"get_admin_launcher_news", demo, "LAUNCHER_ADMIN_FORBIDDEN"},
      {"get_admin_launcher_slides", stale, "AUTH_SESSION_INVALID"},
      {"get_launcher_admin_access", stale, "AUTH_SESSION_INVALID"},
      {"delete_admin_launcher_news",
       {{"auth", demo}, {"newsId", "news-1"}},
       "LAUNCHER_ADMIN_FORBIDDEN"},
      {"reorder_admin_launcher_slides",
       {{"auth", demo}, {"slideIds", {"slide-1"}}},
       "LAUNCHER_ADMIN_FORBIDDEN"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    service_.clear_requests();
    CommandAnswer a = call(row.command, row.payload);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(Json::parse(a.json).at("code"), row.code);
    EXPECT_EQ(service_.requests().size(), 1u);  // a refusal is not retried
  }
  // Demo may ask; the answer is no.
  CommandAnswer access = call("get_launcher_admin_access", demo);
  // The same account that is refused elsewhere gets a successful answer here, because asking for
  // access is open to it.
  EXPECT_EQ(access.json, R"({"canManageLauncherContent":false,"qualifyingCharacterCount":0})");
  // Nothing was deleted.
  EXPECT_EQ(Json::parse(call("get_admin_launcher_news", admin_auth()).json).size(), 3u);
}

TEST_F(ContentCommandsTest, FailedChecksSendNothingAndReportTheFirstInOrder) {
  auto auth = [](std::string token, std::string account) {
    return Json{{"authToken", token}, {"accountUsername", account}};
  };
  const Json ok = admin_auth();
  const Json header = {{"href", "/a"}, {"isActive", true}};
  // Blank in all its text fields, yet creating news must get past them to the credentials.
  const Json news = {
      {"slug", ""},          {"category", ""},    {"severity", ""},
      {"imageKey", ""},      {"authorLabel", ""}, {"publishedAt", "2025-03-01T10:00:00Z"},
      {"isFeatured", false}, {"isPinned", false}, {"isActive", true}};
  const Json blank_header = {{"href", " \t "}, {"isActive", true}};
  auto floating = [](std::string href, std::string icon) {
    return Json{{"iconKey", icon}, {"href", href}, {"isActive", true}};
  };
  const std::string token_blank = R"({"message":"Admin auth token must not be empty."})";
  const std::string account_blank = R"({"message":"Admin account username must not be empty."})";
  // The two messages share one code, so the text alone tells whether the token or the account name
  // was unfit for a header.
  const std::string session_invalid =
      R"({"message":"The launcher admin session could not be prepared.","code":"SECURITY_API_ADMIN_CONTEXT_INVALID"})";
  const std::string account_invalid =
      R"({"message":"The launcher admin account could not be prepared.","code":"SECURITY_API_ADMIN_CONTEXT_INVALID"})";
  auto label = [](const std::string& l) {
    return R"({"message":")" + l + R"( must not be empty."})";
  };

  struct Row {
    std::string command;
    Json payload;
    std::string answer;
  };
  // Each row is wrong in at least one way, and many in several, so the answer shows which check
  // comes first: blank token, blank account, item id, item fields, then whether token and account
  // fit into a header. For example, a token "to\nken" with a blank slide id reports the slide id.
  // A line break at the ends is trimmed away, so " \t\n " counts as empty; inside the text it
  // makes the value invalid.
  const Row rows[] = {
      // Credentials: the token first; Unicode blanks count.
      {"get_launcher_admin_access", auth(" \t\n ", ""), token_blank},
      {"get_admin_launcher_news", auth("\u00a0", "admin"), token_blank},
      {"get_admin_launcher_slides", auth("\u3000", "admin"), token_blank},
      {"get_admin_launcher_header_menu", auth("t", "\u3000\u00a0"), account_blank},
      {"get_admin_launcher_floating_menu", auth("to\nken", "admin"), session_invalid},
      {"get_launcher_admin_access", auth("to\rken", "ad\nmin"), session_invalid},
      {"get_admin_launcher_news", auth("token", "ad\rmin"), account_invalid},
      {"get_admin_launcher_news", auth("token", "ad\x7fmin"), account_invalid},
      // Item labels, in each command's order.
      {"update_admin_launcher_slide",
       {{"auth", ok}, {"slideId", " "}, {"slide", {{"imageKey", ""}, {"isActive", true}}}},
       label("Launcher slide ID")},
      {"delete_admin_launcher_slide",
       {{"auth", ok}, {"slideId", "\u3000"}},
       label("Launcher slide ID")},
      {"update_admin_launcher_news",
       {{"auth", ok}, {"newsId", ""}, {"news", news}},
       label("Launcher news ID")},
      // Creating news checks the credentials only.
      {"create_admin_launcher_news", {{"auth", auth("", "")}, {"news", news}}, token_blank},
      {"delete_admin_launcher_news", {{"auth", ok}, {"newsId", " "}}, label("Launcher news ID")},
      {"create_admin_launcher_header_menu_item",
       {{"auth", ok}, {"item", blank_header}},
       label("Launcher header menu href")},
      {"update_admin_launcher_header_menu_item",
       {{"auth", ok}, {"itemId", " "}, {"item", blank_header}},
       label("Launcher header menu item ID")},
      {"update_admin_launcher_header_menu_item",
       {{"auth", ok}, {"itemId", "header-1"}, {"item", blank_header}},
       label("Launcher header menu href")},
      {"delete_admin_launcher_header_menu_item",
       {{"auth", ok}, {"itemId", ""}},
       label("Launcher header menu item ID")},
      {"create_admin_launcher_floating_menu_item",
       {{"auth", ok}, {"item", floating(" ", " ")}},
       label("Launcher floating menu href")},
      {"create_admin_launcher_floating_menu_item",
       {{"auth", ok}, {"item", floating("/a", "\t")}},
       label("Launcher floating menu icon key")},
      {"update_admin_launcher_floating_menu_item",
       {{"auth", ok}, {"itemId", " "}, {"item", floating(" ", " ")}},
       label("Launcher floating menu item ID")},
      {"update_admin_launcher_floating_menu_item",
       {{"auth", ok}, {"itemId", "f"}, {"item", floating("/a", " ")}},
       label("Launcher floating menu icon key")},
      {"delete_admin_launcher_floating_menu_item",
       {{"auth", ok}, {"itemId", " "}},
       label("Launcher floating menu item ID")},
      // Credentials before items; items before the headers.
      {"update_admin_launcher_header_menu_item",
       {{"auth", auth(" ", " ")}, {"itemId", " "}, {"item", blank_header}},
       token_blank},
      {"delete_admin_launcher_slide",
       {{"auth", auth("to\nken", "admin")}, {"slideId", " "}},
       label("Launcher slide ID")},
      {"create_admin_launcher_header_menu_item",
       {{"auth", auth("to\nken", "admin")}, {"item", header}},
       session_invalid},
      {"reorder_admin_launcher_news", {{"auth", auth("", "")}, {"newsIds", {"a"}}}, token_blank},
      {"reorder_admin_launcher_slides",
       {{"auth", auth("t", "a\nb")}, {"slideIds", {"a"}}},
       account_invalid},
      // Read as the payload's own form: an id given as a number is refused.
      {"reorder_admin_launcher_floating_menu",
       {{"auth", ok}, {"itemIds", {"a", 1}}},
       R"("invalid args `payload` for command `reorder_admin_launcher_floating_menu`: invalid type: integer `1`, expected a string")"},
  };
  for (const Row& row : rows) {
    // Several rows use the same command, so the payload is needed to tell which one failed.
    SCOPED_TRACE(row.command + " " + row.payload.dump());
    CommandAnswer a = call(row.command, row.payload);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, row.answer);
  }
  // The log was not cleared between rows, so this covers them all at once.
  EXPECT_EQ(service_.requests().size(), 0u);

  // A tab inside the token and a non-ASCII name pass and are sent as they
  // are; the service then judges them.
  CommandAnswer tab = call("get_launcher_admin_access", auth("to\tken", "adm\u00efn"));
  EXPECT_EQ(Json::parse(tab.json).at("code"), "AUTH_SESSION_INVALID");
  auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer to\tken");
  EXPECT_EQ(sent[0].header("x-launcher-account-name"), "adm\u00efn");
}

TEST_F(ContentCommandsTest, ReadsAreRetriedOnceAndWritesNever) {
  // One scripted reply, so the first attempt gets the 503 and the second reaches the service's own
  // list of two news items.
  service_.script("GET", "/launcher/news", {dev::reply(503, "")});
  CommandAnswer news = call_without_arguments("get_launcher_news");
  ASSERT_TRUE(news.ok) << news.json;
  EXPECT_EQ(Json::parse(news.json).size(), 2u);
  auto attempts = service_.requests_to("GET", "/launcher/news");
  ASSERT_EQ(attempts.size(), 2u);
  // The retry must wait. Times are taken as the service received the requests, and a lower bound
  // is used because a slow machine can only lengthen the gap.
  EXPECT_GE(attempts[1].received_mono - attempts[0].received_mono, milliseconds(350));
  std::string log = diagnostics();
  std::size_t first = log.find("event=get-retry");
  ASSERT_NE(first, std::string::npos) << log;
  // Searching again from just after the first hit proves there is no second line.
  EXPECT_EQ(log.find("event=get-retry", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("path=/launcher/news"), std::string::npos) << log;

  struct Row {
    std::string command;
    Json payload;  // null: no arguments
    std::string method;
    std::string path;
    dev::ScriptedReply reply;
    std::string answer;
  };
  const Json auth = admin_auth();
  // Expected both for a 503 without a body and for a 204: success or not, a reply with nothing in
  // it cannot answer the page.
  const std::string empty =
      R"({"message":"The launcher service did not send a complete reply. Please try again.","code":"SECURITY_API_EMPTY_RESPONSE"})";
  // Expected when the status is 200 but the body has the wrong shape: an object for a list, a news
  // item without its fields, or "yes" for a boolean.
  const std::string undecodable =
      R"({"message":"The launcher received an unexpected reply from its security service. Please restart the launcher and try again.","code":"SECURITY_API_RESPONSE_DECODE_FAILED"})";
  // Each reply is scripted once, so a retry would reach the real service and change both the
  // answer and the count. The first row repeats the 503 that was retried for a read, now on a
  // POST. The reads among the rows show that an unreadable 200 and a 502 with an HTML body are not
  // retried either. A 404 carrying the service's own error passes on its code and message.
  const Row rows[] = {
      {"create_admin_launcher_header_menu_item",
       {{"auth", auth}, {"item", {{"href", "/a"}, {"isActive", true}}}},
       "POST",
       "/admin/launcher/header-menu",
       dev::reply(503, ""),
       empty},
      {"delete_admin_launcher_news",
       {{"auth", auth}, {"newsId", "news-1"}},
       "DELETE",
       "/admin/launcher/news/news-1",
       dev::reply(204, ""),
       empty},
      {"reorder_admin_launcher_slides",
       {{"auth", auth}, {"slideIds", Json::array()}},
       "POST",
       "/admin/launcher/slides/reorder",
       dev::reply(200, "{}"),
       undecodable},
      {"get_launcher_slides", nullptr, "GET", "/launcher/slides",
       dev::reply(200, R"({"id":"slide-1"})"), undecodable},
      {"get_admin_launcher_news", auth, "GET", "/admin/launcher/news",
       dev::reply(200, R"([{"id":"news-1"}])"), undecodable},
      {"delete_admin_launcher_slide",
       {{"auth", auth}, {"slideId", "slide-1"}},
       "DELETE",
       "/admin/launcher/slides/slide-1",
       dev::reply(200, R"({"deleted":"yes"})"),
       undecodable},
      {"update_admin_launcher_slide",
       {{"auth", auth}, {"slideId", "slide-1"}, {"slide", {{"imageKey", "k"}, {"isActive", true}}}},
       "PATCH",
       "/admin/launcher/slides/slide-1",
       dev::reply(404, R"({"error":{"code":"SLIDE_GONE","message":"Gone."}})"),
       R"({"message":"Gone.","code":"SLIDE_GONE"})"},
      {"get_launcher_admin_access", auth, "GET", "/launcher/admin/access",
       dev::reply(502, "<html>Bad gateway</html>", {{"Content-Type", "text/html"}}),
       R"x({"message":"The launcher service could not complete the request. Please try again. (502 Bad Gateway)","code":"SECURITY_API_HTTP_ERROR"})x"},
      // The service's answer that nothing was deleted is no error.
      {"delete_admin_launcher_header_menu_item",
       {{"auth", auth}, {"itemId", "header-1"}},
       "DELETE",
       "/admin/launcher/header-menu/header-1",
       dev::reply(200, R"({"deleted":false,"extra":1})"),
       R"({"deleted":false})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    service_.clear_requests();
    service_.script(row.method, row.path, {row.reply});
    CommandAnswer a = row.payload.is_null() ? call_without_arguments(row.command)
                                            : call(row.command, row.payload);
    EXPECT_EQ(a.json, row.answer);
    EXPECT_EQ(service_.requests().size(), 1u);
    // Drops a reply that was not used, so it cannot answer a later row.
    service_.clear_scripts();
  }
  // The retried read above is the only get-retry line.
  log = diagnostics();
  EXPECT_EQ(log.find("event=get-retry", log.find("event=get-retry") + 1), std::string::npos) << log;
}

TEST_F(ContentCommandsTest, AnIdIsOnePathSegmentThatTheServiceDecodesBack) {
  struct Row {
    std::string id;
    std::string segment;
  };
  const Row rows[] = {
      {"a b/?#", "a%20b%2F%3F%23"},
      {"%", "%25"},
      {"\u00e9", "%C3%A9"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"abc-123", "abc-123"},
      {" x~_ ", "%20x~_%20"},
  };
  const Json item = {{"href", "/a"}, {"isActive", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    service_.clear_requests();
    CommandAnswer a = call("update_admin_launcher_header_menu_item",
                           {{"auth", admin_auth()}, {"itemId", row.id}, {"item", item}});
    // The service names the id it read from the one segment.
    EXPECT_EQ(a.json, nlohmann::ordered_json({{"message", "No item has the id \"" + row.id + "\"."},
                                              {"code", "DEV_UNKNOWN_ID"}})
                          .dump());
    auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The raw target is compared, before decoding, since "a b/?#" sent unescaped would split into
    // further segments, a query and a fragment.
    EXPECT_EQ(sent[0].target, "/admin/launcher/header-menu/" + row.segment);
  }
}

TEST_F(ContentCommandsTest, ImagePathsAreMadeAbsoluteOnOurHostOnly) {
  struct Row {
    Json path;  // absent when the key is left out
    Json expected;
  };
  const Row rows[] = {
      {"https://cdn.example/a.png", "https://cdn.example/a.png"},
      {"http://cdn.example/a.png", "http://cdn.example/a.png"},
      {"HTTPS://cdn.example/a.png", base_ + "/HTTPS://cdn.example/a.png"},
      {" https://cdn.example/a.png", base_ + "/ https://cdn.example/a.png"},
      {"/media/a.png", base_ + "/media/a.png"},
      {"media/a.png", base_ + "/media/a.png"},
      {".evil.net/a.png", base_ + "/.evil.net/a.png"},
      {"", base_},
      {nullptr, nullptr},
      {Json(), nullptr},
  };
  Json slides = Json::array();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // orderIndex falls from 10 to 1 as the ids rise, and each second slide is inactive. Sorting or
    // filtering in the command would therefore show up in the ids below.
    Json s = {{"id", std::to_string(i)},
              {"imageKey", "k"},
              {"orderIndex", 10 - i},
              {"isActive", i % 2 == 0}};
    // The last row leaves the key out while the one before it sends null; the page must see null
    // for both.
    if (i + 1 < std::size(rows)) s["imagePath"] = rows[i].path;
    slides.push_back(s);
  }
  // Scripted because the service's own slides do not hold such paths in this order.
  service_.script("GET", "/launcher/slides", {dev::reply(200, slides.dump())});
  CommandAnswer a = call_without_arguments("get_launcher_slides");
  ASSERT_TRUE(a.ok) << a.json;
  auto got = Json::parse(a.json);
  // Stops the test if slides were dropped, before the loop indexes up to the last row.
  ASSERT_EQ(got.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(got[i]["id"], std::to_string(i));  // the service's order, inactive ones too
    EXPECT_EQ(got[i]["imagePath"], rows[i].expected) << rows[i].path;
  }
}

}  // namespace
}  // namespace pelmo
