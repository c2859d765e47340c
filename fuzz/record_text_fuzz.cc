// libFuzzer target over the record reader's text input. Besides the
// sanitizers' own checks it asserts that:
//  - a record read is written and read back to the same text;
//  - for a record that skips every key, the reader accepts exactly the
//    well-formed JSON objects, compared with nlohmann-json on UTF-8 input
//    without NUL bytes (which nlohmann takes for the end of the input).
//    Skipped values are checked for their form only, so a lone surrogate
//    escape or a number too large for a double is accepted there while
//    nlohmann refuses it: with those in the text only one direction holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/base/utf8.h"
#include "common/json/record.h"
#include "models/account.h"

namespace pelmo {
struct SkipsEverything {};
PELMO_RECORD(SkipsEverything)

struct Mixed {
  std::optional<std::vector<RemoteAuthAccountOutput>> accounts;
  std::map<std::string, std::string> names;
  std::optional<UtcDateTime> at;
  std::optional<double> ratio;
  std::optional<std::int32_t> small;
  nlohmann::json free;
};
PELMO_RECORD(Mixed, json::field("accounts", &Self::accounts),
             json::defaulted("names", &Self::names), json::field("at", &Self::at),
             json::field("ratio", &Self::ratio), json::field("small", &Self::small),
             json::defaulted("free", &Self::free))
}  // namespace pelmo

template <class T>
void round_trip(std::string_view text) {
  auto r = pelmo::json::from_text<T>(text);
  if (!r) return;
  std::string written = pelmo::json::to_json(*r);
  auto again = pelmo::json::from_text<T>(written);
  if (!again || pelmo::json::to_json(*again) != written) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<pelmo::RemoteAuthLoginOutput>(text);
  round_trip<pelmo::RemoteAuthVerifyTokenInput>(text);
  round_trip<pelmo::Mixed>(text);

  auto start = text.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && text[start] == '{' && pelmo::utf8_valid(text) &&
      text.find('\0') == std::string_view::npos) {
    bool ours = static_cast<bool>(pelmo::json::from_text<pelmo::SkipsEverything>(text));
    bool theirs = nlohmann::json::accept(text);
    bool lenient = text.find("\\u") != std::string_view::npos ||
                   text.find_first_of("eE") != std::string_view::npos;
    if (theirs && !ours) std::abort();
    if (ours && !theirs && !lenient) std::abort();
  }
  return 0;
}
