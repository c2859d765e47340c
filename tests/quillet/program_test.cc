// The real program as the launcher runs it: a child process, its exit code,
// its output streams and its files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "common/base/unique_fd.h"
#include "quillet/cache/hash_cache.h"
#include "quillet/command_line.h"
#include "quillet/progress/progress.h"
#include "support/children.h"
#include "support/folder_obstacles.h"
#include "support/temp_dir.h"
#include "test_support.h"

namespace pelmo::quillet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillet_test::ManifestFile;
using quillet_test::read_file;
using quillet_test::run_quillet;
using quillet_test::TempDir;
using quillet_test::write_file;
using testing::HasSubstr;

// Held without a final line end. The expectations add one, and for errors they put the message and
// an empty line in front.
const std::string kUsage =
    "Usage: quillet --client-dir <PATH> --manifest <PATH> [--cache <PATH>] [--output <PATH>] "
    "[--progress <PATH>]\n"
    "\n"
    "Implicit exclusions include .pelmo-updater, pelmo-ruvo.exe, quillet.exe, tools/quillet.exe, "
    "and log.txt.\n"
    "Protected root files are preserved when present and only repaired when missing.\n"
    "When --progress is provided, the hasher writes a JSON snapshot of scan progress every ~750ms.";

// Pins three exit codes: 0 for help, 2 for arguments that cannot be used, 1 for a run that started
// and failed. Arguments are judged from left to right, so an unknown word before --help is an
// error, while --help after complete arguments still prints the usage. Help goes to standard
// output and faults go to standard error.
TEST(Program, CommandLineOutcomes) {
  TempDir dir;
  std::string d = dir.str();
  std::string m = (dir / "m.json").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, "", "Missing required argument --client-dir\n\n" + kUsage + "\n"},
      {{"--client-dir", d}, 2, "", "Missing required argument --manifest\n\n" + kUsage + "\n"},
      {{"--client-dir", d, "--manifest", m, "--help"}, 0, kUsage + "\n", ""},
      {{"-h"}, 0, kUsage + "\n", ""},
      {{"--bogus", "--help"}, 2, "", "Unknown argument: --bogus\n\n" + kUsage + "\n"},
      {{"--client-dir", d, "--manifest", m, "--cache"},
       2,
       "",
       "Missing value for --cache\n\n" + kUsage + "\n"},
      {{"--CLIENT-DIR", d}, 2, "", "Unknown argument: --CLIENT-DIR\n\n" + kUsage + "\n"},
      {{"--client-dir=" + d},
       2,
       "",
       "Unknown argument: --client-dir=" + d + "\n\n" + kUsage + "\n"},
      {{"word"}, 2, "", "Unknown argument: word\n\n" + kUsage + "\n"},
      {{"--client-dir", d, "--manifest", m},
       1,
       "",
       "Failed to read manifest '" + m + "': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto r = run_quillet(c.args);
    // The first argument labels a failure. Several rows start with --client-dir, so the expected
    // text has to tell those apart.
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, c.code) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
  // The byte FF occurs in no valid UTF-8 text. Only the exit code and the closing usage text are
  // pinned here, not the wording in front of them.
  auto bad = run_quillet({"--client-dir", "a\xFF"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_THAT(bad.err, testing::EndsWith(kUsage + "\n"));
}

TEST(Program, ValuesAreTakenAsTheyStand) {
  // An option takes the next word as its value even if that word looks like an option, so --help
  // is a cache path here. A repeated option keeps its last value, and an empty value counts as
  // given, unlike --progress, which stays unset.
  auto parsed = parse_command_line({"--cache", "--help", "--client-dir", "one", "--manifest", "m",
                                    "--client-dir", "two", "--output", ""});
  // std::get throws when the variant holds another type, so the test has to stop here first.
  ASSERT_TRUE(std::holds_alternative<HasherOptions>(parsed));
  const auto& o = std::get<HasherOptions>(parsed);
  EXPECT_EQ(o.cache_path, "--help");
  EXPECT_EQ(o.client_dir, "two");
  EXPECT_EQ(o.output_path, "");
  EXPECT_EQ(o.progress_path, std::nullopt);
}

TEST(Program, RunFailuresExitWithOne) {
  TempDir dir;
  fs::create_directory(dir / "client");
  std::string m = (dir / "m.json").string();
  // Each call overwrites the same manifest file and then runs against an empty client folder. What
  // the last call wrote stays in place for the run at the end of the test.
  auto run = [&](const std::string& manifest_text, std::vector<std::string> extra = {}) {
    write_file(m, manifest_text);
    std::vector<std::string> args = {"--client-dir", (dir / "client").string(), "--manifest", m};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_quillet(args);
  };
  auto parse = run("{\n}");
  EXPECT_EQ(parse.exit_code, 1);
  EXPECT_EQ(parse.err, "Failed to parse manifest '" + m +
                           "': missing field `schemaVersion` at line 2 column 1\n");
  auto utf8 = run("\xFF");
  EXPECT_EQ(utf8.err, "Failed to read manifest '" + m + "': stream did not contain valid UTF-8\n");
  auto empty = run(quillet_test::manifest_json({}));
  EXPECT_EQ(empty.err, "Manifest does not list any client files.\n");
  EXPECT_EQ(empty.exit_code, 1);

  // The result cannot be written: the run fails after the cache was saved.
  std::string cache = (dir / "ws/hash-cache.json").string();
  // a.pak is absent from the client folder, but a file needing repair does not fail a run, so the
  // output path is the only fault. The run creates the missing ws folder for its cache, yet it
  // does not create folders for the result.
  auto out = run(quillet_test::manifest_json({{"a.pak", 1, std::string(64, 'a')}}),
                 {"--cache", cache, "--output", (dir / "no/such/result.json").string()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err, "Failed to write scan output to '" + (dir / "no/such/result.json").string() +
                         "': No such file or directory\n");
  EXPECT_TRUE(fs::exists(cache));

  // The manifest from the previous call is still valid, so the run gets as far as listing the
  // client folder, which here is a plain file.
  write_file(dir / "plain", "x");
  auto r = run_quillet({"--client-dir", (dir / "plain").string(), "--manifest", m});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Failed to enumerate '" + (dir / "plain").string() + "': Not a directory\n");
}

// A result that standard output did not take (a full disk behind a
// redirect) is a failed run; the same run to a device that takes it
// succeeds.
TEST(Program, AResultThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  fs::create_directory(dir / "client");
  std::string m = (dir / "m.json").string();
  // The listed file does not exist, which gives a scan with one repair. The /dev/null row shows
  // that this alone still exits with 0, so the exit code 1 in the other row comes from the write.
  write_file(m, quillet_test::manifest_json({{"a.pak", 1, std::string(64, 'a')}}));
  std::vector<std::string> base = {"--client-dir", (dir / "client").string(), "--manifest", m};
  struct Case {
    const char* what;
    const char* stdout_path;
    std::vector<std::string> extra;
    int code;
    std::string err;
  };
  // Linux answers each write to /dev/full with the error for a full disk, so no file system has to
  // be filled.
  const Case cases[] = {
      {"standard output on a full disk",
       "/dev/full",
       {},
       1,
       "Failed to write scan output to standard output: No space left on device\n"},
      {"standard output that takes it", "/dev/null", {}, 0, ""},
  };
  for (const Case& c : cases) {
    // The cache is named after the row, so the existence check below cannot be met by a file that
    // another row left.
    std::string cache = (dir / (std::string(c.what) + ".json")).string();
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--cache", cache});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = quillet_test::run_quillet_with_stdout(args, c.stdout_path);
    EXPECT_EQ(r.exit_code, c.code) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_TRUE(fs::exists(cache)) << c.what;  // saved before the result
  }
}

// Runs quillet; should it still be running after a generous while, opens the
// FIFO once from here, so that a run held by it ends and the test fails
// rather than hangs.
quillet_test::ProcessResult run_not_held_by(const fs::path& fifo,
                                            const std::vector<std::string>& args) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    // The predicate is checked before waiting as well, so a run that ends before this thread gets
    // here is noticed at once. A true result means the run is over and the FIFO is left alone.
    if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
    // On Linux, opening a FIFO for reading and writing succeeds without a peer. That gives a
    // blocked open on the other side its partner, and the close afterwards lets a blocked reader
    // see the end of the data.
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  auto r = run_quillet(args);
  {
    // The flag changes under the mutex the watchdog waits with; otherwise the change could fall
    // between its check and its sleep, and the wake-up would be lost.
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  // The watchdog uses mu, cv and done by reference, so it has to be joined before this function
  // returns.
  watchdog.join();
  return r;
}

// In a workspace another user can write, a link planted at the name of a
// file quillet writes, or a FIFO given for one it reads, must neither reach
// the link's target nor hold the run.
TEST(Program, PlantedLinksAndFifosAreNeitherFollowedNorWaitedOn) {
  TempDir dir;
  write_file(dir / "client/a.bin", "abc");
  const std::string manifest =
      quillet_test::manifest_json({{"a.bin", 3, quillet_test::blake3_hex("abc")}});
  write_file(dir / "m.json", manifest);
  const fs::path victim = dir / "victim.txt";
  // Every planted link leads here. Any write through a link would change these bytes, which are
  // compared after each row.
  write_file(victim, "keep");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path ws = dir / "ws";
  fs::create_directories(ws);
  const fs::path cache = ws / "hash-cache.json";
  const fs::path progress = ws / "hasher-progress.json";
  const fs::path output = ws / "result.json";
  // Seconds since the epoch, taken once; the planted names below are counted from this value.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The names a run in the next minute picks for its temporary cache and
  // for the copy of a corrupt one.
  auto plant_timed = [&](const std::string& infix) {
    // From two seconds back to 59 ahead, 62 links for each infix, such as hash-cache.json.tmp-
    // followed by the seconds. Covering a range is needed because the test cannot know in which
    // second the run will pick its name.
    for (auto s = now - 2; s < now + 60; ++s) {
      fs::create_symlink(victim, ws / ("hash-cache.json." + infix + std::to_string(s)));
    }
  };
  auto args = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {"--client-dir", (dir / "client").string(), "--manifest",
                                  (dir / "m.json").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct Row {
    std::string name;
    // Called just before the row's own run, so that a row meets only its own obstacles. The
    // argument lists, by contrast, are built for all rows up front.
    std::function<void()> plant;
    std::vector<std::string> args;
    std::string err;  // empty: the run succeeds
  };
  const std::string loop = "Too many levels of symbolic links";
  // Two outcomes are expected. A path given by the caller that is a link or FIFO fails the run
  // with a message. A link at a temporary name the run chooses itself must not stop it. The output
  // FIFO gives "No such device or address", the error of a non-blocking open for writing when
  // nobody reads.
  const Row rows[] = {
      {"manifest FIFO",
       [] {},
       {"--client-dir", (dir / "client").string(), "--manifest", fifo.string()},
       "Failed to read manifest '" + fifo.string() + "': not a regular file\n"},
      {"manifest link",
       [&] { fs::create_symlink(dir / "m.json", ws / "m-link.json"); },
       {"--client-dir", (dir / "client").string(), "--manifest", (ws / "m-link.json").string()},
       "Failed to read manifest '" + (ws / "m-link.json").string() + "': " + loop + "\n"},
      {"cache FIFO", [] {}, args({"--cache", fifo.string()}),
       "Failed to read cache '" + fifo.string() + "': not a regular file\n"},
      {"output FIFO", [] {}, args({"--output", fifo.string()}),
       "Failed to write scan output to '" + fifo.string() + "': No such device or address\n"},
      {"output link", [&] { fs::create_symlink(victim, output); },
       args({"--output", output.string()}),
       "Failed to write scan output to '" + output.string() + "': " + loop + "\n"},
      {"progress temporary", [&] { fs::create_symlink(victim, ws / "hasher-progress.json.tmp"); },
       args({"--progress", progress.string()}), ""},
      {"cache temporary", [&] { plant_timed("tmp-"); }, args({"--cache", cache.string()}), ""},
      {"corrupt cache copy",
       [&] {
         // Text that does not parse makes the run put the old cache aside under a corrupt- name,
         // which is where the links wait. The row still expects success, so a broken cache is
         // replaced and does not end the run.
         write_file(cache, "{not json");
         plant_timed("corrupt-");
       },
       args({"--cache", cache.string()}), ""},
  };
  for (const Row& row : rows) {
    row.plant();
    auto r = run_not_held_by(fifo, row.args);
    EXPECT_EQ(r.exit_code, row.err.empty() ? 0 : 1) << row.name << ": " << r.err;
    if (!row.err.empty()) {
      // Compared only for rows that must fail; for the others the exit code check above shows the
      // error text if there is one.
      EXPECT_EQ(r.err, row.err) << row.name;
    }
    EXPECT_EQ(read_file(victim), "keep") << row.name;
    for (const fs::path& written : {cache, progress}) {
      // symlink_status looks at the entry itself. A plain status call would follow a link and
      // report the victim, a regular file, and so hide the very fault looked for.
      if (fs::exists(fs::symlink_status(written))) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << row.name << " " << written;
      }
    }
    // Clears links, caches and results so that the next row starts with an empty workspace.
    // Removing a link leaves its target alone, so the victim stays for the next comparison.
    for (const auto& e : fs::directory_iterator(ws)) fs::remove(e.path());
  }
}

// Every entry below a folder (links as links) with each file's bytes.
std::map<std::string, std::string> folder_snapshot(const fs::path& folder) {
  // Keyed by relative path and sorted, so two snapshots compare equal whatever order the folder
  // was listed in.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = fs::relative(it->path(), folder).string();
    // Has to come first: is_regular_file follows links, so a link to a file would otherwise be
    // recorded with its target's bytes.
    if (it->is_symlink()) {
      out[relative] = "link to " + fs::read_symlink(it->path()).string();
    } else {
      out[relative] = it->is_regular_file() ? read_file(it->path()) : "folder";
    }
  }
  return out;
}

// The launcher hands over the workspace it checked, open. Swapped for a link
// to another folder of the player's after that check, the path leads there,
// but the run reads and writes only in the folder it was handed; and a
// handed descriptor that is no open folder ends the run before any file.
TEST(Program, AHandedWorkspaceIsWhereTheRunWorksWhateverItsPathLeadsTo) {
  TempDir dir;
  write_file(dir / "client/a.bin", "abc");
  const std::string manifest =
      quillet_test::manifest_json({{"a.bin", 3, quillet_test::blake3_hex("abc")}});
  const fs::path ws = dir / "client/.pelmo-updater";
  write_file(ws / "update-manifest.json", manifest);
  // The folder the swapped path will lead to. It holds a manifest and a result under the same
  // names the run uses, so work done through the path would succeed quietly and show up only as a
  // change here.
  const fs::path victim = dir / "victim";
  write_file(victim / "update-manifest.json", manifest);
  write_file(victim / "scan-result.json", "the player's own scan-result.json");
  write_file(victim / "notes.txt", "the player's notes");
  const auto victim_before = folder_snapshot(victim);
  const std::vector<std::string> args = {"--client-dir", (dir / "client").string(),
                                         "--manifest",   (ws / "update-manifest.json").string(),
                                         "--cache",      (ws / "hash-cache.json").string(),
                                         "--output",     (ws / "scan-result.json").string(),
                                         "--progress",   (ws / "hasher-progress.json").string()};

  // Opened before the swap. A descriptor stays bound to the folder itself, so the rename below
  // does not move it to another one.
  int checked = ::open(ws.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(checked, 0);
  const fs::path moved = dir / "client/moved-away";
  // After these two steps the path in the arguments leads to the victim, while the descriptor
  // still refers to the folder now called moved-away.
  fs::rename(ws, moved);
  fs::create_directory_symlink(victim, ws);
  quillet_test::HandedWorkspace handed{checked, ws.string()};
  auto r = quillet_test::run_quillet_handed(args, &handed);
  ::close(checked);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Compares names, contents and links at once, so an extra file such as a cache or a leftover
  // temporary would fail this too.
  EXPECT_EQ(folder_snapshot(victim), victim_before);
  for (const char* name : {"scan-result.json", "hash-cache.json", "hasher-progress.json"}) {
    EXPECT_TRUE(fs::is_regular_file(moved / name)) << name;
  }
  EXPECT_EQ(Json::parse(read_file(moved / "scan-result.json"))["summary"]["healthyFiles"], 1);

  // An open descriptor of the wrong kind: valid for reading, but a regular file. The run has to
  // notice this itself, since opening it raised no error.
  int file = ::open((dir / "client/a.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  quillet_test::HandedWorkspace not_a_folder{file, ws.string()};
  auto refused = quillet_test::run_quillet_handed(args, &not_a_folder);
  ::close(file);
  EXPECT_EQ(refused.exit_code, 1);
  // The message quotes the workspace path handed along with the descriptor.
  EXPECT_EQ(refused.err, "Failed to open workspace '" + ws.string() + "': Not a directory\n");
  EXPECT_EQ(folder_snapshot(victim), victim_before);
}

// The launcher hands over the game folder it checked, open, beside the
// workspace. Exchanged for a healthy copy after that check, the path leads
// there, but the run hashes the folder it was handed, whose a.bin changed;
// and a handed descriptor that is no open folder ends the run.
TEST(Program, AHandedClientFolderIsWhatTheRunHashesWhateverItsPathLeadsTo) {
  TempDir dir;
  // One letter apart and of equal length, so the size check cannot tell the two files apart and
  // the result depends on which folder was hashed.
  write_file(dir / "client/a.bin", "abd");
  write_file(dir / "copy/a.bin", "abc");
  const std::string manifest =
      quillet_test::manifest_json({{"a.bin", 3, quillet_test::blake3_hex("abc")}});
  const fs::path ws = dir / "workspace";
  write_file(ws / "update-manifest.json", manifest);
  const std::vector<std::string> args = {"--client-dir", (dir / "client").string(),
                                         "--manifest",   (ws / "update-manifest.json").string(),
                                         "--cache",      (ws / "hash-cache.json").string(),
                                         "--output",     (ws / "scan-result.json").string(),
                                         "--progress",   (ws / "hasher-progress.json").string()};
  pelmo::UniqueFd checked_ws(::open(ws.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  pelmo::UniqueFd checked(::open((dir / "client").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(checked_ws && checked);
  // Swaps the two names in one step. Afterwards dir/client holds the healthy abc, and the
  // descriptor opened above refers to the folder now named copy, which holds abd.
  ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "client").c_str(), AT_FDCWD, (dir / "copy").c_str(),
                        RENAME_EXCHANGE),
            0);
  // The third value is the open client folder. Handing it over is what separates this run from one
  // that has only the workspace.
  quillet_test::HandedWorkspace handed{checked_ws.get(), ws.string(), checked.get()};
  auto r = quillet_test::run_quillet_handed(args, &handed);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Json found = Json::parse(read_file(ws / "scan-result.json"));
  // One modified file means abd was hashed, the content of the handed folder. Going by the path
  // would have found a healthy file.
  EXPECT_EQ(found["summary"]["modifiedFiles"], 1) << found.dump();
  // The result still names the client folder by the path in the arguments, although another folder
  // now stands there.
  EXPECT_EQ(found["clientRoot"], (dir / "client").string());

  // Any regular file would do here. The workspace descriptor stays valid, so the refusal can only
  // be about the client folder.
  pelmo::UniqueFd file(::open((dir / "copy/a.bin").c_str(), O_RDONLY | O_CLOEXEC));
  quillet_test::HandedWorkspace not_a_folder{checked_ws.get(), ws.string(), file.get()};
  auto refused = quillet_test::run_quillet_handed(args, &not_a_folder);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "Failed to open client folder '" + (dir / "client").string() + "': Not a directory\n");
}

// A file of four TiB that lies in no block (a hole throughout): hashing it
// takes the hasher minutes, so a run over it is one that is under way.
std::vector<ManifestFile> add_endless_file(const fs::path& client) {
  // The braces make the shift a 64-bit one: 4 << 40 is 4398046511104, far beyond a 32-bit int.
  constexpr std::uint64_t kSize = std::uint64_t{4} << 40;
  fs::create_directories(client);
  { std::ofstream(client / "endless.pak"); }
  // Extends the empty file without writing data, so it takes up hardly any disk space while its
  // length counts in full. The stream in the block above is closed before this.
  fs::resize_file(client / "endless.pak", kSize);
  return {{"endless.pak", kSize, std::string(64, '0')}};
}

constexpr const char* kLauncherEnded =
    "The launcher that started this run has ended; the run stops.\n";

// Ends within a few seconds, or is killed and counts as not ended.
std::optional<quillet_test::ProcessResult> ends_soon(quillet_test::TiedRun& run) {
  // Filled in by the polling lambda, so the value that ended the wait is the one returned and the
  // run is not asked a second time.
  std::optional<quillet_test::ProcessResult> ended;
  if (pelmo::test::eventually(
          [&] { return (ended = quillet_test::tied_run_ended(run)).has_value(); },
          std::chrono::seconds(15), std::chrono::milliseconds(20))) {
    return ended;
  }
  // Reached after 15 seconds without an end. The run is ended here, so the caller has no process
  // to clean up when it gets an empty result.
  quillet_test::end_tied_run(run);
  return std::nullopt;
}

// The launcher ends (killed, say) while the run hashes: the run stops long
// before its work is done, and leaves no result.
TEST(Program, ARunEndsWithTheLauncherThatStartedIt) {
  TempDir dir;
  write_file(dir / "m.json", quillet_test::manifest_json(add_endless_file(dir / "client")));
  // The returned lifeline descriptor stands for the launcher: closing it below is how the
  // launcher's end looks to the run. The exchange leaves -1 behind, so no later call closes a
  // number that may by then belong to another file.
  quillet_test::TiedRun run = quillet_test::start_quillet_tied(
      {"--client-dir", (dir / "client").string(), "--manifest", (dir / "m.json").string(),
       "--output", (dir / "result.json").string(), "--progress", (dir / "progress.json").string()},
      nullptr);
  // The progress file shows that the run is under way; cutting the lifeline earlier would test
  // only the start. The text after the macro is evaluated only on failure, so the run is ended
  // there just when it never got this far.
  ASSERT_TRUE(pelmo::test::eventually([&] { return fs::exists(dir / "progress.json"); },
                                      std::chrono::seconds(60)))
      << quillet_test::end_tied_run(run).err;
  ::close(std::exchange(run.lifeline, -1));
  auto ended = ends_soon(run);
  ASSERT_TRUE(ended) << "the run went on without its launcher";
  EXPECT_EQ(ended->exit_code, 1);
  EXPECT_EQ(ended->err, kLauncherEnded);
  // The absent result shows that the run stopped partway and did not hurry to an early finish.
  EXPECT_FALSE(fs::exists(dir / "result.json"));
}

// Two runs handed one workspace (two launchers' checks of one game
// folder): the second waits, touching nothing there, until the first has
// ended, here with its launcher; then it runs.
TEST(Program, ARunInAHandedWorkspaceWaitsUntilTheRunBeforeItHasEnded) {
  TempDir dir;
  const fs::path client = dir / "client", ws = client / ".pelmo-updater";
  // Keeps the first run busy for as long as the second has to be seen waiting.
  std::vector<ManifestFile> files = add_endless_file(client);
  write_file(client / "a.bin", "abc");
  const ManifestFile small{"a.bin", 3, quillet_test::blake3_hex("abc")};
  files.push_back(small);
  // The first manifest lists both files, the second only a.bin, so the second run is short once it
  // may start and its healthy count must be 1.
  write_file(ws / "first-manifest.json", quillet_test::manifest_json(files));
  write_file(ws / "second-manifest.json", quillet_test::manifest_json({small}));
  // Manifest, result and progress are named after the run, so the test can tell which run wrote
  // what. The cache is the one file both would write.
  auto args = [&](const std::string& run) {
    return std::vector<std::string>{"--client-dir", client.string(),
                                    "--manifest",   (ws / (run + "-manifest.json")).string(),
                                    "--cache",      (ws / "hash-cache.json").string(),
                                    "--output",     (ws / (run + "-result.json")).string(),
                                    "--progress",   (ws / (run + "-progress.json")).string()};
  };
  pelmo::UniqueFd handed_fd(::open(ws.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(handed_fd);
  // The lock is looked up by the inode number of the workspace folder.
  struct stat folder {};
  ASSERT_EQ(::fstat(handed_fd.get(), &folder), 0);
  quillet_test::HandedWorkspace handed{handed_fd.get(), ws.string()};

  quillet_test::TiedRun first = quillet_test::start_quillet_tied(args("first"), &handed);
  ASSERT_TRUE(pelmo::test::eventually([&] { return fs::exists(ws / "first-progress.json"); },
                                      std::chrono::seconds(60)))
      << quillet_test::end_tied_run(first).err;
  // The whole list is compared, so the first run must be the lock's only holder, not just one
  // among several.
  EXPECT_EQ(pelmo::test::flock_users(folder.st_ino).holders, std::vector<pid_t>{first.pid});

  quillet_test::TiedRun second = quillet_test::start_quillet_tied(args("second"), &handed);
  // Looks for the second run's own process id, so some other waiter on the same inode would not
  // count.
  auto waiting = [&] {
    auto waiters = pelmo::test::flock_users(folder.st_ino).waiters;
    return std::find(waiters.begin(), waiters.end(), second.pid) != waiters.end();
  };
  // Also ends when the second run has died, which saves the full 30 seconds. The next check then
  // tells waiting from dead.
  EXPECT_TRUE(pelmo::test::eventually([&] { return waiting() || pelmo::test::is_dead(second.pid); },
                                      std::chrono::seconds(30)));
  EXPECT_TRUE(waiting()) << "the second run did not wait for the first";
  // Neither file may exist while the run waits. The check comes before the first run is released,
  // since both could appear at any time after that.
  EXPECT_FALSE(fs::exists(ws / "second-progress.json"));
  EXPECT_FALSE(fs::exists(ws / "second-result.json"));

  ::close(std::exchange(first.lifeline, -1));
  // The first run ends only because its lifeline was closed on the line above. Its exit is the
  // moment the second run may go on.
  auto first_ended = ends_soon(first);
  ASSERT_TRUE(first_ended) << "the first run went on without its launcher";
  EXPECT_EQ(first_ended->err, kLauncherEnded);
  std::optional<quillet_test::ProcessResult> second_ended;
  ASSERT_TRUE(pelmo::test::eventually(
      [&] { return (second_ended = quillet_test::tied_run_ended(second)).has_value(); },
      std::chrono::seconds(60)))
      << quillet_test::end_tied_run(second).err;
  // Success here shows that a run which ended early does not leave the workspace locked.
  EXPECT_EQ(second_ended->exit_code, 0) << second_ended->err;
  EXPECT_EQ(Json::parse(read_file(ws / "second-result.json"))["summary"]["healthyFiles"], 1);
}

// Folders beside the client files that the scan cannot list by their path,
// or not at all: one that no manifest file lies in leaves the scan as it is;
// one that a manifest file lies in fails it.
TEST(Program, FoldersThatCannotBeListedStopTheScanOnlyWhereAManifestFileLies) {
  // Each row adds one obstacle to the same two healthy files. The locked folder is taken away
  // after make has run, since nothing could be created in it afterwards without root's rights.
  struct Row {
    const char* name;
    std::function<void(const fs::path& client)> make;
    const char* locked;  // a folder made unlistable, or null
    std::string err;     // empty: the run succeeds
  };
  const Row rows[] = {
      {"a chain deeper than PATH_MAX",
       [](const fs::path& c) { pelmo::test::make_deep_chain((c / "screens").string()); }, nullptr,
       ""},
      {"a folder that cannot be listed",
       [](const fs::path& c) { write_file(c / "junk/deep/x.bin", "x"); }, "junk", ""},
      {"a manifest file's folder that cannot be listed", [](const fs::path&) {}, "data",
       "Failed to enumerate '{client}/data': Permission denied\n"},
  };
  for (const Row& row : rows) {
    // A new folder for every row, so neither obstacles nor results carry over.
    TempDir dir;
    const fs::path client = dir / "client";
    write_file(client / "data/a.bin", "abc");
    write_file(client / "b.bin", "b");
    row.make(client);
    write_file(dir / "m.json",
               quillet_test::manifest_json({{"data/a.bin", 3, quillet_test::blake3_hex("abc")},
                                            {"b.bin", 1, quillet_test::blake3_hex("b")}}));
    if (row.locked) fs::permissions(client / row.locked, fs::perms::none);
    // Root may list a folder whatever its mode bits say, so these runs go through a helper under
    // which the modes count even when the tests run as root.
    auto r = quillet_test::run_quillet_bound_by_file_modes(
        {"--client-dir", client.string(), "--manifest", (dir / "m.json").string(), "--output",
         (dir / "result.json").string()});
    // Given back at once, before any check can leave the test, so that the temporary folder can be
    // emptied again.
    if (row.locked) fs::permissions(client / row.locked, fs::perms(0755));
    std::string err = row.err;
    // The row's text is fixed before the folder exists, so its path is filled in here. The 8 is
    // the length of {client}, and the canonical path is used because that is the form the message
    // is expected to quote.
    if (auto at = err.find("{client}"); at != std::string::npos)
      err.replace(at, 8, fs::canonical(client).string());
    EXPECT_EQ(r.exit_code, err.empty() ? 0 : 1) << row.name;
    EXPECT_EQ(r.err, err) << row.name;
    if (err.empty()) {
      // With exceptions switched off, a missing or broken result gives a value that is no object.
      // The check below then fails for this row and the loop goes on.
      Json result = Json::parse(read_file(dir / "result.json"), nullptr, false);
      EXPECT_TRUE(result.is_object() && result["summary"]["healthyFiles"] == 2) << row.name;
    }
  }
}

// Names that differ only in letter case: the scan judges the file the
// manifest path names, by the rule placing follows (its own spelling where
// there is such a file), whichever twin the folder lists last; and a change
// to that file after a fully healthy scan is seen, not answered from the
// cache's fingerprint.
TEST(Program, OfTwinsTheFileTheManifestPathNamesIsJudged) {
  TempDir dir;
  const fs::path client = dir / "client";
  const std::string genuine = quillet_test::pattern_bytes(5000, 1);
  // Returns the name of the twin, which differs from a.pak only in letter case and comes later in
  // the folder's listing. Both start with the same bytes, so the first scan is healthy whichever
  // one is read.
  std::string twin =
      pelmo::test::twin_listed_after((client / "data").string(), "a.pak", genuine, genuine);
  write_file(dir / "m.json", quillet_test::manifest_json({{"data/a.pak", genuine.size(),
                                                           quillet_test::blake3_hex(genuine)}}));
  const std::vector<std::string> args = {"--client-dir", client.string(),
                                         "--manifest",   (dir / "m.json").string(),
                                         "--cache",      (dir / "cache.json").string(),
                                         "--output",     (dir / "result.json").string()};
  auto status_of_a = [&] {
    auto r = run_quillet(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The manifest has one entry, so files[0] is data/a.pak. The result file is rewritten by each
    // run and read straight after it.
    return Json::parse(read_file(dir / "result.json"))["files"][0]["status"].get<std::string>();
  };
  EXPECT_EQ(status_of_a(), "healthy");
  // The stored fingerprint means that the next scan could be answered without looking at single
  // files. Without it the second half would not test that shortcut.
  ASSERT_TRUE(Json::parse(read_file(dir / "cache.json"))["inventoryFingerprint"].is_string());

  // Again 5000 bytes, so the size gives nothing away. The time is then set to a fixed value, so
  // the test does not depend on how finely the file system records times.
  write_file(client / "data/a.pak", quillet_test::pattern_bytes(5000, 2));
  quillet_test::set_mtime(client / "data/a.pak", 1700000000);
  // The twin still holds the genuine bytes, so healthy here would mean that the wrong file was
  // judged or that an old answer was used.
  EXPECT_EQ(status_of_a(), "modified") << "twin " << twin;
  // The twin has to come through the scans unchanged.
  EXPECT_EQ(read_file(client / ("data/" + twin)), genuine);
}

// Puts other bytes at the file's path, as a file of `owner` that carries the
// old file's times: what another user who may write into the folder can do,
// since the owner of a file may set its times to any value.
void replace_keeping_times(const fs::path& file, const std::string& bytes, uid_t owner) {
  // Read before anything is written, since these are the times the new file must carry.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Placed beside the old file, so the rename stays within one file system and replaces it in a
  // single step.
  const fs::path fresh = file.string() + ".new";
  write_file(fresh, bytes);
  ASSERT_EQ(::chown(fresh.c_str(), owner, owner), 0);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Comes after the write, which sets a new modification time. The rename that follows leaves this
  // time as it is, so path, size and modification time match the old file while owner and inode
  // differ.
  ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), times, 0), 0);
  fs::rename(fresh, file);
}

// A client file that neither the player nor root owns is hashed, neither
// answered from its cache entry nor from the fast path, where the file
// system keeps modes: its owner may have changed it and set its time back.
// A handed workspace that others may write stands for a file system that
// keeps none, where owners say nothing and the cache answers as before.
// Files of the player's own are answered from the cache either way.
TEST(Program, AClientFileOfAnotherOwnerIsHashedWhereModesAreKept) {
  // Giving a file to another user needs special rights, so without them the test is skipped and
  // not reported as failed.
  if (!pelmo::test::can_change_owners()) GTEST_SKIP() << pelmo::test::kNeedsRootToChangeOwners;
  struct Row {
    const char* name;
    std::optional<fs::perms> handed;  // the handed workspace's modes; none: a run by hand
    bool folder_grew;  // a new file beside: no fast path, the cache entry would answer
    const char* status;
    const char* cause;
  };
  const fs::perms others_may_write = fs::perms::all;
  // Together these bits are 0755: others may read and enter the workspace but not write to it. The
  // value above is 0777.
  const fs::perms owner_only = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
  const Row rows[] = {
      {"by hand, fast path", std::nullopt, false, "modified", "blake3_mismatch"},
      {"by hand, cache entry", std::nullopt, true, "modified", "blake3_mismatch"},
      {"modes kept, fast path", owner_only, false, "modified", "blake3_mismatch"},
      {"modes kept, cache entry", owner_only, true, "modified", "blake3_mismatch"},
      {"no modes, fast path", others_may_write, false, "healthy", "cache_hit"},
      {"no modes, cache entry", others_may_write, true, "healthy", "cache_hit"},
  };
  const std::string genuine = quillet_test::pattern_bytes(5000, 1);
  std::string changed = genuine;
  // Flips one bit in the middle. The length stays 5000, so only hashing can show the change.
  changed[2500] = static_cast<char>(changed[2500] ^ 1);
  for (const Row& row : rows) {
    TempDir dir;
    const fs::path client = dir / "client";
    const fs::path ws = client / ".pelmo-updater";
    write_file(client / "data/a.pak", genuine);
    write_file(client / "b.pak", "b");
    write_file(ws / "update-manifest.json",
               quillet_test::manifest_json(
                   {{"data/a.pak", genuine.size(), quillet_test::blake3_hex(genuine)},
                    {"b.pak", 1, quillet_test::blake3_hex("b")}}));
    // Runs by hand have no handed folder, and their workspace gets the ordinary 0755.
    fs::permissions(ws, row.handed.value_or(owner_only));
    const std::vector<std::string> args = {"--client-dir", client.string(),
                                           "--manifest",   (ws / "update-manifest.json").string(),
                                           "--cache",      (ws / "hash-cache.json").string(),
                                           "--output",     (ws / "scan-result.json").string()};
    auto scan = [&] {
      // Opened anew for each scan and closed after it. A run by hand is given a null pointer, so
      // there this descriptor goes unused.
      quillet_test::HandedWorkspace handed{::open(ws.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                                           ws.string()};
      auto r = quillet_test::run_quillet_handed(args, row.handed ? &handed : nullptr);
      ::close(handed.fd);
      EXPECT_EQ(r.exit_code, 0) << row.name << ": " << r.err;
      return Json::parse(read_file(ws / "scan-result.json"));
    };
    // The first scan sees only files of the test's own user. It fills the cache entries and, since
    // both files are healthy, stores the fingerprint checked next.
    ASSERT_EQ(scan()["summary"]["healthyFiles"], 2) << row.name;
    ASSERT_TRUE(Json::parse(read_file(ws / "hash-cache.json"))["inventoryFingerprint"].is_string())
        << row.name;

    // The number only has to be a user id that is neither root's nor that of the user running the
    // scan.
    replace_keeping_times(client / "data/a.pak", changed, 61002);
    // An added file changes the folder's inventory, so the stored fingerprint no longer matches
    // and the cache entries are consulted one by one. This is what separates the two rows of each
    // pair.
    if (row.folder_grew) write_file(client / "screens/shot.png", "png");
    Json files = scan()["files"];
    EXPECT_EQ(files[0]["status"], row.status) << row.name;
    EXPECT_EQ(files[0]["verificationCause"], row.cause) << row.name;
    EXPECT_EQ(files[0]["usedCachedHash"], std::string(row.cause) == "cache_hit") << row.name;
    // b.pak keeps its owner and must come from the cache in every row. This shows that one foreign
    // file does not cause the whole folder to be hashed again.
    EXPECT_EQ(files[1]["verificationCause"], "cache_hit") << row.name;
  }
}

// A client folder with one of every kind of file the scan meets.
class Fixture {
 public:
  // Builds the folder first and the manifest last, because the manifest quotes digests of files
  // made here. Some files differ from their entry on purpose: short.pak has 3 bytes where 5 are
  // listed, and modified.pak has the right length but other bytes.
  Fixture() {
    fs::create_directories(client_);
    healthy_ = add("Data/healthy.pak", quillet_test::pattern_bytes(3000, 1));
    add("Data/modified.pak", quillet_test::pattern_bytes(4000, 2));
    add("Data/short.pak", "abc");
    add("textures/stone.dds", quillet_test::pattern_bytes(2048, 3));
    add("system.cfg", "my own settings");
    add("screens/shot.png", "png");
    add("log.txt", "log");
    add(".pelmo-updater/update-manifest.json", "{}");
    add("Maps/real/world.map", "map");
    write_file(dir_ / "outside.pak", "outside");
    // Both links have relative targets inside the client folder, and those targets match their
    // manifest entries. If links were followed, the entries would come out healthy; they are
    // expected as missing.
    symlink("healthy.pak", (client_ / "Data/linked.pak").c_str());
    symlink("real", (client_ / "Maps/linkdir").c_str());
    mkfifo((client_ / "Data/pipe.dat").c_str(), 0644);

    // Pattern 9 where the folder holds pattern 2, both 4000 bytes long, so this file passes the
    // size check and fails only on its digest.
    std::string modified_expected = quillet_test::blake3_hex(quillet_test::pattern_bytes(4000, 9));
    // Fifteen entries, of which two are excluded: screens/shot.png by the manifest's own list and
    // LOG.TXT by a built-in exclusion. Backslashes and changed letter case test how paths are
    // matched, and ../outside.pak names an existing file with the right digest that lies outside
    // the client folder.
    files_ = {
        {"Data\\healthy.pak", 3000, healthy_, "required"},
        {"Data/missing.pak", 10, std::string(64, '1'), "critical"},
        {"Data/modified.pak", 4000, modified_expected, "critical"},
        {"Data/short.pak", 5, std::string(64, '2'), "optional"},
        {"screens/shot.png", 3, std::string(64, '3'), "optional"},
        {"LOG.TXT", 3, std::string(64, '4'), "required"},
        {"system.cfg", 99, std::string(64, '5'), "required"},
        {"pub.key", 7, std::string(64, '6'), "critical"},
        {"chat.log", 7, std::string(64, '7'), "required"},
        {"Data/linked.pak", 3000, healthy_, "required"},
        {"Maps/linkdir/world.map", 3, quillet_test::blake3_hex("map"), "required"},
        {"Data/pipe.dat", 0, quillet_test::blake3_hex(""), "required"},
        {"Textures\\Stone.DDS", 2048,
         quillet_test::blake3_hex(quillet_test::pattern_bytes(2048, 3)), "required"},
        {"../outside.pak", 7, quillet_test::blake3_hex("outside"), "required"},
        {"Maps/real/world.map", 3, quillet_test::blake3_hex("map"), "required"},
    };
    // Replaces the {} written at this same path above. The last two lists are the excluded paths
    // and the paths to repair if missing, spelled differently from the file entries so that they
    // must be normalised to match.
    write_file(manifest_,
               quillet_test::manifest_json(files_, {"Screens\\Shot.PNG"}, {"PUB.KEY", "chat.log"}));
  }

  std::vector<std::string> args() const {
    return {"--client-dir", client_.string(),  "--manifest", manifest_.string(),
            "--cache",      cache_.string(),   "--output",   output_.string(),
            "--progress",   progress_.string()};
  }
  Json result() const { return Json::parse(read_file(output_)); }
  const fs::path& client() const { return client_; }
  const fs::path& cache() const { return cache_; }
  const fs::path& progress() const { return progress_; }
  const std::string& healthy_digest() const { return healthy_; }

 private:
  // Returns the digest of what was written; the constructor keeps it only for healthy.pak.
  std::string add(const std::string& rel, const std::string& content) {
    write_file(client_ / rel, content);
    return quillet_test::blake3_hex(content);
  }
  // Must stay the first member: the paths below are initialised from it, and client_ is in turn
  // used by the constructor body.
  TempDir dir_;
  fs::path client_ = dir_ / "client";
  fs::path manifest_ = dir_ / "client/.pelmo-updater/update-manifest.json";
  fs::path cache_ = dir_ / "client/.pelmo-updater/hash-cache.json";
  fs::path output_ = dir_ / "client/.pelmo-updater/scan-result.json";
  fs::path progress_ = dir_ / "client/.pelmo-updater/hasher-progress.json";
  std::vector<ManifestFile> files_;
  std::string healthy_;
};

// The two actual values are Json and not plain types, so that a caller can pass null for a size or
// digest the scan did not take.
Json file_result(const std::string& path, const std::string& policy, std::uint64_t size,
                 const std::string& expected, Json actual_size, Json actual_blake3,
                 const std::string& status, bool cached, const std::string& cause) {
  return {{"path", path},
          {"policy", policy},
          {"expectedSize", size},
          {"expectedBlake3", expected},
          {"actualSize", actual_size},
          {"actualBlake3", actual_blake3},
          {"status", status},
          {"usedCachedHash", cached},
          {"verificationCause", cause}};
}

// The blob path follows from the digest, so a wrong expectedBlake3 would show up in two members.
Json repair(const std::string& path, const std::string& policy, const std::string& reason,
            std::uint64_t size, const std::string& blake3) {
  return {{"path", path},         {"policy", policy},         {"reason", reason},
          {"expectedSize", size}, {"expectedBlake3", blake3}, {"blobPath", "blobs/" + blake3}};
}

TEST(Program, FixtureFolderGivesTheExpectedResult) {
  Fixture fx;
  auto r = run_quillet(fx.args());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  Json doc = fx.result();
  const Json null = nullptr;
  std::string modified_actual = quillet_test::blake3_hex(quillet_test::pattern_bytes(4000, 2));
  std::string modified_expected = quillet_test::blake3_hex(quillet_test::pattern_bytes(4000, 9));
  std::string stone = quillet_test::blake3_hex(quillet_test::pattern_bytes(2048, 3));
  std::string map = quillet_test::blake3_hex("map");
  std::string h = fx.healthy_digest();
  // Results come in manifest order, with the two excluded entries left out. Paths keep the
  // manifest's spelling, even for Textures\\Stone.DDS, which was found as textures/stone.dds. A
  // size mismatch leaves the digest null, so that file was not hashed.
  Json files = Json::array({
      file_result("Data\\healthy.pak", "required", 3000, h, 3000, h, "healthy", false,
                  "cache_miss"),
      file_result("Data/missing.pak", "critical", 10, std::string(64, '1'), null, null, "missing",
                  false, "missing"),
      file_result("Data/modified.pak", "critical", 4000, modified_expected, 4000, modified_actual,
                  "modified", false, "blake3_mismatch"),
      file_result("Data/short.pak", "optional", 5, std::string(64, '2'), 3, null, "modified", false,
                  "size_mismatch"),
      file_result("system.cfg", "required", 99, std::string(64, '5'), 15, null, "healthy", false,
                  "preserved_protected_config"),
      file_result("pub.key", "critical", 7, std::string(64, '6'), null, null, "missing", false,
                  "missing"),
      file_result("chat.log", "required", 7, std::string(64, '7'), null, null, "healthy", false,
                  "preserved_protected_config"),
      file_result("Data/linked.pak", "required", 3000, h, null, null, "missing", false, "missing"),
      file_result("Maps/linkdir/world.map", "required", 3, map, null, null, "missing", false,
                  "missing"),
      file_result("Data/pipe.dat", "required", 0, quillet_test::blake3_hex(""), null, null,
                  "missing", false, "missing"),
      file_result("Textures\\Stone.DDS", "required", 2048, stone, 2048, stone, "healthy", false,
                  "cache_miss"),
      file_result("../outside.pak", "required", 7, quillet_test::blake3_hex("outside"), null, null,
                  "missing", false, "missing"),
      file_result("Maps/real/world.map", "required", 3, map, 3, map, "healthy", false,
                  "cache_miss"),
  });
  EXPECT_EQ(doc["files"], files);
  // The two modified and six missing files give eight actions, again in manifest order. Protected
  // files that were kept, system.cfg and the absent chat.log, need none. The reason reads
  // hash_mismatch where the file's cause reads blake3_mismatch.
  Json repairs = Json::array({
      repair("Data/missing.pak", "critical", "missing", 10, std::string(64, '1')),
      repair("Data/modified.pak", "critical", "hash_mismatch", 4000, modified_expected),
      repair("Data/short.pak", "optional", "size_mismatch", 5, std::string(64, '2')),
      repair("pub.key", "critical", "missing", 7, std::string(64, '6')),
      repair("Data/linked.pak", "required", "missing", 3000, h),
      repair("Maps/linkdir/world.map", "required", "missing", 3, map),
      repair("Data/pipe.dat", "required", "missing", 0, quillet_test::blake3_hex("")),
      repair("../outside.pak", "required", "missing", 7, quillet_test::blake3_hex("outside")),
  });
  EXPECT_EQ(doc["repairActions"], repairs);
  // Of 13 files, 5 are healthy, 6 missing and 2 modified. The critical ones are missing.pak,
  // modified.pak and pub.key. The download is 7032 bytes, the sum of the expected sizes of all
  // repairs. Four cache misses include modified.pak, which was hashed although its cause is the
  // mismatch.
  Json summary = {{"expectedFiles", 13},
                  {"healthyFiles", 5},
                  {"missingFiles", 6},
                  {"modifiedFiles", 2},
                  {"criticalMismatches", 3},
                  {"bytesToDownload", 10 + 4000 + 5 + 7 + 3000 + 3 + 0 + 7},
                  {"diagnostics",
                   {{"missingFiles", 6},
                    {"sizeMismatchFiles", 1},
                    {"cacheHitFiles", 0},
                    {"cacheMissFiles", 4},
                    {"metadataChangedFiles", 0},
                    {"blake3MismatchFiles", 1}}}};
  EXPECT_EQ(doc["summary"], summary);
  EXPECT_EQ(doc["schemaVersion"], "pelmo-ruvo-client-scan.v1");
  EXPECT_EQ(doc["clientRoot"], fs::canonical(fx.client()).string());
  EXPECT_THAT(doc["scannedAt"].get<std::string>(), testing::MatchesRegex("20[0-9-]+T[0-9:.]+Z"));
  Json manifest = doc["manifest"];
  // The manifest's Screens\\Shot.PNG appears in lower case with a forward slash, sorted in among
  // the built-in names.
  EXPECT_EQ(manifest["excludedPaths"],
            Json::array({"data/guild_emblem.xml", "log.txt", "pelmo-ruvo", "pelmo-ruvo.exe",
                         "quillet", "quillet-x86_64-unknown-linux-gnu", "quillet.exe",
                         "screens/shot.png", "tools/quillet",
                         "tools/quillet-x86_64-unknown-linux-gnu", "tools/quillet.exe"}));
  // The manifest also listed chat.log, but that name does not come through, in line with its
  // absent file being counted as healthy above.
  EXPECT_EQ(manifest["repairIfMissingPaths"], Json::array({"pub.key"}));
  EXPECT_EQ(manifest["minimumLauncherVersion"], null);
  EXPECT_EQ(manifest["publishedAt"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(doc.size(), 7u);
  // Members in their fixed order, compact.
  EXPECT_THAT(
      read_file(fx.client() / ".pelmo-updater/scan-result.json"),
      testing::StartsWith("{\"schemaVersion\":\"pelmo-ruvo-client-scan.v1\",\"clientRoot\":"));

  // The cache holds the hashed files under their manifest spelling, and no
  // fingerprint after a scan with repairs.
  auto cache = Json::parse(read_file(fx.cache()));
  EXPECT_EQ(cache["inventoryFingerprint"], null);
  std::vector<std::string> keys;
  // Iteration over a Json object is sorted by key. The slash has a smaller byte value than the
  // backslash, so Data/modified.pak comes before Data\\healthy.pak.
  for (const auto& [k, v] : cache["entries"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Data/modified.pak", "Data\\healthy.pak",
                                            "Maps/real/world.map", "Textures\\Stone.DDS"}));
  auto progress = Json::parse(read_file(fx.progress()));
  EXPECT_EQ(progress["finished"], true);
  EXPECT_EQ(progress["files_total"], 13);
  EXPECT_EQ(progress["files_processed"], 13);
  // Fewer than the 13 processed: missing files, the preserved config and the file of the wrong
  // size were settled without hashing.
  EXPECT_EQ(progress["files_hashed"], 4);

  // The next run trusts the digests it cached.
  auto again = run_quillet(fx.args());
  ASSERT_EQ(again.exit_code, 0) << again.err;
  Json second = fx.result();
  // All four digests come from the cache, including that of modified.pak. A cached digest is still
  // compared with the manifest, so that file stays a mismatch, as the last check shows.
  EXPECT_EQ(second["summary"]["diagnostics"]["cacheHitFiles"], 4);
  EXPECT_EQ(second["summary"]["diagnostics"]["cacheMissFiles"], 0);
  EXPECT_EQ(second["files"][0]["usedCachedHash"], true);
  EXPECT_EQ(second["files"][2]["verificationCause"], "blake3_mismatch");
}

// The whole document must be one line with a single line end, so that a reader can take it line by
// line.
TEST(Program, WithoutOutputTheResultGoesToStandardOutput) {
  TempDir dir;
  write_file(dir / "client/a.bin", "abc");
  write_file(dir / "m.json",
             quillet_test::manifest_json({{"a.bin", 3, quillet_test::blake3_hex("abc")}}));
  auto r = run_quillet(
      {"--client-dir", (dir / "client").string(), "--manifest", (dir / "m.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_THAT(r.out, testing::EndsWith("}\n"));
  EXPECT_EQ(Json::parse(r.out)["summary"]["healthyFiles"], 1);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  std::vector<fs::path> left;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) left.push_back(e.path());
  // Counts everything below the folder, so a file quillet left behind under any name would be
  // noticed.
  EXPECT_EQ(left.size(), 3u);  // client, client/a.bin, m.json: no cache, no progress
}

// A client folder big enough that a scan takes a while, in dir/client, and
// its manifest in dir/m.json.
void make_busy_folder(const TempDir& dir, std::vector<ManifestFile>& files) {
  fs::path client = dir / "client";
  for (int i = 0; i < 3000; ++i) {
    // Spreads 3000 files over 37 folders. Sizes run from 4096 to at most 64095 bytes; for i = 8,
    // 63352 modulo 60000 is 3352, which gives 7448.
    std::string rel = "data/d" + std::to_string(i % 37) + "/f" + std::to_string(i) + ".bin";
    std::string content = quillet_test::pattern_bytes(
        static_cast<std::size_t>(4096 + (i * 7919) % 60000), static_cast<std::uint32_t>(i));
    write_file(client / rel, content);
    files.push_back({rel, content.size(), quillet_test::blake3_hex(content)});
  }
  quillet_test::write_pattern_file(client / "big/archive.pak", 200u << 20, 77);
  // The large file is 200 MiB, and its digest comes from the b3sum tool reading it from disk,
  // unlike the small ones, whose bytes are at hand.
  files.push_back({"big/archive.pak", 200u << 20, quillet_test::b3sum(client / "big/archive.pak")});
  write_file(dir / "m.json", quillet_test::manifest_json(files));
}

// A cache that was once there must exist and parse after each kill, so a new one has to replace
// the old in one step. Half the rounds begin without a cache, half with a complete one.
TEST(Program, KilledAtAnyMomentTheCacheStillParses) {
  TempDir dir;
  fs::path client = dir / "client";
  std::vector<ManifestFile> files;
  make_busy_folder(dir, files);
  fs::path cache = dir / "ws/hash-cache.json";
  std::vector<std::string> args = {
      "--client-dir", client.string(), "--manifest", (dir / "m.json").string(),
      "--cache",      cache.string(),  "--output",   (dir / "ws/result.json").string()};
  // Measures a complete run so that the kills below can be spread over its whole length on a
  // machine of any speed.
  auto timed = std::chrono::steady_clock::now();
  ASSERT_EQ(run_quillet(args).exit_code, 0);
  auto full_run = std::chrono::steady_clock::now() - timed;
  fs::remove(cache);

  // A fixed seed draws the same sequence each time; the delays still scale with the measured run.
  std::mt19937 random(20240501);
  bool cache_existed = false;
  auto kill_at_random = [&](int round) {
    // New times make files rehash, so each run does real work.
    for (std::size_t i = 0; i < files.size(); i += 97) {
      // Every 97th of the 3001 files, 31 in all, gets a time that differs from round to round, so
      // its cache entry no longer fits.
      quillet_test::set_mtime(client / files[i].path, 1700000000 + round);
    }
    // Up to 1.3 times the full run, so that some kills fall near or after the end, when the cache
    // is being written or has just been.
    auto limit = std::chrono::duration_cast<std::chrono::microseconds>(full_run * 1.3).count();
    auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, limit)(random));
    pid_t pid = quillet_test::spawn_quillet(args);
    std::this_thread::sleep_for(delay);
    // This signal cannot be caught, so the run gets no chance to tidy up. If it has already ended,
    // its process id stays reserved until the wait below, so the signal cannot hit another
    // process.
    kill(pid, SIGKILL);
    quillet_test::wait_for(pid);
    if (!fs::exists(cache)) {
      // No cache is acceptable only as long as none was ever seen; after that, a missing one means
      // the old file was removed before the new one was in place.
      EXPECT_FALSE(cache_existed) << "round " << round << ": the cache vanished";
      return;
    }
    cache_existed = true;
    // Parsed into the typed document, so a cut-off text and one with missing members both fail
    // here.
    auto doc = pelmo::json::from_text<ClientHashCacheDocument>(read_file(cache));
    EXPECT_TRUE(doc) << "round " << round << " after " << delay.count() << " us: " << doc.error();
  };
  // From no cache at all, then from a cache that must never be lost.
  for (int round = 0; round < 16; ++round) kill_at_random(round);
  // An undisturbed run leaves a complete cache, so from here on its absence is an error in each
  // round.
  ASSERT_EQ(run_quillet(args).exit_code, 0);
  cache_existed = true;
  for (int round = 16; round < 32; ++round) kill_at_random(round);
}

TEST(Program, ProgressFileAlwaysParsesAndEndsFinished) {
  TempDir dir;
  fs::path client = dir / "client";
  std::vector<ManifestFile> files;
  make_busy_folder(dir, files);
  fs::path progress = dir / "ws/hasher-progress.json";
  pid_t pid = quillet_test::spawn_quillet(
      {"--client-dir", client.string(), "--manifest", (dir / "m.json").string(), "--progress",
       progress.string(), "--output", (dir / "result.json").string()});
  int reads = 0;
  std::uint64_t last_processed = 0;
  int status = 0;
  for (;;) {
    // Asked before the file is read. Once this is true, the read that follows sees the final
    // snapshot; the other way round, the last snapshot read could date from before the end and the
    // finished check would fail by chance.
    bool ended = waitpid(pid, &status, WNOHANG) == pid;
    if (fs::exists(progress)) {
      // Read while the run may be writing. A snapshot written in place could be caught half done,
      // and the parse would then fail.
      auto snap = pelmo::json::from_text<HasherProgressSnapshot>(read_file(progress));
      ASSERT_TRUE(snap) << snap.error();
      // The count of processed files may stand still between two reads but must not go back.
      EXPECT_GE(snap->files_processed, last_processed);
      last_processed = snap->files_processed;
      ++reads;
      if (ended) {
        EXPECT_TRUE(snap->finished);
        EXPECT_TRUE(snap->started);
        // The totals are checked only on the last snapshot, where all 3001 files must have been
        // processed.
        EXPECT_EQ(snap->files_total, files.size());
        EXPECT_EQ(snap->files_processed, files.size());
      }
    }
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Guards against a run that wrote no progress at all, since the loop would then end without
  // having checked a snapshot.
  EXPECT_GE(reads, 1);
  // The temporary name beside the progress file must be gone once the run is over.
  EXPECT_FALSE(fs::exists(dir / "ws/hasher-progress.json.tmp"));
}

}  // namespace
}  // namespace pelmo::quillet
