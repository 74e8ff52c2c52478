/*
 * Takes hit addresses from callers, stores them, and sends them in batches while the network is
 * reachable and the store holds hits. A stored hit waits for the repeating timer, the initial
 * dispatch or an explicit call; the batch is then fetched, sent, and each reply decides whether
 * its hit is deleted, marked as failed or left alone. Changes of reachability, stored hits or
 * interval all pass through canScheduleDispatchChanged(), which starts or stops the timer. The
 * timer and the running operations belong to the hit thread, while the mutex guards the logger,
 * the wrapper settings and the last schedule state, which other threads may touch.
 */
#include "tagmanager/container/hits/TAGDispatcher.h"

#include "platform/foundation/Check.h"
#include "platform/foundation/Clock.h"
#include "platform/net/UploadAnswer.h"
#include "tagmanager/container/hits/TAGDispatchUtil.h"
#include "tagmanager/core/TAGValueEscapeUtil.h"

namespace {

platform::RunLoop& hitRunLoop() { return TAGDispatchUtil::thread().runLoop(); }

}  // namespace

std::shared_ptr<TAGDispatcher> TAGDispatcher::instance() {
  static auto* dispatcher = new std::shared_ptr<TAGDispatcher>(create());
  return *dispatcher;
}

// Setup happens here and not in the constructor because the callbacks need weak_from_this(), which
// is empty until a shared_ptr owns the object. Store and network have to exist before
// observeInputs(), which uses both.
std::shared_ptr<TAGDispatcher> TAGDispatcher::create() {
  std::shared_ptr<TAGDispatcher> dispatcher(new TAGDispatcher());
  dispatcher->rateLimiter_ =
      TAGRateLimiter::rateLimiterWithMaxTokens(kRateLimitMaxTokens, kRateLimitSecondsPerToken);
  // The store's opening is queued first, so it reports its hits before the initial dispatch.
  dispatcher->store_ = TAGDataProvider::create();
  dispatcher->network_ = TAGNetworking::create();
  dispatcher->observeInputs();
  dispatcher->initialDispatch();
  return dispatcher;
}

// Observers, delayed requests and the timer are registered elsewhere and would outlive the object.
// Their callbacks hold only weak references, so one already under way finds nothing to act on.
TAGDispatcher::~TAGDispatcher() {
  store_->hasHits().removeObserver(hasHitsToken_);
  network_->isReachable().removeObserver(reachableToken_);
  hitRunLoop().cancelPreviousPerformRequests(this);
  if (timer_) timer_->invalidate();
}

// The store may have opened on the hit thread before the observers were in place; its report
// would then be lost, and with it the timer. So the value before the opening (false) is taken as
// the last one seen, and the current value is checked against it once.
void TAGDispatcher::observeInputs() {
  lastCanScheduleDispatch_ = false;
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  auto changed = [weak](const platform::ObservedChange<bool>&) {
    if (auto self = weak.lock()) self->canScheduleDispatchChanged();
  };
  hasHitsToken_ = store_->hasHits().observe(platform::kObservingNew, changed);
  reachableToken_ = network_->isReachable().observe(platform::kObservingNew, changed);
  canScheduleDispatchChanged();
}

void TAGDispatcher::sendHitToUrl(const std::string& url) {
  // Asked before anything else, so a hit over the rate is dropped before it is wrapped, checked or
  // stored.
  if (!rateLimiter_->tokenAvailable()) return;
  std::string target = url;
  {
    // One lock covers both wrapper settings, so they are read as a pair; it is released before the
    // logging and storing below.
    std::lock_guard lock(mutex_);
    if (wrapperUrl_ && wrapperQueryParameter_) {
      target =
          *wrapperUrl_ + "?" + *wrapperQueryParameter_ + "=" + TAGValueEscapeUtil::urlEncode(url);
    }
  }
  // Checked after the wrapping, so the address judged is the one that will be requested.
  auto parsed = platform::URL::fromString(target);
  if (!parsed || !TAGNetOperation::isSendableURL(*parsed)) {
    TAGLog::warning("Hit url refused, only http and https URLs are sent: " + target);
    return;
  }
  TAGLog::verbose("Dispatch url: " + target);
  store_->addHitWithURLString(std::move(target));
}

// The longest address that still fits the store once wrapped. The 2 stands for "?" and "=", and
// the division by 3 allows for percent-encoding turning every byte into three. With 1000 bytes of
// store, a wrapper of 20 and a parameter of 3, this is (1000 - 25) / 3 = 325. A wrapper that uses
// up all the room gives 0.
std::size_t TAGDispatcher::maximumUrlBytes() const {
  const std::size_t stored = store_->maxHitBytes();
  std::lock_guard lock(mutex_);
  if (!wrapperUrl_ || !wrapperQueryParameter_) return stored;
  const std::size_t wrapping = wrapperUrl_->size() + 2 + wrapperQueryParameter_->size();
  return stored > wrapping ? (stored - wrapping) / 3 : 0;
}

std::shared_ptr<TAGLogger> TAGDispatcher::logger() const {
  std::lock_guard lock(mutex_);
  return logger_.lock();
}

void TAGDispatcher::setLogger(std::weak_ptr<TAGLogger> logger) {
  // The limiter gets its copy before the pointer is moved from below. Both hold it weakly, so the
  // caller has to keep the logger alive.
  rateLimiter_->setLogger(logger);
  std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}

std::optional<std::string> TAGDispatcher::wrapperUrl() const {
  std::lock_guard lock(mutex_);
  return wrapperUrl_;
}

void TAGDispatcher::setWrapperUrl(std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  wrapperUrl_ = std::move(url);
}

std::optional<std::string> TAGDispatcher::wrapperQueryParameter() const {
  std::lock_guard lock(mutex_);
  return wrapperQueryParameter_;
}

void TAGDispatcher::setWrapperQueryParameter(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  wrapperQueryParameter_ = std::move(name);
}

void TAGDispatcher::setDispatchInterval(double seconds) {
  // Stored before the check, which compares the running timer with the new interval.
  dispatchInterval_.store(seconds);
  canScheduleDispatchChanged();
}

bool TAGDispatcher::canDispatch() const {
  return network_->isReachable().value() && store_->hasHits().value();
}

bool TAGDispatcher::canScheduleDispatch() const { return dispatchInterval() > 0 && canDispatch(); }

// 0 stands for no timer, which differs from every interval that permits scheduling.
double TAGDispatcher::timerInterval() const {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  return timer_ ? timer_->interval() : 0;
}

// Sends one batch at a time: while operations are running, a further call ends with kNothingSent.
// With a callback the limit is a single hit, so the callback is called for one outcome and not
// once per hit of a batch.
void TAGDispatcher::dispatchWithCallback(Callback callback) {
  auto task = [self = shared_from_this(), callback = std::move(callback).share()] {
    if (!self->operations_.empty() || !self->canDispatch()) {
      if (callback) callback(kNothingSent);
      return;
    }
    std::size_t limit = callback ? 1 : self->maxRequestsPerDispatch();
    std::weak_ptr<TAGDispatcher> weak = self;
    self->store_->fetchNotRecentlyAttemptedHitsWithLimit(
        limit, [weak, callback](std::optional<std::vector<TAGHit>> hits) {
          auto self = weak.lock();
          // Every stored hit was attempted moments ago (or the store is unusable): the caller
          // still hears that nothing was sent.
          if (!self || !hits || hits->empty()) {
            if (callback) callback(kNothingSent);
            return;
          }
          for (const auto& hit : *hits) {
            auto url = platform::URL::fromString(hit.dispatchURL().value_or(""));
            // A hit whose address is missing or does not parse is handed over with an empty URL
            // instead of being skipped, so it gets an operation like the others.
            auto operation = self->network_->sendURL(
                url.value_or(platform::URL()), [weak, hit, callback](TAGNetOperation& operation) {
                  if (auto self = weak.lock()) {
                    self->handleReply(hit, operation, callback);
                  } else if (callback) {
                    callback(kNothingSent);  // the dispatcher went away meanwhile
                  }
                });
            // The set marks the batch as running; handleReply() takes each operation out, and the
            // next batch can start once it is empty.
            self->operations_.insert(std::move(operation));
          }
        });
  };
  TAGDispatchUtil::background(std::move(task), false);
}

// Settles one hit. A refusal for good, an accepted answer or a first failure more than
// kGiveUpInterval ago removes it from the store, and kDelivered is reported for all three: it
// means the hit is done with, not that the server took it. A hit that has never failed has no
// first failure and so cannot be given up.
void TAGDispatcher::handleReply(const TAGHit& hit, TAGNetOperation& operation,
                                const std::function<void(int)>& callback) {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  // The operation leaves the set first, so a callback may start the next dispatch at once.
  operations_.erase(operation.shared_from_this());
  const auto verdict =
      operation.response()
          ? platform::net::classifyUploadAnswer(operation.response()->statusCode(),
                                                operation.response()->allHeaderFields(), false)
          : platform::net::classifyUploadAnswer(nullptr, std::nullopt);
  // Measured as the clock reads now: never from the future, nor from before the hit was made.
  const auto now = platform::Clock::current()->now();
  auto firstFailure = hit.dispatchTime();
  bool givenUp = firstFailure && now.timeIntervalSince(platform::net::pastStamp(
                                     *firstFailure, now, hit.timestamp())) > kGiveUpInterval;
  int outcome = kNothingSent;
  if (verdict.decision == platform::net::UploadDecision::SetAside) {
    // The service says it can never take this hit: sending it again would not change that.
    TAGLog::warning("The server refused hit (HTTP " + std::to_string(verdict.status) +
                    "); dropping it: " + hit.dispatchURL().value_or("(missing URL)"));
    store_->deleteHits({hit});
    outcome = kDelivered;
  } else if (verdict.decision == platform::net::UploadDecision::Accept || givenUp) {
    if (auto url = hit.dispatchURL()) TAGLog::verbose("Successfully sent hit: " + *url);
    store_->deleteHits({hit});
    outcome = kDelivered;
  } else if (!operation.isCancelled() && network_->isReachable().value()) {
    // Reached only when the network is up and the operation was not cancelled. Otherwise the
    // failure says nothing about the hit, which stays unmarked, is not held back by the retry
    // delay, and is reported as kNothingSent.
    TAGLog::verbose("Failed to send hit: " + hit.dispatchURL().value_or("(missing URL)"));
    store_->updateFailedHits({hit});
    outcome = kFailed;
  }
  // Called last, after the store was told about the hit, so a dispatch started from the callback
  // queues its fetch behind that change.
  if (callback) callback(outcome);
}

// May be called from any thread. The exchange gives each call the state its predecessor left,
// while the decision is made on the hit thread from the values valid by then.
// canScheduleDispatch() runs under the mutex here, so it must not lock that mutex itself.
void TAGDispatcher::canScheduleDispatchChanged() {
  bool old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(lastCanScheduleDispatch_, canScheduleDispatch());
  }
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  TAGDispatchUtil::background(
      [weak, old] {
        auto self = weak.lock();
        if (!self) return;
        bool now = self->canScheduleDispatch();
        // A timer that already fits is left running, so its countdown does not start over.
        // Changing the interval from 120 to 30 leaves old and now both true, but 120 differs from
        // 30 and the timer is replaced.
        if (old != now || (now && self->timerInterval() != self->dispatchInterval())) {
          self->rescheduleDispatch();
        }
      },
      false);
}

// Gives hits left from an earlier run an early chance, ahead of the first timer tick. The
// dispatcher's address is the key of the request, so a reschedule before the delay is over cancels
// it.
void TAGDispatcher::initialDispatch() {
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  TAGDispatchUtil::background(
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        hitRunLoop().performAfterDelay(self.get(), kInitialDispatchDelay, [weak] {
          if (auto self = weak.lock()) self->timerFired();
        });
      },
      false);
}

// Clears the delayed request and the old timer before starting another, so at most one timer runs.
// When scheduling is not possible it only clears, which is how losing the network or emptying the
// store stops the timer.
void TAGDispatcher::rescheduleDispatch() {
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  TAGDispatchUtil::background(
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        hitRunLoop().cancelPreviousPerformRequests(self.get());
        self->cancelTimer();
        if (self->canScheduleDispatch()) self->startTimer();
      },
      false);
}

// Call cancelTimer() first: overwriting timer_ would drop the handle of a timer not yet
// invalidated. The weak capture keeps the run loop from holding the dispatcher alive.
void TAGDispatcher::startTimer() {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  timer_ = hitRunLoop().scheduleTimer(dispatchInterval(), true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) self->timerFired();
  });
}

void TAGDispatcher::cancelTimer() {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  if (timer_) timer_->invalidate();
  timer_.reset();
}

// Checked again because the state may have changed since the timer was set, with the reschedule
// still waiting in the queue.
void TAGDispatcher::timerFired() {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  if (canScheduleDispatch()) dispatch();
}
