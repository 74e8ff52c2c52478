#pragma once

#include "platform/dispatch/Operation.h"

// An operation whose work ends later than main() returns: start() runs main() on the global
// queue, and the operation is executing (holding its slot in a queue) until finish(). Must be
// held by a shared pointer.
class DZDAsynchronousOperation : public platform::Operation {
 public:
  bool isAsynchronous() const override { return true; }
  bool isConcurrent() const { return true; }
  void start() override;
  // Marks the operation finished.
  void finish() { Operation::finish(); }

 protected:
  // The work; it must end with finish().
  void main() override = 0;

 private:
  void run();
};
