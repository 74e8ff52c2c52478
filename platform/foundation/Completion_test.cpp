/*
 * Exercises the ownership rules of Completion: a call releases the callback, a move hands the debt
 * over, and copies made by share() settle one completion between them. Broken contracts are tested
 * in two ways, since ZV_DCHECK compiles out under NDEBUG: debug builds expect the process to die
 * with the failed condition's text, release builds expect the extra call to be ignored.
 */
#include "platform/foundation/Completion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::Completion;

TEST(CompletionTest, CallsTheCallbackWithItsArgumentsAndReleasesIt) {
  auto token = std::make_shared<int>(7);
  std::vector<std::string> calls;
  Completion<std::unique_ptr<int>, const std::string&> done =
      [&calls, token](std::unique_ptr<int> value, const std::string& text) {
        calls.push_back(std::to_string(*value) + text);
      };
  EXPECT_TRUE(done);
  // One count is the test's own pointer, the other the copy captured by the callback; it falls
  // back to 1 once the call has destroyed the callback.
  EXPECT_EQ(token.use_count(), 2);
  done(std::make_unique<int>(1), "a");
  EXPECT_FALSE(done);
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(calls, std::vector<std::string>{"1a"});
}

TEST(CompletionTest, OnlyTheHolderOwesTheCall) {
  int calls = 0;
  Completion<> empty = nullptr;
  EXPECT_FALSE(empty);
  empty();
  EXPECT_FALSE(Completion<>(std::function<void()>()));

  Completion<> first = [&calls] { ++calls; };
  Completion<> second = std::move(first);
  EXPECT_FALSE(first);
  // A moved-from completion is Settled, not Called, so calling it passes the contract check and
  // does nothing.
  first();
  EXPECT_EQ(calls, 0);

  Completion<> dropped = [&calls] { ++calls; };
  dropped.drop();
  EXPECT_FALSE(dropped);

  second();
  EXPECT_EQ(calls, 1);
}

TEST(CompletionTest, SharedCopiesStandForOneCompletion) {
  int calls = 0;
  Completion<int> done = [&calls](int n) { calls += n; };
  auto shared = std::move(done).share();
  auto copy = shared;
  // Settles the completion for both copies, so copy can go uncalled without counting as a drop.
  shared(2);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(Completion<int>().share());
}

TEST(CompletionTest, CompletionsNestInsideOneAnother) {
  int calls = 0;
  Completion<int> inner = [&calls](int n) { calls += n; };
  // Capturing a Completion makes this lambda move-only, which std::function could not hold; it is
  // mutable because calling inner changes its state.
  Completion<> outer = [inner = std::move(inner)]() mutable { inner(3); };
  outer();
  EXPECT_EQ(calls, 3);
}

#ifndef NDEBUG
TEST(CompletionDeathTest, ASecondCallAndADropAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Completion<int> done = [](int) {};
        done(1);
        done(2);
      },
      "check failed: state_ != State::Called");
  EXPECT_DEATH({ Completion<> done = [] {}; }, "check failed: state_ != State::Owed");
  EXPECT_DEATH(
      {
        Completion<> done = [] {};
        done = [] {};
      },
      "check failed: state_ != State::Owed");
  EXPECT_DEATH({ auto shared = Completion<>([] {}).share(); },
               "check failed: state_ != State::Owed");
  EXPECT_DEATH(
      {
        auto shared = Completion<>([] {}).share();
        auto copy = shared;
        shared();
        copy();
      },
      "check failed: state_ != State::Called");
}
#else
TEST(CompletionTest, AReleaseBuildIgnoresASecondCallAndADrop) {
  int calls = 0;
  {
    Completion<> done = [&calls] { ++calls; };
    done();
    done();
    Completion<> dropped = [&calls] { ++calls; };
  }
  EXPECT_EQ(calls, 1);
}
#endif

}  // namespace
