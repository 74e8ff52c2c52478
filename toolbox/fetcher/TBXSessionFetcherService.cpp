#include "toolbox/fetcher/TBXSessionFetcherService.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLErrors.h"
#include "platform/net/URLSessionTask.h"

using platform::QueuePtr;
using platform::net::URLSessionTask;
using Lock = std::lock_guard<std::recursive_mutex>;

// --- dispatcher ---

TBXSessionFetcherSessionDelegateDispatcher::TBXSessionFetcherSessionDelegateDispatcher(
    std::weak_ptr<TBXSessionFetcherService> parent, double discardInterval)
    : parent_(std::move(parent)), discardInterval_(discardInterval) {}

TBXSessionFetcherSessionDelegateDispatcher::~TBXSessionFetcherSessionDelegateDispatcher() {
  if (discardTimer_) discardTimer_->invalidate();
}

std::shared_ptr<platform::net::URLSession> TBXSessionFetcherSessionDelegateDispatcher::session()
    const {
  std::lock_guard lock(mutex_);
  return session_;
}

void TBXSessionFetcherSessionDelegateDispatcher::setSession(
    std::shared_ptr<platform::net::URLSession> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

double TBXSessionFetcherSessionDelegateDispatcher::discardInterval() const {
  std::lock_guard lock(mutex_);
  return discardInterval_;
}

void TBXSessionFetcherSessionDelegateDispatcher::setDiscardInterval(double seconds) {
  std::lock_guard lock(mutex_);
  discardInterval_ = seconds;
}

std::shared_ptr<platform::Timer> TBXSessionFetcherSessionDelegateDispatcher::discardTimer() const {
  std::lock_guard lock(mutex_);
  return discardTimer_;
}

void TBXSessionFetcherSessionDelegateDispatcher::setFetcher(
    const std::shared_ptr<TBXSessionFetcher>& fetcher,
    const std::shared_ptr<URLSessionTask>& task) {
  std::lock_guard lock(mutex_);
  if (!fetcher || !task) return;
  taskToFetcher_[task.get()] = {task, fetcher};
  destroyDiscardTimer();
}

void TBXSessionFetcherSessionDelegateDispatcher::removeFetcher(
    const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  std::lock_guard lock(mutex_);
  std::erase_if(taskToFetcher_, [&](const auto& entry) { return entry.second.second == fetcher; });
  if (taskToFetcher_.empty()) startDiscardTimer();
}

std::shared_ptr<TBXSessionFetcher> TBXSessionFetcherSessionDelegateDispatcher::fetcherForTask(
    const URLSessionTask& task) const {
  std::lock_guard lock(mutex_);
  auto found = taskToFetcher_.find(&task);
  return found == taskToFetcher_.end() ? nullptr : found->second.second;
}

void TBXSessionFetcherSessionDelegateDispatcher::removeTaskFromMap(const URLSessionTask& task) {
  std::lock_guard lock(mutex_);
  taskToFetcher_.erase(&task);
}

void TBXSessionFetcherSessionDelegateDispatcher::startSessionUsage() {
  std::lock_guard lock(mutex_);
  destroyDiscardTimer();
}

void TBXSessionFetcherSessionDelegateDispatcher::abandon() {
  std::shared_ptr<platform::net::URLSession> session;
  {
    std::lock_guard lock(mutex_);
    destroyDiscardTimer();
    session = std::move(session_);
    session_.reset();
  }
  if (session) session->finishTasksAndInvalidate();
}

std::string TBXSessionFetcherSessionDelegateDispatcher::description() const {
  std::lock_guard lock(mutex_);
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string tasks =
      taskToFetcher_.empty() ? "<no tasks>" : std::to_string(taskToFetcher_.size()) + " tasks";
  return "TBXSessionFetcherSessionDelegateDispatcher " + std::string(address) + " " +
         (session_ ? session_->sessionDescription() : "<no session>") + " " + tasks;
}

void TBXSessionFetcherSessionDelegateDispatcher::startDiscardTimer() {
  destroyDiscardTimer();
  if (discardInterval_ <= 0) return;
  std::weak_ptr<TBXSessionFetcherSessionDelegateDispatcher> weak = weak_from_this();
  discardTimer_ =
      platform::RunLoop::main().scheduleTimer(discardInterval_, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->discardTimerFired();
      });
  discardTimer_->setTolerance(discardInterval_ / 10);
}

void TBXSessionFetcherSessionDelegateDispatcher::destroyDiscardTimer() {
  if (discardTimer_) discardTimer_->invalidate();
  discardTimer_.reset();
}

void TBXSessionFetcherSessionDelegateDispatcher::discardTimerFired() {
  std::shared_ptr<TBXSessionFetcherService> service;
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    if (!taskToFetcher_.empty()) return;
    service = parent_.lock();
    timer = discardTimer_;
  }
  // The service resets only while this is still its dispatcher's timer.
  if (service && timer) service->resetSessionForDispatcherDiscardTimer(timer);
}

void TBXSessionFetcherSessionDelegateDispatcher::willPerformHTTPRedirection(
    URLSessionTask& task, const platform::net::HTTPURLResponse& response,
    platform::net::URLRequest newRequest,
    std::function<void(std::optional<platform::net::URLRequest>)> answer) {
  if (auto fetcher = fetcherForTask(task))
    return fetcher->willPerformHTTPRedirection(task, response, std::move(newRequest),
                                               std::move(answer));
  answer(std::move(newRequest));
}

void TBXSessionFetcherSessionDelegateDispatcher::didSendBodyData(URLSessionTask& task,
                                                                 std::int64_t bytesSent,
                                                                 std::int64_t totalBytesSent,
                                                                 std::int64_t expected) {
  if (auto fetcher = fetcherForTask(task))
    fetcher->didSendBodyData(task, bytesSent, totalBytesSent, expected);
}

void TBXSessionFetcherSessionDelegateDispatcher::didCompleteWithError(
    URLSessionTask& task, const platform::OptionalError& error) {
  auto fetcher = fetcherForTask(task);
  removeTaskFromMap(task);
  if (fetcher) fetcher->didCompleteWithError(task, error);
}

void TBXSessionFetcherSessionDelegateDispatcher::didReceiveResponseWithDisposition(
    platform::net::URLSessionDataTask& task, const platform::net::HTTPURLResponse& response,
    std::function<void(platform::net::ResponseDisposition)> answer) {
  if (auto fetcher = fetcherForTask(task))
    return fetcher->didReceiveResponseWithDisposition(task, response, std::move(answer));
  answer(platform::net::ResponseDisposition::Allow);
}

void TBXSessionFetcherSessionDelegateDispatcher::didReceiveData(
    platform::net::URLSessionDataTask& task, const platform::Data& data) {
  if (auto fetcher = fetcherForTask(task)) fetcher->didReceiveData(task, data);
}

void TBXSessionFetcherSessionDelegateDispatcher::didBecomeDownloadTask(
    platform::net::URLSessionDataTask& dataTask,
    platform::net::URLSessionDownloadTask& downloadTask) {
  auto fetcher = fetcherForTask(dataTask);
  removeTaskFromMap(dataTask);
  if (!fetcher) return;
  setFetcher(fetcher, downloadTask.shared_from_this());
  fetcher->didBecomeDownloadTask(dataTask, downloadTask);
}

void TBXSessionFetcherSessionDelegateDispatcher::didResumeAtOffset(
    platform::net::URLSessionDownloadTask& task, std::int64_t fileOffset, std::int64_t expected) {
  if (auto fetcher = fetcherForTask(task)) fetcher->didResumeAtOffset(task, fileOffset, expected);
}

void TBXSessionFetcherSessionDelegateDispatcher::needNewBodyStream(
    URLSessionTask& task, platform::net::BodyStreamAnswer answer) {
  if (auto fetcher = fetcherForTask(task))
    return fetcher->needNewBodyStream(task, std::move(answer));
  URLSessionDelegate::needNewBodyStream(task, std::move(answer));
}

void TBXSessionFetcherSessionDelegateDispatcher::didWriteData(
    platform::net::URLSessionDownloadTask& task, std::int64_t bytesWritten,
    std::int64_t totalBytesWritten, std::int64_t expected) {
  if (auto fetcher = fetcherForTask(task))
    fetcher->didWriteData(task, bytesWritten, totalBytesWritten, expected);
}

void TBXSessionFetcherSessionDelegateDispatcher::didFinishDownloadingToURL(
    platform::net::URLSessionDownloadTask& task, const platform::URL& location) {
  if (auto fetcher = fetcherForTask(task)) fetcher->didFinishDownloadingToURL(task, location);
}

void TBXSessionFetcherSessionDelegateDispatcher::didBecomeInvalidWithError(
    platform::net::URLSession& session, const platform::OptionalError&) {
  decltype(taskToFetcher_) copy;
  {
    std::lock_guard lock(mutex_);
    if (session_.get() == &session) session_.reset();
    copy = taskToFetcher_;
  }
  for (const auto& [key, entry] : copy) {
    if (entry.second->session().get() != &session) continue;
    didCompleteWithError(*entry.first,
                         platform::Error(platform::kURLErrorDomain, platform::kURLErrorCancelled));
  }
  platform::Value info;
  info.set(kTBXSessionFetcherServiceSessionKey,
           static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&session)));
  auto service = parent_.lock();
  if (service) {
    platform::NotificationCenter::defaultCenter().post(
        kTBXSessionFetcherServiceSessionBecameInvalidNotification, service, info);
  } else {
    platform::NotificationCenter::defaultCenter().post(
        kTBXSessionFetcherServiceSessionBecameInvalidNotification, nullptr, info);
  }
}

void TBXSessionFetcherSessionDelegateDispatcher::didReceiveChallenge(
    URLSessionTask& task, const platform::net::URLAuthenticationChallenge& challenge,
    platform::net::ChallengeAnswer answer) {
  if (auto fetcher = fetcherForTask(task))
    return fetcher->didReceiveChallenge(task, challenge, std::move(answer));
  answer(platform::net::URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
}

// --- service ---

std::shared_ptr<TBXSessionFetcherService> TBXSessionFetcherService::create() {
  auto service = std::make_shared<TBXSessionFetcherService>();
  Lock lock(service->mutex_);
  service->dispatcher_ = service->makeDispatcher();
  return service;
}

TBXSessionFetcherService::TBXSessionFetcherService()
    : callbackQueue_(platform::DispatchQueue::main()),
      delegateQueue_(
          platform::DispatchQueue::serial("viz.toolbox.SessionFetcher.NSURLSessionDelegateQueue")),
      userAgent_(TBXFetcherStandardUserAgentStringWithBundle(nullptr)) {}

TBXSessionFetcherService::~TBXSessionFetcherService() {
  detachAuthorizer();
  if (dispatcher_) dispatcher_->abandon();
}

std::shared_ptr<TBXSessionFetcherSessionDelegateDispatcher>
TBXSessionFetcherService::makeDispatcher() {
  return std::make_shared<TBXSessionFetcherSessionDelegateDispatcher>(weak_from_this(),
                                                                      unusedSessionTimeout_);
}

std::shared_ptr<TBXSessionFetcherService> TBXSessionFetcherService::mockFetcherServiceWithFakedData(
    std::optional<platform::Data> data, platform::OptionalError error) {
  auto service = create();
  service->setAllowedInsecureSchemes({"http"});
  auto response = std::make_shared<platform::net::HTTPURLResponse>(
      *platform::URL::fromString("http://faked.invalid/"), error ? 500 : 200,
      platform::net::HTTPHeaders{});
  service->setTestBlock(
      [response, data, error](TBXSessionFetcher&, TBXSessionFetcher::TestResponse answer) {
        answer(response, data, error);
      });
  return service;
}

std::shared_ptr<TBXSessionFetcher> TBXSessionFetcherService::fetcherWithRequest(
    std::optional<Request> request) {
  return fetcherWithRequestOfClass<TBXSessionFetcher>(std::move(request));
}

std::optional<platform::net::URLSessionConfiguration>
TBXSessionFetcherService::fetcherConfiguration() const {
  Lock lock(mutex_);
  return configuration_;
}

void TBXSessionFetcherService::configureFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  // The only place a fetcher's lock is taken under the service's: the fetcher is new and no other
  // thread knows it yet.
  Lock lock(mutex_);
  fetcher->setCallbackQueue(callbackQueue_);
  fetcher->setSessionDelegateQueue(delegateQueue_);
  fetcher->setChallengeBlock(challengeBlock_);
  fetcher->setCredential(credential_);
  fetcher->setProxyCredential(proxyCredential_);
  fetcher->setAuthorizer(authorizer_);
  fetcher->setCookieStorage(cookieStorage_);
  fetcher->setAllowedInsecureSchemes(allowedInsecureSchemes_);
  fetcher->setAllowLocalhostRequest(allowLocalhostRequest_);
  fetcher->setAllowInvalidServerCertificates(allowInvalidServerCertificates_);
  fetcher->setConfigurationBlock(configurationBlock_);
  fetcher->setRetryEnabled(retryEnabled_);
  fetcher->setRetryBlock(retryBlock_);
  fetcher->setMaxRetryInterval(maxRetryInterval_);
  fetcher->setMinRetryInterval(minRetryInterval_);
  fetcher->setProperties(properties_);
  fetcher->setService(weak_from_this());
  if (cookieStorageMethod_ >= 0) fetcher->setCookieStorageMethod(cookieStorageMethod_);
  fetcher->setSkipBackgroundTask(skipBackgroundTask_);
  auto held = fetcher->request();
  if (!userAgent_.empty() && held && !held->valueForHTTPHeaderField("User-Agent"))
    fetcher->setRequestValue(userAgent_, "User-Agent");
  fetcher->setTestBlock(testBlock_);
}

std::shared_ptr<TBXSessionFetcher> TBXSessionFetcherService::fetcherWithURL(
    const platform::URL& url) {
  return fetcherWithRequest(Request(url));
}

std::shared_ptr<TBXSessionFetcher> TBXSessionFetcherService::fetcherWithURLString(
    std::string_view url) {
  auto parsed = platform::URL::fromString(url);
  return parsed ? fetcherWithURL(*parsed) : nullptr;
}

std::string TBXSessionFetcherService::hostOf(const TBXSessionFetcher& fetcher) {
  auto request = fetcher.request();
  if (!request) return "";
  std::string host = request->url().host().value_or("");
  if (host.empty() && request->url().isFileURL()) host = "localhost";
  return host;
}

std::size_t TBXSessionFetcherService::runningNonBackground(const std::string& host) const {
  auto found = running_.find(host);
  return found == running_.end() ? 0 : numberOfNonBackgroundSessionFetchers(found->second);
}

bool TBXSessionFetcherService::fetcherShouldBeginFetching(
    const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  std::string host = hostOf(*fetcher);
  if (host.empty()) return true;
  bool mayRun;
  {
    Lock lock(mutex_);
    auto& runningList = running_[host];
    if (std::find(runningList.begin(), runningList.end(), fetcher) != runningList.end())
      return true;
    mayRun = fetcher->isUsingBackgroundSession() || maxRunningFetchersPerHost_ == 0 ||
             maxRunningFetchersPerHost_ > runningNonBackground(host);
    if (mayRun) {
      runningList.push_back(fetcher);
    } else {
      if (runningList.empty()) running_.erase(host);
      delayed_[host].push_back(fetcher);
    }
  }
  fetcher->setServiceHost(host);
  return mayRun;
}

void TBXSessionFetcherService::fetcherDidStop(const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  std::string host = fetcher->serviceHost();
  if (host.empty()) return;
  if (auto dispatcher = delegateDispatcherForFetcher(fetcher)) dispatcher->removeFetcher(fetcher);
  FetcherList toStart;
  {
    Lock lock(mutex_);
    if (stoppedFetchersToWaitFor_) stoppedFetchersToWaitFor_->push_back(fetcher);
    auto& runningList = running_[host];
    auto& delayedList = delayed_[host];
    std::erase(runningList, fetcher);
    std::erase(delayedList, fetcher);
    while (!delayedList.empty() && maxRunningFetchersPerHost_ > 0 &&
           runningNonBackground(host) < maxRunningFetchersPerHost_) {
      auto next = std::min_element(
          delayedList.begin(), delayedList.end(),
          [](const auto& a, const auto& b) { return a->servicePriority() < b->servicePriority(); });
      auto picked = *next;
      delayedList.erase(next);
      running_[host].push_back(picked);
      toStart.push_back(picked);
    }
    if (running_[host].empty()) running_.erase(host);
    if (delayed_[host].empty()) delayed_.erase(host);
  }
  for (const auto& next : toStart) startFetcher(next);
  fetcher->setServiceHost("");
}

bool TBXSessionFetcherService::isDelayingFetcher(
    const std::shared_ptr<TBXSessionFetcher>& fetcher) const {
  std::string host = hostOf(*fetcher);
  Lock lock(mutex_);
  auto found = delayed_.find(host);
  return found != delayed_.end() &&
         std::find(found->second.begin(), found->second.end(), fetcher) != found->second.end();
}

void TBXSessionFetcherService::startFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  fetcher->beginFetchMayDelay(false, true);
}

void TBXSessionFetcherService::stopFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  fetcher->stopFetching();
}

std::shared_ptr<platform::net::URLSession> TBXSessionFetcherService::sessionForFetcherCreation() {
  std::shared_ptr<TBXSessionFetcherSessionDelegateDispatcher> dispatcher;
  {
    Lock lock(mutex_);
    dispatcher = dispatcher_;
  }
  if (!dispatcher) return nullptr;
  sessionCreationSemaphore_.wait();
  std::shared_ptr<platform::net::URLSession> session;
  {
    Lock lock(mutex_);
    if (dispatcher_) {
      dispatcher_->startSessionUsage();
      session = dispatcher_->session();
    }
  }
  // Without a session the caller creates it and reports it through fetcherDidCreateSession,
  // which lets the next fetcher in.
  if (session) sessionCreationSemaphore_.signal();
  return session;
}

std::shared_ptr<platform::net::URLSessionDelegate> TBXSessionFetcherService::sessionDelegate() {
  Lock lock(mutex_);
  return dispatcher_;
}

void TBXSessionFetcherService::fetcherDidCreateSession(
    const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  if (!fetcher->canShareSession()) return;
  if (auto dispatcher = delegateDispatcherForFetcher(fetcher)) {
    dispatcher->setSession(fetcher->session());
    sessionCreationSemaphore_.signal();
  }
}

void TBXSessionFetcherService::fetcherDidBeginFetching(
    const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  auto dispatcher = delegateDispatcherForFetcher(fetcher);
  if (dispatcher && dispatcher->session() == fetcher->session() && fetcher->sessionTask())
    dispatcher->setFetcher(fetcher, fetcher->sessionTask());
}

std::optional<platform::Date> TBXSessionFetcherService::stoppedAllFetchersDate() {
  Lock lock(mutex_);
  return stoppedAllFetchersDate_;
}

std::shared_ptr<platform::net::URLSession> TBXSessionFetcherService::session() const {
  Lock lock(mutex_);
  return dispatcher_ ? dispatcher_->session() : nullptr;
}

std::shared_ptr<TBXSessionFetcherSessionDelegateDispatcher>
TBXSessionFetcherService::delegateDispatcherForFetcher(
    const std::shared_ptr<TBXSessionFetcher>& fetcher) const {
  auto session = fetcher->session();
  if (!session) return nullptr;
  auto delegate = session->delegate();
  if (!delegate || delegate == fetcher) return nullptr;
  return std::dynamic_pointer_cast<TBXSessionFetcherSessionDelegateDispatcher>(delegate);
}

std::size_t TBXSessionFetcherService::numberOfRunningFetchers() const {
  Lock lock(mutex_);
  std::size_t count = 0;
  for (const auto& [host, list] : running_) count += list.size();
  return count;
}

std::size_t TBXSessionFetcherService::numberOfDelayedFetchers() const {
  Lock lock(mutex_);
  std::size_t count = 0;
  for (const auto& [host, list] : delayed_) count += list.size();
  return count;
}

std::size_t TBXSessionFetcherService::numberOfFetchers() const {
  return numberOfRunningFetchers() + numberOfDelayedFetchers();
}

std::optional<TBXSessionFetcherService::FetcherList> TBXSessionFetcherService::issuedFetchers()
    const {
  Lock lock(mutex_);
  FetcherList all;
  for (const auto& [host, list] : running_) all.insert(all.end(), list.begin(), list.end());
  for (const auto& [host, list] : delayed_) all.insert(all.end(), list.begin(), list.end());
  if (all.empty()) return std::nullopt;
  return all;
}

std::optional<TBXSessionFetcherService::FetcherList>
TBXSessionFetcherService::issuedFetchersWithRequestURL(const platform::URL& url) const {
  if (url.host().value_or("").empty()) return std::nullopt;
  auto all = issuedFetchers();
  if (!all) return std::nullopt;
  FetcherList matching;
  for (const auto& fetcher : *all) {
    auto request = fetcher->request();
    if (request && request->url().absoluteString() == url.absoluteString())
      matching.push_back(fetcher);
  }
  if (matching.empty()) return std::nullopt;
  return matching;
}

std::size_t TBXSessionFetcherService::numberOfNonBackgroundSessionFetchers(
    const FetcherList& fetchers) {
  return static_cast<std::size_t>(
      std::count_if(fetchers.begin(), fetchers.end(),
                    [](const auto& f) { return !f->isUsingBackgroundSession(); }));
}

TBXSessionFetcherService::FetchersByHost TBXSessionFetcherService::runningFetchersByHost() const {
  Lock lock(mutex_);
  return running_;
}

TBXSessionFetcherService::FetchersByHost TBXSessionFetcherService::delayedFetchersByHost() const {
  Lock lock(mutex_);
  return delayed_;
}

void TBXSessionFetcherService::stopAllFetchers() {
  FetchersByHost delayed, running;
  {
    Lock lock(mutex_);
    stoppedAllFetchersDate_ = platform::Clock::current()->now();
    delayed = std::move(delayed_);
    delayed_.clear();
    running = std::move(running_);
    running_.clear();
  }
  for (const auto& [host, list] : delayed)
    for (const auto& fetcher : list) stopFetcher(fetcher);
  for (const auto& [host, list] : running)
    for (const auto& fetcher : list) stopFetcher(fetcher);
}

bool TBXSessionFetcherService::waitForCompletionOfAllFetchersWithTimeout(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  {
    Lock lock(mutex_);
    stoppedFetchersToWaitFor_ = FetcherList();
  }
  while (true) {
    std::shared_ptr<TBXSessionFetcher> stopped;
    {
      Lock lock(mutex_);
      if (numberOfFetchers() == 0 && stoppedFetchersToWaitFor_->empty()) {
        stoppedFetchersToWaitFor_.reset();
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        stoppedFetchersToWaitFor_.reset();
        return false;
      }
      if (!stoppedFetchersToWaitFor_->empty()) {
        stopped = stoppedFetchersToWaitFor_->front();
        stoppedFetchersToWaitFor_->erase(stoppedFetchersToWaitFor_->begin());
      }
    }
    if (stopped) stopped->waitForCompletionWithTimeout(0.01);
    if (platform::RunLoop::isMainThread()) platform::RunLoop::main().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool TBXSessionFetcherService::reuseSession() const {
  Lock lock(mutex_);
  return dispatcher_ != nullptr;
}

void TBXSessionFetcherService::setReuseSession(bool reuse) {
  Lock lock(mutex_);
  if (reuse == (dispatcher_ != nullptr)) return;
  if (dispatcher_) dispatcher_->abandon();
  dispatcher_ = reuse ? makeDispatcher() : nullptr;
}

void TBXSessionFetcherService::resetSession() {
  sessionCreationSemaphore_.wait();
  {
    Lock lock(mutex_);
    resetSessionInternal();
  }
  sessionCreationSemaphore_.signal();
}

void TBXSessionFetcherService::resetSessionInternal() {
  if (!dispatcher_) return;
  dispatcher_->abandon();
  dispatcher_ = makeDispatcher();
}

void TBXSessionFetcherService::resetSessionForDispatcherDiscardTimer(
    const std::shared_ptr<platform::Timer>& timer) {
  sessionCreationSemaphore_.wait();
  {
    Lock lock(mutex_);
    if (dispatcher_ && dispatcher_->discardTimer() == timer) resetSessionInternal();
  }
  sessionCreationSemaphore_.signal();
}

double TBXSessionFetcherService::unusedSessionTimeout() const {
  Lock lock(mutex_);
  return unusedSessionTimeout_;
}

void TBXSessionFetcherService::setUnusedSessionTimeout(double seconds) {
  Lock lock(mutex_);
  unusedSessionTimeout_ = seconds;
  if (dispatcher_) dispatcher_->setDiscardInterval(seconds);
}

std::uint32_t TBXSessionFetcherService::maxRunningFetchersPerHost() const {
  Lock lock(mutex_);
  return maxRunningFetchersPerHost_;
}

void TBXSessionFetcherService::setMaxRunningFetchersPerHost(std::uint32_t limit) {
  Lock lock(mutex_);
  maxRunningFetchersPerHost_ = limit;
}

QueuePtr TBXSessionFetcherService::callbackQueue() const {
  Lock lock(mutex_);
  return callbackQueue_;
}

void TBXSessionFetcherService::setCallbackQueue(QueuePtr queue) {
  Lock lock(mutex_);
  callbackQueue_ = queue ? std::move(queue) : platform::DispatchQueue::main();
}

QueuePtr TBXSessionFetcherService::sessionDelegateQueue() const {
  Lock lock(mutex_);
  return delegateQueue_;
}

void TBXSessionFetcherService::setSessionDelegateQueue(QueuePtr queue) {
  Lock lock(mutex_);
  delegateQueue_ = queue ? std::move(queue) : platform::DispatchQueue::main();
}

std::shared_ptr<TBXFetcherAuthorizationProtocol> TBXSessionFetcherService::authorizer() const {
  Lock lock(mutex_);
  return authorizer_;
}

void TBXSessionFetcherService::setAuthorizer(
    std::shared_ptr<TBXFetcherAuthorizationProtocol> authorizer) {
  std::shared_ptr<TBXFetcherAuthorizationProtocol> previous;
  {
    Lock lock(mutex_);
    if (authorizer_ != authorizer) previous = authorizer_;
    authorizer_ = authorizer;
  }
  detachAuthorizer(previous);
  if (authorizer && authorizer->respondsToFetcherService())
    authorizer->setFetcherService(weak_from_this());
}

void TBXSessionFetcherService::detachAuthorizer() { detachAuthorizer(authorizer()); }

void TBXSessionFetcherService::detachAuthorizer(
    const std::shared_ptr<TBXFetcherAuthorizationProtocol>& authorizer) const {
  if (!authorizer || !authorizer->respondsToFetcherService()) return;
  // Compared by owner, which still works while this service is going away.
  std::weak_ptr<const TBXSessionFetcherServiceProtocol> named = authorizer->fetcherService();
  std::weak_ptr<const TBXSessionFetcherServiceProtocol> self = weak_from_this();
  if (named.owner_before(self) || self.owner_before(named)) return;
  authorizer->setFetcherService({});
}

std::string TBXSessionFetcherService::userAgent() const {
  Lock lock(mutex_);
  return userAgent_;
}

void TBXSessionFetcherService::setUserAgent(std::string userAgent) {
  Lock lock(mutex_);
  userAgent_ = std::move(userAgent);
}

#define TBX_SERVICE_SETTER(name, type, field)       \
  void TBXSessionFetcherService::name(type value) { \
    Lock lock(mutex_);                              \
    field = std::move(value);                       \
  }

TBX_SERVICE_SETTER(setConfiguration, std::optional<platform::net::URLSessionConfiguration>,
                   configuration_)
TBX_SERVICE_SETTER(setConfigurationBlock, TBXSessionFetcher::ConfigurationBlock,
                   configurationBlock_)
TBX_SERVICE_SETTER(setCookieStorage, std::shared_ptr<platform::net::HTTPCookieStorage>,
                   cookieStorage_)
TBX_SERVICE_SETTER(setCookieStorageMethod, std::int64_t, cookieStorageMethod_)
TBX_SERVICE_SETTER(setChallengeBlock, TBXSessionFetcher::ChallengeBlock, challengeBlock_)
TBX_SERVICE_SETTER(setCredential, std::optional<platform::net::URLCredential>, credential_)
TBX_SERVICE_SETTER(setProxyCredential, std::optional<platform::net::URLCredential>,
                   proxyCredential_)
TBX_SERVICE_SETTER(setAllowedInsecureSchemes, std::vector<std::string>, allowedInsecureSchemes_)
TBX_SERVICE_SETTER(setAllowLocalhostRequest, bool, allowLocalhostRequest_)
TBX_SERVICE_SETTER(setAllowInvalidServerCertificates, bool, allowInvalidServerCertificates_)
TBX_SERVICE_SETTER(setRetryEnabled, bool, retryEnabled_)
TBX_SERVICE_SETTER(setRetryBlock, TBXSessionFetcher::RetryBlock, retryBlock_)
TBX_SERVICE_SETTER(setMaxRetryInterval, double, maxRetryInterval_)
TBX_SERVICE_SETTER(setMinRetryInterval, double, minRetryInterval_)
TBX_SERVICE_SETTER(setProperties, platform::ValueMap, properties_)
TBX_SERVICE_SETTER(setTestBlock, TBXSessionFetcher::TestBlock, testBlock_)
TBX_SERVICE_SETTER(setSkipBackgroundTask, bool, skipBackgroundTask_)

#undef TBX_SERVICE_SETTER

bool TBXSessionFetcherService::allowInvalidServerCertificates() const {
  Lock lock(mutex_);
  return allowInvalidServerCertificates_;
}

bool TBXSessionFetcherService::isRetryEnabled() const {
  Lock lock(mutex_);
  return retryEnabled_;
}

// --- the user agent ---

std::string TBXFetcherCleanedUserAgentString(const std::optional<std::string>& text) {
  if (!text) return "";
  std::string cleaned;
  static constexpr std::string_view kDropped = "()<>@;:\\/[]?={}\"";
  for (char c : *text) {
    if (c == ' ' || c == ',') {
      cleaned += '_';
    } else if (std::isspace(static_cast<unsigned char>(c)) ||
               kDropped.find(c) != std::string_view::npos) {
      continue;
    } else {
      cleaned += c;
    }
  }
  return cleaned;
}

std::string TBXFetcherApplicationIdentifier(std::shared_ptr<platform::Bundle> bundle) {
  static std::mutex mutex;
  static std::map<std::string, std::string> cache;
  std::lock_guard lock(mutex);
  if (!bundle) bundle = platform::Bundle::mainBundle();
  std::string key = bundle->bundleIdentifier();
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  std::string name = bundle->objectForInfoDictionaryKey("TBXUserAgentID").stringOr("");
  if (name.empty()) name = key;
  if (name.empty()) name = "proc_" + std::string(program_invocation_short_name);
  name = TBXFetcherCleanedUserAgentString(name);
  std::string version = bundle->shortVersionString();
  if (version.empty()) version = bundle->bundleVersion();
  version = TBXFetcherCleanedUserAgentString(version);
  std::string result = version.empty() ? name : name + "/" + version;
  cache[key] = result;
  return result;
}

std::string TBXFetcherSystemVersionString() {
  static const std::string text = [] {
    auto& facts = platform::DeviceFacts::shared();
    struct utsname names {};
    std::string machine = uname(&names) == 0 ? names.machine : "unk";
    return TBXFetcherCleanedUserAgentString(facts.model()) + "/" + facts.systemVersion() + " hw/" +
           TBXFetcherCleanedUserAgentString(machine);
  }();
  return text;
}

std::string TBXFetcherStandardUserAgentStringWithBundle(std::shared_ptr<platform::Bundle> bundle) {
  return TBXFetcherApplicationIdentifier(std::move(bundle)) + " " + TBXFetcherSystemVersionString();
}
