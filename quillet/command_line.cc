/*
 * Turns the argument list into options, a help request or a usage error, without touching the file
 * system. A single pass alternates between expecting a flag and expecting that flag's value; the
 * required paths are checked only after it.
 */
#include "quillet/command_line.h"

#include <array>
#include <string_view>

namespace pelmo::quillet {

const std::string& usage_text() {
  // Built on the first call and kept until the program exits, so callers may hold on to the
  // reference.
  static const std::string text =
      "Usage: quillet --client-dir <PATH> --manifest <PATH> [--cache <PATH>] [--output <PATH>] "
      "[--progress <PATH>]\n"
      "\n"
      "Implicit exclusions include .pelmo-updater, pelmo-ruvo.exe, quillet.exe, "
      "tools/quillet.exe, and log.txt.\n"
      "Protected root files are preserved when present and only repaired when missing.\n"
      "When --progress is provided, the hasher writes a JSON snapshot of scan progress every "
      "~750ms.";
  return text;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  std::optional<std::string> client_dir, manifest, cache, output, progress;
  // Ties each flag to the local it fills. A new flag needs a row here, a larger array size and a
  // place in the returned options.
  const std::array<std::pair<std::string_view, std::optional<std::string>*>, 5> flags{{
      {"--client-dir", &client_dir},
      {"--manifest", &manifest},
      {"--cache", &cache},
      {"--output", &output},
      {"--progress", &progress},
  }};
  auto usage_error = [](std::string first_line) {
    return UsageError{std::move(first_line) + "\n\n" + usage_text()};
  };

  std::string_view pending_flag;
  // Not null while the previous argument was a flag still waiting for its value.
  std::optional<std::string>* pending_field = nullptr;
  for (const std::string& arg : args) {
    if (pending_field != nullptr) {
      *pending_field = arg;  // whatever it looks like, even "--help"
      // A repeated flag overwrites its earlier value: "--cache a --cache b" leaves b.
      pending_field = nullptr;
      continue;
    }
    // Help wins over missing required flags, but not over an unknown argument before it, which has
    // already ended the loop.
    if (arg == "-h" || arg == "--help") return HelpRequested{};
    bool matched = false;
    for (const auto& [flag, field] : flags) {
      if (arg == flag) {
        pending_flag = flag;
        pending_field = field;
        matched = true;
        break;
      }
    }
    if (!matched) return usage_error("Unknown argument: " + arg);
  }
  if (pending_field != nullptr)
    return usage_error("Missing value for " + std::string(pending_flag));
  if (!client_dir) return usage_error("Missing required argument --client-dir");
  if (!manifest) return usage_error("Missing required argument --manifest");
  // Filled by position, in the order of HasherOptions; two swapped fields of the same type would
  // still compile.
  return HasherOptions{std::move(*client_dir), std::move(*manifest), std::move(cache),
                       std::move(output), std::move(progress)};
}

}  // namespace pelmo::quillet
