/*
 * Runs the cache operations against a real store file and compares what is stored afterwards.
 * Ringtones are written as short specs, turned into models, seeded through the adapter and read
 * back as sorted text lines, so a case states its whole expected outcome. The first tests cover
 * merges, errors, single saves, deletes and the order of answers. The later ones store lists of
 * 20,000 entries, first under the default limits and then in a store too small for them. The last
 * test has no store at all and expects an error from each operation it lists.
 */
#include "app/store/ZVCache.h"

#include <algorithm>
#include <filesystem>

#include "app/model/ZVRingtonesCollection.h"
#include "app/model/ZVWallpaper.h"
#include "app/model/ZVWallpapersCategory.h"
#include "app/store/CacheTestSupport.h"
#include "app/store/ZVRingtoneCache.h"
#include "app/store/ZVRingtonesCollectionCache.h"
#include "app/store/ZVWallpaperCache.h"
#include "app/store/ZVWallpapersCategoryCache.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"
#include "platform/store/Predicate.h"
#include "testing/HangLimit.h"
#include "testing/LimitScope.h"
#include "testing/LogCapture.h"

namespace {

using cache_test::StoreFixture;
using platform::OptionalError;
using platform::Value;
using platform::store::ModelList;
using platform::store::Predicate;
using platform::store::PredicatePtr;

struct Ringtone {
  // The arguments are positional, in the order of the fields below: {3, 10} is item 3 in
  // collection 10 with no flags set, and {1, {}, true} is item 1 outside collections with the
  // account flag.
  Ringtone(std::optional<std::int64_t> id = {}, std::optional<std::int64_t> collection = {},
           bool account = false, bool made = false, bool deleted = false,
           std::optional<std::string> cover = {}, std::optional<std::string> shortLink = {})
      : id(id),
        collection(collection),
        account(account),
        made(made),
        deleted(deleted),
        cover(std::move(cover)),
        shortLink(std::move(shortLink)) {}
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> collection;
  bool account = false;
  bool made = false;
  bool deleted = false;
  std::optional<std::string> cover;
  std::optional<std::string> shortLink;
};

ZVZorvikRingtonePtr make(const Ringtone& r) {
  auto ringtone = std::make_shared<ZVZorvikRingtone>();
  ringtone->setItem_id(r.id);
  ringtone->setCollectionID(r.collection);
  ringtone->setIsUserRingtone(r.account);
  ringtone->setCreatedByApp(r.made);
  ringtone->setIsRingtoneDeleted(r.deleted);
  ringtone->setImagePath(r.cover);
  ringtone->setShortLinkURL(r.shortLink);
  // Derived from the collection id, because updateManagedObject leaves the account flag alone for
  // collection ringtones.
  ringtone->setIsCollectionRingtone(r.collection.has_value());
  // The title follows from the id, so a test can single out one row by its title: id 2 gives "T2",
  // and a missing id gives "T0".
  ringtone->setTitle("T" + std::to_string(r.id.value_or(0)));
  return ringtone;
}

ModelList makeAll(const std::vector<Ringtone>& list) {
  ModelList models;
  for (const auto& r : list) models.push_back(make(r));
  return models;
}

// "id/collection acc made del cover short", sorted: the stored state a case expects.
std::vector<std::string> describeStored() {
  std::vector<std::string> out;
  for (const auto& row : StoreFixture::rows(ZVStoreModel::kRingtoneEntity)) {
    // Null prints as "-", which keeps an unset field apart from a false flag, printed as 0. "1/-
    // 110 /old.png s-new" is item 1 without a collection, with the account and made flags set and
    // the deleted flag not.
    auto text = [&](const char* key) {
      Value v = row->valueForKey(key);
      return v.isNull() ? std::string("-") : v.description();
    };
    out.push_back(text("item_id") + "/" + text("collection_id") + " " + text("isAccountRingtone") +
                  text("createdByApp") + text("isRingtoneDeleted") + " " + text("imagePath") + " " +
                  text("shortLinkURL"));
  }
  // Sorted so that the comparison does not depend on the order in which the rows come back.
  std::sort(out.begin(), out.end());
  return out;
}

// Matches account ringtones with an item id above 0 that are not marked deleted. Used with
// deleteOther, it leaves ringtones with id 0, pending deletes and rows without the account flag
// out of reach.
PredicatePtr userListPredicate() {
  return Predicate::andPredicate({Predicate::greater("item_id", Value(0)),
                                  Predicate::equal("isAccountRingtone", Value(true)),
                                  Predicate::notEqual("isRingtoneDeleted", Value(true))});
}

using ZVRingtoneCacheTest = StoreFixture;

TEST_F(ZVRingtoneCacheTest, MergesKeepDeviceFlagsAndMatchByItemAndCollection) {
  // Each case gives the stored rows, the merge's arguments and the rows expected after it. In the
  // user-list case, row 0 fails item_id > 0 and stays, row 7 is matched by its identity and takes
  // the new link but keeps its deleted flag, row 8 matches the predicate and is missing from the
  // list, so it goes, and row 9 is inserted.
  struct Case {
    const char* name;
    std::vector<Ringtone> stored;
    std::vector<Ringtone> incoming;
    PredicatePtr predicate;
    bool deleteOther;
    std::vector<std::string> expected;
  } cases[] = {
      {"server copy keeps stored flags and cover, takes the server's links",
       {{1, {}, true, true, false, "/old.png", "s-old"}},
       {{1, {}, true, false, false, "/new.png", "s-new"}},
       nullptr,
       false,
       {"1/- 110 /old.png s-new"}},
      {"made-on-device row survives a list without it when deleteOther is off",
       {{0, {}, false, true, false, {}, {}}, {5, {}, true, false, false, {}, {}}},
       {{6, {}, true, false, false, {}, {}}},
       nullptr,
       false,
       {"0/- 010 - -", "5/- 100 - -", "6/- 100 - -"}},
      {"deleteOther without a predicate removes every row the list lacks",
       {{0, {}, false, true, false, {}, {}}, {5, {}, true, false, false, {}, {}}},
       {{5, {}, true, false, false, {}, {}}},
       nullptr,
       true,
       {"5/- 100 - -"}},
      {"the user-list refresh spares uploads and deletes still pending",
       {{0, {}, true, true, false, {}, {}},
        {7, {}, true, false, true, {}, {}},
        {8, {}, true, false, false, {}, {}}},
       {{7, {}, true, false, false, {}, "s7"}, {9, {}, true, false, false, {}, {}}},
       userListPredicate(),
       true,
       {"0/- 110 - -", "7/- 101 - s7", "9/- 100 - -"}},
      {"one ringtone in two collections is two rows; listings keep the account flag",
       {{3, {}, true, false, false, {}, {}}},
       {{3, 10, false, false, false, {}, {}}, {3, 11, false, false, false, {}, {}}},
       Predicate::greater("item_id", Value(0)),
       false,
       {"3/- 100 - -", "3/10 000 - -", "3/11 000 - -"}},
      {"a list naming one ringtone twice stores it once",
       {},
       {{4, {}, true, false, false, {}, {}}, {4, {}, true, false, false, {}, {}}},
       nullptr,
       true,
       {"4/- 100 - -"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is set up once per test, not per case, so the rows of the previous case are
    // cleared here. truncateAll does not save, hence the save that follows.
    root()->performAndWait(
        [] { EXPECT_FALSE(root()->truncateAll(ZVStoreModel::kRingtoneEntity)); });
    ASSERT_FALSE(root()->saveToPersistentStoreAndWait());
    seed(makeAll(c.stored));
    ZVRingtoneCache cache;
    // Read after the clearing and the seeding, which make saves of their own.
    auto before = transactions();
    auto result = save([&](auto done) {
      cache.saveEntities(makeAll(c.incoming), c.predicate, c.deleteOther, std::move(done));
    });
    EXPECT_TRUE(result.success) << (result.error ? result.error->toString() : "");
    EXPECT_EQ(transactions() - before, 1u) << "one transaction per list";
    EXPECT_EQ(describeStored(), c.expected);
  }
}

TEST_F(ZVRingtoneCacheTest, AFailedMergeWritesNothingAndSaysWhy) {
  seed(makeAll({{1, {}, true, false, false, {}, "s1"}}));
  ZVRingtoneCache cache;
  ModelList incoming = makeAll({{1, {}, true, false, false, {}, "changed"}, {2}});
  // The wrong type comes last, after an update of row 1 and a new row 2. The merge checks the
  // whole list before it writes, so neither may reach the store.
  incoming.push_back(std::make_shared<ZVWallpaper>());
  auto before = transactions();
  auto result =
      save([&](auto done) { cache.saveEntities(incoming, nullptr, true, std::move(done)); });
  EXPECT_FALSE(result.success);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->domain, ZVRingtoneCache::kErrorDomain);
  EXPECT_EQ(transactions(), before);
  // Row 1 still has its old link "s1", and row 2 was not added.
  EXPECT_EQ(describeStored(), std::vector<std::string>{"1/- 100 - s1"});
  // Nothing of the failed merge lingers for a later save.
  root()->performAndWait([] { EXPECT_FALSE(root()->hasChanges()); });
}

// A ringtone whose table names a column the entity lacks: the adapter cannot insert it.
struct UnstorableRingtone : ZVZorvikRingtone {
  static const platform::store::ModelClass& modelClassInfo() {
    static const platform::store::ModelClass cls = [] {
      // Starts as a copy of the parent's table, so the title's column is the only mapping that
      // differs.
      auto c = ZVZorvikRingtone::modelClassInfo();
      c.name = "UnstorableRingtone";
      c.create = [] { return std::make_shared<UnstorableRingtone>(); };
      for (auto& [key, column] : c.managedObject->keysByPropertyKey) {
        if (key == "title") column = "no_such_column";
      }
      return c;
    }();
    return cls;
  }
  // This override is what makes the altered table count when the object is handled through a
  // pointer to its base.
  const platform::store::ModelClass& modelClass() const override { return modelClassInfo(); }
};

TEST_F(ZVRingtoneCacheTest, InsertErrorsAreReportedNotAnsweredAsSuccess) {
  ZVRingtoneCache cache;
  // Still a ringtone by type, so it passes the merge's check of the list and fails only when its
  // row is inserted.
  auto unstorable = std::make_shared<UnstorableRingtone>();
  unstorable->setItem_id(8);
  unstorable->setTitle("x");

  int calls = 0;
  OptionalError appendError;
  cache.appendEntity(unstorable, [&](OptionalError e) {
    ++calls;
    appendError = e;
  });
  platform::RunLoop::main().runUntil([&] { return calls > 0; }, zvtest::kHangSeconds);
  ASSERT_TRUE(appendError);
  // The domain is the adapter's and not the cache's: the error is passed on as it was raised.
  EXPECT_EQ(appendError->domain, ZVManagedObjectAdapter::kErrorDomain);
  EXPECT_EQ(appendError->code, ZVManagedObjectAdapter::kErrorInvalidManagedObjectKey);

  // Ringtone 1 can be stored and is inserted before the failing one, so the empty store at the end
  // shows that the rollback took it back.
  ModelList incoming = makeAll({{1, {}, true}});
  incoming.push_back(unstorable);
  auto merged =
      save([&](auto done) { cache.saveEntities(incoming, nullptr, false, std::move(done)); });
  EXPECT_FALSE(merged.success);
  ASSERT_TRUE(merged.error);
  EXPECT_EQ(merged.error->code, ZVManagedObjectAdapter::kErrorInvalidManagedObjectKey);
  EXPECT_TRUE(describeStored().empty());
}

TEST_F(ZVRingtoneCacheTest, ReadsSkipRowsThatCannotBeReadAndServeTheRest) {
  // A ringtone class that refuses one title, standing in for a damaged row.
  struct PickyRingtone : ZVZorvikRingtone {
    static const platform::store::ModelClass& modelClassInfo() {
      static const platform::store::ModelClass cls = [] {
        auto c = ZVZorvikRingtone::modelClassInfo();
        c.create = [] { return std::make_shared<PickyRingtone>(); };
        for (auto& p : c.properties) {
          if (p.key != "title") continue;
          // Refuses the title "T2", which make gives to item 2. Other titles pass.
          p.validate = [](const platform::store::ModelObject&,
                          platform::store::PropertyValue& v) -> OptionalError {
            if (v.value() && v.value()->stringOr("") == "T2") {
              return platform::Error::withDescription("test", 1, "damaged");
            }
            return std::nullopt;
          };
        }
        return c;
      }();
      return cls;
    }
    const platform::store::ModelClass& modelClass() const override { return modelClassInfo(); }
  };
  // Only the class used for reading is replaced. The rows are seeded as ordinary ringtones, so the
  // refusal happens when a row is translated back.
  struct PickyCache : ZVRingtoneCache {
    const platform::store::ModelClass& entityClass() const override {
      return PickyRingtone::modelClassInfo();
    }
  };
  PickyCache cache;
  // An empty store is no error: the answer holds a list, and the list is empty.
  auto empty = read(cache);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  seed(makeAll({{1}, {2}, {3}}));
  zvtest::LogCapture log;
  // Descending ids would give 3, 2, 1; the unreadable row 2 drops out and the others keep their
  // order.
  auto models = read(cache, nullptr, {{"item_id", false}});
  ASSERT_TRUE(models);
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ(std::static_pointer_cast<ZVZorvikRingtone>((*models)[0])->item_id(), 3);
  EXPECT_EQ(std::static_pointer_cast<ZVZorvikRingtone>((*models)[1])->item_id(), 1);
  EXPECT_TRUE(log.contains("cannot be read"));

  auto one = read(cache, Predicate::equal("item_id", Value(3)));
  ASSERT_TRUE(one && one->size() == 1);
}

TEST_F(ZVRingtoneCacheTest, SaveRingtoneUpdatesTheStoredRowOrAddsOne) {
  ZVRingtoneCache cache;
  // Item id 0 with no collection: the first save finds no matching row and therefore takes the
  // insert path.
  auto made = make({0, {}, false, true, false, "/c.png", {}});
  auto added = save([&](auto done) { cache.saveRingtone(made, std::move(done)); });
  EXPECT_TRUE(added.success);
  EXPECT_EQ(describeStored(), std::vector<std::string>{"0/- 010 /c.png -"});

  made->setShortLinkURL("s0");
  made->setIsRingtoneDeleted(true);
  auto updated = save([&](auto done) { cache.saveRingtone(made, std::move(done)); });
  EXPECT_TRUE(updated.success);
  // Still one row, found by item id 0 and the null collection id. The deleted flag is now 1
  // because saveRingtone writes the model's flags, while a list merge keeps the stored ones.
  EXPECT_EQ(describeStored(), std::vector<std::string>{"0/- 011 /c.png s0"});

  // No row has item id 99, so the answer is false without an error, the signal that makes
  // saveRingtone insert.
  auto none = save([&](auto done) {
    cache.saveEntityToManagedObject(make({99}), Predicate::equal("item_id", Value(99)),
                                    std::move(done));
  });
  EXPECT_FALSE(none.success);
  EXPECT_FALSE(none.error);
}

TEST_F(ZVRingtoneCacheTest, AppendAndDeleteRingtones) {
  ZVRingtoneCache cache;
  struct Case {
    ZVZorvikRingtonePtr ringtone;
    std::optional<std::string> error;
  } cases[] = {{make({12, {}, true}), std::nullopt}, {nullptr, "Entity is void."}};
  // The null ringtone must answer an error and leave no row, which is why a single row is expected
  // after the loop.
  for (const auto& c : cases) {
    int calls = 0;
    OptionalError error;
    cache.appendEntity(c.ringtone, [&](OptionalError e) {
      ++calls;
      error = e;
    });
    platform::RunLoop::main().runUntil([&] { return calls > 0; }, zvtest::kHangSeconds);
    platform::RunLoop::main().drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error ? std::optional(error->localizedDescription()) : std::nullopt, c.error);
    if (error) {
      EXPECT_EQ(error->domain, ZVRingtoneCache::kErrorDomain);
    }
  }
  EXPECT_EQ(describeStored(), std::vector<std::string>{"12/- 100 - -"});

  // A new model with just the item id: the delete finds the row by item id and collection id, not
  // by the object that was stored. As the id is not 0, the file name plays no part.
  auto ringtone = make({12});
  auto path = ringtone->pathToLocalAudio();
  ASSERT_TRUE(path);
  // Puts a real file at the ringtone's audio path, so that its removal can be checked along with
  // the row's.
  ASSERT_FALSE(platform::FileIO::writeAtomically(*path, platform::Data::fromString("a")));
  cache.deleteEntity(ringtone);
  EXPECT_TRUE(describeStored().empty());
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST_F(ZVRingtoneCacheTest, AMergeOutlivesTheCacheThatStartedIt) {
  // It has to be owned by a shared_ptr, since the merge can keep the cache alive only through one.
  auto cache = std::make_shared<ZVRingtoneCache>();
  auto result = save([&](auto done) {
    cache->saveEntities(makeAll({{1, {}, true}, {2, {}, true}}), nullptr, false, std::move(done));
    // Drops the test's only reference right after the merge is asked for; the queued block's own
    // reference has to carry the cache to the end.
    cache.reset();
  });
  EXPECT_TRUE(result.success);
  EXPECT_EQ(describeStored().size(), 2u);
}

TEST_F(ZVRingtoneCacheTest, AMergeAnswersTheStoredListAsAReadAfterItWould) {
  // Rows and server copies stamped at a few times, several at the same time: the answer is
  // newest first, then in the order the rows were stored, as a read orders them.
  auto stamped = [](const std::vector<std::pair<Ringtone, double>>& list) {
    ModelList models;
    for (const auto& [r, time] : list) {
      auto ringtone = make(r);
      ringtone->setCreationTimeStamp(platform::Date::fromReference(time));
      models.push_back(ringtone);
    }
    return models;
  };
  seed(stamped({{{0, {}, true, true}, 5},
                {{1, {}, true}, 5},
                {{2, {}, true}, 3},
                {{3, {}, true}, 5},
                {{4, {}, true, false, true}, 1},
                {{5, 10}, 5}}));
  ZVRingtoneCache cache;
  std::optional<ModelList> answered;
  int calls = 0;
  // The list changes the times of items 3 and 4, keeps that of item 1 and adds items 6 and 7. With
  // the user-list predicate and deleteOther, the unlisted item 2 is removed, while item 0 fails
  // item_id > 0 and 5/10 lacks the account flag, so both stay.
  cache.mergeEntities(stamped({{{3, {}, true}, 2},
                               {{6, {}, true}, 5},
                               {{1, {}, true}, 5},
                               {{4, {}, true}, 9},
                               {{7, {}, true}, 2}}),
                      userListPredicate(), true, [&](auto list, OptionalError error) {
                        ++calls;
                        EXPECT_FALSE(error);
                        answered = std::move(list);
                      });
  platform::RunLoop::main().runUntil([&] { return calls > 0; }, zvtest::kHangSeconds);
  ASSERT_TRUE(answered);
  // The qualification is needed: inside its own initializer the name read already means the
  // variable, which hides the helper.
  auto read =
      StoreFixture::read(cache, nullptr, {{ZVStoreModel::kCreationTimeStampAttribute, false}});
  ASSERT_TRUE(read);
  auto ids = [](const ModelList& list) {
    std::vector<std::string> out;
    for (const auto& model : list) {
      auto r = std::dynamic_pointer_cast<ZVZorvikRingtone>(model);
      // A missing id prints as -1, so an item outside collections ends in "/-1".
      out.push_back(std::to_string(r->item_id().value_or(-1)) + "/" +
                    std::to_string(r->collectionID().value_or(-1)) +
                    (r->isRingtoneDeleted() ? " deleted" : ""));
    }
    return out;
  };
  EXPECT_EQ(ids(*answered), ids(*read));
  // Item 4 leads with time 9 and keeps its stored deleted flag although the server copy lacks it.
  // Items 0, 1, 5/10 and 6 share time 5 and follow in the order they were stored, the new 6 last.
  // Items 3 and 7 share time 2, and 3 was stored first.
  EXPECT_EQ(ids(*answered), (std::vector<std::string>{"4/-1 deleted", "0/-1", "1/-1", "5/10",
                                                      "6/-1", "3/-1", "7/-1"}));
}

// Reads run side by side, but each answers in the order it was asked for: a long read asked for
// first (a list read before a save) never lands after, and over, a short one asked for later.
TEST_F(ZVRingtoneCacheTest, ReadsAnswerInTheOrderTheyWereAskedFor) {
  ModelList many;
  // Enough rows to make a full read much longer than a read of one row, so an answer given as soon
  // as its read is done would come out of order.
  for (int i = 1; i <= 20'000; ++i) many.push_back(make(Ringtone(i, std::nullopt, true)));
  seed(many);
  ZVRingtoneCache cache;
  std::vector<std::string> answered;
  auto ask = [&](const char* name, PredicatePtr predicate) {
    cache.entitiesWithPredicate(std::move(predicate), {}, [&answered, name](auto, OptionalError) {
      answered.push_back(name);
    });
  };
  // Long and short reads alternate. The main run loop is not run until all the requests are made,
  // so the order of the answers is not an effect of when each was asked.
  ask("all", nullptr);
  ask("one", Predicate::equal("item_id", Value(7)));
  ask("none", Predicate::equal("item_id", Value(-1)));
  ask("all again", nullptr);
  // A merge answers the newest stored list: after every read asked for before its answer.
  cache.mergeEntities(makeAll({{20'001, std::nullopt, true}}), userListPredicate(), false,
                      [&answered](auto, OptionalError) { answered.push_back("merge"); });
  ask("one again", Predicate::equal("item_id", Value(9)));
  platform::RunLoop::main().runUntil([&] { return answered.size() == 6; }, zvtest::kHangSeconds);
  // "one again" was asked for after the merge but before the merge answered, so it comes ahead of
  // "merge".
  EXPECT_EQ(answered,
            (std::vector<std::string>{"all", "one", "none", "all again", "one again", "merge"}));
}

// A list at the reply cap is merged in time linear in its length: every write path of the caches
// takes a list of 20,000 entries (a search per entry among the stored rows or the context's
// pending objects made this minutes long) and stores each entry once.
using ZVCacheLongListTest = StoreFixture;

TEST_F(ZVCacheLongListTest, ListsAtTheCapAreStoredWithoutASearchPerEntry) {
  constexpr int kCount = 20'000;
  // The parameter hides the function make inside this lambda only; the lambda passed in by
  // ringtones() still calls the function.
  auto list = [](auto make) {
    ModelList models;
    // Ids start at 1, so the ringtones are distinct and pass the user-list predicate's item_id >
    // 0.
    for (int i = 1; i <= kCount; ++i) models.push_back(make(i));
    return models;
  };
  auto ringtones = [&] {
    return list([](int i) { return make(Ringtone(i, std::nullopt, true)); });
  };
  struct Case {
    const char* name;
    const char* entity;
    std::function<void(ZVCache::SaveCompletion)> write;
  };
  ZVRingtoneCache ringtoneCache;
  ZVWallpapersCategoryCache categoryCache;
  ZVWallpaperCache wallpaperCache;
  ZVRingtonesCollectionCache collectionCache;
  const Case cases[] = {
      {"user list over the same stored list", ZVStoreModel::kRingtoneEntity,
       [&](auto done) {
         // The same 20,000 ringtones are stored first, so each incoming entry has a row to update
         // and none is inserted or deleted.
         seed(ringtones());
         ringtoneCache.saveEntities(ringtones(), userListPredicate(), true, std::move(done));
       }},
      {"wallpaper categories", ZVStoreModel::kWallpapersCategoryEntity,
       [&](auto done) {
         ASSERT_FALSE(categoryCache.cleanUp());
         categoryCache.saveEntities(list([](int i) {
                                      auto category = std::make_shared<ZVWallpapersCategory>();
                                      category->setItemID(i);
                                      category->setName("Category " + std::to_string(i));
                                      return category;
                                    }),
                                    std::move(done));
       }},
      {"wallpapers", ZVStoreModel::kWallpaperEntity,
       [&](auto done) {
         wallpaperCache.saveEntities(list([](int i) {
                                       auto wallpaper = std::make_shared<ZVWallpaper>();
                                       wallpaper->setItemID(i);
                                       wallpaper->setCategoryID(1);
                                       wallpaper->setOriginalURLString("http://127.0.0.1/w.png");
                                       return wallpaper;
                                     }),
                                     std::move(done));
       }},
      {"collections", ZVStoreModel::kCollectionEntity,
       [&](auto done) {
         collectionCache.saveEntities(list([](int i) {
                                        auto collection = std::make_shared<ZVRingtonesCollection>();
                                        collection->setCollectionID(i);
                                        collection->setEventID(i);
                                        return collection;
                                      }),
                                      nullptr, true, std::move(done));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = save(c.write);
    EXPECT_TRUE(result.success);
    EXPECT_FALSE(result.error);
    // The cases share one store but each writes an entity of its own, so the counts do not mix.
    // For the ringtones, exactly 20,000 also shows that none was stored twice.
    EXPECT_EQ(rows(c.entity).size(), static_cast<std::size_t>(kCount));
  }
  // A read lists the first rows up to the limit in force, however many are stored.
  static_assert(kCount == platform::Limits{}.lists.listedRows);  // the default, at compile time
  // One row more than a read may list: 20,001 are stored, and the read below has to stop at
  // 20,000.
  seed({make(Ringtone(kCount + 1, std::nullopt, true))});
  ASSERT_EQ(rows(ZVStoreModel::kRingtoneEntity).size(), kCount + 1u);
  auto listed = read(ringtoneCache);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), static_cast<std::size_t>(kCount));
  // The same cache follows the new limit because each read takes the limit in force when it
  // starts.
  zvtest::LimitScope limit([](platform::Limits& l) { l.lists.listedRows = 100; });
  listed = read(ringtoneCache);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 100u);
}

// The app's store at a limit that lists at the cap pass when their entries are long: it never
// grows past what its open accepts, and the user's rows are never what gives way.
class ZVCacheStoreLimitTest : public StoreFixture {
 public:
  // 1,048,576 bytes.
  static constexpr std::uint64_t kLimit = 1 << 20;
  // The constructor runs before SetUp, so the fixture's first open already takes this limit.
  ZVCacheStoreLimitTest() { setStoreBytes(kLimit); }
  // Taken by the next open.
  void setStoreBytes(std::uint64_t bytes) {
    // Starts from the default limits, so the listing limit stays as it is and only the store's
    // size changes.
    platform::Limits limits;
    limits.store.storeBytes = bytes;
    environment_.setLimits(limits);
  }
  std::string path() const { return home_.path() + "/" + ZVStoreModel::kStoreFileName; }
  // Closes the store and opens it again: the user's rows are there, and the file is within the
  // limit.
  void reopen(std::size_t userRows) {
    ZVStoreModel::cleanUp();
    ASSERT_FALSE(ZVStoreModel::setupAutoMigratingCoreDataStack(path()));
    EXPECT_EQ(rows(ZVStoreModel::kRingtoneEntity, userListPredicate()).size(), userRows);
    // Measured after the open, so it covers whatever the open itself did to the file.
    EXPECT_LE(std::filesystem::file_size(path()), kLimit);
  }

 private:
  // A scope separate from the fixture's member of the same name, which it hides here: SetUp puts
  // the bundle into that one, and the limits go into this one.
  platform::EnvironmentScope environment_;
};

TEST_F(ZVCacheStoreLimitTest, ListsAtTheCapWithLongEntriesLeaveAStoreThatOpensWithTheUsersRows) {
  constexpr int kCount = platform::Limits{}.lists.listedRows;  // the default, at compile time
  constexpr int kUserRows = 2000;
  // Long enough that a full list cannot fit: 20,000 times 96 characters is 1,920,000 bytes of text
  // alone, against a limit of 1,048,576.
  const std::string text(96, 'n');
  auto list = [](auto make) {
    ModelList models;
    for (int i = 1; i <= kCount; ++i) models.push_back(make(i));
    return models;
  };
  auto categories = [&] {
    return list([&](int i) {
      auto category = std::make_shared<ZVWallpapersCategory>();
      category->setItemID(i);
      category->setName(text + std::to_string(i));
      return category;
    });
  };
  ZVRingtoneCache ringtoneCache;
  ZVWallpapersCategoryCache categoryCache;
  ZVWallpaperCache wallpaperCache;
  ZVRingtonesCollectionCache collectionCache;
  struct Case {
    const char* name;
    std::function<void(ZVCache::SaveCompletion)> write;
    bool stored;  // the list fits: room is made for it
  };
  // The cases run in this order on one store. The first four lists are too large and must be
  // refused; the last one must be stored.
  const Case cases[] = {
      {"wallpaper categories",
       [&](auto done) {
         ASSERT_FALSE(categoryCache.cleanUp());
         categoryCache.saveEntities(categories(), std::move(done));
       },
       false},
      {"wallpapers",
       [&](auto done) {
         wallpaperCache.saveEntities(list([&](int i) {
                                       auto wallpaper = std::make_shared<ZVWallpaper>();
                                       wallpaper->setItemID(i);
                                       wallpaper->setCategoryID(1);
                                       wallpaper->setOriginalURLString("http://127.0.0.1/" + text);
                                       return wallpaper;
                                     }),
                                     std::move(done));
       },
       false},
      {"collections",
       [&](auto done) {
         collectionCache.saveEntities(list([&](int i) {
                                        auto collection = std::make_shared<ZVRingtonesCollection>();
                                        collection->setCollectionID(i);
                                        collection->setEventID(i);
                                        collection->setName(text);
                                        return collection;
                                      }),
                                      nullptr, true, std::move(done));
       },
       false},
      {"a collection's ringtones",
       [&](auto done) {
         ringtoneCache.saveEntities(list([&](int i) {
                                      // Neither the account flag nor the made flag is set, so
                                      // these rows do not count as the user's in the checks below.
                                      auto ringtone = make(Ringtone(i, 1));
                                      ringtone->setShortLinkURL("http://127.0.0.1/" + text);
                                      return ringtone;
                                    }),
                                    Predicate::equal(ZVStoreModel::kCollectionIDAttribute, 1),
                                    false, std::move(done));
       },
       false},
      // The copies that fill the store give way to the user's list.
      {"the user's list over a store full of copies",
       [&](auto done) {
         const ModelList all = categories();
         // A quarter of the list is 5,000 entries, about 480,000 bytes of names, which the store
         // can take.
         const ModelList some(all.begin(), all.begin() + kCount / 4);
         ASSERT_FALSE(categoryCache.cleanUp());
         // This save runs to its end inside the outer one: the store must be filled before the
         // user's list is asked for.
         ASSERT_TRUE(save([&](auto filled) {
                       categoryCache.saveEntities(some, std::move(filled));
                     }).success);
         ModelList users;
         // Item ids 1001 to 3000, clear of the seeded 1 and 2, so all 2,000 are new rows.
         for (int i = 1; i <= kUserRows; ++i)
           users.push_back(make(Ringtone(1000 + i, std::nullopt, true, false, false, std::nullopt,
                                         "http://127.0.0.1/" + text)));
         ringtoneCache.saveEntities(users, userListPredicate(), false, std::move(done));
       },
       true},
  };
  // Items 1 and 2 match the user-list predicate and make up the starting count of 2. The third has
  // id 0 and only the made flag, so it is checked on its own in the loop.
  seed(makeAll({{1, std::nullopt, true}, {2, std::nullopt, true}, {0, std::nullopt, false, true}}));
  std::size_t userRows = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = save(c.write);
    EXPECT_EQ(result.success, c.stored);
    if (!c.stored) {
      ASSERT_TRUE(result.error);
      // The refusal must come from the store's size limit; any other error would also make success
      // false.
      EXPECT_NE(result.error->toString().find("bytes a store of this kind may take"),
                std::string::npos)
          << result.error->toString();
    }
    if (c.stored) {
      // 2 seeded rows and 2,000 new ones give 2,002. The categories that filled the store must be
      // gone by now.
      userRows += kUserRows;
      EXPECT_TRUE(rows(ZVStoreModel::kWallpapersCategoryEntity).empty());
    }
    // Done after refused lists as well: a refusal must not cost user rows or leave a file that
    // cannot be opened.
    reopen(userRows);
    // A ringtone made here is the user's too.
    EXPECT_EQ(rows(ZVStoreModel::kRingtoneEntity,
                   Predicate::equal(ZVStoreModel::kCreatedByAppAttribute, true))
                  .size(),
              1u);
  }

  // A store made under a larger limit opens under this one without its copies.
  ZVStoreModel::cleanUp();
  // Eight times the limit is 8,388,608 bytes, which holds the 20,000 long names. The store is
  // closed first because the limit is taken when it opens.
  setStoreBytes(8 * kLimit);
  ASSERT_FALSE(ZVStoreModel::setupAutoMigratingCoreDataStack(path()));
  EXPECT_TRUE(
      save([&](auto done) { categoryCache.saveEntities(categories(), std::move(done)); }).success);
  ZVStoreModel::cleanUp();
  // Without a file larger than the small limit, the reopening below would prove nothing.
  ASSERT_GT(std::filesystem::file_size(path()), kLimit);
  setStoreBytes(kLimit);
  reopen(userRows);
  EXPECT_TRUE(rows(ZVStoreModel::kWallpapersCategoryEntity).empty());
}

// A plain TEST without the fixture: no stack is set up, so the operations find no context to work
// on.
TEST(ZVCacheWithoutStoreTest, EveryOperationAnswersOnceWithAnError) {
  ZVRingtoneCache cache;
  std::function<void(ZVCache::SaveCompletion)> operations[] = {
      [&](auto done) { cache.saveEntities({}, nullptr, true, std::move(done)); },
      [&](auto done) {
        // Turns the read answer into a save answer so that the loop below can check it like the
        // others; the list must be missing here.
        cache.mergeEntities({}, nullptr, true,
                            [done = std::move(done)](auto list, auto error) mutable {
                              EXPECT_FALSE(list);
                              done(false, error);
                            });
      },
      [&](auto done) { cache.saveEntities({}, std::move(done)); },
      [&](auto done) { cache.saveRingtone(std::make_shared<ZVZorvikRingtone>(), std::move(done)); },
      [&](auto done) {
        cache.updateWallpaperInDataBase(std::make_shared<ZVWallpaper>(), std::move(done));
      },
  };
  for (const auto& operation : operations) {
    // The helper is static, so it works without the fixture, and it also checks for exactly one
    // answer. saveRingtone depends on that: the error from its update attempt must end it, without
    // a second attempt as an insert.
    auto result = StoreFixture::save(operation);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.error);
  }
}

}  // namespace
