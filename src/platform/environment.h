// Environment variables as the launcher reads them: a variable counts only
// when it is set and its value is valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelmo::platform {

std::optional<std::string> environment_text(const char* name);

// The launcher's whole environment as NAME=value entries, in its order and
// with its bytes as they are (a name may even appear twice), as the
// launcher's own children get it: a variable set for the web view's helper
// processes only has the value the launcher was started with, or is absent.
std::vector<std::string> environment_entries();

// Sets `name` to `value` in the launcher's environment, where the web view's
// helper processes inherit it, while every child the launcher starts itself
// (spawn_process without an environment of its own, environment_entries())
// keeps the value it had before. setenv is not thread-safe: call this before
// the launcher starts any thread.
void set_for_web_view_processes(const std::string& name, const std::string& value);

// Whether a boolean variable of the graphics library (LIBGL_ALWAYS_SOFTWARE
// and its kind) holding `value` is on, as Mesa reads it: "1", "true", "yes"
// or "y" in any letter case. Every other value, "0" and "false" among them,
// and an unset variable (null) leave it off.
bool graphics_flag_on(const char* value);

}  // namespace pelmo::platform
