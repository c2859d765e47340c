/*
 * Builds parts of content requests as text: an id made fit for a URL path, and two JSON bodies
 * written without an intermediate object tree. Both body builders also change the caller's
 * headers, so the returned body belongs with those same headers.
 */
#include "api/content_requests.h"

#include <algorithm>

#include "api/requests.h"
#include "common/json/record.h"
#include "common/json/writer.h"

namespace pelmo::api {

std::string encode_path_segment(std::string_view id) {
  if (id == "." || id == "..") {
    std::string out;
    // One escape per dot: "." gives "%2E" and ".." gives "%2E%2E".
    for (std::size_t i = 0; i < id.size(); ++i) out += "%2E";
    return out;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    // Unsigned, because a negative char would shift to a negative index into kHex; byte 0xE9 gives
    // digits 14 and 9, so "%E9".
    auto b = static_cast<unsigned char>(ch);
    bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    }
  }
  return out;
}

std::string attach_json_reorder(HttpHeaders& headers, std::string_view member,
                                const std::vector<std::string>& ids) {
  if (!has_header(headers, "Content-Type"))
    headers.emplace_back("Content-Type", "application/json");
  std::string out = "{";
  json::append_escaped(out, member);
  out += ':';
  out += json::to_json(ids);
  out += '}';
  return out;
}

std::string attach_json_asset_upload(HttpHeaders& headers, LauncherAssetUploadRequest upload) {
  if (!has_header(headers, "Content-Type"))
    headers.emplace_back("Content-Type", "application/json");
  std::string head = "{\"fileName\":";
  json::append_escaped(head, upload.file_name);
  head += ",\"mimeType\":";
  json::append_escaped(head, upload.mime_type);
  head += ",\"base64Data\":";
  std::string body = std::move(upload.base64_data);
  // Base64 text needs no escaping; anything else goes through the writer.
  bool base64_only = std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
  if (base64_only) {
    head += '"';
    // Shifts the text right within its buffer; spare capacity for the head, the quote and the
    // brace avoids a reallocation. Empty data also comes this way and yields "".
    body.insert(0, head);
    body += '"';
  } else {
    std::string escaped = std::move(head);
    json::append_escaped(escaped, body);
    body = std::move(escaped);
  }
  body += '}';
  return body;
}

}  // namespace pelmo::api
