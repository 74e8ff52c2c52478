/*
 * Checks the allocator's page layout and fallbacks, then the context that CRKContextInitialize
 * builds on it. The context tests set parameters on a RecorderScope, initialize, and read the
 * result through the global gCRKContext and the recorder's own log. Most wait for the global queue
 * to go idle first, so that no set-up job is still running when they look. The last test holds one
 * job back under a fake clock to reach the timeout path.
 */
#include "kits/crash/recorder/CRKContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kits/crash/recorder/CRKTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "testing/FakeClockScope.h"
#include "testing/ScopeExit.h"

namespace {

using platform::DispatchQueue;

constexpr std::size_t kPage = 4096;

TEST(CRKAllocatorTest, RegionsGetOnePageMoreThanAWholeMultiple) {
  struct Case {
    std::size_t readWrite, readOnly;
    std::size_t readWritePages, readOnlyPages;
  };
  // 536,632 bytes are 131 whole pages and 56 bytes, hence 132. The read-only side also carries the
  // allocator's own record: 8,160 bytes alone would need 2 pages but get 3, and a request for 0
  // still gets 1, while an empty read-write region gets none.
  const Case cases[] = {
      {kCRKReadWriteRegionSize, kCRKReadOnlyRegionSize, 132, 5},
      {2 * kPage, 2 * kPage - 32, 3, 3},
      {0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    CRKAllocator* allocator = CRKAllocatorCreate(c.readWrite, c.readOnly);
    ASSERT_NE(allocator, nullptr);
    EXPECT_EQ(allocator->readWrite.size, c.readWritePages * kPage) << c.readWrite;
    EXPECT_EQ(allocator->readOnly.size, c.readOnlyPages * kPage) << c.readOnly;
    auto base = reinterpret_cast<std::uintptr_t>(allocator->base);
    EXPECT_EQ(allocator->readWrite.start, base + kPage);
    // The two extra pages are the guard before the read-write region and the one between the
    // regions; with 132 read-write pages, the read-only region starts at page 134.
    EXPECT_EQ(allocator->readOnly.start, base + (c.readWritePages + 2) * kPage);
    // The allocator's record is the read-only region's first block.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(allocator), allocator->readOnly.start);
  }
  // The full-size mapping: 132 + 5 pages and three guards.
  CRKAllocator* allocator = CRKAllocatorCreate(kCRKReadWriteRegionSize, kCRKReadOnlyRegionSize);
  EXPECT_EQ(allocator->readWrite.size + allocator->readOnly.size + 3 * kPage, 140 * kPage);
}

TEST(CRKAllocatorTest, ConcurrentAllocationsAreDisjoint) {
  // Both threads together take 2 * 2000 * 48 = 192,000 bytes, well under 64 pages (262,144), so no
  // block should come from malloc and the range checks below hold for every one.
  CRKAllocator* allocator = CRKAllocatorCreate(64 * kPage, 0);
  constexpr int kBlocks = 2000;
  std::vector<std::uintptr_t> blocks[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop goes on changing it. Each thread fills its
    // own vector, which leaves the allocator as the only thing they contend for.
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        blocks[t].push_back(reinterpret_cast<std::uintptr_t>(
            CRKAllocatorSafeAllocate(allocator, 48, CRKAllocationRegionReadWrite)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uintptr_t> all;
  for (auto& list : blocks) {
    for (std::uintptr_t block : list) {
      EXPECT_GE(block, allocator->readWrite.start);
      EXPECT_LE(block + 48, allocator->readWrite.start + allocator->readWrite.size);
      // Blocks of 48 bytes are expected to lie end to end, so each offset is a multiple of 48.
      EXPECT_EQ((block - allocator->readWrite.start) % 48, 0u);
      all.insert(block);
    }
  }
  // A block handed out twice would collapse in the set and bring the count below 4000.
  EXPECT_EQ(all.size(), 2u * kBlocks);
  // An unknown region number gives null, unlike the other refusals, which fall back to malloc.
  EXPECT_EQ(CRKAllocatorSafeAllocate(allocator, 8, 2), nullptr);
}

TEST(CRKAllocatorTest, ExhaustedInvalidAndProtectedAllocatorsFallBackToMalloc) {
  // The recorder is started only so that the allocator's messages reach a log this test can read.
  crktest::RecorderScope recorder;
  recorder.initialize();
  ASSERT_TRUE(CRKContextIsInitialized() || DispatchQueue::waitUntilGlobalIdle(10));

  // One page asked for becomes two. The first block takes one of them, so the next request for two
  // pages cannot fit and must come from malloc, which is why it can be freed.
  CRKAllocator* allocator = CRKAllocatorCreate(kPage, 0);
  void* inside = CRKAllocatorSafeAllocate(allocator, kPage, CRKAllocationRegionReadWrite);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(inside), allocator->readWrite.start);
  void* beyond = CRKAllocatorSafeAllocate(allocator, 2 * kPage, CRKAllocationRegionReadWrite);
  EXPECT_NE(beyond, nullptr);
  std::free(beyond);
  std::free(CRKAllocatorSafeAllocate(nullptr, 16, CRKAllocationRegionReadOnly));

  EXPECT_TRUE(CRKAllocatorProtect(allocator));
  // Protecting twice still succeeds; the repeat shows only as a line in the log.
  EXPECT_TRUE(CRKAllocatorProtect(allocator));
  // The cursor can still be read after the protection. That it does not move shows the late block
  // was not taken from the region.
  std::uintptr_t cursor = allocator->readOnly.cursor;
  void* late = CRKAllocatorSafeAllocate(allocator, 16, CRKAllocationRegionReadOnly);
  EXPECT_NE(late, nullptr);
  EXPECT_EQ(allocator->readOnly.cursor, cursor);
  std::free(late);
  EXPECT_FALSE(CRKAllocatorProtect(nullptr));

  std::string log = recorder.sdkLog();
  for (const char* line :
       {"allocateFromRegion: Unable to allocate sufficient memory, falling back to malloc\n",
        "CRKAllocatorSafeAllocate: Allocator invalid, falling back to malloc\n",
        "CRKAllocatorSafeAllocate: Allocator already protected, falling back to malloc\n",
        "CRKAllocatorProtect: Write protection already enabled",
        "CRKAllocatorProtect: Invalid allocator"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// EXPECT_EXIT makes the forbidden write in a child process, so the fault ends the child and the
// test program goes on.
TEST(CRKContextDeathTest, TheProtectedContextCannotBeWritten) {
  crktest::RecorderScope recorder;
  recorder.initialize();
  ASSERT_TRUE(DispatchQueue::waitUntilGlobalIdle(10));
  ASSERT_TRUE(CRKContextIsInitialized());
  EXPECT_TRUE(gCRKContext.allocator->isProtected);
  // The writable context stays writable.
  gCRKContext.writable->exceptionCount = 3;
  // The fault itself ends the child: a sanitizer's handler would report it and exit instead.
  EXPECT_EXIT(
      {
        std::signal(SIGSEGV, SIG_DFL);
        gCRKContext.readonly->firstInstall = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(CRKContextTest, InitializationPreparesTheContextsAndTheLogPaths) {
  crktest::RecorderScope recorder;
  // Written before the start, so that the check for this text further down proves the old log was
  // removed.
  zvtest::writeFile(recorder.path("sdk.log"), "from the last launch\n");
  recorder.parameters().errorReportingEnabled = false;
  recorder.parameters().errorLogBufferSize = 1000;
  recorder.parameters().logBufferSize = 2000;
  recorder.parameters().maxCustomKeys = 64;
  recorder.initialize();
  ASSERT_TRUE(DispatchQueue::waitUntilGlobalIdle(10));

  ASSERT_TRUE(CRKContextIsInitialized());
  const CRKReadOnlyContext& readonly = *gCRKContext.readonly;
  EXPECT_EQ(std::string(readonly.sdkLogPath), recorder.path("sdk.log"));
  EXPECT_EQ(std::string(readonly.logging.userKVStorage.compactedPath),
            recorder.path("user_compacted_kv.crkrecord"));
  EXPECT_EQ(readonly.logging.errorStorage.maxSize, 0u);
  EXPECT_EQ(readonly.logging.logStorage.maxSize, 2000u);
  EXPECT_EQ(readonly.logging.userKVStorage.maxCount, 64u);
  EXPECT_EQ(readonly.logging.internalKVStorage.maxCount, 32u);
  EXPECT_EQ(std::string(readonly.binaryimage.path), recorder.path("binary_images.crkrecord"));
  EXPECT_EQ(readonly.host.pageSize, 4096u);
  // Both stacks and every path lie inside the mapping: nothing fell back to the heap.
  const CRKAllocator& allocator = *gCRKContext.allocator;
  // Each range includes its start and excludes its end, so a pointer just past a region counts as
  // outside.
  auto inside = [&](const void* p) {
    auto address = reinterpret_cast<std::uintptr_t>(p);
    return (address >= allocator.readWrite.start &&
            address < allocator.readWrite.start + allocator.readWrite.size) ||
           (address >= allocator.readOnly.start &&
            address < allocator.readOnly.start + allocator.readOnly.size);
  };
  EXPECT_TRUE(inside(readonly.signalStack));
  EXPECT_TRUE(inside(readonly.machStack));
  EXPECT_TRUE(inside(gCRKContext.writable));
  EXPECT_TRUE(inside(readonly.logging.internalKVStorage.compactedPath));
  EXPECT_TRUE(inside(readonly.host.documentsPath));
  EXPECT_EQ(recorder.sdkLog().find("from the last launch"), std::string::npos);

  // The order matters: the first call finds no crash and marks one, the second finds that mark.
  EXPECT_FALSE(CRKContextMarkAndCheckIfCrashed());
  EXPECT_TRUE(CRKContextMarkAndCheckIfCrashed());
}

TEST(CRKContextTest, TheContextIsInitializedOnceInitializationReturns) {
  // Repeated because a return ahead of the flag would be a matter of timing and could pass once by
  // luck. For the same reason there is no wait for the idle queue here: it would hide the very gap
  // this looks for.
  for (int launch = 0; launch < 20; ++launch) {
    crktest::RecorderScope recorder;
    recorder.initialize();
    ASSERT_TRUE(CRKContextIsInitialized()) << launch;
  }
}

TEST(CRKContextTest, WithADebuggerNoHandlerIsInstalledButTheRestIsPrepared) {
  crktest::RecorderScope recorder;
  recorder.initialize();
  ASSERT_TRUE(DispatchQueue::waitUntilGlobalIdle(10));
  ASSERT_TRUE(CRKContextIsInitialized());
  const CRKReadOnlyContext& readonly = *gCRKContext.readonly;
  EXPECT_TRUE(readonly.debuggerAttached);
  // Each handler job begins by setting its path, so a null path shows that the job never ran.
  EXPECT_EQ(readonly.signal.path, nullptr);
  EXPECT_EQ(readonly.machException.path, nullptr);
  EXPECT_EQ(readonly.exception.path, nullptr);
  EXPECT_NE(readonly.binaryimage.path, nullptr);
  EXPECT_NE(readonly.logging.errorStorage.aPath, nullptr);
  const std::string log = recorder.sdkLog();
  EXPECT_NE(log.find("CRKContextInitialize: Debugger present - not installing handlers\n"),
            std::string::npos)
      << log;
}

// A two-way handshake: the job sets entered once it is blocked, and the test sets released to let
// it go. Both flags are guarded by the mutex and share one condition variable, so waiters check
// their own flag.
struct HeldJob {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};
// The hook is a plain function pointer, so its lambda can capture nothing and reaches the test's
// local object through this global.
HeldJob* gHeldJob = nullptr;

TEST(CRKContextTest, ALateJobDoesNotHoldTheLaunchLongerThanFiveSeconds) {
  zvtest::FakeClockScope clock;
  crktest::RecorderScope recorder;
  HeldJob held;
  gHeldJob = &held;
  CRKContextSetMetadataJobHookForTesting([] {
    std::unique_lock lock(gHeldJob->mutex);
    gHeldJob->entered = true;
    gHeldJob->changed.notify_all();
    gHeldJob->changed.wait(lock, [] { return gHeldJob->released; });
  });
  // Clears the hook even when a failed ASSERT leaves the test early; otherwise a later start would
  // run it against a HeldJob that is gone.
  zvtest::ScopeExit reset([] { CRKContextSetMetadataJobHookForTesting(nullptr); });
  // Time moves on while the launch waits (it may start waiting after the first steps).
  std::atomic<bool> returned = false;
  std::thread advancer([&] {
    std::unique_lock lock(held.mutex);
    // Time stands still until the job is held, so the timeout cannot pass before there is a late
    // job to wait for.
    held.changed.wait(lock, [&] { return held.entered; });
    lock.unlock();
    while (!returned) {
      // At half a second a step, ten steps after the wait has begun bring it to its 5 s limit.
      clock.clock().advance(0.5);
      std::this_thread::yield();
    }
  });
  recorder.initialize();
  returned = true;
  advancer.join();
  // The flag is set only after all jobs, and the metadata job is still blocked in the hook.
  EXPECT_FALSE(CRKContextIsInitialized());
  EXPECT_NE(recorder.sdkLog().find("CRKContextInitialize: Error: Delayed initialization\n"),
            std::string::npos);
  {
    std::lock_guard lock(held.mutex);
    // Set under the mutex, so the change cannot slip in between the job's check of the flag and
    // its going to sleep, where the notification would be missed.
    held.released = true;
  }
  held.changed.notify_all();
  // Also keeps the held object on this stack alive until the job has finished with it.
  ASSERT_TRUE(DispatchQueue::waitUntilGlobalIdle(10));
  EXPECT_TRUE(CRKContextIsInitialized());
  EXPECT_TRUE(gCRKContext.allocator->isProtected);
}

}  // namespace
