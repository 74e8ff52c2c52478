#include "platform/app/CacheFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Sets the file's modification time to `seconds` since 1970.
void age(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Files written past either budget push out the oldest ones, those an earlier run left included
// (by their modification time; links and folders counted as entries and removed themselves,
// unfinished files left alone), and never the file just written.
TEST(CacheFolderTest, KeepsTheNewestFilesWithinItsBudget) {
  zvtest::TempHome home;
  const std::string folder = home.path() + "/Library/Caches/Cached";
  const std::string outside = home.path() + "/Documents/kept";
  zvtest::writeFile(outside, "the user's");
  struct Case {
    const char* name;
    CacheFolder::Budget budget;
    std::vector<std::pair<std::string, std::size_t>> written;  // name, bytes
    std::set<std::string> kept;
  };
  const Case cases[] = {
      {"within both budgets", {100, 10}, {{"a", 10}}, {"old", "link", "folder", "a"}},
      {"past the entries: the oldest go first",
       {100, 3},
       {{"a", 10}, {"b", 10}},
       {"folder", "a", "b"}},
      {"past the bytes", {25, 10}, {{"a", 10}, {"b", 10}, {"c", 10}}, {"b", "c"}},
      {"a file larger than the budget stays alone", {25, 10}, {{"big", 40}}, {"big"}},
      {"a file written again is the newest",
       {100, 2},
       {{"a", 1}, {"b", 1}, {"a", 1}, {"c", 1}},
       {"a", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    zvtest::writeFile(folder + "/old", std::string(10, 'o'));
    age(folder + "/old", 1000);
    fs::create_symlink(outside, folder + "/link");
    age(folder + "/link", 1001);
    fs::create_directories(folder + "/folder/inner");
    age(folder + "/folder", 1002);
    zvtest::writeFile(folder + "/.unfinished.1234.partial", std::string(100, 'p'));
    CacheFolder cache([&c] { return c.budget; });
    for (const auto& [name, bytes] : c.written) {
      zvtest::writeFile(folder + "/" + name, std::string(bytes, 'x'));
      cache.added(folder, name);
    }
    auto kept = c.kept;
    kept.insert(".unfinished.1234.partial");
    EXPECT_EQ(namesIn(folder), kept);
    EXPECT_TRUE(fs::exists(outside));
  }
}

// The count follows the home: a cache written in another folder lists that one afresh. The
// budget is the one its function answers at each count.
TEST(CacheFolderTest, ANewFolderIsListedAfreshAndEachCountTakesTheBudgetInForce) {
  zvtest::TempHome home;
  CacheFolder::Budget budget{100, 2};
  CacheFolder cache([&budget] { return budget; });
  for (const char* folder : {"/Library/Caches/one", "/Library/Caches/two"}) {
    const std::string path = home.path() + folder;
    zvtest::writeFile(path + "/earlier", "e");
    age(path + "/earlier", 1000);
    for (const char* name : {"a", "b"}) {
      zvtest::writeFile(path + "/" + name, "x");
      cache.added(path, name);
    }
    EXPECT_EQ(namesIn(path), (std::set<std::string>{"a", "b"})) << folder;
    EXPECT_EQ(cache.countedEntries(), 2u);
  }
  budget.entries = 1;
  const std::string path = home.path() + "/Library/Caches/two";
  zvtest::writeFile(path + "/c", "x");
  EXPECT_EQ(cache.added(path, "c"), 2u);
  EXPECT_EQ(namesIn(path), (std::set<std::string>{"c"}));
}

}  // namespace
}  // namespace platform
