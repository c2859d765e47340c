/*
 * Sends one WebDriver command as an HTTP request and turns the reply into its "value" or a text
 * saying what failed. Each call makes and frees its own curl handle, so calls share only the base
 * URL. Failures are told apart in order: transport, a reply of the wrong shape, then an error from
 * the driver.
 */
#include "webdriver.h"

#include <curl/curl.h>

namespace pelmo::test {

Expected<nlohmann::json, std::string> WebDriver::call(const std::string& method,
                                                      const std::string& path,
                                                      const nlohmann::json& body,
                                                      std::chrono::milliseconds timeout) {
  CURL* curl = curl_easy_init();
  if (!curl) return unexpected(std::string("cannot make a curl handle"));
  std::string reply;
  const std::string url = base_ + path;
  const std::string payload = body.is_null() ? std::string() : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The star turns proxies off for every host, even those set in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  if (method != "GET") {
    // libcurl does not copy this text, so the payload must live until the transfer is done.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  // The plus makes the lambda a plain function pointer, which a variadic call needs. A reply may
  // arrive in several pieces, and returning another size would abort it.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) -> size_t {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
      });
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return unexpected(method + " " + path + ": " + curl_easy_strerror(rc));
  // With false, bad JSON gives a discarded value instead of an exception.
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("value")) {
    return unexpected(method + " " + path + ": HTTP " + std::to_string(status) + ": " + reply);
  }
  const nlohmann::json& value = parsed["value"];
  if (status >= 400 || (value.is_object() && value.contains("error"))) {
    return unexpected(method + " " + path + ": " + value.value("error", "error") + ": " +
                      value.value("message", reply));
  }
  return value;
}

}  // namespace pelmo::test
