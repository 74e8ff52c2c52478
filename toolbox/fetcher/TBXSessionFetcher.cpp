/*
 * Runs one fetch from its checks to its completion handler. Starts and retries pass through
 * beginFetchMayDelay(), which finds a session, lets the service park the fetch and an authorizer
 * sign it, then makes the task. Delegate calls collect the answer until didCompleteWithError()
 * hands over to the retry decision and finishWithError(). Instance state is under the fetcher's
 * recursive lock and state shared between fetchers under classMutex(); code needing both takes the
 * fetcher's lock first. Background fetches are also remembered in the user defaults by session
 * identifier, so a later launch can pick them up.
 */
#include "toolbox/fetcher/TBXSessionFetcher.h"

#include <stdlib.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/app/Bundle.h"
#include "platform/app/ClassRegistry.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/net/BackgroundTaskStore.h"
#include "platform/net/RequestedWaits.h"
#include "platform/net/RetryAfter.h"
#include "platform/net/URLSessionTask.h"
#include "toolbox/TBXClassLookup.h"
#include "toolbox/fetcher/TBXLocalHosts.h"
#include "toolbox/fetcher/TBXSessionCookieStorage.h"

using platform::Data;
using platform::OptionalError;
using platform::QueuePtr;
using platform::URL;
using platform::net::URLSessionConfiguration;
using platform::net::URLSessionTask;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// The lowest value a service priority can hold. A fetcher with it starts at once, without asking
// the service whether it should wait.
constexpr std::int32_t kNeverParked = INT32_MIN;

// Guards the shared objects returned by the accessors below, which do not lock by themselves. It
// is not recursive, so code holding it must not call a static method that takes it. Being a
// function-local static, it is built on first use, even if that happens during static
// initialization.
std::mutex& classMutex() {
  static std::mutex mutex;
  return mutex;
}

TBXSessionFetcher::RandomSource& randomSource() {
  static TBXSessionFetcher::RandomSource source;
  return source;
}

TBXSessionFetcher::TestBlock& globalTestBlock() {
  static TBXSessionFetcher::TestBlock block;
  return block;
}

// Identifiers of background sessions to their fetchers (weakly).
std::map<std::string, std::weak_ptr<TBXSessionFetcher>>& fetcherMap() {
  // An entry can outlive its fetcher, so finding one proves nothing yet: a lookup has to lock()
  // the pointer or ask whether it has expired.
  static std::map<std::string, std::weak_ptr<TBXSessionFetcher>> map;
  return map;
}

// Keyed by session identifier and kept outside the fetchers, so the handler is found by whichever
// fetcher carries the identifier when the session's events are finished.
std::map<std::string, std::function<void()>>& systemCompletionHandlers() {
  static std::map<std::string, std::function<void()>> handlers;
  return handlers;
}

std::shared_ptr<platform::Application>& substituteApplication() {
  static std::shared_ptr<platform::Application> application;
  return application;
}

// Gives 0 to 65534, so dividing by 65535 stays below 1. A source that returns 65535 yields 0. The
// substitute source is called with the class mutex held and must not call back into methods that
// take it.
std::uint32_t randomBelow65535() {
  {
    std::lock_guard lock(classMutex());
    if (randomSource()) return randomSource()() % 65535;
  }
  return arc4random_uniform(65535);
}

platform::Date now() { return platform::Clock::current()->now(); }

// Status 0, which statusCode() gives when there is no response, counts as success. Callers
// therefore have to look at the error first.
bool isHTTPSuccess(int status) { return status >= 0 && status <= 299; }

std::string urlText(const std::optional<platform::net::URLRequest>& request) {
  return request ? request->url().absoluteString() : "";
}

}  // namespace

// A completion moved into a queued callback: given up quietly when the callback is skipped
// because the user stopped the fetch.
struct TBXSessionFetcher::OwedCompletion {
  CompletionHandler handler;
  ~OwedCompletion() {
    if (handler) handler.drop();
  }
};

// --- making ---

std::shared_ptr<TBXSessionFetcher> TBXSessionFetcher::fetcherWithRequest(
    std::optional<Request> request) {
  return std::make_shared<TBXSessionFetcher>(std::move(request), std::nullopt);
}

std::shared_ptr<TBXSessionFetcher> TBXSessionFetcher::fetcherWithURL(const URL& url) {
  return fetcherWithRequest(Request(url));
}

// Text that does not parse gives nullptr instead of a fetcher that would fail later, so callers
// must check the result.
std::shared_ptr<TBXSessionFetcher> TBXSessionFetcher::fetcherWithURLString(std::string_view url) {
  auto parsed = URL::fromString(url);
  return parsed ? fetcherWithURL(*parsed) : nullptr;
}

// Such a fetcher starts without a request. setSessionTask() fills it in from the task that the
// session makes out of the resume data.
std::shared_ptr<TBXSessionFetcher> TBXSessionFetcher::fetcherWithDownloadResumeData(Data data) {
  auto fetcher = fetcherWithRequest(std::nullopt);
  fetcher->comment_ = "Resuming download";
  fetcher->downloadResumeData_ = std::move(data);
  return fetcher;
}

TBXSessionFetcher::TBXSessionFetcher(std::optional<Request> request,
                                     std::optional<URLSessionConfiguration> configuration)
    : request_(std::move(request)),
      configuration_(std::move(configuration)),
      callbackQueue_(platform::DispatchQueue::main()),
      delegateQueue_(platform::DispatchQueue::main()) {
  if (request_ && request_->HTTPBody())
    bodyLength_ = static_cast<std::int64_t>(request_->HTTPBody()->size());
  // Gives a first retry delay from 1 up to just under 2 seconds, for example 1.5 for a random
  // value near 32767. Fetchers that fail together thus do not all come back together.
  minRetryInterval_ = 1.0 + randomBelow65535() / 65535.0;
}

TBXSessionFetcher::~TBXSessionFetcher() {
  if (sessionIdentifier_) {
    std::lock_guard lock(classMutex());
    auto found = fetcherMap().find(*sessionIdentifier_);
    // This fetcher's own weak pointers have expired by the time its destructor runs. An entry that
    // is still alive belongs to another fetcher registered under the same identifier and must
    // stay.
    if (found != fetcherMap().end() && found->second.expired()) fetcherMap().erase(found);
  }
  // A handler that was never called is given up explicitly, as elsewhere when a handler is
  // replaced or released.
  if (completionHandler_ && *completionHandler_) completionHandler_->drop();
}

// The jar for fetchers that were given none. They all share it, so a cookie set by one such fetch
// is sent by the next.
std::shared_ptr<TBXSessionCookieStorage> TBXSessionFetcher::staticCookieStorage() {
  static const auto storage = std::make_shared<TBXSessionCookieStorage>();
  return storage;
}

// Decides whether beginFetchMayDelay() applies its own scheme rule. Without the key in the bundle
// the answer is false.
bool TBXSessionFetcher::appAllowsInsecureRequests() {
  const platform::Value& security =
      platform::Bundle::mainBundle()->objectForInfoDictionaryKey("NSAppTransportSecurity");
  return security["NSAllowsArbitraryLoads"].boolOr(false);
}

void TBXSessionFetcher::setRandomSource(RandomSource source) {
  std::lock_guard lock(classMutex());
  randomSource() = std::move(source);
}

void TBXSessionFetcher::setSubstituteUIApplication(
    std::shared_ptr<platform::Application> application) {
  std::lock_guard lock(classMutex());
  substituteApplication() = std::move(application);
}

// Affects fetches started later: a start copies the block into the fetcher when that has no test
// block of its own.
void TBXSessionFetcher::setGlobalTestBlock(TestBlock block) {
  std::lock_guard lock(classMutex());
  globalTestBlock() = std::move(block);
}

std::shared_ptr<platform::Application> TBXSessionFetcher::fetcherUIApplication() {
  {
    std::lock_guard lock(classMutex());
    if (substituteApplication()) return substituteApplication();
  }
  return platform::Application::sharedApplication();
}

// --- starting ---

void TBXSessionFetcher::beginFetchWithCompletionHandler(CompletionHandler handler) {
  {
    // A handler still waiting from an earlier start is dropped, because a fetcher holds one
    // handler at a time. retryFetch() therefore moves its handler out before coming through here
    // again.
    Lock lock(mutex_);
    if (completionHandler_ && *completionHandler_) completionHandler_->drop();
    completionHandler_ = std::make_unique<CompletionHandler>(std::move(handler));
    // Undoes an earlier stopFetching(), so the same fetcher can be started again and its callbacks
    // are no longer silenced.
    userStoppedFetching_ = false;
    callbacksReleased_ = false;
  }
  beginFetchMayDelay(true, true);
}

void TBXSessionFetcher::setCompletionHandler(CompletionHandler handler) {
  Lock lock(mutex_);
  if (completionHandler_ && *completionHandler_) completionHandler_->drop();
  completionHandler_ = std::make_unique<CompletionHandler>(std::move(handler));
}

// The failing URL is put into the error's user info as text, or "(missing URL)" when there is
// none, so a reader of the error finds the key in either case.
platform::Error TBXSessionFetcher::fetcherError(std::int64_t code,
                                                const std::optional<URL>& url) const {
  platform::Value info;
  info.set(platform::kURLErrorFailingURLStringErrorKey,
           url && !url->empty() ? url->absoluteString() : "(missing URL)");
  return platform::Error(kTBXSessionFetcherErrorDomain, code, std::move(info));
}

// Works in stages, copying state under the lock and releasing it before calling the service, the
// application or client code. mayDelay lets the service park the fetch and mayAuthorize lets the
// authorizer sign the request. The restart after authorization passes false for both, so a fetch
// is neither parked again nor signed in a loop.
void TBXSessionFetcher::beginFetchMayDelay(bool mayDelay, bool mayAuthorize) {
  auto self = shared_from_this();
  std::optional<Request> request;
  std::optional<URL> url;
  std::optional<std::string> sessionIdentifier;
  bool startedTwice = false;
  bool retrying;
  {
    Lock lock(mutex_);
    retrying = retryCount_ > 0;
    request = request_;
    if (request && !request->url().empty()) url = request->url();
    sessionIdentifier = sessionIdentifier_;
    // Set by the first start and kept through retries. isSilenced() compares it with the service's
    // stop-all date, so a stop-all also covers the later attempts of a fetch begun before it.
    if (!initialBeginFetchDate_) initialBeginFetchDate_ = now();
    // A retried or restarted fetcher reads as fetching again.
    hasStoppedFetching_ = false;
    if (sessionTask_) {
      // A fetcher handed back for a background session is already running; any other is not
      // started twice.
      if (sessionIdentifier) return;
      startedTwice = true;
    }
  }
  if (startedTwice)
    return failToBeginFetchWithError(fetcherError(kTBXSessionFetcherErrorDownloadFailed, url));
  // A fetch needs one of three things to begin: a URL, the identifier of a background session
  // whose tasks exist already, or resume data.
  bool hasResumeData = downloadResumeData().has_value();
  if (!url && !sessionIdentifier && !hasResumeData)
    return failToBeginFetchWithError(fetcherError(kTBXSessionFetcherErrorDownloadFailed, url));

  // A wait the server asked for, in this launch or an earlier one, holds new fetches back (a
  // retry keeps to the back-off, which honours the wait within its bounds).
  if (const double wait = url && !retrying ? platform::net::RequestedWaits::remaining(
                                                 platform::net::RequestedWaits::kFetches, *url)
                                           : 0;
      wait > 0) {
    platform::Log::info("Fetch held back: " + url->host().value_or("") + " asked to wait " +
                        std::to_string(wait) + " s more");
    // Reported like a 503 answer from the server, with the remaining seconds as "Retry-After". It
    // goes straight to the failure path, so no retry timer starts and no task is made.
    return failToBeginFetchWithError(platform::Error(
        kTBXSessionFetcherStatusDomain, 503, platform::Value::map({{"Retry-After", wait}})));
  }

  bool usingBackground = useBackgroundSession() && canFetchWithBackgroundSession();
  // Checked before a session or task exists, so a missing file fails as an ordinary start error. A
  // path that is not a regular file gives ENOENT; a failed look-up passes on its own error.
  if (auto bodyFile = bodyFileURL()) {
    auto reachable = platform::FileIO::isFile(bodyFile->components().path());
    if (!reachable || !reachable.value()) {
      platform::Error error = reachable ? platform::Error::withDescription(
                                              platform::kPOSIXErrorDomain, ENOENT,
                                              "No such file: " + bodyFile->components().path())
                                        : reachable.error();
      platform::Log::error("Body file is unreachable: " + bodyFile->components().path() + "\n  " +
                           error.toString());
      return failToBeginFetchWithError(error);
    }
  }

  // The scheme rule.
  bool isDataRequest = url && url->scheme() == std::string("data");
  if (isDataRequest) {
    // Data requests never run in a background session.
    Lock lock(mutex_);
    // Both copies are cleared. The local one decides further down whether a background session is
    // made, and the member would otherwise have the fetch remembered in the defaults.
    sessionIdentifier_.reset();
    sessionIdentifier.reset();
    userRequestedBackgroundSession_ = false;
    usingBackground = false;
  } else if (url && appAllowsInsecureRequests()) {
    // Reached only when the app's bundle allows arbitrary loads. https passes, then the schemes
    // the client listed, then local addresses if those were allowed. Case is ignored, so "HTTP"
    // passes when "http" is listed.
    std::string scheme = url->scheme().value_or("");
    bool allowed = platform::equalsIgnoringASCIICase(scheme, "https");
    if (!allowed) {
      for (const std::string& insecure : allowedInsecureSchemes())
        if (platform::equalsIgnoringASCIICase(scheme, insecure)) allowed = true;
    }
    if (!allowed && allowLocalhostRequest()) {
      std::string host = url->host().value_or("");
      // A file URL without a host counts as local too.
      allowed = (host.empty() && url->isFileURL()) ||
                platform::equalsIgnoringASCIICase(host, "localhost") || host == "::1" ||
                host == "[::1]" || host == "127.0.0.1";
    }
    if (!allowed) {
      platform::Log::error("Insecure fetch disallowed for " + url->description());
      return failToBeginFetchWithError(fetcherError(kTBXSessionFetcherErrorInsecureRequest, url));
    }
  }

  // The session. The service's calls may wait (on the shared session's creation) and take the
  // service's lock, so none of them is made with this fetcher's lock held.
  auto service = this->service();
  std::shared_ptr<platform::net::URLSession> session;
  bool canShare;
  bool recreating;
  {
    Lock lock(mutex_);
    if (!cookieStorage_) cookieStorage_ = staticCookieStorage();
    // An identifier without a request means the fetcher was rebuilt from a remembered session. Its
    // tasks exist there already, so this start has to find them instead of making a new one.
    recreating = sessionIdentifier.has_value() && !request;
    canShare = !recreating && !usingBackground;
    canShareSession_ = canShare;
    // A session left from an earlier start is used again; paths that need a new one reset session_
    // first.
    session = session_;
  }
  if (!session && canShare && service) {
    // The service's session goes to a local variable first and is stored under a fresh lock, in
    // keeping with the rule above.
    session = service->sessionForFetcherCreation();
    Lock lock(mutex_);
    session_ = session;
  }
  if (!session) {
    URLSessionConfiguration configuration;
    ConfigurationBlock configurationBlock;
    QueuePtr delegateQueue;
    {
      Lock lock(mutex_);
      // A configuration set by the client keeps its own identifier and TLS minimum. The defaults
      // below are for fetchers without one; the cookie settings and the configuration block are
      // applied to both kinds.
      if (configuration_) {
        configuration = *configuration_;
      } else {
        configuration = URLSessionConfiguration::ephemeralSessionConfiguration();
        if (sessionIdentifier || usingBackground) {
          if (!sessionIdentifier)
            sessionIdentifier = createSessionIdentifierWithMetadata(std::nullopt);
          {
            std::lock_guard classLock(classMutex());
            // Registered before the session is made, so that fetcherWithSessionIdentifier() finds
            // this fetcher and does not build a second one for the same session.
            fetcherMap()[*sessionIdentifier] = weak_from_this();
          }
          configuration = URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
              *sessionIdentifier);
          usingBackground = true;
          canShare = false;
          canShareSession_ = false;
        }
        configuration.TLSMinimumSupportedProtocol = platform::net::SSLProtocol::TLSv12;
      }
      configuration.HTTPShouldSetCookies = true;
      configuration.HTTPCookieStorage = cookieStorage_;
      configurationBlock = configurationBlock_;
      delegateQueue = delegateQueue_;
    }
    // Runs without the lock and after the settings above, so the client can change any of them,
    // the cookie storage included.
    if (configurationBlock) configurationBlock(*this, configuration);
    std::shared_ptr<platform::net::URLSessionDelegate> delegate;
    // A session that others may share gets the service's delegate. Without one, the fetcher is the
    // delegate itself.
    if (service && canShare) delegate = service->sessionDelegate();
    bool ownDelegate = !delegate;
    if (ownDelegate) delegate = self;
    session =
        platform::net::URLSession::sessionWithConfiguration(configuration, delegate, delegateQueue);
    {
      Lock lock(mutex_);
      session_ = session;
      // Only a session whose delegate is this fetcher is marked for invalidation when the fetch
      // stops. Ending a shared one would break the fetches of others.
      if (ownDelegate && session) shouldInvalidateSession_ = true;
    }
    if (service) service->fetcherDidCreateSession(self);
  }
  {
    Lock lock(mutex_);
    usingBackgroundSession_ = usingBackground;
    if (recreating) shouldInvalidateSession_ = true;
  }

  if (recreating) {
    // The session made the tasks an earlier process left unfinished again; their delegate calls
    // attach them to this fetcher. A remembered fetch whose session has none is forgotten.
    if (!session) return;
    session->getTasks([self](auto data, auto upload, auto download) {
      if (!data.empty() || !upload.empty() || !download.empty()) return;
      platform::DispatchQueue::main()->after(1.0, [self] {
        // Within that second a delegate call may have attached a task, and with it a request,
        // through setSessionTask(). The fetch is alive then and must not be failed.
        if (self->sessionTask() || self->request()) return;
        self->removePersistedBackgroundSessionFromDefaults();
        self->failToBeginFetchWithError(platform::Error(
            kTBXSessionFetcherErrorDomain, kTBXSessionFetcherErrorBackgroundFetchFailed));
        // The session holds its delegate: end it, or the dead fetcher would live on with it.
        std::shared_ptr<platform::net::URLSession> ended;
        {
          Lock lock(self->mutex_);
          // The session is moved out under the lock and ended after it is released. The identifier
          // is forgotten in between, so a later look-up does not return this fetcher.
          ended = std::move(self->session_);
          self->session_.reset();
        }
        self->forgetSessionIdentifierForFetcher();
        if (ended) ended->finishTasksAndInvalidate();
      });
    });
    return;
  }
  {
    Lock lock(mutex_);
    // Clears what an earlier attempt received, so a retry does not append to the data of a failed
    // answer.
    downloadedData_.reset();
    downloadedLength_ = 0;
  }

  // Parking.
  if (mayDelay && servicePriority() != kNeverParked && service &&
      !service->fetcherShouldBeginFetching(self)) {
    // Parked: no task exists yet. A shareable session is let go, so a later start asks the service
    // for the session that is current by then.
    Lock lock(mutex_);
    if (canShare) session_.reset();
    return;
  }

  // Method and body rules.
  Request effective;
  bool needsUploadTask;
  {
    Lock lock(mutex_);
    // The changes go into the stored request, not a copy, so they also hold for retries.
    if (request_) {
      Request& held = *request_;
      // The override header names the method that is really meant, so it decides whether this
      // counts as a GET.
      std::string method =
          held.valueForHTTPHeaderField("X-HTTP-Method-Override").value_or(held.HTTPMethod());
      bool isGet = method.empty() || method == "GET";
      needsUploadTask = useUploadTask_ || bodyFileURL_ || bodyStreamProvider_;
      if (bodyData_ || bodyStreamProvider_ || held.HTTPBodyStream()) {
        // A GET with a body turns into a POST. Setting just body data on a plain request is
        // therefore enough to post it.
        if (isGet) {
          held.setHTTPMethod("POST");
          isGet = false;
        }
        // An upload task gets its body separately in makeTask(), so the body goes into the request
        // only for a plain data task.
        if (bodyData_ && !needsUploadTask) held.setHTTPBody(bodyData_);
      }
      // A limit the client set is kept. Otherwise GET and HEAD get 60 seconds and other methods
      // 600. isGet is already false for a GET that became a POST, so that one gets 600.
      if (isRetryEnabled_ && maxRetryInterval_ <= 0)
        maxRetryInterval_ = isGet || method == "HEAD" ? 60.0 : 600.0;
    } else {
      needsUploadTask = useUploadTask_ || bodyFileURL_ || bodyStreamProvider_;
    }
  }

  // Authorization.
  if (mayAuthorize && !isDataRequest) {
    // Data URLs and requests that are already authorized skip this. For the others the start ends
    // here and begins again from the top once the authorizer has answered.
    auto authorizer = this->authorizer();
    auto held = this->request();
    if (authorizer && held && !authorizer->isAuthorizedRequest(*held)) {
      {
        Lock lock(mutex_);
        // The shared session is not held while the authorizer works; the restart asks for one
        // again.
        if (canShare) session_.reset();
      }
      authorizeRequest();
      return;
    }
  }

  auto task = makeTask(isDataRequest, needsUploadTask);
  if (!task)
    return failToBeginFetchWithError(fetcherError(kTBXSessionFetcherErrorTaskCreationFailed, url));
  {
    Lock lock(mutex_);
    // A download task delivers a file, and an accumulate block takes the data itself. In the
    // remaining case an empty buffer is set up, so a successful answer without a body yields empty
    // data, not nullopt.
    if (task->kind() != URLSessionTask::Kind::Download && !accumulateDataBlock_)
      downloadedData_ = Data();
    if (!taskDescription_.empty()) task->setTaskDescription(taskDescription_);
    // A negative priority means that none was set, and the task keeps its own.
    if (taskPriority_ >= 0) task->setPriority(taskPriority_);
    // The fetcher's own test block goes before the global one. The copy stays with the fetcher, so
    // a retry is simulated as well.
    if (!testBlock_) {
      std::lock_guard classLock(classMutex());
      testBlock_ = globalTestBlock();
    }
    isUsingTestBlock_ = static_cast<bool>(testBlock_);
  }

  // Asks the application for time to finish should it go to the background. A fetch in a
  // background session does without, since its transfer does not depend on this process running.
  if (!skipBackgroundTask_ && !useBackgroundSession()) {
    auto application = fetcherUIApplication();
    std::weak_ptr<TBXSessionFetcher> weak = self;
    // The expiry callback needs an identifier that is known only once beginBackgroundTask() has
    // returned. Both sides therefore share a heap cell, and finding it still invalid means there
    // is nothing to end.
    auto identifier =
        std::make_shared<platform::BackgroundTaskIdentifier>(platform::kBackgroundTaskInvalid);
    *identifier =
        application->beginBackgroundTask("TBXSessionFetcher", [weak, application, identifier] {
          if (*identifier == platform::kBackgroundTaskInvalid) return;
          if (auto fetcher = weak.lock()) {
            Lock lock(fetcher->mutex_);
            // Cleared only if it is still this identifier, since a retry may have begun a
            // background task of its own. endBackgroundTask() then finds nothing left to end.
            if (fetcher->backgroundTaskIdentifier_ == *identifier)
              fetcher->backgroundTaskIdentifier_ = platform::kBackgroundTaskInvalid;
          }
          application->endBackgroundTask(*identifier);
        });
    backgroundTaskIdentifier_ = *identifier;
  }

  {
    Lock lock(mutex_);
    // Set when a first task is about to start and kept through retries. It is the base for the
    // limit on total retry time and for the elapsed time reported with a final error.
    if (!initialRequestDate_) initialRequestDate_ = now();
  }
  // An unsent stop notification goes out before the new start, so observers see starts and stops
  // in pairs.
  sendStopNotificationIfNeeded();
  // Done before the task runs, so the fetch is on record if the process ends during the transfer.
  // A fetch without a session identifier is not recorded.
  addPersistedBackgroundSessionToDefaults();
  setStopNotificationNeeded(true);
  postNotification(kTBXSessionFetcherStartedNotification);
  if (service) service->fetcherDidBeginFetching(self);
  bool simulated;
  {
    Lock lock(mutex_);
    simulated = isUsingTestBlock_;
  }
  // The task has been made but is not resumed, so nothing is sent. The test block can still ask
  // for the real fetch, which then resumes this task.
  if (simulated) {
    simulateFetchForTestBlock();
  } else {
    task->resume();
  }
}

// Picks the kind of task in a fixed order: resume data, then a destination file, then an upload,
// then a plain data task. A data URL skips the download task even with a destination;
// finishWithError() writes that file from memory. A nullptr result makes the start fail.
std::shared_ptr<URLSessionTask> TBXSessionFetcher::makeTask(bool isDataRequest,
                                                            bool needsUploadTask) {
  std::shared_ptr<URLSessionTask> task;
  std::shared_ptr<platform::net::URLSession> session;
  std::optional<Request> request;
  {
    Lock lock(mutex_);
    session = session_;
    request = request_;
  }
  if (!session) return nullptr;
  auto resumeData = downloadResumeData();
  std::string sessionText = session->sessionDescription();
  if (resumeData) {
    task = session->downloadTaskWithResumeData(*resumeData);
    if (!task)
      platform::Log::error("Failed downloadTaskWithResumeData for " + sessionText +
                           ", resume data " + std::to_string(resumeData->size()) + " bytes");
  } else if (!request) {
    return nullptr;
  } else if (!isDataRequest && destinationFileURL()) {
    task = session->downloadTaskWithRequest(*request);
    if (!task)
      platform::Log::error("Failed downloadTaskWithRequest for " + sessionText + ", " +
                           urlText(request));
  } else if (needsUploadTask) {
    // A body file goes before a stream provider, and a provider before body data.
    if (auto file = bodyFileURL()) {
      task = session->uploadTaskWithRequest(*request, file->components().path());
      if (!task)
        platform::Log::error("Failed uploadTaskWithRequest for " + sessionText + ", " +
                             urlText(request) + ", file " + file->components().path());
    } else if (auto provider = bodyStreamProvider()) {
      Request streamed = *request;
      // The stream goes into a copy, so the stored request stays free of it and a retry can set
      // the provider again.
      streamed.setHTTPBodyStream(provider);
      task = session->uploadTaskWithStreamedRequest(streamed);
      if (!task)
        platform::Log::error("Failed uploadTaskWithStreamedRequest for " + sessionText + ", " +
                             urlText(request));
    } else {
      auto body = bodyData();
      if (!body) platform::Log::error("Upload task needs body data, " + urlText(request));
      // Without body data the upload is logged but still made, with an empty body.
      task = session->uploadTaskWithRequest(*request, body.value_or(Data()));
      if (!task)
        platform::Log::error("Failed uploadTaskWithRequest for " + sessionText + ", " +
                             urlText(request) + ", body data " +
                             std::to_string(body ? body->size() : 0) + " bytes");
    }
  } else {
    task = session->dataTaskWithRequest(*request);
    if (!task)
      platform::Log::error("Failed dataTaskWithRequest for " + sessionText + ", " +
                           urlText(request));
  }
  if (task) setSessionTask(task);
  return task;
}

// Called for a new task and again from delegate calls. That is how a fetcher rebuilt from a
// session identifier gets its task, and through it the original request. A request that is already
// set is not overwritten.
void TBXSessionFetcher::setSessionTask(std::shared_ptr<URLSessionTask> task) {
  Lock lock(mutex_);
  sessionTask_ = std::move(task);
  if (sessionTask_ && !request_) request_ = sessionTask_->originalRequest();
}

void TBXSessionFetcher::authorizeRequest() {
  auto authorizer = this->authorizer();
  auto request = this->request();
  auto self = shared_from_this();
  // Without an authorizer that can sign, the fetch goes on with the request as it is.
  if (!authorizer || !request || !authorizer->respondsToAuthorizeRequest())
    return beginFetchMayDelay(false, false);
  // The callback holds the fetcher strongly, so it lives until the authorizer answers even if the
  // client has let go of it.
  authorizer->authorizeRequest(*request, [self](Request signed_, OptionalError error) {
    self->authorizerFinished(std::move(signed_), std::move(error));
  });
}

void TBXSessionFetcher::authorizerFinished(Request request, OptionalError error) {
  if (error) return failToBeginFetchWithError(std::move(error));
  {
    Lock lock(mutex_);
    request_ = std::move(request);
  }
  // The authorizer is not asked a second time, even if it would still call the new request
  // unauthorized.
  beginFetchMayDelay(false, false);
}

void TBXSessionFetcher::failToBeginFetchWithError(OptionalError error) {
  {
    Lock lock(mutex_);
    hasStoppedFetching_ = true;
  }
  if (!error)
    error = platform::Error(kTBXSessionFetcherErrorDomain, kTBXSessionFetcherErrorDownloadFailed);
  // The handler has to be queued before releaseCallbacks(), which clears both the handler and the
  // callback queue. In the other order the failure would not reach the client.
  invokeFetchCallbacksOnCallbackQueue(std::nullopt, std::move(error));
  releaseCallbacks();
  // The service hears of the stop even though no task ran, so it can take the fetcher off its
  // books.
  if (auto service = this->service()) service->fetcherDidStop(shared_from_this());
  Lock lock(mutex_);
  authorizer_.reset();
}

// --- callbacks ---

bool TBXSessionFetcher::isSilenced() const {
  std::shared_ptr<TBXSessionFetcherServiceProtocol> service;
  std::optional<platform::Date> began;
  {
    Lock lock(mutex_);
    if (userStoppedFetching_) return true;
    service = service_.lock();
    began = initialBeginFetchDate_;
  }
  if (!service) return false;
  // A stop-all silences fetches begun at or before its date. One begun at second 5 is silent after
  // a stop-all at second 6, while one begun at second 7 is not. The service is asked with the lock
  // released.
  auto stoppedAll = service->stoppedAllFetchersDate();
  return stoppedAll && began && *began <= *stoppedAll;
}

// Whether the fetch is silenced is checked when the block runs, not when it is queued, so a stop
// also holds back callbacks already waiting. Without a queue, as after releaseCallbacks(), the
// block is dropped. The group counts the block, so waitForCompletionWithTimeout() waits for it.
void TBXSessionFetcher::invokeOnCallbackQueue(const QueuePtr& queue, bool afterUserStopped,
                                              std::function<void()> block) {
  if (!queue) return;
  auto self = shared_from_this();
  callbackGroup_.async(queue, [self, afterUserStopped, block = std::move(block)] {
    if (!afterUserStopped && self->isSilenced()) return;
    block();
  });
}

void TBXSessionFetcher::invokeOnCallbackQueueUnlessStopped(std::function<void()> block) {
  invokeOnCallbackQueueAfterUserStopped(false, std::move(block));
}

void TBXSessionFetcher::invokeOnCallbackQueueAfterUserStopped(bool afterUserStopped,
                                                              std::function<void()> block) {
  invokeOnCallbackQueue(callbackQueue(), afterUserStopped, std::move(block));
}

void TBXSessionFetcher::invokeFetchCallbacksOnCallbackQueue(std::optional<Data> data,
                                                            OptionalError error) {
  Lock lock(mutex_);
  if (!completionHandler_ || !*completionHandler_) return;
  // The closure must be copyable, while the handler is moved from place to place, so it sits in a
  // shared object. If the block is skipped, the last copy going away drops the handler.
  auto owed = std::make_shared<OwedCompletion>();
  owed->handler = std::move(*completionHandler_);
  // The handler has left the fetcher before it is called, so a second completion of the same fetch
  // finds none.
  completionHandler_.reset();
  auto self = shared_from_this();
  invokeOnCallbackQueueUnlessStopped([self, owed, data, error] {
    owed->handler(data, error);
    // The notification is posted from the same block, after the handler has returned. A silenced
    // fetch therefore posts none.
    platform::Value info = platform::Value::map({});
    if (data) info.set(kTBXSessionFetcherCompletionDataKey, *data);
    if (error) {
      platform::Value errorValue = platform::Value::map(
          {{"domain", error->domain}, {"code", error->code}, {"userInfo", error->userInfo}});
      info.set(kTBXSessionFetcherCompletionErrorKey, errorValue);
    }
    self->postNotification(kTBXSessionFetcherCompletionInvokedNotification, std::move(info));
  });
}

void TBXSessionFetcher::postNotification(std::string name, platform::Value userInfo) {
  auto self = shared_from_this();
  // Observers run on the main thread. A caller already there has them run before this method
  // returns; from other threads the post is queued.
  auto post = [self, name = std::move(name), userInfo = std::move(userInfo)] {
    platform::NotificationCenter::defaultCenter().post(name, self, userInfo);
  };
  if (platform::RunLoop::isMainThread()) {
    post();
  } else {
    platform::DispatchQueue::main()->async(post);
  }
}

// --- completion and stop ---

void TBXSessionFetcher::finishWithError(OptionalError error, bool shouldRetry) {
  // Ends an attempt in one of three ways: success, retry or failure. Success and failure queue the
  // completion handler and stop the fetch. A retry just starts the timer, and the handler stays
  // for the next attempt.
  removePersistedBackgroundSessionFromDefaults();
  int status = statusCode();
  bool callbacksDue = false;
  bool retry = false;
  std::optional<Data> data;
  {
    Lock lock(mutex_);
    if (!error && isHTTPSuccess(status)) {
      data = downloadedData_;
      // Data is still in memory when no download task wrote the file, as with a data URL. It is
      // written here, replacing an older file and creating the folder if needed.
      if (destinationFileURL_ && downloadedData_ && !downloadedData_->empty()) {
        std::string path = destinationFileURL_->components().path();
        platform::FileIO::remove(path);
        OptionalError failure =
            platform::FileIO::makeFolder(std::filesystem::path(path).parent_path().string());
        if (!failure) failure = platform::FileIO::writeAtomically(path, *downloadedData_);
        // A failed write turns the success into an error. The data is kept and given to the
        // handler along with that error.
        if (failure) {
          downloadFinishedError_ = failure;
          error = failure;
        } else {
          // Once the file holds the data, the memory is freed and the handler gets nullopt in its
          // place.
          downloadedData_.reset();
          data.reset();
        }
      }
      callbacksDue = true;
    } else if (shouldRetry) {
      retry = true;
    } else {
      if (error) {
        // Moved out first, so the stop that follows finds no block and does not ask for resume
        // data again.
        ResumeDataBlock resumeBlock = std::move(resumeDataBlock_);
        resumeDataBlock_ = nullptr;
        const platform::Value& resume =
            error->userInfo[platform::net::kURLSessionDownloadTaskResumeData];
        if (resumeBlock && resume.data()) {
          Data resumeData = *resume.data();
          // Delivered even after a user stop, because resume data is what the client needs to
          // continue later.
          invokeOnCallbackQueueAfterUserStopped(
              true, [resumeBlock, resumeData] { resumeBlock(resumeData); });
        }
      } else {
        // A bad status without an error becomes an error of the status domain: a 404 gives code
        // 404, with the answer's body in the user info if there was one.
        platform::Value info = platform::Value::map({});
        if (downloadedData_ && !downloadedData_->empty())
          info.set(kTBXSessionFetcherStatusDataKey, *downloadedData_);
        error = platform::Error(kTBXSessionFetcherStatusDomain, status, std::move(info));
      }
      if (downloadedData_ && !downloadedData_->empty()) data = downloadedData_;
      if (retryCount_ > 0) {
        // The error is rebuilt with the number of retries and the time since the first request.
        // The user info is copied, so what the error already carried is kept.
        platform::Value info = error->userInfo.isMap() ? error->userInfo : platform::Value::map({});
        info.set(kTBXSessionFetcherNumberOfRetriesDoneKey, retryCount_);
        double elapsed = initialRequestDate_ ? now().timeIntervalSince(*initialRequestDate_) : 0.0;
        info.set(kTBXSessionFetcherElapsedIntervalWithRetriesKey, elapsed);
        error = platform::Error(error->domain, error->code, std::move(info));
      }
      callbacksDue = true;
    }
  }
  if (retry) beginRetryTimer();
  // Also sent before a retry delay, since the attempt itself is over. The next start posts its own
  // notification.
  sendStopNotificationIfNeeded();
  if (callbacksDue) {
    // Queued before the stop, which may clear the callback queue and would drop a handler still
    // held by the fetcher.
    invokeFetchCallbacksOnCallbackQueue(std::move(data), std::move(error));
    stopFetchReleasingCallbacks(shouldReleaseCallbacksUponCompletion());
  }
}

void TBXSessionFetcher::stopFetching() {
  {
    Lock lock(mutex_);
    // Set before anything is cancelled, so callbacks queued earlier, and those the cancellation
    // causes, are silenced. A new start with a completion handler clears it.
    userStoppedFetching_ = true;
  }
  stopFetchReleasingCallbacks(true);
}

// The common ending for user stops, finished fetches and the pause before a retry. Passing false,
// as a retry does, keeps the handler, the blocks and the authorizer for the next attempt.
void TBXSessionFetcher::stopFetchReleasingCallbacks(bool shouldReleaseCallbacks) {
  removePersistedBackgroundSessionFromDefaults();
  destroyRetryTimer();
  std::shared_ptr<TBXSessionFetcherServiceProtocol> service;
  std::optional<Request> request;
  std::shared_ptr<TBXFetcherAuthorizationProtocol> authorizer;
  {
    Lock lock(mutex_);
    hasStoppedFetching_ = true;
    service = service_.lock();
    request = request_;
    authorizer = authorizer_;
    bool cancelled = false;
    if (auto task = std::move(sessionTask_)) {
      sessionTask_.reset();
      // The response is kept from the task, so the status and headers can still be read after it
      // is gone. A simulated fetch keeps the response its test block gave.
      if (auto taskResponse = task->response(); taskResponse && !isUsingTestBlock_)
        response_ = taskResponse;
      if (task->state() != platform::net::URLSessionTaskState::Completed) {
        auto download = std::dynamic_pointer_cast<platform::net::URLSessionDownloadTask>(task);
        // Resume data exists just for downloads and is produced only if a block waits for it.
        // Otherwise the task is simply cancelled.
        if (resumeDataBlock_ && download) {
          ResumeDataBlock block = std::move(resumeDataBlock_);
          resumeDataBlock_ = nullptr;
          // Entering the group keeps waitForCompletionWithTimeout() from returning before the
          // resume data has come.
          callbackGroup_.enter();
          auto self = shared_from_this();
          auto group = callbackGroup_;
          // The callbacks are released below; the answer still goes to this stop's queue.
          QueuePtr queue = callbackQueue_;
          download->cancelByProducingResumeData(
              [self, block, group, queue](std::optional<Data> data) mutable {
                self->invokeOnCallbackQueue(queue, true, [block, data] {
                  if (data) block(*data);
                });
                // Left only after the client's block has been queued, which joins the group
                // itself, so the count does not reach zero in between.
                group.leave();
              });
        } else {
          task->cancel();
        }
        cancelled = true;
      }
    }
    // A session whose events the system still waits for stays until they are finished.
    if (session_ && shouldInvalidateSession_ && !systemCompletionHandler()) {
      auto session = std::move(session_);
      session_.reset();
      // A cancelled task still has its completion to deliver. Its session is set aside, and
      // didCompleteWithError() ends it after that. With nothing cancelled it can be ended at once.
      if (cancelled) {
        sessionNeedingInvalidation_ = session;
      } else {
        session->finishTasksAndInvalidate();
      }
    }
  }
  sendStopNotificationIfNeeded();
  // The authorizer and the service are called with the lock released, on copies taken above,
  // because they may call back into this fetcher.
  if (authorizer && request) authorizer->stopAuthorizationForRequest(*request);
  if (shouldReleaseCallbacks) {
    releaseCallbacks();
    Lock lock(mutex_);
    authorizer_.reset();
  }
  if (service) service->fetcherDidStop(shared_from_this());
  // Comes last, so the extra running time asked from the application lasts until the steps above
  // are done.
  endBackgroundTask();
}

void TBXSessionFetcher::setStopNotificationNeeded(bool needed) {
  Lock lock(mutex_);
  isStopNotificationNeeded_ = needed;
}

void TBXSessionFetcher::sendStopNotificationIfNeeded() {
  {
    // Testing and clearing the flag under one lock makes a single notification per start, although
    // both finishWithError() and the stop it calls come here.
    Lock lock(mutex_);
    if (!isStopNotificationNeeded_) return;
    isStopNotificationNeeded_ = false;
  }
  postNotification(kTBXSessionFetcherStoppedNotification);
}

// Client blocks often capture the fetcher or its owner, so dropping them breaks such cycles.
// Blocks already queued hold what they need. With the queue gone, later callbacks are discarded by
// invokeOnCallbackQueue().
void TBXSessionFetcher::releaseCallbacks() {
  Lock lock(mutex_);
  callbacksReleased_ = true;
  callbackQueue_.reset();
  if (completionHandler_ && *completionHandler_) completionHandler_->drop();
  completionHandler_.reset();
  configurationBlock_ = nullptr;
  sendProgressBlock_ = nullptr;
  receivedProgressBlock_ = nullptr;
  downloadProgressBlock_ = nullptr;
  accumulateDataBlock_ = nullptr;
  resumeDataBlock_ = nullptr;
  retryBlock_ = nullptr;
  willRedirectBlock_ = nullptr;
  didReceiveResponseBlock_ = nullptr;
  willCacheURLResponseBlock_ = nullptr;
  challengeBlock_ = nullptr;
  testBlock_ = nullptr;
}

void TBXSessionFetcher::endBackgroundTask() {
  platform::BackgroundTaskIdentifier identifier;
  {
    Lock lock(mutex_);
    identifier = backgroundTaskIdentifier_;
    // The identifier is taken and cleared in one step, so the application is told once even if two
    // stops overlap.
    if (identifier == platform::kBackgroundTaskInvalid) return;
    backgroundTaskIdentifier_ = platform::kBackgroundTaskInvalid;
  }
  fetcherUIApplication()->endBackgroundTask(identifier);
}

bool TBXSessionFetcher::waitForCompletionWithTimeout(double seconds) {
  // The fetch runs on other threads: the wait is measured in real time, as run loops do.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  QueuePtr queue = callbackQueue();
  // On the main thread, callbacks bound for the main queue could not run while this method sleeps,
  // so it has to drain the run loop itself.
  bool spin =
      platform::RunLoop::isMainThread() && (!queue || queue == platform::DispatchQueue::main());
  auto busy = [&] {
    Lock lock(mutex_);
    // During a retry delay the task is finished but the handler is still held, so the fetch counts
    // as busy until its last attempt ends.
    return (sessionTask_ &&
            sessionTask_->state() != platform::net::URLSessionTaskState::Completed) ||
           (completionHandler_ && *completionHandler_);
  };
  // An idle fetch is not enough: callbacks already queued are counted in the group and have to run
  // too. The loop looks again every millisecond or so and returns false once the time is up.
  while (busy() || !callbackGroup_.wait(0)) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    if (spin) platform::RunLoop::main().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// --- retries ---

bool TBXSessionFetcher::isRetryError(const platform::Error& error) {
  // Code and domain must both match. A 503 is retried as an HTTP status but not when another
  // domain uses the same number.
  struct Pair {
    std::int64_t code;
    const char* domain;
  };
  static constexpr Pair kRetryable[] = {
      {408, kTBXSessionFetcherStatusDomain},
      {502, kTBXSessionFetcherStatusDomain},
      {503, kTBXSessionFetcherStatusDomain},
      {504, kTBXSessionFetcherStatusDomain},
      {platform::kURLErrorTimedOut, platform::kURLErrorDomain},
      {platform::kURLErrorNetworkConnectionLost, platform::kURLErrorDomain},
  };
  for (const Pair& pair : kRetryable)
    if (error.code == pair.code && error.domain == pair.domain) return true;
  return false;
}

bool TBXSessionFetcher::hasRetryAfterInterval() const { return requestedRetryAfter().has_value(); }

// Zero also stands for a missing or unreadable header, so callers that care must ask
// hasRetryAfterInterval() first.
double TBXSessionFetcher::retryAfterInterval() const { return requestedRetryAfter().value_or(0); }

std::optional<double> TBXSessionFetcher::requestedRetryAfter() const {
  auto current = response();
  auto value = current ? current->valueForHTTPHeaderField("Retry-After") : std::nullopt;
  return value ? platform::net::retryAfterSeconds(*value, now()) : std::nullopt;
}

double TBXSessionFetcher::backOffIntervalUnsynchronized() const {
  // With a minimum of 1.5, a factor of 2 and a limit of 60 the delays run 1.5, 3, 6, 12, 24, 48
  // and then 60. The first comes from the minimum, as the last interval is still 0. The minimum is
  // applied last, so it also wins over a smaller limit.
  double interval = lastRetryInterval_ * retryFactor_.load();
  if (maxRetryInterval_ > 0 && interval >= maxRetryInterval_) interval = maxRetryInterval_;
  return std::max(interval, minRetryInterval_);
}

double TBXSessionFetcher::nextRetryInterval() const {
  Lock lock(mutex_);
  double backOff = backOffIntervalUnsynchronized();
  // A busy server may ask for a longer wait, never for a shorter one: "Retry-After: 0" or a date
  // gone by would otherwise send the retries out as fast as the server answers.
  if (statusCode() == 503 && hasRetryAfterInterval())
    return std::max(retryAfterInterval(), backOff);
  return backOff;
}

// Decides on a retry and reports through answer, either at once on this thread or later from the
// callback queue when the client has a retry block. If the fetch is silenced before that block
// runs, no answer comes; the stop has ended the fetch already.
void TBXSessionFetcher::shouldRetryNowForStatus(int status, const OptionalError& error,
                                                bool forceAssumeRetry,
                                                const platform::net::ResponsePtr& response,
                                                std::function<void(bool)> answer) {
  bool forced = forceAssumeRetry;
  auto authorizer = this->authorizer();
  bool refreshTried;
  {
    Lock lock(mutex_);
    refreshTried = hasAttemptedAuthRefresh_;
  }
  // A 401 may mean an outdated token. The authorizer is asked to refresh once per fetcher; the
  // flag keeps a server that goes on answering 401 from causing endless attempts.
  if (authorizer && status == 401 && !refreshTried && authorizer->respondsToPrimeForRefresh() &&
      authorizer->primeForRefresh()) {
    Lock lock(mutex_);
    hasAttemptedAuthRefresh_ = true;
    // The old header is cleared so that the next start can have the request signed again.
    if (request_) request_->setValue(std::nullopt, "Authorization");
    forced = true;
  }
  bool suggestion;
  OptionalError considered;
  RetryBlock retryBlock;
  {
    Lock lock(mutex_);
    // A "Retry-After" answer counts like any other: the back-off steps and the time since the
    // first request bound the retries.
    double elapsed = initialRequestDate_ ? now().timeIntervalSince(*initialRequestDate_) : 0.0;
    // The next back-off must lie below the limit, so with delays of 1.5 to 48 and a limit of 60
    // there are six retries. The time since the first request may not exceed three limits, here
    // 180 seconds.
    bool possible = isRetryEnabled_ && backOffIntervalUnsynchronized() < maxRetryInterval_ &&
                    elapsed <= 3 * maxRetryInterval_;
    // A forced retry passes these bounds, and passes even when retries are switched off.
    if (!possible && !forced) return answer(false);
    platform::Value info = platform::Value::map({});
    if (downloadedData_ && !downloadedData_->empty())
      info.set(kTBXSessionFetcherStatusDataKey, *downloadedData_);
    platform::Error statusError(kTBXSessionFetcherStatusDomain, status, std::move(info));
    considered = error ? *error : statusError;
    // The status is looked at besides the error: a 503 answer whose transfer also failed with some
    // other error is still worth a retry.
    suggestion = forced || isRetryError(*considered) || (error && isRetryError(statusError));
    retryBlock = retryBlock_;
  }
  if (!retryBlock) return answer(suggestion);
  // The client's reply is taken once. It is shared between copies of the callback and emptied at
  // the first call, so further calls do nothing.
  auto owed = std::make_shared<std::function<void(bool)>>(std::move(answer));
  invokeOnCallbackQueueUnlessStopped([retryBlock, suggestion, considered, owed] {
    retryBlock(suggestion, considered, [owed](bool willRetry) {
      if (!*owed) return;
      auto answer = std::move(*owed);
      *owed = nullptr;
      answer(willRetry);
    });
  });
}

void TBXSessionFetcher::beginRetryTimer() {
  // The timer belongs to the main run loop, so other threads pass the work on. Going through the
  // group keeps a waiting caller from returning early.
  if (!platform::RunLoop::isMainThread()) {
    auto self = shared_from_this();
    callbackGroup_.async(platform::DispatchQueue::main(), [self] { self->beginRetryTimer(); });
    return;
  }
  destroyRetryTimer();
  {
    Lock lock(mutex_);
    double interval = nextRetryInterval();
    // A wait requested by the server is capped as well: "Retry-After: 300" with a limit of 60
    // waits 60 seconds.
    if (maxRetryInterval_ > 0 && interval > maxRetryInterval_) interval = maxRetryInterval_;
    // The delay really used is the base of the next back-off. After a wait at the limit, the
    // following back-off reaches the limit too, and no further retry is allowed.
    lastRetryInterval_ = interval;
    // The timer holds the fetcher weakly, so a fetcher released during the delay is not kept alive
    // just to retry.
    std::weak_ptr<TBXSessionFetcher> weak = shared_from_this();
    retryTimer_ =
        platform::RunLoop::main().scheduleTimer(interval, false, [weak](platform::Timer&) {
          if (auto self = weak.lock()) self->retryTimerFired();
        });
    retryTimer_->setTolerance(1.0);
  }
  postNotification(kTBXSessionFetcherRetryDelayStartedNotification);
}

void TBXSessionFetcher::retryTimerFired() {
  destroyRetryTimer();
  QueuePtr queue;
  {
    Lock lock(mutex_);
    // Counted before the restart, because beginFetchMayDelay() tells a retry from a first start by
    // this number.
    ++retryCount_;
    queue = delegateQueue_;
  }
  // The restart runs on the delegate queue, the same queue on which the session's calls arrive.
  auto self = shared_from_this();
  queue->async([self] { self->retryFetch(); });
}

void TBXSessionFetcher::destroyRetryTimer() {
  std::shared_ptr<platform::Timer> timer;
  {
    Lock lock(mutex_);
    timer = std::move(retryTimer_);
    retryTimer_.reset();
  }
  // Without a timer nothing is posted, so stops and restarts may call this freely.
  if (!timer) return;
  timer->invalidate();
  postNotification(kTBXSessionFetcherRetryDelayStoppedNotification);
}

void TBXSessionFetcher::retryFetch() {
  stopFetchReleasingCallbacks(false);
  CompletionHandler handler;
  {
    Lock lock(mutex_);
    // A retry of a fetch whose identifier it made gets a new identifier and background session.
    if (sessionIdentifier_ && didCreateSessionIdentifier_) {
      // The old identifier leaves the map and the fetcher, and with the configuration gone too,
      // the next start builds a fresh background session.
      forgetSessionIdentifierForFetcher();
      configuration_.reset();
    }
    // The service is then asked for its session again, which may be a different one by now.
    if (canShareSession_) session_.reset();
    // Taken out because the start below drops the handler it finds. Left in place, the client's
    // handler would be lost at the first retry.
    if (completionHandler_) handler = std::move(*completionHandler_);
    completionHandler_.reset();
  }
  beginFetchWithCompletionHandler(std::move(handler));
}

// --- the session's delegate ---

void TBXSessionFetcher::didBecomeInvalidWithError(platform::net::URLSession& session,
                                                  const OptionalError& error) {
  Lock lock(mutex_);
  // A retry may have put a newer session here; the end of an old one must not clear it.
  if (session_.get() == &session) session_.reset();
}

void TBXSessionFetcher::didSendBodyData(URLSessionTask& task, std::int64_t bytesSent,
                                        std::int64_t totalBytesSent,
                                        std::int64_t totalBytesExpectedToSend) {
  setSessionTask(task.shared_from_this());
  Lock lock(mutex_);
  if (!sendProgressBlock_) return;
  auto self = shared_from_this();
  invokeOnCallbackQueueUnlessStopped(
      [self, queued = sendProgressBlock_, bytesSent, totalBytesSent, totalBytesExpectedToSend] {
        // Which block to call is settled when the callback runs, and it is called with the lock
        // released, so it may use the fetcher freely.
        ProgressBlock block;
        {
          Lock lock(self->mutex_);
          block = self->progressBlockUnsynchronized(self->sendProgressBlock_, queued);
        }
        if (block) block(bytesSent, totalBytesSent, totalBytesExpectedToSend);
      });
}

void TBXSessionFetcher::didReceiveChallenge(
    URLSessionTask& task, const platform::net::URLAuthenticationChallenge& challenge,
    ChallengeAnswer answer) {
  setSessionTask(task.shared_from_this());
  didReceiveChallenge(challenge, std::move(answer));
}

// Both the session's and the task's challenges end up here. A client block decides if there is
// one, otherwise respondToChallenge() does.
void TBXSessionFetcher::didReceiveChallenge(
    const platform::net::URLAuthenticationChallenge& challenge, ChallengeAnswer answer) {
  ChallengeBlock block;
  {
    Lock lock(mutex_);
    block = challengeBlock_;
  }
  if (!block) return respondToChallenge(challenge, std::move(answer));
  auto self = shared_from_this();
  // Queued even after a user stop, because the session waits for an answer to its challenge.
  invokeOnCallbackQueueAfterUserStopped(
      true, [self, block, challenge, answer] { block(*self, challenge, answer); });
}

void TBXSessionFetcher::respondToChallenge(
    const platform::net::URLAuthenticationChallenge& challenge, ChallengeAnswer answer) {
  using Disposition = platform::net::URLSessionAuthChallengeDisposition;
  const auto& space = challenge.protectionSpace;
  Lock lock(mutex_);
  // Counts of 0, 1 and 2 still get a credential. After a third failure the challenge is cancelled,
  // so wrong credentials are not offered without end.
  if (challenge.previousFailureCount > 2)
    return answer(Disposition::CancelAuthenticationChallenge, std::nullopt);
  if (space.authenticationMethod == platform::net::kURLAuthenticationMethodServerTrust) {
    // Without a trust object there is nothing to evaluate, so the session's own handling decides.
    if (!space.serverTrust) return answer(Disposition::PerformDefaultHandling, std::nullopt);
    if (allowInvalidServerCertificates_)
      return answer(Disposition::UseCredential, platform::net::URLCredential::forTrust());
    evaluateServerTrust(*space.serverTrust, request_, [answer](bool allowed) {
      if (allowed) {
        answer(Disposition::UseCredential, platform::net::URLCredential::forTrust());
      } else {
        answer(Disposition::CancelAuthenticationChallenge, std::nullopt);
      }
    });
    return;
  }
  std::optional<platform::net::URLCredential> credential = credential_;
  if (space.isProxy && proxyCredential_) credential = proxyCredential_;
  if (credential) return answer(Disposition::UseCredential, credential);
  answer(Disposition::PerformDefaultHandling, std::nullopt);
}

void TBXSessionFetcher::evaluateServerTrust(const platform::net::ServerTrust& trust,
                                            const std::optional<Request>& request,
                                            std::function<void(bool allowed)> block) {
  // Moved to a global queue so that the delegate queue is not held up. The class mutex makes
  // evaluations run one at a time, and it is released before the block is called.
  platform::DispatchQueue::global()->async([trust, block] {
    bool allowed;
    {
      std::lock_guard lock(classMutex());
      allowed = trust.defaultEvaluationPassed();
    }
    block(allowed);
  });
}

void TBXSessionFetcher::didReceiveResponseWithDisposition(
    platform::net::URLSessionDataTask& task, const platform::net::HTTPURLResponse& response,
    std::function<void(platform::net::ResponseDisposition)> answer) {
  setSessionTask(task.shared_from_this());
  auto self = shared_from_this();
  // Shared by both ways of answering, with and without a client block. It starts the buffers
  // afresh, since a task can deliver more than one response and the data must belong to the
  // latest.
  auto accept = [self, answer = std::move(answer)](platform::net::ResponseDisposition disposition) {
    {
      Lock lock(self->mutex_);
      // Read before the reset, as it tells whether the accumulate block has already been given
      // data of an earlier response.
      std::int64_t noted = self->downloadedLength_;
      self->downloadedData_.reset();
      self->downloadedLength_ = 0;
      if (!self->accumulateDataBlock_) self->downloadedData_ = Data();
      if (disposition != platform::net::ResponseDisposition::Cancel && noted > 0 &&
          self->accumulateDataBlock_) {
        // The client drops what it accumulated of an earlier response.
        AccumulateDataBlock block = self->accumulateDataBlock_;
        self->invokeOnCallbackQueueUnlessStopped([block] { block(std::nullopt); });
      }
    }
    answer(disposition);
  };
  DidReceiveResponseBlock block;
  {
    Lock lock(mutex_);
    block = didReceiveResponseBlock_;
  }
  if (!block) return accept(platform::net::ResponseDisposition::Allow);
  auto owed = std::make_shared<decltype(accept)>(std::move(accept));
  auto copy = std::make_shared<platform::net::HTTPURLResponse>(response);
  // The client may answer from any thread and more than once; the atomic exchange lets the first
  // answer through.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Runs even after a user stop, since the task waits for a disposition.
  invokeOnCallbackQueueAfterUserStopped(true, [block, copy, owed, answered] {
    block(*copy, [owed, answered](platform::net::ResponseDisposition disposition) {
      if (!answered->exchange(true)) (*owed)(disposition);
    });
  });
}

void TBXSessionFetcher::didReceiveData(platform::net::URLSessionDataTask& task, const Data& data) {
  setSessionTask(task.shared_from_this());
  if (data.empty()) return;
  Lock lock(mutex_);
  // With an accumulate block the client owns the data. Just the length is counted here and nothing
  // is kept in memory.
  if (accumulateDataBlock_) {
    downloadedLength_ += static_cast<std::int64_t>(data.size());
    AccumulateDataBlock block = accumulateDataBlock_;
    invokeOnCallbackQueueUnlessStopped([block, data] { block(data); });
    return;
  }
  // Data arriving after a user stop is not collected.
  if (userStoppedFetching_) return;
  if (!downloadedData_) downloadedData_ = Data();
  downloadedData_->append(data);
  downloadedLength_ = static_cast<std::int64_t>(downloadedData_->size());
  if (!receivedProgressBlock_) return;
  auto self = shared_from_this();
  auto chunk = static_cast<std::int64_t>(data.size());
  // The chunk size is fixed now, but the total is read when the callback runs. Two chunks of 100
  // and 50 bytes arriving quickly may both report a total of 150.
  invokeOnCallbackQueueUnlessStopped([self, queued = receivedProgressBlock_, chunk] {
    ReceivedProgressBlock block;
    std::int64_t total;
    {
      Lock lock(self->mutex_);
      block = self->progressBlockUnsynchronized(self->receivedProgressBlock_, queued);
      total = self->downloadedLength_;
    }
    if (block) block(chunk, total);
  });
}

void TBXSessionFetcher::didBecomeDownloadTask(platform::net::URLSessionDataTask&,
                                              platform::net::URLSessionDownloadTask& downloadTask) {
  // The fetcher follows the new task, so a later stop or status query reaches the download and not
  // the data task it replaced.
  setSessionTask(downloadTask.shared_from_this());
}

void TBXSessionFetcher::didResumeAtOffset(platform::net::URLSessionDownloadTask& task, std::int64_t,
                                          std::int64_t) {
  setSessionTask(task.shared_from_this());
}

void TBXSessionFetcher::needNewBodyStream(URLSessionTask& task,
                                          platform::net::BodyStreamAnswer answer) {
  setSessionTask(task.shared_from_this());
  auto provider = bodyStreamProvider();
  // Without a provider the body cannot be produced again, and the session is told so with nullptr.
  if (!provider) return answer(nullptr);
  invokeOnCallbackQueueUnlessStopped(
      [provider, answer = std::move(answer)] { answer(provider()); });
}

void TBXSessionFetcher::willCacheResponse(
    platform::net::URLSessionDataTask& task, const platform::net::CachedURLResponse& proposed,
    std::function<void(std::optional<platform::net::CachedURLResponse>)> answer) {
  setSessionTask(task.shared_from_this());
  WillCacheURLResponseBlock block;
  {
    Lock lock(mutex_);
    block = willCacheURLResponseBlock_;
  }
  if (!block) return answer(proposed);
  // The session waits for this answer, so the block runs even after a user stop. Without a block
  // the proposed response is accepted unchanged.
  invokeOnCallbackQueueAfterUserStopped(
      true, [block, proposed, answer = std::move(answer)] { block(proposed, answer); });
}

void TBXSessionFetcher::didWriteData(platform::net::URLSessionDownloadTask& task,
                                     std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                     std::int64_t totalBytesExpectedToWrite) {
  setSessionTask(task.shared_from_this());
  // A server can announce fewer bytes than it sends. With 100 expected and 150 written the
  // announced size is useless, so -1, for unknown, is reported.
  if (totalBytesExpectedToWrite >= 0 && totalBytesExpectedToWrite < totalBytesWritten)
    totalBytesExpectedToWrite = -1;
  auto self = shared_from_this();
  ProgressBlock queued;
  {
    Lock lock(mutex_);
    queued = downloadProgressBlock_;
  }
  invokeOnCallbackQueueUnlessStopped(
      [self, queued, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite] {
        ProgressBlock block;
        {
          Lock lock(self->mutex_);
          block = self->progressBlockUnsynchronized(self->downloadProgressBlock_, queued);
        }
        if (block) block(bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
      });
}

void TBXSessionFetcher::didFinishDownloadingToURL(platform::net::URLSessionDownloadTask& task,
                                                  const URL& location) {
  setSessionTask(task.shared_from_this());
  std::error_code ignored;
  std::string temporary = location.components().path();
  // Measured before the file is moved away from this path. If that fails the length is reported as
  // 0.
  auto size = std::filesystem::file_size(temporary, ignored);
  int status = statusCode();
  Lock lock(mutex_);
  downloadedLength_ = ignored ? 0 : static_cast<std::int64_t>(size);
  if (!destinationFileURL_) return;
  std::string destination = destinationFileURL_->components().path();
  // Whatever was at the destination goes first, even when the status below keeps the new file from
  // being put there. A failed fetch thus does not leave an older file looking like its result.
  platform::FileIO::removeAll(destination);
  if (status < 200 || status > 399) return;
  OptionalError failure =
      platform::FileIO::makeFolder(std::filesystem::path(destination).parent_path().string());
  if (!failure) failure = platform::FileIO::move(temporary, destination);
  // The error cannot be returned to the session, so it is kept here. didCompleteWithError() then
  // treats the fetch as failed even with status 200.
  if (failure) downloadFinishedError_ = failure;
}

void TBXSessionFetcher::willPerformHTTPRedirection(
    URLSessionTask& task, const platform::net::HTTPURLResponse& response, Request newRequest,
    std::function<void(std::optional<Request>)> answer) {
  setSessionTask(task.shared_from_this());
  // A stopped fetch does not follow redirects.
  if (userStoppedFetching()) return answer(std::nullopt);
  Request redirect;
  WillRedirectBlock block;
  {
    Lock lock(mutex_);
    if (!request_) return answer(std::move(newRequest));
    // Starts from the fetch's own request, so its headers survive, then takes the address and
    // headers of the one proposed.
    redirect = *request_;
    std::string currentScheme = request_->url().scheme().value_or("");
    std::string newScheme = newRequest.url().scheme().value_or("");
    std::string scheme = currentScheme;
    if (platform::equalsIgnoringASCIICase(currentScheme, "http") &&
        platform::equalsIgnoringASCIICase(newScheme, "https"))
      scheme = "https";
    platform::URLComponents components = newRequest.url().components();
    components.setScheme(scheme);
    if (auto url = URL::fromString(components.string())) redirect.setURL(*url);
    for (const auto& [name, value] : newRequest.allHTTPHeaderFields())
      redirect.setValue(value, name);
    response_ = std::make_shared<platform::net::HTTPURLResponse>(response);
    block = willRedirectBlock_;
    // With a client block, the stored request changes only when the client has answered with the
    // one it chose.
    if (!block) request_ = redirect;
  }
  if (!block) return answer(std::move(redirect));
  auto self = shared_from_this();
  auto owed = std::make_shared<std::function<void(std::optional<Request>)>>(std::move(answer));
  auto redirectResponse = std::make_shared<platform::net::HTTPURLResponse>(response);
  invokeOnCallbackQueueAfterUserStopped(true, [self, block, redirectResponse, redirect, owed] {
    block(*redirectResponse, redirect, [self, owed](Request chosen) {
      // Further answers are ignored, because the session's callback is used up by the first.
      if (!*owed) return;
      {
        Lock lock(self->mutex_);
        self->request_ = chosen;
      }
      auto answer = std::move(*owed);
      *owed = nullptr;
      answer(std::move(chosen));
    });
  });
}

void TBXSessionFetcher::didCompleteWithError(URLSessionTask& task, const OptionalError& error) {
  setSessionTask(task.shared_from_this());
  int status = statusCode();
  // Kept under the address the fetch asked, where the next fetch looks, wherever a redirect led.
  if (auto answer = task.response())
    platform::net::RequestedWaits::takeFromAnswer(platform::net::RequestedWaits::kFetches,
                                                  task.originalRequest().url(), status,
                                                  answer->allHeaderFields());
  OptionalError finalError;
  bool succeeded;
  std::shared_ptr<platform::net::URLSession> needingInvalidation;
  {
    Lock lock(mutex_);
    // A simulated fetch ends through simulateDataCallbacksForTestBlock(), so the completion of its
    // unused task must not end it a second time.
    if (isUsingTestBlock_) return;
    // A download that arrived but could not be moved into place counts as failed here.
    finalError = error ? error : downloadFinishedError_;
    succeeded = !finalError && isHTTPSuccess(status);
    if (succeeded) bodyLength_ = task.countOfBytesSent();
  }
  if (succeeded) return finishWithError(std::nullopt, false);
  bool forced = false;
  {
    Lock lock(mutex_);
    // A background redirect lost the authorization: retry at the new URL, which restores it.
    auto taskResponse = task.response();
    if (status == 403 && usingBackgroundSession_ && taskResponse && request_ &&
        taskResponse->url() != request_->url() &&
        request_->valueForHTTPHeaderField("Authorization")) {
      forced = true;
      request_->setURL(taskResponse->url());
      // Drops the session so that the retry does not reuse this one.
      session_.reset();
    }
    needingInvalidation = std::move(sessionNeedingInvalidation_);
    sessionNeedingInvalidation_.reset();
  }
  // This is the session set aside by a stop that cancelled its task. The completion has now
  // arrived, so it can be ended.
  if (needingInvalidation) needingInvalidation->finishTasksAndInvalidate();
  auto self = shared_from_this();
  // The error may be empty here, as for a plain 404; finishWithError() then builds one from the
  // status.
  shouldRetryNowForStatus(
      status, finalError, forced, task.response(),
      [self, finalError](bool retry) { self->finishWithError(finalError, retry); });
}

// --- accessors ---

bool TBXSessionFetcher::isFetching() const {
  // Stays true while a fetch is parked by the service or waits for a retry, so the setters that
  // refuse changes during a fetch refuse them then too.
  Lock lock(mutex_);
  return initialBeginFetchDate_.has_value() && !hasStoppedFetching_;
}

bool TBXSessionFetcher::userStoppedFetching() const {
  Lock lock(mutex_);
  return userStoppedFetching_;
}

std::optional<TBXSessionFetcher::Request> TBXSessionFetcher::request() const {
  Lock lock(mutex_);
  return request_;
}

// Ignored without notice while a fetch is going on. The nested isFetching() locks again, which
// works because the mutex is recursive.
void TBXSessionFetcher::setRequest(std::optional<Request> request) {
  Lock lock(mutex_);
  if (!isFetching()) request_ = std::move(request);
}

void TBXSessionFetcher::setRequestValue(std::optional<std::string> value, std::string_view field) {
  Lock lock(mutex_);
  if (!isFetching()) updateRequestValue(std::move(value), field);
}

// Unlike setRequest(), this replaces the request even during a fetch.
void TBXSessionFetcher::updateMutableRequest(std::optional<Request> request) {
  Lock lock(mutex_);
  request_ = std::move(request);
}

void TBXSessionFetcher::updateRequestValue(std::optional<std::string> value,
                                           std::string_view field) {
  Lock lock(mutex_);
  if (request_) request_->setValue(std::move(value), field);
}

std::optional<Data> TBXSessionFetcher::bodyData() const {
  Lock lock(mutex_);
  return bodyData_;
}

void TBXSessionFetcher::setBodyData(std::optional<Data> data) {
  Lock lock(mutex_);
  bodyData_ = std::move(data);
  // Marks the length as unknown, so bodyLength() measures the new body instead of returning the
  // old size.
  bodyLength_ = -1;
}

std::optional<URL> TBXSessionFetcher::bodyFileURL() const {
  Lock lock(mutex_);
  return bodyFileURL_;
}

void TBXSessionFetcher::setBodyFileURL(std::optional<URL> url) {
  Lock lock(mutex_);
  bodyFileURL_ = std::move(url);
  bodyLength_ = -1;
}

platform::net::InputStreamProvider TBXSessionFetcher::bodyStreamProvider() const {
  Lock lock(mutex_);
  return bodyStreamProvider_;
}

void TBXSessionFetcher::setBodyStreamProvider(platform::net::InputStreamProvider provider) {
  Lock lock(mutex_);
  bodyStreamProvider_ = std::move(provider);
}

bool TBXSessionFetcher::useUploadTask() const {
  Lock lock(mutex_);
  return useUploadTask_;
}

void TBXSessionFetcher::setUseUploadTask(bool use) {
  Lock lock(mutex_);
  useUploadTask_ = use;
}

// Computed on demand and remembered. A file that cannot be measured leaves -1, so the next call
// tries again. After a successful fetch it holds the bytes the task really sent.
std::int64_t TBXSessionFetcher::bodyLength() {
  Lock lock(mutex_);
  if (bodyLength_ == -1) {
    if (bodyData_) {
      bodyLength_ = static_cast<std::int64_t>(bodyData_->size());
    } else if (bodyFileURL_) {
      std::error_code failed;
      auto size = std::filesystem::file_size(bodyFileURL_->components().path(), failed);
      if (!failed) bodyLength_ = static_cast<std::int64_t>(size);
    }
  }
  return bodyLength_;
}

platform::net::ResponsePtr TBXSessionFetcher::response() const {
  Lock lock(mutex_);
  // The running task's response is the latest. The stored one serves before it arrives, for
  // instance after a redirect, and once the task is gone.
  if (sessionTask_)
    if (auto current = sessionTask_->response()) return current;
  return response_;
}

int TBXSessionFetcher::statusCode() const {
  auto current = response();
  return current ? current->statusCode() : 0;
}

std::optional<platform::net::HTTPHeaders> TBXSessionFetcher::responseHeaders() const {
  auto current = response();
  if (!current) return std::nullopt;
  return current->allHeaderFields();
}

std::optional<Data> TBXSessionFetcher::downloadedData() const {
  Lock lock(mutex_);
  return downloadedData_;
}

std::int64_t TBXSessionFetcher::downloadedLength() const {
  Lock lock(mutex_);
  return downloadedLength_;
}

std::optional<Data> TBXSessionFetcher::downloadResumeData() const {
  Lock lock(mutex_);
  return downloadResumeData_;
}

std::optional<URL> TBXSessionFetcher::destinationFileURL() const {
  Lock lock(mutex_);
  return destinationFileURL_;
}

void TBXSessionFetcher::setDestinationFileURL(std::optional<URL> url) {
  Lock lock(mutex_);
  // The identifier's metadata already holds the old destination, and a later launch would restore
  // that one. The change is logged but still made for this process.
  if (sessionIdentifier_ && url != destinationFileURL_) {
    platform::Log::error("TBXSessionFetcher: Destination File URL changed from (" +
                         (destinationFileURL_ ? destinationFileURL_->description() : "(null)") +
                         ") to (" + (url ? url->description() : "(null)") +
                         ") after session identifier has been created.");
  }
  destinationFileURL_ = std::move(url);
}

QueuePtr TBXSessionFetcher::callbackQueue() const {
  Lock lock(mutex_);
  return callbackQueue_;
}

// Passing null selects the main queue. The member is null only after releaseCallbacks(), where
// that means callbacks are discarded.
void TBXSessionFetcher::setCallbackQueue(QueuePtr queue) {
  Lock lock(mutex_);
  callbackQueue_ = queue ? std::move(queue) : platform::DispatchQueue::main();
}

QueuePtr TBXSessionFetcher::sessionDelegateQueue() const {
  Lock lock(mutex_);
  return delegateQueue_;
}

void TBXSessionFetcher::setSessionDelegateQueue(QueuePtr queue) {
  Lock lock(mutex_);
  // A session is made with this queue, so changing it during a fetch would not reach the session
  // in use.
  if (isFetching()) return;
  delegateQueue_ = queue ? std::move(queue) : platform::DispatchQueue::main();
}

std::shared_ptr<TBXFetcherAuthorizationProtocol> TBXSessionFetcher::authorizer() const {
  Lock lock(mutex_);
  return authorizer_;
}

void TBXSessionFetcher::setAuthorizer(std::shared_ptr<TBXFetcherAuthorizationProtocol> authorizer) {
  Lock lock(mutex_);
  if (isFetching() || authorizer == authorizer_) return;
  authorizer_ = std::move(authorizer);
}

std::optional<URLSessionConfiguration> TBXSessionFetcher::configuration() const {
  Lock lock(mutex_);
  return configuration_;
}

void TBXSessionFetcher::setConfiguration(std::optional<URLSessionConfiguration> configuration) {
  Lock lock(mutex_);
  configuration_ = std::move(configuration);
}

void TBXSessionFetcher::setConfigurationBlock(ConfigurationBlock block) {
  Lock lock(mutex_);
  configurationBlock_ = std::move(block);
}

std::shared_ptr<platform::net::HTTPCookieStorage> TBXSessionFetcher::cookieStorage() const {
  Lock lock(mutex_);
  return cookieStorage_;
}

void TBXSessionFetcher::setCookieStorage(
    std::shared_ptr<platform::net::HTTPCookieStorage> storage) {
  Lock lock(mutex_);
  cookieStorage_ = std::move(storage);
}

void TBXSessionFetcher::setCookieStorageMethod(std::int64_t method) {
  // 2 asked for the system-wide jar, which this platform does not have; sessions keep theirs.
  Lock lock(mutex_);
  // 1 leaves the jar as it is and 3 gives the fetcher a new one of its own. Other values clear it,
  // and the next start falls back to staticCookieStorage().
  if (method == 1) return;
  cookieStorage_ = method == 3 ? std::make_shared<TBXSessionCookieStorage>() : nullptr;
}

std::vector<std::string> TBXSessionFetcher::allowedInsecureSchemes() const {
  Lock lock(mutex_);
  return allowedInsecureSchemes_;
}

void TBXSessionFetcher::setAllowedInsecureSchemes(std::vector<std::string> schemes) {
  Lock lock(mutex_);
  allowedInsecureSchemes_ = std::move(schemes);
}

bool TBXSessionFetcher::allowLocalhostRequest() const {
  Lock lock(mutex_);
  return allowLocalhostRequest_;
}

void TBXSessionFetcher::setAllowLocalhostRequest(bool allow) {
  Lock lock(mutex_);
  allowLocalhostRequest_ = allow;
}

bool TBXSessionFetcher::allowInvalidServerCertificates() const {
  Lock lock(mutex_);
  return allowInvalidServerCertificates_;
}

void TBXSessionFetcher::setAllowInvalidServerCertificates(bool allow) {
  Lock lock(mutex_);
  allowInvalidServerCertificates_ = allow;
}

bool TBXSessionFetcher::useBackgroundSession() const {
  Lock lock(mutex_);
  return userRequestedBackgroundSession_;
}

void TBXSessionFetcher::setUseBackgroundSession(bool use) {
  Lock lock(mutex_);
  userRequestedBackgroundSession_ = use;
}

std::string TBXSessionFetcher::taskDescription() const {
  Lock lock(mutex_);
  return taskDescription_;
}

void TBXSessionFetcher::setTaskDescription(std::string description) {
  Lock lock(mutex_);
  taskDescription_ = std::move(description);
}

float TBXSessionFetcher::taskPriority() const {
  Lock lock(mutex_);
  return taskPriority_;
}

void TBXSessionFetcher::setTaskPriority(float priority) {
  Lock lock(mutex_);
  taskPriority_ = priority;
}

std::string TBXSessionFetcher::comment() const {
  Lock lock(mutex_);
  return comment_;
}

void TBXSessionFetcher::setComment(std::string comment) {
  Lock lock(mutex_);
  comment_ = std::move(comment);
}

platform::Value TBXSessionFetcher::userData() const {
  Lock lock(mutex_);
  return userData_;
}

void TBXSessionFetcher::setUserData(platform::Value data) {
  Lock lock(mutex_);
  userData_ = std::move(data);
}

std::optional<platform::Value> TBXSessionFetcher::propertyForKey(std::string_view key) const {
  Lock lock(mutex_);
  const platform::Value* value = properties_.find(key);
  if (!value) return std::nullopt;
  return *value;
}

// Passing nullopt removes the key, so a property is either present with a value or absent.
void TBXSessionFetcher::setProperty(std::optional<platform::Value> value, std::string key) {
  Lock lock(mutex_);
  if (value) {
    properties_.set(std::move(key), std::move(*value));
  } else {
    properties_.erase(key);
  }
}

void TBXSessionFetcher::setProperties(platform::ValueMap properties) {
  Lock lock(mutex_);
  properties_ = std::move(properties);
}

// Adds to what is there and overwrites equal keys, while setProperties() replaces the whole map.
void TBXSessionFetcher::addPropertiesFromDictionary(const platform::ValueMap& properties) {
  Lock lock(mutex_);
  for (const auto& [key, value] : properties) properties_.set(key, value);
}

platform::ValueMap TBXSessionFetcher::properties() const {
  Lock lock(mutex_);
  return properties_;
}

std::shared_ptr<TBXSessionFetcher> TBXSessionFetcher::parentUploadFetcher() const {
  Lock lock(mutex_);
  // The link is weak, so a child fetcher does not keep its parent alive and the result may be
  // null.
  return parentUploadFetcher_.lock();
}

void TBXSessionFetcher::setParentUploadFetcher(std::weak_ptr<TBXSessionFetcher> parent) {
  Lock lock(mutex_);
  parentUploadFetcher_ = std::move(parent);
}

void TBXSessionFetcher::setService(std::weak_ptr<TBXSessionFetcherServiceProtocol> service) {
  Lock lock(mutex_);
  service_ = std::move(service);
}

// The returned pointer keeps the service alive for as long as the caller holds it. It is null once
// the service is gone, and callers have to check.
std::shared_ptr<TBXSessionFetcherServiceProtocol> TBXSessionFetcher::service() const {
  Lock lock(mutex_);
  return service_.lock();
}

std::string TBXSessionFetcher::serviceHost() const {
  Lock lock(mutex_);
  return serviceHost_;
}

void TBXSessionFetcher::setServiceHost(std::string host) {
  Lock lock(mutex_);
  serviceHost_ = std::move(host);
}

std::int32_t TBXSessionFetcher::servicePriority() const { return servicePriority_; }

void TBXSessionFetcher::setServicePriority(std::int32_t priority) { servicePriority_ = priority; }

void TBXSessionFetcher::setAccumulateDataBlock(AccumulateDataBlock block) {
  Lock lock(mutex_);
  accumulateDataBlock_ = std::move(block);
}

void TBXSessionFetcher::setReceivedProgressBlock(ReceivedProgressBlock block) {
  Lock lock(mutex_);
  receivedProgressBlock_ = std::move(block);
}

void TBXSessionFetcher::setDownloadProgressBlock(ProgressBlock block) {
  Lock lock(mutex_);
  downloadProgressBlock_ = std::move(block);
}

void TBXSessionFetcher::setSendProgressBlock(ProgressBlock block) {
  Lock lock(mutex_);
  sendProgressBlock_ = std::move(block);
}

void TBXSessionFetcher::setResumeDataBlock(ResumeDataBlock block) {
  Lock lock(mutex_);
  resumeDataBlock_ = std::move(block);
}

void TBXSessionFetcher::setTestBlock(TestBlock block) {
  Lock lock(mutex_);
  testBlock_ = std::move(block);
}

TBXSessionFetcher::TestBlock TBXSessionFetcher::testBlock() const {
  Lock lock(mutex_);
  return testBlock_;
}

void TBXSessionFetcher::setDidReceiveResponseBlock(DidReceiveResponseBlock block) {
  Lock lock(mutex_);
  didReceiveResponseBlock_ = std::move(block);
}

void TBXSessionFetcher::setWillCacheURLResponseBlock(WillCacheURLResponseBlock block) {
  Lock lock(mutex_);
  willCacheURLResponseBlock_ = std::move(block);
}

void TBXSessionFetcher::setChallengeBlock(ChallengeBlock block) {
  Lock lock(mutex_);
  challengeBlock_ = std::move(block);
}

void TBXSessionFetcher::setCredential(std::optional<platform::net::URLCredential> credential) {
  Lock lock(mutex_);
  credential_ = std::move(credential);
}

void TBXSessionFetcher::setProxyCredential(std::optional<platform::net::URLCredential> credential) {
  Lock lock(mutex_);
  proxyCredential_ = std::move(credential);
}

void TBXSessionFetcher::setWillRedirectBlock(WillRedirectBlock block) {
  Lock lock(mutex_);
  willRedirectBlock_ = std::move(block);
}

bool TBXSessionFetcher::isRetryEnabled() const {
  Lock lock(mutex_);
  return isRetryEnabled_;
}

void TBXSessionFetcher::setRetryEnabled(bool enabled) {
  Lock lock(mutex_);
  // Enabling sets the defaults only when retries were off, so a second call does not wipe
  // intervals the client has chosen since. The limit of -1 is replaced at the start according to
  // the HTTP method.
  if (enabled && !isRetryEnabled_) {
    minRetryInterval_ = 1.0 + randomBelow65535() / 65535.0;
    maxRetryInterval_ = -1.0;
    retryFactor_ = 2.0;
    lastRetryInterval_ = 0;
  }
  isRetryEnabled_ = enabled;
}

void TBXSessionFetcher::setMinRetryInterval(double seconds) {
  Lock lock(mutex_);
  // Zero or less asks for a random minimum from 1 up to just under 2 seconds, as the constructor
  // chooses it.
  minRetryInterval_ = seconds > 0 ? seconds : 1.0 + randomBelow65535() / 65535.0;
}

void TBXSessionFetcher::setRetryBlock(RetryBlock block) {
  Lock lock(mutex_);
  retryBlock_ = std::move(block);
}

double TBXSessionFetcher::maxRetryInterval() const {
  Lock lock(mutex_);
  return maxRetryInterval_;
}

void TBXSessionFetcher::setMaxRetryInterval(double seconds) {
  Lock lock(mutex_);
  // Zero or less means not set; the next start then picks 60 or 600 seconds if retries are
  // enabled.
  maxRetryInterval_ = seconds > 0 ? seconds : -1.0;
}

double TBXSessionFetcher::minRetryInterval() const {
  Lock lock(mutex_);
  return minRetryInterval_;
}

std::uint32_t TBXSessionFetcher::retryCount() const {
  Lock lock(mutex_);
  return retryCount_;
}

std::shared_ptr<platform::Timer> TBXSessionFetcher::retryTimer() const {
  Lock lock(mutex_);
  return retryTimer_;
}

std::shared_ptr<URLSessionTask> TBXSessionFetcher::sessionTask() const {
  Lock lock(mutex_);
  return sessionTask_;
}

std::shared_ptr<platform::net::URLSession> TBXSessionFetcher::session() const {
  Lock lock(mutex_);
  return session_;
}

bool TBXSessionFetcher::canShareSession() const {
  Lock lock(mutex_);
  return canShareSession_;
}

bool TBXSessionFetcher::isUsingBackgroundSession() const { return usingBackgroundSession_; }

std::optional<std::string> TBXSessionFetcher::sessionIdentifier() const {
  Lock lock(mutex_);
  return sessionIdentifier_;
}

std::optional<platform::Date> TBXSessionFetcher::initialBeginFetchDate() const {
  Lock lock(mutex_);
  return initialBeginFetchDate_;
}

// Shows the address and the request's URL. Without a URL it says where the fetcher came from, with
// resume data checked before a background session.
std::string TBXSessionFetcher::description() const {
  Lock lock(mutex_);
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string text = urlText(request_);
  if (text.empty()) {
    if (downloadResumeData_ && !downloadResumeData_->empty()) {
      text = "<download resume data>";
    } else if (wasCreatedFromBackgroundSession_) {
      text = "<from bg session>";
    } else {
      text = "<no request>";
    }
  }
  return "TBXSessionFetcher " + std::string(address) + " (" + text + ")";
}

// --- simulated fetches ---

void TBXSessionFetcher::simulateFetchForTestBlock() {
  TestBlock testBlock;
  {
    Lock lock(mutex_);
    testBlock = testBlock_;
  }
  auto self = shared_from_this();
  testBlock(*this, [self](platform::net::ResponsePtr response, std::optional<Data> data,
                          OptionalError error) {
    // Three empty answers mean that the test block declines. The fetch then turns real: the flags
    // are cleared and the task made at the start is resumed.
    if (!response && !data && !error) {
      std::shared_ptr<URLSessionTask> task;
      {
        Lock lock(self->mutex_);
        self->testBlock_ = nullptr;
        self->isUsingTestBlock_ = false;
        task = self->sessionTask_;
      }
      if (task) task->resume();
      return;
    }
    if (auto provider = self->bodyStreamProvider()) {
      // Read the body off the main thread, as a session would, then play it back.
      self->callbackGroup_.async(platform::DispatchQueue::global(), [self, provider, response, data,
                                                                     error] {
        // A fetch stopped in the meantime neither reads the stream nor plays anything back.
        if (self->isSilenced()) return;
        std::optional<Data> body = Data();
        OptionalError streamError;
        if (auto stream = provider()) {
          stream->open();
          std::uint8_t buffer[512];
          while (stream->hasBytesAvailable()) {
            long n = stream->read(buffer, sizeof buffer);
            // Zero ends the stream and a negative count is a failed read; the stream's own error,
            // asked for below, tells the two apart.
            if (n <= 0) break;
            body->append(buffer, static_cast<std::size_t>(n));
          }
          stream->close();
          streamError = stream->error();
          // A partly read body is discarded, so no sending progress is reported for it.
          if (streamError) body.reset();
        }
        platform::DispatchQueue::main()->async([self, body, response, data, error, streamError] {
          self->simulateDataCallbacksForTestBlock(body, response, data,
                                                  error ? error : streamError);
        });
      });
      return;
    }
    std::optional<Data> body = self->bodyData();
    OptionalError failure = error;
    // A body file the caller names is read whole only for a simulated fetch.
    if (auto file = self->bodyFileURL()) {
      auto read = platform::FileIO::read(file->components().path(),
                                         platform::Limits::current().files.fetcherBodyFileBytes);
      if (read) {
        body = read.value();
        failure.reset();
      } else {
        body.reset();
        failure = read.error();
      }
    }
    // After this turn of the run loop, so that callbacks set right after the start are seen.
    platform::DispatchQueue::main()->async([self, body, response, data, failure] {
      self->simulateDataCallbacksForTestBlock(body, response, data, failure);
    });
  });
}

void TBXSessionFetcher::simulateByteTransferReport(std::int64_t length,
                                                   const ProgressBlock& block) {
  if (length <= 0 || !block) return;
  // Gives at most three reports. For 10 bytes the chunk is 4 and the steps are 4, 4 and 2, with
  // totals 4, 8 and 10. The added 1 keeps the chunk above zero for short lengths.
  std::int64_t chunk = length / 3 + 1;
  std::int64_t total = 0;
  while (total < length) {
    std::int64_t step = std::min(chunk, length - total);
    total += step;
    invokeOnCallbackQueueUnlessStopped(
        [block, step, total, length] { block(step, total, length); });
  }
}

void TBXSessionFetcher::simulateDataCallbacksForTestBlock(std::optional<Data> bodyData,
                                                          platform::net::ResponsePtr response,
                                                          std::optional<Data> responseData,
                                                          OptionalError error) {
  QueuePtr delegateQueue;
  {
    Lock lock(mutex_);
    // The client's blocks are queued in the order of a real fetch: redirect, challenge, response,
    // sent bytes, received bytes, cache. Their answers go to empty functions, so what the client
    // replies does not change the simulated result.
    if (willRedirectBlock_ && response && request_) {
      auto block = willRedirectBlock_;
      auto redirect = *request_;
      invokeOnCallbackQueueAfterUserStopped(
          true, [block, response, redirect] { block(*response, redirect, [](Request) {}); });
    }
    if (challengeBlock_ && request_) {
      auto block = challengeBlock_;
      platform::net::URLAuthenticationChallenge challenge;
      const URL& url = request_->url();
      challenge.protectionSpace.host = url.host().value_or("");
      challenge.protectionSpace.port = url.port().value_or(0);
      challenge.protectionSpace.protocol = url.scheme().value_or("");
      challenge.protectionSpace.authenticationMethod =
          platform::net::kURLAuthenticationMethodHTTPBasic;
      auto self = shared_from_this();
      invokeOnCallbackQueueAfterUserStopped(true, [self, block, challenge] {
        block(*self, challenge,
              [](platform::net::URLSessionAuthChallengeDisposition,
                 std::optional<platform::net::URLCredential>) {});
      });
    }
    if (didReceiveResponseBlock_ && response) {
      auto block = didReceiveResponseBlock_;
      invokeOnCallbackQueueAfterUserStopped(
          true, [block, response] { block(*response, [](platform::net::ResponseDisposition) {}); });
    }
    simulateByteTransferReport(bodyData ? static_cast<std::int64_t>(bodyData->size()) : 0,
                               sendProgressBlock_);
    auto dataLength = responseData ? static_cast<std::int64_t>(responseData->size()) : 0;
    // As with a real download, the data goes to the file and not into memory. Missing data still
    // creates an empty file, and a failed write replaces the given error.
    if (destinationFileURL_) {
      simulateByteTransferReport(dataLength, downloadProgressBlock_);
      std::string path = destinationFileURL_->components().path();
      OptionalError failure =
          platform::FileIO::makeFolder(std::filesystem::path(path).parent_path().string());
      if (!failure)
        failure = platform::FileIO::writeAtomically(path, responseData.value_or(Data()));
      if (failure) error = failure;
    } else {
      if (accumulateDataBlock_) {
        if (responseData) {
          auto block = accumulateDataBlock_;
          invokeOnCallbackQueueUnlessStopped([block, responseData] { block(responseData); });
        }
      } else {
        downloadedData_ = responseData;
      }
      if (receivedProgressBlock_ && dataLength > 0) {
        // Received progress takes two numbers, so the shared reporter's third one, the expected
        // length, is dropped here.
        auto block = receivedProgressBlock_;
        simulateByteTransferReport(dataLength, [block](std::int64_t bytes, std::int64_t total,
                                                       std::int64_t) { block(bytes, total); });
      }
      if (willCacheURLResponseBlock_) {
        auto block = willCacheURLResponseBlock_;
        platform::net::CachedURLResponse cached{response, responseData.value_or(Data())};
        invokeOnCallbackQueueAfterUserStopped(true, [block, cached] {
          block(cached, [](std::optional<platform::net::CachedURLResponse>) {});
        });
      }
    }
    response_ = response;
    delegateQueue = delegateQueue_;
  }
  auto self = shared_from_this();
  delegateQueue->async([self, error, response] {
    // A test can pass a status as an error: codes 200 to 399 count as success.
    if (!error || (error->code >= 200 && error->code <= 399))
      return self->finishWithError(std::nullopt, false);
    // Other errors go through the real retry decision, so a test block answering 503 sees the
    // back-off and is called again for the next attempt.
    self->shouldRetryNowForStatus(
        static_cast<int>(error->code), error, false, response,
        [self, error](bool retry) { self->finishWithError(error, retry); });
  });
}

// --- background sessions ---

void TBXSessionFetcher::load() { fetchersForBackgroundSessions(); }

std::shared_ptr<platform::UserDefaults> TBXSessionFetcher::fetcherUserDefaults() {
  // A registered factory class can supply other defaults, for instance for tests. Without one, or
  // if it makes nothing, the standard defaults are used.
  if (auto factory = TBXClassFromPrefixedName("TBXSessionFetcherUserDefaultsFactory"))
    if (auto defaults = platform::ClassRegistry::shared().make<platform::UserDefaults>(*factory))
      return defaults;
  return platform::UserDefaults::standardUserDefaults();
}

std::vector<std::shared_ptr<TBXSessionFetcher>> TBXSessionFetcher::fetchersForBackgroundSessions() {
  std::vector<std::shared_ptr<TBXSessionFetcher>> fetchers;
  platform::Value stored =
      fetcherUserDefaults()->arrayForKey(kTBXSessionFetcherPersistedDownloadsKey);
  if (!stored.isList()) return fetchers;
  // Restored only while fewer than this many run: each takes a background session of its own,
  // and the list is read from the home, so a long one would use up the process's files at start.
  const std::uint64_t restored = platform::Limits::current().store.restoredFetches;
  std::size_t leftOut = 0;
  for (const platform::Value& entry : *stored.asList()) {
    const std::string* identifier = entry.string();
    // Entries that are not text are skipped, since the stored list may hold anything.
    if (!identifier) continue;
    std::shared_ptr<TBXSessionFetcher> fetcher;
    {
      std::lock_guard lock(classMutex());
      auto found = fetcherMap().find(*identifier);
      // A fetcher that already runs this identifier is returned as it is and not started again.
      if (found != fetcherMap().end()) fetcher = found->second.lock();
    }
    if (!fetcher) {
      // Fetchers already running count towards the limit as well. Those left out are tallied and
      // logged once after the loop.
      if (fetchers.size() >= restored) {
        ++leftOut;
        continue;
      }
      fetcher = fetcherWithSessionIdentifier(*identifier);
      // Started without a completion handler. Having an identifier but no request, it takes the
      // path that looks for the session's unfinished tasks.
      if (fetcher) fetcher->beginFetchWithCompletionHandler(nullptr);
    }
    if (fetcher) fetchers.push_back(fetcher);
  }
  if (leftOut > 0)
    platform::Log::error("TBXSessionFetcher: " + std::to_string(leftOut) +
                         " remembered background fetches beyond " + std::to_string(restored) +
                         " running ones not restored");
  return fetchers;
}

namespace {

// Takes the identifier off the remembered background fetches, whether or not a fetcher runs it.
void forgetPersistedSession(const std::string& identifier) {
  auto defaults = TBXSessionFetcher::fetcherUserDefaults();
  platform::Value stored = defaults->arrayForKey(kTBXSessionFetcherPersistedDownloadsKey);
  if (!stored.isList()) return;
  platform::Value::List kept;
  // Entries that are not text are kept, as only this identifier is to go.
  for (const platform::Value& entry : *stored.asList())
    if (!entry.string() || *entry.string() != identifier) kept.push_back(entry);
  // Nothing matched, so the defaults are not written again.
  if (kept.size() == stored.asList()->size()) return;
  if (kept.empty())
    defaults->removeObjectForKey(kTBXSessionFetcherPersistedDownloadsKey);
  else
    defaults->setObject(platform::Value(std::move(kept)), kTBXSessionFetcherPersistedDownloadsKey);
  defaults->synchronize();
}

}  // namespace

std::shared_ptr<TBXSessionFetcher> TBXSessionFetcher::fetcherWithSessionIdentifier(
    const std::string& identifier) {
  {
    std::lock_guard lock(classMutex());
    auto found = fetcherMap().find(identifier);
    if (found != fetcherMap().end())
      if (auto live = found->second.lock()) return live;
  }
  // Identifiers without the fetcher's prefix belong to other users of background sessions and are
  // left alone.
  if (identifier.rfind(kTBXSessionFetcherIdentifierPrefix, 0) != 0) return nullptr;
  auto fetcher = fetcherWithRequest(std::nullopt);
  fetcher->setSessionIdentifier(identifier);
  if (fetcher->recordRefused_) {
    // Nothing of a refused record is fetched, now or by a later run: its identifier is
    // forgotten, and the transfers its session kept are dropped unsent.
    forgetPersistedSession(identifier);
    for (const auto& record : platform::net::BackgroundTaskStore::claimUnfinished(identifier))
      platform::net::BackgroundTaskStore::remove(identifier, record.name);
    return nullptr;
  }
  {
    std::lock_guard lock(classMutex());
    // Registered only once its record has been accepted, so a refused fetcher cannot be found
    // through the map.
    fetcherMap()[identifier] = fetcher;
  }
  Lock lock(fetcher->mutex_);
  fetcher->wasCreatedFromBackgroundSession_ = true;
  return fetcher;
}

// Gives the remembered identifiers that have a live fetcher in this process. No such identifier
// gives nullopt, not an empty list. The two methods that add and remove an identifier build the
// list they write from this result.
std::optional<std::vector<std::string>> TBXSessionFetcher::activePersistedBackgroundSessions() {
  platform::Value stored =
      fetcherUserDefaults()->arrayForKey(kTBXSessionFetcherPersistedDownloadsKey);
  if (!stored.isList()) return std::nullopt;
  std::vector<std::string> active;
  std::lock_guard lock(classMutex());
  for (const platform::Value& entry : *stored.asList()) {
    const std::string* identifier = entry.string();
    if (!identifier) continue;
    auto found = fetcherMap().find(*identifier);
    if (found != fetcherMap().end() && !found->second.expired()) active.push_back(*identifier);
  }
  if (active.empty()) return std::nullopt;
  return active;
}

namespace {

void writePersistedSessions(const std::vector<std::string>& identifiers) {
  auto defaults = TBXSessionFetcher::fetcherUserDefaults();
  // An empty list is stored as no key at all, which readers take as nothing remembered.
  if (identifiers.empty()) {
    defaults->removeObjectForKey(kTBXSessionFetcherPersistedDownloadsKey);
  } else {
    platform::Value::List list(identifiers.begin(), identifiers.end());
    defaults->setObject(platform::Value(std::move(list)), kTBXSessionFetcherPersistedDownloadsKey);
  }
  defaults->synchronize();
}

}  // namespace

void TBXSessionFetcher::addPersistedBackgroundSessionToDefaults() {
  auto identifier = sessionIdentifier();
  if (!identifier) return;
  auto active = activePersistedBackgroundSessions().value_or(std::vector<std::string>{});
  // A retry can come through here with the same identifier, which must not be listed twice.
  if (std::find(active.begin(), active.end(), *identifier) != active.end()) return;
  active.push_back(*identifier);
  writePersistedSessions(active);
}

void TBXSessionFetcher::removePersistedBackgroundSessionFromDefaults() {
  auto identifier = sessionIdentifier();
  if (!identifier) return;
  auto active = activePersistedBackgroundSessions();
  if (!active) return;
  auto found = std::find(active->begin(), active->end(), *identifier);
  // Not listed means nothing to write, so the several endings of a fetch can call this without
  // rewriting the defaults.
  if (found == active->end()) return;
  active->erase(found);
  writePersistedSessions(*active);
}

void TBXSessionFetcher::forgetSessionIdentifierForFetcher() {
  Lock lock(mutex_);
  if (!sessionIdentifier_) return;
  {
    std::lock_guard classLock(classMutex());
    // Removed from the map while the identifier is still known. The class mutex is taken inside
    // the fetcher's lock, the order used wherever both are needed.
    fetcherMap().erase(*sessionIdentifier_);
  }
  sessionIdentifier_.reset();
  didCreateSessionIdentifier_ = false;
}

void TBXSessionFetcher::setSystemCompletionHandler(std::function<void()> handler,
                                                   const std::optional<std::string>& identifier) {
  if (!identifier) {
    platform::Log::error(
        "+[TBXSessionFetcher setSystemCompletionHandler:forSessionIdentifier:] with nil "
        "identifier");
    return;
  }
  std::lock_guard lock(classMutex());
  // An empty handler removes the entry, which is how a handler is cleared once it has been taken.
  if (handler) {
    systemCompletionHandlers()[*identifier] = std::move(handler);
  } else {
    systemCompletionHandlers().erase(*identifier);
  }
}

std::function<void()> TBXSessionFetcher::systemCompletionHandlerForSessionIdentifier(
    const std::optional<std::string>& identifier) {
  if (!identifier) return nullptr;
  std::lock_guard lock(classMutex());
  auto found = systemCompletionHandlers().find(*identifier);
  // Returns a copy and leaves the entry in place, so asking does not use the handler up.
  return found == systemCompletionHandlers().end() ? nullptr : found->second;
}

void TBXSessionFetcher::applicationHandleEventsForBackgroundURLSession(
    const std::string& identifier, std::function<void()> handler) {
  if (auto fetcher = fetcherWithSessionIdentifier(identifier))
    fetcher->setSystemCompletionHandler(std::move(handler));
}

std::function<void()> TBXSessionFetcher::systemCompletionHandler() const {
  return systemCompletionHandlerForSessionIdentifier(sessionIdentifier());
}

void TBXSessionFetcher::setSystemCompletionHandler(std::function<void()> handler) {
  setSystemCompletionHandler(std::move(handler), sessionIdentifier());
}

void TBXSessionFetcher::didFinishEventsForBackgroundURLSession(platform::net::URLSession& session) {
  removePersistedBackgroundSessionFromDefaults();
  std::function<void()> handler;
  {
    Lock lock(mutex_);
    handler = systemCompletionHandler();
    // Taken and removed under one lock before it is called, so the system hears once that the
    // events are finished.
    if (handler) setSystemCompletionHandler(nullptr);
  }
  if (!handler) return;
  // Called with the lock released, since it is code from outside.
  handler();
  std::shared_ptr<platform::net::URLSession> ended;
  {
    Lock lock(mutex_);
    // A stop leaves the session alone while a system handler waits, so ending it falls to this
    // method. A session the fetcher does not own is merely let go.
    ended = std::move(session_);
    session_.reset();
    if (!shouldInvalidateSession_) ended.reset();
  }
  if (ended) ended->finishTasksAndInvalidate();
}

void TBXSessionFetcher::setSessionIdentifier(std::string identifier) {
  Lock lock(mutex_);
  sessionIdentifier_ = std::move(identifier);
  usingBackgroundSession_ = true;
  canShareSession_ = false;
  // Only metadata can name files, so an identifier without any needs no judging.
  auto metadata = sessionIdentifierMetadata();
  if (!metadata) return;
  // The identifier was remembered in the home: what it names is judged before any request is
  // made from it. A body must be a regular file of the home's own, a destination must lie in a
  // folder downloads go to; a record naming anything else is refused whole (recordRefused_), and
  // nothing of it is fetched.
  auto judged = [this](const platform::Value* text, bool destination) -> std::optional<URL> {
    // A missing key is no refusal, as a fetch need not have a destination or a body file.
    if (!text) return std::nullopt;
    auto url = text->string() ? URL::fromString(*text->string()) : std::nullopt;
    // Text that is not a file URL fails right away. The rest goes to the check for destinations or
    // for files to send, according to the flag.
    auto file = !url || !url->isFileURL()
                    ? platform::Result<std::string>(platform::Error::withDescription(
                          platform::kCocoaErrorDomain, platform::Sandbox::kOutsideHomeError,
                          "not a file URL: " + text->stringOr("(not a text)")))
                : destination ? platform::Sandbox::recordedDestination(url->components().path())
                              : platform::Sandbox::recordedFileToSend(url->components().path());
    if (file) return url;
    platform::Log::error("TBXSessionFetcher: a remembered background fetch is dropped: " +
                         file.error().localizedDescription());
    recordRefused_ = true;
    return std::nullopt;
  };
  // Reads back the keys that createSessionIdentifierWithMetadata() wrote. This is how a restored
  // fetcher knows where its download belongs.
  if (auto url = judged(metadata->find("_destURL"), true)) destinationFileURL_ = *url;
  if (auto url = judged(metadata->find("_bodyURL"), false)) bodyFileURL_ = *url;
  // A chunk of a resumable upload names the file the upload sends.
  (void)judged(metadata->find("_upFileURL"), false);
}

// Builds prefix, UUID and JSON joined by underscores, so the identifier itself carries what a
// later launch needs. The caller's metadata overrides equal keys of the session user info, and the
// fetcher's file URLs override both. With nothing to carry, the JSON part is left out.
std::string TBXSessionFetcher::createSessionIdentifierWithMetadata(
    const std::optional<platform::ValueMap>& metadata) {
  Lock lock(mutex_);
  sessionIdentifierUUID_ = platform::UUID().UUIDString();
  platform::ValueMap combined = sessionUserInfo_.value_or(platform::ValueMap());
  if (metadata)
    for (const auto& [key, value] : *metadata) combined.set(key, value);
  if (destinationFileURL_) combined.set("_destURL", destinationFileURL_->absoluteString());
  if (bodyFileURL_) combined.set("_bodyURL", bodyFileURL_->absoluteString());
  std::string identifier =
      std::string(kTBXSessionFetcherIdentifierPrefix) + "_" + sessionIdentifierUUID_;
  if (!combined.empty()) {
    std::string json = platform::JSON::serialize(platform::Value(combined));
    if (!json.empty()) identifier += "_" + json;
  }
  sessionIdentifier_ = identifier;
  // Marks the identifier as self-made, which lets retryFetch() replace it. One restored from an
  // earlier launch does not have this mark.
  didCreateSessionIdentifier_ = true;
  return identifier;
}

// Splits at the first two underscores and parses what follows: from "p_u_{"a":1}" they are at 1
// and 3, leaving {"a":1}. Underscores inside the JSON do no harm, but the prefix and UUID must not
// contain one. A missing part, bad JSON or a value that is not a map gives nullopt.
std::optional<platform::ValueMap> TBXSessionFetcher::sessionIdentifierMetadata() const {
  Lock lock(mutex_);
  if (!sessionIdentifier_) return std::nullopt;
  const std::string& text = *sessionIdentifier_;
  std::size_t first = text.find('_');
  if (first == std::string::npos || first == 0) return std::nullopt;
  std::size_t second = text.find('_', first + 1);
  if (second == std::string::npos || second == first + 1) return std::nullopt;
  std::string json = text.substr(second + 1);
  json = json.substr(0, json.find('\n'));
  if (json.empty()) return std::nullopt;
  auto parsed = platform::JSON::parse(json);
  if (!parsed || !parsed.value().isMap()) return std::nullopt;
  return *parsed.value().asMap();
}

std::optional<platform::ValueMap> TBXSessionFetcher::sessionUserInfo() const {
  Lock lock(mutex_);
  // Info set in this process goes before what the identifier carries.
  if (sessionUserInfo_) return sessionUserInfo_;
  auto metadata = sessionIdentifierMetadata();
  if (!metadata) return std::nullopt;
  platform::ValueMap info;
  for (const auto& [key, value] : *metadata)
    if (key.empty() || key[0] != '_') info.set(key, value);
  if (info.empty()) return std::nullopt;
  return info;
}

void TBXSessionFetcher::setSessionUserInfo(std::optional<platform::ValueMap> info) {
  Lock lock(mutex_);
  sessionUserInfo_ = std::move(info);
}

bool TBXSessionFetcher::wasCreatedFromBackgroundSession() const {
  Lock lock(mutex_);
  return wasCreatedFromBackgroundSession_;
}
