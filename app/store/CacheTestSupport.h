/*
 * Gives each test its own store stack in a temporary home and turns the caches' completions into
 * plain values. The save and read helpers start an operation, run the main run loop until it
 * answers, and return what it passed. The seeding and row helpers go to the stack directly, so the
 * state before and after a case does not depend on the cache under test.
 */
#pragma once

// Shared by the cache tests: a store stack in a temporary home and helpers that wait on the main
// run loop for completions.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "app/store/ZVCache.h"
#include "app/store/ZVManagedObjectAdapter.h"
#include "app/store/ZVStoreModel.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/store/Stack.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"

namespace cache_test {

struct SaveResult {
  int calls = 0;
  bool success = false;
  platform::OptionalError error;
};

class StoreFixture : public ::testing::Test {
 public:
  void SetUp() override {
    environment_.setBundle(platform::Bundle::withInfo(
        platform::Value::map({{"CFBundleIdentifier", platform::Value("viz.vesk.Zorvik")}})));
    // The setup returns an optional error, so false means that the stack is open. A failed ASSERT
    // here keeps the test body from running.
    ASSERT_FALSE(ZVStoreModel::setupAutoMigratingCoreDataStack(home_.path() + "/" +
                                                               ZVStoreModel::kStoreFileName));
  }
  void TearDown() override { ZVStoreModel::cleanUp(); }

  static platform::store::Stack& stack() { return platform::store::Stack::defaultStack(); }
  static platform::store::ObjectContextPtr root() { return stack().rootSavingContext(); }

  // Starts an operation with a save completion and waits for its answer; a second call of the
  // completion, had there been one, is counted too.
  static SaveResult save(const std::function<void(ZVCache::SaveCompletion)>& operation) {
    SaveResult result;
    operation([&result](bool success, platform::OptionalError error) {
      ++result.calls;
      result.success = success;
      result.error = error;
    });
    platform::RunLoop::main().runUntil([&] { return result.calls > 0; }, zvtest::kHangSeconds);
    // runUntil stops at the first answer. Draining runs what is still queued, so a second answer
    // would show as 2 in the check below.
    platform::RunLoop::main().drain();
    EXPECT_EQ(result.calls, 1);
    return result;
  }

  static std::optional<platform::store::ModelList> read(
      ZVCache& cache, platform::store::PredicatePtr predicate = nullptr,
      std::vector<platform::store::SortDescriptor> sort = {}) {
    int calls = 0;
    std::optional<platform::store::ModelList> models;
    cache.entitiesWithPredicate(predicate, sort, [&](auto result, platform::OptionalError error) {
      ++calls;
      models = std::move(result);
      // A list and an error exclude each other; a read that finds nothing answers an empty list,
      // not nullopt.
      EXPECT_EQ(models.has_value(), !error);
    });
    platform::RunLoop::main().runUntil([&] { return calls > 0; }, zvtest::kHangSeconds);
    EXPECT_EQ(calls, 1);
    return models;
  }

  // Stores the models straight through the adapter (the rows a test starts from).
  static void seed(const platform::store::ModelList& models) {
    auto context = root();
    context->performAndWait([&] {
      for (const auto& model : models) {
        ASSERT_TRUE(ZVManagedObjectAdapter::managedObjectFromModel(model, context).ok());
      }
    });
    ASSERT_FALSE(context->saveToPersistentStoreAndWait());
  }

  static std::vector<platform::store::ManagedObjectPtr> rows(
      const std::string& entity, platform::store::PredicatePtr predicate = nullptr) {
    auto found = stack().defaultContext()->findAll(entity, std::move(predicate));
    EXPECT_TRUE(found.ok());
    return found.ok() ? found.value() : std::vector<platform::store::ManagedObjectPtr>{};
  }

  // A running count: take it before and after an operation and compare the difference.
  static std::uint64_t transactions() { return root()->persistentStore()->committedSaveCount(); }

  // TearDown runs before the members are destroyed, so the stack is cleaned up while its home
  // still exists.
  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  platform::EnvironmentScope environment_;
};

}  // namespace cache_test
