/*
 * Reads the environment and keeps two views of it: the live one, changed for the web view's
 * processes, and the one the launcher's own children get. set_for_web_view_processes records the
 * old value before changing a variable, and environment_entries puts it back in the copy it
 * returns.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "common/base/text.h"
#include "common/base/utf8.h"

extern char** environ;

namespace pelmo::platform {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!utf8_valid(text)) return std::nullopt;
  return text;
}

namespace {

// The values that the variables set for the web view's processes had
// before, none for one that was unset. Written before any thread starts,
// only read afterwards.
std::map<std::string, std::optional<std::string>, std::less<>>& web_view_only() {
  static std::map<std::string, std::optional<std::string>, std::less<>> originals;
  return originals;
}

}  // namespace

std::vector<std::string> environment_entries() {
  const auto& originals = web_view_only();
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // An entry without "=" is looked up whole, since substr then takes everything.
    const auto it = originals.find(entry.substr(0, entry.find('=')));
    if (it == originals.end()) {
      out.emplace_back(entry);
    } else if (it->second) {
      // If A was 1 and is now 2, this gives A=1; a variable that was unset before is left out.
      out.push_back(it->first + "=" + *it->second);
    }
  }
  return out;
}

void set_for_web_view_processes(const std::string& name, const std::string& value) {
  auto& originals = web_view_only();
  // Only the first call records; a second would save the launcher's own value as the original.
  if (!originals.contains(name)) {
    const char* before = std::getenv(name.c_str());
    originals.emplace(name, before ? std::optional<std::string>(before) : std::nullopt);
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

bool graphics_flag_on(const char* value) {
  if (value == nullptr) return false;
  for (std::string_view on : {"1", "true", "yes", "y"}) {
    if (ascii_equal_ignoring_case(value, on)) return true;
  }
  return false;
}

}  // namespace pelmo::platform
