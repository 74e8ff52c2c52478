#pragma once

// The one order in which a thread of the tag manager may take its locks: the data layer's push
// lock, then a runtime's lock, then a container's lock. A thread holding one of them may take a
// lock of the same or a later rank, or one of an earlier rank that it already holds (all three
// are re-entrant), never a new one of an earlier rank: that is how two threads come to wait for
// each other. Waiting for the data layer's saved entries counts as taking the push lock.
//
// TAGOrderedMutex records, per thread, which ranks are held, and debug builds check each
// acquisition against the order with ZV_DCHECK; release builds keep no record.

#include <mutex>

#include "platform/foundation/Check.h"

enum class TAGLockRank { Push = 0, Runtime = 1, Container = 2 };

class TAGLockOrder {
 public:
  // Checks (debug builds) that this thread may now take a lock of the rank.
  static void willAcquire(TAGLockRank rank);
  static void acquired(TAGLockRank rank);
  static void released(TAGLockRank rank);
  // How many locks of the rank this thread holds (always 0 in release builds).
  static int held(TAGLockRank rank);
};

// A mutex that takes part in the order; usable with std::lock_guard and std::unique_lock.
template <class Mutex>
class TAGOrderedMutex {
 public:
  explicit TAGOrderedMutex(TAGLockRank rank) : rank_(rank) {}
  TAGOrderedMutex(const TAGOrderedMutex&) = delete;
  TAGOrderedMutex& operator=(const TAGOrderedMutex&) = delete;

  void lock() {
    TAGLockOrder::willAcquire(rank_);
    mutex_.lock();
    TAGLockOrder::acquired(rank_);
  }
  void unlock() {
    TAGLockOrder::released(rank_);
    mutex_.unlock();
  }

 private:
  const TAGLockRank rank_;
  Mutex mutex_;
};

using TAGOrderedRecursiveMutex = TAGOrderedMutex<std::recursive_mutex>;
