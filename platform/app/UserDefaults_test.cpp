/*
 * Checks the defaults against real files in a temporary home made afresh for each test. Most
 * persistence checks open a second instance on the same path: instances built directly bypass the
 * shared registry, so the second can know only what reached the disk. Setters answer an optional
 * error, so ASSERT_FALSE on one means that the change was saved. Other tests cover conversion,
 * refusal, notification and the shared instances.
 */
#include "platform/app/UserDefaults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  // Valid only while home_ lives; instances opened on it within one test share the file but not
  // their memory.
  std::string path() const { return home_.path() + "/prefs.plist"; }
  zvtest::TempHome home_;
};

TEST_F(UserDefaultsTest, ValuesSurviveARestartButRegisteredOnesAreNotWritten) {
  Value list = Value::list({1, "two"});
  {
    UserDefaults defaults(path());
    // "count" is registered as 1 and later stored as 7, so the test sees the stored value win;
    // "registered" is never stored and must be missing after the reopening.
    defaults.registerDefaults({{"registered", 5}, {"count", 1}});
    EXPECT_EQ(defaults.integerForKey("count"), 1);
    ASSERT_FALSE(defaults.setInteger(7, "count"));
    ASSERT_FALSE(defaults.setBool(true, "flag"));
    ASSERT_FALSE(defaults.setObject(Data::fromString("raw"), "blob"));
    ASSERT_FALSE(defaults.setObject(list, "list"));
    ASSERT_FALSE(defaults.setObject("gone", "removed"));
    // Stored first and then removed, so the reopened file shows that a removal is written as well.
    ASSERT_FALSE(defaults.removeObjectForKey("removed"));
  }
  UserDefaults reopened(path());
  EXPECT_EQ(reopened.integerForKey("count"), 7);
  EXPECT_TRUE(reopened.boolForKey("flag"));
  EXPECT_EQ(reopened.dataForKey("blob"), Data::fromString("raw"));
  EXPECT_EQ(reopened.arrayForKey("list"), list);
  EXPECT_TRUE(reopened.objectForKey("removed").isNull());
  EXPECT_TRUE(reopened.objectForKey("registered").isNull());
}

TEST_F(UserDefaultsTest, ReadersConvertAsThePlatformDoes) {
  UserDefaults defaults(path());
  // Registered rather than stored, so the readers are tested through the fallback and no file is
  // needed.
  defaults.registerDefaults({{"yes", "YES"},
                             {"numeric", "42"},
                             {"real", 2.5},
                             {"word", "text"},
                             {"map", Value::map({})}});
  struct Case {
    const char* key;
    bool asBool;
    std::int64_t asInteger;
    std::optional<std::string> asString;
  };
  // "YES" is true but has no digits, so its integer is 0, while 2.5 loses its fraction and becomes
  // 2. A map gives no string, and an absent key gives the same zero values as one that cannot be
  // converted.
  const Case cases[] = {
      {"yes", true, 0, "YES"},         {"numeric", true, 42, "42"},
      {"real", true, 2, "2.5"},        {"word", false, 0, "text"},
      {"map", false, 0, std::nullopt}, {"absent", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(defaults.boolForKey(c.key), c.asBool) << c.key;
    EXPECT_EQ(defaults.integerForKey(c.key), c.asInteger) << c.key;
    EXPECT_EQ(defaults.stringForKey(c.key), c.asString) << c.key;
  }
  EXPECT_TRUE(defaults.arrayForKey("map").isNull());
  EXPECT_TRUE(defaults.dictionaryForKey("map").isMap());
}

TEST_F(UserDefaultsTest, CrashBetweenWriteAndRenameKeepsTheOldFile) {
  {
    UserDefaults defaults(path());
    ASSERT_FALSE(defaults.setObject("old", "key"));
  }
  // The statement runs in a child process, so neither the hook nor the exit touches this one. The
  // hook ends the child with code 9 after the new content is written and before it takes the old
  // file's place; that code also proves the save got so far.
  EXPECT_EXIT(
      {
        UserDefaults defaults(path());
        EnvironmentScope environment;
        environment.setBeforeRename([] { ::_exit(9); });
        (void)defaults.setObject("new", "key");
      },
      ::testing::ExitedWithCode(9), "");
  // Read from disk by the parent, which never held "new" in memory.
  UserDefaults reopened(path());
  EXPECT_EQ(reopened.stringForKey("key"), "old");
}

TEST_F(UserDefaultsTest, CorruptFileIsKeptAsideNotOverwritten) {
  zvtest::writeFile(path(), "not a property list");
  // Set up before the defaults are made, because the constructor is what reads the file and logs
  // the move.
  zvtest::LogCapture log;
  UserDefaults defaults(path());
  EXPECT_TRUE(log.contains("prefs.plist.corrupt"));
  EXPECT_TRUE(defaults.objectForKey("anything").isNull());
  // The path is free again once the bad file has been moved, so saving works as on a new file.
  ASSERT_FALSE(defaults.setObject(1, "fresh"));
  EXPECT_EQ(zvtest::readFile(path() + ".corrupt"), "not a property list");
  EXPECT_EQ(UserDefaults(path()).integerForKey("fresh"), 1);
}

TEST_F(UserDefaultsTest, ValuesWithoutPropertyListFormOrTooLargeToReadBackAreRefused) {
  UserDefaults defaults(path());
  ASSERT_FALSE(defaults.setObject("kept", "key"));
  // A list that holds a null fails the property-list check, before the stored value or the file is
  // touched.
  auto error = defaults.setObject(Value::list({Value()}), "key");
  EXPECT_TRUE(error);
  EXPECT_EQ(defaults.stringForKey("key"), "kept");
  // A value that would make the file larger than the defaults read back is not stored.
  const std::string before = zvtest::readFile(path());
  // 17 << 20 is 17825792 bytes. The value has a valid property-list form, so it passes the first
  // check and is turned down only by the size limit at the save, which makes setObject() put
  // "kept" back.
  error = defaults.setObject(Value(Data::fromString(std::string(17 << 20, 'x'))), "key");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EFBIG);
  EXPECT_EQ(defaults.stringForKey("key"), "kept");
  EXPECT_EQ(zvtest::readFile(path()), before);
  // A fresh instance shows that the file still loads, beyond having the same bytes as before.
  EXPECT_EQ(UserDefaults(path()).stringForKey("key"), "kept");
}

TEST_F(UserDefaultsTest, ObserversHearChangesOfTheirKeyOnly) {
  UserDefaults defaults(path());
  int posted = 0;
  // Passing the defaults as the object limits the count to notifications posted for this instance.
  auto posts = NotificationCenter::defaultCenter().addObserverForName(
      kUserDefaultsDidChangeNotification, &defaults, nullptr,
      [&](const Notification&) { ++posted; });
  std::vector<Value> seen;
  int token = defaults.addObserver("watched",
                                   [&](const std::string&, const Value& v) { seen.push_back(v); });
  (void)defaults.setObject(1, "watched");
  (void)defaults.setObject(1, "watched");  // unchanged: no call
  (void)defaults.setObject(2, "other");
  (void)defaults.removeObjectForKey("watched");
  // Removed before the last change, so the 3 must not appear in seen, though it still counts as
  // posted.
  defaults.removeObserver(token);
  (void)defaults.setObject(3, "watched");
  // The null is the removal: no value is registered for the key, so nothing takes its place. The
  // four posts are the 1, the 2, the removal and the 3.
  EXPECT_EQ(seen, (std::vector<Value>{Value(1), Value()}));
  EXPECT_EQ(posted, 4);  // every stored change, whatever the key
  NotificationCenter::defaultCenter().removeObserver(posts);
}

TEST_F(UserDefaultsTest, StandardDefaultsLiveInTheHomesPreferences) {
  auto defaults = UserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults->path(), Sandbox::preferences() + "/viz.vesk.Zorvik.plist");
  // Compares pointers: the second call must return the same shared instance, not another one on
  // the same file.
  EXPECT_EQ(UserDefaults::standardUserDefaults(), defaults);
  {
    zvtest::TempHome other;
    // While the inner home exists the path differs, so the registry makes a separate instance. The
    // first one keeps the path it was made with.
    EXPECT_NE(UserDefaults::standardUserDefaults()->path(), defaults->path());
  }
  auto suite = UserDefaults::withSuiteName("kit.store");
  ASSERT_TRUE(suite.ok());
  EXPECT_EQ((*suite)->path(), Sandbox::preferences() + "/kit.store.plist");
  // A suite name becomes a file name, so one that would leave the Preferences folder is refused,
  // as is an empty one.
  EXPECT_FALSE(UserDefaults::withSuiteName("../escape").ok());
  EXPECT_FALSE(UserDefaults::withSuiteName("").ok());

  // A Preferences folder removed while the defaults live is made again by the next save.
  std::filesystem::remove_all(Sandbox::preferences());
  // The first write finds no folder, so this passes only if the save makes it and writes again.
  // Nothing is left pending after that, and synchronize() answers true without another write.
  EXPECT_FALSE(defaults->setObject(Value("kept"), "key"));
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_TRUE(std::filesystem::exists(defaults->path()));
}

}  // namespace
}  // namespace platform
