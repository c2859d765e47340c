// The one client of the security service. Copies share the HTTP transport
// (and so the connection pool) and the server clock; only the base address
// text is duplicated.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_transport.h"

namespace pelmo::api {

// How far the service's clock is ahead of ours, and when that was measured.
class ServerClock {
 public:
  using Monotonic = std::chrono::steady_clock;

  void store(std::int64_t offset_ms, Monotonic::time_point at);
  std::int64_t offset_ms() const;
  std::optional<Monotonic::time_point> last_probe() const;

 private:
  mutable std::mutex mu_;
  std::int64_t offset_ms_ = 0;
  std::optional<Monotonic::time_point> last_probe_;
};

class SecurityApiClient {
 public:
  SecurityApiClient(std::string base_address, std::shared_ptr<HttpTransport> transport,
                    std::shared_ptr<ServerClock> clock)
      : base_address_(std::move(base_address)),
        transport_(std::move(transport)),
        clock_(std::move(clock)) {}

  // The normalised base address; request paths are appended to it as they
  // stand.
  const std::string& base_address() const { return base_address_; }
  std::string url(std::string_view path) const { return base_address_ + std::string(path); }

  HttpTransport& transport() const { return *transport_; }
  ServerClock& clock() const { return *clock_; }

 private:
  std::string base_address_;
  std::shared_ptr<HttpTransport> transport_;
  std::shared_ptr<ServerClock> clock_;
};

// White space (Unicode White_Space) trimmed from both ends, then every
// trailing "/" removed.
std::string normalize_base_address(std::string_view text);

// Builds the client with the fixed HTTP settings (or `settings`, for tests).
// Fails only when the HTTP client cannot be built; the text is the cause.
Expected<SecurityApiClient, std::string> build_security_api_client(std::string base_address,
                                                                   HttpSettings settings = {});

// An image path from the service made usable by the page: absolute http(s)
// addresses stay, anything else is appended to the base address.
std::string resolve_api_asset_url(const SecurityApiClient& client, std::string_view path);

}  // namespace pelmo::api
