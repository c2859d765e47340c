/*
 * Checks two account replies, where an id of 5.0 is refused although whole, and an account with
 * only a user name is written back with null for its other four keys.
 */
#include <gtest/gtest.h>
#include "models/account.h"
using namespace pelmo;
TEST(Scratch, Basic) {
  auto r = json::from_text<RemoteAuthRegisterOutput>(R"({"success":true,"message":"m","accountId":5.0})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: floating point `5`, expected u64 at line 1 column 45");
  auto l = json::from_text<RemoteAuthLoginOutput>(R"({"success":true,"message":"m","authToken":"t","account":{"username":"u"}})");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(json::to_json(*l), R"({"success":true,"message":"m","authToken":"t","account":{"uid":null,"username":"u","email":null,"donateCoin":null,"blocked":null}})");
}
