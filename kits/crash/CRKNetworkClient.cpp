#include "kits/crash/CRKNetworkClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "kits/core/DZDLog.h"
#include "kits/core/DZDNetworkResponseHandler.h"
#include "kits/core/DZDPinnedCertificates.h"
#include "kits/crash/recorder/CRKApplication.h"
#include "kits/crash/recorder/CRKFile.h"
#include "platform/app/Application.h"
#include "platform/app/BackgroundTime.h"
#include "platform/app/ClassRegistry.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/home/HomeFolder.h"
#include "platform/net/RequestedWaits.h"
#include "platform/net/URLSession.h"
#include "platform/net/UploadBudget.h"

namespace {

// The session delegate: hands every call to the client while it lives.
class CRKNetworkClientSessionDelegate : public CRKURLSessionDelegate {
 public:
  explicit CRKNetworkClientSessionDelegate(std::weak_ptr<CRKNetworkClient> client)
      : client_(std::move(client)) {}
  bool respondsTo(Selector selector) const override {
    return selector == Selector::DidBecomeInvalid || selector == Selector::DidReceiveChallenge ||
           selector == Selector::DidComplete ||
           selector == Selector::DidFinishEventsForBackgroundURLSession;
  }
  void didBecomeInvalidWithError(CRKURLSession&, const platform::OptionalError& error) override {
    DZDLogDebug("[Vovudivirez:Crash:Client] session became invalid: " +
                (error ? error->localizedDescription() : std::string("(null)")));
  }
  void didReceiveChallenge(
      CRKURLSession&, const platform::net::ServerTrust& trust,
      const std::function<void(platform::net::TrustDisposition)>& completionHandler) override {
    if (auto client = client_.lock()) return client->didReceiveChallenge(trust, completionHandler);
    completionHandler(platform::net::TrustDisposition::CancelChallenge);
  }
  void didCompleteWithError(CRKURLSession&, CRKURLSessionTask& task,
                            const platform::OptionalError& error) override {
    // The session may report a task whose last owner is already gone: lend the client a
    // non-owning pointer for the call (it keeps nothing of the task beyond it).
    if (auto client = client_.lock())
      client->taskDidComplete(std::shared_ptr<CRKURLSessionTask>(std::shared_ptr<void>(), &task),
                              error);
  }

  void didFinishEventsForBackgroundURLSession(CRKURLSession&) override {
    if (auto client = client_.lock()) client->sessionDidFinishEventsForBackgroundURLSession();
  }

 private:
  std::weak_ptr<CRKNetworkClient> client_;
};

bool readable(const std::string& path) {
  return platform::HomeFolder::access(path.c_str(), R_OK) == 0;
}

bool packageGone(const std::string& path) {
  struct stat entry {};
  return platform::HomeFolder::lstat(path.c_str(), &entry) != 0 && errno == ENOENT;
}

}  // namespace

std::shared_ptr<CRKNetworkClient> CRKNetworkClient::make(
    std::shared_ptr<platform::OperationQueue> queue, std::shared_ptr<CRKFileManager> fileManager,
    std::weak_ptr<CRKNetworkClientDelegate> delegate) {
  return std::shared_ptr<CRKNetworkClient>(
      new CRKNetworkClient(std::move(queue), std::move(fileManager), std::move(delegate)));
}

CRKNetworkClient::CRKNetworkClient(std::shared_ptr<platform::OperationQueue> queue,
                                   std::shared_ptr<CRKFileManager> fileManager,
                                   std::weak_ptr<CRKNetworkClientDelegate> delegate)
    : queue_(std::move(queue)),
      fileManager_(std::move(fileManager)),
      delegate_(std::move(delegate)),
      certPinner_(pinner()) {
  if (auto strong = delegate_.lock()) {
    canUseBackgroundSession_ = strong->networkClientCanUseBackgroundSessions(*this);
  }
  DZDLogDebug(canUseBackgroundSession_
                  ? "[Vovudivirez:Crash:Client] Background session uploading supported"
                  : "[Vovudivirez:Crash:Client] Background session uploading not supported, "
                    "asynchronous uploading will be used");
}

std::shared_ptr<DZDCertificatePinner> CRKNetworkClient::pinner() {
  return std::make_shared<DZDCertificatePinner>(DZDPinnedCertificates());
}

bool CRKNetworkClient::supportsBackgroundRequests() const {
  if (CRKApplicationIsExtension()) return false;
  if (!platform::ClassRegistry::shared().contains("NSURLSession")) return false;
  return canUseBackgroundSession_;
}

std::shared_ptr<CRKURLSession> CRKNetworkClient::session() {
  std::lock_guard lock(mutex_);
  if (session_) return session_;
  auto configuration =
      supportsBackgroundRequests()
          ? CRKURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
                kCRKBackgroundSessionIdentifier)
          : CRKURLSessionConfiguration::defaultSessionConfiguration();
  if (configuration) {
    configuration->setSessionSendsLaunchEvents(false);
    // Every upload of the session, those it restored from an earlier launch included, is decided
    // by its answer's head, and taken there.
    configuration->settings().answerFromHead = platform::net::AnswerBody::none();
    configuration->settings().answerHook = [files = fileManager_](auto& task, const auto& response,
                                                                  const auto& error) {
      const std::string description = task.taskDescription();
      if (!description.empty())
        takeAnswer(*files, files->rootPath() + "/" + description, task.originalRequest().url(),
                   response, error);
    };
  }
  if (configuration) {
    session_ = CRKURLSession::sessionWithConfiguration(
        configuration, std::make_shared<CRKNetworkClientSessionDelegate>(weak_from_this()), queue_);
  }
  if (!session_) {
    DZDLogProblem("[Vovudivirez:Crash:Client] Failed to initialize");
    return session_;
  }
  // The uploads the session restored are in flight. Their list is taken now and handed over on
  // the work queue ahead of anything that could start one of them again.
  std::weak_ptr<CRKNetworkClient> weak = weak_from_this();
  session_->getTasksWithCompletionHandler([weak](auto, auto upload, auto) {
    if (auto self = weak.lock()) self->takeOffRestored(upload);
  });
  return session_;
}

void CRKNetworkClient::attemptToReconnectBackgroundSessionWithCompletionBlock(
    std::function<void()> block) {
  if (!supportsBackgroundRequests()) return block();
  platform::OperationQueue::mainQueue()->addOperation(std::move(block));
}

std::shared_ptr<void> CRKNetworkClient::holdBackgroundTime(const std::string& name) {
  return platform::holdBackgroundTime(name, CRKApplicationSharedApplication());
}

bool CRKNetworkClient::isFinalRefusal(int status) {
  return platform::net::classifyUploadAnswer(status, {}, false).decision ==
         platform::net::UploadDecision::SetAside;
}

bool CRKNetworkClient::isFinalRefusal(const platform::OptionalError& error) {
  return error && error->domain == kDZDNetworkErrorDomain &&
         error->code == kDZDNetworkErrorClient &&
         isFinalRefusal(static_cast<int>(error->userInfo["status_code"].intOr(0)));
}

void CRKNetworkClient::startUploadRequest(const platform::net::URLRequest& request,
                                          const std::string& filePath, bool immediately,
                                          bool fresh) {
  if (immediately) return startImmediateUploadRequest(request, filePath);
  if (fresh) return startNewUploadRequest(request, filePath);
  auto description = relativeTaskPathForAbsolutePath(filePath);
  auto self = shared_from_this();
  // The app's background time is held until the upload is in flight (or found to be).
  auto held = holdBackgroundTime("crash report upload");
  queue_->addOperation([self, request, filePath, description, held] {
    // Without a description no task can be this upload's.
    if (!description) return self->startNewUploadRequest(request, filePath);
    self->checkForExistingTaskMatchingDescription(*description, [self, request, filePath,
                                                                 held](bool found) {
      if (found) {
        DZDLogDebug("[Vovudivirez:Crash:Client] A task currently exists for this upload, skipping");
        return;
      }
      // The package was there when it was offered. Gone now, it was removed by the end of its
      // earlier upload, which the session handed over (on this queue) once the offer was made:
      // that upload was its one answer, and a new one would only fail for want of the file.
      if (packageGone(filePath)) {
        DZDLogDebug("[Vovudivirez:Crash:Client] The upload of this package has ended, skipping");
        return;
      }
      self->startNewUploadRequest(request, filePath);
    });
  });
}

void CRKNetworkClient::startImmediateUploadRequest(const platform::net::URLRequest& request,
                                                   const std::string& filePath) {
  if (!readable(filePath)) {
    CRKSDKLog("%s: Error: file unreadable\n", __func__);
    return;
  }
  auto description = relativeTaskPathForAbsolutePath(filePath);
  if (!takeAttempt(description.value_or(filePath))) return;
  platform::net::URLRequest copy = request;
  copy.setHTTPBodyFile(filePath);
  if (waitingForService(request)) return;
  // Held until the answer: the upload fits in what the launch gives the channel, or is not sent.
  const auto spending =
      platform::net::UploadBudget::spend(platform::net::RequestedWaits::kCrashUploads, request);
  if (!spending) return;
  auto result = platform::net::URLSession::sendSynchronousRequest(
      copy, [files = fileManager_, filePath, url = request.url()](const auto& response,
                                                                  const auto& error) {
        takeAnswer(*files, filePath, url, response, error);
      });
  auto outcome = DZDNetworkResponseHandler::outcomeForUpload(result.response.get(), result.error);
  // An acceptance, and a refusal that sending again cannot change, are final; a package kept
  // for later stays in "prepared" for the next launch.
  if (!outcome.error || isFinalRefusal(outcome.error)) tellDelegate(filePath, outcome.error);
}

bool CRKNetworkClient::takeAttempt(const std::string& description) {
  if (attempts_.take(description)) return true;
  DZDLogProblem("[Vovudivirez:Crash:Client] " + description + " was tried " +
                std::to_string(attempts_.limit()) + " times; kept for the next launch");
  return false;
}

void CRKNetworkClient::startNewUploadRequest(const platform::net::URLRequest& request,
                                             const std::string& filePath, bool restart) {
  auto description = relativeTaskPathForAbsolutePath(filePath);
  if (description && !restart && !takeOff(*description)) {
    DZDLogDebug("[Vovudivirez:Crash:Client] A task currently exists for this upload, skipping");
    return;
  }
  if (!takeAttempt(description.value_or(filePath))) {
    if (description) settle(*description);
    return;
  }
  // An upload starts only while the end of the run would wait for it: once that end has closed
  // the background time, the package stays for a later launch.
  std::shared_ptr<void> starting = holdBackgroundTime("crash report upload");
  if (!starting) {
    DZDLogDebug(
        "[Vovudivirez:Crash:Client] The run is ending; the package stays for a later launch");
    if (description) settle(*description);
    return;
  }
  if (const double wait = waitingForService(request)) {
    auto self = shared_from_this();
    queue_->addOperation([self, filePath, description, wait] {
      self->tellDelegate(filePath, platform::Error(kDZDNetworkErrorDomain, kDZDNetworkErrorRetry,
                                                   platform::Value::map({{"wait", wait}})));
      if (description) self->settle(*description);
    });
    return;
  }
  if (!readable(filePath)) {
    auto self = shared_from_this();
    queue_->addOperation([self, filePath, description] {
      // The path stays absolute: the delegate is told of the package it named once.
      self->tellDelegate(filePath, platform::Error(kCRKNetworkErrorDomain, -2,
                                                   platform::Value::map({{"path", filePath}})));
      if (description) self->settle(*description);
    });
    return;
  }
  // The upload starts only where it fits in what the launch gives the channel (platform::net::
  // UploadBudget), which it holds while it is in flight; else the package stays for a later launch.
  auto spending =
      platform::net::UploadBudget::spend(platform::net::RequestedWaits::kCrashUploads, request);
  auto current = spending ? session() : nullptr;
  auto task = current ? current->uploadTaskWithRequest(request, filePath) : nullptr;
  if (!task) {
    if (description) settle(*description);
    return;
  }
  if (description) {
    task->setTaskDescription(*description);
    holdWhileInFlight(*description, std::move(spending));
  }
  // The platform's session takes every answer in its own hook; a task it cannot name, or one of
  // our own session, takes its own.
  if (!description || !current->isPlatform()) {
    task->setAnswerHook([files = fileManager_, filePath, url = request.url(), spending](
                            const auto& response, const auto& error) {
      takeAnswer(*files, filePath, url, response, error);
    });
  }
  task->resume();
}

void CRKNetworkClient::holdWhileInFlight(const std::string& description,
                                         std::shared_ptr<void> held) {
  std::lock_guard lock(mutex_);
  if (auto found = inFlight_.find(description); found != inFlight_.end())
    found->second = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
        std::move(found->second), std::move(held));
}

void CRKNetworkClient::takeAnswer(CRKFileManager& files, const std::string& path,
                                  const platform::URL& sentTo,
                                  const platform::net::ResponsePtr& response,
                                  const platform::OptionalError& error) {
  // The package goes first: nothing its removal needs waits on another thread.
  if (!DZDNetworkResponseHandler::outcomeForUpload(response.get(), error).error)
    files.removeItemAtPath(path);
  if (response) {
    platform::net::RequestedWaits::takeFromAnswer(platform::net::RequestedWaits::kCrashUploads,
                                                  sentTo, response->statusCode(),
                                                  response->allHeaderFields());
  }
}

double CRKNetworkClient::waitingForService(const platform::net::URLRequest& request) {
  const double wait = platform::net::RequestedWaits::remaining(
      platform::net::RequestedWaits::kCrashUploads, request.url());
  if (wait > 0)
    DZDLogDebug("[Vovudivirez:Crash:Client] The service asked to wait " + std::to_string(wait) +
                " s more; the package stays");
  return wait;
}

bool CRKNetworkClient::takeOff(const std::string& description) {
  {
    std::lock_guard lock(mutex_);
    if (inFlight_.count(description)) return false;
  }
  auto activity = holdBackgroundTime("crash report upload");
  std::lock_guard lock(mutex_);
  if (inFlight_.count(description)) return false;  // ended once the lock is left
  inFlight_.emplace(description, std::move(activity));
  return true;
}

std::size_t CRKNetworkClient::inFlightCount() {
  std::lock_guard lock(mutex_);
  return inFlight_.size();
}

bool CRKNetworkClient::isInFlight(const std::string& path) {
  auto description = relativeTaskPathForAbsolutePath(path);
  std::lock_guard lock(mutex_);
  return description && inFlight_.count(*description) > 0;
}

void CRKNetworkClient::takeOffRestored(
    const std::vector<std::shared_ptr<CRKURLSessionTask>>& uploads) {
  std::set<std::string> ended;
  {
    std::lock_guard lock(mutex_);
    restoredTakenOff_ = true;
    ended.swap(endedBeforeTakeOff_);
  }
  for (const auto& task : uploads) {
    if (!ended.count(task->taskDescription())) takeOff(task->taskDescription());
  }
}

void CRKNetworkClient::settle(const std::string& description) {
  std::shared_ptr<void> activity;  // ended once the lock is left
  std::lock_guard lock(mutex_);
  if (auto found = inFlight_.find(description); found != inFlight_.end()) {
    activity = std::move(found->second);
    inFlight_.erase(found);
  } else if (!restoredTakenOff_) {
    endedBeforeTakeOff_.insert(description);
  }
}

std::optional<std::string> CRKNetworkClient::relativeTaskPathForAbsolutePath(
    const std::string& path) const {
  const std::string prefix = rootPath() + "/";
  if (path.rfind(prefix, 0) != 0) {
    CRKSDKLog("%s: Error: path '%s' is not at the root '%s'", __func__, path.c_str(),
              rootPath().c_str());
    return std::nullopt;
  }
  return path.substr(prefix.size());
}

bool CRKNetworkClient::taskArrayHasTaskMatchingDescription(
    const std::vector<std::shared_ptr<CRKURLSessionTask>>& tasks, const std::string& description) {
  for (const auto& task : tasks) {
    if (task && task->taskDescription() == description) return true;
  }
  return false;
}

void CRKNetworkClient::checkForExistingTaskMatchingDescription(
    const std::string& description, std::function<void(bool)> completion) {
  auto current = session();
  if (!current) return completion(false);
  auto self = shared_from_this();
  current->getTasksWithCompletionHandler(
      [self, description, completion](auto data, auto upload, auto download) {
        bool found = taskArrayHasTaskMatchingDescription(upload, description) ||
                     taskArrayHasTaskMatchingDescription(data, description) ||
                     taskArrayHasTaskMatchingDescription(download, description);
        self->queue_->addOperation([completion, found] { completion(found); });
      });
}

void CRKNetworkClient::runAfterRetryValueFromResponse(
    const platform::net::HTTPURLResponse* response, std::function<void()> block) {
  CRKDispatchAfterRetryInterval(DZDNetworkResponseHandler::retryValueForResponse(response), queue_,
                                std::move(block));
}

void CRKNetworkClient::restartTask(const std::shared_ptr<CRKURLSessionTask>& task) {
  const std::string description = task->taskDescription();
  platform::net::URLRequest request = task->originalRequest();
  auto response = task->response();
  auto self = shared_from_this();
  // The package stays in flight (nothing else starts it) but its wait holds no background time:
  // a launch that ends meanwhile leaves it to the next launch.
  std::shared_ptr<void> released;
  {
    std::lock_guard lock(mutex_);
    if (auto found = inFlight_.find(description); found != inFlight_.end())
      released = std::exchange(found->second, nullptr);
  }
  runAfterRetryValueFromResponse(response.get(), [self, request, description] {
    --self->pendingRestarts_;
    auto held = holdBackgroundTime("crash report upload");
    {
      std::lock_guard lock(self->mutex_);
      if (auto found = self->inFlight_.find(description); found != self->inFlight_.end())
        found->second = std::move(held);
    }
    self->startNewUploadRequest(request, self->absolutePathForRelativeTaskPath(description), true);
  });
  // Counted once its wait is set: whoever sees the count sees a wait whose end is fixed.
  ++pendingRestarts_;
}

void CRKNetworkClient::handleTaskDescription(const std::string& description,
                                             const platform::OptionalError& error) {
  // The delegate removes an accepted package before the upload counts as ended.
  tellDelegate(absolutePathForRelativeTaskPath(description), error);
  settle(description);
}

void CRKNetworkClient::taskDidComplete(const std::shared_ptr<CRKURLSessionTask>& task,
                                       const platform::OptionalError& error) {
  auto response = task->response();
  auto outcome = DZDNetworkResponseHandler::outcomeForUpload(response.get(), error);
  // A package kept for later is sent again in this launch while it has tries left and the
  // service answered at all; otherwise the delegate hears of the failure (and the package stays).
  const bool again = outcome.verdict.decision != platform::net::UploadDecision::Accept &&
                     outcome.verdict.decision != platform::net::UploadDecision::SetAside &&
                     response && attempts_.count(task->taskDescription()) < attempts_.limit();
  if (again) return restartTask(task);
  handleTaskDescription(task->taskDescription(), outcome.error);
}

void CRKNetworkClient::didReceiveChallenge(
    const platform::net::ServerTrust& trust,
    const std::function<void(platform::net::TrustDisposition)>& completionHandler) {
  if (DZDDebugEnabled()) {
    return completionHandler(platform::net::TrustDisposition::PerformDefaultHandling);
  }
  certPinner_->handleChallenge(trust, completionHandler);
}

void CRKNetworkClient::setBackgroundCompletionHandler(platform::Completion<> handler) {
  std::lock_guard lock(mutex_);
  backgroundCompletionHandler_ = std::move(handler);
}

void CRKNetworkClient::sessionDidFinishEventsForBackgroundURLSession() {
  platform::Completion<> handler;
  {
    std::lock_guard lock(mutex_);
    handler = std::move(backgroundCompletionHandler_);
  }
  if (!handler) {
    DZDLogProblem("[Vovudivirez:Crash:Client] background callback is nil?");
    return;
  }
  auto shared = std::make_shared<platform::Completion<>>(std::move(handler));
  platform::OperationQueue::mainQueue()->addOperation([shared] { (*shared)(); });
}

void CRKNetworkClient::tellDelegate(const std::string& path, const platform::OptionalError& error) {
  if (auto delegate = delegate_.lock()) delegate->networkClientDidFinishUpload(*this, path, error);
}
