// Case tables for the records: each row reads one input from one source and
// states what must come of it, the record's compact written form or the
// reader's exact error text.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/json/record.h"

namespace pelmo::test {

// kText reads a whole document (reply body, pipe message, file) and its
// errors carry positions; kValue reads a command argument that the shell has
// already parsed (a key repeated in the text keeps its last value there).
enum class From { kText, kValue };

// The compact written form of what was read, or "error: " and the error.
template <class T>
std::string read_outcome(From from, std::string_view input) {
  auto read = from == From::kText ? json::from_text<T>(input)
                                  : json::from_value<T>(nlohmann::json::parse(input));
  if (!read) return "error: " + read.error();
  return json::to_json(*read);
}

using ReadFn = std::string (*)(From, std::string_view);
template <class T>
inline constexpr ReadFn read_as = &read_outcome<T>;

struct RecordCase {
  const char* name;
  ReadFn read;
  From from;
  std::string_view input;
  std::string_view expected;
};

inline void expect_cases(std::span<const RecordCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.name << (c.from == From::kText ? " (text)" : " (value)"));
    EXPECT_EQ(c.read(c.from, c.input), c.expected) << "input: " << c.input;
  }
}

}  // namespace pelmo::test
