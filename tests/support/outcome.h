// The outcome of a call that gives nothing back, as one line: "ok", or the
// error's code ("-" for none) and message.
#pragma once

#include <string>

#include "models/app_error.h"

namespace pelmo::test {

inline std::string outcome(const Result<Unit>& r) {
  if (r) return "ok";
  return r.error().code.value_or("-") + " " + r.error().message;
}

}  // namespace pelmo::test
