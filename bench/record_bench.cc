// Reading and writing records through the engine, beside nlohmann-json's own
// DOM parse and dump of the same text. Run: build/bench/record_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/account.h"
#include "models/content.h"
#include "support/news_fixture.h"
#include "models/json/record.h"

namespace {

using pelmo::RemoteAuthAccountOutput;

const std::string& accounts_text() {
  static const std::string text = [] {
    std::vector<RemoteAuthAccountOutput> list;
    list.reserve(50000);
    for (std::uint64_t i = 0; i < 50000; ++i) {
      RemoteAuthAccountOutput a;
      a.uid = 1000000 + i * 7919;
      a.username = "player_" + std::to_string(i);
      if (i % 3) a.email = "player" + std::to_string(i) + "@example.invalid";
      a.donate_coin = i * 13 % 100000;
      a.blocked = i % 17 == 0;
      list.push_back(std::move(a));
    }
    return pelmo::json::to_json(list);
  }();
  return text;
}

void BM_AccountsReadEngine(benchmark::State& state) {
  const std::string& text = accounts_text();
  for (auto _ : state) {
    auto r = pelmo::json::from_text<std::vector<RemoteAuthAccountOutput>>(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AccountsReadEngine)->Unit(benchmark::kMillisecond);

void BM_AccountsParseNlohmannDom(benchmark::State& state) {
  const std::string& text = accounts_text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AccountsParseNlohmannDom)->Unit(benchmark::kMillisecond);

// nlohmann's SAX interface with a handler that keeps nothing: the floor of a
// record reader built on it, before any field is filled.
struct NullSax : nlohmann::json_sax<nlohmann::json> {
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
    return false;
  }
};

void BM_AccountsScanNlohmannSax(benchmark::State& state) {
  const std::string& text = accounts_text();
  for (auto _ : state) {
    NullSax sax;
    bool ok = nlohmann::json::sax_parse(text, &sax);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AccountsScanNlohmannSax)->Unit(benchmark::kMillisecond);

void BM_AccountsWriteEngine(benchmark::State& state) {
  auto list = *pelmo::json::from_text<std::vector<RemoteAuthAccountOutput>>(accounts_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = pelmo::json::to_json(list);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AccountsWriteEngine)->Unit(benchmark::kMillisecond);

void BM_AccountsDumpNlohmann(benchmark::State& state) {
  auto j = nlohmann::json::parse(accounts_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = j.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AccountsDumpNlohmann)->Unit(benchmark::kMillisecond);

// A 2,000-item news list reply, read and written, beside nlohmann.
const std::string& news_text() {
  static const std::string text = pelmo::test::make_news_list_json(2000);
  return text;
}

void BM_NewsReadEngine(benchmark::State& state) {
  const std::string& text = news_text();
  for (auto _ : state) {
    auto r = pelmo::json::from_text<std::vector<pelmo::LauncherNewsOutput>>(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NewsReadEngine)->Unit(benchmark::kMillisecond);

void BM_NewsParseNlohmannDom(benchmark::State& state) {
  const std::string& text = news_text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NewsParseNlohmannDom)->Unit(benchmark::kMillisecond);

void BM_NewsWriteEngine(benchmark::State& state) {
  auto list = *pelmo::json::from_text<std::vector<pelmo::LauncherNewsOutput>>(news_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = pelmo::json::to_json(list);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NewsWriteEngine)->Unit(benchmark::kMillisecond);

void BM_NewsDumpNlohmann(benchmark::State& state) {
  auto j = nlohmann::json::parse(news_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = j.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NewsDumpNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
