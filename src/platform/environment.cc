#include "platform/environment.h"

#include <cstdlib>

#include "models/json/utf8.h"

extern char** environ;

namespace pelmo::platform {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!json::utf8_valid(text)) return std::nullopt;
  return text;
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace pelmo::platform
