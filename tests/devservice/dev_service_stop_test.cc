// The development service stopped under a client that keeps its connection
// open, as the launcher's transport does between requests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include "dev_service.h"

namespace pelmo::dev {
namespace {

TEST(DevServiceStop, AnIdleKeptAliveConnectionDoesNotHoldTheStop) {
  DevSecurityService service;
  const int port = service.start();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  auto first = client.Get("/no-such-endpoint");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 404);

  // The service keeps an idle connection for a minute; a stop ends it
  // instead of waiting that long for the client's next request.
  const auto began = std::chrono::steady_clock::now();
  service.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));

  // Started again on its port, it serves the same client on a new connection.
  ASSERT_EQ(service.start(port), port);
  auto again = client.Get("/no-such-endpoint");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
}

}  // namespace
}  // namespace pelmo::dev
