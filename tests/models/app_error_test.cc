/*
 * Pins both texts made from an AppError, the JSON one and the readable one, for an error that has
 * a code and for one that has none.
 */
#include "models/app_error.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

TEST(AppErrorForm, CodeIsLeftOutWhenAbsent) {
  AppError with = app_error("ACTIVE_SESSION_MISSING",
                            "Please start the launcher session again before trying this action.");
  EXPECT_EQ(
      serialize_app_error(with),
      R"({"message":"Please start the launcher session again before trying this action.","code":"ACTIVE_SESSION_MISSING"})");
  EXPECT_EQ(format_app_error(with),
            "[ACTIVE_SESSION_MISSING] Please start the launcher session again before trying this "
            "action.");
  AppError without = app_error_without_code("Failed to resolve the main launcher window.");
  // Without a code the key is dropped altogether, not written as null or as an empty text, and the
  // bracketed prefix goes with it.
  EXPECT_EQ(serialize_app_error(without),
            R"({"message":"Failed to resolve the main launcher window."})");
  EXPECT_EQ(format_app_error(without), "Failed to resolve the main launcher window.");
  AppError formatted =
      app_error("EXTERNAL_URL_OPEN_FAILED",
                "Failed to open the external link in the default browser: no such file.");
  // The stored message stays free of the code, which format_app_error puts in front.
  EXPECT_EQ(formatted.message,
            "Failed to open the external link in the default browser: no such file.");
}

}  // namespace
}  // namespace pelmo
