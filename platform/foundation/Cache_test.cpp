#include "platform/foundation/Cache.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(CacheTest, DropsLeastRecentlyUsedEntriesWhenTheCostPassesTheLimit) {
  Cache<std::string, int> cache(10);
  cache.setObject("a", 1, 4);
  cache.setObject("b", 2, 4);
  ASSERT_EQ(cache.object("a"), 1);  // "a" is now the most recently used
  cache.setObject("c", 3, 4);
  EXPECT_EQ(cache.object("a"), 1);
  EXPECT_EQ(cache.object("b"), std::nullopt);
  EXPECT_EQ(cache.object("c"), 3);
  EXPECT_EQ(cache.totalCost(), 8u);
}

TEST(CacheTest, ReplacingAnEntryReplacesItsCostAndTooCostlyEntriesAreNotKept) {
  Cache<std::string, int> cache(10);
  cache.setObject("a", 1, 6);
  cache.setObject("a", 2, 3);
  EXPECT_EQ(cache.object("a"), 2);
  EXPECT_EQ(cache.totalCost(), 3u);
  cache.setObject("big", 3, 11);
  EXPECT_EQ(cache.object("big"), std::nullopt);
  EXPECT_EQ(cache.object("a"), 2);
  cache.removeObject("a");
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_EQ(cache.totalCost(), 0u);
}

}  // namespace
}  // namespace platform
