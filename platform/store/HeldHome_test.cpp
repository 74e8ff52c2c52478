// A run of the app's file work (folders, preferences, keychain, a cache file, the store, a
// document, the temporary folder, the lock) in a home with a link where the app keeps a folder
// or file of its own, or in a home whose path is swapped for a link while the run goes on: the
// folder outside is byte for byte as it was, and the app's files are in the home it holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "platform/app/FileIO.h"
#include "platform/app/HomeClaim.h"
#include "platform/app/HomeFolder.h"
#include "platform/app/HomeLock.h"
#include "platform/app/Keychain.h"
#include "platform/app/PartialFile.h"
#include "platform/app/Sandbox.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Environment.h"
#include "platform/store/ObjectContext.h"
#include "platform/store/SqliteStore.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform::store {
namespace {

namespace fs = std::filesystem;

// Every entry below a folder, links as themselves: kind, size, mode, modification time and bytes.
using HomeSnapshot =
    std::map<std::string, std::tuple<int, std::int64_t, int, std::int64_t, std::string>>;

HomeSnapshot snapshotOf(const std::string& folder) {
  HomeSnapshot entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
    struct stat info {};
    ::lstat(it->path().c_str(), &info);
    std::string bytes;
    if (S_ISREG(info.st_mode)) bytes = zvtest::readFile(it->path().string());
    entries[it->path().string()] = {
        static_cast<int>(info.st_mode & S_IFMT), static_cast<std::int64_t>(info.st_size),
        static_cast<int>(info.st_mode & 07777),
        info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, bytes};
  }
  return entries;
}

// A folder of the user's outside the home, holding files by the names the app gives its own.
std::string makeOutsideFolder(const std::string& path) {
  fs::create_directories(path + "/deeper");
  for (const char* name : {"viz.vesk.Zorvik.plist", "generic-passwords.plist", "Zorvik.sqlite",
                           "notes.txt", "deeper/mine.m4r", "image.cache"}) {
    zvtest::writeFile(path + "/" + name, std::string("the user's ") + name);
    ::chmod((path + "/" + name).c_str(), 0644);
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

DataModel ringtoneModel() {
  return DataModel({EntityDescription("Item", {{"name", AttributeType::String, false, true, {}}})});
}

// The app's file work, one step at a time; `between(n)` runs before step n.
void runTheApp(const std::function<void(int)>& between) {
  const std::function<void()> steps[] = {
      [] { EXPECT_TRUE(HomeLock::acquire(Sandbox::home(), 1).ok()); },
      [] {
        for (auto folder :
             {SandboxFolder::Documents, SandboxFolder::Caches, SandboxFolder::ApplicationSupport,
              SandboxFolder::Preferences, SandboxFolder::Tmp})
          Sandbox::path(folder);
      },
      [] {
        UserDefaults::resetStandardUserDefaults();
        EXPECT_FALSE(UserDefaults::standardUserDefaults()->setInteger(7, "launches"));
      },
      [] {
        Keychain::resetDefaultKeychains();
        Keychain::defaultKeychain()->setPassword("secret", "service", "account");
      },
      [] {
        FileIO::writeAtomically(Sandbox::caches() + "/image.cache", Data::fromString("cached"));
      },
      [] {
        auto store =
            SqliteStore::open(ringtoneModel(), Sandbox::applicationSupport() + "/Zorvik.sqlite");
        if (!store) return;
        auto context = ObjectContext::create(ConcurrencyType::Confinement, *store);
        auto item = context->insertNewObject("Item");
        if (item) (void)(*item)->setValueForKey(Value("a ringtone"), "name");
        (void)context->save();
        (*store)->close();
      },
      [] {
        FileIO::writeAtomically(Sandbox::documents() + "/mine.m4r", Data::fromString("tone"));
        FileIO::append(Sandbox::documents() + "/log.txt", "line\n", UINT64_MAX);
      },
      [] {
        FileIO::writeAtomically(PartialFile::pathFor(Sandbox::documents() + "/tone.m4r"),
                                Data::fromString("partial"));
      },
      [] {
        const std::string documents = Sandbox::documents();
        if (auto names = FileIO::list(documents))
          for (const auto& name : *names)
            if (PartialFile::isPartialName(name))
              (void)PartialFile::commit(documents + "/" + name, documents + "/tone.m4r", false);
      },
      [] {
        // The temporary folder is emptied, as at termination.
        const std::string tmp = Sandbox::pathWithoutMaking(SandboxFolder::Tmp);
        if (auto names = FileIO::list(tmp))
          for (const auto& name : *names) (void)FileIO::removeAll(tmp + "/" + name);
        (void)FileIO::remove(Sandbox::documents() + "/log.txt");
      },
  };
  int n = 0;
  for (const auto& step : steps) {
    between(n++);
    step();
  }
  between(n);
}

TEST(HeldHomeTest, ALinkWhereTheAppKeepsItsOwnFolderOrFileLeadsNothingOutside) {
  const char* places[] = {"tmp",
                          "Library",
                          "Library/Keychains",
                          "Library/Preferences",
                          "Library/Caches",
                          "Library/Application Support",
                          "Documents",
                          "Library/Caches/image.cache",
                          "Library/Application Support/Zorvik.sqlite",
                          "Library/Preferences/viz.vesk.Zorvik.plist",
                          "Library/Keychains/generic-passwords.plist",
                          "zorvik.lock"};
  for (const bool walk : {false, true})
    for (const char* place : places) {
      SCOPED_TRACE(std::string(place) + (walk ? ", resolved by a walk" : ""));
      EnvironmentScope environment;
      environment.setResolveByWalk(walk);
      zvtest::TempHome home;
      const std::string users = makeOutsideFolder(home.path() + "-users");
      const std::string link = home.path() + "/" + place;
      fs::create_directories(fs::path(link).parent_path());
      const bool file = std::string_view(place).find('.') != std::string_view::npos;
      fs::create_symlink(file ? users + "/" + fs::path(place).filename().string() : users, link);
      const HomeSnapshot before = snapshotOf(users);
      ASSERT_FALSE(HomeClaim::claim());
      runTheApp([](int) {});
      EXPECT_EQ(snapshotOf(users), before);
      // The link was set aside or left alone, never followed, and the app works in its home.
      EXPECT_TRUE(fs::is_regular_file(home.path() + "/Documents/mine.m4r"));
      fs::remove_all(users);
    }
}

TEST(HeldHomeTest, AHomeSwappedForALinkMidRunKeepsEveryWriteInTheHeldFolder) {
  // At each step of the run, and in the middle of an atomic write (the rename's seam).
  constexpr int kRenameSeam = 11;
  for (int swapAt = 0; swapAt <= kRenameSeam; ++swapAt) {
    SCOPED_TRACE(swapAt);
    zvtest::TempHome home;
    const std::string users = makeOutsideFolder(home.path() + "-users");
    const std::string real = home.path() + ".real";
    const HomeSnapshot before = snapshotOf(users);
    bool swapped = false;
    auto swap = [&] {
      if (swapped) return;
      swapped = true;
      fs::rename(home.path(), real);
      fs::create_symlink(users, home.path());
    };
    EnvironmentScope seam;
    if (swapAt == kRenameSeam) seam.setBeforeRename(swap);
    ASSERT_FALSE(HomeClaim::claim());
    runTheApp([&](int step) {
      if (step == swapAt) swap();
    });
    EXPECT_EQ(snapshotOf(users), before);
    if (swapped) {
      EXPECT_TRUE(fs::is_regular_file(real + "/Documents/mine.m4r"));
      EXPECT_TRUE(fs::is_regular_file(real + "/Documents/tone.m4r"));
      EXPECT_TRUE(fs::is_regular_file(real + "/Library/Application Support/Zorvik.sqlite"));
      fs::remove(home.path());
      fs::rename(real, home.path());
    }
    fs::remove_all(users);
  }
}

}  // namespace
}  // namespace platform::store
