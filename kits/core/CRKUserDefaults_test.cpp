/*
 * Checks the key-value store against real property list files in a temporary home, from plain
 * reads and saves through damaged files, migration and threads to a change of home. Tests change
 * values through the store and then read the file directly, so that memory and disk are compared
 * separately. The shared store follows the current home, which is why the order in which homes are
 * set and given back matters in the last two tests.
 */
#include "kits/core/CRKUserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/app/UserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "testing/LogCapture.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"

namespace {

using platform::Value;

class CRKUserDefaultsTest : public ::testing::Test {
 protected:
  // Worked out anew on each call, so it follows whichever home is current at that moment.
  std::string filePath() const {
    return platform::Sandbox::applicationSupport() + "/vir.ezevirevadu/CRKUserDefaults.plist";
  }
  // Reads past the store, straight from disk. A missing file and one that does not parse both give
  // a null value.
  Value fileContents() const {
    auto data = platform::FileIO::read(filePath());
    if (!data.ok()) return {};
    auto list = platform::PropertyList::read(*data);
    return list.ok() ? *list : Value();
  }
  // The app's defaults are one shared object, so keys set by a migration test would otherwise
  // reach the next test.
  void TearDown() override { platform::UserDefaults::resetStandardUserDefaults(); }
  zvtest::TempHome home_;
};

TEST_F(CRKUserDefaultsTest, ValuesReachTheFileOnlyOnSynchronize) {
  auto store = CRKUserDefaults::standardUserDefaults();
  EXPECT_EQ(store, CRKUserDefaults::standardUserDefaults());
  EXPECT_EQ(store->fileURL(), filePath());
  store->setString("value", "key");
  store->setBool(true, "flag");
  store->setObject(Value::list({1, "two"}), "list");
  EXPECT_FALSE(platform::FileIO::exists(filePath()).value());
  store->synchronize();

  Value file = fileContents();
  EXPECT_EQ(file["key"], Value("value"));
  EXPECT_EQ(file["flag"], Value(true));
  platform::PropertyListFormat format;
  platform::PropertyList::read(*platform::FileIO::read(filePath()), &format);
  EXPECT_EQ(format, platform::PropertyListFormat::XML);
  struct stat status {};
  ASSERT_EQ(stat(filePath().c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  store->setObject(Value(), "key");
  // An absent string removes the key whatever kind of value it held, here a list.
  store->setString(std::nullopt, "list");
  EXPECT_TRUE(store->objectForKey("key").isNull());
  EXPECT_EQ(store->dictionaryRepresentation().keys(), std::vector<std::string>{"flag"});
  store->removeAllObjects();
  EXPECT_TRUE(store->dictionaryRepresentation().empty());
}

TEST_F(CRKUserDefaultsTest, TypedReadsAnswerOnlyTheirKind) {
  // The folder does not exist yet; a missing file is no problem to the constructor, which starts
  // with no values.
  CRKUserDefaults store(home_.path() + "/store");
  store.setString("YES", "text");
  store.setObject(1, "number");
  // Reads do not convert: "YES" is text and so gives false, while the number 1 gives true but no
  // string.
  EXPECT_FALSE(store.boolForKey("text"));
  EXPECT_TRUE(store.boolForKey("number"));
  EXPECT_FALSE(store.stringForKey("number"));
  EXPECT_EQ(store.stringForKey("text"), "YES");
  EXPECT_FALSE(store.boolForKey("missing"));
}

TEST_F(CRKUserDefaultsTest, ADirectoryInTheFilesPlaceIsRemoved) {
  // makeFolder() returns an error or nothing, so false means success. The inner folder makes the
  // directory non-empty, so removing it has to take its contents too.
  ASSERT_FALSE(platform::FileIO::makeFolder(filePath() + "/inside"));
  // Must exist before the store, because the file is loaded, and its problems logged, in the
  // constructor.
  zvtest::LogCapture log;
  CRKUserDefaults store(platform::Sandbox::applicationSupport() + "/vir.ezevirevadu");
  EXPECT_TRUE(log.contains("found directory where file expected"));
  EXPECT_TRUE(store.dictionaryRepresentation().empty());
  store.setString("v", "k");
  store.synchronize();
  EXPECT_EQ(fileContents()["k"], Value("v"));
}

TEST_F(CRKUserDefaultsTest, AnUnreadableFileStartsEmptyAndIsOverwritten) {
  ASSERT_FALSE(
      platform::FileIO::makeFolder(platform::Sandbox::applicationSupport() + "/vir.ezevirevadu"));
  ASSERT_FALSE(platform::FileIO::writeAtomically(filePath(), platform::Data::fromString("junk")));
  zvtest::LogCapture log;
  CRKUserDefaults store(platform::Sandbox::applicationSupport() + "/vir.ezevirevadu");
  EXPECT_TRUE(log.contains("[Dazudi:UserDefaults] failed to read existing UserDefaults file"));
  EXPECT_TRUE(store.dictionaryRepresentation().empty());
  // The failed load left no record of the file's contents, so this save is not skipped as
  // unchanged and replaces the junk.
  store.setString("v", "k");
  store.synchronize();
  EXPECT_EQ(fileContents()["k"], Value("v"));

  // A second store has only the file to read from, so the value found here was really saved.
  CRKUserDefaults again(platform::Sandbox::applicationSupport() + "/vir.ezevirevadu");
  EXPECT_EQ(again.stringForKey("k"), "v");
}

TEST_F(CRKUserDefaultsTest, MigratesValuesOutOfTheAppsDefaults) {
  auto system = platform::UserDefaults::standardUserDefaults();
  system->setObject("old-id", "vir.ezevirevadu.iuuid");
  system->setObject(true, "a");
  auto store = CRKUserDefaults::standardUserDefaults();

  // The value is set here and saved before it is removed from the app's defaults; the next lines
  // check both ends of the move.
  EXPECT_EQ(store->objectForKeyByMigratingFromNSUserDefaults("vir.ezevirevadu.iuuid"),
            Value("old-id"));
  EXPECT_TRUE(system->objectForKey("vir.ezevirevadu.iuuid").isNull());
  EXPECT_EQ(fileContents()["vir.ezevirevadu.iuuid"], Value("old-id"));
  EXPECT_TRUE(store->objectForKeyByMigratingFromNSUserDefaults("absent").isNull());
  EXPECT_TRUE(store->objectForKeyByMigratingFromNSUserDefaults(std::nullopt).isNull());

  system->setObject("kept", "b");
  // "c" has no value and is passed over, while "b" is not in the list and stays where it was.
  store->migrateFromNSUserDefaults({"a", "c"});
  EXPECT_EQ(store->objectForKey("a"), Value(true));
  EXPECT_TRUE(system->objectForKey("a").isNull());
  EXPECT_EQ(system->objectForKey("b"), Value("kept"));
  EXPECT_EQ(fileContents()["a"], Value(true));
}

TEST_F(CRKUserDefaultsTest, SetsFromManyThreadsAllReachTheFile) {
  auto store = CRKUserDefaults::standardUserDefaults();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        store->setObject(i, "k" + std::to_string(t) + "-" + std::to_string(i));
        // Saves at i = 0, 10 and 20 in each thread, so 12 saves overlap with the sets.
        if (i % 10 == 0) store->synchronize();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Values set after a thread's last save, such as i = 21 to 24, may be in memory only until this
  // one. Four threads with 25 distinct keys each give 100.
  store->synchronize();
  EXPECT_EQ(fileContents().asMap()->size(), 100u);
}

TEST_F(CRKUserDefaultsTest, EachHomeHasItsOwnStore) {
  auto first = CRKUserDefaults::standardUserDefaults();
  first->setString("first", "k");
  // Needed for the last check: the shared slot holds one store at a time, so the first home's
  // store is built again later from its file.
  first->synchronize();
  {
    zvtest::TempHome second;
    auto other = CRKUserDefaults::standardUserDefaults();
    EXPECT_NE(other->fileURL(), first->fileURL());
    EXPECT_FALSE(other->stringForKey("k"));
  }
  EXPECT_EQ(CRKUserDefaults::standardUserDefaults()->stringForKey("k"), "first");
}

TEST_F(CRKUserDefaultsTest, WorkLeftWhenAChosenHomeIsGivenBackStaysInThatHome) {
  // The process's default home, a folder of this test's.
  zvtest::TempHome fallback;
  const char* previous = std::getenv("ZORVIK_HOME");
  // Keeps a copy of the old value, since setenv() may invalidate the pointer from getenv(), and
  // tells an unset variable from an empty one. Locals end in reverse order, so the process scope
  // goes first, then the variable is restored, then the fallback folder goes.
  zvtest::ScopeExit restore([saved = std::string(previous ? previous : ""), wasSet = !!previous] {
    if (wasSet) {
      ::setenv("ZORVIK_HOME", saved.c_str(), 1);
    } else {
      ::unsetenv("ZORVIK_HOME");
    }
  });
  ::setenv("ZORVIK_HOME", fallback.path().c_str(), 1);
  platform::EnvironmentScope process;
  // An empty home counts as none chosen, which is the state the shared store must recognise once
  // the inner scope ends.
  process.setHome("");

  std::shared_ptr<CRKUserDefaults> store;
  {
    platform::EnvironmentScope chosen;  // as `zorvik --home` for one run
    chosen.setHome(home_.path());
    store = CRKUserDefaults::standardUserDefaults();
  }
  // A kit's queue that still runs once the run gave its home back.
  zvtest::LogCapture log;
  auto late = CRKUserDefaults::standardUserDefaults();
  // The home has changed, yet the same object comes back, because it was made in a chosen home and
  // none is chosen now.
  EXPECT_EQ(late.get(), store.get());
  late->setString("late", "k");
  late->synchronize();
  EXPECT_EQ(late->stringForKey("k"), "late");
  // Nothing was written there: it holds its marker alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fallback.path()), {}), 1);
  EXPECT_FALSE(std::filesystem::exists(late->fileURL()));
  // The skipped save is logged at debug level only, which the capture is expected not to show.
  EXPECT_FALSE(log.contains("UserDefaults"));
}

}  // namespace
