#pragma once

// How the app opens a container: the opener asks the manager for it, waits until its wait policy
// is satisfied or the time-out (2 s by default, on the Clock) passes, then hands the container to
// the notifier once.
//
// Open type 1 (kTAGOpenTypePreferFresh) waits for a container refreshed within the last 12 hours
// (a saved copy that recent, or any network result); open type 0
// (kTAGOpenTypePreferNonDefault) for any saved copy or network result. Openers of an id whose
// first opener still waits join its list and are served with it, in order; an id already open and
// served is handed over at once.
//
// Notifiers are called on the main thread (load results) or on the opening thread's run loop (the
// time-out timer), never with a lock held.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tagmanager/container/TAGContainerCallback.h"

class TAGManager;

enum TAGOpenType : int {
  kTAGOpenTypePreferNonDefault = 0,
  kTAGOpenTypePreferFresh = 1,
};

class TAGContainerOpenerNotifier {
 public:
  virtual ~TAGContainerOpenerNotifier() = default;
  virtual void containerAvailable(const std::shared_ptr<TAGContainer>& container) = 0;
};

class TAGContainerFuture {
 public:
  virtual ~TAGContainerFuture() = default;
  // Waits for the container, running the calling thread's run loop meanwhile.
  virtual std::shared_ptr<TAGContainer> get() = 0;
  virtual bool isDone() const = 0;
};

class TAGOpener : public std::enable_shared_from_this<TAGOpener> {
  struct Private {};

 public:
  static constexpr double kDefaultTimeout = 2.0;
  static constexpr double kExcessiveTimeout = 100.0;
  static double defaultTimeout() { return kDefaultTimeout; }

  // Opens the container and later calls the notifier's containerAvailable once. An empty id, a
  // null manager or a null notifier is logged ("containerId must be non-nil", "tagManager must be
  // non-nil", "notifier must be non-nil") and nothing is opened. The time-out is in seconds; none
  // means 2 s.
  static void openContainerWithId(const std::string& containerId,
                                  const std::shared_ptr<TAGManager>& tagManager, int openType,
                                  std::optional<double> timeout,
                                  std::shared_ptr<TAGContainerOpenerNotifier> notifier);
  // The same, answered by a future (null after the same errors).
  static std::shared_ptr<TAGContainerFuture> openContainerWithId(
      const std::string& containerId, const std::shared_ptr<TAGManager>& tagManager, int openType,
      std::optional<double> timeout);

  TAGOpener(Private, std::string containerId, std::shared_ptr<TAGManager> tagManager,
            std::optional<double> timeout, std::shared_ptr<TAGContainerOpenerNotifier> notifier);

  const std::string& containerId() const { return containerId_; }
  double timeout() const { return timeout_; }
  bool haveNotified() const;

  // Serves every notifier waiting for this opener's id, once.
  void callNotifiers(const std::shared_ptr<TAGContainer>& container);

 private:
  void openWithRefreshType(int refreshType);

  const std::string containerId_;
  const std::shared_ptr<TAGManager> tagManager_;
  const double timeout_;
  // Guards haveNotified_ and notifier_.
  mutable std::mutex mutex_;
  bool haveNotified_ = false;
  std::shared_ptr<TAGContainerOpenerNotifier> notifier_;
};
