// The security service's clock, as the launcher estimates it: the health
// probe measures the offset, which stays fresh for 300 s.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "api/security_api_client.h"
#include "common/base/date_time.h"
#include "models/app_error.h"
#include "models/runtime_status.h"

namespace pelmo::api {

inline constexpr std::chrono::seconds kClockFreshFor{300};

// One GET /health, without retry; on success the offset is stored.
asio::awaitable<Result<HealthResponse>> probe_health(SecurityApiClient client);

// The service's current time; probes first when the offset is not fresh.
asio::awaitable<Result<UtcDateTime>> server_now(SecurityApiClient client);

bool is_clock_probe_fresh(const SecurityApiClient& client,
                          ServerClock::Monotonic::time_point now = ServerClock::Monotonic::now());

// offset = service time - (sent + (received - sent) / 2), in whole
// milliseconds truncated toward zero; saturates instead of overflowing.
std::int64_t clock_offset_ms(const UtcDateTime& service_time, const UtcDateTime& sent,
                             const UtcDateTime& received);
void store_clock_offset(const SecurityApiClient& client, const UtcDateTime& service_time,
                        const UtcDateTime& sent, const UtcDateTime& received);
UtcDateTime apply_clock_offset(const SecurityApiClient& client, const UtcDateTime& local);

}  // namespace pelmo::api
