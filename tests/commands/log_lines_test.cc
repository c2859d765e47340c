// Outside text in each log the launcher writes, through each log's own
// writer: the client verification log, the security service diagnostics log
// (its file and its echo on the error output) and the page error log. No
// text may end its line early, start another or reach a terminal as a
// control sequence.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "api/diagnostics_log.h"
#include "commands/system.h"
#include "support/temp_dir.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"

namespace pelmo {
namespace {

struct HostileText {
  const char* what;
  std::string inside;   // between "release 1." and ".7"
  std::string written;  // what every log shows in its place
};

const std::vector<HostileText>& hostile_texts() {
  static const std::vector<HostileText> rows = {
      {"escape sequence", "\x1B[2K\x1B[1A", "\\x1B[2K\\x1B[1A"},
      {"bell and backspace", "\a\b", "\\x07\\x08"},
      {"null", std::string(1, '\0'), "\\x00"},
      {"vertical tab and form feed", "\v\f", "\\x0B\\x0C"},
      {"carriage return", "\r", " "},
      {"tab", "\t", " "},
      {"delete", "\x7F", "\\x7F"},
      {"next line (NEL)", "\xC2\x85", "\\xC2\\x85"},
      {"first and last C1 control", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
      {"line separator", "\xE2\x80\xA8", "\\xE2\\x80\\xA8"},
      {"paragraph separator", "\xE2\x80\xA9", "\\xE2\\x80\\xA9"},
      {"a byte of no character", "\x85", "\\x85"},
      // Letters outside ASCII are text, also right after the C1 block.
      {"no-break space, accent, euro sign", "\xC2\xA0\xC3\xA9\xE2\x82\xAC",
       "\xC2\xA0\xC3\xA9\xE2\x82\xAC"},
  };
  return rows;
}

std::string release(const std::string& inside) { return "release 1." + inside + ".7"; }

// The log's lines, each without the time stamp in brackets that opens it.
std::string without_stamp(const std::string& text) {
  static const std::regex stamp(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00\] )");
  return std::regex_replace(text, stamp, "");
}

TEST(LogLines, OutsideTextStaysOnItsLineInEveryLog) {
  for (const HostileText& row : hostile_texts()) {
    SCOPED_TRACE(row.what);
    const std::string text = release(row.inside);
    const std::string shown = release(row.written);
    test::TempDir dir;
    test::ScopedEnv local("LOCALAPPDATA", dir.file("Local"));

    updater::append_verification_log(updater::UpdateFolders::open(dir.path()), text);
    EXPECT_EQ(without_stamp(test::read_file(dir.file(".pelmo-updater/client-verification.log"))),
              shown + "\r\n");

    testing::internal::CaptureStderr();
    api::log_get_retry("/launcher/news", 1, app_error("SECURITY_API_REQUEST_TIMEOUT", text));
    api::log_response_read_failed("GET", "/launcher/news", 200, "application/json", text);
    const std::string echoed = testing::internal::GetCapturedStderr();
    const std::string retry_line =
        "event=get-retry method=GET path=/launcher/news attempt=1 "
        "code=SECURITY_API_REQUEST_TIMEOUT message=\"" +
        shown + "\"\n";
    const std::string read_line =
        "event=response-read-failed method=GET path=/launcher/news status=200 "
        "content_type=application/json "
        "read_error=\"" +
        shown + "\"\n";
    EXPECT_EQ(without_stamp(test::read_file(api::diagnostics_log_path())), retry_line + read_line);
    EXPECT_EQ(without_stamp(echoed),
              "Security API diagnostic: " + retry_line + "Security API diagnostic: " + read_line);

    ASSERT_TRUE(commands::report_frontend_error(text, text, text));
    EXPECT_EQ(
        without_stamp(test::read_file(dir.file("Local/com.pelmoruvo.launcher/frontend-error.log"))),
        "source=" + shown + " message=" + shown + " stack=" + shown + "\r\n");
  }
}

}  // namespace
}  // namespace pelmo
