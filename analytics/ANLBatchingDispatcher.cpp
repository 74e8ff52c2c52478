/*
 * Queues analytics hits in a persistent store and sends them to the collector, singly or in
 * batches. A queued hit moves to the ANL thread, is sampled, numbered and saved; setHasHits then
 * starts a repeating timer whose firing leads through dispatchOnThread and hitsForDispatch to
 * sendHits. The answer decides whether the hits are deleted, stamped for a later retry or left as
 * they were. connection_ marks the request in flight and keeps a second one from starting. Flags
 * read from several threads are guarded by mutex_, while timer_ and the stored hits are worked on
 * from the ANL thread.
 */
#include "analytics/ANLBatchingDispatcher.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "analytics/ANL.h"
#include "analytics/ANLAnalyticsPropertiesStore.h"
#include "analytics/ANLCollectionSettings.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLHitUtil.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLTrackerModel.h"
#include "platform/app/Application.h"
#include "platform/app/BackgroundTime.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PendingRecords.h"
#include "platform/foundation/URL.h"
#include "platform/net/RequestedWaits.h"
#include "platform/net/UploadAnswer.h"
#include "platform/net/UploadBudget.h"

using platform::Value;
using platform::ValueMap;

namespace {

// Shorter single-hit payloads go by GET.
constexpr std::size_t kMaxGetPayload = 2000;
constexpr double kInitialDispatchDelay = 1.0;
// A refused hit waits a minute before it is sent again, twice as long after each further refusal,
// at most an hour; it is given up when refused again four hours or more after its first refusal.
constexpr double kFirstRetryDelay = 60.0;
constexpr double kLongestRetryDelay = 3600.0;
constexpr double kGiveUpWindow = 4 * 3600.0;

// Wall-clock seconds, so they can jump when the clock is set; reanchorWait and ageReference deal
// with that.
double now() { return platform::Clock::current()->now().timeIntervalSinceReferenceDate(); }

// The wait after a hit's `failures`-th refusal.
double retryDelayAfter(std::int64_t failures) {
  // Refusals 1, 2 and 3 give 60, 120 and 240 s; the seventh would give 3840 and is capped at 3600.
  // The clamp treats a stored count below 1 as the first refusal and keeps the power bounded.
  return std::min(
      kFirstRetryDelay *
          std::pow(2.0, static_cast<double>(std::clamp<std::int64_t>(failures, 1, 32) - 1)),
      kLongestRetryDelay);
}

// A refused hit's first refusal, as the clock reads at `time` (platform::net::pastStamp): never
// later than now, never earlier than the hit itself.
double firstRefusal(const ANLStoredHit& hit, double time) {
  // A hit without a stamp is being refused for the first time, so the present moment stands in for
  // it.
  const Value* first = hit.parameters.find(kANLFirstFailureKey);
  const auto stamp = platform::Date::fromReference(first ? first->doubleOr(time) : time);
  return platform::net::pastStamp(stamp, platform::Date::fromReference(time), hit.timestamp)
      .timeIntervalSinceReferenceDate();
}

// Whether a refused hit's wait was stamped later than now (the clock ran ahead, or was set back):
// it then runs again from now, first refusal included.
bool reanchorWait(ANLStoredHit& hit, double time) {
  const Value* retry = hit.parameters.find(kANLRetryTimeKey);
  const Value* count = hit.parameters.find(kANLFailureCountKey);
  if (!retry) return false;
  const double delay = retryDelayAfter(count ? count->intOr(1) : 1);
  // The retry time less its delay is the moment the refusal was stamped. With two refusals (120 s)
  // and a retry time of 5000, that is 4880; at time 1000 it lies ahead, so the retry moves to
  // 1120. A retry time of 1100 gives 980 and stays as it is.
  if (retry->doubleOr(0) - delay <= time) return false;
  hit.parameters.set(kANLFirstFailureKey, firstRefusal(hit, time));
  hit.parameters.set(kANLRetryTimeKey, time + delay);
  return true;
}

// Only the string "0" selects the plain URL; a missing key or a value of another type means the
// secure one.
bool isPlain(const ANLStoredHit& hit) {
  const Value* useSecure = hit.parameters.find(kANLUseSecure);
  return useSecure && useSecure->string() && *useSecure->string() == "0";
}

// Statuses that, for a request of several hits, switch to sending hits singly instead of counting
// as a refusal of the hits. Both callers check the number of hits first.
bool isBatchRefusal(int status) { return status == 302 || status == 404 || status == 502; }

// didFailToSendHits sets this key at the first refusal, so its presence alone marks a refused hit.
bool wasRefused(const ANLStoredHit& hit) { return hit.parameters.contains(kANLFirstFailureKey); }

bool waitsForRetry(const ANLStoredHit& hit, double time) {
  const Value* retry = hit.parameters.find(kANLRetryTimeKey);
  return retry && retry->doubleOr(0) > time;
}

// Reads a parameter that may be stored as a string or a number; a missing value or another type
// gives an empty string.
std::string text(const Value* value) {
  if (!value) return "";
  if (const std::string* s = value->string()) return *s;
  return value->isNumber() ? value->description() : "";
}

}  // namespace

std::shared_ptr<ANLBatchingDispatcher> ANLBatchingDispatcher::dispatcher() {
  auto store = ANLDataStore::dataStore();
  if (!store) return nullptr;
  return initWithDataStore(std::move(store));
}

// Set-up is a separate step because weak_from_this yields nothing until a shared_ptr owns the
// object, which is not yet so in the constructor.
std::shared_ptr<ANLBatchingDispatcher> ANLBatchingDispatcher::initWithDataStore(
    std::shared_ptr<ANLDataStore> dataStore) {
  if (!dataStore) return nullptr;
  std::shared_ptr<ANLBatchingDispatcher> dispatcher(
      new ANLBatchingDispatcher(std::move(dataStore)));
  dispatcher->setUp();
  return dispatcher;
}

ANLBatchingDispatcher::ANLBatchingDispatcher(std::shared_ptr<ANLDataStore> dataStore)
    : dataStore_(std::move(dataStore)),
      propertiesStore_(ANLAnalyticsPropertiesStore::sharedInstance()),
      connectionFactory_(&ANLURLConnection::initWithRequest) {
  // The URLs must be filled in before setUp, which takes the host to watch from httpsURL_. The
  // call after it anchors the age clock at creation.
  setCollectionURLs(ANLCollectionSettings::secureURL(), ANLCollectionSettings::plainURL());
  (void)ageReference();
}

// Gives the time by which hits are judged too old: the anchored wall time plus the uptime passed
// since, but no later than the wall clock. Anchored at 12:00 with uptime 100, a call at uptime 160
// gives 12:01 even if the wall clock has jumped a day ahead, so such a jump does not expire the
// queue.
platform::Date ANLBatchingDispatcher::ageReference() {
  const auto clock = platform::Clock::current();
  const platform::Date wall = clock->now();
  const double uptime = clock->uptime();
  // A replaced clock, or an uptime lower than the anchored one, makes the old anchor meaningless,
  // so a new one is taken.
  if (ageAnchor_.clock.lock() != clock || uptime < ageAnchor_.uptime) {
    ageAnchor_ = {clock, wall, uptime};
    return wall;
  }
  return std::min(wall, ageAnchor_.wall.addingTimeInterval(uptime - ageAnchor_.uptime));
}

void ANLBatchingDispatcher::setUp() {
  std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
  auto host = platform::URL::fromString(httpsURL_);
  reachability_ = ANLReachabilityChecker::initWithDelegate(
      weak, host && host->host() ? *host->host() : std::string());
  if (reachability_) reachability_->start();
  initialDispatch();
  // After a good dispatch the next one starts at once, which drains the queue request by request
  // until a result other than good comes back. The capture is weak because the dispatcher itself
  // stores this handler.
  defaultCompletionHandler_ = [weak](ANLDispatchResult result) {
    if (result != kANLDispatchGood) return;
    if (auto self = weak.lock()) self->dispatch();
  };
}

ANLBatchingDispatcher::~ANLBatchingDispatcher() {
  // The source is held as a plain pointer, so it has to outlive this object or be replaced through
  // observeOptOut before it goes.
  if (optOutSource_) optOutSource_->removeObserver(optOutObservation_);
  std::shared_ptr<ANLURLConnection> connection;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but cancelled after it is released, so that whatever cancel sets
    // off does not find mutex_ held here.
    connection = std::move(connection_);
  }
  reachability_.reset();
  if (connection) connection->cancel();
  // Delayed performs and the timer hold no reference; drop them on the thread they live on.
  ANL::thread().perform(
      [this] {
        ANL::thread().runLoop().cancelPreviousPerformRequests(this);
        if (timer_) timer_->invalidate();
      },
      /*waitUntilDone=*/true);
}

// Returns true when the task was handed to the ANL thread, in which case the caller must return at
// once; false means the caller is already there and carries on.
bool ANLBatchingDispatcher::rescheduleIfNeeded(
    const std::function<void(ANLBatchingDispatcher&)>& task, bool wait) {
  auto& thread = ANL::thread();
  if (thread.isCurrent()) return false;
  if (wait) {
    // The raw pointer is enough here because the caller blocks until the task has run; the other
    // branch returns at once and needs the weak one.
    thread.perform([this, task] { task(*this); }, true);
  } else {
    std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
    thread.perform([weak, task] {
      if (auto self = weak.lock()) task(*self);
    });
  }
  return true;
}

void ANLBatchingDispatcher::setCollectionURLs(const std::string& secureBase,
                                              const std::string& plainBase) {
  httpsURL_ = secureBase + "/collect";
  httpsBatchURL_ = secureBase + "/batch";
  httpURL_ = plainBase + "/collect";
  httpBatchURL_ = plainBase + "/batch";
}

// A null store turns numbering off: hits are then queued without a sequence number.
void ANLBatchingDispatcher::setPropertiesStore(std::shared_ptr<ANLAnalyticsPropertiesStore> store) {
  propertiesStore_ = std::move(store);
}

void ANLBatchingDispatcher::setUrlConnectionClass(ConnectionFactory factory) {
  // An empty factory restores the default connection, so connectionFactory_ can be called without
  // a check.
  connectionFactory_ = factory ? std::move(factory) : &ANLURLConnection::initWithRequest;
}

void ANLBatchingDispatcher::setCampaignHitSender(CampaignHitSender sender) {
  campaignHitSender_ = std::move(sender);
}

// ---- Opt-out, state under the lock ----

bool ANLBatchingDispatcher::optOut() const {
  std::lock_guard lock(mutex_);
  return optOut_;
}

void ANLBatchingDispatcher::setOptOut(bool optOut) {
  bool turnedOn;
  {
    std::lock_guard lock(mutex_);
    // Only the change from off to on deletes the queue; setting the same value again or opting
    // back in removes nothing.
    turnedOn = optOut && !optOut_;
    optOut_ = optOut;
  }
  // Called after the lock is released. Hits already on their way to the ANL thread are caught by
  // the second opt-out check in queueDispatch.
  if (turnedOn) deleteAllHits();
}

void ANLBatchingDispatcher::observeOptOut(platform::Observable<bool>& source) {
  if (optOutSource_) optOutSource_->removeObserver(optOutObservation_);
  optOutSource_ = &source;
  std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
  // The initial option asks for the present value as well as later changes, so an opt-out already
  // in force is applied.
  optOutObservation_ = source.observe(platform::kObservingNew | platform::kObservingInitial,
                                      [weak](const platform::ObservedChange<bool>& change) {
                                        auto self = weak.lock();
                                        if (self && change.newValue)
                                          self->setOptOut(*change.newValue);
                                      });
}

bool ANLBatchingDispatcher::hasHits() const {
  std::lock_guard lock(mutex_);
  return hasHits_;
}

void ANLBatchingDispatcher::setHasHits(bool hasHits) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged value must not reach rescheduleDispatch: persist calls this for each hit, and
    // restarting the timer each time could put off the dispatch for as long as hits kept coming
    // faster than the interval.
    if (hasHits_ == hasHits) return;
    hasHits_ = hasHits;
  }
  rescheduleDispatch();
}

bool ANLBatchingDispatcher::hostReachable() const {
  std::lock_guard lock(mutex_);
  return hostReachable_;
}

void ANLBatchingDispatcher::setHostReachable(bool reachable) {
  {
    std::lock_guard lock(mutex_);
    if (hostReachable_ == reachable) return;
    hostReachable_ = reachable;
  }
  rescheduleDispatch();
}

bool ANLBatchingDispatcher::serverBatchingDisabled() const {
  std::lock_guard lock(mutex_);
  return serverBatchingDisabled_;
}

double ANLBatchingDispatcher::batchFailedTime() const {
  std::lock_guard lock(mutex_);
  return batchFailedTime_;
}

bool ANLBatchingDispatcher::hasConnection() const { return connection() != nullptr; }

std::shared_ptr<ANLURLConnection> ANLBatchingDispatcher::connection() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

// True for any HTTP answer, refusals included; false when the last request ended without a
// response.
bool ANLBatchingDispatcher::lastRequestAnswered() const {
  std::lock_guard lock(mutex_);
  return lastRequestAnswered_;
}

bool ANLBatchingDispatcher::hasTimer() const {
  bool valid = false;
  // timer_ belongs to the ANL thread, so the caller waits for that thread to look; the wait also
  // keeps the captured local valid.
  ANL::thread().perform([&] { valid = timer_ && timer_->isValid(); }, true);
  return valid;
}

double ANLBatchingDispatcher::dispatchInterval() const {
  std::lock_guard lock(mutex_);
  return dispatchInterval_;
}

// Zero or a negative interval stops the timer, but an explicit dispatch still works, since
// canDispatch does not look at the interval.
void ANLBatchingDispatcher::setDispatchInterval(double seconds) {
  {
    std::lock_guard lock(mutex_);
    if (dispatchInterval_ == seconds) return;
    dispatchInterval_ = seconds;
  }
  rescheduleDispatch();
}

std::string ANLBatchingDispatcher::clientId() const { return dataStore_->clientId(); }

void ANLBatchingDispatcher::reachabilityStatusChanged(ANLReachabilityChecker&,
                                                      std::int32_t status) {
  setHostReachable(status != kANLNotReachable);
}

// ---- Scheduling ----

bool ANLBatchingDispatcher::canDispatch() const {
  std::lock_guard lock(mutex_);
  return hostReachable_ && hasHits_;
}

bool ANLBatchingDispatcher::canScheduleDispatch() const {
  std::lock_guard lock(mutex_);
  // canDispatch takes mutex_ again while it is held here, so this depends on the mutex being
  // recursive.
  return dispatchInterval_ > 0 && canDispatch();
}

void ANLBatchingDispatcher::initialDispatch() {
  if (rescheduleIfNeeded([](ANLBatchingDispatcher& self) { self.initialDispatch(); }, false))
    return;
  std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
  // Registered under this object as its key, which lets cancelDispatch drop it: a state change
  // within the first second replaces this one-off call with the repeating timer.
  ANL::thread().runLoop().performAfterDelay(this, kInitialDispatchDelay, [weak] {
    if (auto self = weak.lock()) self->timerFired();
  });
}

void ANLBatchingDispatcher::timerFired() {
  ZV_DCHECK(ANL::thread().isCurrent());
  // Checked again on firing because reachability, the queue or the interval may have changed since
  // scheduling.
  if (canScheduleDispatch()) dispatch();
}

void ANLBatchingDispatcher::rescheduleDispatch() {
  if (rescheduleIfNeeded([](ANLBatchingDispatcher& self) { self.rescheduleDispatch(); }, false))
    return;
  // Cancelling comes before the check, so no old timer keeps running when dispatching is no longer
  // possible, and there is at most one timer otherwise.
  cancelDispatch();
  if (!canScheduleDispatch()) return;
  std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
  timer_ =
      ANL::thread().runLoop().scheduleTimer(dispatchInterval(), true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->timerFired();
      });
}

void ANLBatchingDispatcher::cancelDispatch() {
  // Waits for the ANL thread, so the timer is gone by the time a caller on another thread gets
  // control back.
  if (rescheduleIfNeeded([](ANLBatchingDispatcher& self) { self.cancelDispatch(); }, true)) return;
  ANL::thread().runLoop().cancelPreviousPerformRequests(this);
  if (timer_) timer_->invalidate();
  timer_.reset();
}

// Drops the delayed calls but leaves the repeating timer running, unlike cancelDispatch.
void ANLBatchingDispatcher::cancelPerformRequests() {
  if (rescheduleIfNeeded([](ANLBatchingDispatcher& self) { self.cancelPerformRequests(); }, true))
    return;
  ANL::thread().runLoop().cancelPreviousPerformRequests(this);
}

// ---- Queueing ----

void ANLBatchingDispatcher::queueModel(std::shared_ptr<ANLTrackerModel> model) {
  // Spares the thread change when opted out; queueDispatch checks again, since the setting may
  // change on the way.
  if (optOut()) return;
  // The final dictionary (client id, cache buster, ...) is built on "ANLThread".
  if (rescheduleIfNeeded([model](ANLBatchingDispatcher& self) { self.queueModel(model); }, false))
    return;
  queueDispatch(model->buildDictionary());
}

// Decides by a hash of the client id, so a client stays on the same side for a given rate instead
// of losing hits at random. A missing or unparsable rate keeps the hit.
bool ANLBatchingDispatcher::sampledOut(const ValueMap& parameters) const {
  const std::string rate = text(parameters.find(kANLSampleRate));
  if (rate.empty()) return false;
  char* end = nullptr;
  const float sampleRate = std::strtof(rate.c_str(), &end);
  if (end == rate.c_str() || *end != '\0') return false;
  const std::uint32_t bucket = ANLHitUtil::anlHash(text(parameters.find(kANLClientId))) % 10000;
  // The bucket runs from 0 to 9999 and the rate is a percentage: "50" gives 5000, so buckets 5000
  // to 9999 are left out, and "100" gives 10000, which no bucket reaches.
  return static_cast<float>(bucket) >= sampleRate * 100.0f;
}

void ANLBatchingDispatcher::queueDispatch(ValueMap parameters) {
  // The hit moves to "ANLThread" in one task, without further copies.
  if (!ANL::thread().isCurrent()) {
    std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
    ANL::thread().perform([weak, parameters = std::move(parameters)]() mutable {
      if (auto self = weak.lock()) self->queueDispatch(std::move(parameters));
    });
    return;
  }
  // Sampling comes before numbering, so a hit that is left out does not use up a number and leave
  // a gap in the sequence.
  if (optOut() || sampledOut(parameters)) return;

  const std::string trackingId = text(parameters.find(kANLTrackingId));
  if (!trackingId.empty() && propertiesStore_) {
    auto number = propertiesStore_->nextHitNumberForTrackingId(trackingId,
                                                               text(parameters.find(kANLClientId)));
    // When the store cannot give a number, for instance because its table is full, the hit is
    // still queued, just without one.
    if (number && !number->empty()) parameters.set(kANLHitSequence, *number);
  }
  platform::Date hitTime = platform::Clock::current()->now();
  if (const Value* timestamp = parameters.find(kANLHitTimestampKey)) {
    if (auto date = timestamp->date()) hitTime = *date;
    // The time is kept beside the parameters in the stored hit, so it is taken out of them even
    // when it was not a date and the present time is used.
    parameters.erase(kANLHitTimestampKey);
  }
  // Built by appending, so that the parameters move in (a braced list would copy them).
  ValueMap hit;
  hit.appendUnique(kANLHitTimestampKey, hitTime);
  hit.appendUnique(kANLHitParametersKey, Value(std::move(parameters)));
  persist(hit);
  // The parameters were moved into the hit, so they are read back from there.
  checkIAdCampaignAttributionWithHitParameters(*hit.find(kANLHitParametersKey)->asMap());
}

void ANLBatchingDispatcher::persist(const ValueMap& hit) {
  platform::OptionalError error;
  if (dataStore_->saveHit(hit, &error)) {
    ANLLogVerbose("Saved hit: " + Value(hit).description());
  } else {
    ANLLogError("Failed to save hit: " + (error ? error->toString() : std::string("unknown")));
  }
  // Set even after a failed save; if the store turns out to be empty, dispatchOnThread corrects
  // the flag from the stored count.
  setHasHits(true);
}

// ---- Dispatch ----

void ANLBatchingDispatcher::dispatch() { dispatchWithCompletionHandler(nullptr); }

void ANLBatchingDispatcher::dispatchWithCompletionHandler(ANLDispatchCompletionHandler handler) {
  // A caller with its own handler takes over the pacing: the negative interval stops the repeating
  // timer until an interval is set again.
  if (handler) setDispatchInterval(-1.0);
  if (ANL::thread().isCurrent()) return dispatchOnThread(std::move(handler));
  std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
  ANL::thread().perform([weak, handler = std::move(handler).share()] {
    if (auto self = weak.lock()) {
      self->dispatchOnThread(handler);
    } else if (handler) {
      // The handler is answered even if the dispatcher is gone by then, so the caller is not left
      // waiting.
      handler(kANLDispatchNoData);
    }
  });
}

// Each dispatch answers its own handler (the default one when none was given): one asked for
// while a request is in flight answers 0 at once and leaves the handler of that request alone.
void ANLBatchingDispatcher::dispatchOnThread(ANLDispatchCompletionHandler handler) {
  ZV_DCHECK(ANL::thread().isCurrent());
  if (!handler) {
    std::lock_guard lock(mutex_);
    handler = defaultCompletionHandler_;
  }
  if (!canDispatch()) return handler(kANLDispatchNoData);
  {
    std::lock_guard lock(mutex_);
    // After a batch refusal hits go singly until batchRetryInterval_ has passed; then batches are
    // tried again.
    if (serverBatchingDisabled_ && now() - batchFailedTime_ > batchRetryInterval_)
      serverBatchingDisabled_ = false;
  }
  auto hits = hitsForDispatch();
  if (hits.empty()) {
    // Refused hits waiting for their retry are still pending.
    setHasHits(dataStore_->hitCount() > 0);
    return handler(kANLDispatchNoData);
  }
  // The hits of a running request are still in the store and may have been chosen again just now;
  // stopping here keeps them from being sent twice.
  if (hasConnection()) return handler(kANLDispatchNoData);
  // Announces an attempt, not a sending: sendHits may still keep the hits back.
  platform::NotificationCenter::defaultCenter().post(kWillDispatchNotification, shared_from_this());
  sendHits(std::move(hits), std::move(handler));
}

void ANLBatchingDispatcher::sendHits(std::vector<ANLStoredHit> hits,
                                     ANLDispatchCompletionHandler handler) {
  ZV_DCHECK(ANL::thread().isCurrent());
  // A request over the size budget is cut down to fewer hits until it fits; a single hit that
  // cannot fit is dropped, since no request could ever carry it.
  auto dropOversized = [&](std::size_t size) {
    ANLLogError("Dropping a hit of " + std::to_string(size) +
                " bytes: it exceeds the request size limit of " + std::to_string(maxBodySize_) +
                " bytes");
    // Reached with a single hit left, so this deletes just the one that cannot fit. Reporting
    // success then lets the default handler go straight on to the next hit.
    deleteHits(hits);
    handler(kANLDispatchGood);
  };
  std::optional<platform::net::URLRequest> request;
  while (true) {
    const bool plain = isPlain(hits.front());
    const bool single = hits.size() == 1;
    // Checked before the payload is built, because buildPayload leaves out a line over the limit
    // and a single hit would end up as an empty payload.
    if (single && maxHitSize_ != 0) {
      const std::size_t lineSize = requestBuilder_.parametersForHit(hits.front()).size();
      if (lineSize > maxHitSize_) return dropOversized(lineSize);
    }
    const std::string payload = buildPayload(hits);
    if (maxBodySize_ != 0 && payload.size() > maxBodySize_) {
      if (single) return dropOversized(payload.size());
      // Taken off this request only; the hit stays in the store for a later dispatch.
      hits.pop_back();
      continue;
    }
    const std::string& url =
        single ? (plain ? httpURL_ : httpsURL_) : (plain ? httpBatchURL_ : httpsBatchURL_);
    // A single payload of 1999 bytes goes by GET and one of 2000 by POST, uncompressed; several
    // hits go to the batch URL by POST with the configured compression.
    if (single && payload.size() < kMaxGetPayload) {
      request = requestBuilder_.requestGetUrl(url, payload);
    } else {
      request = requestBuilder_.requestPostUrl(
          url, payload, single ? ANLRequestBuilder::kNone : static_cast<int>(compressionStrategy_));
    }
    if (!request) {
      ANLLogError("Failed to generate request for hit(s).");
      return handler(kANLDispatchError);
    }
    // Measured again on the finished request, as its body may differ in size from the payload. A
    // request without a body counts as 0.
    const std::size_t bodySize = request->HTTPBody() ? request->HTTPBody()->size() : 0;
    if (maxBodySize_ != 0 && bodySize > maxBodySize_) {
      if (single) return dropOversized(bodySize);
      // At least two hits are left here, so halving keeps at least one: 5 become 2, then 1. The
      // loop therefore ends with a fitting request or a dropped hit.
      hits.resize(hits.size() / 2);
      continue;
    }
    break;
  }

  // A wait the collector asked for, in this launch or an earlier one, holds every hit back.
  if (const double wait = platform::net::RequestedWaits::remaining(
          platform::net::RequestedWaits::kAnalyticsHits, request->url());
      wait > 0) {
    ANLLogInfo("Hit(s) kept: the collector asked to wait " + std::to_string(wait) + " s more");
    return handler(kANLDispatchNoData);
  }
  // The request waits for its answer as long as any upload's answer is waited for at least, and
  // goes only where that fits in what the launch gives the hits and while the end of the run would
  // wait for it: until what its answer decides is recorded it holds that time and the app's
  // background time, so a launch never cuts short a request the collector may have taken (its
  // hits would be sent again).
  request->setTimeoutInterval(
      static_cast<double>(platform::Limits::current().waits.uploadAnswerSeconds));
  auto spending =
      platform::net::UploadBudget::spend(platform::net::RequestedWaits::kAnalyticsHits, *request);
  auto background = spending ? platform::holdBackgroundTime(
                                   "analytics hits", platform::Application::sharedApplication())
                             : nullptr;
  if (!background) {
    ANLLogInfo(spending ? "Hit(s) kept: the run is ending"
                        : "Hit(s) kept: the launch's time for sending hits is spent");
    return handler(kANLDispatchNoData);
  }
  // The time budget and the background time are shared between this scope and the completion, so
  // both last until the final task queued by the completion has let go.
  auto held = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
      std::move(spending), std::move(background));
  ANLLogVerbose("Sending hit(s) " + request->HTTPMethod() + ": " + request->url().absoluteString());
  std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
  // Shared by the answer hook and the completion: true tells the completion that the hook has
  // already queued the deletion.
  auto recorded = std::make_shared<std::atomic<bool>>(false);
  auto connection = connectionFactory_(
      std::move(*request), platform::DispatchQueue::main(),
      [weak, hits, recorded, held, handler = std::move(handler)](
          platform::net::ResponsePtr response, std::optional<platform::Data>,
          platform::OptionalError error) mutable {
        if (auto self = weak.lock()) {
          self->didSendHits(hits, std::move(response), error, std::move(handler), *recorded);
        } else {
          handler(kANLDispatchError);  // the dispatcher went away with the request in flight
        }
        // Let go once the work the answer queued on the hits' thread (before this) has run.
        ANL::thread().perform([held = std::move(held)] {});
      });
  // The hits an answer takes are deleted as its head arrives, ahead of the completion, and an
  // interrupt waits for that deletion (platform::PendingRecords): a launch ended once the answer
  // came does not send them again.
  if (connection) {
    connection->setAnswerHook([weak, hits, recorded](const platform::net::ResponsePtr& response) {
      auto self = weak.lock();
      if (!self ||
          !self->answerTakesHits(hits.size(), response->statusCode(), response->allHeaderFields()))
        return;
      *recorded = true;
      // The hold travels inside the task, so it lasts until the deletion has run.
      ANL::thread().perform([weak, hits, record = platform::PendingRecords::hold()] {
        if (auto self = weak.lock()) self->didSendHits(hits);
      });
    });
  }
  std::lock_guard lock(mutex_);
  connection_ = std::move(connection);
}

// Tells whether an answer settles the hits for good, by taking them or refusing them finally. The
// answer hook and the completion both ask it, so they judge an answer by the same rule.
bool ANLBatchingDispatcher::answerTakesHits(std::size_t hitCount, int status,
                                            const platform::net::HTTPHeaders& headers) {
  // Comes before the general classification: a refusal aimed at batching says nothing about the
  // single hits, which must stay stored to be sent one by one.
  if (hitCount > 1 && !serverBatchingDisabled() && isBatchRefusal(status)) return false;
  const auto decision = platform::net::classifyUploadAnswer(status, headers, false).decision;
  return decision == platform::net::UploadDecision::Accept ||
         decision == platform::net::UploadDecision::SetAside;
}

// Sorts the outcome of a request into four cases: no answer, batching refused, hits refused for
// now, hits settled. In the first two the hits stay stored without a refusal stamp, so they may go
// again at the next dispatch.
void ANLBatchingDispatcher::didSendHits(const std::vector<ANLStoredHit>& hits,
                                        platform::net::ResponsePtr response,
                                        const platform::OptionalError& error,
                                        ANLDispatchCompletionHandler handler, bool recorded) {
  const int status = response ? response->statusCode() : -1;
  {
    std::lock_guard lock(mutex_);
    lastRequestAnswered_ = response != nullptr;
  }
  bool deliver = false;
  if (!response) {
    std::lock_guard lock(mutex_);
    connection_.reset();
  } else if (!recorded && hits.size() > 1 && !serverBatchingDisabled() && isBatchRefusal(status)) {
    {
      std::lock_guard lock(mutex_);
      // From here on hitsForDispatch picks one hit at a time; the time noted next starts the pause
      // before batches are tried again.
      serverBatchingDisabled_ = true;
      batchFailedTime_ = now();
      connection_.reset();
    }
    ANLLogInfo("Hit(s) not dispatched, falling back to non-batching mode: HTTP status " +
               std::to_string(status));
    return handler(kANLDispatchError);
  } else if (!recorded && !answerTakesHits(hits.size(), status, response->allHeaderFields())) {
    ANLLogInfo("Hit(s) not dispatched, kept for a later dispatch: HTTP status " +
               std::to_string(status));
    std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
    // Queued before the handler runs, so a dispatch that the handler asks for finds the new retry
    // stamps already saved.
    ANL::thread().perform([weak, hits] {
      if (auto self = weak.lock()) self->didFailToSendHits(hits);
    });
    return handler(kANLDispatchError);
  } else {
    // Taken, or refused for good (sending them again could not change the answer).
    if (status < 200 || status > 299)
      ANLLogWarning("Hit(s) refused by the server for good, dropped: HTTP status " +
                    std::to_string(status));
    deliver = true;
  }
  if (deliver && !recorded) {
    std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
    // Also queued ahead of the handler: the default one asks for the next dispatch, which must
    // find these hits deleted and connection_ cleared.
    ANL::thread().perform([weak, hits] {
      if (auto self = weak.lock()) self->didSendHits(hits);
    });
  }
  if (error) {
    ANLLogInfo("Dispatch error: " + error->toString());
    handler(kANLDispatchError);
  } else {
    ANLLogInfo("Hit(s) dispatched: HTTP status " + std::to_string(status));
    handler(kANLDispatchGood);
  }
}

void ANLBatchingDispatcher::didSendHits(const std::vector<ANLStoredHit>& hits) {
  // Until this task has run, connection_ is still set, so a dispatch that gets in before it cannot
  // pick the same hits again.
  deleteHits(hits);
  {
    std::lock_guard lock(mutex_);
    connection_.reset();
  }
  ANLLogInfo(std::to_string(hits.size()) + " hit(s) sent");
}

// The refused hits step aside: each waits before it is sent again, so newer hits go out first,
// and a hit still refused four hours after its first refusal is given up.
void ANLBatchingDispatcher::didFailToSendHits(std::vector<ANLStoredHit> hits) {
  const double time = now();
  std::vector<ANLStoredHit> givenUp;
  std::erase_if(hits, [&](ANLStoredHit& hit) {
    const double firstFailure = firstRefusal(hit, time);
    // A hit first refused at 1000 is given up when refused at 15400 or later; a refusal before
    // that gives it another wait.
    if (time - firstFailure >= kGiveUpWindow) {
      givenUp.push_back(hit);
      return true;
    }
    const Value* count = hit.parameters.find(kANLFailureCountKey);
    // A missing count reads as 0, so the first refusal stores 1 and waits 60 s, the second stores
    // 2 and waits 120 s.
    const std::int64_t failures = (count ? count->intOr(0) : 0) + 1;
    const double delay = retryDelayAfter(failures);
    hit.parameters.set(kANLFirstFailureKey, firstFailure);
    hit.parameters.set(kANLFailureCountKey, failures);
    hit.parameters.set(kANLRetryTimeKey, time + delay);
    return false;
  });
  platform::OptionalError error;
  if (!hits.empty() && !(dataStore_->updateHits(hits, &error) && dataStore_->save(&error)))
    ANLLogError("Unable to save the refused hit(s): " +
                (error ? error->toString() : std::string("unknown")));
  if (!givenUp.empty()) {
    ANLLogWarning("Giving up " + std::to_string(givenUp.size()) +
                  " hit(s) the server has refused for four hours");
    deleteHits(givenUp);
  }
  std::lock_guard lock(mutex_);
  // Cleared after the stamps are saved, so that the next dispatch passes these hits over.
  connection_.reset();
}

void ANLBatchingDispatcher::deleteHits(const std::vector<ANLStoredHit>& hits) {
  std::vector<platform::store::ObjectIDPtr> ids;
  ids.reserve(hits.size());
  for (const auto& hit : hits) ids.push_back(hit.objectID);
  dataStore_->deleteHitsWithIds(ids);
  platform::OptionalError error;
  // Saved before counting, so the count is the stored rows' and needs no read of the hits.
  const bool saved = dataStore_->save(&error);
  // Reaching zero stops the timer through rescheduleDispatch.
  setHasHits(dataStore_->hitCount() > 0);
  ANLLogInfo("hit(s) Successfully deleted");
  if (!saved && error) ANLLogError("Unable to save after deleting hit(s): " + error->toString());
}

void ANLBatchingDispatcher::deleteAllHits() {
  if (rescheduleIfNeeded([](ANLBatchingDispatcher& self) { self.deleteAllHits(); }, false)) return;
  platform::OptionalError error;
  if (!dataStore_->deleteAllHits(&error) && error)
    ANLLogError("Failed to delete all hits for opt-out: " + error->toString());
  error.reset();
  // Saved even if the deletion reported an error; both failures are logged and neither stops the
  // rest.
  if (!dataStore_->save(&error) && error)
    ANLLogError("Failed to save after updating opt-out property and deleting pending hits: " +
                error->toString());
  setHasHits(false);
}

// ---- Choosing hits ----

// The oldest hits that may go now: expired ones are deleted as they come up, and refused ones
// still waiting for their retry are passed over.
std::vector<ANLStoredHit> ANLBatchingDispatcher::nextPendingHits() {
  // Expiry goes by the age reference, which a clock jumping ahead cannot push forward, while retry
  // times are compared with the plain wall clock.
  const platform::Date cutoff = ageReference().addingTimeInterval(-maxHitAge_);
  const double time = now();
  std::vector<ANLStoredHit> ready;
  // How many rows from the front have been looked at and left in the store; used as the offset of
  // the next fetch.
  std::uint32_t passed = 0;
  while (true) {
    platform::OptionalError error;
    auto hits = dataStore_->fetchHitsWithLimit(maxHitsPerDispatch_, &error, passed);
    if (!hits) {
      ANLLogError("Failed to load pending hits: " +
                  (error ? error->toString() : std::string("the store is not available")));
      // A failed read still hands over the hits found in earlier rounds.
      return ready;
    }
    if (hits->empty()) return ready;
    std::vector<ANLStoredHit> expired;
    for (const auto& hit : *hits)
      if (hit.timestamp <= cutoff) expired.push_back(hit);
    if (!expired.empty()) {
      deleteHits(expired);
      // The offset stays as it is because deleting shifts the rows up. With a limit of 3, rows A,
      // B, C are read and A has expired; the next read from the same offset gives B, C, D.
      continue;
    }
    passed += static_cast<std::uint32_t>(hits->size());
    std::vector<ANLStoredHit> reanchored;
    for (auto& hit : *hits) {
      // The corrected hit is copied for saving before the next line may move it. A corrected wait
      // starts now, so such a hit is passed over in this round.
      if (reanchorWait(hit, time)) reanchored.push_back(hit);
      if (!waitsForRetry(hit, time)) ready.push_back(std::move(hit));
    }
    if (!reanchored.empty() &&
        !(dataStore_->updateHits(reanchored, &error) && dataStore_->save(&error)))
      ANLLogError("Unable to save the refused hit(s): " +
                  (error ? error->toString() : std::string("unknown")));
    // Rounds add up and can overshoot: with a limit of 20, 15 ready hits and then 20 more make 35,
    // cut back to 20. A limit of 0 sets no cap here.
    if (maxHitsPerDispatch_ != 0 && ready.size() >= maxHitsPerDispatch_) {
      ready.resize(maxHitsPerDispatch_);
      return ready;
    }
  }
}

std::vector<ANLStoredHit> ANLBatchingDispatcher::hitsForDispatch() {
  ZV_DCHECK(ANL::thread().isCurrent());
  auto pending = nextPendingHits();
  if (pending.empty()) {
    ANLLogInfo("No pending hits.");
    return pending;
  }
  if (batchingStrategy_ == 0 || serverBatchingDisabled()) {
    // The list is not empty at this point, so this keeps the first hit and drops the rest from the
    // selection, not from the store.
    pending.resize(1);
    return pending;
  }
  // One request carries hits of one security, and refused hits go only with refused ones.
  const bool plain = isPlain(pending.front());
  // The first ready hit sets the kind of the request, so it is sure to be among those kept. A
  // batch gets one answer for all its hits, so mixing would let a refused hit hold up fresh ones.
  const bool refused = wasRefused(pending.front());
  std::vector<ANLStoredHit> kept;
  for (auto& hit : pending)
    if (isPlain(hit) == plain && wasRefused(hit) == refused) kept.push_back(std::move(hit));

  std::vector<std::size_t> runningTotals;
  std::size_t total = 0;
  std::size_t fit = 0;
  for (const auto& hit : kept) {
    // Counts the lines without the newlines that buildPayload puts between them, so a selection
    // can come out slightly too large; sendHits then trims it.
    total += requestBuilder_.parametersForHit(hit).size();
    runningTotals.push_back(total);
    // The totals do not fall from one hit to the next, so fit is the length of the longest leading
    // run within the limit.
    if (total <= maxBodySize_) ++fit;
  }
  std::size_t n = fit;
  // The strategies matter only when the hits do not all fit; otherwise they all go.
  if (total > maxBodySize_) {
    switch (batchingStrategy_) {
      case 1:
        break;
      case 2:
        n = batchByTimeGap(kept, fit);
        break;
      case 3:
        if (total < 2 * static_cast<std::size_t>(maxBodySize_)) {
          const std::size_t half = total / 2;
          n = 0;
          for (std::size_t i = kept.size() - 1; i >= 1; --i) {
            if (runningTotals[i] <= half) {
              n = i;
              break;
            }
          }
        }
        break;
      case 4:
        // Half the hits, or fewer if half do not fit: of 10 hits with 7 fitting, 5 go.
        n = std::min(fit, kept.size() / 2);
        break;
      case 5:
        n = batchBySessionSplit(kept, fit);
        break;
      default:
        ANLLogError("unexpected batch strategy: " + std::to_string(batchingStrategy_));
        n = 0;
        break;
    }
  }
  // At least one hit goes whatever the strategy gave, or the queue would stand still; sendHits
  // deals with one that is too large.
  n = std::max<std::size_t>(n, 1);
  kept.resize(std::min(n, kept.size()));
  return kept;
}

// Cuts the batch at the longest pause between neighbouring hits, so hits made close together
// travel together. For times 0, 1, 10 and 11 s the gaps are 1000, 9000 and 1000 ms, and the result
// is 2.
std::size_t ANLBatchingDispatcher::batchByTimeGap(const std::vector<ANLStoredHit>& hits,
                                                  std::size_t maxHits) {
  const std::size_t k = std::min(maxHits, hits.size());
  if (k <= 1) return k;
  std::size_t best = k;
  std::uint64_t largest = 0;
  for (std::size_t i = 1; i < k; ++i) {
    const double seconds = hits[i].timestamp.timeIntervalSince(hits[i - 1].timestamp);
    // A hit stamped earlier than the one before it gives no usable gap, and the conversion to an
    // unsigned number needs a value that is not negative.
    if (seconds < 0) continue;
    const auto gap = static_cast<std::uint64_t>(seconds * 1000.0);
    // Equal gaps favour the later cut and so the larger batch.
    if (gap >= largest) {
      largest = gap;
      best = i;
    }
  }
  return best;
}

std::size_t ANLBatchingDispatcher::batchBySessionSplit(const std::vector<ANLStoredHit>& hits,
                                                       std::size_t maxHits) {
  const std::size_t m = std::min(maxHits, hits.size());
  // Walks from the last fitting hit down to index 1. Index 0 is not examined, since a cut in front
  // of it would leave an empty batch.
  for (std::size_t i = m; i-- > 1;) {
    const std::string control = text(hits[i].parameters.find(kANLSessionControl));
    // A hit that starts a session is left for the next request, while one that ends a session
    // closes this batch. With "end" at index 3, four hits go; with "start" there, three.
    if (control == "start") return i;
    if (control == "end") return i + 1;
  }
  // Without a session mark there is no better place to cut, so the size limit decides.
  return maxHits;
}

// Writes one line for each hit, separated by newlines with none at the end, in the order given.
std::string ANLBatchingDispatcher::buildPayload(const std::vector<ANLStoredHit>& hits) const {
  std::string payload;
  bool first = true;
  for (const auto& hit : hits) {
    const std::string line = requestBuilder_.parametersForHit(hit);
    // Skipped lines leave no blank line behind, because the separator is added only in front of a
    // line that is written. A maxHitSize_ of 0 means no limit.
    if (line.empty() || (maxHitSize_ != 0 && line.size() > maxHitSize_)) continue;
    if (!first) payload += '\n';
    payload += line;
    first = false;
  }
  return payload;
}
