// A second thread that faults while the first crash is captured, at each step of the capture:
// the first crash is recorded whole and ends the process, and the second thread is in the record.
// Each case runs in a child started from this test program (the crasher below).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kits/crash/recorder/CRKFile.h"
#include "kits/crash/recorder/CRKProcess.h"
#include "kits/crash/recorder/CRKTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"

// Named, as the tests of a folder are built as one unit.
namespace second_fault {

using platform::Value;

const char* kDirectoryVariable = "ZV_CRK_SECOND_FAULT_DIR";
const char* kStepVariable = "ZV_CRK_SECOND_FAULT_STEP";
const char* kSecondName = "crk-second";

std::uintptr_t volatile gNullAddress = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) void faultByNullWrite() {
  *reinterpret_cast<volatile int*>(gNullAddress) = 1;
}

int gFaultAtStep = -1;
std::atomic<bool> gFaultNow{false};
std::atomic<pid_t> gSecondThread{0};

// Whether the thread sleeps: the second thread only spins or faults, so it sleeps once it waits
// in the crash handler.
bool sleeping(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512] = {};
  (void)!::read(fd, text, sizeof text - 1);
  ::close(fd);
  const char* state = std::strrchr(text, ')');
  return state != nullptr && state[1] == ' ' && state[2] == 'S';
}

// On the recording thread, at each step of its capture: at the chosen one the second thread
// faults, and the capture goes on once that fault has reached its handler.
void atCaptureStep(int step) {
  if (step != gFaultAtStep) return;
  gFaultNow.store(true);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!sleeping(gSecondThread.load()) && std::chrono::steady_clock::now() < limit) {
  }
}

// Holds back every signal but the fault until it faults, so that it faults where the step says
// and not inside the parking handler.
void secondThread() {
  ::prctl(PR_SET_NAME, kSecondName);
  sigset_t others;
  sigfillset(&others);
  sigdelset(&others, SIGSEGV);
  ::pthread_sigmask(SIG_BLOCK, &others, nullptr);
  gSecondThread.store(CRKProcessCurrentThread());
  while (!gFaultNow.load()) {
  }
  faultByNullWrite();
}

TEST(CRKSecondFaultCrasher, Run) {
  const char* directory = std::getenv(kDirectoryVariable);
  if (directory == nullptr) GTEST_SKIP() << "started by the second-fault tests";
  gFaultAtStep = std::atoi(std::getenv(kStepVariable));
  static CRKContextParameters parameters;
  parameters.reportDirectory = directory;
  parameters.apiKey = "key";
  CRKContextInitialize(&parameters);
  ASSERT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
  ASSERT_TRUE(CRKContextIsInitialized());
  CRKProcessSetCaptureStepHookForTesting(&atCaptureStep);
  std::thread second(&secondThread);
  while (gSecondThread.load() == 0) {
  }
  std::thread first(&faultByNullWrite);
  first.join();
  second.join();
}

TEST(CRKSecondFaultTest, ASecondFaultAtAnyStepOfTheCaptureLeavesBothInTheRecord) {
  crktest::RecorderScope recorder;
  const std::string path = recorder.path("signal.crkrecord");
  for (int step = 0; step < kCRKCaptureStepCount; ++step) {
    SCOPED_TRACE("second fault at step " + std::to_string(step));
    CRKUnlinkIfExists(path.c_str());
    const int status = crktest::runCrasher(
        "CRKSecondFaultCrasher.Run", {std::string(kDirectoryVariable) + "=" + recorder.directory(),
                                      std::string(kStepVariable) + "=" + std::to_string(step)});
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    auto lines = CRKFileReadSections(path, false).value_or(std::vector<Value>{});
    ASSERT_EQ(lines.size(), 7u);
    ASSERT_TRUE(lines[0].asMap()->contains("signal"));
    EXPECT_EQ(lines[0]["signal"]["number"].intOr(0), 11);
    const Value& threads = lines[1]["threads"];
    const Value& names = lines[4]["thread_names"];
    ASSERT_EQ(threads.size(), names.size());
    int crashed = 0;
    const Value* second = nullptr;
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (threads[i]["crashed"].boolOr(false)) ++crashed;
      if (names[i].stringOr("") == kSecondName) second = &threads[i];
    }
    EXPECT_EQ(crashed, 1);
    ASSERT_NE(second, nullptr);
    // Faulted before the capture parked the threads, it parked in its handler and walked its
    // stack; later, it is listed by name.
    if (step <= kCRKCaptureStepParkingRequested) {
      EXPECT_GT((*second)["stacktrace"].size(), 0u);
    }
  }
}

}  // namespace second_fault
