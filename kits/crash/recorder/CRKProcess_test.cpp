#include "kits/crash/recorder/CRKProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kits/crash/recorder/CRKTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"

namespace {

using platform::Value;

std::vector<std::uint64_t> walk(CRKMachineContext context) {
  CRKUnwindContext cursor;
  EXPECT_TRUE(CRKUnwindInit(&cursor, &context));
  std::vector<std::uint64_t> trace;
  while (CRKUnwindNextFrame(&cursor)) trace.push_back(CRKUnwindGetPC(&cursor));
  return trace;
}

TEST(CRKUnwindTest, WalksTheFramePointerChainOnSyntheticStacks) {
  crktest::RecorderScope recorder;
  recorder.initialize();
  // Frames as the machine lays them out: saved frame pointer, then the return address.
  alignas(16) std::uint64_t stack[8] = {};
  auto at = [&](int i) { return reinterpret_cast<std::uint64_t>(&stack[i]); };
  stack[0] = at(2), stack[1] = 0x7001;  // frame A -> B
  stack[2] = 0, stack[3] = 0x7002;      // frame B, the outermost
  stack[4] = at(4), stack[5] = 0x7003;  // a frame that names itself
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_ANON | MAP_PRIVATE, -1, 0);
  const auto unreadable = reinterpret_cast<std::uint64_t>(page);

  struct Case {
    const char* name;
    std::uint64_t pc, sp, fp;
    std::vector<std::uint64_t> expected;
    std::size_t length;
    const char* logLine;
  };
  const Case cases[] = {
      {"chain", 0x6000, at(0), at(0), {0x6000, 0x7001, 0x7002}, 3, "FP is zero, aborting unwind"},
      {"frame pointer 0", 0x6000, at(0), 0, {0x6000}, 1, nullptr},
      {"loop on itself", 0x6000, at(0), at(4), {}, 512, "failed to advance to the next frame"},
      {"unreadable frame", 0x6000, at(0), unreadable, {0x6000}, 1, "failed to read memory at address"},
      {"bad stack pointer", 0x6000, 16, at(0), {}, 0, "Cancelling unwind for thread with invalid PC/SP"},
  };
  for (const Case& c : cases) {
    CRKMachineContext context{};
    context.pc = c.pc, context.sp = c.sp, context.fp = c.fp;
    auto trace = walk(context);
    EXPECT_EQ(trace.size(), c.length) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(trace, c.expected) << c.name;
    }
    if (c.logLine != nullptr) {
      EXPECT_NE(recorder.sdkLog().find(c.logLine), std::string::npos) << c.name;
    }
  }
  ::munmap(page, 4096);

  // The accessors refuse a missing context.
  EXPECT_EQ(CRKMachineContextGetPC(nullptr), 0u);
  EXPECT_FALSE(CRKMachineContextSetSP(reinterpret_cast<CRKMachineContext*>(8), 1));
  EXPECT_FALSE(CRKSafeReadMemory(8, stack, 8));
  EXPECT_FALSE(CRKSafeReadMemory(unreadable, stack, 8));
  EXPECT_TRUE(CRKReadString(reinterpret_cast<std::uintptr_t>("text"), 128));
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
void captureWithWorkers(const std::string& path, bool oneBlocksParking) {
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
  CRKFile file;
  if (!CRKFileInitWithPath(&file, path.c_str(), false)) ::_exit(3);
  CRKHandler(&file, CRKProcessCurrentThread(), nullptr);
  CRKFileClose(&file);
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
  for (int w = 0; w < 4; ++w) {
    int index = capture.indexOf("crk-worker-" + std::to_string(w));
    ASSERT_GE(index, 0) << w;
    EXPECT_EQ(capture.queueNames[index].stringOr("-"), "");
  }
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
