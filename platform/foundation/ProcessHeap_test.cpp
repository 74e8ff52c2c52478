/*
 * Counts the calling thread's minor page faults while it allocates and writes blocks that fit in a
 * reserve, and expects almost none.
 */
#include "platform/foundation/ProcessHeap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
constexpr bool kSanitizedHeap = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizedHeap = false;
#endif

TEST(ProcessHeapTest, AllocationsWithinTheReserveTakeNoPageFaults) {
  if (kSanitizedHeap) GTEST_SKIP() << "the sanitizer's allocator keeps a heap of its own";
  constexpr std::size_t kReserved = 2 << 20;
  if (!ProcessHeap::reserve(kReserved)) GTEST_SKIP() << "the kernel cannot populate memory";
  std::vector<void*> blocks;
  // Sized ahead so that push_back never reallocates between the two readings: the loop adds 1.5
  // MiB / 2048 = 768 blocks.
  blocks.reserve(1024);
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  // Stopping at three quarters leaves room in the reserve for malloc's own bookkeeping beside each
  // block.
  for (std::size_t used = 0; used < kReserved * 3 / 4; used += 2048) {
    void* block = std::malloc(2048);
    std::memset(block, 1, 2048);
    blocks.push_back(block);
  }
  getrusage(RUSAGE_THREAD, &after);
  const long faults = after.ru_minflt - before.ru_minflt;
  for (void* block : blocks) std::free(block);
  // Taken page by page, these blocks would cost some 380 faults.
  EXPECT_LE(faults, 16);
}

}  // namespace
}  // namespace platform
