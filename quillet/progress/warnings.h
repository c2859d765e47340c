// Warnings of a run: one line each on standard error; they never change the
// exit code.
#pragma once

#include <string_view>

namespace pelmo::quillet {

void warn(std::string_view text);

}  // namespace pelmo::quillet
