#pragma once

#include <cstddef>

namespace platform {

// The heap of the process's main thread.
class ProcessHeap {
 public:
  // Makes the next `bytes` of the heap resident in one call and keeps them for later
  // allocations. The kernel otherwise hands a growing heap its pages one page fault at a time as
  // they are first written; a process about to allocate that much (the app's launch does) spends
  // far less taking them at once. Done once a process, on the main thread before it starts others
  // (their allocations may come from this heap too). False when the kernel cannot.
  static bool reserve(std::size_t bytes);
};

}  // namespace platform
