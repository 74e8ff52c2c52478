#pragma once

#include <functional>

namespace platform {

// Something that runs tasks later, elsewhere: dispatch queues and operation queues. Lets this
// layer hand work to queues defined above it.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void execute(std::function<void()> task) = 0;
};

}  // namespace platform
