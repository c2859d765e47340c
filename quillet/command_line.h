// The hasher's command line: five paths, two of them required.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelmo::quillet {

struct HasherOptions {
  std::string client_dir;
  std::string manifest_path;
  std::optional<std::string> cache_path;
  std::optional<std::string> output_path;
  std::optional<std::string> progress_path;
};

struct HelpRequested {};
struct UsageError {
  std::string message;
};

using CommandLine = std::variant<HasherOptions, HelpRequested, UsageError>;

// The arguments without the program name, taken exactly as passed.
CommandLine parse_command_line(const std::vector<std::string>& args);

const std::string& usage_text();

}  // namespace pelmo::quillet
