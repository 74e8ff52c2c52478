#include "platform/home/HomeFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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
