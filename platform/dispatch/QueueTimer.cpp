/*
 * Builds a repeating or one-shot timer from single delayed blocks on a queue. Each firing checks
 * under the mutex that it is still current, schedules the next one if repeating, then calls the
 * handler unlocked. Starting and cancelling bump a generation number, which makes blocks scheduled
 * earlier do nothing.
 */
#include "platform/dispatch/QueueTimer.h"

#include <mutex>

namespace platform {

struct QueueTimer::State : std::enable_shared_from_this<State> {
  // Guards the fields below.
  std::mutex mutex;
  QueuePtr queue;
  std::function<void()> handler;
  double interval = 0;
  bool repeats = true;
  bool running = false;
  unsigned long generation = 0;

  // Call with mutex held.
  void schedule(unsigned long gen) { schedule(gen, interval); }
  void schedule(unsigned long gen, double delay) {
    // Held weakly, so a block still waiting in the queue does not keep a destroyed timer's state
    // alive.
    std::weak_ptr<State> weak = shared_from_this();
    queue->after(delay, [weak, gen] {
      auto self = weak.lock();
      if (!self) return;
      std::function<void()> handler;
      {
        std::lock_guard lock(self->mutex);
        // The generation catches a restart: after start (1), cancel (2) and start (3), running is
        // true, but the block from 1 still stops here.
        if (!self->running || self->generation != gen) return;
        if (self->repeats) {
          self->schedule(gen);
        } else {
          self->running = false;
        }
        // Copied so that the call happens without the lock, letting the handler call start() or
        // cancel().
        handler = self->handler;
      }
      handler();
    });
  }
};

QueueTimer::QueueTimer(QueuePtr queue, std::function<void()> handler)
    : state_(std::make_shared<State>()) {
  state_->queue = std::move(queue);
  state_->handler = std::move(handler);
}

QueueTimer::~QueueTimer() { cancel(); }

void QueueTimer::start(double interval, bool repeats, double leeway) {
  startAfter(interval, interval, repeats, leeway);
}

void QueueTimer::startAfter(double firstDelay, double interval, bool repeats, double /*leeway*/) {
  std::lock_guard lock(state_->mutex);
  state_->interval = interval > 0 ? interval : 0;
  // An interval of 0 or less fires once instead of repeating without pause.
  state_->repeats = repeats && interval > 0;
  state_->running = true;
  state_->schedule(++state_->generation, firstDelay > 0 ? firstDelay : 0);
}

void QueueTimer::cancel() {
  std::lock_guard lock(state_->mutex);
  state_->running = false;
  ++state_->generation;
}

bool QueueTimer::isRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

double QueueTimer::interval() const {
  std::lock_guard lock(state_->mutex);
  return state_->interval;
}

}  // namespace platform
