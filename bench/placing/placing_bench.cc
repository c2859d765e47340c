// Kills a placer at random moments and tallies what each target held
// afterwards: old, new or torn. The launcher's placing must never tear; a
// naive in-place copy, killed the same way, does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A helper process places three staged files into a game folder and is killed after a random
// delay, and the folder is then compared with the known old and new bytes. Scenario owns the
// folder, the expected contents and the helper's arguments, and one instance is made for each way
// of placing. main first times an undisturbed run, because that time sets the window for the
// kills, and then calls run for the rounds. Only the launcher's placing decides the exit status.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of its statement, so the bytes have left this process
// before a helper is spawned.
void write_all(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each counted round lands in exactly one of old_kept, new_placed, mixed and torn, so the four add
// up to rounds.
struct Tally {
  int rounds = 0;
  int old_kept = 0;    // every target still old (killed before anything moved)
  int new_placed = 0;  // every target new
  int mixed = 0;       // some old, some new: each whole
  int torn = 0;        // a target that is neither
  int first_torn_round = -1;
  bool rerun_completes = false;
};

// The folder is in its state from before the update whenever whole_run_ms or a round of run
// begins, and both restore it with reset afterwards. run_to_end does not, so its caller can
// inspect the result.
class Scenario {
 public:
  // The fixed seed gives both scenarios the same file contents and the same sequence of random
  // fractions for the kill moments.
  explicit Scenario(bool in_place) : in_place_(in_place), rng_(7) {
    auto random_bytes = [&](std::size_t n) {
      std::string s(n, '\0');
      for (char& c : s) c = static_cast<char>(rng_());
      return s;
    };
    // Old and new contents are unrelated random bytes, so a half-written mix matches neither of
    // them.
    old_big_ = random_bytes(50u << 20);
    new_big_ = random_bytes(50u << 20);
    game_ = dir_.file("game");
    ws_ = game_ + "/.pelmo-updater";
    reset();
    argv_ = {PELMO_PLACING_HELPER_PATH};
    if (in_place_) argv_.push_back("--in-place");
    // After the game folder and the workspace come pairs: a target relative to the game folder,
    // then its staged file.
    for (std::string a :
         {game_, ws_, std::string("data/big.bin"), ws_ + "/staging/big", std::string("a.txt"),
          ws_ + "/staging/a", std::string("b.txt"), ws_ + "/staging/b"}) {
      argv_.push_back(a);
    }
  }

  // The old client and the staged new files, as before an update.
  void reset() {
    write_all(game_ + "/data/big.bin", old_big_);
    write_all(game_ + "/a.txt", old_small_);
    // b.txt is new in this update, so the old client must not have it. Removing the workspace also
    // clears whatever a killed run left there, and must precede the staging.
    fs::remove(game_ + "/b.txt");
    fs::remove_all(ws_);
    write_all(ws_ + "/staging/big", new_big_);
    write_all(ws_ + "/staging/a", new_small_);
    write_all(ws_ + "/staging/b", new_fresh_);
  }

  // How long a placing takes when nobody kills it.
  double whole_run_ms() {
    auto start = Clock::now();
    run_to_end();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    reset();
    return ms;
  }

  // Gives the helper's exit code, or -1 if it could not be spawned or waited for.
  int run_to_end() {
    pelmo::platform::SpawnOptions o;
    o.argv = argv_;
    auto child = pelmo::platform::spawn_process(o);
    if (!child) return -1;
    auto status = child->wait();
    return status ? status->code : -1;
  }

  Tally run(int rounds, double window_ms) {
    Tally t;
    std::uniform_real_distribution<double> moment(0, window_ms);
    for (int round = 0; round < rounds; ++round) {
      pelmo::platform::SpawnOptions o;
      o.argv = argv_;
      auto child = pelmo::platform::spawn_process(o);
      // A failed spawn ends the rounds early, and rerun_completes then stays false because the
      // last round is not reached.
      if (!child) break;
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(moment(rng_)));
      child->terminate();
      (void)child->wait();
      ++t.rounds;
      const std::string big = read_all(game_ + "/data/big.bin");
      const std::string a = read_all(game_ + "/a.txt");
      const bool b_exists = fs::exists(game_ + "/b.txt");
      const std::string b = b_exists ? read_all(game_ + "/b.txt") : "";
      // A missing b.txt counts as whole, since that is its old state. A new big.bin beside an old
      // a.txt is therefore mixed, not torn.
      const bool whole = (big == old_big_ || big == new_big_) &&
                         (a == old_small_ || a == new_small_) && (!b_exists || b == new_fresh_);
      if (!whole) {
        ++t.torn;
        if (t.first_torn_round < 0) t.first_torn_round = round + 1;
      } else if (big == old_big_ && a == old_small_ && !b_exists) {
        ++t.old_kept;
      } else if (big == new_big_ && a == new_small_ && b_exists) {
        ++t.new_placed;
      } else {
        ++t.mixed;
      }
      // A run to the end after the kill must place everything.
      if (round == rounds - 1) {
        // This uses what the last kill left behind, so it has to run before the reset below.
        t.rerun_completes = run_to_end() == 0 && read_all(game_ + "/data/big.bin") == new_big_ &&
                            read_all(game_ + "/a.txt") == new_small_ &&
                            read_all(game_ + "/b.txt") == new_fresh_;
      }
      reset();
    }
    return t;
  }

 private:
  bool in_place_;
  std::mt19937 rng_;
  pelmo::test::TempDir dir_;
  std::string game_, ws_;
  std::string old_big_, new_big_;
  const std::string old_small_ = "old small", new_small_ = "new small content",
                    new_fresh_ = "fresh";
  std::vector<std::string> argv_;
};

void print(const char* name, const Tally& t) {
  std::printf("  %-22s rounds %3d  old %3d  new %3d  mixed-whole %3d  torn %3d", name, t.rounds,
              t.old_kept, t.new_placed, t.mixed, t.torn);
  if (t.first_torn_round > 0) std::printf("  (first torn in round %d)", t.first_torn_round);
  std::printf("  rerun completes: %s\n", t.rerun_completes ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  Scenario placing(false), in_place(true);
  // Kills land anywhere from the start to a little past a whole run.
  const double placing_ms = placing.whole_run_ms(), in_place_ms = in_place.whole_run_ms();
  std::printf("placer of a 50 MB file and two small ones, SIGKILLed at random moments\n");
  std::printf("  a whole run: placing %.1f ms, in-place copy %.1f ms\n", placing_ms, in_place_ms);
  // With a whole run of 100 ms the window is 120 ms, so about one kill in six is due after the
  // helper would normally have finished.
  Tally safe = placing.run(rounds, placing_ms * 1.2);
  Tally naive = in_place.run(std::min(rounds, 20), in_place_ms * 1.2);
  print("launcher placing", safe);
  print("in-place copy", naive);
  const bool ok = safe.torn == 0 && safe.rerun_completes;
  std::printf("  %s\n",
              ok ? "placing never tore a file" : "PLACING TORE A FILE OR DID NOT COMPLETE");
  return ok ? 0 : 1;
}
