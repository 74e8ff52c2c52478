#include "platform/dispatch/Thread.h"

#include <pthread.h>

#include <future>
#include <optional>

namespace platform {

namespace {
// A copy, not a pointer to the Thread's name: a thread may outlive its Thread object for a
// moment when the object is destroyed from its own thread.
thread_local std::optional<std::string> tCurrentName;
}  // namespace

Thread::Thread(std::string name) : name_(std::move(name)) {
  std::promise<RunLoop*> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    tCurrentName = name_;
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    RunLoop& loop = RunLoop::current();
    ready.set_value(&loop);
    loop.run();
  });
  loop_ = started.get();
}

Thread::~Thread() {
  loop_.load()->stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool Thread::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

void Thread::perform(std::function<void()> task, bool waitUntilDone) {
  if (!waitUntilDone) {
    loop_.load()->perform(std::move(task));
    return;
  }
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  loop_.load()->perform([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

std::string Thread::currentName() {
  if (tCurrentName) return *tCurrentName;
  if (RunLoop::isMainThread()) return "main";
  return {};
}

}  // namespace platform
