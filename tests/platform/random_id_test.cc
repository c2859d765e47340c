// Version 4 UUIDs from the random source: the form, the fixed bits, and that
// the other bits really vary.
#include "platform/random_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace pelmo::platform {
namespace {

TEST(RandomId, VersionAndVariantBitsAreSetAndTheRestVaries) {
  const std::regex form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  std::set<std::string> seen;
  std::set<char> variants;
  // Each of the 30 free hex digits takes more than one value over the run.
  std::vector<std::set<char>> digits(32);
  for (int i = 0; i < 2000; ++i) {
    std::string id = new_uuid_v4_hex();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
    variants.insert(id[16]);
    for (std::size_t d = 0; d < id.size(); ++d) digits[d].insert(id[d]);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
  for (std::size_t d = 0; d < 32; ++d) {
    if (d == 12) {
      EXPECT_EQ(digits[d].size(), 1u);
    } else {
      EXPECT_GT(digits[d].size(), 3u) << "digit " << d;
    }
  }
}

}  // namespace
}  // namespace pelmo::platform
