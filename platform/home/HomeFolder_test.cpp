#include "platform/home/HomeFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/xattr.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <filesystem>
#include <string>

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
// released), and a link, hard link or FIFO there is kept aside, while the app's own earlier file
// is replaced. Other opens still never open what is not a file of the app's.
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
      {"exception.crkrecord", O_CREAT | O_TRUNC, "hard", true, true},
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

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Seeded attack on what the app trusts when it sets a file aside or gives a second name a file of
// its own: whatever stands at the name and at "<name>.corrupt" (the app's file, a backup's second
// name with or without the mark, a link, a FIFO, another copy set aside), in any order, a backup's
// bytes never change, no link is followed, and what is set aside never piles up past one copy.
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
      case 1:  // a backup's second name of it, marked as the app's
      case 2: {  // or a file of the user's linked in, without the mark
        ASSERT_FALSE(FileIO::append(name, "kept " + std::to_string(step) + "\n", 1 << 20));
        const std::string other = backup + "/" + std::to_string(backups++);
        fs::create_hard_link(name, other);
        if (step % 5 == 2) ::removexattr(name.c_str(), "user.zorvik.made");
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

}  // namespace
}  // namespace platform
