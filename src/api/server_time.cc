/*
 * Estimates the service's clock from a health probe. The local time before the request and the
 * arrival time of the reply's head bound the exchange, and the service's timestamp is compared
 * with their midpoint. The resulting offset goes into the ServerClock that copies of the client
 * share, so one probe serves them all. server_now probes when that measurement is missing or
 * stale, then adds the stored offset to the local clock.
 */
#include "api/server_time.h"

#include <asio/use_awaitable.hpp>
#include <limits>

#include "api/reply_decoding.h"

namespace pelmo::api {
namespace {

using i64 = std::int64_t;
// In 64 bits, seconds times 1000000000 would overflow beyond about 9.2 billion seconds, so the
// products and sums are formed in 128 bits.
__extension__ using i128 = __int128;
constexpr i64 kMax = std::numeric_limits<i64>::max();
constexpr i64 kMin = std::numeric_limits<i64>::min();

// Exact nanosecond arithmetic in 128 bits, clamped back to 64.
i128 nanos_of(const UtcDateTime& t) { return static_cast<i128>(t.seconds) * 1000000000 + t.nanos; }

i64 clamp64(i128 v) { return v > kMax ? kMax : v < kMin ? kMin : static_cast<i64>(v); }

// Whole milliseconds from b to a, truncated toward zero.
i64 millis_between(const UtcDateTime& a, const UtcDateTime& b) {
  return clamp64((nanos_of(a) - nanos_of(b)) / 1000000);
}

UtcDateTime plus_millis(const UtcDateTime& t, i64 ms) {
  i128 total = nanos_of(t) + static_cast<i128>(ms) * 1000000;
  i128 secs = total / 1000000000;
  i128 rem = total % 1000000000;
  // The remainder takes the sign of the total, but the nanos field is unsigned. A total of -1 ns
  // gives secs 0 and rem -1, which becomes secs -1 and rem 999999999.
  if (rem < 0) {
    rem += 1000000000;
    secs -= 1;
  }
  return UtcDateTime{clamp64(secs), static_cast<std::uint32_t>(rem)};
}

// The probe has its own codes and texts, apart from the map_send_error used by the other requests.
// kOther leaves the switch and shares the general answer at the end.
AppError map_probe_failure(SendFailure failure) {
  switch (failure) {
    case SendFailure::kConnect:
      return app_error(kProbeUnreachable,
                       "The launcher could not reach its security service yet. Please wait a few "
                       "seconds and try again.");
    case SendFailure::kTimeout:
      return app_error(kProbeTimeout,
                       "The launcher is taking longer than expected to contact its security "
                       "service. Please try again in a moment.");
    case SendFailure::kOther:
      break;
  }
  return app_error(kProbeFailed,
                   "The launcher could not contact its security service right now. Please try "
                   "again in a moment.");
}

}  // namespace

i64 clock_offset_ms(const UtcDateTime& service_time, const UtcDateTime& sent,
                    const UtcDateTime& received) {
  // Assumes both directions took equally long. Sent at 1000 ms and received at 1200 ms gives the
  // midpoint 1100; a service time of 1600 then means an offset of 500.
  i64 round_trip = millis_between(received, sent);
  UtcDateTime midpoint = plus_millis(sent, round_trip / 2);
  return millis_between(service_time, midpoint);
}

void store_clock_offset(const SecurityApiClient& client, const UtcDateTime& service_time,
                        const UtcDateTime& sent, const UtcDateTime& received) {
  // The age of the measurement is kept on the steady clock, so a change of the system time cannot
  // make an old offset look fresh.
  client.clock().store(clock_offset_ms(service_time, sent, received),
                       ServerClock::Monotonic::now());
}

bool is_clock_probe_fresh(const SecurityApiClient& client, ServerClock::Monotonic::time_point now) {
  auto last = client.clock().last_probe();
  // Without an earlier probe the answer is false; an age of exactly 300 s still counts as fresh.
  return last && now - *last <= kClockFreshFor;
}

UtcDateTime apply_clock_offset(const SecurityApiClient& client, const UtcDateTime& local) {
  return plus_millis(local, client.clock().offset_ms());
}

asio::awaitable<Result<HealthResponse>> probe_health(SecurityApiClient client) {
  UtcDateTime sent = UtcDateTime::now();
  HttpRequest request{"GET", client.url("/health"), {}, std::nullopt, std::nullopt, std::nullopt};
  HttpOutcome outcome =
      co_await async_send(client.transport(), std::move(request), asio::use_awaitable);
  // Both failure exits come before the store, so a failed probe leaves the previous offset and its
  // time in place.
  if (outcome.failure) co_return unexpected(map_probe_failure(*outcome.failure));
  auto health = decode_api_response<HealthResponse>(outcome.response, "GET", "/health");
  if (!health) co_return health;
  // The arrival of the reply's head ends the interval; taking the time here would add the decoding
  // to the round trip and shift the midpoint.
  store_clock_offset(client, health->timestamp, sent, outcome.response.head_received);
  co_return health;
}

asio::awaitable<Result<UtcDateTime>> server_now(SecurityApiClient client) {
  if (!is_clock_probe_fresh(client)) {
    auto probe = co_await probe_health(client);
    PELMO_CO_TRY(probe);
  }
  // The local time is read after any probe, so the wait for the reply is not missing from the
  // result.
  co_return apply_clock_offset(client, UtcDateTime::now());
}

}  // namespace pelmo::api
