// The window commands, the external link command and the page error log.
#include "commands/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "support/children.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace pelmo::commands {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Each command goes through three states of the same app: the request is taken, the window refuses
// it, and there is no window.
TEST(WindowCommands, RequestsRefusalsAndAMissingWindow) {
  struct Command {
    Result<Unit> (*run)(AppHandle&);
    std::string request;
    std::string refused_text;
  };
  const std::vector<Command> commands = {
      {minimize_main_window, "minimize", "Failed to minimize the launcher window: "},
      {close_main_window, "close", "Failed to close the launcher window: "},
      {start_main_window_drag, "start_dragging", "Failed to start dragging the launcher window: "},
  };
  for (const Command& c : commands) {
    // A new app for each command keeps the refusal and the missing window set further down from
    // reaching the next command.
    test::FakeApp app;
    EXPECT_TRUE(c.run(app)) << c.request;
    // The whole list is compared, so a command that sent a second request besides the right one
    // would fail too.
    EXPECT_EQ(app.main_window.requests(), std::vector<std::string>{c.request});

    // The window's own words end up behind the command's prefix, as in "Failed to close the
    // launcher window: the window is busy."
    app.main_window.refusal = "the window is busy.";
    auto refused = c.run(app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(serialize_app_error(refused.error()),
              R"({"message":")" + c.refused_text + R"(the window is busy."})");

    // The refusal is still set here, yet the error expected below doesn't mention it: the window
    // has to be found before anything is asked of it.
    app.has_window = false;
    auto missing = c.run(app);
    ASSERT_FALSE(missing);
    EXPECT_EQ(serialize_app_error(missing.error()),
              R"({"message":"Failed to resolve the main launcher window."})");
  }
}

// A fake opener first on PATH that records the arguments it was given.
class Opener {
 public:
  // Both variables are built from `dir_`, so that member must exist first. The system folders stay
  // on PATH behind it, and the search reaches them only for names that `dir_` lacks.
  Opener()
      : path_("PATH", dir_.path() + ":/usr/bin:/bin"),
        record_("FAKE_XDG_OPEN_RECORD", dir_.file("opened")) {
    // The link gives the fake program the name that the command looks for.
    EXPECT_EQ(symlink(PELMO_FAKE_GAME_PATH, dir_.file("xdg-open").c_str()), 0);
  }
  // What the opener recorded once it has run, or "" when it never ran.
  std::string opened(bool expect_run) {
    // The file appears before the opener has written its line.
    if (expect_run) {
      // The newline at the end marks a complete record. Emptiness is tested first because `back()`
      // on an empty string is undefined.
      test::eventually([&] {
        std::string text = test::read_file(dir_.file("opened"));
        return !text.empty() && text.back() == '\n';
      });
    }
    // With `expect_run` false this reads at once, so a caller who wants to see that nothing ran
    // has to allow time beforehand.
    return test::read_file(dir_.file("opened"));
  }

 private:
  // Members are built in the order of declaration and destroyed in reverse. This one must stay
  // above the two variables, which take their paths from it, and it outlives them.
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv record_;
};

TEST(OpenExternalUrl, RefusedLinksStartNothing) {
  Opener opener;
  const std::string empty = "The requested external link is empty.";
  const std::string not_web =
      "Only absolute http or https links can be opened in your default browser.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", empty},
      {" \t\n\u3000", empty},
      {"HTTPS://example.org", not_web},
      {"Http://example.org", not_web},
      {"/relative/link", not_web},
      {"mailto:someone@example.org", not_web},
      {"ftp://example.org/file", not_web},
      {"-https://example.org", not_web},
      {"https:/example.org", not_web},
  };
  for (const auto& [url, message] : cases) {
    auto r = open_external_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), app_error("EXTERNAL_URL_INVALID", message)) << url;
  }
  // An opener started by mistake would write its record from a process of its own, perhaps after
  // the call returned. The pause gives it time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One check covers all the links above, since they share this opener and its record file.
  EXPECT_EQ(opener.opened(false), "");
}

TEST(OpenExternalUrl, TrimmedLinkIsHandedOverAsOneArgument) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://example.org/news?a=1&b=2 \n", "https://example.org/news?a=1&b=2\n"},
      {"http://", "http://\n"},
      {"https://example.org/a b;$(touch x)", "https://example.org/a b;$(touch x)\n"},
  };
  for (const auto& [url, recorded] : cases) {
    // A new opener for each link means a new record file. With a shared one, the wait could be
    // satisfied by the line of the link before.
    Opener opener;
    EXPECT_TRUE(open_external_url(url)) << url;
    EXPECT_EQ(opener.opened(true), recorded);
  }
}

TEST(OpenExternalUrl, OpenerThatCannotStart) {
  TempDir empty;
  // PATH holds nothing but an empty folder, so the search for the opener ends with ENOENT, the
  // error 2 in the text below.
  ScopedEnv path("PATH", empty.path());
  auto r = open_external_url("https://example.org");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error("EXTERNAL_URL_OPEN_FAILED",
                                 "Failed to open the external link in the default browser: "
                                 "No such file or directory (os error 2)"));
}

TEST(FrontendErrorLine, Form) {
  const UtcDateTime at = parse_rfc3339("2025-03-04T05:06:07.250Z").value();
  std::string four_byte_chars;
  // Each round adds five bytes but two code points, 5000 bytes in all. The text therefore just
  // fits a limit of 2000 code points, while a cut by bytes would shorten it.
  for (int i = 0; i < 1000; ++i) four_byte_chars += "a\xF0\x9F\x98\x80";  // 2000 code points
  struct Case {
    std::string message;
    std::optional<std::string> stack;
    std::optional<std::string> source;
    std::string line;
  };
  // A missing source becomes "unknown", while an empty one stays empty. In message and source each
  // "\r" and each "\n" turns into one blank; in the stack "\n" turns into " | " instead, so
  // "a\r\nb\r\n" gives "a  | b  | ". No text can thus begin a line of its own in the log. In the
  // last row "\xC3\xA9" is code point 2001 and is dropped.
  const std::vector<Case> cases = {
      {"first\nsecond", std::nullopt, std::nullopt,
       "[2025-03-04T05:06:07.250+00:00] source=unknown message=first second stack=\r\n"},
      {"m", "a\nb\nc", "react-error-boundary",
       "[2025-03-04T05:06:07.250+00:00] source=react-error-boundary message=m stack=a | b | c\r\n"},
      // A carriage return is a line break to many readers: one blank, as in
      // every log of the launcher.
      {"m\r", "a\r\nb\r\n", "",
       "[2025-03-04T05:06:07.250+00:00] source= message=m  stack=a  | b  | \r\n"},
      {"m", std::nullopt, "window.onerror\r\n[forged] line",
       "[2025-03-04T05:06:07.250+00:00] source=window.onerror  [forged] line message=m stack=\r\n"},
      {four_byte_chars, std::nullopt, "s",
       "[2025-03-04T05:06:07.250+00:00] source=s message=" + four_byte_chars + " stack=\r\n"},
      {four_byte_chars + "\xC3\xA9", std::nullopt, "s",
       "[2025-03-04T05:06:07.250+00:00] source=s message=" + four_byte_chars + " stack=\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frontend_error_line(at, c.message, c.stack, c.source), c.line);
  }
  // A time with whole seconds is written without a fraction, not as ".000".
  EXPECT_EQ(
      frontend_error_line(parse_rfc3339("2025-03-04T05:06:07Z").value(), "m", std::nullopt, "s"),
      "[2025-03-04T05:06:07+00:00] source=s message=m stack=\r\n");
}

TEST(FrontendErrorLine, LongTextsAreCutByCodePoints) {
  const UtcDateTime at = parse_rfc3339("2025-03-04T05:06:07Z").value();
  // The message is cut from 2500 to 2000, but the stack has a higher limit: 3000 + 3 for " | " + 2
  // makes 3005, and all of it stays.
  std::string line =
      frontend_error_line(at, std::string(2500, 'x'), std::string(3000, 'y') + "\n" + "zz", "s");
  EXPECT_EQ(line, "[2025-03-04T05:06:07+00:00] source=s message=" + std::string(2000, 'x') +
                      " stack=" + std::string(3000, 'y') + " | zz\r\n");
  // The stack is cut at 4000 after its line breaks are replaced: 3999 + 3 makes 4002, so two
  // characters go.
  std::string long_stack(3999, 'y');
  line = frontend_error_line(at, "m", long_stack + "\n", "s");
  // " | " counts as three: only its first character fits.
  EXPECT_EQ(line, "[2025-03-04T05:06:07+00:00] source=s message=m stack=" + long_stack + " \r\n");
}

TEST(ReportFrontendError, AppendsOneLinePerReportUnderTheDataFolder) {
  TempDir dir;
  // Nothing has made "Local" yet, so the first report has to create the folders as well as the
  // log.
  ScopedEnv local("LOCALAPPDATA", dir.file("Local"));
  ASSERT_TRUE(report_frontend_error("first\nsecond", std::nullopt, std::nullopt));
  ASSERT_TRUE(report_frontend_error("again", "at f", "unhandledrejection"));
  std::string log = test::read_file(dir.file("Local/com.pelmoruvo.launcher/frontend-error.log"));
  // The fraction may be missing or have three, six or nine digits, depending on the clock at that
  // moment. `regex_match` must cover the whole text, so exactly two lines in this order pass.
  std::regex form(
      R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00\] source=unknown message=first second stack=\r\n)"
      R"(\[[^\]]+\] source=unhandledrejection message=again stack=at f\r\n)");
  EXPECT_TRUE(std::regex_match(log, form)) << log;
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("Local/com.pelmoruvo.launcher/frontend-error.log").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits together with set-id and sticky.
  // Only the owner may read or write the log.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A data folder others may write to gets no log.
  ASSERT_EQ(::chmod(dir.file("Local/com.pelmoruvo.launcher").c_str(), 0777), 0);
  // The call still reports success; that nothing was written shows only in the unchanged text of
  // the log.
  ASSERT_TRUE(report_frontend_error("not written", std::nullopt, std::nullopt));
  EXPECT_EQ(test::read_file(dir.file("Local/com.pelmoruvo.launcher/frontend-error.log")), log);
}

TEST(ReportFrontendError, FailuresAreSilent) {
  TempDir dir;
  // The data folder cannot be created below a file.
  std::ofstream(dir.file("file")) << "x";
  {
    ScopedEnv local("LOCALAPPDATA", dir.file("file"));
    EXPECT_TRUE(report_frontend_error("m", std::nullopt, std::nullopt));
  }
  // A link planted in place of the log is not followed.
  std::filesystem::create_directories(dir.file("Local/com.pelmoruvo.launcher"));
  // The target doesn't exist, so an open that followed the link and created the file would make it
  // appear. Its absence at the end is the proof.
  ASSERT_EQ(symlink(dir.file("target").c_str(),
                    dir.file("Local/com.pelmoruvo.launcher/frontend-error.log").c_str()),
            0);
  ScopedEnv local("LOCALAPPDATA", dir.file("Local"));
  EXPECT_TRUE(report_frontend_error("m", std::nullopt, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(dir.file("target")));
}

}  // namespace
}  // namespace pelmo::commands
