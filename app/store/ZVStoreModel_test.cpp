/*
 * Checks the store model against real store files in a temporary home: that each entity can be
 * saved, that the deferred open happens once and at the right call, and how rows describe
 * themselves. The tests share the process's default stack, so each one ends with cleanUp() to
 * leave it closed for the next.
 */
#include "app/store/ZVStoreModel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/store/ObjectContext.h"
#include "platform/store/Stack.h"
#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"

namespace {

using namespace platform;
using namespace platform::store;

TEST(ZVStoreModelTest, TheAppStackStoresEveryEntityAndStampsWallpaperRows) {
  zvtest::TempHome home;
  // The half second shows that the stamp keeps milliseconds: it has to come out as 1700000000500,
  // not 1700000000000.
  zvtest::FakeClockScope clock(Date::fromUnix(1'700'000'000.5));
  std::string path = home.path() + "/" + ZVStoreModel::kStoreFileName;
  ASSERT_FALSE(ZVStoreModel::setupAutoMigratingCoreDataStack(path));
  auto root = Stack::defaultStack().rootSavingContext();
  ASSERT_TRUE(root);
  // Carried out of the block and asserted afterwards, because an ASSERT inside the lambda leaves
  // only the lambda, not the test.
  OptionalError error;
  root->performAndWait([&] {
    for (const auto& entity : ZVStoreModel::dataModel().entities()) {
      auto object = root->insertNewObject(entity.name());
      ASSERT_TRUE(object.ok()) << entity.name();
      // The collection and upload entities have no item_id, so the value is set only where the
      // entity declares it.
      if (entity.attribute("item_id")) {
        EXPECT_FALSE(object.value()->setValueForKey(Value(5), "item_id"));
      }
    }
    error = root->save();
  });
  ASSERT_FALSE(error);
  // Read through the default context rather than the root that wrote the row, so the saved values
  // are seen from another context.
  auto wallpaper =
      Stack::defaultStack().defaultContext()->findFirst(ZVStoreModel::kWallpaperEntity);
  ASSERT_TRUE(wallpaper.ok() && wallpaper.value());
  EXPECT_EQ(wallpaper.value()->valueForKey("creationTimeStamp"), Value(1'700'000'000'500.0));
  EXPECT_EQ(wallpaper.value()->valueForKey("item_id"), Value(5));
  ZVStoreModel::cleanUp();
  EXPECT_FALSE(Stack::defaultStack().isSetUp());
}

TEST(ZVStoreModelTest, AStoreSetUpForFirstUseOpensAtTheFirstStackCallAndTriesOnce) {
  namespace fs = std::filesystem;
  zvtest::TempHome home;
  const std::string path = home.path() + "/" + ZVStoreModel::kStoreFileName;
  ZVStoreModel::setupAutoMigratingCoreDataStackWhenFirstUsed(path);
  // Setting the path up must not create the file; only the stack() call on the next line may.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(ZVStoreModel::stack().isSetUp());
  EXPECT_TRUE(fs::exists(path));
  ZVStoreModel::cleanUp();

  // Forgotten at clean-up when never used.
  ZVStoreModel::setupAutoMigratingCoreDataStackWhenFirstUsed(path);
  ZVStoreModel::cleanUp();
  // With the path forgotten, stack() has nothing to open and returns the stack without a store.
  EXPECT_FALSE(ZVStoreModel::stack().isSetUp());

  // A store that cannot open leaves the stack without one and keeps why.
  const std::string folder = home.path() + "/folder.sqlite";
  // A directory at the store's path cannot be opened as a database file, which forces the failure.
  fs::create_directories(folder);
  ZVStoreModel::setupAutoMigratingCoreDataStackWhenFirstUsed(folder);
  EXPECT_FALSE(ZVStoreModel::stack().isSetUp());
  EXPECT_TRUE(ZVStoreModel::openError());
  // With the folder gone an open could now succeed, so a stack that is still not set up and a path
  // that is still absent show that no second attempt was made.
  fs::remove(folder);
  EXPECT_FALSE(ZVStoreModel::stack().isSetUp());
  EXPECT_FALSE(fs::exists(folder));
  ZVStoreModel::cleanUp();
}

TEST(ZVStoreModelTest, RingtoneAndWallpaperRowsDescribeThemselves) {
  zvtest::TempHome home;
  zvtest::FakeClockScope clock(Date::fromUnix(1'700'000'000.5));
  ASSERT_FALSE(ZVStoreModel::setupAutoMigratingCoreDataStack(home.path() + "/" +
                                                             ZVStoreModel::kStoreFileName));
  auto root = Stack::defaultStack().rootSavingContext();
  root->performAndWait([&] {
    auto ringtone = root->insertNewObject(ZVStoreModel::kRingtoneEntity).value();
    // The collection id, artist and account flag are left unset on purpose, to show "(null)" for
    // values and 0 for flags.
    for (const auto& [key, value] : std::vector<std::pair<std::string, Value>>{
             {"item_id", Value(42)},
             {"title", Value("Hit")},
             {"creationTimeStamp", Value(Date::fromReference(10.5))},
             {"createdByApp", Value(true)},
             {"isRingtoneDeleted", Value(true)}})
      ASSERT_FALSE(ringtone->setValueForKey(value, key));
    EXPECT_EQ(ringtone->description(),
              "item_id = 42 collection_id = (null) songName = Hit artistName = (null) timestamp = "
              "10.5 createdByApp = 1 addedToAccount = 0, isRingtoneDeleted = 1");
    auto wallpaper = root->insertNewObject(ZVStoreModel::kWallpaperEntity).value();
    // The stamp is there straight after the insert, before any save.
    EXPECT_EQ(wallpaper->description(), "creationTimeStamp = 1700000000500");
    // Entities without their own text keep the generic one.
    auto category = root->insertNewObject(ZVStoreModel::kWallpapersCategoryEntity).value();
    // Searching backwards from position 0 tests for a prefix; what follows it in the text is not
    // checked.
    EXPECT_EQ(category->description().rfind("<ZVWallpapersCategoryManagedObject: ", 0), 0u);
  });
  ZVStoreModel::cleanUp();
}

}  // namespace
