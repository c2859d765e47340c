/*
 * Checks when a group counts as belonging to one account alone, and what this means for files that
 * the group may write. Temporary accounts are made on the machine and moved into the player's
 * group with usermod, and the same questions are asked again after each change. The order matters,
 * since each step builds on the accounts that exist at that moment.
 */
#include "common/files/ownership.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/desktop_account.h"

namespace pelmo::files {
namespace {

using test::DesktopAccount;

// True only when the command ran and exited with 0; its output is thrown away.
bool run(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// A group is the player's alone only while nobody else is in it: neither by
// its member list nor as another account's primary group. A uid without an
// account has none.
TEST(PrivateGroup, IsThePlayersPrimaryGroupWhileItHoldsNobodyElse) {
  if (auto why = DesktopAccount::unavailable()) GTEST_SKIP() << *why;
  EXPECT_EQ(private_group_of(61004), std::nullopt) << "a uid without an account";

  DesktopAccount player("/nonexistent");
  ASSERT_TRUE(player.made()) << player.name();
  ASSERT_EQ(private_group_of(player.uid()), player.gid());
  Ownership ownership(true, player.uid());
  EXPECT_TRUE(ownership.group_is_private(player.gid()));
  EXPECT_FALSE(ownership.group_is_private(player.gid() + 1));

  struct stat st {};
  st.st_uid = player.uid();
  st.st_gid = player.gid();
  // The group may write this file, so it passes only because the group is the player's alone.
  st.st_mode = S_IFREG | 0664;
  EXPECT_TRUE(ownership.writable_by_nobody_else(st));
  EXPECT_TRUE(ownership.times_trusted(st));
  st.st_mode = S_IFREG | 0666;
  EXPECT_FALSE(ownership.writable_by_nobody_else(st)) << "others may write it";

  {
    // The block limits the life of this account: it has to be gone before the group is asked about
    // again.
    DesktopAccount other("/nonexistent");
    ASSERT_TRUE(other.made()) << other.name();
    ASSERT_TRUE(run("/usr/sbin/usermod -aG " + player.name() + " " + other.name()));
    EXPECT_EQ(private_group_of(player.uid()), std::nullopt) << "a member of the group";
    EXPECT_FALSE(Ownership(true, player.uid()).group_is_private(player.gid()));
  }
  ASSERT_EQ(private_group_of(player.uid()), player.gid()) << "the member is gone";

  DesktopAccount sharer("/nonexistent");
  ASSERT_TRUE(sharer.made()) << sharer.name();
  ASSERT_TRUE(run("/usr/sbin/usermod -g " + player.name() + " " + sharer.name()));
  EXPECT_EQ(private_group_of(player.uid()), std::nullopt) << "another account's primary group";
  st.st_mode = S_IFREG | 0664;
  // `st` has the same ids and mode that passed at the start. Only the second account in the group
  // turns the answer round.
  EXPECT_FALSE(Ownership(true, player.uid()).writable_by_nobody_else(st));
  EXPECT_FALSE(Ownership(true, player.uid()).times_trusted(st));
}

}  // namespace
}  // namespace pelmo::files
