/*
 * Checks that a store which cannot be opened because the disk is full reports that cause and keeps
 * its contents. The test saves one note and closes the store, then reopens the file with a
 * write-ahead log while SQLite's write calls are made to fail. Once the real calls are back, a
 * last open counts the note.
 */
#include "platform/store/SqliteStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

#include "platform/store/ObjectContext.h"
#include "platform/store/SqliteFileLayer.h"
#include "platform/store/StoreError.h"
#include "testing/TempHome.h"

namespace platform::store {
namespace {

DataModel noteModel() {
  return DataModel({EntityDescription("Note", {{"text", AttributeType::String, false, true, {}}})});
}

// The system layer's writes fail as on a full disk while the object lives.
class FullDisk {
 public:
  FullDisk() : system_(sqlite3_vfs_find(nullptr)) {
    // The override changes the default VFS itself, so it reaches every connection in the process
    // that uses that VFS, not just the store under test.
    for (const char* name : kWrites)
      system_->xSetSystemCall(system_, name, reinterpret_cast<sqlite3_syscall_ptr>(&noRoom));
  }
  ~FullDisk() {
    // A null pointer makes SQLite put its own default call back.
    for (const char* name : kWrites) system_->xSetSystemCall(system_, name, nullptr);
  }
  // A copy's destructor would restore the calls while the first object still needed them replaced.
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  static constexpr const char* kWrites[] = {"write", "pwrite", "pwrite64"};
  static ssize_t noRoom(int, const void*, size_t, off_t) {
    errno = ENOSPC;
    return -1;
  }
  sqlite3_vfs* system_;
};

TEST(SqliteStoreTest, AStoreThatCannotOpenForWantOfRoomIsSaidSoAndKept) {
  zvtest::TempHome home;
  const std::string path = home.path() + "/notes.sqlite";
  ASSERT_NE(sqliteFileLayerName(), nullptr);
  {
    auto store = SqliteStore::open(noteModel(), path);
    ASSERT_TRUE(store.ok()) << store.error().toString();
    auto context = ObjectContext::create(ConcurrencyType::Confinement, *store);
    auto note = context->insertNewObject("Note");
    ASSERT_TRUE(note.ok());
    // These calls return an optional error, so a false result means success.
    ASSERT_FALSE((*note)->setValueForKey(Value("kept"), "text"));
    ASSERT_FALSE(context->save());
    (*store)->close();
  }
  StoreOptions withLog;
  withLog.writeAheadLog = true;
  {
    // Declared before the open and confined to this block, so the writes work again for the last
    // open below.
    FullDisk full;
    auto store = SqliteStore::open(noteModel(), path, withLog);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().code, kPersistentStoreNoSpaceError);
    const std::string said = store.error().localizedDescription();
    EXPECT_NE(said.find("no space left"), std::string::npos) << said;
    EXPECT_EQ(said.find("is not a store"), std::string::npos) << said;
  }
  // Once there is room the store reads as it was.
  auto store = SqliteStore::open(noteModel(), path, withLog);
  ASSERT_TRUE(store.ok()) << store.error().toString();
  auto count = (*store)->count(*(*store)->model().entity("Note"), nullptr);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u);
}

}  // namespace
}  // namespace platform::store
