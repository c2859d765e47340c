/*
 * Writes a warning and its newline to standard error in one call, then flushes.
 */
#include "quillet/progress/warnings.h"

#include <cstdio>
#include <string>

namespace pelmo::quillet {

void warn(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pelmo::quillet
