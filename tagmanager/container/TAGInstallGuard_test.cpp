#include "tagmanager/container/TAGInstallGuard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "testing/TempHome.h"

namespace {

// The state byte of the mark in the file.
char stateIn(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<char>(in.get());
}

// A process that installs with the mark open, then gets the signal on the installing thread (or,
// `elsewhere`, on another): it dies of the signal as it would without the guard, and the mark
// says what ended it.
[[noreturn]] void installThenGet(const std::string& path, int signal, bool elsewhere, bool starved,
                                 bool fromOutside) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  TAGInstallGuard::Installing installing(fd);
  if (starved) {
    // What a launch under a small address-space limit meets: an allocation the machine refuses.
    // (operator new calls the process's new handler when it finds no memory).
    try {
      if (std::new_handler noMemory = std::get_new_handler()) noMemory();
    } catch (const std::bad_alloc&) {
    }
  }
  if (fromOutside) {
    // Another process sends it, as kill(1) would.
    if (const pid_t sender = ::fork(); sender == 0) {
      ::kill(::getppid(), signal);
      ::_exit(0);
    }
    for (;;) ::pause();
  } else if (elsewhere) {
    std::thread([signal] { ::raise(signal); }).join();
  } else {
    ::raise(signal);
  }
  ::_exit(0);
}

TEST(TAGInstallGuardTest, AnEndingLeavesWhatEndedItInTheMarkAndTakesItsCourse) {
  // Forked as it is: the child writes to the mark of this test's home.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    int signal;
    bool elsewhere;
    char state;
    bool starved = false;
    bool fromOutside = false;
  } cases[] = {
      {"Ctrl-C", SIGINT, false, TAGInstallGuard::kInterrupted},
      {"SIGTERM", SIGTERM, false, TAGInstallGuard::kInterrupted},
      {"SIGHUP", SIGHUP, false, TAGInstallGuard::kInterrupted},
      {"Ctrl-\\", SIGQUIT, false, TAGInstallGuard::kInterrupted},
      {"SIGTERM to another thread", SIGTERM, true, TAGInstallGuard::kInterrupted},
      {"a fault on the installing thread", SIGSEGV, false, TAGInstallGuard::kFaulted},
      {"an abort on the installing thread", SIGABRT, false, TAGInstallGuard::kFaulted},
      {"an abort after the machine refused an allocation", SIGABRT, false,
       TAGInstallGuard::kInterrupted, true},
      {"a trap on the installing thread", SIGTRAP, false, TAGInstallGuard::kFaulted},
      {"a bad system call on the installing thread", SIGSYS, false, TAGInstallGuard::kFaulted},
      {"a fault on another thread", SIGSEGV, true, TAGInstallGuard::kInstalling},
      {"SIGSEGV sent by another process", SIGSEGV, false, TAGInstallGuard::kInterrupted, false,
       true},
      {"SIGABRT sent by another process", SIGABRT, false, TAGInstallGuard::kInterrupted, false,
       true},
  };
  zvtest::TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home.path() + "/mark";
    const TAGInstallGuard::Mark mark{TAGInstallGuard::kInstalling, 1,
                                     platform::Data::fromString("d")};
    std::ofstream(path, std::ios::binary) << mark.encoded().view();
    EXPECT_EXIT(installThenGet(path, c.signal, c.elsewhere, c.starved, c.fromOutside),
                ::testing::KilledBySignal(c.signal), "");
    EXPECT_EQ(stateIn(path), c.state);
  }
}

TEST(TAGInstallGuardTest, OnlyAFaultOrSeveralSilentEndingsInARowRefuse) {
  using Guard = TAGInstallGuard;
  struct Case {
    char state;
    unsigned ended;
    bool refused;
    unsigned carried;
  } cases[] = {
      // An interrupted or stopped launch breaks a row of silent endings (K, K, T, K is not three).
      {Guard::kInterrupted, 0, false, 0}, {Guard::kInterrupted, 2, false, 0},
      {Guard::kStopped, 2, false, 0},     {Guard::kInstalling, 0, false, 1},
      {Guard::kInstalling, 1, false, 2},  {Guard::kInstalling, 2, true, 3},
      {Guard::kFaulted, 0, true, 0},
  };
  for (const auto& c : cases) {
    const auto verdict = Guard::verdict({c.state, c.ended, {}});
    EXPECT_EQ(verdict.refused, c.refused) << c.state << c.ended;
    EXPECT_EQ(verdict.endedLaunches, c.carried) << c.state << c.ended;
  }
  const Guard::Mark mark{Guard::kFaulted, 2, platform::Data::fromString("digest")};
  const auto decoded = Guard::Mark::decode(mark.encoded());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->state, Guard::kFaulted);
  EXPECT_EQ(decoded->endedLaunches, 2u);
  EXPECT_EQ(decoded->digest, mark.digest);
  EXPECT_FALSE(Guard::Mark::decode(platform::Data::fromString("containerid")));
}

}  // namespace
