#pragma once

// The tag manager's one hit sender. A hit URL goes through the rate limiter into the hit store;
// stored hits are sent later, oldest first, in batches of up to 40 GET requests: one second after
// the dispatcher is made, then every dispatchInterval seconds while hits are stored and the
// network is reachable, and whenever the app asks for a dispatch.
//
// A 2xx reply deletes the hit. Any other outcome, while the network is reachable, keeps it and
// marks the attempt; it is not tried again within two minutes, and a hit that fails more than
// four hours after its first failed attempt is deleted as if delivered.
//
// sendHitToUrl runs on the caller's thread; everything else (dispatches, replies, timer firings,
// operations and timer) on the hit thread. Dispatch callbacks are called there too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Observable.h"
#include "tagmanager/container/hits/TAGDataProvider.h"
#include "tagmanager/container/hits/TAGHitSender.h"
#include "tagmanager/container/hits/TAGNetworking.h"
#include "tagmanager/container/hits/TAGRateLimiter.h"

class TAGDispatcher : public TAGHitSender, public std::enable_shared_from_this<TAGDispatcher> {
 public:
  static constexpr double kDefaultDispatchInterval = 120;
  static constexpr std::uint32_t kDefaultMaxRequestsPerDispatch = 40;
  static constexpr double kRateLimitMaxTokens = 60;
  static constexpr double kRateLimitSecondsPerToken = 2;
  static constexpr double kInitialDispatchDelay = 1;
  // A hit failing this many seconds after its first failed attempt is given up.
  static constexpr double kGiveUpInterval = 14'400;

  // Outcome codes handed to a dispatch callback.
  enum Outcome : int {
    // Nothing to send, a dispatch already running, the network unreachable or the request
    // cancelled.
    kNothingSent = 0,
    // The hit was delivered, or dropped as too old.
    kDelivered = 1,
    // The hit failed and is kept for a retry.
    kFailed = 2,
  };
  // (outcome)
  using Callback = platform::Completion<int>;

  // The process-wide dispatcher, made on first use and never released.
  static std::shared_ptr<TAGDispatcher> instance();
  // A dispatcher of its own over the same store file (the process has only one in use).
  static std::shared_ptr<TAGDispatcher> create();
  ~TAGDispatcher() override;
  TAGDispatcher(const TAGDispatcher&) = delete;
  TAGDispatcher& operator=(const TAGDispatcher&) = delete;

  // Drops the hit without a rate-limit token; refuses (with a log line) a URL to store that is
  // not http or https. With wrapping set, stores wrapperUrl?wrapperQueryParameter=<encoded url>.
  void sendHitToUrl(const std::string& url) override;
  // The store's bytes for one hit; with wrapping, what is left of them once wrapped (every byte
  // of the URL may take three).
  std::size_t maximumUrlBytes() const override;
  std::shared_ptr<TAGLogger> logger() const override;
  void setLogger(std::weak_ptr<TAGLogger> logger) override;

  void dispatch() { dispatchWithCallback(nullptr); }
  // Sends up to maxRequestsPerDispatch hits, or one when a callback is given; the callback hears
  // that hit's outcome, or kNothingSent when nothing was sent.
  void dispatchWithCallback(Callback callback);

  // Seconds; 0 or less switches periodic dispatching off. Setting it reschedules the timer.
  double dispatchInterval() const { return dispatchInterval_.load(); }
  void setDispatchInterval(double seconds);
  std::uint32_t maxRequestsPerDispatch() const { return maxRequestsPerDispatch_.load(); }
  void setMaxRequestsPerDispatch(std::uint32_t count) { maxRequestsPerDispatch_.store(count); }
  std::optional<std::string> wrapperUrl() const;
  void setWrapperUrl(std::optional<std::string> url);
  std::optional<std::string> wrapperQueryParameter() const;
  void setWrapperQueryParameter(std::optional<std::string> name);

  const std::shared_ptr<TAGDataProvider>& store() const { return store_; }
  const std::shared_ptr<TAGNetworking>& network() const { return network_; }
  const std::shared_ptr<TAGRateLimiter>& rateLimiter() const { return rateLimiter_; }
  // Hit thread only: requests sent and not yet finished, and the repeating timer.
  const std::set<std::shared_ptr<TAGNetOperation>>& operations() const { return operations_; }
  // The interval of the running timer, 0 when there is none. Hit thread only.
  double timerInterval() const;

  // The network is reachable and the store holds hits.
  bool canDispatch() const;
  // A positive dispatch interval and canDispatch.
  bool canScheduleDispatch() const;

 private:
  TAGDispatcher() = default;
  void observeInputs();
  // Called whenever an input of canScheduleDispatch changed, on any thread.
  void canScheduleDispatchChanged();
  void handleReply(const TAGHit& hit, TAGNetOperation& operation,
                   const std::function<void(int)>& callback);

  // Hit thread.
  void initialDispatch();
  void rescheduleDispatch();
  void startTimer();
  void cancelTimer();
  void timerFired();

  std::atomic<double> dispatchInterval_{kDefaultDispatchInterval};
  std::atomic<std::uint32_t> maxRequestsPerDispatch_{kDefaultMaxRequestsPerDispatch};
  std::shared_ptr<TAGRateLimiter> rateLimiter_;
  std::shared_ptr<TAGDataProvider> store_;
  std::shared_ptr<TAGNetworking> network_;

  // Guards the wrapper URL and parameter, the logger and lastCanScheduleDispatch_.
  mutable std::mutex mutex_;
  std::optional<std::string> wrapperUrl_;
  std::optional<std::string> wrapperQueryParameter_;
  std::weak_ptr<TAGLogger> logger_;
  // canScheduleDispatch as of the last change, so each change knows the value before it.
  bool lastCanScheduleDispatch_ = false;
  platform::Observable<bool>::Token hasHitsToken_ = 0;
  platform::Observable<bool>::Token reachableToken_ = 0;

  std::set<std::shared_ptr<TAGNetOperation>> operations_;
  std::shared_ptr<platform::Timer> timer_;
};
