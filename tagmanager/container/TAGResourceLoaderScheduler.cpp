/*
 * Delays one container's network load and starts it with the settings that are current when the
 * timer fires. The setters and loadAfterDelay store state under one mutex; requestResource reads
 * it back through the locking getters and hands it to a fresh loader. The callback has to be in
 * place when a load starts, not when it is scheduled.
 */
#include "tagmanager/container/TAGResourceLoaderScheduler.h"

#include <cstdio>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"
#include "tagmanager/core/TAGLog.h"

// Takes no lock: the timer holds the scheduler weakly, so no timer callback can be using the
// members once the last owner is gone.
TAGResourceLoaderScheduler::~TAGResourceLoaderScheduler() { cancelTimer(); }

std::shared_ptr<TAGResourceLoader::LoadCallback> TAGResourceLoaderScheduler::loadCallback() const {
  std::lock_guard lock(mutex_);
  return loadCallback_;
}

void TAGResourceLoaderScheduler::setLoadCallback(
    std::shared_ptr<TAGResourceLoader::LoadCallback> callback) {
  std::lock_guard lock(mutex_);
  loadCallback_ = std::move(callback);
}

std::optional<std::string> TAGResourceLoaderScheduler::ctfeServerAddress() const {
  std::lock_guard lock(mutex_);
  return ctfeServerAddress_;
}

void TAGResourceLoaderScheduler::setCtfeServerAddress(std::optional<std::string> address) {
  std::lock_guard lock(mutex_);
  ctfeServerAddress_ = std::move(address);
}

std::optional<std::string> TAGResourceLoaderScheduler::ctfeUrlPathAndQuery() const {
  std::lock_guard lock(mutex_);
  return ctfeUrlPathAndQuery_;
}

void TAGResourceLoaderScheduler::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
  std::lock_guard lock(mutex_);
  ctfeUrlPathAndQuery_ = std::move(pathAndQuery);
}

std::optional<std::string> TAGResourceLoaderScheduler::previousVersion() const {
  std::lock_guard lock(mutex_);
  return previousVersion_;
}

void TAGResourceLoaderScheduler::loadAfterDelay(double delayMillis,
                                                std::optional<std::string> previousVersion) {
  std::lock_guard lock(mutex_);
  char line[160];
  // Output is cut at 159 characters, so a very long container id shortens the log line and nothing
  // else.
  std::snprintf(line, sizeof line, "scheduleTask: containerId=%s delay=%f", containerId_.c_str(),
                delayMillis);
  TAGLog::verbose(line);
  cancelTimer();
  previousVersion_ = std::move(previousVersion);
  // Containers load on the main thread; the timer holds the scheduler weakly so that closing it
  // is enough to stop loading.
  std::weak_ptr<TAGResourceLoaderScheduler> weak = weak_from_this();
  // The timer takes seconds, so 1500 ms becomes 1.5.
  timer_ =
      platform::RunLoop::main().scheduleTimer(delayMillis / 1000, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->requestResource();
      });
}

void TAGResourceLoaderScheduler::requestResource() {
  // The mutex must not be held across this method, because the getters lock it and it is not
  // recursive. Settings are read one by one, so a change made during the delay still counts.
  auto callback = loadCallback();
  if (!callback) {
    throw platform::Exception(kIllegalStateException,
                              "Callback must be set before scheduleTaskWithDelay is called.");
  }
  auto loader = std::make_shared<TAGResourceLoader>(containerId_);
  loader->setCallback(std::move(callback));
  if (auto address = ctfeServerAddress()) {
    TAGLog::debug("Setting CTFE server address to " + *address);
    loader->setCtfeServerAddress(*address);
  }
  auto path = ctfeUrlPathAndQuery();
  if (path) TAGLog::debug("Setting CTFE url path to " + *path);
  loader->setCtfeUrlPathAndQuery(std::move(path));
  loader->setPreviousVersion(previousVersion());
  loader->loadResourceAsync();
}

void TAGResourceLoaderScheduler::close() {
  // Stops only a load still waiting: a loader already started runs on, and a later loadAfterDelay
  // schedules again.
  std::lock_guard lock(mutex_);
  cancelTimer();
}

bool TAGResourceLoaderScheduler::hasPendingLoad() const {
  std::lock_guard lock(mutex_);
  // A fired timer stays in timer_ until the next cancelTimer, so the pointer alone does not mean a
  // load is pending.
  return timer_ && timer_->isValid();
}

// Locks nothing itself; loadAfterDelay and close call it with the mutex held.
void TAGResourceLoaderScheduler::cancelTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}
