// What the published content calls add to the request building: item ids as
// path segments and the reorder body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/http_transport.h"

namespace pelmo::api {

// An id as exactly one path segment: every byte outside RFC 3986's unreserved
// set (letters, digits, "-", ".", "_", "~") as "%XX" in upper case, and the
// dots of an id that is exactly "." or ".." too, since either would be read
// (and squashed by libcurl) as a step within the path.
std::string encode_path_segment(std::string_view id);

// The body of a reorder: {"<member>":[ids as given, in order]}, compact, with
// Content-Type application/json unless the headers already name one.
std::string attach_json_reorder(HttpHeaders& headers, std::string_view member,
                                const std::vector<std::string>& ids);

}  // namespace pelmo::api
