/*
 * Counts, per thread and rank, the locks held in debug builds, and checks those counts before a
 * lock is taken.
 */
#include "tagmanager/core/TAGLockOrder.h"

#include <array>

namespace {

#ifndef NDEBUG
// Must equal the number of TAGLockRank values, which index the array.
constexpr int kRanks = 3;
thread_local std::array<int, kRanks> heldByThread{};
#endif

}  // namespace

void TAGLockOrder::willAcquire([[maybe_unused]] TAGLockRank rank) {
#ifndef NDEBUG
  const int r = static_cast<int>(rank);
  if (heldByThread[r] > 0) return;  // re-entering a lock this thread holds
  // Holding Container (2) while asking for a new Push (0) fails here.
  for (int later = r + 1; later < kRanks; ++later) ZV_DCHECK(heldByThread[later] == 0);
#endif
}

void TAGLockOrder::acquired([[maybe_unused]] TAGLockRank rank) {
#ifndef NDEBUG
  ++heldByThread[static_cast<int>(rank)];
#endif
}

void TAGLockOrder::released([[maybe_unused]] TAGLockRank rank) {
#ifndef NDEBUG
  --heldByThread[static_cast<int>(rank)];
#endif
}

int TAGLockOrder::held([[maybe_unused]] TAGLockRank rank) {
#ifndef NDEBUG
  return heldByThread[static_cast<int>(rank)];
#else
  return 0;
#endif
}
