#include "platform/home/HomeLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

TEST(HomeLockTest, OneHolderPerHomeUntilItLetsGo) {
  zvtest::TempHome home;
  auto first = HomeLock::acquire(home.path(), 0);
  ASSERT_TRUE(first) << first.error().toString();

  // Who waits is told, at each try, which process holds the home.
  std::vector<long> holders;
  auto second = HomeLock::acquire(home.path(), 0.1, [&](long pid) { holders.push_back(pid); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  EXPECT_NE(second.error().localizedDescription().find(home.path()), std::string::npos);
  ASSERT_FALSE(holders.empty());
  EXPECT_EQ(holders.front(), ::getpid());
  // Another home is free.
  EXPECT_TRUE(HomeLock::acquire(home.path() + "/other", 0));

  first.value().reset();
  EXPECT_TRUE(HomeLock::acquire(home.path(), 0));
}

// A second name made for the lock's file while one run holds the home (which the next run sets
// aside, as it does any hard link in the file's place) lets no second run in.
TEST(HomeLockTest, AHardLinkToTheLockFileLetsNoSecondRunIn) {
  zvtest::TempHome home;
  auto first = HomeLock::acquire(home.path(), 0);
  ASSERT_TRUE(first) << first.error().toString();
  const std::string lock = home.path() + "/" + HomeLock::kFileName;
  ASSERT_EQ(::link(lock.c_str(), (home.path() + "/copy").c_str()), 0);
  auto second = HomeLock::acquire(home.path(), 0);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  first.value().reset();
  EXPECT_TRUE(HomeLock::acquire(home.path(), 0));
}

// The holder's id is written only into a lock file of the home's own: never through a link or
// into a file with another name, whose mode stays as it was too.
TEST(HomeLockTest, TheHoldersIdIsNeverWrittenIntoAnotherFile) {
  zvtest::TempHome home;
  const std::string lock = home.path() + "/" + HomeLock::kFileName;
  const std::string outside = home.path() + "/outside";
  for (const auto& place : {"link", "hard link"}) {
    SCOPED_TRACE(place);
    zvtest::writeFile(outside, "keep");
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    ::unlink(lock.c_str());
    if (std::string(place) == "link") {
      ASSERT_EQ(::symlink(outside.c_str(), lock.c_str()), 0);
    } else {
      ASSERT_EQ(::link(outside.c_str(), lock.c_str()), 0);
    }
    EXPECT_TRUE(HomeLock::acquire(home.path(), 0));
    EXPECT_EQ(zvtest::readFile(outside), "keep");
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

TEST(HomeLockTest, AProcessThatEndsWithoutLettingGoFreesTheHome) {
  zvtest::TempHome home;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls after fork: the lock as another process of the app takes it.
    int fd = ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY);
    char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    ::pause();  // killed while holding the lock
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  EXPECT_FALSE(HomeLock::acquire(home.path(), 0));
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(HomeLock::acquire(home.path(), 0));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace platform
