// The page-side bridge: a global object whose core.invoke(name, args?) sends
// one call to the launcher and settles with its answer.
#pragma once

#include <string>
#include <string_view>

namespace pelmo::web {

inline constexpr std::string_view kBridgeHandlerName = "pelmoInvoke";

// Posts {"cmd", "token", "args" (JSON text, absent without arguments), "bytes"} as one
// JSON text to the handler above and expects {"ok": bool, "value"|"error"}
// back: ok resolves with the value, otherwise the promise rejects with the
// error value exactly as sent (an object or a text).
extern const std::string_view kBridgeScript;

// The script as injected: `token` (letters and digits only) is the run's own,
// presented with every call so that only the top document's bridge is heard.
std::string bridge_script_with_token(std::string_view token);

}  // namespace pelmo::web
