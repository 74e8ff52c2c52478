#pragma once

#include <memory>

#include "analytics/ANLLogger.h"
#include "platform/dispatch/Thread.h"

// The analytics tracker's entry point.
class ANL {
 public:
  // The thread "ANLThread", started on first use; it runs its run loop for the life of the
  // process. The dispatcher and the hit stores do all their work there.
  static platform::Thread& thread();
  // The logger every analytics class writes through (ANLLog).
  static std::shared_ptr<ANLLogger> sharedLogger();
};
