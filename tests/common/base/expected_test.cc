/*
 * Checks `PELMO_TRY` and its coroutine form `PELMO_CO_TRY`, which leave the enclosing function
 * with the error of a failed `Expected` and let it go on after a good one. Small helper functions
 * apply the macros to a call, a named variable, move-only types and an awaited result, with flags
 * that choose success or failure. The tests then compare what comes out of the helpers.
 */
#include "common/base/expected.h"

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "support/async.h"

namespace pelmo {
namespace {

Expected<int, std::string> try_number(bool ok) {
  if (!ok) return unexpected(std::string("no number"));
  return 7;
}

// The error of a call passes on unchanged into another value type; the
// value goes on.
Expected<std::string, std::string> try_text_of_call(bool ok, int* reached) {
  PELMO_TRY(try_number(ok));
  // Counts only when the check above let the function go on, so the caller can tell an early
  // return from a late one.
  ++*reached;
  return std::string("went on");
}

// A named Expected is checked and stays usable after the check.
Expected<int, std::string> try_doubled(bool ok) {
  auto number = try_number(ok);
  PELMO_TRY(number);
  return *number * 2;
}

// A move-only error (and value) is moved, not copied.
Expected<Unit, std::unique_ptr<int>> try_move_only(bool ok) {
  Expected<std::unique_ptr<int>, std::unique_ptr<int>> held =
      ok ? Expected<std::unique_ptr<int>, std::unique_ptr<int>>(std::make_unique<int>(1))
         : Expected<std::unique_ptr<int>, std::unique_ptr<int>>(
               unexpected(std::make_unique<int>(9)));
  // Were the error copied on the way out, this wouldn't compile, as `unique_ptr` has no copy.
  PELMO_TRY(held);
  EXPECT_EQ(**held, 1);
  return Unit{};
}

asio::awaitable<Expected<int, std::string>> try_number_later(bool ok) { co_return try_number(ok); }

// `first` fails in the awaited expression and `second` in a named variable, so each form of the
// check ends the coroutine once.
asio::awaitable<Expected<std::string, std::string>> try_in_coroutine(bool first, bool second) {
  PELMO_CO_TRY(co_await try_number_later(first));
  auto named = try_number(second);
  PELMO_CO_TRY(named);
  co_return std::to_string(*named);
}

TEST(ExpectedTry, PassesTheErrorOfACallOnUnchanged) {
  int reached = 0;
  auto failed = try_text_of_call(false, &reached);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no number");
  EXPECT_EQ(reached, 0);

  auto passed = try_text_of_call(true, &reached);
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, "went on");
  EXPECT_EQ(reached, 1);
}

TEST(ExpectedTry, KeepsANamedExpectedUsable) {
  EXPECT_EQ(try_doubled(true).value(), 14);
  EXPECT_EQ(try_doubled(false).error(), "no number");
}

TEST(ExpectedTry, EvaluatesTheExpressionOnce) {
  int calls = 0;
  // The outer lambda gives the macro a function to return from and is called on the spot. A macro
  // that expanded its argument twice would raise `calls` to 2.
  auto counted = [&]() -> Expected<std::string, int> {
    auto once = [&]() -> Expected<int, int> {
      ++calls;
      return unexpected(3);
    };
    PELMO_TRY(once());
    return std::string();
  }();
  EXPECT_EQ(counted.error(), 3);
  EXPECT_EQ(calls, 1);
}

TEST(ExpectedTry, MovesAMoveOnlyError) {
  EXPECT_TRUE(try_move_only(true));
  auto failed = try_move_only(false);
  ASSERT_FALSE(failed);
  // The pointer must have arrived still holding its object before it is followed below.
  ASSERT_TRUE(failed.error());
  EXPECT_EQ(*failed.error(), 9);
}

TEST(ExpectedTry, ReturnsFromACoroutine) {
  EXPECT_EQ(test::run_coroutine(try_in_coroutine(true, true)).value(), "7");
  EXPECT_EQ(test::run_coroutine(try_in_coroutine(false, true)).error(), "no number");
  EXPECT_EQ(test::run_coroutine(try_in_coroutine(true, false)).error(), "no number");
}

}  // namespace
}  // namespace pelmo
