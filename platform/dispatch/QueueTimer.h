#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

// A timer that fires its handler on a dispatch queue (any queue, not only a run loop's thread),
// timed on the Clock. Thread-safe; destroying or cancelling it stops further fires, also ones
// already due but not yet run.
class QueueTimer {
 public:
  QueueTimer(QueuePtr queue, std::function<void()> handler);
  ~QueueTimer();
  QueueTimer(const QueueTimer&) = delete;
  QueueTimer& operator=(const QueueTimer&) = delete;

  // (Re)starts the timer: first fire after interval seconds, then every interval when repeating.
  // leeway is accepted for callers that state one; fires are not coalesced.
  void start(double interval, bool repeats = true, double leeway = 0);
  // The same with the first fire after firstDelay seconds (0: at once).
  void startAfter(double firstDelay, double interval, bool repeats = true, double leeway = 0);
  void cancel();
  bool isRunning() const;
  double interval() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
