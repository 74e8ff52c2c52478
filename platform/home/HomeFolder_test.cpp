#include "platform/home/HomeFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/home/FileIO.h"
#include "testing/Fixtures.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Whether a writer ever opened the FIFO the reader holds (poll tells a reader that a writer came
// and went).
bool writerCame(int reader) {
  pollfd watched{reader, POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLIN));
}

// A file the app writes from the start (a launch's crash records and logs) is made anew,
// exclusively: what stands at its name is never opened (a FIFO's waiting reader is not
// released), and a link or FIFO there is kept aside, while a file of the user's (one with other
// names too, which keep their bytes) is replaced. Other opens still never open what is not a file.
TEST(HomeFolderTest, AFileWrittenFromTheStartIsMadeAnewAndNothingThereIsOpened) {
  zvtest::TempHome home;
  const std::string folder = home.path() + "/Library/Caches/kit";
  fs::create_directories(folder);
  const std::string outside = home.path() + ".outside";
  zvtest::writeFile(outside, "outside");
  const zvtest::ScopeExit removeOutside([&] { fs::remove(outside); });
  struct Case {
    const char* name;
    int flags;
    const char* planted;  // "fifo", "link", "hard", "file" or "" (nothing)
    bool opened;
    bool keptAside;
  };
  const Case cases[] = {
      {"sdk.log", O_CREAT | O_TRUNC, "fifo", true, true},
      {"signal.crkrecord", O_CREAT | O_TRUNC, "link", true, true},
      {"exception.crkrecord", O_CREAT | O_TRUNC, "hard", true, false},
      {"metadata.crkrecord", O_CREAT | O_TRUNC, "file", true, false},
      {"fresh.crkrecord", O_CREAT | O_TRUNC, "", true, false},
      {"0.log", O_CREAT | O_APPEND, "fifo", false, false},
      {"1.log", O_APPEND, "fifo", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name;
    const std::string planted = c.planted;
    int reader = -1;
    if (planted == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    } else if (planted == "link") {
      fs::create_symlink(outside, path);
    } else if (planted == "hard") {
      fs::create_hard_link(outside, path);
    } else if (planted == "file") {
      zvtest::writeFile(path, "an earlier launch's record");
    }
    const int fd = FileIO::openPrivateFile(path.c_str(), c.flags);
    EXPECT_EQ(fd >= 0, c.opened) << std::strerror(errno);
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "new", 3), 3);
      ::close(fd);
      EXPECT_EQ(zvtest::readFile(path), "new");
    }
    if (reader >= 0) {
      EXPECT_FALSE(writerCame(reader));
      ::close(reader);
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(path + ".corrupt")), c.keptAside);
    EXPECT_EQ(zvtest::readFile(outside), "outside");
  }
}

// A file of the home with other names (a cp -al snapshot beside the home, an archive that kept
// hard links) is read as it is, by every reader, and stays shared; each way the app writes a file
// in place gives the name a file of its own first (its bytes, mode and times), so the other names
// keep their bytes, and a file replaced whole is renamed over the name alone.
TEST(HomeFolderTest, AFileWithOtherNamesIsReadAsItIsAndWrittenOnlyAsAFileOfItsOwn) {
  zvtest::TempHome home;
  const std::string folder = home.path() + "/Library";
  const std::string snapshot = home.path() + ".snapshot";
  fs::create_directories(folder);
  fs::create_directories(snapshot);
  const zvtest::ScopeExit removeSnapshot([&] { fs::remove_all(snapshot); });
  auto shared = [&](const std::string& name) {
    const std::string path = folder + "/" + name;
    zvtest::writeFile(path, "before");
    ::chmod(path.c_str(), 0600);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
    fs::create_hard_link(path, snapshot + "/" + name);
    return path;
  };
  auto links = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_nlink : 0;
  };
  // Readers: the bytes as they are, nothing copied.
  {
    const std::string path = shared("read");
    auto read = FileIO::readRegularFile(path, 1024);
    ASSERT_TRUE(read) << read.error().toString();
    EXPECT_EQ(read->toString(), "before");
    const int fd = HomeFolder::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(links(path), 2u);
  }
  struct Writer {
    const char* name;
    std::function<bool(const std::string&)> write;
    const char* after;
  };
  auto inPlace = [](int flags, off_t at) {
    return [flags, at](const std::string& path) {
      const int fd = HomeFolder::open(path.c_str(), flags, 0600);
      if (fd < 0) return false;
      const bool written = ::pwrite(fd, "after", 5, at) == 5;
      ::close(fd);
      return written;
    };
  };
  const Writer writers[] = {
      {"log", [](const std::string& p) { return !FileIO::append(p, "+log", 1 << 20); },
       "before+log"},
      {"record",
       [](const std::string& p) {
         const int fd = FileIO::openPrivateFile(p.c_str(), O_CREAT | O_APPEND);
         const bool written = fd >= 0 && ::write(fd, "+rec", 4) == 4;
         if (fd >= 0) ::close(fd);
         return written;
       },
       "before+rec"},
      {"store", inPlace(O_RDWR | O_CREAT, 0), "aftere"},
      {"opened, nothing written", inPlace(O_RDWR, 6), "beforeafter"},
      {"replaced whole",
       [](const std::string& p) { return !FileIO::writeAtomically(p, Data::fromString("new")); },
       "new"},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string path = shared(std::string(w.name) + ".file");
    ASSERT_TRUE(w.write(path)) << std::strerror(errno);
    EXPECT_EQ(zvtest::readFile(path), w.after);
    EXPECT_EQ(zvtest::readFile(snapshot + "/" + w.name + ".file"), "before");
    EXPECT_EQ(links(path), 1u);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  // The copy takes the file's times: opened to be written but left as it was, it looks the same.
  {
    const std::string path = shared("untouched");
    const int fd = HomeFolder::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(zvtest::readFile(path), "before");
  }
  // Nothing but the app's own files is left in the folder (no temporary name of a copy).
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find(".zv-own-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Seeded attack on what the app trusts when it sets a file aside or gives a second name a file of
// its own: whatever stands at the name and at "<name>.corrupt" (the app's file, a backup's second
// name of it, a file of the backup's linked in, a link, a FIFO, another copy set aside), in any
// order, a backup's bytes never change, no link is followed, and what is set aside never piles up
// past one copy.
TEST(HomeFolderTest, SetAsideAndSecondNamesNeverTouchABackupOrPileUp) {
  const unsigned seed = static_cast<unsigned>(::time(nullptr));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::srand(seed);
  zvtest::TempHome home;
  const std::string folder = home.path() + "/Library";
  fs::create_directories(folder);
  const std::string name = folder + "/events.log";
  const std::string backup = home.path() + "/backup";
  fs::create_directories(backup);
  const std::string outside = home.path() + ".outside";
  zvtest::writeFile(outside, "outside");
  const zvtest::ScopeExit removeOutside([&] { fs::remove(outside); });
  int backups = 0;
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::error_code ec;
    fs::remove(name, ec);
    switch (std::rand() % 5) {
      case 0:  // the app's own file
        ASSERT_FALSE(FileIO::append(name, "line\n", 1 << 20));
        break;
      case 1: {  // a backup's second name of it
        ASSERT_FALSE(FileIO::append(name, "kept " + std::to_string(step) + "\n", 1 << 20));
        fs::create_hard_link(name, backup + "/" + std::to_string(backups++));
        break;
      }
      case 2: {  // or a file of the user's from the backup linked in
        const std::string other = backup + "/" + std::to_string(backups++);
        zvtest::writeFile(other, "theirs " + std::to_string(step) + "\n");
        fs::create_hard_link(other, name);
        break;
      }
      case 3:
        fs::create_symlink(outside, name);
        break;
      case 4:
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
        break;
    }
    // Sometimes a link of the user's stands where a copy is set aside.
    if (std::rand() % 10 == 0 && !fs::exists(fs::symlink_status(name + ".corrupt")))
      fs::create_symlink(outside, name + ".corrupt");
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(backup))
      before[entry.path()] = zvtest::readFile(entry.path().string());
    if (std::rand() % 2)
      (void)FileIO::keepAsideReplacingOlder(name);
    else
      ASSERT_FALSE(FileIO::append(name, "new\n", 1 << 20));
    for (const auto& [path, bytes] : before) EXPECT_EQ(zvtest::readFile(path), bytes) << path;
    EXPECT_EQ(zvtest::readFile(outside), "outside");
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with("events.log.corrupt")) ++aside;
    EXPECT_LE(aside, 1u);
  }
}

// Seeded walks of opens beneath the home, each through a path of up to 16 folders (names up to
// 255 bytes, paths up to about 4,000), with one hostile entry at a random depth or none: a link
// to a folder or file outside, a file where a folder belongs, a folder others can write in, a
// FIFO in the file's place. An open goes through only where every folder on the way is the
// user's own and private; a link or FIFO in the file's place is set aside only by an open that
// writes it from the start; nothing outside the home is opened, written or listed anew.
TEST(HomeFolderTest, OpensWalkEveryFolderOnTheWayWhateverStandsThere) {
  zvtest::TempHome home;
  const std::string outside = home.path() + ".outside";
  fs::create_directories(outside);
  zvtest::writeFile(outside + "/file", "outside");
  const zvtest::ScopeExit removeOutside([&] { fs::remove_all(outside); });
  enum Hostile { kNone, kLink, kFile, kOpenFolder, kFifo };
  const int kFlags[] = {O_RDONLY, O_PATH, O_WRONLY | O_CREAT | O_APPEND,
                        O_WRONLY | O_CREAT | O_TRUNC};
  std::mt19937 random(192);
  for (int step = 0; step < 300; ++step) {
    const std::string base = home.path() + "/walk-" + std::to_string(step);
    const int depth = static_cast<int>(random() % 17);
    std::vector<std::string> names;
    std::size_t length = base.size();
    for (int i = 0; i <= depth; ++i) {
      const std::size_t size = random() % 4 == 0 ? 200 + random() % 56 : 1 + random() % 12;
      if (length + size + 1 > 4000) break;
      names.push_back(std::string(size, static_cast<char>('a' + random() % 26)));
      length += size + 1;
    }
    const int levels = static_cast<int>(names.size());  // the last name is the file's
    auto hostile = static_cast<Hostile>(random() % 5);
    const int at = static_cast<int>(random() % static_cast<unsigned>(levels));
    const bool atFile = at == levels - 1;
    if ((hostile == kFile || hostile == kOpenFolder) && atFile) hostile = kNone;
    if (hostile == kFifo && !atFile) hostile = kNone;
    const int flags = kFlags[random() % 4];
    SCOPED_TRACE("step " + std::to_string(step) + ": hostile " + std::to_string(hostile) +
                 " at " + std::to_string(at) + " of " + std::to_string(levels) + ", flags " +
                 std::to_string(flags));
    fs::create_directories(base);
    std::string file = base;
    bool fileThere = false;
    for (int i = 0; i < levels; ++i) {
      file += "/" + names[i];
      const bool last = i == levels - 1;
      if (hostile != kNone && i == at) {
        if (hostile == kOpenFolder) {
          fs::create_directory(file);
          ::chmod(file.c_str(), 0770);
          continue;
        }
        if (hostile == kLink) fs::create_symlink(last ? outside + "/file" : outside, file);
        if (hostile == kFile) zvtest::writeFile(file, "a file");
        if (hostile == kFifo) {
          ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        // What lies beyond a hostile folder is never made: the path is only named.
        for (int j = i + 1; j < levels; ++j) file += "/" + names[j];
        break;
      }
      if (!last) {
        fs::create_directory(file);
      } else if ((fileThere = random() % 2 == 0)) {
        zvtest::writeFile(file, "inside");
      }
    }
    const bool fromStart = (flags & O_TRUNC) != 0;
    // A hostile folder on the way refuses every open; one in the file's place is set aside by
    // an open that writes from the start only; else a file is made or must be there.
    const bool opens = hostile == kNone ? (flags & O_CREAT) || fileThere
                       : atFile         ? fromStart
                                        : false;
    const int fd = HomeFolder::open(file.c_str(), flags, 0600);
    EXPECT_EQ(fd >= 0, opens) << std::strerror(errno);
    if (fd >= 0) {
      struct stat opened {}, named {};
      ASSERT_EQ(::fstat(fd, &opened), 0);
      ASSERT_EQ(::lstat(file.c_str(), &named), 0);
      EXPECT_TRUE(S_ISREG(named.st_mode));
      EXPECT_EQ(opened.st_ino, named.st_ino);
      ::close(fd);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(zvtest::readFile(outside + "/file"), "outside");
    fs::remove_all(base);
  }
}

}  // namespace
}  // namespace platform
