/*
 * Checks which entries survive when a cost or count limit is passed, a key is stored again, or one
 * entry costs more than the whole limit. Reading through object() also refreshes an entry's
 * recency, so the order of lookups matters.
 */
#include "platform/foundation/Cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(CacheTest, DropsLeastRecentlyUsedEntriesWhenTheCostPassesTheLimit) {
  Cache<std::string, int> cache(10);
  cache.setObject("a", 1, 4);
  cache.setObject("b", 2, 4);
  ASSERT_EQ(cache.object("a"), 1);  // "a" is now the most recently used
  // The cost would be 12 against a limit of 10, so "b", now the least recently used, goes and 8
  // remains.
  cache.setObject("c", 3, 4);
  EXPECT_EQ(cache.object("a"), 1);
  EXPECT_EQ(cache.object("b"), std::nullopt);
  EXPECT_EQ(cache.object("c"), 3);
  EXPECT_EQ(cache.totalCost(), 8u);
}

TEST(CacheTest, ReplacingAnEntryReplacesItsCostAndTooCostlyEntriesAreNotKept) {
  Cache<std::string, int> cache(10);
  cache.setObject("a", 1, 6);
  // The old cost is taken off before the new one is added: 6 - 6 + 3 = 3.
  cache.setObject("a", 2, 3);
  EXPECT_EQ(cache.object("a"), 2);
  EXPECT_EQ(cache.totalCost(), 3u);
  // At 11 it is refused before insertion, so "a" is not pushed out to make room.
  cache.setObject("big", 3, 11);
  EXPECT_EQ(cache.object("big"), std::nullopt);
  EXPECT_EQ(cache.object("a"), 2);
  cache.removeObject("a");
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_EQ(cache.totalCost(), 0u);
}

TEST(CacheTest, ACountLimitDropsTheLeastRecentlyUsedEntries) {
  struct Case {
    std::size_t costLimit;
    std::size_t countLimit;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {0, 0, {"a", "b", "c", "d"}},  // no limits
      {0, 2, {"c", "d"}},
      {0, 3, {"b", "c", "d"}},
      {6, 3, {"c", "d"}},            // the cost limit is the tighter one
  };
  for (const auto& c : cases) {
    Cache<std::string, int> cache(c.costLimit, c.countLimit);
    // With each entry costing 3, a cost limit of 6 holds two.
    for (const char* key : {"a", "b", "c", "d"}) cache.setObject(key, 1, 3);
    std::vector<std::string> kept;
    for (const char* key : {"a", "b", "c", "d"}) {
      if (cache.object(key)) kept.push_back(key);
    }
    EXPECT_EQ(kept, c.kept) << c.costLimit << "/" << c.countLimit;
    EXPECT_EQ(cache.count(), c.kept.size());
  }
}

}  // namespace
}  // namespace platform
