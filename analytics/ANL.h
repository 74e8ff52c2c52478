#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "analytics/ANLDispatchSender.h"
#include "analytics/ANLLogger.h"
#include "analytics/ANLTracker.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/Observable.h"

// The analytics tracker's entry point: the process-wide owner of the named trackers, the default
// tracker, the dispatcher, the logger and the switches (opt-out, dry run, uncaught-exception
// tracking, dispatch interval). Any thread may call; one recursive lock guards the fields.
// Operations callers use record their usage letter (ANLUsageTracker).
class ANL {
 public:
  // The singleton. It is published before it makes its dispatcher, so a dispatcher that asks for
  // it while being made (to observe opt-out) gets the instance being set up.
  static std::shared_ptr<ANL> sharedInstance();
  // The thread "ANLThread", started on first use; it runs its run loop for the life of the
  // process. The dispatcher and the hit stores do all their work there.
  static platform::Thread& thread();
  // The logger every analytics class writes through (ANLLog).
  static std::shared_ptr<ANLLogger> sharedLogger();

  // How the singleton makes its dispatcher (the batching dispatcher, which follows the opt-out
  // switch, unless a test installs another). A factory that answers null leaves ANL without a
  // dispatcher: operations that forward to it do nothing.
  using DispatcherFactory = std::function<std::shared_ptr<ANLDispatchSender>()>;
  static void setDispatcherFactory(DispatcherFactory factory);

  ~ANL();
  ANL(const ANL&) = delete;
  ANL& operator=(const ANL&) = delete;

  // The dispatcher, made on first use; null when it cannot be made (logged).
  std::shared_ptr<ANLDispatchSender> dispatcher();
  void setDispatcher(std::shared_ptr<ANLDispatchSender> dispatcher);

  // The tracker registered under the name (trimmed of blanks and line breaks), or a new one for
  // the tracking id; the first tracker made becomes the default. Null for an empty name.
  std::shared_ptr<ANLTracker> trackerWithName(std::string_view name, const std::string& trackingId);
  std::shared_ptr<ANLTracker> trackerWithTrackingId(const std::string& trackingId);
  void removeTrackerByName(const std::string& name);
  // Not owned: a default tracker that is no longer registered nor held elsewhere is gone.
  std::shared_ptr<ANLTracker> defaultTracker();
  void setDefaultTracker(const std::shared_ptr<ANLTracker>& tracker);
  std::map<std::string, std::shared_ptr<ANLTracker>> trackers() const;
  void setTrackers(std::map<std::string, std::shared_ptr<ANLTracker>> trackers);

  std::string clientId();
  double dispatchInterval();
  void setDispatchInterval(double seconds);
  void dispatch();
  void dispatchWithCompletionHandler(ANLDispatchCompletionHandler handler);

  bool trackUncaughtExceptions();
  void setTrackUncaughtExceptions(bool track);
  bool dryRun();
  // Passed on to the connection class: requests are built but nothing is sent.
  void setDryRun(bool dryRun);
  bool optOut();
  void setOptOut(bool optOut);
  // Observers hear every change of opt-out, on the thread that set it (the dispatcher deletes
  // the stored hits when it is turned on).
  platform::Observable<bool>& optOutObservable() { return optOut_; }

  std::shared_ptr<ANLLogger> logger();
  void setLogger(std::shared_ptr<ANLLogger> logger);

  // Empties the trackers and the default tracker, drops the dispatcher (after setting its
  // interval to -1), waits for the work queued on "ANLThread" and deletes the stored hits.
  // Logger and switches keep their values.
  void reset();

 private:
  ANL() = default;
  void init();
  std::shared_ptr<ANLDispatchSender> dispatcherLocked();

  // Guards the settings, the dispatcher and the trackers below.
  mutable std::recursive_mutex mutex_;
  bool trackUncaughtExceptions_ = false;
  bool dryRun_ = false;
  platform::Observable<bool> optOut_{false};
  std::shared_ptr<ANLDispatchSender> dispatcher_;
  std::map<std::string, std::shared_ptr<ANLTracker>> trackers_;
  std::weak_ptr<ANLTracker> defaultTracker_;
};
