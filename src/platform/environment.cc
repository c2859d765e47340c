#include "platform/environment.h"

#include <cstdlib>

#include "models/json/utf8.h"

namespace pelmo::platform {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!json::utf8_valid(text)) return std::nullopt;
  return text;
}

}  // namespace pelmo::platform
