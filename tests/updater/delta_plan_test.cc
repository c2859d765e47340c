// Plans from the release delta: when they decline, what they find, and what
// they leave in the hash cache.
#include "updater/delta_plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/client_fixture.h"

namespace pelmo::updater {
namespace {

using test::ClientFixture;
using test::read_file;
namespace fs = std::filesystem;

// Release 1.0.0 of three files, healthy on disk, its plan and cache kept.
struct DeltaCase {
  ClientFixture c;
  UpdateManifestOutput previous;
  DeltaCase() {
    c.write("a.bin", "aaa");
    c.write("b.bin", "bbbb");
    c.write("Data/c.bin", "ccccc");
    previous = ClientFixture::manifest({c.entry("a.bin"), c.entry("b.bin"), c.entry("Data/c.bin")});
    c.write_healthy_cache(previous);
  }
  UpdateManifestOutput next() const {
    UpdateManifestOutput m = previous;
    m.release_version = "1.1.0";
    m.signature.signature = "sig-1.1.0";
    return m;
  }
  Result<std::optional<ClientUpdatePlanOutput>> run(
      const UpdateManifestOutput& m,
      std::optional<ClientUpdatePlanOutput> base = std::nullopt) const {
    return prepare_delta_plan(c.folders(), base.value_or(ClientFixture::healthy_plan(previous)),
                              ClientFixture::channel_state(), m);
  }
  std::string log() const { return read_file(c.workspace() + "/client-verification.log"); }
};

TEST(DeltaPlan, OneChangedFileGivesItsRepair) {
  DeltaCase d;
  UpdateManifestOutput m = d.next();
  m.files[1].blake3 = std::string(64, 'f');  // b.bin has new content in this release
  m.files[1].blob_path = "blobs/new-b";
  auto plan = d.run(m);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_TRUE(*plan);
  ASSERT_EQ((*plan)->repair_actions.size(), 1u);
  EXPECT_EQ((*plan)->repair_actions[0].path, "b.bin");
  EXPECT_EQ((*plan)->repair_actions[0].reason, RepairReason::kHashMismatch);
  EXPECT_EQ((*plan)->repair_actions[0].download_url, "http://127.0.0.1:9/blobs/blobs/new-b");
  EXPECT_EQ((*plan)->summary, (ClientUpdateSummaryOutput{3, 2, 0, 1, 0, 4}));
  auto cache = d.c.cache();
  EXPECT_EQ(cache.manifest_signature, manifest_signature_key(m));
  EXPECT_TRUE(
      d.log().ends_with("Delta verification accepted changed_files=1 local_drift_files=0 "
                        "healthy_delta_files=0 repair_files=1\r\n"))
      << d.log();
}

TEST(DeltaPlan, DeclinesLeaveTheCacheByteIdentical) {
  using Change = std::function<void(DeltaCase&, UpdateManifestOutput&, ClientUpdatePlanOutput&)>;
  const std::pair<const char*, Change> declines[] = {
      {"policy only",
       [](auto&, auto& m, auto&) { m.files[0].policy = ClientFilePolicy::kCritical; }},
      {"base with repairs",
       [](auto&, auto& m, auto& p) {
         m.files[0].size = 9;
         p.repair_actions = {
             {"x", ClientFilePolicy::kOptional, RepairReason::kMissing, 0, "", "", "/"}};
         p.summary.missing_files = 1;
         p.summary.healthy_files = 2;
         p.has_pending_repairs = true;
       }},
      {"other hash algorithm",
       [](auto&, auto& m, auto&) {
         m.hash_algorithm = "sha256";
         m.files[0].size = 9;
       }},
      {"other exclusions",
       [](auto&, auto& m, auto&) {
         m.excluded_paths = {"x"};
         m.files[0].size = 9;
       }},
      {"unchanged file without cache entry",
       [](auto& d, auto& m, auto&) {
         auto doc = d.c.cache();
         doc.entries.erase("a.bin");
         d.c.save_cache(doc);
         m.files[1].size = 9;
       }},
      {"257 changed",
       [](auto&, auto& m, auto&) {
         for (int i = 0; i < 257; ++i)
           m.files.push_back(ClientFixture::absent("new/" + std::to_string(i)));
       }},
      {"256 changed and one drifted",
       [](auto& d, auto& m, auto&) {
         for (int i = 0; i < 256; ++i)
           m.files.push_back(ClientFixture::absent("new/" + std::to_string(i)));
         d.c.write("a.bin", "AAA", 1700000100);  // same size, new time: hashed, drifted
       }},
  };
  for (const auto& [name, change] : declines) {
    DeltaCase d;
    UpdateManifestOutput m = d.next();
    ClientUpdatePlanOutput base = ClientFixture::healthy_plan(d.previous);
    change(d, m, base);
    std::string before = read_file(d.c.cache_path());
    auto plan = d.run(m, base);
    ASSERT_TRUE(plan) << name << ": " << plan.error().message;
    EXPECT_FALSE(*plan) << name;
    EXPECT_EQ(read_file(d.c.cache_path()), before) << name;
  }
}

TEST(DeltaPlan, TouchedFileIsRehashedAndItsTimeRecorded) {
  DeltaCase d;
  d.c.touch("Data/c.bin", 1700000500);  // same content
  UpdateManifestOutput m = d.next();
  m.files.push_back(ClientFixture::absent("extra.bin"));
  auto plan = d.run(m);
  ASSERT_TRUE(plan && *plan) << (plan ? "declined" : plan.error().message);
  ASSERT_EQ((*plan)->repair_actions.size(), 1u);
  EXPECT_EQ((*plan)->repair_actions[0].reason, RepairReason::kMissing);
  auto cache = d.c.cache();
  EXPECT_EQ(cache.entries.at("data/c.bin").modified_unix_seconds, 1700000500);
  EXPECT_TRUE(d.log().ends_with(
      "changed_files=1 local_drift_files=1 healthy_delta_files=1 repair_files=1\r\n"))
      << d.log();
}

TEST(DeltaPlan, RemovedFilesCountAndActionsAreSorted) {
  DeltaCase d;
  d.c.write("b.bin", "BBBBB");  // another size now: local drift
  UpdateManifestOutput m = d.next();
  m.files.erase(m.files.begin());  // a.bin removed from the release
  m.files.push_back(ClientFixture::absent("0first.bin"));
  auto plan = d.run(m);
  ASSERT_TRUE(plan && *plan) << (plan ? "declined" : plan.error().message);
  ASSERT_EQ((*plan)->repair_actions.size(), 2u);
  EXPECT_EQ((*plan)->repair_actions[0].path, "0first.bin");
  EXPECT_EQ((*plan)->repair_actions[1].path, "b.bin");
  EXPECT_EQ((*plan)->repair_actions[1].reason, RepairReason::kSizeMismatch);
  EXPECT_TRUE((d.c.cache()).entries.contains("a.bin"));
  EXPECT_TRUE(d.log().ends_with(
      "changed_files=2 local_drift_files=1 healthy_delta_files=0 repair_files=2\r\n"))
      << d.log();
}

TEST(DeltaPlan, DuplicatePathsFail) {
  DeltaCase d;
  UpdateManifestOutput m = d.next();
  m.files.push_back(m.files[2]);
  m.files.back().path = "data/C.BIN";
  auto plan = d.run(m);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, "The launcher update manifest contains duplicate file paths.");
}

// A changed file is hashed as the inventory listed it. Its folder swapped
// for a link to a folder elsewhere after the listing, or the file grown far
// past its listed size, the file at its path is no longer the one listed:
// the plan declines (the full scan takes over) without opening anything
// outside the game folder or reading on for as long as the file grows.
TEST(DeltaPlan, AFileNoLongerAsListedIsNotHashedThere) {
  struct Swap {
    const char* what;
    std::function<void(DeltaCase&, const std::string& elsewhere)> change;
  };
  const Swap swaps[] = {
      {"folder swapped for a link",
       [](DeltaCase& d, const std::string& elsewhere) {
         fs::rename(d.c.path("Data"), d.c.path("Data.aside"));
         fs::create_directory_symlink(elsewhere, d.c.path("Data"));
       }},
      {"file grown to 20 GB",
       [](DeltaCase& d, const std::string&) {
         // Same file, its time kept: only its size tells it apart.
         const int fd = ::open(d.c.path("Data/c.bin").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         struct stat st {};
         ASSERT_EQ(::fstat(fd, &st), 0);
         ASSERT_EQ(::ftruncate(fd, off_t{20} << 30), 0);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       }},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.what);
    DeltaCase d;
    // Elsewhere, the very content the release names for it.
    test::TempDir elsewhere;
    test::write_file(elsewhere.file("c.bin"), "ccccc");
    UpdateManifestOutput m = d.next();
    m.files[2].blob_path = "blobs/new-c";  // changed in this release: looked at closely
    auto folders = d.c.folders();
    auto inventory = inventory_client_folder(folders.game(), folders.ownership());
    ASSERT_TRUE(inventory);
    PersistedHashCacheDocument cache = d.c.cache();
    cache.entries.erase("data/c.bin");  // only its digest can tell
    swap.change(d, elsewhere.path());

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, elsewhere.path().c_str(), IN_OPEN), 0);
    auto verdict = check_changed_update_file(folders, m, m.files[2], *inventory, cache);
    char events[4096];
    const ssize_t seen = ::read(watch, events, sizeof events);
    ::close(watch);

    ASSERT_TRUE(verdict) << verdict.error().message;
    EXPECT_FALSE(*verdict);
    EXPECT_LT(seen, 0) << "a file outside the game folder was opened";
  }
}

}  // namespace
}  // namespace pelmo::updater
