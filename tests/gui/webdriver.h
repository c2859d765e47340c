// A small W3C WebDriver client over libcurl, for the end-to-end test: every
// call has a time-out, and a failure is a value.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "common/base/expected.h"

namespace pelmo::test {

class WebDriver {
 public:
  explicit WebDriver(std::string base_url) : base_(std::move(base_url)) {}

  // The reply's "value", or the reason the call failed (transport, time-out,
  // or the driver's error and message).
  Expected<nlohmann::json, std::string> call(const std::string& method, const std::string& path,
                                             const nlohmann::json& body,
                                             std::chrono::milliseconds timeout);

  Expected<nlohmann::json, std::string> post(
      const std::string& path, const nlohmann::json& body,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return call("POST", path, body, timeout);
  }
  Expected<nlohmann::json, std::string> get(
      const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return call("GET", path, nullptr, timeout);
  }

 private:
  std::string base_;
};

}  // namespace pelmo::test
