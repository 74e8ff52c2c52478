/*
 * Runs ZVDBHelper against the store and the sandbox folders that a shared fixture provides. The
 * cases check which row each lookup picks, which paths the file delete accepts, what deleting a
 * row takes with it on disk, and that an append reaches the store. Outcomes are judged by reading
 * rows back and by looking at the files themselves.
 */
#include "app/store/ZVDBHelper.h"

#include <filesystem>
#include <fstream>

#include "app/store/CacheTestSupport.h"
#include "platform/home/Sandbox.h"
#include "platform/store/Predicate.h"
#include "testing/LogCapture.h"

namespace {

using cache_test::StoreFixture;
using platform::Sandbox;
using platform::SandboxFolder;
using platform::Value;

// Parent folders are made first because an ofstream does not create them; returning the path lets
// a case table create its file while naming it.
std::string touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
  return path;
}

using ZVDBHelperTest = StoreFixture;

TEST_F(ZVDBHelperTest, FindsTheOldestUploadAndTheNewestDelete) {
  platform::store::ModelList models;
  struct Seed {
    std::int64_t id;
    bool deleted;
    double stamp;
  } seeds[] = {{0, false, 30}, {0, false, 10}, {5, true, 20}, {6, true, 40}, {7, false, 50}};
  // The rows with id 0 are stamped 30 and 10, so the oldest upload is 10; the deleted ones are 5
  // at 20 and 6 at 40, so the newest delete is 6. Row 7 has the latest stamp but fits neither
  // lookup.
  for (const auto& s : seeds) {
    auto r = std::make_shared<ZVZorvikRingtone>();
    r->setItem_id(s.id);
    r->setIsRingtoneDeleted(s.deleted);
    r->setCreationTimeStamp(platform::Date::fromReference(s.stamp));
    models.push_back(r);
  }
  seed(models);
  ZVDBHelper helper;
  auto upload = helper.getlastUnuploadedRingtoneManagedObject();
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->valueForKey("creationTimeStamp"), Value(platform::Date::fromReference(10)));
  auto deleted = helper.getLastDeletedRingtoneManagedObject();
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->valueForKey("item_id"), Value(6));
  EXPECT_FALSE(helper.getLastRingtoneManagedObjectByItemID(42));
}

TEST_F(ZVDBHelperTest, OnlyFilesInTheAppsOwnFoldersAreDeleted) {
  // This sibling of the home folder starts with the home path as text, so a bare prefix comparison
  // with home would take it for a file inside.
  std::string outsideHome = home_.path() + "-outside.png";
  struct Case {
    std::string path;
    bool removed;
  } cases[] = {
      {touch(Sandbox::documents() + "/a.m4r"), true},
      {touch(Sandbox::caches() + "/Artworks/a.png"), true},
      {touch(Sandbox::tmp() + "/t.png"), true},
      {touch(Sandbox::preferences() + "/settings.plist"), false},
      {touch(outsideHome), false},
      {Sandbox::documents() + "/../Library/Preferences/settings.plist", false},
      {"https://img.example/cover.png", false},
      {Sandbox::documents(), false},
  };
  zvtest::LogCapture log;
  for (const auto& c : cases) {
    // Noted before the call because the URL case names no file; a refused file that did exist must
    // still be there afterwards.
    bool existed = std::filesystem::exists(c.path);
    EXPECT_EQ(ZVDBHelper::deleteOwnFileAtPath(c.path), c.removed) << c.path;
    if (existed && !c.removed) {
      EXPECT_TRUE(std::filesystem::exists(c.path)) << c.path;
    }
  }
  EXPECT_TRUE(log.contains("Refusing to delete"));
  std::filesystem::remove(outsideHome);
}

TEST_F(ZVDBHelperTest, DeletingARowRemovesItsOwnFilesAndRefusesServerPaths) {
  std::string outsideHome = touch(home_.path() + "-cover.png");
  struct Case {
    std::string fileName;
    std::string imagePath;
    bool coverRemoved;
  } cases[] = {
      {"Band - Hit_1.m4r", touch(Sandbox::caches() + "/Artworks/Band - Hit_1.m4r.png"), true},
      {"Band - Hit_2.m4r", outsideHome, false},
      {"../../escape.m4r", "https://img.example/x.png", false},
  };
  ZVDBHelper helper;
  for (const auto& c : cases) {
    auto r = std::make_shared<ZVZorvikRingtone>();
    r->setItem_id(1);
    r->setLocalAudioFileName(c.fileName);
    r->setImagePath(c.imagePath);
    // Both calls return an optional error, so false means success. Item id 1 can be used again in
    // each round because the previous round deleted its row and saved.
    ASSERT_FALSE(helper.insertNewRingtone(r));
    ASSERT_FALSE(helper.getCurrentContext()->saveToPersistentStoreAndWait());
    std::optional<std::string> audio;
    if (Sandbox::isSafeFileName(c.fileName)) audio = touch(Sandbox::documents() + "/" + c.fileName);

    helper.deleteDBRingtone(helper.getLastRingtoneManagedObjectByItemID(1));
    ASSERT_FALSE(helper.getCurrentContext()->saveToPersistentStoreAndWait());
    EXPECT_FALSE(helper.getLastRingtoneManagedObjectByItemID(1)) << "the row goes in any case";
    if (audio) {
      EXPECT_FALSE(std::filesystem::exists(*audio));
    }
    // The URL cover is no local file, so only absolute paths are checked on disk.
    if (c.imagePath.starts_with("/")) {
      EXPECT_EQ(!std::filesystem::exists(c.imagePath), c.coverRemoved) << c.imagePath;
    }
  }
  std::filesystem::remove(outsideHome);
}

TEST_F(ZVDBHelperTest, AppendReportsSuccessAndStoresTheRow) {
  ZVDBHelper helper;
  auto r = std::make_shared<ZVZorvikRingtone>();
  r->setItem_id(3);
  // The lookup below uses this thread's context, not the one that did the insert, so finding row 3
  // shows that the save went through.
  auto result = save([&](auto done) { helper.appendEntity(r, std::move(done).share()); });
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(helper.getLastRingtoneManagedObjectByItemID(3));
}

}  // namespace
