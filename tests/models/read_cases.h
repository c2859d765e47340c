// Case tables for record readers: each case is an input and what it must
// give, either the record it reads to, written back compact (so that every
// default and every none shows), or the reader's exact error text.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/json/record.h"

namespace pelmo::test {

// `levels` arrays, each inside the one before: "[[...]]".
inline std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

struct ReadCase {
  std::string name;
  std::string input;
  std::string expected;  // compact JSON of the record read, or the error
};

// Reads each input as a whole JSON text (a reply body or a file).
template <class T>
void expect_text_cases(std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = json::from_text<T>(c.input);
    EXPECT_EQ(read ? json::to_json(*read) : read.error(), c.expected) << "input: " << c.input;
  }
}

// Reads each input as a command argument, parsed as the command table
// parses it.
template <class T>
void expect_value_cases(std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::ParsedArgument argument = json::parse_argument_text(c.input);
    auto read = json::from_value<T>(argument.value, &argument.repeated);
    EXPECT_EQ(read ? json::to_json(*read) : read.error(), c.expected) << "input: " << c.input;
  }
}

}  // namespace pelmo::test
