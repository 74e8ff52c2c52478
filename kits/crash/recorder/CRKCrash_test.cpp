// Crashes recorded by child processes: each test starts this test program again as a crasher
// (the CRKCrasher test, which does nothing unless asked), lets it crash as told and reads what it
// recorded in the report directory chosen here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kits/crash/recorder/CRKException.h"
#include "kits/crash/recorder/CRKMachException.h"
#include "kits/crash/recorder/CRKProcess.h"
#include "kits/crash/recorder/CRKSignal.h"
#include "kits/crash/recorder/CRKTestSupport.h"
#include "kits/crash/recorder/CRKWebView.h"
#include "platform/app/LoadedImages.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/ProcessSignals.h"
#include "platform/foundation/Symbols.h"
#include "platform/foundation/UncaughtExceptionHandler.h"
#include "platform/ui/WebView.h"
#include "testing/LogCapture.h"

namespace {

using crktest::hex;

using platform::Value;

const char* kDirectoryVariable = "ZV_CRK_CRASHER_DIR";
const char* kModeVariable = "ZV_CRK_CRASHER_MODE";

std::string gMarkerDirectory;

void writeMarker(const char* name, const char* text) {
  std::string path = gMarkerDirectory + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text, std::strlen(text));
  ::close(fd);
}

bool recorded(const char* file) {
  std::string path = gMarkerDirectory + "/" + file;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && status.st_size > 0;
}

// Read at run time, so the compiler cannot see the null write coming and drop the call.
std::uintptr_t volatile gNullAddress = 0;

// Left as the plain store it is in a normal build: the undefined-behaviour sanitizer would end the
// process before the fault, and the address sanitizer's check would move it past the function's
// first bytes, where the trace test looks for it.
__attribute__((noinline, no_sanitize("address", "undefined"))) void crashByNullWrite() {
  auto* pointer = reinterpret_cast<volatile int*>(gNullAddress);
  *pointer = 1;
}

// Deeper without end: no frame returns while the stack lasts.
volatile bool gKeepRecursing = true;
__attribute__((noinline)) int recurse(int depth) {
  volatile char buffer[256];
  buffer[0] = static_cast<char>(depth);
  return (gKeepRecursing ? recurse(depth + 1) : 0) + buffer[0];
}

// A named platform thread that runs the task, while the main thread waits for it forever.
void onNamedThread(const char* name, void (*task)()) {
  auto thread = std::make_unique<platform::Thread>(name);
  thread->perform(task, true);
  ::_exit(7);
}

__attribute__((noinline)) void callCrashByNullWrite() {
  crashByNullWrite();
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}

__attribute__((noinline)) void throwFromHere() { throw std::runtime_error("thrown on a thread"); }

void crashByBusError() {
  std::string path = gMarkerDirectory + "/mapped";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  (void)!::ftruncate(fd, 4096);
  auto* mapping = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  (void)!::ftruncate(fd, 0);
  (void)mapping[0];
}

// Two threads that crash together: each waits for the other, then writes at address 0.
std::atomic<int> gAtTheStart{0};
void crashWithTheOther() {
  gAtTheStart.fetch_add(1);
  while (gAtTheStart.load() < 2) {
  }
  crashByNullWrite();
}

// A thread that crashes while the first crash is recorded. It holds back every other signal, so
// the capture cannot park it and waits for it while the record is being written.
std::atomic<bool> gLaterCrasherReady{false};
void crashDuringTheRecord() {
  sigset_t others;
  sigfillset(&others);
  sigdelset(&others, SIGSEGV);
  ::pthread_sigmask(SIG_BLOCK, &others, nullptr);
  gLaterCrasherReady.store(true);
  while (!recorded("signal.crkrecord")) {
  }
  crashByNullWrite();
}

// Two threads that another process ends by SIGSEGV, sent to each back to back.
void sendToTwoThreads(int signal) {
  std::atomic<pid_t> tids[2] = {0, 0};
  std::vector<std::thread> threads;
  for (auto& tid : tids) {
    threads.emplace_back([&tid] {
      tid.store(CRKProcessCurrentThread());
      for (;;) ::pause();
    });
  }
  while (tids[0].load() == 0 || tids[1].load() == 0) {
  }
  for (auto& tid : tids) ::syscall(SYS_tgkill, ::getpid(), tid.load(), signal);
  for (auto& thread : threads) thread.join();
}

// A crash of the recording thread itself, at the end of its capture.
class CrashingCallback : public CRKCrashCallbackTarget {
 public:
  void deliverCrashDelegateCallback() override { crashByNullWrite(); }
};

void previousSegvHandler(int) {
  writeMarker("previous-handler", recorded("signal.crkrecord") ? "after the record" : "before");
  ::_exit(42);
}

void previousTerminateHandler() {
  writeMarker("previous-terminate",
              recorded("exception.crkrecord") ? "after the record" : "before");
  std::abort();
}

void uncaughtHandler(const platform::Exception* exception) {
  writeMarker("uncaught-handler", recorded("exception.crkrecord") ? "after the record" : "before");
}

TEST(CRKCrasher, Run) {
  const char* directory = std::getenv(kDirectoryVariable);
  if (directory == nullptr) GTEST_SKIP() << "started by the crash tests";
  gMarkerDirectory = directory;
  const std::string mode = std::getenv(kModeVariable);

  if (mode == "previous-segv") {
    struct sigaction action {};
    action.sa_handler = &previousSegvHandler;
    ::sigaction(SIGSEGV, &action, nullptr);
  }
  if (mode == "cpp" || mode == "int") std::set_terminate(&previousTerminateHandler);
  if (mode == "debugger") CRKProcessSetDebuggerAttachedForTesting(1);

  static CRKContextParameters parameters;
  static CrashingCallback crashingCallback;
  if (mode == "crash-in-recorder") parameters.crashCallbackTarget = &crashingCallback;
  parameters.reportDirectory = directory;
  parameters.apiKey = "key";
  parameters.customExceptionsEnabled = true;
  parameters.maxCustomExceptions = 16;
  CRKContextInitialize(&parameters);
  ASSERT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
  ASSERT_TRUE(CRKContextIsInitialized());

  if (mode == "segv" || mode == "previous-segv") crashByNullWrite();
  if (mode == "abort") std::abort();
  if (mode == "bus") crashByBusError();
  if (mode == "trap") ::raise(SIGTRAP);
  if (mode == "kill") ::kill(::getpid(), SIGSEGV);
  if (mode == "sigqueue") ::sigqueue(::getpid(), SIGBUS, sigval{.sival_int = 7});
  if (mode == "kill" || mode == "sigqueue") {
    // A signal sent to the process may be taken by any thread that does not block it: the
    // launch waits for that thread's handler to end it rather than ending first.
    for (int i = 0; i < 100; ++i) ::usleep(100'000);
  }
  if (mode == "int3") asm volatile("int3");
  if (mode == "leaf-on-thread") onNamedThread("crk-crasher", &callCrashByNullWrite);
  if (mode == "overflow-on-thread") onNamedThread("crk-crasher", [] { recurse(0); });
  if (mode == "throw-on-thread") onNamedThread("crk-crasher", &throwFromHere);
  if (mode == "recursion") recurse(0);
  if (mode == "two-faults") {
    std::thread first(&crashWithTheOther), second(&crashWithTheOther);
    first.join();
  }
  if (mode == "fault-during-record") {
    std::thread later(&crashDuringTheRecord);
    while (!gLaterCrasherReady.load()) {
    }
    std::thread first(&crashByNullWrite);
    first.join();
  }
  if (mode == "two-sent") sendToTwoThreads(SIGSEGV);
  if (mode == "crash-in-recorder") crashByNullWrite();
  if (mode == "already-crashed") {
    gCRKContext.writable->crashOccurred = 1;
    crashByNullWrite();
  }
  if (mode == "cpp") throw std::runtime_error("short text");
  if (mode == "int") throw 42;
  if (mode == "platform") throw platform::Exception("TestException", "a reason");
  if (mode == "uncaught-handler") {
    // As the app's launch does: the analytics tracker's handler comes after the kit start.
    platform::setUncaughtExceptionHandler(&uncaughtHandler);
    if (std::get_terminate() == &CRKTerminateHandler) writeMarker("terminate-check", "kit");
    throw std::runtime_error("handled");
  }
  if (mode == "custom") {
    for (int i = 0; i < 17; ++i) {
      CRKExceptionRecord(CRKExceptionTypeCustom, "custom", std::to_string(i).c_str(), nullptr,
                         false);
    }
  }
  if (mode == "script") {
    // Script errors share the custom exceptions' limit: the 17th is not recorded.
    platform::ui::WebView view;
    CRKWebViewHandleErrorURL(view, "vovudivirez://exception/uiwebkit?msg=a%20b&url=x&line=3");
    CRKWebViewHandleErrorURL(view, "vovudivirez://exception/uiwebkit?msg=a=b&url=x&line=1");
    for (int i = 2; i < 15; ++i) {
      CRKWebViewHandleErrorURL(view,
                               "vovudivirez://exception/uiwebkit?line=1&msg=" + std::to_string(i));
    }
    CRKWKWebViewRecordScriptMessage(platform::Value::map({{"msg", "posted"}}));
    CRKWebViewHandleErrorURL(view, "vovudivirez://exception/uiwebkit?msg=dropped");
  }
  if (mode == "debugger") {
    bool installed =
        platform::ProcessSignals::runs(platform::ProcessSignals::Role::kCrashRecorder, SIGSEGV);
    ::_exit(installed || std::get_terminate() == &CRKTerminateHandler ? 5 : 0);
  }
  ::_exit(0);
}

class CRKCrashTest : public ::testing::Test {
 protected:
  // Runs the crasher and answers its wait status.
  int crash(const std::string& mode) {
    return crktest::runCrasher("CRKCrasher.Run",
                               {std::string(kDirectoryVariable) + "=" + recorder_.directory(),
                                std::string(kModeVariable) + "=" + mode});
  }

  std::vector<Value> sections(const char* file) {
    return CRKFileReadSections(recorder_.path(file), false).value_or(std::vector<Value>{});
  }

  // The crash section's name, then the capture sections in their order.
  void expectCapture(const std::vector<Value>& lines, const char* first) {
    std::vector<std::string> names;
    for (const Value& line : lines) names.push_back(line.asMap()->keys().front());
    EXPECT_EQ(names, (std::vector<std::string>{first, "threads", "runtime", "dispatch_queue_names",
                                               "thread_names", "process_stats", "storage"}));
  }

  // The crashed thread's record and name, null when no thread is marked crashed.
  std::pair<const Value*, std::string> crashedThread(const std::vector<Value>& lines) {
    for (std::size_t i = 0; i < lines[1]["threads"].size(); ++i) {
      const Value& thread = lines[1]["threads"][i];
      if (thread["crashed"].boolOr(false))
        return {&thread, lines[4]["thread_names"][i].stringOr("")};
    }
    return {nullptr, ""};
  }

  // The child's trace named with the symbols of this program and its libraries, which the child
  // loaded elsewhere: each address is moved by the difference of its image's bases. A return
  // address is named by the call before it.
  std::vector<std::string> namedTrace(const Value& stacktrace) {
    std::map<std::string, std::uintptr_t> ours;
    for (const auto& image : platform::LoadedImages::list()) ours[image.path] = image.header;
    std::map<std::uint64_t, std::uintptr_t> moves;  // the child's base -> ours
    for (const Value& line : sections("binary_images.crkrecord")) {
      const Value& load = line["load"];
      auto found = ours.find(load["path"].stringOr(""));
      if (found == ours.end()) continue;
      moves[static_cast<std::uint64_t>(load["base"].number().value_or(0))] = found->second;
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < stacktrace.size(); ++i) {
      auto pc = static_cast<std::uint64_t>(stacktrace[i].number().value_or(0));
      auto image = moves.upper_bound(pc);
      if (image == moves.begin()) {
        names.push_back("?");
        continue;
      }
      --image;
      auto symbol = platform::Symbols::lookup(pc - image->first + image->second - (i > 0 ? 1 : 0));
      names.push_back(symbol && symbol->name ? symbol->name : "?");
    }
    return names;
  }

  std::string marker(const char* name) {
    std::ifstream in(recorder_.path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  crktest::RecorderScope recorder_;
};

TEST_F(CRKCrashTest, SignalsAreRecordedOnceThenEndTheProcess) {
  struct Case {
    const char* mode;
    int endsBy;
    int number;
    const char* name;
    const char* codeName;
    bool faultAddress;  // the record names the address of the fault, else 0
  };
  const Case cases[] = {
      {"segv", SIGSEGV, 11, "SIGSEGV", nullptr, false},  // a write at address 0
      {"abort", SIGABRT, 6, "SIGABRT", "ABORT", false},
      {"bus", SIGBUS, 10, "SIGBUS", nullptr, true},
      {"trap", SIGTRAP, 5, "SIGTRAP", nullptr, false},
      {"recursion", SIGSEGV, 11, "SIGSEGV", nullptr, true},
      // A breakpoint instruction is not executed again on return: the handler ends the process.
      {"int3", SIGTRAP, 5, "SIGTRAP", nullptr, false},
      // A signal another process sends carries its sender where a fault's address would be.
      {"kill", SIGSEGV, 11, "SIGSEGV", nullptr, false},
      {"sigqueue", SIGBUS, 10, "SIGBUS", nullptr, false},
  };
  for (const Case& c : cases) {
    CRKUnlinkIfExists(recorder_.path("signal.crkrecord").c_str());
    int status = crash(c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.mode << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.endsBy) << c.mode;
    auto lines = sections("signal.crkrecord");
    expectCapture(lines, "signal");
    ASSERT_FALSE(lines.empty()) << c.mode;
    const Value& signal = lines[0]["signal"];
    EXPECT_EQ(signal["number"].intOr(0), c.number) << c.mode;
    EXPECT_EQ(signal["name"].stringOr(""), c.name) << c.mode;
    if (c.codeName) {
      EXPECT_EQ(signal["code_name"].stringOr(""), c.codeName) << c.mode;
    } else {
      EXPECT_TRUE(signal["code_name"].isNull()) << c.mode;
    }
    EXPECT_EQ(signal["address"].intOr(-1) != 0, c.faultAddress) << c.mode;
    EXPECT_TRUE(signal["errno"].isNumber());
    EXPECT_GT(signal["time"].intOr(0), 1'600'000'000);
  }
}

// However threads crash together (two at once, one more during the record, two sent SIGSEGV from
// outside), the first crash is recorded whole and ends the process; the others wait for it.
TEST_F(CRKCrashTest, CrashesOfSeveralThreadsLeaveTheFirstWholeAndEndByIt) {
  for (const char* mode : {"two-faults", "fault-during-record", "two-sent"}) {
    for (int run = 0; run < 10; ++run) {
      SCOPED_TRACE(std::string(mode) + " run " + std::to_string(run));
      CRKUnlinkIfExists(recorder_.path("signal.crkrecord").c_str());
      int status = crash(mode);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), SIGSEGV);
      auto lines = sections("signal.crkrecord");
      expectCapture(lines, "signal");
      ASSERT_EQ(lines.size(), 7u);
      EXPECT_EQ(lines[0]["signal"]["number"].intOr(0), 11);
      EXPECT_NE(crashedThread(lines).first, nullptr);
    }
  }
  // A crash of the recording thread itself ends the process at once, the record written so far
  // kept.
  CRKUnlinkIfExists(recorder_.path("signal.crkrecord").c_str());
  int status = crash("crash-in-recorder");
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  expectCapture(sections("signal.crkrecord"), "signal");
}

TEST_F(CRKCrashTest, TheCrashedThreadsTraceHoldsTheFaultingFunction) {
  crash("segv");
  auto lines = sections("signal.crkrecord");
  ASSERT_EQ(lines.size(), 7u);
  const Value* crashed = nullptr;
  for (const Value& thread : *lines[1]["threads"].asList()) {
    if (thread["crashed"].boolOr(false)) crashed = &thread;
  }
  ASSERT_NE(crashed, nullptr);
  EXPECT_EQ((*crashed)["registers"].size(), 17u);
  // The child's program lies elsewhere: compare offsets from the program's base.
  auto metadata = sections("metadata.crkrecord");
  ASSERT_EQ(metadata.size(), 4u);
  auto childBase =
      static_cast<std::uint64_t>(metadata[3]["executable"]["base"].number().value_or(0));
  auto ourBase = platform::LoadedImages::mainExecutable()->header;
  auto function = reinterpret_cast<std::uintptr_t>(&crashByNullWrite) - ourBase;
  auto pc =
      static_cast<std::uint64_t>((*crashed)["stacktrace"][0].number().value_or(0)) - childBase;
  EXPECT_GE(pc, function);
  EXPECT_LT(pc, function + 64);
}

TEST_F(CRKCrashTest, TheCrashedThreadsTraceRunsFromTheCrashToTheThreadsStart) {
  // The C library's and the C++ library's own frames have no names a program can look up, and
  // neither has the start of a thread below the C++ library's entry: a thread's trace is known to
  // reach its start by the platform thread's entry function ("_M_run") close to its end.
  struct Case {
    const char* mode;
    const char* thread;   // the crashed thread's name ("" for the main thread)
    const char* first;    // a part of the first frame's symbol, or "" when it has no name
    const char* through;  // a part of a later frame's symbol
    const char* start;    // a part of the symbol of the thread's start, or null for a capped trace
  };
  const Case cases[] = {
      {"abort", "", "", "CRKCrasher_Run", "_start"},  // the main thread, through the C library
      {"leaf-on-thread", "crk-crasher", "crashByNullWrite", "callCrashByNullWrite", "_M_run"},
      {"overflow-on-thread", "crk-crasher", "recurse", "recurse", nullptr},
      // An uncaught exception is recorded on the thread that threw it, with where it was thrown.
      {"throw-on-thread", "crk-crasher", "", "throwFromHere", "_M_run"},
  };
  // The thread's start lies among the last four frames.
  auto reachesStart = [](const std::vector<std::string>& names, const std::string& start) {
    for (std::size_t i = names.size() > 4 ? names.size() - 4 : 0; i < names.size(); ++i) {
      if (names[i].find(start) != std::string::npos) return true;
    }
    return false;
  };
  for (const Case& c : cases) {
    for (const char* file : {"signal.crkrecord", "exception.crkrecord"}) {
      CRKUnlinkIfExists(recorder_.path(file).c_str());
    }
    int status = crash(c.mode);
    EXPECT_TRUE(WIFSIGNALED(status)) << c.mode;
    auto lines = sections("signal.crkrecord");
    if (lines.empty()) lines = sections("exception.crkrecord");
    ASSERT_EQ(lines.size(), 7u) << c.mode;
    auto [crashed, name] = crashedThread(lines);
    ASSERT_NE(crashed, nullptr) << c.mode;
    if (*c.thread) {
      EXPECT_EQ(name, c.thread) << c.mode;
    }
    auto names = namedTrace((*crashed)["stacktrace"]);
    ASSERT_GE(names.size(), 3u) << c.mode;
    std::string all = ::testing::PrintToString(names);
    if (*c.first) {
      EXPECT_NE(names.front().find(c.first), std::string::npos) << c.mode << " " << all;
    }
    EXPECT_TRUE(
        std::any_of(names.begin() + 1, names.end(),
                    [&](const std::string& n) { return n.find(c.through) != std::string::npos; }))
        << c.mode << " " << all;
    if (c.start) {
      EXPECT_TRUE(reachesStart(names, c.start)) << c.mode << " " << all;
    } else {
      EXPECT_EQ(names.size(), 512u) << c.mode;
    }
    // Every thread holds its whole trace: each one that is not the crashed one reaches its start.
    for (const Value& thread : *lines[1]["threads"].asList()) {
      auto trace = namedTrace(thread["stacktrace"]);
      ASSERT_FALSE(trace.empty()) << c.mode;
      // A thread that is starting or leaving is inside the C library alone.
      bool insideTheCLibrary = std::all_of(trace.begin(), trace.end(),
                                           [](const std::string& name) { return name == "?"; });
      EXPECT_TRUE(reachesStart(trace, "_M_run") || reachesStart(trace, "_start") ||
                  trace.size() == 512u || insideTheCLibrary)
          << c.mode << " " << ::testing::PrintToString(trace);
    }
  }
}

TEST_F(CRKCrashTest, HandlersFoundBeforeTheKitRunAfterTheRecord) {
  int status = crash("previous-segv");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(marker("previous-handler"), "after the record");

  CRKUnlinkIfExists(recorder_.path("signal.crkrecord").c_str());
  status = crash("already-crashed");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(sections("signal.crkrecord").empty());

  status = crash("debugger");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a handler was installed under a debugger";
}

TEST_F(CRKCrashTest, UncaughtExceptionsAreRecordedThenHandedOver) {
  struct Case {
    const char* mode;
    const char* type;
    std::string name;
    std::string reason;
    bool frames;
  };
  const Case cases[] = {
      {"cpp", "c++", "std::runtime_error", "short text", false},
      {"int", "c++", "int", "", false},
      {"platform", "objective-c", "TestException", "a reason", true},
  };
  for (const Case& c : cases) {
    CRKUnlinkIfExists(recorder_.path("exception.crkrecord").c_str());
    int status = crash(c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.mode;
    EXPECT_EQ(WTERMSIG(status), SIGABRT) << c.mode;
    auto lines = sections("exception.crkrecord");
    expectCapture(lines, "exception");
    ASSERT_FALSE(lines.empty());
    const Value& exception = lines[0]["exception"];
    EXPECT_EQ(exception["type"].stringOr(""), c.type) << c.mode;
    EXPECT_EQ(exception["name"].stringOr(""), hex(c.name)) << c.mode;
    EXPECT_EQ(exception["reason"].stringOr("-"), hex(c.reason)) << c.mode;
    EXPECT_EQ(exception["frames"].size() > 0, c.frames) << c.mode;
    if (c.frames) {
      EXPECT_TRUE(exception["frames"][0]["pc"].isNumber());
    }
    if (std::string(c.mode) != "platform") {
      EXPECT_EQ(marker("previous-terminate"), "after the record") << c.mode;
    }
  }
}

TEST_F(CRKCrashTest, AnUncaughtExceptionHandlerSetLaterRunsAfterTheRecord) {
  int status = crash("uncaught-handler");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_EQ(marker("terminate-check"), "kit");
  EXPECT_EQ(marker("uncaught-handler"), "after the record");
  EXPECT_EQ(sections("exception.crkrecord")[0]["exception"]["reason"].stringOr(""), hex("handled"));
}

TEST_F(CRKCrashTest, CustomExceptionsStopAtTheLimit) {
  int status = crash("custom");
  ASSERT_TRUE(WIFEXITED(status));
  auto lines = sections("custom_exception.crkrecord");
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0]["exception"]["type"].stringOr(""), "custom");
  EXPECT_EQ(lines[15]["exception"]["reason"].stringOr(""), hex("15"));
  EXPECT_TRUE(sections("exception.crkrecord").empty());
}

TEST_F(CRKCrashTest, ScriptErrorsAreJavascriptRecordsUpToTheCustomLimit) {
  int status = crash("script");
  ASSERT_TRUE(WIFEXITED(status));
  auto lines = sections("custom_exception.crkrecord");
  ASSERT_EQ(lines.size(), 16u);
  for (const Value& line : lines) {
    EXPECT_EQ(line["exception"]["type"], Value("javascript"));
    EXPECT_EQ(line["exception"]["name"], Value(hex("exception")));
    EXPECT_TRUE(line["exception"]["frames"].isNull());
  }
  // Values stay as the page encoded them; a "msg" holding "=" is no message.
  EXPECT_EQ(lines[0]["exception"]["reason"], Value(hex("a%20b")));
  EXPECT_TRUE(lines[1]["exception"]["reason"].isNull());
  EXPECT_EQ(lines[14]["exception"]["reason"], Value(hex("14")));
  EXPECT_EQ(lines[15]["exception"]["reason"], Value(hex("posted")));
}

TEST(CRKExceptionTest, TheHandlerCheckWarnsOfOtherHandlersOnlyInLinesTheLogWrites) {
  // Checked as in a process without a debugger, whatever recorder an earlier test left.
  CRKReadOnlyContext* readonly = std::exchange(gCRKContext.readonly, nullptr);
  auto previous = platform::getUncaughtExceptionHandler();
  platform::setUncaughtExceptionHandler(&uncaughtHandler);
  zvtest::LogCapture log;
  CRKExceptionCheckHandlers();
  // The handler is file-local: its name comes from the program's symbol table.
  EXPECT_EQ(log.count("[Vovudivirez:Crash] Warning: NSUncaughtExceptionHandler is "
                      "'_ZN12_GLOBAL__N_115uncaughtHandlerEPKN8platform9ExceptionE' in '"),
            1u)
      << ::testing::PrintToString(log.texts());
  EXPECT_EQ(log.count("[Vovudivirez:Crash] Warning: std::get_terminate is '"), 1u);
  log.clear();
  const bool silenced = platform::Log::setSilenced(true);
  CRKExceptionCheckHandlers();
  platform::Log::setSilenced(silenced);
  EXPECT_TRUE(log.texts().empty());
  platform::setUncaughtExceptionHandler(previous);
  gCRKContext.readonly = readonly;
}

void foreignTrapHandler(int) {}

TEST(CRKSignalTest, TheHandlerCheckWarnsOnlyOfAHandlerThatReplacedTheProcesssOwn) {
  CRKReadOnlyContext* readonly = std::exchange(gCRKContext.readonly, nullptr);
  using platform::ProcessSignals;
  const ProcessSignals::RoleScope recorder(ProcessSignals::Role::kCrashRecorder,
                                           [](int, siginfo_t*, void*) {});
  zvtest::LogCapture log;
  // The install guard's role beside the recorder's is no other handler.
  const ProcessSignals::RoleScope guard(ProcessSignals::Role::kInstallGuard,
                                        [](int, siginfo_t*, void*) {});
  CRKSignalCheckHandlers();
  EXPECT_TRUE(log.texts().empty()) << ::testing::PrintToString(log.texts());

  struct sigaction foreign {
  }, before{};
  foreign.sa_handler = &foreignTrapHandler;
  ::sigaction(SIGTRAP, &foreign, &before);
  CRKSignalCheckHandlers();
  EXPECT_EQ(log.texts().size(), 1u) << ::testing::PrintToString(log.texts());
  EXPECT_TRUE(log.contains("[Vovudivirez] The signal SIGTRAP has a non-Vovudivirez handler ("));
  EXPECT_TRUE(log.contains("foreignTrapHandler"));
  EXPECT_TRUE(log.contains(").  This will interfer with reporting."));
  log.clear();
  const bool silenced = platform::Log::setSilenced(true);
  CRKSignalCheckHandlers();
  platform::Log::setSilenced(silenced);
  EXPECT_TRUE(log.texts().empty());
  ::sigaction(SIGTRAP, &before, nullptr);
  gCRKContext.readonly = readonly;
}

TEST(CRKSignalTest, NumbersNamesAndMasks) {
  std::vector<int> handled;
  CRKSignalEnumerateHandledSignals([&](int, int signal) { handled.push_back(signal); });
  EXPECT_EQ(handled, (std::vector<int>{6, 10, 8, 4, 11, 12, 5}));
  EXPECT_EQ(CRKSignalToHost(kCRKSignalBUS), SIGBUS);
  EXPECT_EQ(CRKSignalFromHost(SIGSYS), 12);
  const std::pair<int, const char*> names[] = {{4, "SIGILL"},  {5, "SIGTRAP"}, {6, "SIGABRT"},
                                               {7, "UNKNOWN"}, {9, "UNKNOWN"}, {10, "SIGBUS"},
                                               {12, "SIGSYS"}, {13, "UNKNOWN"}};
  for (auto [signal, name] : names) EXPECT_STREQ(CRKSignalName(signal), name) << signal;
  EXPECT_STREQ(CRKSignalCodeName(6), "ABORT");
  EXPECT_EQ(CRKSignalCodeName(11), nullptr);

  const std::pair<int, std::uint32_t> masks[] = {{4, 0x4},    {5, 0x40}, {6, 0x400}, {7, 0},
                                                 {8, 0x8},    {9, 0},    {10, 0x2},  {11, 0x2},
                                                 {12, 0x400}, {13, 0}};
  for (auto [signal, mask] : masks)
    EXPECT_EQ(CRKMachExceptionMaskForSignal(signal), mask) << signal;
  EXPECT_EQ(CRKMachExceptionMask(90000, 0), 0x104Eu);
  EXPECT_EQ(CRKMachExceptionMask(50000, 0), 0x4Eu);
  EXPECT_EQ(CRKMachExceptionMask(0, 0x2), 0x4Cu);  // a major version of 10 has code 0

  const char* name = nullptr;
  const char* codeName = nullptr;
  CRKMachExceptionNames(1, 1, &name, &codeName);
  EXPECT_STREQ(name, "EXC_BAD_ACCESS");
  EXPECT_STREQ(codeName, "KERN_INVALID_ADDRESS");
  CRKMachExceptionNames(1, 2, &name, &codeName);
  EXPECT_STREQ(codeName, "KERN_PROTECTION_FAILURE");
  CRKMachExceptionNames(12, 0, &name, &codeName);
  EXPECT_STREQ(name, "EXC_GUARD");
  EXPECT_EQ(codeName, nullptr);
  CRKMachExceptionNames(7, 0, &name, &codeName);
  EXPECT_EQ(name, nullptr);
}

TEST(CRKSignalTest, TheExceptionSectionAndTheMissingPortAreRecorded) {
  crktest::RecorderScope recorder;
  // Only the port job: the handlers stay out of the test runner.
  static CRKMachContext context;
  std::string path = recorder.path("mach_exception.crkrecord");
  zvtest::writeFile(path, "old");
  recorder.initialize();
  context.path = path.c_str();
  CRKMachExceptionInit(&context, 0);
  EXPECT_FALSE(std::ifstream(path).good());
  EXPECT_NE(
      recorder.sdkLog().find("CRKMachExceptionInit: Unable to register mach exception handler\n"),
      std::string::npos);

  CRKFile file;
  ASSERT_TRUE(CRKFileInitWithPath(&file, path.c_str(), false));
  std::int64_t codes[] = {1, 0x10};
  CRKMachExceptionRecordSection(&file, 1, codes, 2, 0);
  CRKFileClose(&file);
  auto lines = CRKFileReadSections(path, false).value();
  ASSERT_EQ(lines.size(), 1u);
  const Value& section = lines[0]["mach_exception"];
  EXPECT_EQ(section["exception"].intOr(0), 1);
  EXPECT_EQ(section["codes"][1].intOr(0), 16);
  EXPECT_EQ(section["name"].stringOr(""), "EXC_BAD_ACCESS");
  EXPECT_EQ(section["code_name"].stringOr(""), "KERN_INVALID_ADDRESS");
  EXPECT_EQ(section["original_ports"].intOr(-1), 0);
}

}  // namespace
