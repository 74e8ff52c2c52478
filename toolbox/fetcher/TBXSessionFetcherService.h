#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/Bundle.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/RunLoop.h"
#include "toolbox/fetcher/TBXSessionFetcher.h"

class TBXSessionFetcherService;

inline constexpr const char* kTBXSessionFetcherServiceSessionBecameInvalidNotification =
    "kTBXSessionFetcherServiceSessionBecameInvalidNotification";
// The invalidated session's address, as an integer.
inline constexpr const char* kTBXSessionFetcherServiceSessionKey =
    "kTBXSessionFetcherServiceSessionKey";

// The delegate of the one URL session a service lends its fetchers: each task's calls go to the
// fetcher that owns the task. It owns the shared session and, once no fetcher uses it for the
// discard interval, asks the service to replace it. Thread-safe.
class TBXSessionFetcherSessionDelegateDispatcher
    : public platform::net::URLSessionDelegate,
      public std::enable_shared_from_this<TBXSessionFetcherSessionDelegateDispatcher> {
 public:
  TBXSessionFetcherSessionDelegateDispatcher(std::weak_ptr<TBXSessionFetcherService> parent,
                                             double discardInterval);
  ~TBXSessionFetcherSessionDelegateDispatcher() override;

  std::shared_ptr<platform::net::URLSession> session() const;
  void setSession(std::shared_ptr<platform::net::URLSession> session);
  double discardInterval() const;
  void setDiscardInterval(double seconds);
  std::shared_ptr<platform::Timer> discardTimer() const;

  void setFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher,
                  const std::shared_ptr<platform::net::URLSessionTask>& task);
  // Forgets the fetcher's tasks; with none left the discard timer starts.
  void removeFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher);
  std::shared_ptr<TBXSessionFetcher> fetcherForTask(
      const platform::net::URLSessionTask& task) const;
  void removeTaskFromMap(const platform::net::URLSessionTask& task);

  // The service lends the session out: no discard meanwhile.
  void startSessionUsage();
  // Ends the session (running tasks finish) and the timer.
  void abandon();
  std::string description() const;

  void willPerformHTTPRedirection(
      platform::net::URLSessionTask& task, const platform::net::HTTPURLResponse& response,
      platform::net::URLRequest newRequest,
      std::function<void(std::optional<platform::net::URLRequest>)> answer) override;
  void didSendBodyData(platform::net::URLSessionTask& task, std::int64_t bytesSent,
                       std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) override;
  void didCompleteWithError(platform::net::URLSessionTask& task,
                            const platform::OptionalError& error) override;
  bool wantsResponseDisposition() const override { return true; }
  void didReceiveResponseWithDisposition(
      platform::net::URLSessionDataTask& task, const platform::net::HTTPURLResponse& response,
      std::function<void(platform::net::ResponseDisposition)> answer) override;
  void didReceiveData(platform::net::URLSessionDataTask& task, const platform::Data& data) override;
  // The fetcher of the data task follows the download task.
  void didBecomeDownloadTask(platform::net::URLSessionDataTask& dataTask,
                             platform::net::URLSessionDownloadTask& downloadTask) override;
  void didResumeAtOffset(platform::net::URLSessionDownloadTask& task, std::int64_t fileOffset,
                         std::int64_t expectedTotalBytes) override;
  void needNewBodyStream(platform::net::URLSessionTask& task,
                         platform::net::BodyStreamAnswer answer) override;
  void didWriteData(platform::net::URLSessionDownloadTask& task, std::int64_t bytesWritten,
                    std::int64_t totalBytesWritten,
                    std::int64_t totalBytesExpectedToWrite) override;
  void didFinishDownloadingToURL(platform::net::URLSessionDownloadTask& task,
                                 const platform::URL& location) override;
  // Completes the tasks still mapped to fetchers of that session as cancelled.
  void didBecomeInvalidWithError(platform::net::URLSession& session,
                                 const platform::OptionalError& error) override;
  // Server trust goes to the task's fetcher; without one the session's own evaluation decides.
  bool handlesServerTrust() const override { return true; }
  bool wantsTaskChallenges() const override { return true; }
  void didReceiveChallenge(platform::net::URLSessionTask& task,
                           const platform::net::URLAuthenticationChallenge& challenge,
                           platform::net::ChallengeAnswer answer) override;

 private:
  void startDiscardTimer();
  void destroyDiscardTimer();
  void discardTimerFired();

  const std::weak_ptr<TBXSessionFetcherService> parent_;
  // Guards the session, the map, the timer and the interval.
  mutable std::mutex mutex_;
  std::shared_ptr<platform::net::URLSession> session_;
  std::map<
      const platform::net::URLSessionTask*,
      std::pair<std::shared_ptr<platform::net::URLSessionTask>, std::shared_ptr<TBXSessionFetcher>>>
      taskToFetcher_;
  std::shared_ptr<platform::Timer> discardTimer_;
  double discardInterval_;
};

// Makes fetchers with shared settings and controls their traffic: at most
// maxRunningFetchersPerHost fetchers of one host run at once (background-session fetchers do not
// count), the others wait and start by priority as running ones stop; the fetchers share one URL
// session, dropped after unusedSessionTimeout seconds without tasks. Make services with create().
//
// Thread-safe. Locks are taken in one order: the session-creation semaphore, then the service's
// lock, then the dispatcher's. Fetchers call the service without holding their own lock, and the
// service asks its fetchers, under its lock, only what they answer without theirs (host taken
// before, background use, priority).
class TBXSessionFetcherService : public TBXSessionFetcherServiceProtocol,
                                 public std::enable_shared_from_this<TBXSessionFetcherService> {
 public:
  using Request = platform::net::URLRequest;
  using FetcherList = std::vector<std::shared_ptr<TBXSessionFetcher>>;
  using FetchersByHost = std::map<std::string, FetcherList>;

  static std::shared_ptr<TBXSessionFetcherService> create();
  // A service whose fetchers answer with the data and the error instead of the network.
  static std::shared_ptr<TBXSessionFetcherService> mockFetcherServiceWithFakedData(
      std::optional<platform::Data> data, platform::OptionalError error);
  TBXSessionFetcherService();
  ~TBXSessionFetcherService() override;

  // An unstarted fetcher with the service's settings.
  std::shared_ptr<TBXSessionFetcher> fetcherWithRequest(std::optional<Request> request);
  std::shared_ptr<TBXSessionFetcher> fetcherWithURL(const platform::URL& url);
  std::shared_ptr<TBXSessionFetcher> fetcherWithURLString(std::string_view url);
  // The same of a class derived from the fetcher, made with (request, configuration).
  template <class Fetcher>
  std::shared_ptr<Fetcher> fetcherWithRequestOfClass(std::optional<Request> request) {
    auto fetcher = std::make_shared<Fetcher>(std::move(request), fetcherConfiguration());
    configureFetcher(fetcher);
    return fetcher;
  }

  // --- called by fetchers ---
  std::shared_ptr<platform::net::URLSession> sessionForFetcherCreation() override;
  std::shared_ptr<platform::net::URLSessionDelegate> sessionDelegate() override;
  void fetcherDidCreateSession(const std::shared_ptr<TBXSessionFetcher>& fetcher) override;
  bool fetcherShouldBeginFetching(const std::shared_ptr<TBXSessionFetcher>& fetcher) override;
  void fetcherDidBeginFetching(const std::shared_ptr<TBXSessionFetcher>& fetcher) override;
  void fetcherDidStop(const std::shared_ptr<TBXSessionFetcher>& fetcher) override;
  std::optional<platform::Date> stoppedAllFetchersDate() override;

  bool isDelayingFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher) const;
  void startFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher);
  void stopFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher);
  std::shared_ptr<platform::net::URLSession> session() const;
  // The delegate of the fetcher's session when it is a dispatcher.
  std::shared_ptr<TBXSessionFetcherSessionDelegateDispatcher> delegateDispatcherForFetcher(
      const std::shared_ptr<TBXSessionFetcher>& fetcher) const;

  // --- counting ---
  std::size_t numberOfRunningFetchers() const;
  std::size_t numberOfDelayedFetchers() const;
  std::size_t numberOfFetchers() const;
  // Running, then delayed, host by host; nullopt when none.
  std::optional<FetcherList> issuedFetchers() const;
  std::optional<FetcherList> issuedFetchersWithRequestURL(const platform::URL& url) const;
  static std::size_t numberOfNonBackgroundSessionFetchers(const FetcherList& fetchers);
  FetchersByHost runningFetchersByHost() const;
  FetchersByHost delayedFetchersByHost() const;

  // --- stopping and waiting ---
  void stopAllFetchers();
  bool waitForCompletionOfAllFetchersWithTimeout(double seconds);

  // --- the shared session ---
  bool reuseSession() const;
  void setReuseSession(bool reuse);
  void resetSession();
  void resetSessionForDispatcherDiscardTimer(const std::shared_ptr<platform::Timer>& timer);
  double unusedSessionTimeout() const;
  void setUnusedSessionTimeout(double seconds);

  // --- settings handed to new fetchers ---
  std::uint32_t maxRunningFetchersPerHost() const;
  // 0: no limit.
  void setMaxRunningFetchersPerHost(std::uint32_t limit);
  platform::QueuePtr callbackQueue() const;
  void setCallbackQueue(platform::QueuePtr queue);
  platform::QueuePtr sessionDelegateQueue() const;
  void setSessionDelegateQueue(platform::QueuePtr queue);
  std::shared_ptr<TBXFetcherAuthorizationProtocol> authorizer() const;
  // Hands the service to the new authorizer and takes it back from the one it replaces; the
  // service takes itself back as well when it goes away.
  void setAuthorizer(std::shared_ptr<TBXFetcherAuthorizationProtocol> authorizer);
  // Sets the authorizer's service to none when it still names this one.
  void detachAuthorizer();
  std::string userAgent() const;
  void setUserAgent(std::string userAgent);
  void setConfiguration(std::optional<platform::net::URLSessionConfiguration> configuration);
  void setConfigurationBlock(TBXSessionFetcher::ConfigurationBlock block);
  void setCookieStorage(std::shared_ptr<platform::net::HTTPCookieStorage> storage);
  void setCookieStorageMethod(std::int64_t method);
  void setChallengeBlock(TBXSessionFetcher::ChallengeBlock block);
  void setCredential(std::optional<platform::net::URLCredential> credential);
  void setProxyCredential(std::optional<platform::net::URLCredential> credential);
  void setAllowedInsecureSchemes(std::vector<std::string> schemes);
  void setAllowLocalhostRequest(bool allow);
  bool allowInvalidServerCertificates() const;
  void setAllowInvalidServerCertificates(bool allow);
  bool isRetryEnabled() const;
  void setRetryEnabled(bool enabled);
  void setRetryBlock(TBXSessionFetcher::RetryBlock block);
  void setMaxRetryInterval(double seconds);
  void setMinRetryInterval(double seconds);
  void setProperties(platform::ValueMap properties);
  void setTestBlock(TBXSessionFetcher::TestBlock block);
  void setSkipBackgroundTask(bool skip);

 private:
  std::optional<platform::net::URLSessionConfiguration> fetcherConfiguration() const;
  void configureFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher);
  void resetSessionInternal();
  void detachAuthorizer(const std::shared_ptr<TBXFetcherAuthorizationProtocol>& authorizer) const;
  std::shared_ptr<TBXSessionFetcherSessionDelegateDispatcher> makeDispatcher();
  static std::string hostOf(const TBXSessionFetcher& fetcher);
  std::size_t runningNonBackground(const std::string& host) const;

  // Lets one fetcher at a time create the shared session; taken before the lock.
  platform::DispatchSemaphore sessionCreationSemaphore_{1};
  // Guards everything below.
  mutable std::recursive_mutex mutex_;
  FetchersByHost delayed_;
  FetchersByHost running_;
  std::uint32_t maxRunningFetchersPerHost_ = 10;
  std::shared_ptr<TBXSessionFetcherSessionDelegateDispatcher> dispatcher_;
  platform::QueuePtr callbackQueue_;
  platform::QueuePtr delegateQueue_;
  std::shared_ptr<platform::net::HTTPCookieStorage> cookieStorage_;
  std::string userAgent_;
  std::optional<platform::net::URLCredential> credential_;
  std::optional<platform::net::URLCredential> proxyCredential_;
  std::int64_t cookieStorageMethod_ = -1;
  std::shared_ptr<TBXFetcherAuthorizationProtocol> authorizer_;
  std::optional<FetcherList> stoppedFetchersToWaitFor_;
  std::optional<platform::Date> stoppedAllFetchersDate_;
  bool allowLocalhostRequest_ = false;
  bool allowInvalidServerCertificates_ = false;
  bool retryEnabled_ = false;
  bool skipBackgroundTask_ = false;
  std::optional<platform::net::URLSessionConfiguration> configuration_;
  TBXSessionFetcher::ConfigurationBlock configurationBlock_;
  TBXSessionFetcher::ChallengeBlock challengeBlock_;
  TBXSessionFetcher::RetryBlock retryBlock_;
  TBXSessionFetcher::TestBlock testBlock_;
  std::vector<std::string> allowedInsecureSchemes_;
  platform::ValueMap properties_;
  double maxRetryInterval_ = 0;
  double minRetryInterval_ = 0;
  double unusedSessionTimeout_ = 60.0;
};

// The user agent: tokens made safe, the application's "name/version", the system's
// "model/version hw/machine", and both joined.
std::string TBXFetcherCleanedUserAgentString(const std::optional<std::string>& text);
std::string TBXFetcherApplicationIdentifier(std::shared_ptr<platform::Bundle> bundle);
std::string TBXFetcherSystemVersionString();
std::string TBXFetcherStandardUserAgentStringWithBundle(std::shared_ptr<platform::Bundle> bundle);
