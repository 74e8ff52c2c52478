// A run of the app's file work (folders, preferences, keychain, a cache file, the store, a
// document, the temporary folder, the lock) in a home with a link where the app keeps a folder
// or file of its own, or in a home whose path is swapped for a link while the run goes on: the
// folder outside is byte for byte as it was, and the app's files are in the home it holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "platform/app/Keychain.h"
#include "platform/app/PartialFile.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Environment.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeClaim.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/HomeLock.h"
#include "platform/home/Sandbox.h"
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

// The opens, reads and writes an inotify descriptor has heard of so far (not the watch's end,
// which a replaced entry brings).
int openedOrChanged(int watch) {
  alignas(inotify_event) char events[4096];
  int heard = 0;
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & (IN_OPEN | IN_ACCESS | IN_MODIFY)) ++heard;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return heard;
}

DataModel ringtoneModel() {
  return DataModel({EntityDescription("Item", {{"name", AttributeType::String, false, true, {}}})});
}

// The number of items the app's store holds, or its error.
Result<std::size_t> storedItems() {
  auto store = SqliteStore::open(ringtoneModel(), Sandbox::applicationSupport() + "/Zorvik.sqlite");
  if (!store) return store.error();
  auto count = (*store)->count(*(*store)->model().entity("Item"), nullptr);
  (*store)->close();
  return count;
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
        // Refused, said, where another mount stands in the way.
        (void)UserDefaults::standardUserDefaults()->setInteger(7, "launches");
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
      // A link where the app keeps a folder is the user's: the claim names it and leaves it, and
      // the home works once the user puts a folder there.
      if (!file) {
        auto refused = HomeClaim::claim();
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->localizedDescription().find(link + " is not used"), std::string::npos)
            << refused->toString();
        EXPECT_TRUE(fs::is_symlink(link));
        fs::remove(link);
      }
      ASSERT_FALSE(HomeClaim::claim());
      runTheApp([](int) {});
      EXPECT_EQ(snapshotOf(users), before);
      // The link was left alone, never followed, and the app works in its home.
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

// What the app finds in place of a file of its own: a FIFO, a device. Nothing outside changes
// (bytes, size, mode, times), nothing blocks, and the next run works; what stood there is set
// aside as "<name>.corrupt", or (at the store itself) refused with an error naming it until it is
// moved away. What stood there is never opened at all.
TEST(HeldHomeTest, AFifoOrDeviceWhereTheAppKeepsAFileTouchesNothingOutside) {
  const std::string store = "Library/Application Support/Zorvik.sqlite";
  const std::string places[] = {store,
                                store + "-wal",
                                store + "-shm",
                                store + "-journal",
                                "Library/Preferences/viz.vesk.Zorvik.plist",
                                "Library/Keychains/generic-passwords.plist",
                                "Library/Caches/image.cache",
                                "Documents/log.txt",
                                "Documents/mine.m4r",
                                "zorvik.lock"};
  enum class Kind { Fifo, Device };
  const bool devices = ::geteuid() == 0;  // mknod of a device needs the privilege
  for (const Kind kind : {Kind::Fifo, Kind::Device}) {
    if (kind == Kind::Device && !devices) continue;
    for (const std::string& place : places) {
      const char* kindName = kind == Kind::Fifo ? "FIFO" : "device";
      SCOPED_TRACE(place + ", " + kindName);
      zvtest::TempHome home;
      const std::string users = makeOutsideFolder(home.path() + "-users");
      // A first run makes the home and its store, as a user's home would have them.
      ASSERT_FALSE(HomeClaim::claim());
      runTheApp([](int) {});
      const std::string entry = home.path() + "/" + place;
      fs::create_directories(fs::path(entry).parent_path());
      fs::remove(entry);
      if (kind == Kind::Fifo) {
        ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0);
      } else {
        ASSERT_EQ(::mknod(entry.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
      }
      ::chmod(entry.c_str(), 0644);
      const HomeSnapshot before = snapshotOf(users);
      struct stat planted {};
      ASSERT_EQ(::lstat(entry.c_str(), &planted), 0);
      // Not even opened: an open alone can release a FIFO's writer or start a device.
      const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, entry.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
      ASSERT_FALSE(HomeClaim::claim());
      runTheApp([](int) {});
      EXPECT_EQ(openedOrChanged(watch), 0) << "the app opened what it was shown";
      ::close(watch);
      EXPECT_EQ(snapshotOf(users), before);
      // The FIFO or device is neither made private nor changed, where it stands now.
      for (const std::string& name : {entry, entry + ".corrupt"}) {
        struct stat now {};
        if (::lstat(name.c_str(), &now) == 0 && now.st_ino == planted.st_ino) {
          EXPECT_EQ(now.st_mode, planted.st_mode) << name;
          EXPECT_EQ(now.st_mtim.tv_sec, planted.st_mtim.tv_sec) << name;
          EXPECT_EQ(now.st_mtim.tv_nsec, planted.st_mtim.tv_nsec) << name;
        }
      }
      // The next run works: the store keeps its list, unless what stands at the store itself is
      // refused, the error naming it and what to do.
      ASSERT_FALSE(HomeClaim::claim());
      runTheApp([](int) {});
      auto items = storedItems();
      if (place == store) {
        ASSERT_FALSE(items.ok());
        EXPECT_NE(items.error().localizedDescription().find(place), std::string::npos)
            << items.error().toString();
        EXPECT_NE(items.error().localizedDescription().find("not a regular file"),
                  std::string::npos);
        fs::remove(entry);
        items = storedItems();
      }
      ASSERT_TRUE(items.ok()) << items.error().toString();
      // At the store itself, what stood there took its place: the store begins anew.
      if (place != store) {
        EXPECT_GE(*items, 1u);
      }
      // A FIFO or device in the place of a file the app renames into place stays: it is the
      // user's, and the app does without that file.
      const bool stays = place == "Documents/mine.m4r";
      EXPECT_EQ(fs::is_regular_file(fs::symlink_status(home.path() + "/Documents/mine.m4r")),
                !stays);
      EXPECT_EQ(snapshotOf(users), before);
      fs::remove_all(users);
    }
  }
}

// Another file system mounted where the app keeps a folder: nothing in it is written, removed or
// made private, the app says which folder it cannot use, and once it is unmounted the next run
// works. Needs the privilege to mount (skipped without it).
TEST(HeldHomeTest, AMountWhereTheAppKeepsAFolderTouchesNothingInIt) {
  const char* places[] = {
      "tmp",      "Library", "Library/Caches", "Library/Application Support", "Library/Keychains",
      "Documents"};
  for (const char* place : places) {
    SCOPED_TRACE(place);
    zvtest::TempHome home;
    const std::string users = makeOutsideFolder(home.path() + "-users");
    ASSERT_FALSE(HomeClaim::claim());
    runTheApp([](int) {});
    const std::string folder = home.path() + "/" + place;
    fs::create_directories(folder);
    if (::mount(users.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "no bind mounts here: " << std::strerror(errno);
    // Unmounted before the home is removed, whatever the test comes to.
    struct Unmount {
      std::string folder;
      ~Unmount() {
        if (!folder.empty()) ::umount2(folder.c_str(), MNT_DETACH);
      }
    } unmount{folder};
    const HomeSnapshot before = snapshotOf(users);
    ASSERT_FALSE(HomeClaim::claim());
    runTheApp([](int) {});
    EXPECT_EQ(snapshotOf(users), before);
    ASSERT_EQ(::umount2(std::exchange(unmount.folder, "").c_str(), MNT_DETACH), 0);
    ASSERT_FALSE(HomeClaim::claim());
    runTheApp([](int) {});
    auto items = storedItems();
    ASSERT_TRUE(items.ok()) << items.error().toString();
    EXPECT_GE(*items, 1u);
    EXPECT_EQ(UserDefaults::standardUserDefaults()->integerForKey("launches"), 7);
    EXPECT_TRUE(fs::is_regular_file(home.path() + "/Documents/mine.m4r"));
    fs::remove_all(users);
  }
}

// A home the process let go (another was claimed, as when a run ends) is reached neither beneath
// the folder it no longer holds nor by its name, which leads wherever its path leads now: here a
// link at its preferences to a folder of the user's.
TEST(HeldHomeTest, AHomeLetGoIsNeitherWrittenNorFollowed) {
  zvtest::TempHome first;
  ASSERT_FALSE(HomeClaim::claim());
  runTheApp([](int) {});
  const std::string users = makeOutsideFolder(first.path() + "-users");
  const std::string preferences = first.path() + "/Library/Preferences";
  fs::remove_all(preferences);
  fs::create_symlink(users, preferences);
  const HomeSnapshot before = snapshotOf(users);
  zvtest::TempHome second;
  ASSERT_FALSE(HomeClaim::claim());
  const std::string file = preferences + "/viz.vesk.Zorvik.plist";
  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"write", [&] { return !FileIO::writeAtomically(file, Data::fromString("late")); }},
      {"append", [&] { return !FileIO::append(preferences + "/log.txt", "late\n", 1 << 20); }},
      {"make a folder", [&] { return !Sandbox::makeFolder(preferences + "/deeper/made"); }},
      {"open", [&] { return HomeFolder::open(file.c_str(), O_WRONLY | O_TRUNC) >= 0; }},
      {"unlink", [&] { return HomeFolder::unlink(file.c_str()) == 0; }},
      {"rename",
       [&] { return HomeFolder::rename(file.c_str(), (preferences + "/moved").c_str()) == 0; }},
      {"chmod", [&] { return HomeFolder::chmod(file.c_str(), 0600) == 0; }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_FALSE(call());
  }
  EXPECT_EQ(snapshotOf(users), before);
  // The home held now works as ever.
  runTheApp([](int) {});
  EXPECT_TRUE(fs::is_regular_file(second.path() + "/Documents/mine.m4r"));
  fs::remove_all(users);
}

// A home emptied while the app runs gets its marker back with the first folder the app makes
// again, so the next launch takes it as the app's.
TEST(HeldHomeTest, AHomeEmptiedMidRunIsStillTheAppsAtTheNextLaunch) {
  zvtest::TempHome home;
  ASSERT_FALSE(HomeClaim::claim());
  runTheApp([&](int step) {
    if (step != 4) return;
    for (const auto& entry : fs::directory_iterator(home.path())) fs::remove_all(entry.path());
  });
  EXPECT_TRUE(fs::is_regular_file(home.path() + "/" + Sandbox::kHomeMarkerName));
  EXPECT_FALSE(HomeClaim::claim());
}

}  // namespace
}  // namespace platform::store
