// The image commands through the command table: the picker with the scripted
// stand-in (start folder, answers, failures) and the upload against the
// development service (type, read, size, order of the checks, the body as
// received, the reply).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "commands/command_table.h"
#include "commands/content.h"
#include "dev_service.h"
#include "platform/base64.h"
#include "platform/scripted_folder_picker.h"
#include "support/content_commands.h"
#include "support/data_folders.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;
using platform::ScriptedFolderPicker;
using PickerMode = ScriptedFolderPicker::Mode;

// The limit counts the file's own bytes and is inclusive: the table below uploads a file of
// exactly 8 * 1024 * 1024 bytes and refuses one byte more. The base64 text sent for it is a third
// longer and does not count.
constexpr std::size_t kLimit = 8388608;
const std::string kInvalidType = "IMAGE_UPLOAD_INVALID_TYPE";
const std::string kReadFailed = "IMAGE_UPLOAD_READ_FAILED";
const std::string kTooLarge = "IMAGE_UPLOAD_TOO_LARGE";

// Joins the signed-in session of the base fixture with a folder for image files. Uploads are
// judged by what the development service received, and the dialogs by what the scripted picker was
// asked and answered.
class ContentImagesTest : public test::ContentCommandsFixture {
 protected:
  // The base fixture has to come first, because the sign-in uses what it prepares. A failed ASSERT
  // in there returns from the base method alone, hence the check. Clearing the request log
  // afterwards lets a test expect zero requests although the sign-in has already talked to the
  // service.
  void SetUp() override {
    ContentCommandsFixture::SetUp();
    if (HasFatalFailure()) return;
    token_ = sign_in("admin", "admin-password");
    service_.clear_requests();
  }
  // The picker is set through a free function, not held by the fixture, so a scripted one would
  // carry over into the next test.
  void TearDown() override { platform::set_folder_picker(nullptr); }

  // The padding is deliberate: each upload made with it also shows that both values are trimmed,
  // as the headers are compared with the bare token and "admin".
  Json auth() const { return {{"authToken", " " + token_ + " "}, {"accountUsername", "admin\t"}}; }

  CommandAnswer upload(const std::string& path, const Json& auth,
                       const std::string& command = "upload_admin_launcher_slide_asset") {
    return caller_->call(command, Json{{"payload", {{"auth", auth}, {"filePath", path}}}}.dump());
  }
  // "ok" or the error's code (its message when it has none).
  static std::string code_of(const CommandAnswer& a) {
    if (a.ok) return "ok";
    Json e = Json::parse(a.json);
    // This needs an error that is a JSON object. The shell's argument error is a bare JSON string,
    // for which the lookup of "message" would throw, so that answer has to be examined as text.
    return e.contains("code") ? e["code"].get<std::string>() : e["message"].get<std::string>();
  }
  // Both endpoints are counted, so an upload sent to the wrong one does not pass as nothing sent.
  std::size_t uploads_sent() const {
    return service_.requests_to("POST", "/admin/launcher/slide-assets").size() +
           service_.requests_to("POST", "/admin/launcher/news-assets").size();
  }

  // Answers stay JSON text: no choice reads null, a path keeps its quotes, and the "error:" prefix
  // keeps a refusal from looking like either.
  std::string pick(const std::string& command, const Json& args) {
    CommandAnswer a = caller_->call(command, args.dump());
    return a.ok ? a.json : "error:" + a.json;
  }

  test::TempDir files_;
  std::string token_;
};

TEST_F(ContentImagesTest, AnUploadIsJudgedByItsExtensionReadWithinTheLimitAndSentOnce) {
  // Opening a FIFO for reading normally blocks until a writer appears, and this one has none. Its
  // name ends in .png, so it passes the type check and reaches the read.
  ASSERT_EQ(::mkfifo(files_.file("fifo.png").c_str(), 0600), 0);
  std::filesystem::create_directory(files_.file("folder.png"));
  struct Row {
    std::string name;
    std::size_t size;      // of the file written; SIZE_MAX: none is written
    std::string expected;  // "ok" or the code
    std::string extension = "";
    std::string mime = "";
  };
  // Zero could not serve as the mark for "write nothing", since empty.webp is a real file of size
  // 0 and must upload.
  constexpr std::size_t kNone = SIZE_MAX;
  // The extension sent is the normalised one: JPEG, jfif and pjp become jpg, and tif becomes tiff.
  // Case and the blank in "a. png" do not matter. The contents are not images at all, so the
  // accepted rows also show that the bytes are not inspected.
  const Row rows[] = {
      {"a.PNG", 100, "ok", "png", "image/png"},
      {"b.JPEG", 3, "ok", "jpg", "image/jpeg"},
      {"c.jfif", 4, "ok", "jpg", "image/jpeg"},
      {"d.pjp", 5, "ok", "jpg", "image/jpeg"},
      {"e.tif", 6, "ok", "tiff", "image/tiff"},
      {"a. png", 7, "ok", "png", "image/png"},
      {"empty.webp", 0, "ok", "webp", "image/webp"},
      {"exact.png", kLimit, "ok", "png", "image/png"},
      {"over.png", kLimit + 1, kTooLarge},
      {"noextension", 10, kInvalidType},
      {"trailing.", 10, kInvalidType},
      {".hidden", 10, kInvalidType},
      {"notes.txt", 10, kInvalidType},
      {"missing.png", kNone, kReadFailed},
      {"folder.png", kNone, kReadFailed},
      {"fifo.png", kNone, kReadFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string content;
    if (row.size != kNone) {
      content.resize(row.size);
      // Gives binary content that differs by size: for 100 bytes it starts 100, 231, 106. As 131
      // is odd, 256 consecutive positions take every byte value. The sizes 3, 4 and 5 end in zero,
      // two and one base64 padding characters.
      for (std::size_t i = 0; i < row.size; ++i)
        content[i] = static_cast<char>((i * 131 + row.size) % 256);
      test::DataFolders::put(files_.file(row.name), content);
    }
    service_.clear_requests();
    auto started = std::chrono::steady_clock::now();
    // The blank in front and the newline behind must be removed before the extension is judged and
    // the file opened; otherwise "a.PNG" would be looked up under another name.
    CommandAnswer a = upload(" " + files_.file(row.name) + "\n", auth());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(code_of(a), row.expected) << a.json;
    if (row.expected != "ok") {
      EXPECT_EQ(uploads_sent(), 0u);
      // A FIFO is not waited on (the bound only tells a refusal from a hang).
      EXPECT_LT(took, std::chrono::seconds(3));
      continue;
    }
    auto sent = service_.requests_to("POST", "/admin/launcher/slide-assets");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token_);
    EXPECT_EQ(sent[0].header("x-launcher-account-name"), "admin");
    // Parsing loses the order of the members, because nlohmann::json keeps object keys sorted. The
    // two order checks that follow therefore look at the raw body.
    Json body = Json::parse(sent[0].body);
    EXPECT_EQ(sent[0].body.rfind("{\"fileName\":\"", 0), 0u);  // members in their order
    EXPECT_LT(sent[0].body.find("\"mimeType\""), sent[0].body.find("\"base64Data\""));
    const std::string name = body.at("fileName");
    EXPECT_TRUE(
        std::regex_match(name, std::regex("launcher-upload-[0-9a-f]{32}\\." + row.extension)))
        << name;
    EXPECT_EQ(body.at("mimeType"), row.mime);
    auto decoded = platform::base64_decode(body.at("base64Data").get<std::string>());
    ASSERT_TRUE(decoded);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to eight megabytes of binary
    // data.
    EXPECT_TRUE(std::string(decoded->begin(), decoded->end()) == content);
    Json reply = Json::parse(a.json);
    // The key is the generated file name up to its last dot, so launcher-upload-<hex>.png gives
    // launcher-upload-<hex>. The path comes back with the service's base address in front.
    EXPECT_EQ(reply, Json({{"imageKey", name.substr(0, name.rfind('.'))},
                           {"imagePath", base_ + "/media/" + name}}));
    // Position 1 is right behind the opening brace, so imageKey is the first member; the
    // comparison of parsed objects above ignores order.
    EXPECT_EQ(a.json.find("\"imageKey\""), 1u);
  }
}

TEST_F(ContentImagesTest, TheChecksRunInOrderAndAControlByteInTheTokenIsFoundAfterTheRead) {
  test::DataFolders::put(files_.file("ok.png"), "png");
  const Json blank_token = {{"authToken", " \u3000"}, {"accountUsername", "admin"}};
  const Json blank_account = {{"authToken", token_}, {"accountUsername", ""}};
  // The newline stands inside the value, where trimming does not reach it. In a header it would
  // begin a second header line.
  const Json control_token = {{"authToken", token_ + "\nX-Other: 1"}, {"accountUsername", "admin"}};
  struct Row {
    std::string command;
    Json auth;
    std::string path;
    std::string expected;
  };
  const std::string slide = "upload_admin_launcher_slide_asset";
  const std::string news = "upload_admin_launcher_news_asset";
  // Rows carry more than one fault, and the expected answer names the check that comes first. A
  // blank token with a blank path reports the token; a control byte with notes.txt reports the
  // type, and with missing.png the read. Only the last row has a readable image, so its token is
  // what gets refused.
  const Row rows[] = {
      {slide, blank_token, " ", "Admin auth token must not be empty."},
      {news, blank_account, "", "Admin account username must not be empty."},
      {slide, auth(), " \t", "Launcher slide image path must not be empty."},
      {news, auth(), "\u00a0", "Launcher news image path must not be empty."},
      {slide, control_token, files_.file("notes.txt"), kInvalidType},
      {slide, control_token, files_.file("missing.png"), kReadFailed},
      {news, control_token, files_.file("ok.png"), "SECURITY_API_ADMIN_CONTEXT_INVALID"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    service_.clear_requests();
    EXPECT_EQ(code_of(upload(row.path, row.auth, row.command)), row.expected);
    // Counts requests of any kind, so no check may be left to the service.
    EXPECT_EQ(service_.requests().size(), 0u);
  }
  // A payload without its path is the shell's argument error.
  CommandAnswer a = caller_->call(slide, Json{{"payload", {{"auth", auth()}}}}.dump());
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("invalid args `payload`"), std::string::npos) << a.json;
}

TEST_F(ContentImagesTest, TwoUploadsOfOneFileAreTwoImagesAndNewsGoesToItsOwnEndpoint) {
  test::DataFolders::put(files_.file("logo.svg"), "<svg/>");
  CommandAnswer first = upload(files_.file("logo.svg"), auth(), "upload_admin_launcher_news_asset");
  CommandAnswer second =
      upload(files_.file("logo.svg"), auth(), "upload_admin_launcher_news_asset");
  ASSERT_TRUE(first.ok && second.ok) << first.json << second.json;
  // The key comes from a name generated per upload, not from the path or the content, so uploading
  // the same file again cannot replace the earlier image.
  EXPECT_NE(Json::parse(first.json)["imageKey"], Json::parse(second.json)["imageKey"]);
  auto sent = service_.requests_to("POST", "/admin/launcher/news-assets");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(Json::parse(sent[0].body)["fileName"], Json::parse(sent[1].body)["fileName"]);
  EXPECT_EQ(Json::parse(sent[0].body)["base64Data"], Json::parse(sent[1].body)["base64Data"]);
}

TEST_F(ContentImagesTest, TheRepliesImagePathIsMadeAbsoluteAndAnIncompleteReplyIsRefused) {
  test::DataFolders::put(files_.file("a.png"), "png");
  const std::pair<std::string, std::string> rows[] = {
      {R"({"imageKey":"k","imagePath":"/media/k.png"})", "ok:" + base_ + "/media/k.png"},
      {R"({"imageKey":"k","imagePath":"https://cdn.invalid/k.png"})",
       "ok:https://cdn.invalid/k.png"},
      {R"({"imageKey":"k","imagePath":"HTTPS://cdn.invalid/k.png"})",
       "ok:" + base_ + "/HTTPS://cdn.invalid/k.png"},
      {R"({"imageKey":"k"})", "SECURITY_API_RESPONSE_DECODE_FAILED"},
      {R"({"imagePath":"/media/k.png"})", "SECURITY_API_RESPONSE_DECODE_FAILED"},
  };
  for (const auto& [reply, expected] : rows) {
    SCOPED_TRACE(reply);
    service_.script("POST", "/admin/launcher/slide-assets", {dev::reply(200, reply)});
    CommandAnswer a = upload(files_.file("a.png"), auth());
    EXPECT_EQ(a.ok ? "ok:" + Json::parse(a.json)["imagePath"].get<std::string>() : code_of(a),
              expected);
  }
  // A refusal is not retried.
  service_.clear_requests();
  service_.script("POST", "/admin/launcher/slide-assets", {dev::reply(503, "")});
  EXPECT_EQ(code_of(upload(files_.file("a.png"), auth())), "SECURITY_API_EMPTY_RESPONSE");
  EXPECT_EQ(uploads_sent(), 1u);
}

TEST_F(ContentImagesTest, ThePickerStartsInTheCurrentImagesFolderWhenThereIsOne) {
  test::DataFolders::put(files_.file("current.png"), "x");
  std::filesystem::create_directory(files_.file("sub"));
  const std::string folder = files_.path();
  // The echoing picker answers with the start folder it was given, so null means it got none. An
  // existing folder is used itself, a file gives its parent, and the file need not exist as long
  // as the parent does. Addresses and relative names give no start folder.
  const std::pair<Json, Json> rows[] = {
      {Json::object(), nullptr},
      {{{"currentPath", nullptr}}, nullptr},
      {{{"currentPath", ""}}, nullptr},
      {{{"currentPath", " \t\u3000"}}, nullptr},
      {{{"currentPath", " " + files_.file("sub") + " "}}, files_.file("sub")},
      {{{"currentPath", files_.file("current.png")}}, folder},
      {{{"currentPath", files_.file("not-there.png")}}, folder},
      {{{"currentPath", files_.file("gone/a.png")}}, nullptr},
      {{{"currentPath", base_ + "/media/slide-1.svg"}}, nullptr},
      {{{"currentPath", "current.png"}}, nullptr},
  };
  auto picker = std::make_shared<ScriptedFolderPicker>(PickerMode::kEchoStart);
  platform::set_folder_picker(picker);
  for (const auto& [args, expected] : rows)
    EXPECT_EQ(pick("pick_launcher_slide_image", args), expected.dump()) << args;
  EXPECT_EQ(pick("pick_launcher_news_image", Json::object()), "null");
  EXPECT_EQ(pick("pick_launcher_news_image", {{"currentPath", 7}}).rfind("error:", 0), 0u);

  auto requests = picker->file_requests();
  // The ten rows and the news call opened a dialog, which makes eleven. The call with the number 7
  // is refused while its arguments are read and must not add a twelfth.
  ASSERT_EQ(requests.size(), std::size(rows) + 1);
  EXPECT_EQ(requests.front().title, "Select a launcher slide image.");
  EXPECT_EQ(requests.back().title, "Select a launcher news image.");
  EXPECT_EQ(requests.front().filter_name, "Image files");
  EXPECT_EQ(requests.front().filter_extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "jpe", "jfif", "pjpeg", "pjp", "webp",
                                      "gif", "bmp", "svg", "avif", "apng", "tif", "tiff", "ico",
                                      "heic", "heif", "jxl"}));
  EXPECT_TRUE(picker->requests().empty());  // no folder dialog
}

TEST_F(ContentImagesTest, WhatThePageGetsForEachWayTheDialogEnds) {
  const std::string failed =
      R"(error:{"message":"The launcher could not open the image picker. Please try again.","code":"IMAGE_PICKER_FAILED"})";
  struct Row {
    std::shared_ptr<ScriptedFolderPicker> picker;
    std::string expected;
  };
  // The chosen path is trimmed, and one that is blank afterwards counts as a cancel. Each byte
  // that is not valid UTF-8 becomes one U+FFFD, so the answer remains valid JSON. A picker that
  // fails and no picker at all give the page the same error.
  const Row rows[] = {
      {std::make_shared<ScriptedFolderPicker>(PickerMode::kChoose, " /img/Photo.PNG \n"),
       R"("/img/Photo.PNG")"},
      {std::make_shared<ScriptedFolderPicker>(PickerMode::kChoose, "/img/\xff\xfe.png"),
       "\"/img/\uFFFD\uFFFD.png\""},
      {std::make_shared<ScriptedFolderPicker>(PickerMode::kChoose, " \t "), "null"},
      {std::make_shared<ScriptedFolderPicker>(PickerMode::kCancel), "null"},
      {std::make_shared<ScriptedFolderPicker>(PickerMode::kFail), failed},
      // A stand-in scripted for folder dialogs only has no file dialog.
      {std::make_shared<ScriptedFolderPicker>(ScriptedFolderPicker::Script{PickerMode::kCancel, {}},
                                              std::nullopt),
       failed},
      {nullptr, failed},
  };
  for (const Row& row : rows) {
    platform::set_folder_picker(row.picker);
    EXPECT_EQ(pick("pick_launcher_news_image", {{"currentPath", files_.path()}}), row.expected);
  }
}

TEST_F(ContentImagesTest, TheStandInReadsItsFileAnswerFromTheEnvironment) {
  const std::pair<const char*, std::string> rows[] = {
      {"cancel", "null"},
      {"fail", "error:"},
      {"start", "\"" + files_.path() + "\""},
      {" /chosen/a.png ", "\"/chosen/a.png\""},
  };
  test::ScopedEnv no_folder("PELMO_TEST_FOLDER_PICK", std::nullopt);
  for (const auto& [value, expected] : rows) {
    test::ScopedEnv env("PELMO_TEST_FILE_PICK", value);
    // The picker has to be built inside the loop, after the variable is set, for each row to get
    // its own answer.
    platform::set_folder_picker(ScriptedFolderPicker::from_environment());
    // Only as much of the answer as the row gives is compared, so the "fail" row needs just the
    // "error:" mark and not the message.
    EXPECT_EQ(pick("pick_launcher_slide_image", {{"currentPath", files_.path()}})
                  .substr(0, expected.size()),
              expected)
        << value;
  }
}

}  // namespace
}  // namespace pelmo
