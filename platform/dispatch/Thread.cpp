#include "platform/dispatch/Thread.h"

#include <pthread.h>

#include <optional>

#include "platform/dispatch/Futex.h"
#include "platform/dispatch/SignalStack.h"

namespace platform {

namespace {
// A copy, not a pointer to the Thread's name: a thread may outlive its Thread object for a
// moment when the object is destroyed from its own thread.
thread_local std::optional<std::string> tCurrentName;
}  // namespace

// The loop is made here and handed to the thread, so work can be queued at once without waiting
// for the thread to start.
Thread::Thread(std::string name) : name_(std::move(name)) {
  std::unique_ptr<RunLoop> loop(new RunLoop());
  loop_ = loop.get();
  thread_ = std::thread([this, loop = std::move(loop)]() mutable {
    SignalStack signalStack;
    tCurrentName = name_;
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    RunLoop& own = *loop;
    RunLoop::adopt(std::move(loop));
    own.run();
  });
}

Thread::~Thread() {
  loop_->stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool Thread::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

void Thread::perform(std::function<void()> task, bool waitUntilDone) {
  if (!waitUntilDone) {
    loop_->perform(std::move(task));
    return;
  }
  if (isCurrent()) {
    task();
    return;
  }
  DoneSignal done;
  loop_->perform([&] {
    task();
    done.set();
  });
  done.wait();
}

std::string Thread::currentName() {
  if (tCurrentName) return *tCurrentName;
  if (RunLoop::isMainThread()) return "main";
  return {};
}

}  // namespace platform
