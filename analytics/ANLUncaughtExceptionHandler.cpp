#include "analytics/ANLUncaughtExceptionHandler.h"

#include <atomic>
#include <chrono>
#include <future>

#include "analytics/ANL.h"
#include "analytics/ANLDictionaryBuilder.h"
#include "analytics/ANLExceptionParser.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLTrackerImpl.h"

namespace {

std::atomic<platform::UncaughtExceptionHandler> gPrevious{nullptr};
std::atomic<std::int32_t> gHandled{0};

constexpr double kMaxWaitSeconds = 5.0;

// Waits until "ANLThread" has run the work queued before this call, at most `seconds`.
void waitForAnalyticsThread(double seconds) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  ANL::thread().perform([done] { done->set_value(); });
  finished.wait_for(std::chrono::duration<double>(seconds));
}

}  // namespace

void ANLUncaughtExceptionHandler(const platform::Exception* exception) {
  std::int32_t expected = 0;
  if (!gHandled.compare_exchange_strong(expected, 1)) {
    ANLLogWarning(std::string("Bailing on multiple uncaught exceptions: ") +
                  (exception ? exception->what() : "(null)"));
    return;
  }
  if (!exception) return;
  ANLLogWarning(std::string("Uncaught exception: ") + exception->what());

  std::string description = ANLExceptionParser::exceptionDescription(*exception, 150);
  platform::ValueMap hit =
      ANLDictionaryBuilder::anl_exceptionWithDescription(description, true).build();
  auto anl = ANL::sharedInstance();
  auto tracker = anl->defaultTracker();
  if (auto impl = std::dynamic_pointer_cast<ANLTrackerImpl>(tracker)) {
    impl->anl_send(hit);
  } else if (tracker) {
    tracker->send(hit);
  }
  anl->dispatch();
  waitForAnalyticsThread(kMaxWaitSeconds);

  if (auto previous = gPrevious.load()) previous(exception);
}

void ANLInstallUncaughtExceptionHandler() {
  auto current = platform::getUncaughtExceptionHandler();
  if (current == &ANLUncaughtExceptionHandler) return;
  gPrevious = current;
  platform::setUncaughtExceptionHandler(&ANLUncaughtExceptionHandler);
}

void ANLUninstallUncaughtExceptionHandler() {
  if (platform::getUncaughtExceptionHandler() != &ANLUncaughtExceptionHandler) return;
  platform::setUncaughtExceptionHandler(gPrevious.load());
}
