/*
 * Holds the analytics singleton and forwards its operations to the dispatcher and the trackers.
 * Most operations record their use, take the instance's recursive lock and fetch the dispatcher
 * through dispatcherLocked(), which makes it on first need. The class lock covers making the
 * singleton, and a third lock covers the dispatcher factory. Hits and their storage are handled on
 * one long-lived thread, so code here must not wait for that thread while holding a lock its work
 * may want.
 */
#include "analytics/ANL.h"

#include "analytics/ANLBatchingDispatcher.h"
#include "analytics/ANLDataStore.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLTrackerImpl.h"
#include "analytics/ANLURLConnection.h"
#include "analytics/ANLUncaughtExceptionHandler.h"
#include "analytics/ANLUsageTracker.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PendingRecords.h"

namespace {

// Guards gInstance.
std::recursive_mutex gClassMutex;
std::shared_ptr<ANL> gInstance;

// Guards gFactory.
std::mutex gFactoryMutex;
ANL::DispatcherFactory gFactory;

std::shared_ptr<ANLDispatchSender> makeDispatcher() {
  // The factory is copied under the lock and called after it is released. The mutex is not
  // recursive, so a factory that called setDispatcherFactory() would otherwise lock it twice.
  ANL::DispatcherFactory factory;
  {
    std::lock_guard lock(gFactoryMutex);
    factory = gFactory;
  }
  if (factory) return factory();
  return ANLBatchingDispatcher::dispatcher();
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  auto first = text.find_first_not_of(kBlanks);
  // Text of blanks alone gives an empty string. For "  ab " first is 2 and last is 3, so two
  // characters are taken from index 2.
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

// A campaign hit goes out through the tracker of its tracking id, like any other hit. It leaves
// "ANLThread" first: making a tracker takes the singleton's lock, whose holders may wait for that
// thread.
void sendCampaignHit(const std::string& trackingId, platform::ValueMap hit) {
  platform::dispatchGlobal([trackingId, hit = std::move(hit)] {
    // An empty tracking id gets no tracker, and the hit is dropped.
    if (auto tracker = ANL::sharedInstance()->trackerWithTrackingId(trackingId)) tracker->send(hit);
  });
}

}  // namespace

std::shared_ptr<ANL> ANL::sharedInstance() {
  // Recursive, because init() below may come back here on the same thread; other threads wait
  // until init() is done.
  std::lock_guard lock(gClassMutex);
  if (!gInstance) {
    // The constructor is private, so std::make_shared could not reach it.
    gInstance.reset(new ANL());
    gInstance->init();
  }
  return gInstance;
}

platform::Thread& ANL::thread() {
  // Never destroyed: work may still be queued there while the process exits.
  static platform::Thread* thread = [] {
    auto* made = new platform::Thread("ANLThread");
    // The records of hits the collector took are written here: an interrupt that waits for them
    // runs on another thread.
    made->perform([] { platform::PendingRecords::keepInterruptsOffThisThread(); });
    return made;
  }();
  return *thread;
}

std::shared_ptr<ANLLogger> ANL::sharedLogger() { return ANLLog::logger(); }

void ANL::setDispatcherFactory(DispatcherFactory factory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(factory);
}

ANL::~ANL() = default;

void ANL::init() {
  // Asking for the dispatcher is what creates it, so the singleton normally has one from the
  // start.
  if (!dispatcher()) ANLLogError("Dispatcher initialization failed: (null)");
  auto defaults = platform::UserDefaults::standardUserDefaults();
  // Written only when absent, so later launches keep the time of the first one.
  if (defaults->objectForKey("ANLFirstInitTimeStamp").isNull()) {
    defaults->setObject(platform::Clock::current()->now(), "ANLFirstInitTimeStamp");
    defaults->synchronize();
  }
}

// Call with mutex_ held. A failed attempt stores nothing, so the next call tries again and may log
// again.
std::shared_ptr<ANLDispatchSender> ANL::dispatcherLocked() {
  if (!dispatcher_) {
    dispatcher_ = makeDispatcher();
    if (!dispatcher_) ANLLogError("Cannot initiate dispatcher: (null)");
    // The singleton lives as long as the process: it outlives every dispatcher it observes.
    if (auto batching = std::dynamic_pointer_cast<ANLBatchingDispatcher>(dispatcher_)) {
      batching->observeOptOut(optOut_);
      batching->setCampaignHitSender(&sendCampaignHit);
    }
  }
  return dispatcher_;
}

std::shared_ptr<ANLDispatchSender> ANL::dispatcher() {
  std::lock_guard lock(mutex_);
  return dispatcherLocked();
}

void ANL::setDispatcher(std::shared_ptr<ANLDispatchSender> dispatcher) {
  std::lock_guard lock(mutex_);
  // The given dispatcher is not hooked up to opt-out or campaign hits. After a null, the next use
  // makes a new one.
  dispatcher_ = std::move(dispatcher);
}

// The trimmed name is the key, so " main " and "main" share one tracker. When the name is known,
// the tracking id passed in is ignored and the tracker keeps its own.
std::shared_ptr<ANLTracker> ANL::trackerWithName(std::string_view name,
                                                 const std::string& trackingId) {
  std::string key = trimmed(name);
  if (key.empty()) {
    ANLLogError("Nil or empty name supplied. Cannot create tracker.");
    return nullptr;
  }
  ANLUsageTracker::trackAction("trackerWithName:trackingId:");
  std::lock_guard lock(mutex_);
  if (auto found = trackers_.find(key); found != trackers_.end()) return found->second;
  auto tracker = ANLTrackerImpl::trackerWithDispatcher(dispatcherLocked(), key);
  if (!tracker) return nullptr;
  tracker->anl_set(kANLTrackingId, trackingId);
  trackers_[key] = tracker;
  // The weak pointer is also empty once an earlier default tracker is gone, so a later new tracker
  // can take its place.
  if (!defaultTracker_.lock()) defaultTracker_ = tracker;
  return tracker;
}

std::shared_ptr<ANLTracker> ANL::trackerWithTrackingId(const std::string& trackingId) {
  // The id serves as the name too, so asking again for the same id finds the same tracker.
  return trackerWithName(trackingId, trackingId);
}

void ANL::removeTrackerByName(const std::string& name) {
  ANLUsageTracker::trackAction("removeTrackerByName:");
  std::lock_guard lock(mutex_);
  // The name is matched as given, without trimming, so callers pass the trimmed form.
  auto found = trackers_.find(name);
  if (found == trackers_.end()) return;
  // This copy keeps the tracker alive after it is erased, for the comparison with the default.
  auto tracker = found->second;
  trackers_.erase(tracker->name());
  if (defaultTracker_.lock() == tracker) defaultTracker_.reset();
}

std::shared_ptr<ANLTracker> ANL::defaultTracker() {
  ANLUsageTracker::trackAction("defaultTracker");
  std::lock_guard lock(mutex_);
  return defaultTracker_.lock();
}

void ANL::setDefaultTracker(const std::shared_ptr<ANLTracker>& tracker) {
  ANLUsageTracker::trackAction("setDefaultTracker:");
  std::lock_guard lock(mutex_);
  defaultTracker_ = tracker;
}

std::map<std::string, std::shared_ptr<ANLTracker>> ANL::trackers() const {
  std::lock_guard lock(mutex_);
  // A copy, so callers can go through it without the lock and do not see later changes.
  return trackers_;
}

void ANL::setTrackers(std::map<std::string, std::shared_ptr<ANLTracker>> trackers) {
  std::lock_guard lock(mutex_);
  // The default tracker is not touched, but it expires if only the old map held it.
  trackers_ = std::move(trackers);
}

std::string ANL::clientId() {
  ANLUsageTracker::trackAction("clientId");
  std::lock_guard lock(mutex_);
  auto dispatcher = dispatcherLocked();
  return dispatcher ? dispatcher->clientId() : std::string();
}

double ANL::dispatchInterval() {
  ANLUsageTracker::trackAction("dispatchInterval");
  std::lock_guard lock(mutex_);
  auto dispatcher = dispatcherLocked();
  return dispatcher ? dispatcher->dispatchInterval() : 0;
}

void ANL::setDispatchInterval(double seconds) {
  ANLUsageTracker::trackAction("setDispatchInterval:");
  std::lock_guard lock(mutex_);
  if (auto dispatcher = dispatcherLocked()) dispatcher->setDispatchInterval(seconds);
}

void ANL::dispatch() {
  ANLUsageTracker::trackAction("dispatch");
  std::lock_guard lock(mutex_);
  if (auto dispatcher = dispatcherLocked()) dispatcher->dispatch();
}

void ANL::dispatchWithCompletionHandler(ANLDispatchCompletionHandler handler) {
  ANLUsageTracker::trackAction("dispatchWithCompletionHandler:");
  std::lock_guard lock(mutex_);
  if (auto dispatcher = dispatcherLocked()) {
    dispatcher->dispatchWithCompletionHandler(std::move(handler));
  } else if (handler) {
    // No dispatcher could be made: nothing goes out.
    platform::dispatchMain([handler = std::move(handler).share()] { handler(kANLDispatchNoData); });
  }
}

bool ANL::trackUncaughtExceptions() {
  ANLUsageTracker::trackAction("trackUncaughtExceptions");
  std::lock_guard lock(mutex_);
  return trackUncaughtExceptions_;
}

void ANL::setTrackUncaughtExceptions(bool track) {
  ANLUsageTracker::trackAction("setTrackUncaughtExceptions:");
  std::lock_guard lock(mutex_);
  // The handler is installed or removed at each call, even when the value stays the same.
  if (track) {
    ANLInstallUncaughtExceptionHandler();
  } else {
    ANLUninstallUncaughtExceptionHandler();
  }
  trackUncaughtExceptions_ = track;
}

bool ANL::dryRun() {
  ANLUsageTracker::trackAction("dryRun");
  std::lock_guard lock(mutex_);
  return dryRun_;
}

void ANL::setDryRun(bool dryRun) {
  ANLUsageTracker::trackAction("setDryRun:");
  std::lock_guard lock(mutex_);
  dryRun_ = dryRun;
  ANLURLConnection::setDryRun(dryRun);
}

bool ANL::optOut() {
  ANLUsageTracker::trackAction("optOut");
  // Read without mutex_, unlike the other switches.
  return optOut_.value();
}

void ANL::setOptOut(bool optOut) {
  ANLUsageTracker::trackAction("setOptOut:");
  std::lock_guard lock(mutex_);
  // Observers run inside this call with mutex_ held. They may call back into ANL on this thread,
  // but must not wait for another thread that needs the lock.
  optOut_.set(optOut);
}

std::shared_ptr<ANLLogger> ANL::logger() {
  ANLUsageTracker::trackAction("logger");
  return ANLLog::logger();
}

void ANL::setLogger(std::shared_ptr<ANLLogger> logger) {
  std::lock_guard lock(mutex_);
  // Setting the logger already in use does nothing and is not recorded as a use.
  if (logger == ANLLog::logger()) return;
  ANLUsageTracker::trackAction("setLogger:");
  ANLLog::setLogger(std::move(logger));
}

void ANL::reset() {
  {
    std::lock_guard lock(mutex_);
    // Locks mutex_ again, which the recursive lock allows. It goes through dispatcherLocked(), so
    // a dispatcher is made if there was none.
    setDispatchInterval(-1.0);
    trackers_.clear();
    defaultTracker_.reset();
    dispatcher_.reset();
  }
  // Runs after the block above has released mutex_: queued work may need that lock, and waiting
  // with it held could block both threads. The files are deleted only after that work, which might
  // still use them.
  thread().perform([] {}, true);
  for (const char* name : {ANLDataStore::kOldFileName, ANLDataStore::kFileName}) {
    if (auto path = ANLDataStore::databaseFullPath(name)) ANLDataStore::removeDatabaseFiles(*path);
  }
}
