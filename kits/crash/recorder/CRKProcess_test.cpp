#include "kits/crash/recorder/CRKProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kits/crash/recorder/CRKTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/Symbols.h"

namespace {

using platform::Value;

__attribute__((noinline)) std::size_t recurseThenCount(int depth) {
  if (depth == 0) {
    std::uint64_t frames[kCRKMaxFrames];
    return static_cast<std::size_t>(CRKUnwindStack(nullptr, frames, kCRKMaxFrames));
  }
  std::size_t count = recurseThenCount(depth - 1);
  asm volatile("" ::: "memory");
  return count;
}

// A walk inside a signal handler, from its context; a case may change the saved registers the
// walk reads its way through (they are put back before the handler returns).
std::vector<std::uint64_t> gTrace;
void (*gChangeContext)(ucontext_t*) = nullptr;

void walkFromSignal(int, siginfo_t*, void* userContext) {
  auto* context = static_cast<ucontext_t*>(userContext);
  const mcontext_t saved = context->uc_mcontext;
  if (gChangeContext) gChangeContext(context);
  std::uint64_t frames[kCRKMaxFrames];
  gTrace.assign(frames, frames + CRKUnwindStack(context, frames, kCRKMaxFrames));
  context->uc_mcontext = saved;
}

std::vector<std::uint64_t> walkInSignalHandler(void (*change)(ucontext_t*)) {
  struct sigaction action = {}, previous = {};
  action.sa_sigaction = &walkFromSignal;
  action.sa_flags = SA_SIGINFO;
  ::sigaction(SIGUSR2, &action, &previous);
  gChangeContext = change;
  ::raise(SIGUSR2);
  ::sigaction(SIGUSR2, &previous, nullptr);
  return gTrace;
}

std::string symbolOf(std::uint64_t address) {
  auto symbol = platform::Symbols::lookup(address);
  return symbol && symbol->name ? symbol->name : "";
}

__attribute__((noinline)) std::vector<std::uint64_t> descendThenWalk(int depth) {
  if (depth == 0) return walkInSignalHandler(nullptr);
  auto trace = descendThenWalk(depth - 1);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
  return trace;
}

TEST(CRKUnwindTest, WalksFromASignalContextThroughTheCLibraryToTheThreadsStart) {
  crktest::RecorderScope recorder;
  recorder.initialize();
  CRKProcessInstallParkingHandler();
  // The first frame is the interrupted PC (inside the C library's raise), the trace goes on
  // through the test's own frames and the C library's start to the program's start.
  auto trace = descendThenWalk(3);
  ASSERT_GE(trace.size(), 6u);
  std::vector<std::string> names;
  for (auto pc : trace) names.push_back(symbolOf(pc));
  auto count = [&](const std::string& part) {
    return std::count_if(names.begin(), names.end(), [&](const std::string& name) {
      return name.find(part) != std::string::npos;
    });
  };
  EXPECT_EQ(count("descendThenWalk"), 4) << ::testing::PrintToString(names);
  EXPECT_EQ(count("walkInSignalHandler"), 1);
  EXPECT_EQ(names.back(), "_start") << ::testing::PrintToString(names);
  EXPECT_TRUE(std::find(names.begin(), names.end(), "main") != names.end());

  // Without a context the walk starts at its caller.
  std::uint64_t frames[kCRKMaxFrames];
  int depth = CRKUnwindStack(nullptr, frames, kCRKMaxFrames);
  ASSERT_GT(depth, 2);
  EXPECT_NE(symbolOf(frames[0]).find("WalksFromASignalContext"), std::string::npos);
  EXPECT_EQ(symbolOf(frames[depth - 1]), "_start");
  EXPECT_EQ(CRKUnwindStack(nullptr, frames, 2), 2);
}

TEST(CRKUnwindTest, ABrokenStackEndsTheWalkWithoutAFault) {
  crktest::RecorderScope recorder;
  recorder.initialize();
  CRKProcessInstallParkingHandler();
  struct Case {
    const char* name;
    void (*change)(ucontext_t*);
    std::size_t atMost;
  };
  const Case cases[] = {
      // The PC is kept as the first frame; what follows it cannot be read.
      {"unmapped stack", [](ucontext_t* c) { c->uc_mcontext.gregs[REG_RSP] = 0x10; }, 1},
      {"stack of garbage",
       [](ucontext_t* c) {
         static std::uint64_t garbage[64];
         std::fill(std::begin(garbage), std::end(garbage), 0x4141414141414141u);
         c->uc_mcontext.gregs[REG_RSP] = reinterpret_cast<greg_t>(&garbage[32]);
         c->uc_mcontext.gregs[REG_RBP] = reinterpret_cast<greg_t>(&garbage[32]);
       },
       2},
      // A frame that returns into itself: the stack pointer stops growing.
      {"loop",
       [](ucontext_t* c) {
         static std::uint64_t loop[64];
         for (std::size_t i = 0; i < 64; i += 2) {
           loop[i] = reinterpret_cast<std::uint64_t>(&loop[32]);
           loop[i + 1] = static_cast<std::uint64_t>(c->uc_mcontext.gregs[REG_RIP]);
         }
         c->uc_mcontext.gregs[REG_RSP] = reinterpret_cast<greg_t>(&loop[32]);
         c->uc_mcontext.gregs[REG_RBP] = reinterpret_cast<greg_t>(&loop[32]);
       },
       kCRKMaxFrames},
  };
  for (const Case& c : cases) {
    auto trace = walkInSignalHandler(c.change);
    EXPECT_GE(trace.size(), 1u) << c.name;
    EXPECT_LE(trace.size(), c.atMost) << c.name << " " << ::testing::PrintToString(trace);
  }
  // A deep stack stops at the cap.
  EXPECT_EQ(recurseThenCount(600), static_cast<std::size_t>(kCRKMaxFrames));

  // The accessors refuse a missing context.
  EXPECT_EQ(CRKMachineContextGetPC(nullptr), 0u);
  EXPECT_FALSE(CRKMachineContextSetSP(reinterpret_cast<CRKMachineContext*>(8), 1));
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_ANON | MAP_PRIVATE, -1, 0);
  std::uint64_t word = 0;
  EXPECT_FALSE(CRKSafeReadMemory(8, &word, 8));
  EXPECT_FALSE(CRKSafeReadMemory(reinterpret_cast<std::uintptr_t>(page), &word, 8));
  EXPECT_TRUE(CRKReadString(reinterpret_cast<std::uintptr_t>("text"), 128));
  ::munmap(page, 4096);
}

// A gate the workers wait at until the capture is done.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

// In a child: four named workers (one blocking the parking signal when asked) and a serial queue
// busy in a block, then the capture, then every worker is let go and joined.
void captureWithWorkers(const std::string& path, bool oneBlocksParking, int captures = 1) {
  CRKProcessInstallParkingHandler();
  Gate gate;
  // The capture waits until every worker is inside its block (the blocking one with the signal
  // already blocked), so which threads park does not depend on scheduling.
  std::latch inside(4);
  std::vector<std::unique_ptr<platform::Thread>> workers;
  for (int i = 0; i < 4; ++i) {
    workers.push_back(std::make_unique<platform::Thread>("crk-worker-" + std::to_string(i)));
    bool blocks = oneBlocksParking && i == 1;
    workers.back()->perform(
        [&gate, &inside, blocks] {
          if (blocks) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGRTMAX - 3);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
          }
          inside.count_down();
          gate.wait();
        },
        false);
  }
  inside.wait();
  auto queue = platform::DispatchQueue::serial("crk.test.queue");
  Gate started;
  queue->async([&] {
    started.release();
    gate.wait();
  });
  started.wait();
  // Back to back: threads parked by one capture may still be leaving the parking handler when
  // the next one starts.
  for (int i = 0; i < captures; ++i) {
    CRKFile file;
    const std::string each = i == 0 ? path : path + "." + std::to_string(i);
    if (!CRKFileInitWithPath(&file, each.c_str(), false)) ::_exit(3);
    CRKHandler(&file, CRKProcessCurrentThread(), nullptr);
    CRKFileClose(&file);
  }
  gate.release();
  queue->sync([] {});
  workers.clear();
  ::_exit(0);
}

struct Capture {
  Value threads, queueNames, threadNames, stats, storage;
  int indexOf(const std::string& threadName) const {
    for (std::size_t i = 0; i < threadNames.size(); ++i) {
      if (threadNames[i].stringOr("") == threadName) return static_cast<int>(i);
    }
    return -1;
  }
};

Capture readCapture(const std::string& path) {
  auto sections = CRKFileReadSections(path, false).value();
  std::vector<std::string> order;
  for (const Value& section : sections) order.push_back(section.asMap()->keys().front());
  EXPECT_EQ(order, (std::vector<std::string>{"threads", "runtime", "dispatch_queue_names",
                                             "thread_names", "process_stats", "storage"}));
  if (sections.size() != 6) return {};
  EXPECT_EQ(sections[1]["runtime"]["objc_selector"].stringOr("-"), "");
  EXPECT_EQ(sections[1]["runtime"]["crash_info_entries"].size(), 0u);
  return {sections[0]["threads"], sections[2]["dispatch_queue_names"], sections[3]["thread_names"],
          sections[4]["process_stats"], sections[5]["storage"]};
}

class CRKProcessDeathTest : public ::testing::Test {
 protected:
  CRKProcessDeathTest() {
    recorder_.initialize();
    platform::DispatchQueue::waitUntilGlobalIdle(10);
  }
  crktest::RecorderScope recorder_;
};

TEST_F(CRKProcessDeathTest, CapturesEveryThreadInOneOrder) {
  std::string path = recorder_.path("signal.crkrecord");
  EXPECT_EXIT(captureWithWorkers(path, false), ::testing::ExitedWithCode(0), "");
  Capture capture = readCapture(path);
  std::size_t count = capture.threads.size();
  ASSERT_GE(count, 6u);
  EXPECT_EQ(capture.queueNames.size(), count);
  EXPECT_EQ(capture.threadNames.size(), count);
  int crashed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Value& thread = capture.threads[i];
    EXPECT_EQ(thread["registers"].size(), 17u);
    for (const char* key : {"r0", "r7", "r11", "ip", "sp", "lr", "pc", "cpsr"}) {
      EXPECT_TRUE(thread["registers"][key].isNumber()) << key;
    }
    ASSERT_GT(thread["stacktrace"].size(), 0u) << i;
    EXPECT_EQ(thread["stacktrace"][0].number(), thread["registers"]["pc"].number());
    if (thread["crashed"].boolOr(false)) ++crashed;
    // A parked thread's queue name is known: "" outside any queue.
    EXPECT_TRUE(capture.queueNames[i].isString()) << i;
  }
  EXPECT_EQ(crashed, 1);
  // The capturing (crashed) thread is the child's main thread, listed first.
  EXPECT_TRUE(capture.threads[0]["crashed"].boolOr(false));
  // The capture was forked from this process: its addresses are this process's. Each worker's
  // trace runs from the wait inside its task to the thread's entry.
  auto named = [](const Value& trace) {
    std::vector<std::string> names;
    for (std::size_t f = 0; f < trace.size(); ++f) {
      auto pc = static_cast<std::uint64_t>(trace[f].number().value_or(0));
      names.push_back(symbolOf(f == 0 ? pc : pc - 1));
    }
    return names;
  };
  for (int w = 0; w < 4; ++w) {
    int index = capture.indexOf("crk-worker-" + std::to_string(w));
    ASSERT_GE(index, 0) << w;
    EXPECT_EQ(capture.queueNames[index].stringOr("-"), "");
    auto names = named(capture.threads[index]["stacktrace"]);
    std::string all = ::testing::PrintToString(names);
    auto holds = [&](const char* part) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return name.find(part) != std::string::npos;
      });
    };
    EXPECT_TRUE(holds("captureWithWorkers")) << all;  // the task
    EXPECT_TRUE(holds("RunLoop3run")) << all;
    EXPECT_TRUE(holds("_M_run")) << all;
  }
  // The capturing thread's own trace starts in the capture.
  auto own = named(capture.threads[0]["stacktrace"]);
  ASSERT_GT(own.size(), 3u);
  EXPECT_TRUE(own[0].find("CRKHandler") != std::string::npos ||
              own[0].find("walkOwnStack") != std::string::npos)
      << ::testing::PrintToString(own);
  EXPECT_TRUE(std::any_of(own.begin(), own.begin() + 3, [](const std::string& name) {
    return name.find("captureWithWorkers") != std::string::npos;
  })) << ::testing::PrintToString(own);
  EXPECT_EQ(own.back(), "_start");
  bool queueSeen = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (capture.queueNames[i].stringOr("") == "crk.test.queue") queueSeen = true;
  }
  EXPECT_TRUE(queueSeen);
  EXPECT_EQ(capture.stats["freeMem"].number(), capture.stats["free_mem"].number());
  EXPECT_GT(capture.stats["resident"].intOr(0), 0);
  EXPECT_TRUE(capture.storage["free"].isNumber());
  EXPECT_TRUE(capture.storage["total"].isNumber());
}

TEST_F(CRKProcessDeathTest, BackToBackCapturesEachParkEveryThread) {
  std::string path = recorder_.path("signal.crkrecord");
  EXPECT_EXIT(captureWithWorkers(path, false, 4), ::testing::ExitedWithCode(0), "");
  for (int i = 0; i < 4; ++i) {
    Capture capture = readCapture(i == 0 ? path : path + "." + std::to_string(i));
    ASSERT_GE(capture.threads.size(), 6u) << i;
    for (std::size_t t = 0; t < capture.threads.size(); ++t) {
      EXPECT_GT(capture.threads[t]["stacktrace"].size(), 1u) << i << " " << t;
      EXPECT_TRUE(capture.queueNames[t].isString()) << i << " " << t;
    }
  }
  EXPECT_EQ(recorder_.sdkLog().find("Unable to suspend thread"), std::string::npos);
}

TEST_F(CRKProcessDeathTest, AThreadThatNeverParksEndsTheSuspension) {
  std::string path = recorder_.path("signal.crkrecord");
  EXPECT_EXIT(captureWithWorkers(path, true), ::testing::ExitedWithCode(0), "");
  Capture capture = readCapture(path);
  int blocker = capture.indexOf("crk-worker-1");
  ASSERT_GT(blocker, 0);
  for (std::size_t i = 1; i < capture.threads.size(); ++i) {
    const Value& thread = capture.threads[i];
    bool parked = static_cast<int>(i) < blocker;
    EXPECT_EQ(thread["stacktrace"].size() > 0, parked) << i;
    EXPECT_EQ(thread["registers"]["pc"].intOr(-1) != 0, parked) << i;
    EXPECT_EQ(capture.queueNames[i].isNull(), !parked) << i;
  }
}

}  // namespace
