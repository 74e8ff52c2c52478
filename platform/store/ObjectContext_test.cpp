/*
 * Drives object contexts and the SQLite store beneath them through real files: rows go in through
 * a context, a save writes them, and the result is read back through a fresh context, the store
 * itself or a plain sqlite3 connection. Calls that can fail answer an optional error, so expecting
 * false means success. Inner scopes let a store and its contexts go before the same file is opened
 * again, and that order matters wherever locks, journals or sizes are checked. The tests run on
 * the main thread, so main-queue contexts are used directly, private ones through onQueue(), and
 * asynchronous completions arrive only while the main run loop is being run.
 */
#include "platform/store/ObjectContext.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/store/Stack.h"
#include "platform/store/StoreError.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"

namespace platform::store {
namespace {

// The entity most tests share. The two booleans say whether an attribute may be null and whether
// it gets an index; the last field is its default. So name must have a value, name and rank are
// indexed, and flag starts as false. Keep name first: storedNames() and the predicate test read it
// as attributes[0] of a row.
DataModel itemModel() {
  return DataModel(
      {EntityDescription("Item", {
                                     {"name", AttributeType::String, false, true, {}},
                                     {"rank", AttributeType::Integer32, true, true, {}},
                                     {"score", AttributeType::Double, true, false, {}},
                                     {"flag", AttributeType::Boolean, true, false, Value(false)},
                                     {"created", AttributeType::Date, true, false, {}},
                                     {"blob", AttributeType::Binary, true, false, {}},
                                     {"info", AttributeType::Transformable, true, false, {}},
                                 })});
}

// Shared helpers for one store file in a temporary home. gtest builds a new fixture for each test,
// but the cases looped over inside one test share the file, so those loops remove it or put its
// rows back themselves.
class StoreTest : public ::testing::Test {
 protected:
  // Other names give a test a second file in the same home; openStore() uses the default name, so
  // calling it twice opens the same file again.
  std::string path(const std::string& name = "items.sqlite") const {
    return home_.path() + "/" + name;
  }

  // Answers null after recording the failure, so a caller that goes on without checking would
  // dereference null. The caller's pointer, with the contexts made on it, is what keeps the store
  // open.
  std::shared_ptr<SqliteStore> openStore(DataModel model = itemModel()) {
    auto store = SqliteStore::open(std::move(model), path());
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().toString());
    return store.ok() ? store.value() : nullptr;
  }

  // Leaves the object unsaved in the context. Without a rank the attribute is set to null, which
  // the model allows. It changes the context directly, so a private-queue context needs it called
  // from a block on its queue.
  static ManagedObjectPtr insert(ObjectContext& context, const std::string& name,
                                 Value rank = Value()) {
    auto object = context.insertNewObject("Item");
    EXPECT_TRUE(object.ok());
    EXPECT_FALSE(object.value()->setValueForKey(Value(name), "name"));
    EXPECT_FALSE(object.value()->setValueForKey(rank, "rank"));
    return object.value();
  }

  // Runs the call on the context's queue and answers its result.
  template <typename Call>
  static auto onQueue(ObjectContext& context, Call call) {
    // The optional lets the call answer a type without a default constructor, such as a Result.
    // Capturing locals by reference is sound because performAndWait() returns only after the block
    // has run, and by then the result is filled.
    std::optional<decltype(call())> result;
    context.performAndWait([&] { result.emplace(call()); });
    return std::move(*result);
  }

  // A null name shows as "?", so a missing value fails a comparison visibly instead of passing for
  // an empty string.
  static std::vector<std::string> names(const std::vector<ManagedObjectPtr>& objects) {
    std::vector<std::string> result;
    for (const auto& o : objects) result.push_back(o->valueForKey("name").stringOr("?"));
    return result;
  }

  // The context's objects for rows read elsewhere, in their order.
  static std::vector<ManagedObjectPtr> objectsOf(ObjectContext& context, StoredRows stored) {
    // The rows are taken by value and moved on, so a caller that passes an lvalue keeps its own
    // copy and can use the same rows again.
    std::vector<ManagedObjectPtr> objects;
    context.forEachObjectWithStoredRows(
        std::move(stored), [&](ManagedObjectPtr object) { objects.push_back(std::move(object)); });
    return objects;
  }

  // Items of these names inserted and saved in the context, by name.
  std::map<std::string, ManagedObjectPtr> savedItems(ObjectContext& context,
                                                     std::initializer_list<const char*> names) {
    // Names must differ: a repeated one would still be inserted, but the map would keep just the
    // last object. The map owns the objects, which matters because the context's registry holds
    // them weakly.
    std::map<std::string, ManagedObjectPtr> byName;
    for (const char* name : names) byName[name] = insert(context, name);
    EXPECT_FALSE(context.save());
    return byName;
  }

  // Asks the store directly, past every context, so unsaved changes never show. Sorted by name,
  // which makes the answer independent of the order in which rows were written.
  static std::vector<std::string> storedNames(SqliteStore& store) {
    auto rows = store.fetch(*store.model().entity("Item"), nullptr, {{"name", true}});
    std::vector<std::string> result;
    for (const auto& row : rows.value()) result.push_back(row.attributes[0].stringOr("?"));
    return result;
  }

  zvtest::TempHome home_;
};

// Writes one value of each attribute type, drops the store and its context, and reads the row
// through a new store on the same file, so nothing can be answered from objects still in memory.
TEST_F(StoreTest, SavedValuesComeBackFromTheFileWithPermanentIDs) {
  // Nested, and mixing a string, an integer, a double and a boolean, so that the transformable
  // attribute has to bring back both the structure and the kinds of its members.
  Value info = Value::map({{"&t", "screenview"}, {"n", Value::list({1, 2.5, true})}});
  ObjectIDPtr id;
  {
    auto store = openStore();
    auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
    auto object = insert(*context, "first", Value(7));
    EXPECT_FALSE(object->setValueForKey(Value(1.5), "score"));
    EXPECT_FALSE(object->setValueForKey(Value(1), "flag"));
    EXPECT_FALSE(object->setValueForKey(Value(Date::fromReference(1000.25)), "created"));
    EXPECT_FALSE(object->setValueForKey(Value(Data::fromString("\x01\x02")), "blob"));
    EXPECT_FALSE(object->setValueForKey(info, "info"));
    // Taken before the save and kept beyond the scope. The save turns this same id object from
    // temporary to permanent, so whoever holds it sees the change without asking again.
    id = object->objectID();
    EXPECT_TRUE(id->isTemporaryID());
    ASSERT_FALSE(context->save());
    EXPECT_FALSE(id->isTemporaryID());
    EXPECT_FALSE(context->hasChanges());
  }
  auto store = openStore();
  // The URI comes from an id of the first store and is resolved by the second, which must reach
  // the same row. The refused ones have a t where a stored row's id has p, an entity the model
  // lacks, a character after the number, and no URI form at all.
  auto fromURI = store->objectIDForURIRepresentation(id->uriRepresentation());
  ASSERT_TRUE(fromURI);
  EXPECT_EQ(fromURI->rowID(), id->rowID());
  for (const char* bad : {"zvstore://Item/t1", "zvstore://Nope/p1", "zvstore://Item/p1x", "x"}) {
    EXPECT_EQ(store->objectIDForURIRepresentation(bad), nullptr) << bad;
  }
  {
    // A separate connection shows what the file itself says: write-ahead logging is recorded in
    // the database file, so it is visible to a connection that never asked for it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
  auto found = context->findFirst("Item");
  ASSERT_TRUE(found.ok() && found.value());
  const auto& object = found.value();
  EXPECT_EQ(object->objectID(), fromURI);  // one id object per row
  EXPECT_EQ(object->valueForKey("name"), Value("first"));
  EXPECT_EQ(object->valueForKey("rank"), Value(7));
  EXPECT_EQ(object->valueForKey("score"), Value(1.5));
  // The value set was the integer 1; a boolean attribute answers it as true.
  EXPECT_EQ(object->valueForKey("flag"), Value(true));
  EXPECT_EQ(object->valueForKey("created"), Value(Date::fromReference(1000.25)));
  EXPECT_EQ(object->valueForKey("blob"), Value(Data::fromString("\x01\x02")));
  EXPECT_EQ(object->valueForKey("info"), info);
}

// The rows first by the key (then by row id: stored before unsaved) go, in the save's own
// transaction; a limit that cannot be kept fails the save, which then writes nothing.
TEST_F(StoreTest, ASaveWithARowLimitKeepsTheRowsLastByItsKey) {
  auto store = openStore();
  auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
  // The key can be replaced so that one call below can name an attribute the entity lacks.
  auto save = [&](std::size_t keep, const char* key = "rank") {
    return context->save(RowLimit{"Item", key, keep});
  };
  insert(*context, "a", Value(1));
  insert(*context, "b", Value(3));
  insert(*context, "c", Value(3));
  ASSERT_FALSE(context->save());

  struct Case {
    std::vector<std::pair<const char*, int>> added;  // name, rank
    std::size_t keep;
    std::size_t removed;
    std::vector<std::string> left;
  };
  // Each case builds on the rows the one before left. With a 1, b 3 and c 3 stored, adding d 2 and
  // e 3 orders them a, d, b, c, e; keeping 3 removes the first two. Adding f 4 gives b, c, e, f,
  // and keeping 2 removes b and c, since equal ranks fall back to the row id. The last limit of 10
  // exceeds the three rows present, so none goes.
  const Case cases[] = {
      {{{"d", 2}, {"e", 3}}, 3, 2, {"b", "c", "e"}},  // a and d: their ranks come first
      {{{"f", 4}}, 2, 2, {"e", "f"}},                 // of b, c and e (rank 3) the first rows
      {{{"g", 0}}, 10, 0, {"e", "f", "g"}},
  };
  for (const auto& c : cases) {
    for (const auto& [name, rank] : c.added) insert(*context, name, Value(rank));
    auto removed = save(c.keep);
    ASSERT_TRUE(removed.ok()) << removed.error().toString();
    EXPECT_EQ(*removed, c.removed) << c.added[0].first;
    EXPECT_EQ(storedNames(*store), c.left) << c.added[0].first;
  }
  // Three rows are stored and the limit is 1, yet none is removed: the limit is applied as part of
  // a write, and there is nothing to write.
  auto nothing = save(1);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, 0u);

  // The pending insertion gives the save something to do, so the unknown key is really met.
  // Afterwards the insertion is still pending and the stored names are unchanged.
  insert(*context, "h", Value(5));
  EXPECT_FALSE(save(1, "nope").ok());
  EXPECT_TRUE(context->hasChanges());
  EXPECT_EQ(storedNames(*store), (std::vector<std::string>{"e", "f", "g"}));
  // A child pushes its changes into its parent, not into the store, so a save with a row limit is
  // refused there.
  auto child = ObjectContext::createChild(ConcurrencyType::Confinement, context);
  EXPECT_FALSE(child->save(RowLimit{"Item", "rank", 1}).ok());
}

// A row inserted and saved at once goes in the save's transaction with the context's changes,
// after them, with its attributes' defaults, and counts for the limit. A row that cannot be
// written fails before anything is.
TEST_F(StoreTest, InsertAndSaveWritesTheRowAfterTheContextsChanges) {
  // Follows one pending object and one directly written row through the same save, then lets the
  // limit push the older of them out.
  auto store = openStore();
  auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
  insert(*context, "a", Value(1));
  const RowLimit limit{"Item", "rank", 2};
  // The first map names an attribute the entity lacks; the second leaves out name, which is
  // mandatory and has no default. After both refusals "a" must still be pending and the file
  // empty, which the next two checks show.
  for (const ValueMap& refused : {ValueMap{{"name", "x"}, {"nope", 1}}, ValueMap{{"rank", 1}}})
    EXPECT_FALSE(context->insertAndSave("Item", refused, limit).ok());
  EXPECT_TRUE(context->hasChanges());
  EXPECT_TRUE(storedNames(*store).empty());

  const Value info(ValueMap{{"k", "v"}});
  // Two rows, a and b, now stand against a limit of 2, so none goes. Both have rank 1, so the
  // order a, b in the fetch below comes from a having been written first.
  auto removed =
      context->insertAndSave("Item", ValueMap{{"name", "b"}, {"rank", 1}, {"info", info}}, limit);
  ASSERT_TRUE(removed.ok()) << removed.error().toString();
  EXPECT_EQ(*removed, 0u);
  EXPECT_FALSE(context->hasChanges());
  auto rows = context->findAll("Item", nullptr, {{"rank", true}}).value();
  EXPECT_EQ(names(rows), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows[1]->valueForKey("info"), info);
  EXPECT_EQ(rows[1]->valueForKey("flag"), Value(false));

  // The ranks are now a 1, b 1 and c 2. One row is over the limit, and between the equal ranks the
  // lower row id goes first, so a is removed and b stays.
  removed = context->insertAndSave("Item", ValueMap{{"name", "c"}, {"rank", 2}}, limit);
  ASSERT_TRUE(removed.ok()) << removed.error().toString();
  EXPECT_EQ(*removed, 1u);
  EXPECT_EQ(storedNames(*store), (std::vector<std::string>{"b", "c"}));
  auto child = ObjectContext::createChild(ConcurrencyType::Confinement, context);
  EXPECT_FALSE(child->insertAndSave("Item", ValueMap{{"name", "d"}}, limit).ok());
}

TEST_F(StoreTest, StoreFilesAreReadableByTheUserAloneWhateverTheUmask) {
  // With the mask cleared, new files get exactly the mode their creator asks for, so the modes
  // checked below are not the mask's doing. The mask belongs to the whole process, so it is put
  // back before the first assertion that could leave the test.
  const mode_t previous = ::umask(0);
  auto store = openStore();
  auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
  insert(*context, "first", Value(1));
  EXPECT_FALSE(context->save());
  ::umask(previous);
  // The store must still be open here: SQLite normally deletes the log and its shared-memory file
  // when the last connection closes, and then stat() would fail.
  for (const std::string& file : {path(), path() + "-wal", path() + "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

// A store with a size limit never grows past it: a save makes room by dropping the disposable
// rows (but those it writes) or is refused whole, and a file over the limit opens without its
// disposable rows, or not at all. The file left behind always opens again.
TEST_F(StoreTest, AStoreStaysWithinItsSizeLimitDroppingItsDisposableRowsFirst) {
  // The limit is 98304 bytes, or 96 pages of 1024 bytes. Each row carries a 2048-byte blob, so
  // about 45 rows are the most that can fit; the row counts of the cases are chosen well to either
  // side of that.
  constexpr std::uint64_t kLimit = 96 * 1024;
  const Data payload = Data::fromString(std::string(2048, 'p'));
  StoreOptions limited;
  limited.pageSize = 1024;
  limited.maximumFileBytes = kLimit;
  // Rows whose flag is true may be dropped to make room. All other rows have to survive, or the
  // save or open has to be refused.
  limited.disposableRows = {{"Item", Predicate::equal("flag", true)}};
  StoreOptions unlimited;
  unlimited.pageSize = 1024;
  // Adds rows of about 2 KiB, disposable ("flag") or kept, to the context.
  auto add = [&](ObjectContext& context, int rows, bool disposable) {
    for (int i = 0; i < rows; ++i) {
      auto object = insert(context, disposable ? "copy" : "kept", Value(i));
      EXPECT_FALSE(object->setValueForKey(Value(disposable), "flag"));
      EXPECT_FALSE(object->setValueForKey(Value(payload), "blob"));
    }
  };
  auto stored = [](SqliteStore& store, bool disposable) {
    // The predicate is a temporary whose raw pointer is handed to count(); it lives until the end
    // of this full expression, so it must not be split into a pointer kept for a later statement.
    auto rows =
        store.count(*store.model().entity("Item"), Predicate::equal("flag", disposable).get());
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : 0;
  };
  // refusal is a part of the expected error text, empty when none is expected. The two counts at
  // the end are what a later open without a limit finds in the file.
  struct Case {
    const char* name;
    bool storedUnderTheLimit;  // the rows first stored were
    int kept, disposable;      // rows first stored
    int keptAdded;             // by a save under the limit, which also renames a disposable row
    const char* refusal;       // of the open or the save; empty: none
    std::size_t keptAfter, disposableAfter;
    bool diskFull = false;  // the disk has no byte free
  };
  // In the first case 38 rows take about 76 KiB and 12 more would pass 96 KiB, so the disposable
  // rows go, except the one the save itself renames: 16 kept and 1 disposable remain. In the
  // second, 60 new rows need about 120 KiB by themselves, so dropping the 4 disposable ones cannot
  // help and everything stays as it was. The next two start at about 168 and 160 KiB, written
  // without a limit.
  const Case cases[] = {
      {"disposable rows make room for kept ones", true, 4, 34, 12, "", 16, 1},
      {"a save that does not fit without them either", true, 4, 4, 60,
       "bytes a store of this kind may take", 4, 4},
      {"a file over the limit opens without them", false, 4, 80, 0, "", 4, 0},
      {"a file over the limit without them", false, 80, 0, 0, "it is larger than the", 80, 0},
      // A full disk is named as the reason, not the store's limit.
      {"a save the disk has no room for", true, 4, 4, 60, "No space left on device", 4, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, before the first open as well. It holds a reference to the case,
    // which outlives its use. An empty optional gives no figure at all, which is different from
    // the zero that stands for a full disk.
    limited.freeDiskBytes = [&c](const std::string&) -> std::optional<std::uint64_t> {
      return c.diskFull ? 0 : std::optional<std::uint64_t>();
    };
    std::filesystem::remove(path());
    {
      // Files meant to be over the limit have to be written without one, since a store opened with
      // the limit would refuse the save.
      auto store =
          SqliteStore::open(itemModel(), path(), c.storedUnderTheLimit ? limited : unlimited);
      ASSERT_TRUE(store.ok());
      auto context = ObjectContext::create(ConcurrencyType::Confinement, *store);
      add(*context, c.kept, false);
      add(*context, c.disposable, true);
      ASSERT_FALSE(context->save());
    }
    // Collects the error of either the open or the save, so one check below serves both. It stays
    // empty when both succeed.
    std::string refusal;
    {
      auto store = SqliteStore::open(itemModel(), path(), limited);
      if (!store.ok()) {
        refusal = store.error().toString();
      } else if (c.keptAdded) {
        auto context = ObjectContext::create(ConcurrencyType::Confinement, *store);
        add(*context, c.keptAdded, false);
        // The renamed copy becomes a row this save writes, and that spares it although it matches
        // the disposable predicate. The fetch runs while the added rows are still pending, so it
        // does not trigger a write.
        auto copies = context->findAll("Item", Predicate::equal("flag", true));
        ASSERT_TRUE(copies.ok() && !copies->empty());
        EXPECT_FALSE(copies->front()->setValueForKey(Value("renamed"), "name"));
        if (auto error = context->save()) {
          EXPECT_EQ(error->code, kPersistentStoreSaveError);
          refusal = error->toString();
        }
      }
    }
    if (*c.refusal) {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    } else {
      EXPECT_EQ(refusal, "");
    }
    // What is stored now opens under the limit, unless it was refused as it came.
    EXPECT_EQ(std::filesystem::file_size(path()) <= kLimit,
              c.refusal != std::string("it is larger than the"));
    // Opened without the limit, so that counting cannot itself drop rows or be refused for size.
    auto store = SqliteStore::open(itemModel(), path(), unlimited);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(stored(**store, false), c.keptAfter);
    EXPECT_EQ(stored(**store, true), c.disposableAfter);
  }
}

TEST_F(StoreTest, AStoreFileOthersCouldReadIsNarrowedWhenOpened) {
  // The mode given to open() is reduced by the process's mask, so fchmod() sets 0644 outright. The
  // file is empty, which SQLite accepts as a new database, so the open succeeds and the
  // permissions are what is tested.
  const int fd = ::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ::fchmod(fd, 0644);
  ::close(fd);
  ASSERT_TRUE(openStore());
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A store is a file of its own: a link in its place (to someone's file, or to none yet) or a FIFO
// is refused, and what the link points to is neither changed, narrowed nor made.
TEST_F(StoreTest, ALinkAFifoOrAFileTooLargeInAStoresPlaceIsRefused) {
  // A real store under another name, to serve as the target of a link. Its mode is widened to 0644
  // once it is closed and its size is noted, so that any touch through the link would show at the
  // end.
  const std::string outside = path("outside.sqlite");
  {
    auto store = SqliteStore::open(itemModel(), outside);
    ASSERT_TRUE(store.ok());
  }
  ::chmod(outside.c_str(), 0644);
  const auto size = std::filesystem::file_size(outside);
  // Only a name: nothing here creates this file. Opening a dangling link with a creating open
  // would make the target, which the last check rules out.
  const std::string missing = path("missing.sqlite");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> place;
    const char* why;
  };
  const Case cases[] = {
      {"link", [&](const std::string& at) { std::filesystem::create_symlink(outside, at); },
       "it is a link, not a file"},
      {"dangling link",
       [&](const std::string& at) { std::filesystem::create_symlink(missing, at); },
       "it is a link, not a file"},
      {"fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own path, so a link or FIFO left by one does not stand in the way of the
    // next.
    const std::string at = path(std::string(c.name) + ".sqlite");
    c.place(at);
    auto opened = SqliteStore::open(itemModel(), at);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, kPersistentStoreOpenError);
    EXPECT_NE(opened.error().toString().find(c.why), std::string::npos)
        << opened.error().toString();
  }
  // A store over the size limit of its kind is refused unread.
  StoreOptions limited;
  // One byte under the file's size is refused and exactly its size is accepted, so the limit is
  // inclusive.
  limited.maximumFileBytes = size - 1;
  auto large = SqliteStore::open(itemModel(), outside, limited);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().code, kPersistentStoreOpenError);
  EXPECT_NE(large.error().toString().find("it is larger than"), std::string::npos);
  limited.maximumFileBytes = size;
  // The accepted open works on a copy, because a successful open narrows the file to 0600 and the
  // original must still show 0644 below.
  std::filesystem::copy_file(outside, path("copy.sqlite"));
  EXPECT_TRUE(SqliteStore::open(itemModel(), path("copy.sqlite"), limited).ok());

  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::filesystem::file_size(outside), size);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Builds a chain of three contexts, child to main to root, and follows one insertion up it,
// checking after each save which levels see the object.
TEST_F(StoreTest, ChangesMoveUpOneLevelPerSaveAndCompletionsArriveOnTheMainQueue) {
  auto store = openStore();
  auto root = ObjectContext::create(ConcurrencyType::PrivateQueue, store, "test.root");
  auto main = ObjectContext::createChild(ConcurrencyType::MainQueue, root, "test.main");
  auto child = ObjectContext::createChild(ConcurrencyType::Confinement, main, "test.child");

  // Unsaved in the child, so main counts none. The child's save moves it into main alone: main
  // then counts one, root still none, and the id stays temporary because no row has been written.
  auto object = insert(*child, "new", Value(1));
  FetchRequest all{"Item"};
  EXPECT_EQ(main->countForFetchRequest(all).value(), 0u);

  ASSERT_FALSE(child->save());
  EXPECT_EQ(main->countForFetchRequest(all).value(), 1u);
  EXPECT_EQ(onQueue(*root, [&] { return root->countForFetchRequest(all); }).value(), 0u);
  EXPECT_TRUE(object->objectID()->isTemporaryID());

  // The same id reaches every context; it becomes permanent when the root writes the row.
  auto inMain = main->objectWithID(object->objectID());
  ASSERT_TRUE(inMain);
  // Contexts share ids, not objects: main makes its own object for the id, with the values the
  // child pushed up.
  EXPECT_NE(inMain, object);
  EXPECT_EQ(inMain->valueForKey("name"), Value("new"));
  EXPECT_EQ(onQueue(*root, [&] { return root->objectWithID(object->objectID()); }), nullptr);

  // The completion captures these by reference, so they have to live until it has run; the wait
  // below sees to that.
  bool called = false, success = false, onMain = false;
  main->saveToPersistentStore([&](bool ok, OptionalError error) {
    called = true;
    success = ok && !error;
    onMain = RunLoop::isMainThread();
  });
  // The completion is queued on the main queue and this is the main thread, so blocking here
  // without running the loop would keep it from arriving.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return called; }, zvtest::kHangSeconds));
  EXPECT_TRUE(success);
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(object->objectID()->isTemporaryID());
  EXPECT_EQ(storedNames(*store), std::vector<std::string>{"new"});

  // A context made later finds the row by the id the child handed out.
  auto later = ObjectContext::create(ConcurrencyType::Confinement, store);
  // This context hangs directly on the store and shares no parent with the child, so the lookup
  // succeeds only because the id now names a stored row.
  auto again = later->objectWithID(object->objectID());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->valueForKey("rank"), Value(1));

  // Changing it in the child and saving all the way waits and writes once.
  EXPECT_FALSE(object->setValueForKey(Value(2), "rank"));
  EXPECT_FALSE(child->saveToPersistentStoreAndWait());
  auto reread = ObjectContext::create(ConcurrencyType::Confinement, store)->findFirst("Item");
  EXPECT_EQ(reread.value()->valueForKey("rank"), Value(2));
}

// Layers changes over five stored rows in a parent and a child, and compares what each level sees
// with what the file holds. The stored ranks run from r1 at 10 to r5 at 50.
TEST_F(StoreTest, FetchesMergeUnsavedChangesOfTheContextAndItsParents) {
  auto store = openStore();
  auto root = ObjectContext::create(ConcurrencyType::Confinement, store);
  for (int i = 1; i <= 5; ++i) insert(*root, "r" + std::to_string(i), Value(i * 10));
  ASSERT_FALSE(root->save());

  auto child = ObjectContext::createChild(ConcurrencyType::Confinement, root);
  // Parent: drop r2 and move r5 to the front; child: add r3b and delete r1.
  root->deleteObject(root->findFirst("Item", Predicate::equal("name", "r2")).value());
  auto r5 = root->findFirst("Item", Predicate::equal("name", "r5")).value();
  EXPECT_FALSE(r5->setValueForKey(Value(5), "rank"));
  insert(*child, "r3b", Value(35));
  child->deleteObject(child->findFirst("Item", Predicate::equal("name", "r1")).value());

  // Objects handed over one by one are the ones a fetch answers: with changes pending, and
  // streamed from the store without.
  auto visited = [](ObjectContext& context, const FetchRequest& request) {
    std::vector<ManagedObjectPtr> objects;
    EXPECT_FALSE(context.forEachObject(
        request, [&](ManagedObjectPtr object) { objects.push_back(std::move(object)); }));
    return names(objects);
  };
  // Seen from the child, the rows by rank are r5 at 5, r3 at 30, r3b at 35 and r4 at 40. Skipping
  // one and taking three gives r3, r3b, r4. Offset and limit must therefore be applied after the
  // unsaved changes are merged: cut from the stored rows first, the result would start at r2.
  FetchRequest request{"Item", Predicate::greater("rank", 1), {{"rank", true}}, 3, 1};
  EXPECT_EQ(names(child->executeFetchRequest(request).value()),
            (std::vector<std::string>{"r3", "r3b", "r4"}));
  EXPECT_EQ(visited(*child, request), (std::vector<std::string>{"r3", "r3b", "r4"}));
  // A context on the store with no changes of its own, so the visit can stream. The same request
  // then covers the stored ranks 10 to 50, and skipping r1 leaves r2, r3, r4.
  auto untouched = ObjectContext::create(ConcurrencyType::Confinement, store);
  EXPECT_EQ(visited(*untouched, request), (std::vector<std::string>{"r2", "r3", "r4"}));
  EXPECT_EQ(child->countForFetchRequest(FetchRequest{"Item"}).value(), 4u);
  // The parent sees its own changes only; the store none.
  request.fetchLimit = 0;
  request.fetchOffset = 0;
  EXPECT_EQ(names(root->executeFetchRequest(request).value()),
            (std::vector<std::string>{"r5", "r1", "r3", "r4"}));
  EXPECT_EQ(visited(*root, request), (std::vector<std::string>{"r5", "r1", "r3", "r4"}));
  EXPECT_EQ(storedNames(*store), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
  // Leaves out even the context's own changes: r2, deleted here but still stored, counts again,
  // which makes five.
  request.includesPendingChanges = false;
  EXPECT_EQ(root->executeFetchRequest(request).value().size(), 5u);

  // Rolled back, the child sees its parent's state again.
  child->rollback();
  // Only the child's changes go: r1 is back and r3b is gone, while the parent's deletion of r2 and
  // the new rank of r5 still show.
  EXPECT_FALSE(child->hasChanges());
  EXPECT_EQ(names(child->findAll("Item", nullptr, {{"rank", true}}).value()),
            (std::vector<std::string>{"r5", "r1", "r3", "r4"}));
}

TEST_F(StoreTest, RowsDeletedByIdAloneGoWithTheSaveThatNamesThem) {
  auto store = openStore();
  auto root = ObjectContext::create(ConcurrencyType::Confinement, store);
  auto byName = savedItems(*root, {"a", "b", "c", "d"});
  std::vector<ObjectIDPtr> ids;
  // The ids are held on their own, so the deletion does not depend on the objects being alive.
  // Dropping "c" from the map below releases the test's reference to that object, and its row
  // still has to go.
  for (const char* name : {"a", "b", "c"}) ids.push_back(byName[name]->objectID());
  // "b" is changed here: its change wins. "a" has an object, "c" is let go before the save.
  ASSERT_FALSE(byName["b"]->setValueForKey(Value("b kept"), "name"));
  byName.erase("c");
  ASSERT_FALSE(root->saveDeleting(ids));
  EXPECT_EQ(storedNames(*store), (std::vector<std::string>{"b kept", "d"}));
  // The object of a row deleted by id is cut off from its context, although the test still owns
  // it.
  EXPECT_FALSE(byName["a"]->managedObjectContext());
  EXPECT_FALSE(root->hasChanges());
  EXPECT_EQ(names(root->findAll("Item", nullptr, {{"name", true}}).value()),
            (std::vector<std::string>{"b kept", "d"}));
}

TEST_F(StoreTest, RowsReadElsewhereBecomeObjectsAsObjectWithIDSeesThem) {
  auto store = openStore();
  auto root = ObjectContext::create(ConcurrencyType::Confinement, store);
  auto byName = savedItems(*root, {"a", "b", "c", "d"});

  const FetchRequest request("Item", nullptr, {{"name", true}});
  // The rows are plain values bound to no context, together with the store's save count at the
  // time of reading, which later decides whether they are still good.
  auto stored = ObjectContext::fetchStoredRows(store, request);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->rows.size(), 4u);
  // Unsaved changes above and in the taking context win over the rows read.
  auto child = ObjectContext::createChild(ConcurrencyType::Confinement, root);
  ASSERT_FALSE(byName["b"]->setValueForKey(Value("b in the parent"), "name"));
  root->deleteObject(byName["c"]);
  ASSERT_FALSE(
      child->objectWithID(byName["a"]->objectID())->setValueForKey(Value("a here"), "name"));
  // Passes a copy, since the same rows are taken up again below. Of the four, a has a change in
  // the child, b one in the parent, c is deleted in the parent and so left out, and d comes from
  // the row as read.
  EXPECT_EQ(names(objectsOf(*child, *stored)),
            (std::vector<std::string>{"a here", "b in the parent", "d"}));

  // Once the store has saved since the read, the rows are read again: a row gone is left out.
  ASSERT_FALSE(root->save());
  // The save above renamed b and deleted c, so the rows in hand are out of date and must not be
  // used as they are. The child's change to a was never saved, so a reads as stored.
  auto later = ObjectContext::create(ConcurrencyType::Confinement, store);
  EXPECT_EQ(names(objectsOf(*later, *stored)),
            (std::vector<std::string>{"a", "b in the parent", "d"}));

  // One request names an unknown entity, the other sorts by an unknown attribute. Both fail as
  // invalid requests before any rows are answered.
  for (const auto& bad :
       {FetchRequest("Nothing"), FetchRequest("Item", nullptr, {{"nope", true}})}) {
    auto failed = ObjectContext::fetchStoredRows(store, bad);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, kInvalidFetchRequestError);
  }
}

// Makes a save fail in three ways, at validation, inside the file and while storing a nested
// value, and checks each time that no part of the save took effect and that the same changes save
// once mended.
TEST_F(StoreTest, AFailedSaveLeavesTheStoreAndTheChangesAsTheyWere) {
  // A value nested as deep as a stored value may be is saved; one a level deeper is refused.
  Limits limits = Limits::current();
  limits.documents.storedValueDepth = 2;
  EnvironmentScope environment;
  environment.setLimits(limits);
  // With the outer map at level 0, its list is level 1 and the inner map level 2, the limit set
  // above. Wrapping it all in one more list puts the inner map at level 3, which is refused.
  const Value atTheLimit = Value::map({{"a", Value::list({Value::map({})})}});
  const Value tooDeep = Value::list({atTheLimit});
  auto store = openStore();
  {
    auto seed = ObjectContext::create(ConcurrencyType::Confinement, store);
    insert(*seed, "kept");
    ASSERT_FALSE(seed->save());
  }
  // A row the file refuses half way through the transaction.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    // The trigger is added through a second connection while the store is open. RAISE(ABORT)
    // undoes only the failing statement and leaves the transaction open, so earlier statements of
    // the save vanish only if the store rolls back itself.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON Item WHEN NEW.name = 'bad' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  struct Case {
    const char* name;
    std::int64_t code;
    Value info;
  } cases[] = {
      {"", kValidationMissingMandatoryPropertyError, {}},  // "" is replaced by nil below
      {"bad", kPersistentStoreSaveError, {}},
      {"deep", kPersistentStoreSaveError, tooDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
    // The file holds exactly one row at the start of each case, so this deletes "kept". With a
    // deletion and a good insertion beside the bad one, a partly applied save would show in the
    // stored names.
    context->deleteObject(context->findFirst("Item").value());
    auto good = insert(*context, "good");
    EXPECT_FALSE(good->setValueForKey(atTheLimit, "info"));
    auto bad = insert(*context, c.name);
    if (std::string(c.name).empty()) {
      EXPECT_FALSE(bad->setValueForKey(Value(), "name"));
    }
    EXPECT_FALSE(bad->setValueForKey(c.info, "info"));
    auto error = context->save();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(storedNames(*store), std::vector<std::string>{"kept"});
    // Ids must turn permanent only after the commit; one changed too early would name a row that
    // does not exist.
    EXPECT_TRUE(good->objectID()->isTemporaryID());
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(context->insertedObjects().size(), 2u);
    EXPECT_EQ(context->deletedObjects().size(), 1u);
    // Mended, the same changes save.
    EXPECT_FALSE(bad->setValueForKey(Value("fine"), "name"));
    EXPECT_FALSE(bad->setValueForKey(Value(), "info"));
    EXPECT_FALSE(context->save());
    EXPECT_EQ(storedNames(*store), (std::vector<std::string>{"fine", "good"}));
    auto reader = ObjectContext::create(ConcurrencyType::Confinement, store);
    auto stored = reader->findFirst("Item", Predicate::equal("name", "good"));
    ASSERT_TRUE(stored.ok() && stored.value());
    EXPECT_EQ(stored.value()->valueForKey("info"), atTheLimit);
    // Puts the file back to its single "kept" row, which the next case relies on.
    context->deleteObject(good);
    context->deleteObject(bad);
    insert(*context, "kept");
    ASSERT_FALSE(context->save());
  }
}

// A predicate can be evaluated by SQL or in memory, and a fetch that merges unsaved changes is
// right only if both agree. The rows therefore hold nulls, negative numbers, equal ranks, a
// capital letter and a non-ASCII name.
TEST_F(StoreTest, PredicatesMatchTheSameRowsInSqlAndInMemory) {
  auto store = openStore();
  auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
  struct Row {
    const char* name;
    Value rank;
    Value score;
    bool flag;
  } rows[] = {
      {"alpha", Value(1), Value(0.5), true},  {"beta", Value(2), Value(), false},
      {"gamma", Value(), Value(2.5), true},   {"alp", Value(3), Value(-1.0), false},
      {"Alpha", Value(-4), Value(9.0), true}, {"délta", Value(2), Value(2.0), false},
  };
  for (const auto& r : rows) {
    auto o = insert(*context, r.name, r.rank);
    EXPECT_FALSE(o->setValueForKey(r.score, "score"));
    EXPECT_FALSE(o->setValueForKey(Value(r.flag), "flag"));
  }
  ASSERT_FALSE(context->save());

  using P = Predicate;
  // The cases pin down how null behaves. notEqual to 2 includes gamma, whose rank is null, where a
  // bare SQL comparison would leave it out; less than 2 leaves gamma out, and so does its
  // negation. A negated list that contains null matches nothing. Prefixes are case-sensitive, an
  // empty "or" matches no row and an empty "and" matches all.
  struct Case {
    PredicatePtr predicate;
    std::set<std::string> expected;
  } cases[] = {
      {P::equal("rank", 2), {"beta", "délta"}},
      {P::equal("rank", Value()), {"gamma"}},
      {P::notEqual("rank", 2), {"alpha", "gamma", "alp", "Alpha"}},
      {P::less("rank", 2), {"alpha", "Alpha"}},
      {P::notPredicate(P::less("rank", 2)), {"beta", "alp", "délta"}},  // null never matches
      {P::greaterOrEqual("score", 2), {"gamma", "Alpha", "délta"}},
      {P::less("rank", 2.5), {"alpha", "beta", "Alpha", "délta"}},
      {P::in("rank", {Value(1), Value(3)}), {"alpha", "alp"}},
      {P::notPredicate(P::in("rank", {Value(1), Value()})), {}},
      {P::in("name", {}), {}},
      {P::beginsWith("name", "alp"), {"alpha", "alp"}},
      {P::beginsWith("name", "dé"), {"délta"}},
      {P::equal("flag", true), {"alpha", "gamma", "Alpha"}},
      {P::andPredicate({P::equal("flag", false), P::isNotNull("score")}), {"alp", "délta"}},
      {P::orPredicate({P::isNull("score"), P::greater("rank", 2)}), {"beta", "alp"}},
      {P::orPredicate({}), {}},
      {P::andPredicate({}), {"alpha", "beta", "gamma", "alp", "Alpha", "délta"}},
  };
  const auto& entity = *store->model().entity("Item");
  // Every row, read once without a predicate, so that the in-memory side judges the same stored
  // values the SQL side does.
  auto all = store->fetch(entity, nullptr).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.predicate->description());
    ASSERT_FALSE(c.predicate->validate(entity));
    // Sets, because the fetch asks for no order.
    std::set<std::string> inSql, inMemory;
    auto matched = store->fetch(entity, c.predicate.get()).value();
    for (const auto& row : matched) {
      inSql.insert(*row.attributes[0].string());
    }
    for (const auto& row : all) {
      if (c.predicate->matches(entity, row.attributes))
        inMemory.insert(*row.attributes[0].string());
    }
    EXPECT_EQ(inSql, c.expected);
    EXPECT_EQ(inMemory, c.expected);
  }
}

TEST_F(StoreTest, BadRequestsAndValuesAnswerErrors) {
  auto store = openStore();
  auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
  auto object = insert(*context, "x");
  // All the calls run here, while the array is being initialised, and in the order written; the
  // loop only examines the errors. The value out of range is 1099511627776, against a 32-bit
  // maximum of 2147483647.
  struct Case {
    const char* what;
    OptionalError error;
    std::int64_t code;
  } cases[] = {
      {"unknown entity", context->insertNewObject("Nope").optionalError(), kCoreDataError},
      {"unknown key", context->findAll("Item", Predicate::equal("nope", 1)).optionalError(),
       kInvalidFetchRequestError},
      {"wrong kind in predicate",
       context->findAll("Item", Predicate::equal("rank", "1")).optionalError(),
       kInvalidFetchRequestError},
      {"sort key", context->findAll("Item", nullptr, {{"nope", true}}).optionalError(),
       kInvalidFetchRequestError},
      {"string into integer", object->setValueForKey(Value("7"), "rank"), kValidationError},
      {"out of range", object->setValueForKey(Value(1LL << 40), "rank"),
       kValidationNumberTooLargeError},
      {"unknown attribute", object->setValueForKey(Value(1), "nope"), kValidationError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->code, c.code);
  }
  // The refused assignments to rank left it null, as insert() had set it.
  EXPECT_EQ(object->valueForKey("rank"), Value());

  // A file that is not a store is refused and left as it was.
  std::string junk = path("junk.sqlite");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the store looks at the file. The text is 34 bytes long, the size checked afterwards.
  std::ofstream(junk) << "not a database, but someone's file";
  auto opened = SqliteStore::open(itemModel(), junk);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, kPersistentStoreOpenError);
  EXPECT_EQ(std::filesystem::file_size(junk), 34u);
}

// A file another connection (another process in the same home) holds locked past the wait is
// reported as in use, whichever journal it keeps, and opens with its rows once released.
TEST_F(StoreTest, AFileLockedByAnotherConnectionIsReportedInUse) {
  for (bool writeAheadLog : {false, true}) {
    SCOPED_TRACE(writeAheadLog ? "write-ahead log" : "rollback journal");
    const std::string file = path(writeAheadLog ? "wal.sqlite" : "journal.sqlite");
    StoreOptions options;
    options.writeAheadLog = writeAheadLog;
    {
      auto store = SqliteStore::open(itemModel(), file, options);
      ASSERT_TRUE(store.ok());
      auto context = ObjectContext::create(ConcurrencyType::Confinement, store.value(), "test");
      context->insertNewObject("Item").value()->setValueForKey(Value("kept"), "name");
      ASSERT_FALSE(context->save());
      // Closed explicitly, so that none of this store's own locks is left when the other
      // connection asks for the file exclusively.
      store.value()->close();
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    // Holding the file to itself, as a connection in exclusive locking mode does.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // No waiting: the lock is held by this same thread, so it could not be released during the
    // open and any wait would only delay the test.
    options.lockWaitMilliseconds = 0;
    auto locked = SqliteStore::open(itemModel(), file, options);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().code, kPersistentStoreTimeoutError);

    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    // In exclusive locking mode SQLite keeps its file locks after COMMIT, so it is this close that
    // frees the file for the reopening.
    sqlite3_close(other);
    auto reopened = SqliteStore::open(itemModel(), file, options);
    ASSERT_TRUE(reopened.ok());
    auto context = ObjectContext::create(ConcurrencyType::Confinement, reopened.value(), "test");
    EXPECT_EQ(context->countForFetchRequest(FetchRequest("Item")).value(), 1u);
  }
}

TEST_F(StoreTest, DeletesByPredicateAndTruncationWaitForTheSave) {
  auto store = openStore();
  auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
  for (int i = 0; i < 6; ++i) insert(*context, "n" + std::to_string(i), Value(i));
  ASSERT_FALSE(context->save());
  // Marks n0, n1 and n2 as deleted in the context. Fetches leave them out at once, while the store
  // still counts six rows until the save.
  ASSERT_FALSE(context->deleteAllMatching("Item", Predicate::less("rank", 3)));
  EXPECT_EQ(names(context->findAll("Item", nullptr, {{"rank", false}}).value()),
            (std::vector<std::string>{"n5", "n4", "n3"}));
  auto last = context->findFirst("Item", nullptr, SortDescriptor{"rank", true});
  EXPECT_EQ(last.value()->valueForKey("name"), Value("n3"));
  EXPECT_EQ(storedNames(*store).size(), 6u);
  ASSERT_FALSE(context->save());
  EXPECT_EQ(storedNames(*store).size(), 3u);
  ASSERT_FALSE(context->truncateAll("Item"));
  ASSERT_FALSE(context->save());
  EXPECT_TRUE(storedNames(*store).empty());
  // Finding nothing is a success with a null object, not an error.
  EXPECT_EQ(context->findFirst("Item").value(), nullptr);
}

TEST_F(StoreTest, MigrationToANewerModelKeepsTheRows) {
  // The older model. Rank is an integer here, and old is the column the second case drops.
  auto v1 = DataModel({EntityDescription("Item", {{"name", AttributeType::String},
                                                  {"rank", AttributeType::Integer32},
                                                  {"old", AttributeType::String}})});
  struct Case {
    const char* what;
    std::vector<AttributeDescription> attributes;
  } cases[] = {
      {"column added",
       {{"name", AttributeType::String},
        {"rank", AttributeType::Integer32},
        {"old", AttributeType::String},
        {"note", AttributeType::String, true, true, Value("n/a")}}},
      {"column dropped and type changed",
       {{"name", AttributeType::String},
        {"rank", AttributeType::Double},
        {"note", AttributeType::String, true, false, Value("n/a")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path());
    std::int64_t lastRow = 0;
    {
      auto store = SqliteStore::open(v1, path()).value();
      auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
      for (const char* name : {"a", "b", "c"}) insert(*context, name, Value(3));
      // Takes the highest row id and is then deleted. SQLite by default gives a new row the
      // highest existing id plus one, so without a guard the freed id would be handed out again
      // and an old id could point to a different row.
      auto gone = insert(*context, "gone");
      ASSERT_FALSE(context->save());
      lastRow = gone->objectID()->rowID();
      context->deleteObject(gone);
      ASSERT_FALSE(context->save());
    }
    DataModel v2({EntityDescription("Item", c.attributes),
                  EntityDescription("Extra", {{"label", AttributeType::String}})});
    // The first option is automatic migration. With it off, a file whose model differs is refused,
    // and it must still be migratable by the open that follows.
    auto strict = SqliteStore::open(v2, path(), StoreOptions{false});
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().code, kPersistentStoreIncompatibleVersionHashError);

    auto store = SqliteStore::open(v2, path());
    ASSERT_TRUE(store.ok()) << store.error().toString();
    auto context = ObjectContext::create(ConcurrencyType::Confinement, store.value());
    auto rows = context->findAll("Item", nullptr, {{"name", true}}).value();
    ASSERT_EQ(names(rows), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(rows[0]->valueForKey("note"), Value("n/a"));
    EXPECT_EQ(rows[0]->valueForKey("rank").doubleOr(0), 3.0);
    // The migration kept the row ids, so ids and URIs handed out before it still name the same
    // rows: "a" was inserted first and still has id 1.
    EXPECT_EQ(rows[0]->objectID()->rowID(), 1);
    auto fresh = insert(*context, "d");
    // An entity new in this model needs its table made during the open, or the save below would
    // fail.
    ASSERT_TRUE(context->insertNewObject("Extra").ok());
    ASSERT_FALSE(context->save());
    EXPECT_GT(fresh->objectID()->rowID(), lastRow);  // ids of deleted rows are not reused
  }
}

// Runs one statement on the store file outside the store; answers its first column as text.
std::string storeFileQuery(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string answer;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
      // Copied at once, since SQLite's text buffer is gone after the finalize below.
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    // Finalizing a null statement does nothing, so a failed prepare needs no case of its own. The
    // close likewise runs after a failed open, because SQLite usually hands out a handle even
    // then.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

TEST_F(StoreTest, ReopeningAtTheSameModelKeepsTheSchemaAndMakesAMissingIndexAgain) {
  const char* kIndex = "SELECT name FROM sqlite_master WHERE name = 'zv_idx_Item_name'";
  // SQLite raises this number whenever the schema changes, so an equal value before and after
  // shows that reopening ran no schema statement.
  const char* kVersion = "PRAGMA schema_version";
  ASSERT_TRUE(openStore());
  const std::string version = storeFileQuery(path(), kVersion);
  ASSERT_TRUE(openStore());
  EXPECT_EQ(storeFileQuery(path(), kVersion), version);

  storeFileQuery(path(), "DROP INDEX zv_idx_Item_name");
  ASSERT_EQ(storeFileQuery(path(), kIndex), "");
  // Opened with migration off: making a missing index again does not count as a migration.
  EXPECT_TRUE(SqliteStore::open(itemModel(), path(), StoreOptions{false}).ok());
  EXPECT_EQ(storeFileQuery(path(), kIndex), "zv_idx_Item_name");

  // A table a migration extended no longer reads as the model would create it: its columns are
  // asked for, and they match the model.
  auto extended = itemModel().entities().front().attributes();
  extended.push_back({"note", AttributeType::String});
  const DataModel v2({EntityDescription("Item", extended)});
  ASSERT_TRUE(SqliteStore::open(v2, path()).ok());
  // Migration is off again, so this open succeeds only if the table extended just before is
  // recognised as already matching the model.
  EXPECT_TRUE(SqliteStore::open(v2, path(), StoreOptions{false}).ok());
}

// A store kept without a write-ahead log takes the file out of one, unless another connection
// holds the file in it; then it opens at once and the file stays as it was.
TEST_F(StoreTest, AStoreWithoutAWriteAheadLogLeavesOneOnlyWhenNoOtherConnectionHoldsIt) {
  const StoreOptions rollback{.automaticMigration = true, .writeAheadLog = false};
  const char* kMode = "PRAGMA journal_mode";
  {
    auto logged = openStore();
    auto context = ObjectContext::create(ConcurrencyType::Confinement, logged);
    insert(*context, "kept");
    ASSERT_FALSE(context->save());
    // SQLite can leave write-ahead logging only while no other connection uses the database. The
    // logged store is still open, so the file stays in "wal" and the open has to succeed all the
    // same.
    auto held = SqliteStore::open(itemModel(), path(), rollback);
    ASSERT_TRUE(held.ok()) << held.error().toString();
    EXPECT_EQ(storeFileQuery(path(), kMode), "wal");
  }
  auto store = SqliteStore::open(itemModel(), path(), rollback);
  ASSERT_TRUE(store.ok()) << store.error().toString();
  // Both earlier stores are gone, so the switch can happen now. "delete" is SQLite's rollback
  // journal, removed at each commit, which is why no side file remains after the save below.
  EXPECT_EQ(storeFileQuery(path(), kMode), "delete");
  auto context = ObjectContext::create(ConcurrencyType::Confinement, store.value());
  insert(*context, "added");
  ASSERT_FALSE(context->save());
  EXPECT_EQ(names(context->findAll("Item", nullptr, {{"name", true}}).value()),
            (std::vector<std::string>{"added", "kept"}));
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(path() + suffix)) << suffix;
}

// A store with exclusive access keeps its write-ahead log's index in its own memory (no "-shm"
// file) and the file to itself until it closes; what it left in the log is read by the next
// connection, of either kind.
TEST_F(StoreTest, AStoreWithExclusiveAccessKeepsTheFileUntilItCloses) {
  StoreOptions exclusive;
  exclusive.exclusiveAccess = true;
  exclusive.lockWaitMilliseconds = 0;
  {
    // No wait is set in these options, so the opens refused below answer at once.
    auto store = SqliteStore::open(itemModel(), path(), exclusive);
    ASSERT_TRUE(store.ok()) << store.error().toString();
    auto context = ObjectContext::create(ConcurrencyType::Confinement, store.value());
    insert(*context, "kept");
    ASSERT_FALSE(context->save());
    EXPECT_FALSE(std::filesystem::exists(path() + "-shm"));
    // Neither a second exclusive store nor an ordinary one gets in; both are told the file is in
    // use rather than damaged.
    for (const StoreOptions& options : {exclusive, StoreOptions{.lockWaitMilliseconds = 0}}) {
      auto other = SqliteStore::open(itemModel(), path(), options);
      ASSERT_FALSE(other.ok());
      EXPECT_EQ(other.error().code, kPersistentStoreTimeoutError);
    }
    // The log is far below the megabyte allowed here, so it is left beside the file. The row may
    // then be in the log alone, and the next open has to read it from there.
    store.value()->close(/*logLeft=*/1 << 20);
    EXPECT_TRUE(std::filesystem::exists(path() + "-wal"));
  }
  auto store = SqliteStore::open(itemModel(), path());
  ASSERT_TRUE(store.ok()) << store.error().toString();
  auto context = ObjectContext::create(ConcurrencyType::Confinement, store.value());
  EXPECT_EQ(names(context->findAll("Item").value()), std::vector<std::string>{"kept"});
}

// A page size applies to a file the open makes, with either journal; a file that exists keeps
// its own pages and its rows.
TEST_F(StoreTest, APageSizeIsGivenOnlyToANewFile) {
  for (const bool log : {true, false}) {
    SCOPED_TRACE(log ? "write-ahead log" : "rollback journal");
    // The side files go as well: a log left from the case before would belong to a database file
    // that no longer exists.
    std::filesystem::remove(path());
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      std::filesystem::remove(path() + suffix);
    const StoreOptions small{.writeAheadLog = log, .pageSize = 1024};
    {
      auto store = SqliteStore::open(itemModel(), path(), small);
      ASSERT_TRUE(store.ok()) << store.error().toString();
      auto context = ObjectContext::create(ConcurrencyType::Confinement, store.value());
      insert(*context, "kept");
      ASSERT_FALSE(context->save());
    }
    EXPECT_EQ(storeFileQuery(path(), "PRAGMA page_size"), "1024");
    // Asks for larger pages on the existing file. The open succeeds, and the checks below find
    // both rows and still 1024-byte pages.
    auto reopened =
        SqliteStore::open(itemModel(), path(), {.writeAheadLog = log, .pageSize = 4096});
    ASSERT_TRUE(reopened.ok()) << reopened.error().toString();
    auto context = ObjectContext::create(ConcurrencyType::Confinement, reopened.value());
    insert(*context, "added");
    ASSERT_FALSE(context->save());
    EXPECT_EQ(names(context->findAll("Item", nullptr, {{"name", true}}).value()),
              (std::vector<std::string>{"added", "kept"}));
    reopened.value()->close();
    EXPECT_EQ(storeFileQuery(path(), "PRAGMA page_size"), "1024");
  }
}

TEST_F(StoreTest, TheStackSavesBlocksThroughToTheStoreAndTearsDown) {
  Stack stack;
  ASSERT_FALSE(stack.setupAutoMigratingStack(itemModel(), path()));
  // Setting up a second time without cleanUp() answers an error, and the contexts of the first
  // setup go on serving.
  EXPECT_TRUE(stack.setupAutoMigratingStack(itemModel(), path()));
  EXPECT_EQ(stack.contextForCurrentThread(), stack.defaultContext());
  EXPECT_EQ(stack.defaultContext()->parentContext(), stack.rootSavingContext());

  // Starts as true, so a block that never ran would fail the check below. It is atomic because the
  // block writes it on another thread; the plain flags beside it are written by completions on the
  // main thread, where they are also read.
  std::atomic<bool> blockOnMain{true};
  bool done = false, saved = false;
  stack.saveWithBlock(
      [&](ObjectContext& local) {
        blockOnMain = RunLoop::isMainThread();
        insert(local, "from block");
      },
      [&](bool success, OptionalError error) {
        saved = success && !error && RunLoop::isMainThread();
        done = true;
      });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
  EXPECT_TRUE(saved);
  EXPECT_FALSE(blockOnMain);
  auto found = stack.defaultContext()->findAll("Item");
  EXPECT_EQ(names(found.value()), std::vector<std::string>{"from block"});

  // A block whose object cannot be saved reports the error.
  done = false;
  OptionalError failure;
  // The object is left without its mandatory name, so the error arises in the save after the block
  // and reaches the completion.
  stack.saveWithBlock([&](ObjectContext& local) { (void)local.insertNewObject("Item"); },
                      [&](bool success, OptionalError error) {
                        failure = error;
                        saved = success;
                        done = true;
                      });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
  EXPECT_FALSE(saved);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, kValidationMissingMandatoryPropertyError);

  // Blocks saved at the same time all arrive.
  std::atomic<int> completions{0};
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value, since the block may run after the loop has moved on.
    stack.saveWithBlock([i](ObjectContext& local) { insert(local, "many" + std::to_string(i)); },
                        [&](bool success, OptionalError) { completions += success ? 1 : 100; });
  }
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return completions.load() >= 16; }, zvtest::kHangSeconds));
  EXPECT_EQ(completions.load(), 16);
  auto root = stack.rootSavingContext();
  // One item from the first block and sixteen from the parallel ones; the block that failed added
  // nothing. The root saving context has a queue of its own, so the count is taken there.
  EXPECT_EQ(
      onQueue(*root, [&] { return root->countForFetchRequest(FetchRequest("Item")); }).value(),
      17u);

  stack.cleanUp();
  EXPECT_FALSE(stack.isSetUp());
  EXPECT_EQ(stack.defaultContext(), nullptr);
  // After cleanUp() the same stack can be set up again. Its contexts are new, so the 17 items
  // counted below come from the file.
  ASSERT_FALSE(stack.setupAutoMigratingStack(itemModel(), path()));
  EXPECT_EQ(stack.defaultContext()->countForFetchRequest(FetchRequest{"Item"}).value(), 17u);
}

#ifndef NDEBUG
using StoreDeathTest = StoreTest;

TEST_F(StoreDeathTest, AQueueContextUsedOffItsQueueIsReported) {
  // This style starts the test binary anew for each expected death instead of only forking. A fork
  // copies just the calling thread, which is unsound here, where a private queue may have threads
  // of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto store = openStore();
  auto root = ObjectContext::create(ConcurrencyType::PrivateQueue, store, "test.root");
  auto main = ObjectContext::createChild(ConcurrencyType::MainQueue, root, "test.main");
  // The permitted uses come first, root on its queue and main on the main thread, to show that the
  // check does not fire for them.
  EXPECT_EQ(
      onQueue(*root, [&] { return root->countForFetchRequest(FetchRequest{"Item"}); }).value(), 0u);
  EXPECT_FALSE(main->hasChanges());
  // The death has to come from the queue check itself, so the text of its assertion is matched.
  // Root is called here from the main thread, off its private queue; the next case calls the
  // main-queue context from a new thread.
  EXPECT_DEATH((void)root->findAll("Item"), "queue_->isCurrent");
  EXPECT_DEATH(std::thread([&] { (void)main->insertNewObject("Item"); }).join(),
               "queue_->isCurrent");
}
#endif

}  // namespace
}  // namespace platform::store
