// What the published content calls add to the request building: item ids as
// path segments, the reorder body and the image upload body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/http_transport.h"
#include "models/content_admin.h"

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

// Room to keep free after an upload's Base64 text for the JSON around it, so
// that attach_json_asset_upload writes the body in place.
inline constexpr std::size_t kAssetUploadEnvelopeBytes = 256;

// The upload as its compact JSON body (the members in their record order),
// with Content-Type application/json unless the headers already name one.
// The body is built in the Base64 text's own buffer: an image of megabytes
// is not copied again.
std::string attach_json_asset_upload(HttpHeaders& headers, LauncherAssetUploadRequest upload);

}  // namespace pelmo::api
