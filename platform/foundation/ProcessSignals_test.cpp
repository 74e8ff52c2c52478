#include "platform/foundation/ProcessSignals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/foundation/PendingRecords.h"

namespace {

using platform::ProcessSignals;
using Role = ProcessSignals::Role;

// Roles that say on stderr that they ran (the death tests match what the child wrote).
void say(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }
void guardRole(int, siginfo_t*, void*) { say("guard "); }
void recorderRole(int, siginfo_t*, void*) { say("recorder "); }
void interruptRole(int, siginfo_t*, void*) { say("interrupt "); }
void previousHandler(int) {
  say("previous");
  ::_exit(42);
}

std::uintptr_t volatile gNullAddress = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) void faultByNullWrite() {
  *reinterpret_cast<volatile int*>(gNullAddress) = 1;
}

// In a child started anew: each death test's process installs the handlers itself, as the
// command does, whatever the test program did before.
class ProcessSignalsDeathTest : public ::testing::Test {
 protected:
  ProcessSignalsDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessSignalsDeathTest, EachSignalRunsItsRolesInOrderThenEndsAsBefore) {
  struct Case {
    const char* name;
    int signal;
    void (*raise)(int signal);
    bool previous;  // a handler was there before the owner
    const char* said;
  };
  auto sent = [](int signal) { ::kill(::getpid(), signal); };
  auto raised = [](int signal) { ::raise(signal); };
  const Case cases[] = {
      {"a fault", SIGSEGV, [](int) { faultByNullWrite(); }, false, "^guard recorder $"},
      {"an abort", SIGABRT, [](int) { std::abort(); }, false, "^guard recorder $"},
      {"a sent bus error", SIGBUS, sent, false, "^guard recorder $"},
      {"a breakpoint", SIGTRAP, raised, false, "^guard recorder $"},
      {"Ctrl-C", SIGINT, raised, false, "^guard interrupt $"},
      {"SIGTERM", SIGTERM, sent, false, "^guard interrupt $"},
      {"SIGHUP", SIGHUP, sent, false, "^guard interrupt $"},
      {"Ctrl-\\", SIGQUIT, raised, false, "^guard interrupt $"},
      {"a fault with a handler before", SIGSEGV, [](int) { faultByNullWrite(); }, true,
       "^guard recorder previous$"},
      {"SIGTERM with a handler before", SIGTERM, sent, true, "^guard interrupt previous$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = [&c] {
      if (c.previous) {
        struct sigaction action {};
        action.sa_handler = &previousHandler;
        ::sigaction(c.signal, &action, nullptr);
      }
      ProcessSignals::install();
      ProcessSignals::setRole(Role::kInstallGuard, &guardRole);
      ProcessSignals::setRole(Role::kCrashRecorder, &recorderRole);
      ProcessSignals::setRole(Role::kInterrupt, &interruptRole);
      c.raise(c.signal);
      say("survived");
    };
    if (c.previous) {
      EXPECT_EXIT(child(), ::testing::ExitedWithCode(42), c.said);
    } else {
      EXPECT_EXIT(child(), ::testing::KilledBySignal(c.signal), c.said);
    }
  }
}

// An interrupt that comes while an answer's record is being written ends the process once it is
// written: the record's thread takes no interrupts, another thread's handler waits for it.
TEST_F(ProcessSignalsDeathTest, AnInterruptWaitsForTheRecordsBeingWritten) {
  auto child = [] {
    ProcessSignals::install();
    // Takes the interrupt: it starts before the writer keeps interrupts off itself.
    std::thread taker([] {
      int never[2];
      if (::pipe(never) == 0) {
        pollfd wait{never[0], POLLIN, 0};
        (void)::poll(&wait, 1, -1);
      }
    });
    taker.detach();
    platform::PendingRecords::keepInterruptsOffThisThread();
    auto record = platform::PendingRecords::hold();
    ::kill(::getpid(), SIGTERM);
    // Without the wait the process would end meanwhile.
    (void)::poll(nullptr, 0, 20);
    say("recorded");
    record.reset();
    int never[2];
    if (::pipe(never) == 0) {
      pollfd wait{never[0], POLLIN, 0};
      (void)::poll(&wait, 1, -1);
    }
    ::_exit(0);
  };
  EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGTERM), "^recorded$");
}

// The first interrupt decides how the process ends: one that comes while the end waits for the
// uploads in flight (sent from another thread, so it may land nested on the waiting thread or on
// another) shares the wait and changes nothing.
std::atomic<int> gInterruptsSeen{0};
void countingRole(int, siginfo_t*, void*) { gInterruptsSeen.fetch_add(1); }

TEST_F(ProcessSignalsDeathTest, TheFirstInterruptDecidesTheEnd) {
  const int sequences[][2] = {
      {SIGINT, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGQUIT}};
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(std::string(strsignal(sequence[0])) + " then " + strsignal(sequence[1]));
    auto child = [&sequence] {
      ProcessSignals::install();
      ProcessSignals::setRole(Role::kInterrupt, &countingRole);
      // An answer's record being written holds the end's wait open.
      auto record = platform::PendingRecords::hold();
      std::thread second([&sequence] {
        while (gInterruptsSeen.load() == 0) std::this_thread::yield();
        ::kill(::getpid(), sequence[1]);
        int never[2];
        if (::pipe(never) == 0) {
          pollfd wait{never[0], POLLIN, 0};
          (void)::poll(&wait, 1, -1);
        }
      });
      second.detach();
      ::raise(sequence[0]);
      say("survived");
      ::_exit(0);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(sequence[0]), "");
  }
}

TEST_F(ProcessSignalsDeathTest, ASignalIgnoredAtTheStartStaysIgnored) {
  auto child = [] {
    ::signal(SIGHUP, SIG_IGN);  // as nohup starts the command
    ProcessSignals::install();
    ProcessSignals::setRole(Role::kInstallGuard, &guardRole);
    ::raise(SIGHUP);
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    if (now.sa_handler != SIG_IGN || ProcessSignals::runs(Role::kInstallGuard, SIGHUP)) {
      say("SIGHUP has a handler");
    }
    if (!ProcessSignals::runs(Role::kInstallGuard, SIGINT)) say("SIGINT has none");
    say("alive");
    ::_exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "^alive$");
}

TEST(ProcessSignalsTest, AFaultInARecoveryScopeReturnsToItsPointAndRunsNoRole) {
  ProcessSignals::RoleScope guard(Role::kInstallGuard,
                                  [](int, siginfo_t*, void*) { std::abort(); });
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_ANON | MAP_PRIVATE, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  for (int attempt = 0; attempt < 2; ++attempt) {
    sigjmp_buf point;
    volatile bool recovered = false;
    {
      ProcessSignals::FaultRecovery recovery(&point);
      if (sigsetjmp(point, 1) == 0) {
        (void)*static_cast<volatile char*>(page);
      } else {
        recovered = true;
      }
    }
    EXPECT_TRUE(recovered) << attempt;
  }
  ::munmap(page, 4096);
  EXPECT_TRUE(ProcessSignals::runs(Role::kInstallGuard, SIGSEGV));
  EXPECT_FALSE(ProcessSignals::runs(Role::kInstallGuard, ProcessSignals::captureSignal()));
  EXPECT_FALSE(ProcessSignals::runs(Role::kInterrupt, SIGSEGV));
}

}  // namespace
