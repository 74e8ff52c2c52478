#include "analytics/ANL.h"

#include "analytics/ANLLog.h"

platform::Thread& ANL::thread() {
  // Never destroyed: work may still be queued there while the process exits.
  static platform::Thread* thread = new platform::Thread("ANLThread");
  return *thread;
}

std::shared_ptr<ANLLogger> ANL::sharedLogger() { return ANLLog::logger(); }
