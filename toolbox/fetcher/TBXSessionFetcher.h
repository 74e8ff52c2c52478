#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/CachedURLResponse.h"
#include "platform/net/URLAuthenticationChallenge.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionDelegate.h"

class TBXSessionFetcher;
class TBXSessionCookieStorage;
class TBXSessionFetcherServiceProtocol;

inline constexpr const char* kTBXSessionFetcherErrorDomain = "viz.toolbox.SessionFetcher";
inline constexpr const char* kTBXSessionFetcherStatusDomain = "viz.toolbox.HTTPStatus";
// The received body in the user info of a status error.
inline constexpr const char* kTBXSessionFetcherStatusDataKey = "data";

enum TBXSessionFetcherError : std::int64_t {
  kTBXSessionFetcherErrorDownloadFailed = -1,
  kTBXSessionFetcherErrorBackgroundFetchFailed = -4,
  kTBXSessionFetcherErrorInsecureRequest = -5,
  kTBXSessionFetcherErrorTaskCreationFailed = -6,
};

// Session identifiers of background fetches begin with this text.
inline constexpr const char* kTBXSessionFetcherIdentifierPrefix = "viz.toolbox.SessionFetcher";
// The user-defaults key of the identifiers of running background fetches.
inline constexpr const char* kTBXSessionFetcherPersistedDownloadsKey =
    "viz.toolbox.SessionFetcher.downloads";

inline constexpr const char* kTBXSessionFetcherStartedNotification =
    "kTBXSessionFetcherStartedNotification";
inline constexpr const char* kTBXSessionFetcherStoppedNotification =
    "kTBXSessionFetcherStoppedNotification";
inline constexpr const char* kTBXSessionFetcherCompletionInvokedNotification =
    "kTBXSessionFetcherCompletionInvokedNotification";
inline constexpr const char* kTBXSessionFetcherCompletionDataKey = "data";
inline constexpr const char* kTBXSessionFetcherCompletionErrorKey = "error";
inline constexpr const char* kTBXSessionFetcherRetryDelayStartedNotification =
    "kTBXSessionFetcherRetryDelayStartedNotification";
inline constexpr const char* kTBXSessionFetcherRetryDelayStoppedNotification =
    "kTBXSessionFetcherRetryDelayStoppedNotification";
inline constexpr const char* kTBXSessionFetcherNumberOfRetriesDoneKey =
    "kTBXSessionFetcherNumberOfRetriesDoneKey";
inline constexpr const char* kTBXSessionFetcherElapsedIntervalWithRetriesKey =
    "kTBXSessionFetcherElapsedIntervalWithRetriesKey";

// Signs requests for a fetcher; the client supplies one.
class TBXFetcherAuthorizationProtocol {
 public:
  using Finished = platform::Completion<platform::net::URLRequest, platform::OptionalError>;
  virtual ~TBXFetcherAuthorizationProtocol() = default;
  virtual bool isAuthorizedRequest(const platform::net::URLRequest& request) = 0;
  // Whether authorizeRequest is implemented; without it a fetch goes on unsigned.
  virtual bool respondsToAuthorizeRequest() const { return true; }
  // Signs a copy of the request asynchronously and calls `finished` once with the signed
  // request or an error.
  virtual void authorizeRequest(platform::net::URLRequest request, Finished finished) = 0;
  virtual void stopAuthorizationForRequest(const platform::net::URLRequest& request) = 0;
  // Asked once per fetcher after a 401: true when a fresh authorization is worth a retry.
  virtual bool respondsToPrimeForRefresh() const { return false; }
  virtual bool primeForRefresh() { return false; }
  // Whether the authorizer keeps the fetcher service it signs for (fetcherService and
  // setFetcherService). A service hands itself over when it takes the authorizer and sets none
  // when it lets go of it or goes away, if the authorizer still names that service.
  virtual bool respondsToFetcherService() const { return false; }
  virtual std::weak_ptr<TBXSessionFetcherServiceProtocol> fetcherService() const { return {}; }
  virtual void setFetcherService(std::weak_ptr<TBXSessionFetcherServiceProtocol> service) {}
};

// What a fetcher asks of the service that made it.
class TBXSessionFetcherServiceProtocol {
 public:
  virtual ~TBXSessionFetcherServiceProtocol() = default;
  // A shared session the fetch may use, or null.
  virtual std::shared_ptr<platform::net::URLSession> sessionForFetcherCreation() = 0;
  // The delegate of the sessions the service's fetchers make, or null.
  virtual std::shared_ptr<platform::net::URLSessionDelegate> sessionDelegate() = 0;
  virtual void fetcherDidCreateSession(const std::shared_ptr<TBXSessionFetcher>& fetcher) = 0;
  // False parks the fetcher; the service starts it later with beginFetchMayDelay(false, true).
  virtual bool fetcherShouldBeginFetching(const std::shared_ptr<TBXSessionFetcher>& fetcher) = 0;
  virtual void fetcherDidBeginFetching(const std::shared_ptr<TBXSessionFetcher>& fetcher) = 0;
  virtual void fetcherDidStop(const std::shared_ptr<TBXSessionFetcher>& fetcher) = 0;
  // Fetchers first started no later than this are silenced.
  virtual std::optional<platform::Date> stoppedAllFetchersDate() = 0;
};

// One HTTP fetch over a URL session, handed to one completion handler.
//
// The start decides the task kind (data, upload from data, file or stream, download, resumed
// download), whether plain http may go out, whether to wait for the service or the authorizer,
// and which session to use (the service's shared one, an ephemeral one of its own, or a
// background one). The fetcher is the delegate of the sessions it makes. Every user callback
// runs on the callback queue (the main queue by default) inside the fetcher's dispatch group and
// is dropped once the user stopped the fetch; the completion handler is called at most once per
// start, and not at all after stopFetching(). Notifications reach observers on the main thread.
//
// Make fetchers with the class functions (they live in shared pointers). Thread-safe: the
// fields are guarded by one re-entrant lock.
class TBXSessionFetcher : public platform::net::URLSessionDelegate,
                          public std::enable_shared_from_this<TBXSessionFetcher> {
 public:
  using Request = platform::net::URLRequest;
  using CompletionHandler =
      platform::Completion<std::optional<platform::Data>, platform::OptionalError>;
  using ConfigurationBlock =
      std::function<void(TBXSessionFetcher&, platform::net::URLSessionConfiguration&)>;
  using AccumulateDataBlock = std::function<void(const std::optional<platform::Data>&)>;
  using ReceivedProgressBlock = std::function<void(std::int64_t bytes, std::int64_t total)>;
  // Bytes in this step, bytes so far, bytes expected (-1 when unknown).
  using ProgressBlock =
      std::function<void(std::int64_t bytes, std::int64_t total, std::int64_t expected)>;
  using ResumeDataBlock = std::function<void(const platform::Data&)>;
  // Gets the redirect response, the request to follow and the answer to give (once): the request
  // to send instead.
  using WillRedirectBlock =
      std::function<void(const platform::net::HTTPURLResponse& response, const Request& redirect,
                         std::function<void(Request)> answer)>;
  // Gets the suggested answer, the error and the answer to give (at most once); a fetch whose
  // retry block never answers waits.
  using RetryBlock =
      std::function<void(bool suggestedWillRetry, const platform::OptionalError& error,
                         std::function<void(bool)> answer)>;
  // Gets the response and the answer to give (once): whether the body is taken.
  using DidReceiveResponseBlock =
      std::function<void(const platform::net::HTTPURLResponse& response,
                         std::function<void(platform::net::ResponseDisposition)> answer)>;
  // Gets the proposed cached response and the answer to give (once): what to keep, or nothing.
  using WillCacheURLResponseBlock =
      std::function<void(const platform::net::CachedURLResponse& proposed,
                         std::function<void(std::optional<platform::net::CachedURLResponse>)>)>;
  using ChallengeAnswer = platform::net::ChallengeAnswer;
  using ChallengeBlock = std::function<void(
      TBXSessionFetcher&, const platform::net::URLAuthenticationChallenge&, ChallengeAnswer)>;
  // A canned answer to a fetch: the response, the body and the error; three empty values decline
  // and let the real request go out.
  using TestResponse = std::function<void(platform::net::ResponsePtr, std::optional<platform::Data>,
                                          platform::OptionalError)>;
  using TestBlock = std::function<void(TBXSessionFetcher&, TestResponse)>;
  // Answers the random part of the minimum retry interval: 0 to 65534.
  using RandomSource = std::function<std::uint32_t()>;

  static std::shared_ptr<TBXSessionFetcher> fetcherWithRequest(std::optional<Request> request);
  static std::shared_ptr<TBXSessionFetcher> fetcherWithURL(const platform::URL& url);
  // Null when the text is not a URL.
  static std::shared_ptr<TBXSessionFetcher> fetcherWithURLString(std::string_view url);
  static std::shared_ptr<TBXSessionFetcher> fetcherWithDownloadResumeData(platform::Data data);
  TBXSessionFetcher(std::optional<Request> request,
                    std::optional<platform::net::URLSessionConfiguration> configuration);
  ~TBXSessionFetcher() override;
  TBXSessionFetcher(const TBXSessionFetcher&) = delete;
  TBXSessionFetcher& operator=(const TBXSessionFetcher&) = delete;

  // The cookie jar of fetchers that were given none.
  static std::shared_ptr<TBXSessionCookieStorage> staticCookieStorage();
  // The main bundle's "NSAppTransportSecurity" "NSAllowsArbitraryLoads".
  static bool appAllowsInsecureRequests();
  // The source of the randomised minimum retry interval (tests); null restores the system's.
  static void setRandomSource(RandomSource source);
  // The application asked for background time (tests substitute their own); null restores the
  // shared application.
  static void setSubstituteUIApplication(std::shared_ptr<platform::Application> application);
  static std::shared_ptr<platform::Application> fetcherUIApplication();
  // The test block of every fetcher started without one of its own; null clears it.
  static void setGlobalTestBlock(TestBlock block);

  // --- background sessions ---
  // Restores the remembered background fetches: a fetcher per remembered identifier, started.
  // Called once at launch, after the app home is set.
  static void load();
  static std::vector<std::shared_ptr<TBXSessionFetcher>> fetchersForBackgroundSessions();
  // The live fetcher of the identifier, or a new unstarted one for an identifier of ours.
  static std::shared_ptr<TBXSessionFetcher> fetcherWithSessionIdentifier(
      const std::string& identifier);
  // The remembered identifiers that have a live fetcher, in stored order; nullopt when none.
  static std::optional<std::vector<std::string>> activePersistedBackgroundSessions();
  static std::shared_ptr<platform::UserDefaults> fetcherUserDefaults();
  static void setSystemCompletionHandler(std::function<void()> handler,
                                         const std::optional<std::string>& identifier);
  static std::function<void()> systemCompletionHandlerForSessionIdentifier(
      const std::optional<std::string>& identifier);
  // For the application delegate told of a background session's events: the fetcher of the
  // identifier (found, or made without starting it) keeps the handler, which it calls once the
  // session's events are finished.
  static void applicationHandleEventsForBackgroundURLSession(const std::string& identifier,
                                                             std::function<void()> handler);
  // The system completion handler kept under this fetcher's identifier.
  std::function<void()> systemCompletionHandler() const;
  void setSystemCompletionHandler(std::function<void()> handler);

  // Makes the fetch run in a background session of that identifier; restores the destination
  // and body files the identifier's metadata names.
  void setSessionIdentifier(std::string identifier);
  // "viz.toolbox.SessionFetcher_<UUID>[_<JSON>]": the JSON holds the session user info, the
  // given metadata and the destination and body file URLs ("_destURL", "_bodyURL").
  std::string createSessionIdentifierWithMetadata(
      const std::optional<platform::ValueMap>& metadata);
  std::optional<platform::ValueMap> sessionIdentifierMetadata() const;
  // Without the keys beginning with "_"; nullopt when nothing else is there.
  std::optional<platform::ValueMap> sessionUserInfo() const;
  void setSessionUserInfo(std::optional<platform::ValueMap> info);
  bool wasCreatedFromBackgroundSession() const;

  // --- starting and stopping ---
  virtual void beginFetchWithCompletionHandler(CompletionHandler handler);
  // A member of a target called when a fetch finishes, with the fetcher, the data and the error.
  template <class Target>
  using FinishedSelector = void (Target::*)(const std::shared_ptr<TBXSessionFetcher>&,
                                            const std::optional<platform::Data>&,
                                            const platform::OptionalError&);
  // A completion that calls the selector on the target (held until the completion goes), when
  // both are given.
  template <class Target>
  CompletionHandler completionHandlerWithTarget(
      std::shared_ptr<Target> target, std::type_identity_t<FinishedSelector<Target>> selector) {
    return [fetcher = weak_from_this(), target = std::move(target), selector](
               std::optional<platform::Data> data, platform::OptionalError error) {
      if (target && selector) ((*target).*selector)(fetcher.lock(), data, error);
    };
  }
  template <class Target>
  void beginFetchWithDelegate(std::shared_ptr<Target> target,
                              std::type_identity_t<FinishedSelector<Target>> selector) {
    beginFetchWithCompletionHandler(completionHandlerWithTarget(std::move(target), selector));
  }
  // Replaces the completion of a fetch (one a restore at launch began without one).
  virtual void setCompletionHandler(CompletionHandler handler);
  // The start itself: a parked fetcher is released with (false, true), an authorized one goes on
  // with (false, false).
  void beginFetchMayDelay(bool mayDelay, bool mayAuthorize);
  // Stops the fetch as the user's: no further callback of it runs, the completion included.
  virtual void stopFetching();
  virtual void stopFetchReleasingCallbacks(bool shouldReleaseCallbacks);
  // Whether the fetch and its callbacks ended within the time. On the main thread with the main
  // queue as callback queue the main run loop is run meanwhile.
  virtual bool waitForCompletionWithTimeout(double seconds);
  virtual bool isFetching() const;
  bool userStoppedFetching() const;

  // --- request and body ---
  std::optional<Request> request() const;
  // Ignored while fetching.
  void setRequest(std::optional<Request> request);
  void setRequestValue(std::optional<std::string> value, std::string_view field);
  // At any time.
  void updateMutableRequest(std::optional<Request> request);
  void updateRequestValue(std::optional<std::string> value, std::string_view field);
  std::optional<platform::Data> bodyData() const;
  void setBodyData(std::optional<platform::Data> data);
  std::optional<platform::URL> bodyFileURL() const;
  void setBodyFileURL(std::optional<platform::URL> url);
  platform::net::InputStreamProvider bodyStreamProvider() const;
  void setBodyStreamProvider(platform::net::InputStreamProvider provider);
  bool useUploadTask() const;
  void setUseUploadTask(bool use);
  // The body's length, -1 when it is not known.
  std::int64_t bodyLength();

  // --- response and results ---
  platform::net::ResponsePtr response() const;
  virtual int statusCode() const;
  virtual std::optional<platform::net::HTTPHeaders> responseHeaders() const;
  std::optional<platform::Data> downloadedData() const;
  std::int64_t downloadedLength() const;
  std::optional<platform::Data> downloadResumeData() const;
  std::optional<platform::URL> destinationFileURL() const;
  void setDestinationFileURL(std::optional<platform::URL> url);

  // --- settings ---
  platform::QueuePtr callbackQueue() const;
  // Null stores the main queue.
  void setCallbackQueue(platform::QueuePtr queue);
  platform::QueuePtr sessionDelegateQueue() const;
  void setSessionDelegateQueue(platform::QueuePtr queue);
  std::shared_ptr<TBXFetcherAuthorizationProtocol> authorizer() const;
  void setAuthorizer(std::shared_ptr<TBXFetcherAuthorizationProtocol> authorizer);
  std::optional<platform::net::URLSessionConfiguration> configuration() const;
  void setConfiguration(std::optional<platform::net::URLSessionConfiguration> configuration);
  void setConfigurationBlock(ConfigurationBlock block);
  std::shared_ptr<platform::net::HTTPCookieStorage> cookieStorage() const;
  void setCookieStorage(std::shared_ptr<platform::net::HTTPCookieStorage> storage);
  // 1 keeps the storage, 3 sets a new private jar, any other value none (the static jar then).
  void setCookieStorageMethod(std::int64_t method);
  std::vector<std::string> allowedInsecureSchemes() const;
  void setAllowedInsecureSchemes(std::vector<std::string> schemes);
  bool allowLocalhostRequest() const;
  void setAllowLocalhostRequest(bool allow);
  bool allowInvalidServerCertificates() const;
  void setAllowInvalidServerCertificates(bool allow);
  virtual bool useBackgroundSession() const;
  virtual void setUseBackgroundSession(bool use);
  void setSkipBackgroundTask(bool skip) { skipBackgroundTask_ = skip; }
  std::string taskDescription() const;
  void setTaskDescription(std::string description);
  float taskPriority() const;
  void setTaskPriority(float priority);
  std::string comment() const;
  void setComment(std::string comment);
  platform::Value userData() const;
  void setUserData(platform::Value data);
  std::optional<platform::Value> propertyForKey(std::string_view key) const;
  // Null removes the key.
  void setProperty(std::optional<platform::Value> value, std::string key);
  void setProperties(platform::ValueMap properties);
  // Adds the entries (replacing those of the same keys).
  void addPropertiesFromDictionary(const platform::ValueMap& properties);
  platform::ValueMap properties() const;
  // The upload fetcher a chunk, query or cancel fetcher works for (held weakly), or null.
  std::shared_ptr<TBXSessionFetcher> parentUploadFetcher() const;
  void setParentUploadFetcher(std::weak_ptr<TBXSessionFetcher> parent);

  // The service that made the fetcher (held weakly), its host and the fetch's priority there; the
  // minimum int32 means the fetch is never parked.
  void setService(std::weak_ptr<TBXSessionFetcherServiceProtocol> service);
  std::shared_ptr<TBXSessionFetcherServiceProtocol> service() const;
  std::string serviceHost() const;
  void setServiceHost(std::string host);
  std::int32_t servicePriority() const;
  void setServicePriority(std::int32_t priority);

  // Blocks.
  void setAccumulateDataBlock(AccumulateDataBlock block);
  void setReceivedProgressBlock(ReceivedProgressBlock block);
  void setDownloadProgressBlock(ProgressBlock block);
  void setSendProgressBlock(ProgressBlock block);
  void setResumeDataBlock(ResumeDataBlock block);
  void setWillRedirectBlock(WillRedirectBlock block);
  void setDidReceiveResponseBlock(DidReceiveResponseBlock block);
  // Answers what a response cache would keep (on the callback queue, even after a user stop).
  // Sessions here keep no cache, so only simulated fetches offer one.
  void setWillCacheURLResponseBlock(WillCacheURLResponseBlock block);
  // Answers authentication challenges instead of the fetcher (on the callback queue, even after
  // a user stop); the answer must be given once.
  void setChallengeBlock(ChallengeBlock block);
  void setCredential(std::optional<platform::net::URLCredential> credential);
  void setProxyCredential(std::optional<platform::net::URLCredential> credential);
  // Answers the fetch without the network: the task is made but not resumed, and every callback
  // set is played back with the canned answer.
  void setTestBlock(TestBlock block);
  TestBlock testBlock() const;

  // Retries. A failed fetch is tried again after a back-off when its error is retryable (408,
  // 502, 503, 504, a time-out or a lost connection), by the retry block's answer when one is set.
  // The waits start at the randomised minimum and double up to the maximum; a 503's
  // "Retry-After" lengthens a wait but never shortens it, and counts as a step of the back-off;
  // no retry starts once the next step reaches the maximum or three maximum intervals passed
  // since the first request. A 401 is retried once when the authorizer can refresh.
  bool isRetryEnabled() const;
  void setRetryEnabled(bool enabled);
  double maxRetryInterval() const;
  // 0 or less unsets the maximum (60 s for GET and HEAD, 600 s for others at start).
  void setMaxRetryInterval(double seconds);
  double minRetryInterval() const;
  // 0 or less draws a new random minimum from 1 up to 2 s.
  void setMinRetryInterval(double seconds);
  double retryFactor() const { return retryFactor_.load(); }
  void setRetryFactor(double factor) { retryFactor_ = factor; }
  void setRetryBlock(RetryBlock block);
  std::uint32_t retryCount() const;
  // The timer of a retry that waits, or null.
  std::shared_ptr<platform::Timer> retryTimer() const;
  // The back-off step, or for a 503 a longer "Retry-After" wait.
  double nextRetryInterval() const;
  // Whether the response's "Retry-After" reads (platform::net::retryAfterSeconds).
  bool hasRetryAfterInterval() const;
  // Seconds from the response's "Retry-After"; 0 without one that reads.
  double retryAfterInterval() const;
  static bool isRetryError(const platform::Error& error);

  // --- state ---
  std::shared_ptr<platform::net::URLSessionTask> sessionTask() const;
  std::shared_ptr<platform::net::URLSession> session() const;
  bool canShareSession() const;
  bool isUsingBackgroundSession() const;
  std::optional<std::string> sessionIdentifier() const;
  std::optional<platform::Date> initialBeginFetchDate() const;
  platform::BackgroundTaskIdentifier backgroundTaskIdentifier() const {
    return backgroundTaskIdentifier_;
  }
  std::string description() const;

  // --- the session's delegate ---
  void didBecomeInvalidWithError(platform::net::URLSession& session,
                                 const platform::OptionalError& error) override;
  void didSendBodyData(platform::net::URLSessionTask& task, std::int64_t bytesSent,
                       std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) override;
  void didCompleteWithError(platform::net::URLSessionTask& task,
                            const platform::OptionalError& error) override;
  // Forgets the remembered identifier and hands the events' end to the system completion handler.
  void didFinishEventsForBackgroundURLSession(platform::net::URLSession& session) override;
  // A challenge about the task: the challenge block's answer, else respondToChallenge's.
  void didReceiveChallenge(platform::net::URLSessionTask& task,
                           const platform::net::URLAuthenticationChallenge& challenge,
                           ChallengeAnswer answer) override;
  void didReceiveChallenge(const platform::net::URLAuthenticationChallenge& challenge,
                           ChallengeAnswer answer);
  // The fetcher's own answer: a challenge failed more than twice is cancelled; a server is
  // trusted when allowInvalidServerCertificates is set or its trust evaluates well; other
  // methods get the credential (the proxy credential for a proxy) or default handling.
  void respondToChallenge(const platform::net::URLAuthenticationChallenge& challenge,
                          ChallengeAnswer answer);
  // Evaluates a trust on a global queue, one at a time in the process, and calls `block` there.
  static void evaluateServerTrust(const platform::net::ServerTrust& trust,
                                  const std::optional<Request>& request,
                                  std::function<void(bool allowed)> block);
  // Server trust reaches didReceiveChallenge while the handshake waits for the answer.
  bool handlesServerTrust() const override { return true; }
  bool wantsTaskChallenges() const override { return true; }
  bool wantsResponseDisposition() const override { return true; }
  // A new response empties the data received so far (an accumulate block is told with none).
  void didReceiveResponseWithDisposition(
      platform::net::URLSessionDataTask& task, const platform::net::HTTPURLResponse& response,
      std::function<void(platform::net::ResponseDisposition)> answer) override;
  void didReceiveData(platform::net::URLSessionDataTask& task, const platform::Data& data) override;
  // The download task goes on for the data task; the fetcher follows it.
  void didBecomeDownloadTask(platform::net::URLSessionDataTask& dataTask,
                             platform::net::URLSessionDownloadTask& downloadTask) override;
  void didResumeAtOffset(platform::net::URLSessionDownloadTask& task, std::int64_t fileOffset,
                         std::int64_t expectedTotalBytes) override;
  // A body sent again: a fresh stream from bodyStreamProvider (made on the callback queue, unless
  // stopped), else none.
  void needNewBodyStream(platform::net::URLSessionTask& task,
                         platform::net::BodyStreamAnswer answer) override;
  // A cache's offer: the block's answer, else the proposed response.
  void willCacheResponse(
      platform::net::URLSessionDataTask& task, const platform::net::CachedURLResponse& proposed,
      std::function<void(std::optional<platform::net::CachedURLResponse>)> answer);
  void didWriteData(platform::net::URLSessionDownloadTask& task, std::int64_t bytesWritten,
                    std::int64_t totalBytesWritten,
                    std::int64_t totalBytesExpectedToWrite) override;
  void didFinishDownloadingToURL(platform::net::URLSessionDownloadTask& task,
                                 const platform::URL& location) override;
  // The redirect keeps the fetcher's request (method, body, settings) with the new URL and the
  // proposed headers; it never changes the scheme, except from http to https.
  void willPerformHTTPRedirection(platform::net::URLSessionTask& task,
                                  const platform::net::HTTPURLResponse& response,
                                  Request newRequest,
                                  std::function<void(std::optional<Request>)> answer) override;

 protected:
  friend class TBXSessionUploadFetcher;
  struct OwedCompletion;
  // Whether the fetch may run in a background session (when asked to).
  virtual bool canFetchWithBackgroundSession() const { return true; }
  // Whether the callbacks are released once the completion was delivered.
  virtual bool shouldReleaseCallbacksUponCompletion() const { return true; }
  // Runs the block on the queue inside the callback group; unless afterUserStopped, the block
  // is skipped when, by the time it runs, the user stopped the fetch or the service stopped all
  // fetchers since this one began.
  void invokeOnCallbackQueue(const platform::QueuePtr& queue, bool afterUserStopped,
                             std::function<void()> block);
  void invokeOnCallbackQueueUnlessStopped(std::function<void()> block);
  void invokeOnCallbackQueueAfterUserStopped(bool afterUserStopped, std::function<void()> block);
  void invokeFetchCallbacksOnCallbackQueue(std::optional<platform::Data> data,
                                           platform::OptionalError error);
  void finishWithError(platform::OptionalError error, bool shouldRetry);
  void failToBeginFetchWithError(platform::OptionalError error);
  // The seconds the response's "Retry-After" asks for, when it reads.
  std::optional<double> requestedRetryAfter() const;
  // Decides whether a failed fetch is retried now and answers through `answer` (on the callback
  // queue when a retry block decides).
  void shouldRetryNowForStatus(int status, const platform::OptionalError& error,
                               bool forceAssumeRetry, const platform::net::ResponsePtr& response,
                               std::function<void(bool)> answer);
  // The wait the back-off asks for next: the last one times the factor, capped at the maximum,
  // never below the minimum. Expects the lock held.
  double backOffIntervalUnsynchronized() const;
  void beginRetryTimer();
  void retryTimerFired();
  void destroyRetryTimer();
  void retryFetch();
  void addPersistedBackgroundSessionToDefaults();
  void removePersistedBackgroundSessionFromDefaults();
  void forgetSessionIdentifierForFetcher();
  void simulateFetchForTestBlock();
  void simulateDataCallbacksForTestBlock(std::optional<platform::Data> bodyData,
                                         platform::net::ResponsePtr response,
                                         std::optional<platform::Data> responseData,
                                         platform::OptionalError error);
  // Reports a transfer of `length` bytes in steps of a third (rounded up).
  void simulateByteTransferReport(std::int64_t length, const ProgressBlock& block);
  void sendStopNotificationIfNeeded();
  void releaseCallbacks();
  // The block a queued progress report goes to when it runs: the one set then, or, once the
  // completion let go of the callbacks, the one set when the report was queued, so that reports
  // queued before the completion still arrive (before it, on the serial callback queue). Expects
  // the lock held.
  template <class Block>
  const Block& progressBlockUnsynchronized(const Block& current, const Block& queued) const {
    return current || !callbacksReleased_ ? current : queued;
  }
  void endBackgroundTask();
  void postNotification(std::string name, platform::Value userInfo = {});
  platform::Error fetcherError(std::int64_t code, const std::optional<platform::URL>& url) const;

  // The fetcher's lock; members named *Unsynchronized expect it held.
  mutable std::recursive_mutex mutex_;

 private:
  void authorizeRequest();
  void authorizerFinished(Request request, platform::OptionalError error);
  void setSessionTask(std::shared_ptr<platform::net::URLSessionTask> task);
  std::shared_ptr<platform::net::URLSessionTask> makeTask(bool isDataRequest, bool needsUploadTask);
  void setStopNotificationNeeded(bool needed);
  bool isSilenced() const;

  std::optional<Request> request_;
  bool useUploadTask_ = false;
  std::optional<platform::URL> bodyFileURL_;
  platform::net::InputStreamProvider bodyStreamProvider_;
  std::shared_ptr<platform::net::URLSession> session_;
  bool shouldInvalidateSession_ = false;
  std::shared_ptr<platform::net::URLSession> sessionNeedingInvalidation_;
  std::optional<platform::net::URLSessionConfiguration> configuration_;
  std::shared_ptr<platform::net::URLSessionTask> sessionTask_;
  std::string taskDescription_;
  float taskPriority_ = -1.0f;
  platform::net::ResponsePtr response_;
  std::optional<std::string> sessionIdentifier_;
  std::string sessionIdentifierUUID_;
  bool didCreateSessionIdentifier_ = false;
  bool wasCreatedFromBackgroundSession_ = false;
  // The remembered identifier names a file it may not use: the fetcher is not restored.
  bool recordRefused_ = false;
  std::optional<platform::ValueMap> sessionUserInfo_;
  bool userRequestedBackgroundSession_ = false;
  // Read by the service under its own lock, so without this fetcher's.
  std::atomic<bool> usingBackgroundSession_{false};
  std::optional<platform::Data> downloadedData_;
  platform::OptionalError downloadFinishedError_;
  std::optional<platform::Data> downloadResumeData_;
  std::optional<platform::URL> destinationFileURL_;
  std::int64_t downloadedLength_ = 0;
  bool isStopNotificationNeeded_ = false;
  platform::Value userData_;
  platform::ValueMap properties_;
  platform::QueuePtr callbackQueue_;
  platform::DispatchGroup callbackGroup_;
  platform::QueuePtr delegateQueue_;
  std::shared_ptr<TBXFetcherAuthorizationProtocol> authorizer_;
  std::weak_ptr<TBXSessionFetcherServiceProtocol> service_;
  std::string serviceHost_;
  std::atomic<std::int32_t> servicePriority_{0};  // read like usingBackgroundSession_
  bool hasStoppedFetching_ = false;
  bool userStoppedFetching_ = false;
  // Set by releaseCallbacks, cleared by a new begin.
  bool callbacksReleased_ = false;
  bool isRetryEnabled_ = false;
  std::shared_ptr<platform::Timer> retryTimer_;
  std::uint32_t retryCount_ = 0;
  double maxRetryInterval_ = -1.0;
  double minRetryInterval_ = 1.0;
  std::atomic<double> retryFactor_{0.0};
  double lastRetryInterval_ = 0;
  bool hasAttemptedAuthRefresh_ = false;
  RetryBlock retryBlock_;
  std::optional<platform::Date> initialBeginFetchDate_;
  std::optional<platform::Date> initialRequestDate_;
  std::string comment_;
  bool canShareSession_ = false;
  bool allowLocalhostRequest_ = false;
  bool allowInvalidServerCertificates_ = false;
  bool skipBackgroundTask_ = false;
  ConfigurationBlock configurationBlock_;
  std::unique_ptr<CompletionHandler> completionHandler_;
  std::optional<platform::Data> bodyData_;
  AccumulateDataBlock accumulateDataBlock_;
  ReceivedProgressBlock receivedProgressBlock_;
  ProgressBlock downloadProgressBlock_;
  ResumeDataBlock resumeDataBlock_;
  WillRedirectBlock willRedirectBlock_;
  DidReceiveResponseBlock didReceiveResponseBlock_;
  WillCacheURLResponseBlock willCacheURLResponseBlock_;
  ChallengeBlock challengeBlock_;
  std::optional<platform::net::URLCredential> credential_;
  std::optional<platform::net::URLCredential> proxyCredential_;
  TestBlock testBlock_;
  bool isUsingTestBlock_ = false;
  ProgressBlock sendProgressBlock_;
  std::vector<std::string> allowedInsecureSchemes_;
  std::shared_ptr<platform::net::HTTPCookieStorage> cookieStorage_;
  platform::BackgroundTaskIdentifier backgroundTaskIdentifier_ = platform::kBackgroundTaskInvalid;
  std::int64_t bodyLength_ = -1;
  std::weak_ptr<TBXSessionFetcher> parentUploadFetcher_;
};
