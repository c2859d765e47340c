// A 50,000-file update manifest read and written by the record engine, beside
// nlohmann-json's DOM parse and dump of the same text. Compact is the
// service's reply and the page's form; indented is update-manifest.json and
// the manifest inside prepared-plan.json.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "models/update_manifest.h"

namespace {

// The record engine and nlohmann-json are timed on one generated manifest, so their figures can be
// set side by side. make_manifest builds the records from fixed values and hex_digest, manifest()
// keeps that single copy, and manifest_text holds its two serialised forms. The read and parse
// benchmarks start from that text, and the write benchmark starts from the records. The dump
// benchmark parses the text into a DOM before its timed loop. Argument 0 or 1 picks the form, and
// set_bytes turns the iterations into throughput.
constexpr std::size_t kFiles = 50'000;

// Each xorshift step yields one digit from the low four bits of x, so the same seed gives the same
// 64 characters. The + 1 matters for seed 0: a zero state would stay zero and give only '0'
// digits, whereas x = 1 becomes 0x2041 before its last shift and gives '1' first.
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
    // 500 files share a zone, so the zones run from 000 to 099; i = 1234 gives zone_002 and
    // tile_01234.
    std::snprintf(path, sizeof path, "Data/World/zone_%03zu/textures/tile_%05zu.dds", i / 500, i);
    std::string digest = hex_digest(i);
    m.files.push_back({path, 4096 + i * 37, digest, "blobs/" + digest.substr(0, 2) + "/" + digest,
                       i % 50 == 0 ? pelmo::ClientFilePolicy::kCritical
                                   : pelmo::ClientFilePolicy::kRequired});
  }
  m.signature = {"ed25519", "release-2025", "c2lnbmF0dXJlIG9mIHRoZSByZWxlYXNl"};
  return m;
}

const pelmo::UpdateManifestOutput& manifest() {
  static const pelmo::UpdateManifestOutput m = make_manifest();
  return m;
}

// Both forms are built on the first call, whichever is asked for, so callers that fetch the text
// before their loop keep that cost out of the timing.
const std::string& manifest_text(bool indented) {
  static const std::string compact = pelmo::json::to_json(manifest());
  static const std::string spaced = pelmo::json::to_json_indented(manifest());
  return indented ? spaced : compact;
}

void set_bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_RecordRead(benchmark::State& state) {
  const std::string& text = manifest_text(state.range(0) != 0);
  for (auto _ : state) {
    auto read = pelmo::json::from_text<pelmo::UpdateManifestOutput>(text);
    // The file count is checked too, so a read that drops entries is reported as an error.
    if (!read || read->files.size() != kFiles) state.SkipWithError("the manifest did not read");
    benchmark::DoNotOptimize(read);
  }
  set_bytes(state, text);
}

void BM_RecordWrite(benchmark::State& state) {
  const bool indented = state.range(0) != 0;
  for (auto _ : state) {
    std::string text = indented ? pelmo::json::to_json_indented(manifest())
                                : pelmo::json::to_json(manifest());
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, manifest_text(indented));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = manifest_text(state.range(0) != 0);
  for (auto _ : state) {
    auto dom = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(dom);
  }
  set_bytes(state, text);
}

void BM_NlohmannDump(benchmark::State& state) {
  const bool indented = state.range(0) != 0;
  // An ordered DOM keeps the manifest's key order, so it dumps the very text
  // we write.
  const auto dom = nlohmann::ordered_json::parse(manifest_text(indented));
  // An indent of -1 means compact and 2 matches the indented form. Unequal text would mean the two
  // writers did different work, so the run is skipped before any timing.
  if (dom.dump(indented ? 2 : -1) != manifest_text(indented)) {
    state.SkipWithError("nlohmann-json writes another text");
    return;
  }
  for (auto _ : state) {
    std::string text = dom.dump(indented ? 2 : -1);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, manifest_text(indented));
}

// Argument 0: compact text; 1: indented text.
BENCHMARK(BM_RecordRead)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWrite)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

