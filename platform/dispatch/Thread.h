#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/RunLoop.h"

namespace platform {

// A named thread that owns a run loop ("ANLThread", "TAGThread", serial queues). The thread
// starts on construction and is stopped and joined on destruction.
class Thread {
 public:
  explicit Thread(std::string name);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  const std::string& name() const { return name_; }
  RunLoop& runLoop() { return *loop_; }
  bool isCurrent() const;
  // Runs the task on this thread; with waitUntilDone the caller blocks until it ran (inline when
  // called from this thread).
  void perform(std::function<void()> task, bool waitUntilDone = false);
  // Name of the calling thread: a Thread's name, "main" on the main thread, else empty.
  static std::string currentName();

 private:
  std::string name_;
  RunLoop* loop_ = nullptr;  // owned by the thread
  std::thread thread_;
};

}  // namespace platform
