// What the launcher's two libcurl clients (the security service's transport
// and the file downloads) share: libcurl's process-wide set-up and the
// reading of raw reply header lines.
#pragma once

#include <string_view>

namespace pelmo::api {

// libcurl's global set-up, once per process; false when it failed.
bool curl_global_ready();

// Whether the header line begins with `prefix` ("content-type:"), letter
// case ignored.
bool header_line_starts_with(std::string_view line, std::string_view prefix);

// The value without the blanks around it and the line's CR LF.
std::string_view trim_header_value(std::string_view value);

}  // namespace pelmo::api
