#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/ANLDataStore.h"
#include "analytics/ANLDispatchSender.h"
#include "analytics/ANLReachabilityChecker.h"
#include "analytics/ANLRequestBuilder.h"
#include "analytics/ANLURLConnection.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Observable.h"

class ANLAnalyticsPropertiesStore;

// The sending half of the analytics tracker. Hits arrive through queueDispatch(); each is dropped
// when opted out or sampled out ("&sf"), numbered ("&_s") and stored. Stored hits are sent by a
// repeating timer (first 1 s after creation, then every dispatchInterval seconds while the host
// is reachable and hits may be pending) or by an explicit dispatch: up to 20 hits of one endpoint
// security per request within a size budget, by GET (one hit under 2000 bytes) or POST to
// "/collect" (one hit) or "/batch" (several, gzip). One request is in flight at a time.
//
// What a response means: hits the server took (2xx and other final statuses) are deleted; on a
// transport error they stay for a later dispatch (through an outage); a batch answered 302, 404 or
// 502 stays too and batching is off for batchRetryInterval seconds. Hits of a request answered 5xx
// or 429 step aside: each waits 1 minute before it is tried again (doubling after each further
// refusal, at most an hour) while newer hits go out, refused hits travel only with refused ones,
// and a hit refused again 4 hours or more after its first refusal is given up. The record (first
// refusal, count, retry time) is kept with the hit's parameters and never sent. A wait the
// collector asks for (429 or 503 with "Retry-After", platform::net::RequestedWaits) holds every
// hit back until it ends, in this launch and the later ones: a dispatch meanwhile sends nothing.
//
// Threads: the work runs on "ANLThread"; reachability and connection completions arrive on the
// main queue. Public operations may be called from any thread.
class ANLBatchingDispatcher : public ANLDispatchSender,
                              public ANLReachabilityDelegate,
                              public std::enable_shared_from_this<ANLBatchingDispatcher> {
 public:
  static constexpr const char* kWillDispatchNotification = "ANLWillDispatchNotification";
  static constexpr const char* kFirstInitTimeStampKey = "ANLFirstInitTimeStamp";
  static constexpr const char* kCampaignInfoKey = "ANLCampaignInfoIAd";

  using ConnectionFactory = std::function<std::shared_ptr<ANLURLConnection>(
      platform::net::URLRequest, platform::QueuePtr, ANLURLConnection::CompletionHandler)>;
  // Sends a campaign hit through the tracker of its tracking id; without one, campaign hits are
  // not sent (nor marked as sent).
  using CampaignHitSender = std::function<void(const std::string& trackingId, platform::ValueMap)>;

  // A dispatcher on a new hit data store.
  static std::shared_ptr<ANLBatchingDispatcher> dispatcher();
  static std::shared_ptr<ANLBatchingDispatcher> initWithDataStore(
      std::shared_ptr<ANLDataStore> dataStore);
  ~ANLBatchingDispatcher() override;
  ANLBatchingDispatcher(const ANLBatchingDispatcher&) = delete;
  ANLBatchingDispatcher& operator=(const ANLBatchingDispatcher&) = delete;

  // ANLDispatchSender.
  void queueDispatch(platform::ValueMap parameters) override;
  void queueModel(std::shared_ptr<ANLTrackerModel> model) override;
  std::shared_ptr<ANLClientIdStore> clientIdStore() const override { return dataStore_; }
  void dispatch() override;
  void dispatchWithCompletionHandler(ANLDispatchCompletionHandler handler) override;
  double dispatchInterval() const override;
  void setDispatchInterval(double seconds) override;
  std::string clientId() const override;

  // ANLReachabilityDelegate (main thread).
  void reachabilityStatusChanged(ANLReachabilityChecker& checker, std::int32_t status) override;

  bool optOut() const;
  // Switching opt-out on deletes every stored hit.
  void setOptOut(bool optOut);
  // Mirrors the tracker's opt-out switch: takes its current value at once, then every change.
  // The source must outlive the dispatcher.
  void observeOptOut(platform::Observable<bool>& source);

  const std::shared_ptr<ANLDataStore>& dataStore() const { return dataStore_; }
  const std::shared_ptr<ANLAnalyticsPropertiesStore>& propertiesStore() const {
    return propertiesStore_;
  }
  void setPropertiesStore(std::shared_ptr<ANLAnalyticsPropertiesStore> store);
  ANLRequestBuilder& requestBuilder() { return requestBuilder_; }
  void setUrlConnectionClass(ConnectionFactory factory);
  void setCampaignHitSender(CampaignHitSender sender);

  // Tuning; set them before hits flow (they are read on "ANLThread").
  std::uint32_t batchingStrategy() const { return batchingStrategy_; }
  void setBatchingStrategy(std::uint32_t strategy) { batchingStrategy_ = strategy; }
  std::uint32_t compressionStrategy() const { return compressionStrategy_; }
  void setCompressionStrategy(std::uint32_t strategy) { compressionStrategy_ = strategy; }
  std::uint32_t maxHitsPerDispatch() const { return maxHitsPerDispatch_; }
  void setMaxHitsPerDispatch(std::uint32_t count) { maxHitsPerDispatch_ = count; }
  std::uint32_t maxBodySize() const { return maxBodySize_; }
  void setMaxBodySize(std::uint32_t bytes) { maxBodySize_ = bytes; }
  std::uint32_t maxHitSize() const { return maxHitSize_; }
  void setMaxHitSize(std::uint32_t bytes) { maxHitSize_ = bytes; }
  double maxHitAge() const { return maxHitAge_; }
  void setMaxHitAge(double seconds) { maxHitAge_ = seconds; }
  double batchRetryInterval() const { return batchRetryInterval_; }
  void setBatchRetryInterval(double seconds) { batchRetryInterval_ = seconds; }
  bool serverBatchingDisabled() const;
  double batchFailedTime() const;

  // The endpoints ("<base>/collect", "<base>/batch"), from ANLCollectionSettings at creation.
  const std::string& httpsURL() const { return httpsURL_; }
  const std::string& httpURL() const { return httpURL_; }
  const std::string& httpsBatchURL() const { return httpsBatchURL_; }
  const std::string& httpBatchURL() const { return httpBatchURL_; }
  // Points the secure and the plain endpoints at base URLs (the reachability watch keeps its
  // host).
  void setCollectionURLs(const std::string& secureBase, const std::string& plainBase);

  bool hasHits() const;
  bool hostReachable() const;
  bool hasConnection() const;
  // The request in flight, if any.
  std::shared_ptr<ANLURLConnection> connection() const;
  // Whether the collection host gave an HTTP answer to the last request (false after a transport
  // error, or before any request was answered).
  bool lastRequestAnswered() const;
  bool hasTimer() const;

  // Choosing and sizing, exposed for tests; call on "ANLThread".
  std::vector<ANLStoredHit> hitsForDispatch();
  static std::size_t batchByTimeGap(const std::vector<ANLStoredHit>& hits, std::size_t maxHits);
  static std::size_t batchBySessionSplit(const std::vector<ANLStoredHit>& hits,
                                         std::size_t maxHits);
  std::string buildPayload(const std::vector<ANLStoredHit>& hits) const;

 private:
  explicit ANLBatchingDispatcher(std::shared_ptr<ANLDataStore> dataStore);
  void setUp();
  // Answers true (after handing the task to "ANLThread") when the caller is on another thread.
  bool rescheduleIfNeeded(const std::function<void(ANLBatchingDispatcher&)>& task, bool wait);

  void initialDispatch();
  void timerFired();
  void rescheduleDispatch();
  void cancelDispatch();
  void cancelPerformRequests();
  bool canDispatch() const;
  bool canScheduleDispatch() const;
  void setHasHits(bool hasHits);
  void setHostReachable(bool reachable);
  void dispatchOnThread(ANLDispatchCompletionHandler handler);
  // The handler is answered with the outcome of the request, or at once when none goes out.
  void sendHits(std::vector<ANLStoredHit> hits, ANLDispatchCompletionHandler handler);

  void persist(const platform::ValueMap& hit);
  void deleteHits(const std::vector<ANLStoredHit>& hits);
  void deleteAllHits();
  std::vector<ANLStoredHit> nextPendingHits();
  // The time hits are aged against: the clock's, but no later than the anchor's wall time plus
  // what the monotonic clock counted since, so a clock set forward during the launch deletes no
  // hit unsent (one set forward between launches cannot be told from the time passing).
  platform::Date ageReference();
  // What the answer to a request of hits means for them, decided once: whether it takes them
  // (accepted, or refused for good), so that they are deleted. Any thread.
  bool answerTakesHits(std::size_t hitCount, int status, const platform::net::HTTPHeaders& headers);
  // `recorded`: the answer's head took the hits and their deletion is on its way already.
  void didSendHits(const std::vector<ANLStoredHit>& hits, platform::net::ResponsePtr response,
                   const platform::OptionalError& error, ANLDispatchCompletionHandler handler,
                   bool recorded);
  void didSendHits(const std::vector<ANLStoredHit>& hits);
  void didFailToSendHits(std::vector<ANLStoredHit> hits);
  bool sampledOut(const platform::ValueMap& parameters) const;

  // Campaign attribution (ANLBatchingDispatcherCampaign.cpp).
  bool checkIAdCampaignAttributionWithHitParameters(const platform::ValueMap& parameters);
  static std::optional<platform::ValueMap> buildIAdCampaignHitWithHitParameters(
      const platform::ValueMap& parameters);
  void handleCampaignResult(bool attributed, const platform::ValueMap& campaignHit);
  void sendIAdCampaignHit(platform::ValueMap campaignHit);

  std::shared_ptr<ANLDataStore> dataStore_;
  std::shared_ptr<ANLAnalyticsPropertiesStore> propertiesStore_;
  ANLRequestBuilder requestBuilder_;
  ConnectionFactory connectionFactory_;
  CampaignHitSender campaignHitSender_;
  std::unique_ptr<ANLReachabilityChecker> reachability_;
  platform::Observable<bool>* optOutSource_ = nullptr;
  platform::Observable<bool>::Token optOutObservation_ = 0;

  // Guards everything below that is touched from more than one thread.
  mutable std::recursive_mutex mutex_;
  bool hasHits_ = true;
  bool optOut_ = false;
  bool hostReachable_ = true;
  bool serverBatchingDisabled_ = false;
  double batchFailedTime_ = 0;
  bool lastRequestAnswered_ = false;
  double dispatchInterval_ = 120.0;
  std::shared_ptr<ANLURLConnection> connection_;
  // Answers the dispatches that name no handler.
  std::function<void(ANLDispatchResult)> defaultCompletionHandler_;

  // Read and written on "ANLThread" only (the tuning values are set before hits flow).
  std::shared_ptr<platform::Timer> timer_;
  std::map<std::string, bool> iAdCampaignTrackerIdCache_;
  std::uint32_t batchingStrategy_ = 2;
  std::uint32_t compressionStrategy_ = 2;
  std::uint32_t maxHitsPerDispatch_ = 20;
  std::uint32_t maxBodySize_ = 8192;
  std::uint32_t maxHitSize_ = 8192;
  double maxHitAge_ = 2'592'000.0;
  // The clock's readings when the dispatcher was made (taken again when the clock is replaced),
  // so that hits are aged by no more time than has passed since (ageReference()).
  struct AgeAnchor {
    std::weak_ptr<platform::Clock> clock;
    platform::Date wall;
    double uptime = 0;
  };
  AgeAnchor ageAnchor_;
  double batchRetryInterval_ = 3600.0;
  std::string httpsURL_, httpURL_, httpsBatchURL_, httpBatchURL_;
};
