#pragma once

#include <cstddef>

namespace platform {

// An alternate signal stack for the calling thread while the object lives, so that a handler
// asking for one (the crash recorder's) still runs when the thread's own stack has overflowed.
// Every thread the platform starts (named threads, the global queue's workers, its watcher and
// timer thread, the network thread) holds one for its whole life; threads that libraries start
// on their own have none. A thread that already has an alternate stack keeps it and this object
// does nothing. Made and destroyed on the same thread.
class SignalStack {
 public:
  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

  static constexpr std::size_t kSize = 256 * 1024;

 private:
  void* mapping_ = nullptr;  // a guard page, then the stack
};

}  // namespace platform
