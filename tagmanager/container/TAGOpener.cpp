/*
 * Opens a container and tells the waiting notifiers once it is good enough to use, or once the
 * time-out has passed. An opener puts its notifier in a process-wide table, opens the container
 * with a policy as its callback, and sets a timer; whichever of policy and timer comes first takes
 * the list and serves it. Later requests for an id still waiting join the existing list, and those
 * for an id already served are answered at once. The future form is the same path with a notifier
 * that fills the future.
 */
#include "tagmanager/container/TAGOpener.h"

#include <cstdio>
#include <map>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/core/TAGLog.h"

namespace {

using NotifierList = std::vector<std::shared_ptr<TAGContainerOpenerNotifier>>;

// Notifiers still waiting, by container id, each list with the opener that serves it: an opener
// whose container closed before it served its list (its time-out still to come) never takes the
// list a later opener of the id made.
struct WaitingNotifiers {
  struct Waiting {
    // Compared by address to tell whose list this is, and never dereferenced.
    const TAGOpener* opener;
    NotifierList notifiers;
  };
  // Guards the table.
  std::mutex mutex;
  std::map<std::string, Waiting> table;
};

WaitingNotifiers& waitingNotifiers() {
  static WaitingNotifiers shared;
  return shared;
}

double nowSeconds() { return platform::Clock::current()->now().timeIntervalSince1970(); }

// Serves the opener's notifiers when a refresh of the given kinds completes.
class TAGWaitPolicy : public TAGContainerCallback {
 public:
  // The strong reference matters: openContainerWithId keeps no opener after it returns, so the
  // policy and the timer are what hold it.
  explicit TAGWaitPolicy(std::shared_ptr<TAGOpener> opener) : opener_(std::move(opener)) {}
  void containerRefreshBegin(const std::shared_ptr<TAGContainer>&, int) override {}

 protected:
  std::shared_ptr<TAGOpener> opener_;
};

// Waits for a container refreshed after a given time (a recent saved copy), or any network
// result.
class TAGWaitForFresh final : public TAGWaitPolicy {
 public:
  TAGWaitForFresh(std::shared_ptr<TAGOpener> opener, double oldestTimeToBeFresh)
      : TAGWaitPolicy(std::move(opener)), oldestTimeToBeFresh_(oldestTimeToBeFresh) {}

  void containerRefreshSuccess(const std::shared_ptr<TAGContainer>& container,
                               int refreshType) override {
    // A saved copy that is too old is passed over, and the wait goes on for the network or the
    // timer. A network success after a fresh saved copy is harmless, since callNotifiers serves
    // once.
    if (refreshType == kTAGContainerCallbackRefreshTypeNetwork || isFresh(*container)) {
      opener_->callNotifiers(container);
    }
  }
  void containerRefreshFailure(const std::shared_ptr<TAGContainer>& container, int,
                               int refreshType) override {
    // A missing saved copy does not end the wait, as the network may still deliver. A network
    // failure does end it, and the notifiers get the container with whatever it holds.
    if (refreshType == kTAGContainerCallbackRefreshTypeNetwork) opener_->callNotifiers(container);
  }
  bool isFresh(const TAGContainer& container) const {
    // Both sides are in milliseconds, and a container refreshed exactly at the limit does not
    // count as fresh.
    return oldestTimeToBeFresh_ < container.lastRefreshTime();
  }

 private:
  const double oldestTimeToBeFresh_;
};

// Waits for any saved copy or network result.
class TAGWaitForNonDefaultRefresh final : public TAGWaitPolicy {
 public:
  using TAGWaitPolicy::TAGWaitPolicy;
  // The refresh type is not looked at: the first success of either kind serves the notifiers.
  void containerRefreshSuccess(const std::shared_ptr<TAGContainer>& container, int) override {
    opener_->callNotifiers(container);
  }
  void containerRefreshFailure(const std::shared_ptr<TAGContainer>& container, int,
                               int refreshType) override {
    if (refreshType == kTAGContainerCallbackRefreshTypeNetwork) opener_->callNotifiers(container);
  }
};

class TAGContainerFutureImpl final : public TAGContainerFuture {
 public:
  std::shared_ptr<TAGContainer> get() override {
    // Runs this thread's loop instead of blocking, because the opener's timer sits on the loop of
    // the thread that opened the container, often this same one. The lock is not held meanwhile,
    // so setContainer can get through from another thread.
    auto& loop = platform::RunLoop::current();
    while (!isDone()) loop.runUntil([this] { return isDone(); }, 0.1);
    std::lock_guard lock(mutex_);
    return container_;
  }
  bool isDone() const override {
    std::lock_guard lock(mutex_);
    return container_ != nullptr;
  }
  void setContainer(std::shared_ptr<TAGContainer> container) {
    std::lock_guard lock(mutex_);
    container_ = std::move(container);
  }

 private:
  // Guards container_.
  mutable std::mutex mutex_;
  std::shared_ptr<TAGContainer> container_;
};

class TAGFutureNotifier final : public TAGContainerOpenerNotifier {
 public:
  explicit TAGFutureNotifier(std::shared_ptr<TAGContainerFutureImpl> future)
      : future_(std::move(future)) {}
  void containerAvailable(const std::shared_ptr<TAGContainer>& container) override {
    future_->setContainer(container);
  }

 private:
  std::shared_ptr<TAGContainerFutureImpl> future_;
};

// The argument checks both open calls share; false after the error line.
bool validArguments(const std::string& containerId, const std::shared_ptr<TAGManager>& tagManager) {
  if (containerId.empty()) {
    TAGLog::error("containerId must be non-nil");
    return false;
  }
  if (!tagManager) {
    TAGLog::error("tagManager must be non-nil");
    return false;
  }
  return true;
}

int refreshTypeForOpenType(int openType) {
  // Every open type other than kTAGOpenTypePreferNonDefault, unknown values included, waits for a
  // fresh container.
  return openType == kTAGOpenTypePreferNonDefault ? kTAGContainerCallbackRefreshTypeSaved
                                                  : kTAGContainerCallbackRefreshTypeNetwork;
}

}  // namespace

void TAGOpener::openContainerWithId(const std::string& containerId,
                                    const std::shared_ptr<TAGManager>& tagManager, int openType,
                                    std::optional<double> timeout,
                                    std::shared_ptr<TAGContainerOpenerNotifier> notifier) {
  if (!validArguments(containerId, tagManager)) return;
  if (!notifier) return TAGLog::error("notifier must be non-nil");
  auto opener =
      std::make_shared<TAGOpener>(Private{}, containerId, tagManager, timeout, std::move(notifier));
  opener->openWithRefreshType(refreshTypeForOpenType(openType));
}

std::shared_ptr<TAGContainerFuture> TAGOpener::openContainerWithId(
    const std::string& containerId, const std::shared_ptr<TAGManager>& tagManager, int openType,
    std::optional<double> timeout) {
  // Checked here as well, so that bad arguments give null and not a future that nothing would ever
  // fill.
  if (!validArguments(containerId, tagManager)) return nullptr;
  auto future = std::make_shared<TAGContainerFutureImpl>();
  openContainerWithId(containerId, tagManager, openType, timeout,
                      std::make_shared<TAGFutureNotifier>(future));
  return future;
}

TAGOpener::TAGOpener(Private, std::string containerId, std::shared_ptr<TAGManager> tagManager,
                     std::optional<double> timeout,
                     std::shared_ptr<TAGContainerOpenerNotifier> notifier)
    : containerId_(std::move(containerId)),
      tagManager_(std::move(tagManager)),
      timeout_(timeout.value_or(kDefaultTimeout)),
      notifier_(std::move(notifier)) {
  // An excessive time-out is only warned about and still used as given. A very long number is cut
  // off to fit the line.
  if (timeout && *timeout >= kExcessiveTimeout) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "Excessive timeout detected (%f). Timeout should be in seconds.", *timeout);
    TAGLog::warning(line);
  }
}

bool TAGOpener::haveNotified() const {
  std::lock_guard lock(mutex_);
  return haveNotified_;
}

// Takes one of three ways. If the container is open and its list still waits, the notifier joins
// that list; if it is open with no list, the notifier is served at once; if it is not open, this
// opener makes the list, opens the container and starts the timer.
void TAGOpener::openWithRefreshType(int refreshType) {
  const double start = nowSeconds();
  std::shared_ptr<TAGContainer> container;
  std::shared_ptr<TAGContainerOpenerNotifier> notifyNow;
  bool startTimer = false;
  {
    auto& waiting = waitingNotifiers();
    // Held across the lookup and the change to the table, so two requests for an id cannot both
    // open it. A notifier either joins a list before callNotifiers takes it, or finds the list
    // gone and is served directly.
    std::lock_guard lock(waiting.mutex);
    container = tagManager_->getContainerById(containerId_);
    auto list = waiting.table.find(containerId_);
    if (container && list != waiting.table.end()) {
      // The opener that made the list serves this notifier too.
      list->second.notifiers.push_back(std::move(notifier_));
      return;
    }
    if (container) {
      notifyNow = std::move(notifier_);
    } else {
      // Listed before the container opens, so a result reported early from another thread finds
      // the list. The table's lock is still held during the opening and is not recursive, so
      // loading must not report a result on this thread before openContainerById returns.
      waiting.table[containerId_] = {this, NotifierList{std::move(notifier_)}};
      std::shared_ptr<TAGContainerCallback> policy;
      if (refreshType == kTAGContainerCallbackRefreshTypeNetwork) {
        // The start is in seconds and the period in milliseconds. With a start of 1,000 s and a
        // period of 200,000 ms the limit is 800,000, and a copy refreshed at 800,001 is fresh.
        policy = std::make_shared<TAGWaitForFresh>(
            shared_from_this(), start * 1000 - TAGContainer::refreshPeriodOnSuccess());
      } else {
        policy = std::make_shared<TAGWaitForNonDefaultRefresh>(shared_from_this());
      }
      container = tagManager_->openContainerById(containerId_, std::move(policy));
      startTimer = true;
    }
  }
  // Called with the table's lock released, so the notifier may itself open containers.
  if (notifyNow) return notifyNow->containerAvailable(container);
  if (!startTimer) return;
  // The timer is never cancelled; firing after the notifiers were served does nothing.
  const double remaining = std::max(0.0, timeout_ - (nowSeconds() - start));
  auto self = shared_from_this();
  // The calling thread's loop must run for the time-out to take effect. The capture keeps opener
  // and container alive until the timer fires, even when the notifiers were served long before.
  platform::RunLoop::current().scheduleTimer(
      remaining, false, [self, container](platform::Timer&) { self->callNotifiers(container); });
}

void TAGOpener::callNotifiers(const std::shared_ptr<TAGContainer>& container) {
  {
    std::lock_guard lock(mutex_);
    if (haveNotified_) return;
    // Set before the list is taken, so when policy and timer arrive together on two threads, only
    // the first goes on.
    haveNotified_ = true;
  }
  NotifierList notifiers;
  {
    auto& waiting = waitingNotifiers();
    std::lock_guard lock(waiting.mutex);
    if (auto found = waiting.table.find(containerId_);
        found != waiting.table.end() && found->second.opener == this) {
      notifiers = std::move(found->second.notifiers);
      waiting.table.erase(found);
    }
  }
  // Both locks are free by now and the list is out of the table, so a notifier that opens the same
  // id again is not added to the list being walked.
  for (const auto& notifier : notifiers) notifier->containerAvailable(container);
}
