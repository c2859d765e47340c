// Records read and written through the engine, beside nlohmann-json's own
// DOM parse and dump of the same text: a list of 50,000 accounts, a 2,000-item
// news list, and a 50,000-file update manifest (compact as the service sends
// it, indented as update-manifest.json). Run: build/bench/record_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "models/account.h"
#include "models/content.h"
#include "models/update_manifest.h"
#include "support/news_fixture.h"

namespace {

using pelmo::RemoteAuthAccountOutput;

// ---- The texts ----

const std::string& accounts_text() {
  // Built on the first call and kept until the program ends. The cases call this while passing
  // their arguments, before their timed loop starts, so the building is not measured.
  static const std::string text = [] {
    std::vector<RemoteAuthAccountOutput> list;
    list.reserve(50000);
    for (std::uint64_t i = 0; i < 50000; ++i) {
      RemoteAuthAccountOutput a;
      // Distinct ids from 1,000,000 up to 396,942,081, so the numbers read and written vary
      // between 7 and 9 digits.
      a.uid = 1000000 + i * 7919;
      a.username = "player_" + std::to_string(i);
      // Accounts 0, 3, 6 and so on keep the email unset, so both the filled and the unset field
      // occur in the text.
      if (i % 3) a.email = "player" + std::to_string(i) + "@example.invalid";
      // Wraps below 100,000: account 10,000 gets 130,000 % 100,000 = 30,000.
      a.donate_coin = i * 13 % 100000;
      a.blocked = i % 17 == 0;
      list.push_back(std::move(a));
    }
    return pelmo::json::to_json(list);
  }();
  return text;
}

const std::string& news_text() {
  static const std::string text = pelmo::test::make_news_list_json(2000);
  return text;
}

constexpr std::size_t kFiles = 50'000;

// Makes text in the shape of a digest, the same for the same seed, without hashing anything. Each
// of the 64 characters takes the low four bits after one xorshift step. The added 1 matters for
// seed 0, whose state would otherwise be 0 and give only zeros.
std::string hex_digest(std::uint64_t seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = kHex[x & 0xf];
  }
  return out;
}

// Every value is fixed or computed from the index, so each run of the program measures the same
// manifest.
pelmo::UpdateManifestOutput make_manifest() {
  pelmo::UpdateManifestOutput m;
  m.schema_version = "1";
  m.channel = "live";
  m.release_version = "2.4.0";
  m.published_at = *pelmo::parse_rfc3339("2025-03-01T08:00:00.250Z");
  m.minimum_launcher_version = "1.2.0";
  m.hash_algorithm = "blake3";
  m.download_base_url = "https://cdn.example/client/";
  m.excluded_paths = {"logs/", "screenshots/", "user.cfg"};
  m.repair_if_missing_paths = {"config/default.ini"};
  m.release_notes = {"Season 4 begins.", "Fixes a crash on the world map."};
  m.files.reserve(kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    char path[96];
    // Puts 500 files in a zone: file 1234 becomes zone_002/textures/tile_01234.dds. The 50,000
    // files fill zones 000 to 099.
    std::snprintf(path, sizeof path, "Data/World/zone_%03zu/textures/tile_%05zu.dds", i / 500, i);
    std::string digest = hex_digest(i);
    // The values go in by position, so their order must match the fields of the record. File 1234
    // gets the size 4096 + 1234 * 37 = 49,754. The blob path repeats the digest's first two
    // characters as a folder, and every fiftieth file, 1,000 in all, is critical.
    m.files.push_back(
        {path, 4096 + i * 37, digest, "blobs/" + digest.substr(0, 2) + "/" + digest,
         i % 50 == 0 ? pelmo::ClientFilePolicy::kCritical : pelmo::ClientFilePolicy::kRequired});
  }
  m.signature = {"ed25519", "release-2025", "c2lnbmF0dXJlIG9mIHRoZSByZWxlYXNl"};
  return m;
}

// One shared manifest, so the compact and the indented text hold the same data and differ only in
// form.
const pelmo::UpdateManifestOutput& manifest() {
  static const pelmo::UpdateManifestOutput m = make_manifest();
  return m;
}

// The first call builds both forms, whichever was asked for. That happens before the caller's
// timed loop, and the returned references stay valid until the program ends.
const std::string& manifest_text(bool indented) {
  static const std::string compact = pelmo::json::to_json(manifest());
  static const std::string spaced = pelmo::json::to_json_indented(manifest());
  return indented ? spaced : compact;
}

// ---- The cases, one set per text ----

void set_bytes(benchmark::State& state, std::size_t bytes) {
  // Called after the loop, when the iteration count is final. The bytes are those of one
  // iteration, and the library divides the total by the time to print a rate; the counter gives
  // the size of one text in units of 1,000,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
}

template <class T>
void engine_read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = pelmo::json::from_text<T>(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state, text.size());
}

template <class T>
void engine_write(benchmark::State& state, const std::string& text, bool indented) {
  // Decoded once before the loop, so only the writing is timed. The text must be one the engine
  // can read, as the result is dereferenced untested.
  T value = *pelmo::json::from_text<T>(text);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = indented ? pelmo::json::to_json_indented(value) : pelmo::json::to_json(value);
    // Taken from the output, since the rate of a write goes by the bytes written and not by the
    // text it was decoded from.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, bytes);
}

void nlohmann_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  set_bytes(state, text.size());
}

void nlohmann_dump(benchmark::State& state, const std::string& text, bool indented) {
  // The ordered variant keeps the members in the order of the text; nlohmann::json would sort them
  // by name, and the dump would differ from the text in order.
  auto j = nlohmann::ordered_json::parse(text);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = indented ? j.dump(2) : j.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, bytes);
}

// nlohmann's SAX interface with a handler that keeps nothing: the floor of a
// record reader built on it, before any field is filled.
struct NullSax : nlohmann::json_sax<nlohmann::json> {
  // Returning true tells the parser to go on; a false from any of these callbacks would end the
  // scan early and make it look faster than it is.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Stops the scan at the first syntax error and makes sax_parse return false.
    return false;
  }
};

void nlohmann_sax_scan(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // The parser still checks the syntax and converts each string and number before calling the
    // handler, so that work is what gets timed.
    NullSax sax;
    bool ok = nlohmann::json::sax_parse(text, &sax);
    benchmark::DoNotOptimize(ok);
  }
  set_bytes(state, text.size());
}

using Accounts = std::vector<RemoteAuthAccountOutput>;
using News = std::vector<pelmo::LauncherNewsOutput>;
using Manifest = pelmo::UpdateManifestOutput;

// Names follow text/operation/implementation, so a benchmark filter can pick out one text or one
// direction. Registering builds no text: each lambda asks for its own when the case runs, so a
// filtered run prepares only what its cases need.
void register_all() {
  auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
  ms(benchmark::RegisterBenchmark("accounts/read/engine",
                                  [](auto& s) { engine_read<Accounts>(s, accounts_text()); }));
  ms(benchmark::RegisterBenchmark("accounts/read/nlohmann_dom",
                                  [](auto& s) { nlohmann_parse(s, accounts_text()); }));
  ms(benchmark::RegisterBenchmark("accounts/read/nlohmann_sax_noop",
                                  [](auto& s) { nlohmann_sax_scan(s, accounts_text()); }));
  ms(benchmark::RegisterBenchmark(
      "accounts/write/engine", [](auto& s) { engine_write<Accounts>(s, accounts_text(), false); }));
  ms(benchmark::RegisterBenchmark("accounts/write/nlohmann_dump",
                                  [](auto& s) { nlohmann_dump(s, accounts_text(), false); }));
  ms(benchmark::RegisterBenchmark("news/read/engine",
                                  [](auto& s) { engine_read<News>(s, news_text()); }));
  ms(benchmark::RegisterBenchmark("news/read/nlohmann_dom",
                                  [](auto& s) { nlohmann_parse(s, news_text()); }));
  ms(benchmark::RegisterBenchmark("news/write/engine",
                                  [](auto& s) { engine_write<News>(s, news_text(), false); }));
  ms(benchmark::RegisterBenchmark("news/write/nlohmann_dump",
                                  [](auto& s) { nlohmann_dump(s, news_text(), false); }));
  for (bool indented : {false, true}) {
    std::string form = indented ? "indented" : "compact";
    // The flag is captured by value because the lambda runs long after this loop variable is gone.
    ms(benchmark::RegisterBenchmark(
        ("manifest_" + form + "/read/engine").c_str(),
        [indented](auto& s) { engine_read<Manifest>(s, manifest_text(indented)); }));
    ms(benchmark::RegisterBenchmark(
        ("manifest_" + form + "/read/nlohmann_dom").c_str(),
        [indented](auto& s) { nlohmann_parse(s, manifest_text(indented)); }));
    // The flag is used twice: it picks the text to decode and the form to write, so the output has
    // the same layout as the input.
    ms(benchmark::RegisterBenchmark(
        ("manifest_" + form + "/write/engine").c_str(),
        [indented](auto& s) { engine_write<Manifest>(s, manifest_text(indented), indented); }));
    ms(benchmark::RegisterBenchmark(
        ("manifest_" + form + "/write/nlohmann_dump").c_str(),
        [indented](auto& s) { nlohmann_dump(s, manifest_text(indented), indented); }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The cases must be registered before the run below, which goes through those known by then.
  // Initialize takes the library's own flags, such as the filter, out of argv first.
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
