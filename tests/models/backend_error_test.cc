// The service's error envelope, as the launcher reads it from a failed reply.
#include "models/backend_error.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

TEST(BackendErrorEnvelope, ReadsCodeAndMessageAndRefusesOtherShapes) {
  struct Row {
    const char* body;
    const char* result;
  };
  // Columns count from 1 and mark the character where the reading stopped. A missing field shows
  // only at the brace that closes its object (26 is the inner brace), a repeated key at the end of
  // its second name (27), before its value is read.
  const Row rows[] = {
      {R"({"error":{"code":"AUTH_X","message":"No.","extra":1},"trace":"t"})", "AUTH_X|No."},
      {R"({"error":{"code":"","message":""}})", "|"},
      {R"([["C","M"]])", "C|M"},
      {R"({"error":{"message":"No."}})", "missing field `code` at line 1 column 26"},
      {R"({"error":{"code":5,"message":"No."}})",
       "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"error":{"code":null,"message":"No."}})",
       "invalid type: null, expected a string at line 1 column 21"},
      {R"({"error":{"code":"A","code":"B","message":"No."}})",
       "duplicate field `code` at line 1 column 27"},
      {R"({"status":500})", "missing field `error` at line 1 column 14"},
      {"<html>502</html>", "expected value at line 1 column 1"},
  };
  for (const Row& row : rows) {
    auto r = json::from_text<BackendErrorEnvelope>(row.body);
    // Success is flattened to code|message, so an envelope with two empty texts gives a lone bar
    // and still counts as read.
    EXPECT_EQ(r ? r->error.code + "|" + r->error.message : r.error(), row.result) << row.body;
  }
}

}  // namespace
}  // namespace pelmo
