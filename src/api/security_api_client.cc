#include "api/security_api_client.h"

#include "common/base/text.h"

namespace pelmo::api {

void ServerClock::store(std::int64_t offset_ms, Monotonic::time_point at) {
  std::lock_guard lock(mu_);
  offset_ms_ = offset_ms;
  last_probe_ = at;
}

std::int64_t ServerClock::offset_ms() const {
  std::lock_guard lock(mu_);
  return offset_ms_;
}

std::optional<ServerClock::Monotonic::time_point> ServerClock::last_probe() const {
  std::lock_guard lock(mu_);
  return last_probe_;
}

std::string normalize_base_address(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

Expected<SecurityApiClient, std::string> build_security_api_client(std::string base_address,
                                                                   HttpSettings settings) {
  // Passwords, tokens and the administrators' headers go out only over the
  // scheme the address names: an address without one fails every request.
  settings.named_scheme_only = true;
  auto transport = HttpTransport::create(settings);
  PELMO_TRY(transport);
  return SecurityApiClient(normalize_base_address(base_address), std::move(*transport),
                           std::make_shared<ServerClock>());
}

std::string resolve_api_asset_url(const SecurityApiClient& client, std::string_view path) {
  if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return std::string(path);
  // Glued on directly, "https://api.x" + ".evil.net/a.png" (or "@evil.net",
  // ":9") would name another host or port; one "/" keeps the path on ours.
  if (path.empty() || path.front() == '/') return client.url(path);
  return client.url("/" + std::string(path));
}

}  // namespace pelmo::api
