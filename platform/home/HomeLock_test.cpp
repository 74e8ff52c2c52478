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

// A run of an earlier build locks only "zorvik.lock": this build waits for it too. Who waits is
// told only the holder the kernel names, never a number someone wrote into the file.
TEST(HomeLockTest, AnEarlierBuildsLockOnTheFileIsWaitedForAndTheFileNamesNoHolder) {
  zvtest::TempHome home;
  const std::string lock = home.path() + "/" + HomeLock::kFileName;
  zvtest::writeFile(lock, "4242\n");
  const int earlier = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(earlier, 0);
  ASSERT_EQ(::flock(earlier, LOCK_EX | LOCK_NB), 0);
  std::vector<long> holders;
  auto waiting = HomeLock::acquire(home.path(), 0.1, [&](long pid) { holders.push_back(pid); });
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().code, EWOULDBLOCK);
  ASSERT_FALSE(holders.empty());
  for (long holder : holders) EXPECT_NE(holder, 4242);
  ::close(earlier);
  auto taken = HomeLock::acquire(home.path(), 0);
  ASSERT_TRUE(taken) << taken.error().toString();
  // An earlier build's run, which locks the file, now waits for this one.
  const int later = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_NE(::flock(later, LOCK_EX | LOCK_NB), 0);
  ::close(later);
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
