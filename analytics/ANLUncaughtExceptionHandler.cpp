#include "analytics/ANLUncaughtExceptionHandler.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "analytics/ANL.h"
#include "analytics/ANLBatchingDispatcher.h"
#include "analytics/ANLDictionaryBuilder.h"
#include "analytics/ANLExceptionParser.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLTrackerImpl.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/PendingRecords.h"

namespace {

std::atomic<platform::UncaughtExceptionHandler> gPrevious{nullptr};
std::atomic<std::int32_t> gHandled{0};

constexpr double kMaxWaitSeconds = 5.0;

// Waits, at most `seconds`, until the fatal hit's request has its answer. Storing the hit and
// starting the dispatch are queued on "ANLThread", and the dispatch queues the request's start
// behind them there: once two passes have run, the request is on its way. The hits an answer
// takes are deleted on "ANLThread" as its head arrives (a pending record until then); the rest of
// the answer is handled on the main queue, which off the main thread the wait covers too. No run
// loop is spun here (the process is terminating): on the main thread the wait ends once the
// answer came and its record is written.
void waitForFatalHit(double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  for (int pass = 0; pass < 2; ++pass) {
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    ANL::thread().perform([done] { done->set_value(); });
    if (ran.wait_until(deadline) != std::future_status::ready) return;
  }
  auto dispatcher =
      std::dynamic_pointer_cast<ANLBatchingDispatcher>(ANL::sharedInstance()->dispatcher());
  auto connection = dispatcher ? dispatcher->connection() : nullptr;
  const bool onMain = platform::RunLoop::isMainThread();
  auto settled = [&] {
    return connection->isFinished() && (onMain ? platform::PendingRecords::count() == 0
                                               : dispatcher->connection() != connection);
  };
  while (connection && !settled() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
  waitForFatalHit(kMaxWaitSeconds);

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
