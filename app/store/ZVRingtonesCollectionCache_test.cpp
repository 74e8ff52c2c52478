/*
 * Runs the collection, wallpaper and wallpaper category caches against the store supplied by the
 * fixture. Each test drives a cache through its public calls, waits for the completion through the
 * save helper, and then looks at the raw rows, so it checks what was stored and not just what was
 * answered. The steps inside a test build on the rows left by the step before, so their order
 * matters.
 */
#include "app/store/ZVRingtonesCollectionCache.h"

#include <algorithm>

#include "app/store/CacheTestSupport.h"
#include "app/store/ZVWallpaperCache.h"
#include "app/store/ZVWallpapersCategoryCache.h"
#include "platform/store/Predicate.h"
#include "testing/HangLimit.h"

namespace {

using cache_test::StoreFixture;
using platform::OptionalError;
using platform::Value;
using platform::store::ModelList;
using platform::store::Predicate;

ZVRingtonesCollectionPtr collection(std::int64_t event, std::string name,
                                    std::optional<bool> isNew = std::nullopt) {
  auto c = std::make_shared<ZVRingtonesCollection>();
  c->setEventID(event);
  // Derived from the event so the two ids differ: event 1 gets 10, which shows later that the
  // right field was read back. It is also above 0, which the scope of the refresh test requires.
  c->setCollectionID(event * 10);
  c->setName(std::move(name));
  c->setIsNew(isNew);
  return c;
}

// "event name new", sorted.
std::vector<std::string> storedCollections() {
  std::vector<std::string> out;
  for (const auto& row : StoreFixture::rows(ZVStoreModel::kCollectionEntity)) {
    // An unset flag prints as "-", which keeps it apart from a stored 0 or 1.
    Value isNew = row->valueForKey("isNew");
    out.push_back(row->valueForKey("event_id").description() + " " +
                  row->valueForKey("name").stringOr("-") + " " +
                  (isNew.isNull() ? std::string("-") : isNew.description()));
  }
  // Sorted so the comparison does not depend on the order in which the rows are fetched.
  std::sort(out.begin(), out.end());
  return out;
}

using ZVRingtonesCollectionCacheTest = StoreFixture;

TEST_F(ZVRingtonesCollectionCacheTest, RefreshesMarkNewcomersAndDropVanishedCollections) {
  ZVRingtonesCollectionCache cache;
  auto scope = Predicate::greater("collection_id", Value(0));
  // The steps share one store. Event 2 vanishes in the second step because the list no longer
  // names it, and event 3 is marked new because rows were already there.
  struct Step {
    ModelList incoming;
    std::vector<std::string> expected;
  } steps[] = {
      // The first fill marks nothing new.
      {{collection(1, "A"), collection(2, "B")}, {"1 A -", "2 B -"}},
      // Only the unknown event is new; a vanished one goes although deleteOther is off.
      {{collection(1, "A2"), collection(3, "C")}, {"1 A2 -", "3 C 1"}},
      // A known isNew stays when the server says nothing; screens clear it explicitly.
      {{collection(1, "A2"), collection(3, "C")}, {"1 A2 -", "3 C 1"}},
      {{collection(1, "A2"), collection(3, "C", false)}, {"1 A2 -", "3 C 0"}},
  };
  for (const auto& step : steps) {
    auto result =
        save([&](auto done) { cache.saveEntities(step.incoming, scope, false, std::move(done)); });
    EXPECT_TRUE(result.success);
    EXPECT_EQ(storedCollections(), step.expected);
  }
  // Sorting by event id puts event 1 first, whose last stored name is "A2".
  auto models = read(cache, nullptr, {{"event_id", true}});
  ASSERT_TRUE(models && models->size() == 2);
  auto first = std::static_pointer_cast<ZVRingtonesCollection>((*models)[0]);
  EXPECT_EQ(first->collectionID(), 10);
  EXPECT_EQ(first->name(), "A2");
}

TEST_F(ZVRingtonesCollectionCacheTest, RingtoneOperationsAnswerNotSupported) {
  ZVRingtonesCollectionCache cache;
  auto saved = save([&](auto done) {
    cache.saveRingtone(std::make_shared<ZVZorvikRingtone>(), std::move(done));
  });
  EXPECT_FALSE(saved.success);
  ASSERT_TRUE(saved.error);
  EXPECT_EQ(saved.error->domain, cache.errorDomain());

  // Counts the calls, so an answer given twice would show as well as one that never comes.
  int calls = 0;
  OptionalError appendError;
  cache.appendEntity(collection(1, "A"), [&](OptionalError e) {
    ++calls;
    appendError = e;
  });
  // The answer is delivered through the main queue, so the run loop has to turn before it can be
  // seen; the time limit keeps a lost answer from blocking the test.
  platform::RunLoop::main().runUntil([&] { return calls > 0; }, zvtest::kHangSeconds);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(appendError);
  // This call has no completion, so the only thing to check is that the store is still empty.
  cache.deleteEntity(std::make_shared<ZVZorvikRingtone>());
  EXPECT_TRUE(storedCollections().empty());
}

ZVWallpaperPtr wallpaper(std::int64_t id, std::int64_t category,
                         std::optional<std::string> picture = "p.jpg") {
  auto w = std::make_shared<ZVWallpaper>();
  w->setItemID(id);
  w->setCategoryID(category);
  w->setOriginalURLString(std::move(picture));
  return w;
}

std::vector<std::int64_t> storedWallpaperIDs() {
  std::vector<std::int64_t> ids;
  for (const auto& row : StoreFixture::rows(ZVStoreModel::kWallpaperEntity)) {
    // A row without an id would show up as -1 in the list instead of going unnoticed.
    ids.push_back(row->valueForKey("item_id").intOr(-1));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

using ZVWallpaperCacheTest = StoreFixture;

TEST_F(ZVWallpaperCacheTest, DislikedWallpapersStayAndAreNeverStoredAgain) {
  ZVWallpaperCache cache;
  auto first = save([&](auto done) {
    // The third wallpaper has no picture address, and the cache is expected to leave it out while
    // still reporting success.
    cache.saveEntities({wallpaper(1, 7), wallpaper(2, 7), wallpaper(3, 7, std::nullopt)},
                       std::move(done));
  });
  EXPECT_TRUE(first.success);
  EXPECT_EQ(storedWallpaperIDs(), (std::vector<std::int64_t>{1, 2}));

  auto disliked = wallpaper(2, 7);
  disliked->setDisliked(true);
  EXPECT_TRUE(
      save([&](auto done) { cache.updateWallpaperInDataBase(disliked, std::move(done)); }).success);

  // A category refresh: clear what was never disliked, then store the server's page.
  ASSERT_FALSE(cache.deleteWallpapersForCategoryID(7));
  // The delete before this removed 1 and kept the disliked 2. The page therefore adds 1 and 4, and
  // 2 must not gain a second row.
  auto refresh = save([&](auto done) {
    cache.saveEntities({wallpaper(1, 7), wallpaper(2, 7), wallpaper(4, 7)}, std::move(done));
  });
  EXPECT_TRUE(refresh.success);
  EXPECT_EQ(storedWallpaperIDs(), (std::vector<std::int64_t>{1, 2, 4}));
  auto rows =
      StoreFixture::rows(ZVStoreModel::kWallpaperEntity, Predicate::equal("item_id", Value(2)));
  ASSERT_EQ(rows.size(), 1u);
  // The refreshed model for 2 did not set the flag, so this shows that the stored dislike was not
  // overwritten.
  EXPECT_EQ(rows[0]->valueForKey("disliked"), Value(true));

  // Nothing with id 99 is stored, and updating it has to fail instead of inserting it.
  auto unknown =
      save([&](auto done) { cache.updateWallpaperInDataBase(wallpaper(99, 7), std::move(done)); });
  EXPECT_FALSE(unknown.success);
  EXPECT_TRUE(unknown.error);

  // Unlike the delete by category, this removes the disliked wallpaper too. The save that follows
  // writes the removal to the store.
  ASSERT_FALSE(cache.cleanUp());
  ASSERT_FALSE(root()->saveToPersistentStoreAndWait());
  EXPECT_TRUE(storedWallpaperIDs().empty());
}

TEST_F(ZVWallpaperCacheTest, CategoriesAreReplacedByEachRefresh) {
  ZVWallpapersCategoryCache cache;
  auto category = [](std::int64_t id, const char* name) {
    auto c = std::make_shared<ZVWallpapersCategory>();
    c->setItemID(id);
    c->setName(name);
    return c;
  };
  EXPECT_TRUE(
      save([&](auto done) { cache.saveEntities({category(1, "A")}, std::move(done)); }).success);
  // The old category is cleared before the new ones are saved, so only 2 and 3 may remain and "B"
  // comes first by id.
  ASSERT_FALSE(cache.cleanUp());
  EXPECT_TRUE(save([&](auto done) {
                cache.saveEntities({category(2, "B"), category(3, "C")}, std::move(done));
              }).success);
  auto models = read(cache, nullptr, {{"item_id", true}});
  ASSERT_TRUE(models);
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ(std::static_pointer_cast<ZVWallpapersCategory>((*models)[0])->name(), "B");
  // The models above never set a creation time, so a value above 0 has to be filled in while they
  // are stored.
  EXPECT_GT(StoreFixture::rows(ZVStoreModel::kWallpapersCategoryEntity)[0]
                ->valueForKey("creationTimeStamp")
                .doubleOr(0),
            0);
}

}  // namespace
