#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "testing/HangLimit.h"

namespace platform {
namespace {

TEST(DispatchQueueTest, SerialQueueRunsInOrderAndSyncRunsInlineWhenAlreadyOnIt) {
  auto queue = DispatchQueue::serial("test.serial");
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) queue->async([&order, i] { order.push_back(i); });
  bool inlineRan = false;
  queue->sync([&] {
    EXPECT_STREQ(DispatchQueue::currentLabel(), "test.serial");
    queue->sync([&] { inlineRan = true; });  // would deadlock if not inline
  });
  EXPECT_TRUE(inlineRan);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// A sync onto an idle serial queue runs on the calling thread (nothing to hand over to a worker),
// work queued meanwhile still runs, in order; onto a busy one it waits for the running task.
TEST(DispatchQueueTest, SyncRunsOnTheCallingThreadOnlyWhileTheQueueIsIdle) {
  auto queue = DispatchQueue::serial("test.idle");
  std::vector<int> order;
  std::thread::id ran;
  queue->sync([&] {
    ran = std::this_thread::get_id();
    std::thread([&] { queue->async([&] { order.push_back(1); }); }).join();
    order.push_back(0);
  });
  EXPECT_EQ(ran, std::this_thread::get_id());
  queue->sync([&] { order.push_back(2); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  DispatchSemaphore started, release;
  queue->async([&] {
    started.signal();
    release.wait();
    order.push_back(3);
  });
  started.wait();
  std::thread caller([&] { queue->sync([&] { order.push_back(4); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.signal();
  caller.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Whether a thread of this process carries the name (as the system shows it).
bool queueThreadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string shown;
    if (std::getline(comm, shown) && shown == name) return true;
  }
  return false;
}

TEST(DispatchQueueTest, SerialQueuesShareWorkersThatShowTheQueueRunning) {
  auto first = DispatchQueue::serial("test.first");
  auto second = DispatchQueue::serial("test.second");
  EXPECT_FALSE(first->isCurrent());
  EXPECT_FALSE(queueThreadNamed("test.first"));
  first->sync([&] {
    EXPECT_TRUE(first->isCurrent());
    EXPECT_FALSE(second->isCurrent());
    EXPECT_TRUE(queueThreadNamed("test.first"));
    // A sync onto another queue from here runs it, and does not deadlock.
    second->sync([&] {
      EXPECT_TRUE(second->isCurrent());
      EXPECT_FALSE(first->isCurrent());
      EXPECT_STREQ(DispatchQueue::currentLabel(), "test.second");
    });
    EXPECT_STREQ(DispatchQueue::currentLabel(), "test.first");
  });
  EXPECT_FALSE(first->isCurrent());
  // A worker running a plain global task shows the global queue's name.
  std::string shown = "unset";
  DispatchSemaphore done;
  for (int i = 0; i < 50; ++i) first->async([] {});
  dispatchGlobal([&] {
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    shown = name;
    done.signal();
  });
  ASSERT_TRUE(done.wait(10));
  EXPECT_EQ(shown, "global.default");
}

TEST(DispatchQueueTest, SerialQueueNeverRunsTwoTasksAtOnceWhileFedFromManyThreads) {
  auto queue = DispatchQueue::serial("test.exclusive");
  std::atomic<int> inside{0}, overlaps{0}, ran{0};
  std::vector<std::thread> feeders;
  for (int f = 0; f < 4; ++f)
    feeders.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        queue->async([&] {
          if (++inside > 1) ++overlaps;
          --inside;
          ++ran;
        });
    });
  for (auto& feeder : feeders) feeder.join();
  queue->sync([] {});
  EXPECT_EQ(ran, 2000);
  EXPECT_EQ(overlaps, 0);
}

// Seeded walks of threads feeding a few serial queues at once with every kind of call: async,
// sync (run on the caller when the queue is idle, else after what is queued), a sync from inside
// a queue's task onto a later one, a sync onto the queue the task runs on, and a sync whose task
// throws (on the caller or on a worker: the caller gets it either way). Whatever the interleaving: no queue runs two tasks at once, each caller's tasks
// on a queue run in the order it gave them, a throw leaves the queue usable, and all ran.
TEST(DispatchQueueTest, SerialQueuesKeepOrderAndOneAtATimeWhateverCallsMeet) {
  constexpr int kQueues = 3, kThreads = 4, kSteps = 300;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<QueuePtr> queues;
    std::vector<std::unique_ptr<std::atomic<int>>> inside;
    for (int q = 0; q < kQueues; ++q) {
      queues.push_back(DispatchQueue::serial("test.walk." + std::to_string(q)));
      inside.push_back(std::make_unique<std::atomic<int>>(0));
    }
    std::atomic<int> overlaps{0}, outOfOrder{0}, ran{0}, wrongQueue{0}, uncaught{0};
    // last[thread][queue]: the step of the caller's last task that ran there.
    std::vector<std::vector<std::atomic<int>>> last(kThreads);
    for (auto& row : last) row = std::vector<std::atomic<int>>(kQueues);
    // One task of `thread`'s step `step` on queue `q`: alone on its queue, after the caller's
    // earlier tasks there.
    auto body = [&](int thread, int q, int step) {
      if (++*inside[q] > 1) ++overlaps;
      if (!queues[q]->isCurrent()) ++wrongQueue;
      if (last[thread][q].exchange(step) > step) ++outOfOrder;
      ++ran;
      --*inside[q];
    };
    std::vector<std::thread> threads;
    std::atomic<int> expected{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(seed * 100 + static_cast<unsigned>(t));
        for (int step = 1; step <= kSteps; ++step) {
          const int q = static_cast<int>(random() % kQueues);
          // Nested syncs go to a later queue only, as code that nests them must (two tasks
          // syncing onto each other's queues wait for ever, wherever they run).
          const int other = q + 1 + static_cast<int>(random() % kQueues) % (kQueues - q);
          switch (random() % 5) {
            case 0:
              ++expected;
              queues[q]->async([&, t, q, step] { body(t, q, step); });
              break;
            case 1:
              ++expected;
              queues[q]->sync([&, t, q, step] { body(t, q, step); });
              break;
            case 2:
              // Onto a later queue from inside this one's task, and onto this one itself.
              expected += other < kQueues ? 2 : 1;
              queues[q]->sync([&, t, q, other, step] {
                body(t, q, step);
                if (other < kQueues)
                  queues[other]->sync([&, t, other, step] { body(t, other, step); });
                queues[q]->sync([] {});
              });
              break;
            case 3:
              try {
                queues[q]->sync([] { throw std::runtime_error("the task failed"); });
                ++uncaught;
              } catch (const std::runtime_error&) {
              }
              break;
            default:
              if (random() % 8 == 0) std::this_thread::yield();
              break;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (auto& queue : queues) queue->sync([] {});
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(wrongQueue, 0);
    EXPECT_EQ(uncaught, 0);
  }
}

TEST(DispatchQueueTest, ReleasingASerialQueueKeepsItsQueuedWork) {
  std::atomic<int> ran{0};
  std::atomic<bool> done{false};
  {
    auto queue = DispatchQueue::serial("test.released");
    queue->async([] {});
    for (int i = 0; i < 50; ++i) queue->async([&] { ++ran; });
    queue->after(0, [&] { done = true; });
  }
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, zvtest::kHangSeconds));
  EXPECT_EQ(ran, 50);
}

TEST(DispatchQueueTest, GlobalQueueGrowsWhileEveryWorkerIsBlocked) {
  // More tasks than processors, each blocked until all of them started: a fixed pool would
  // never start the last ones.
  const int count = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) * 2 + 3;
  std::atomic<int> started{0}, finished{0};
  DispatchSemaphore gate;
  for (int i = 0; i < count; ++i)
    dispatchGlobal([&] {
      ++started;
      gate.wait();
      ++finished;
    });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return started == count; }, zvtest::kHangSeconds));
  EXPECT_TRUE(queueThreadNamed("global.watcher"));  // the thread that started the workers
  for (int i = 0; i < count; ++i) gate.signal();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return finished == count; }, zvtest::kHangSeconds));
}

TEST(DispatchQueueTest, ABurstOfShortTasksQueuesForAFewWorkers) {
  // In a forked child, whose pool starts without workers: a thread for each task that finds
  // every worker busy would start dozens. The child exits with its thread count (255: the tasks
  // did not all run).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr int kTasks = 200;
    std::atomic<int> ran{0};
    DispatchSemaphore queued, done;
    // The burst queues behind a first task that holds its worker meanwhile.
    dispatchGlobal([&] { queued.wait(); });
    for (int i = 0; i < kTasks; ++i)
      dispatchGlobal([&] {
        if (++ran == kTasks) done.signal();
      });
    queued.signal();
    if (!done.wait(10)) ::_exit(255);
    int threads = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      ++threads;
    ::_exit(std::min(threads, 254));
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), 255) << "the tasks did not all run";
  // The main thread, a worker and the watcher; a loaded machine may stall the worker a few times.
  EXPECT_LE(WEXITSTATUS(status), 12);
}

TEST(DispatchQueueTest, WaitingForTheGlobalQueueEndsOnceItsRunningTaskIsDone) {
  DispatchSemaphore gate;
  std::atomic<bool> done{false};
  dispatchGlobal([&] {
    gate.wait();
    done = true;
  });
  EXPECT_FALSE(DispatchQueue::waitUntilGlobalIdle(0));
  gate.signal();
  EXPECT_TRUE(DispatchQueue::waitUntilGlobalIdle(10));
  EXPECT_TRUE(done);
}

TEST(DispatchQueueTest, AForkedChildRunsGlobalAndDelayedWorkOnThreadsOfItsOwn) {
  // The parent has idle workers and a timer thread, work queued behind a busy one and a serial
  // queue in the middle of a task at the fork.
  DispatchSemaphore warm, gate;
  dispatchGlobal([&] { warm.signal(); });
  ASSERT_TRUE(warm.wait(10));
  DispatchQueue::global()->after(0, [&] { warm.signal(); });
  ASSERT_TRUE(warm.wait(10));
  auto serial = DispatchQueue::serial("test.forked");
  serial->sync([] {});
  const int busy = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) * 2;
  std::atomic<int> parentRuns{0};
  auto held = DispatchQueue::serial("test.held");
  DispatchSemaphore holding;
  held->async([&] {
    holding.signal();
    gate.wait();
    ++parentRuns;
  });
  ASSERT_TRUE(holding.wait(10));
  for (int i = 0; i < busy; ++i)
    dispatchGlobal([&] {
      gate.wait();
      ++parentRuns;
    });

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's workers and timer thread are not here; its queued work is not the child's.
    DispatchSemaphore ran, delayed;
    dispatchGlobal([&] { ran.signal(); });
    DispatchQueue::global()->after(0.01, [&] { delayed.signal(); });
    serial->after(0.01, [&] { delayed.signal(); });
    serial->async([&] { ran.signal(); });
    held->async([&] { ran.signal(); });
    const bool ok = ran.wait(10) && ran.wait(10) && ran.wait(10) && delayed.wait(10) &&
                    delayed.wait(10) && parentRuns == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int i = 0; i <= busy; ++i) gate.signal();
  EXPECT_TRUE(
      RunLoop::main().runUntil([&] { return parentRuns == busy + 1; }, zvtest::kHangSeconds));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DispatchQueueTest, WorkFromBackgroundComesBackOnTheMainQueue) {
  std::atomic<bool> done{false};
  bool onMain = false;
  dispatchGlobal([&] {
    dispatchMain([&] {
      onMain = RunLoop::isMainThread();
      done = true;
    });
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, zvtest::kHangSeconds));
  EXPECT_TRUE(onMain);
}

TEST(DispatchQueueTest, TimersAndDelayedWorkFollowTheFakeClock) {
  auto clock = std::make_shared<FakeClock>();
  EnvironmentScope environment;
  environment.setClock(clock);
  int ticks = 0;
  bool delayed = false, cancelled = false;
  int target = 0;
  auto timer = RunLoop::main().scheduleTimer(1.0, true, [&](Timer&) { ++ticks; });
  DispatchQueue::main()->after(2.5, [&] { delayed = true; });
  RunLoop::main().performAfterDelay(&target, 1.5, [&] { cancelled = true; });
  RunLoop::main().drain();
  EXPECT_EQ(ticks, 0);
  clock->advance(1.0);
  RunLoop::main().drain();
  EXPECT_EQ(ticks, 1);
  RunLoop::main().cancelPreviousPerformRequests(&target);
  clock->advance(2.0);
  RunLoop::main().drain();
  EXPECT_EQ(ticks, 2);  // missed ticks are skipped, not replayed
  EXPECT_TRUE(delayed);
  EXPECT_FALSE(cancelled);
  timer->invalidate();
  clock->advance(5.0);
  RunLoop::main().drain();
  EXPECT_EQ(ticks, 2);
}

}  // namespace
}  // namespace platform
