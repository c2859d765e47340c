/*
 * Escapes the finished sentence, name included, so that odd characters in a name keep the answer
 * valid JSON.
 */
#include "core/shell.h"

#include "common/json/writer.h"

namespace pelmo {

std::string command_not_found_answer(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  std::string out;
  json::append_escaped(out, text);
  return out;
}

}  // namespace pelmo
