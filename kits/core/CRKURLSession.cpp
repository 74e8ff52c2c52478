/*
 * Gives the kits one URL session interface with two engines behind it: the platform's session when
 * the class registry lists NSURLSession, otherwise a session that runs the kits' own tasks. On the
 * platform path calls go down through PlatformSession and PlatformTask, and events come back
 * through PlatformDelegate to the caller's delegate. On the other path the session is itself the
 * delegate of its tasks; its taskDid methods check that the caller's delegate wants the event,
 * then run it on the delegate queue. There a mutex guards the delegate and the description, and a
 * serial queue guards the set of tasks.
 */
#include "kits/core/CRKURLSession.h"

#include <cstdio>

#include "kits/core/CRKURLSessionTasks.h"
#include "platform/app/ClassRegistry.h"
#include "platform/net/URLSession.h"

namespace {

using platform::net::HTTPURLResponse;
using Selector = CRKURLSessionDelegate::Selector;

// The registry is asked on each call. Configurations look up "NSURLSessionConfiguration" and
// sessions "NSURLSession", so the two choices are made separately.
bool platformHas(const char* name) { return platform::ClassRegistry::shared().contains(name); }

// A platform task seen through the kits' task interface.
class PlatformTask : public CRKURLSessionTask {
 public:
  // The wrapper adds no state of its own, so two wrappers around one task act alike. Each delegate
  // event and each task listing makes a new wrapper, so a pointer comparison does not tell whether
  // two of them stand for the same task.
  explicit PlatformTask(std::shared_ptr<platform::net::URLSessionTask> task)
      : task_(std::move(task)) {}
  // Any kind that is neither Upload nor Download counts as Data. getTasksWithCompletionHandler
  // uses the answer as an array index.
  Kind kind() const override {
    switch (task_->kind()) {
      case platform::net::URLSessionTask::Kind::Upload:
        return Kind::Upload;
      case platform::net::URLSessionTask::Kind::Download:
        return Kind::Download;
      default:
        return Kind::Data;
    }
  }
  void resume() override { task_->resume(); }
  void cancel() override { task_->cancel(); }
  platform::net::URLRequest originalRequest() const override { return task_->originalRequest(); }
  platform::net::URLRequest currentRequest() const override { return task_->currentRequest(); }
  std::shared_ptr<const HTTPURLResponse> response() const override { return task_->response(); }
  platform::OptionalError error() const override { return task_->error(); }
  std::string taskDescription() const override { return task_->taskDescription(); }
  void setTaskDescription(std::string description) override {
    task_->setTaskDescription(std::move(description));
  }
  void setAnswerHook(AnswerHook hook) override { task_->setAnswerHook(std::move(hook)); }
  void setAnswerFromHead(platform::net::AnswerBody body) override {
    task_->setAnswerFromHead(body);
  }

 private:
  std::shared_ptr<platform::net::URLSessionTask> task_;
};

class PlatformSession;

// Hands the platform session's events to the kits' delegate, on the delegate queue when one
// was given.
class PlatformDelegate : public platform::net::URLSessionDelegate,
                         public std::enable_shared_from_this<PlatformDelegate> {
 public:
  // Weak because the session owns this object through relay_; a strong pointer back would keep
  // both alive for ever. Once the session is gone, call() drops the events.
  std::weak_ptr<PlatformSession> session;
  std::shared_ptr<CRKURLSessionDelegate> delegate;
  // Null means that events reach the delegate directly on the thread the platform calls from.
  std::shared_ptr<platform::OperationQueue> queue;

  void forward(Selector selector, std::function<void(CRKURLSessionDelegate&, CRKURLSession&)> call);

  // Depends on the delegate alone, not on the queue or the session. Without a delegate that takes
  // challenges, evaluateServerTrust could only answer default handling.
  bool handlesServerTrust() const override {
    return delegate && delegate->respondsTo(Selector::DidReceiveChallenge);
  }
  platform::net::TrustDisposition evaluateServerTrust(
      platform::net::URLSession&, const platform::net::ServerTrust& trust) override;
  void didBecomeInvalidWithError(platform::net::URLSession&,
                                 const platform::OptionalError& error) override {
    forward(Selector::DidBecomeInvalid, [error](CRKURLSessionDelegate& d, CRKURLSession& s) {
      d.didBecomeInvalidWithError(s, error);
    });
  }
  void didFinishEventsForBackgroundURLSession(platform::net::URLSession&) override {
    forward(Selector::DidFinishEventsForBackgroundURLSession,
            [](CRKURLSessionDelegate& d, CRKURLSession& s) {
              d.didFinishEventsForBackgroundURLSession(s);
            });
  }
  void didReceiveResponse(platform::net::URLSessionDataTask& task,
                          const HTTPURLResponse& response) override {
    // The wrapper shares ownership of the task, and the lambda copies the response, because with a
    // queue the call runs after this method has returned. The delegate gets an empty handler, so
    // the value it passes there has no effect.
    auto wrapped = std::make_shared<PlatformTask>(task.shared_from_this());
    forward(Selector::DidReceiveResponse,
            [wrapped, response](CRKURLSessionDelegate& d, CRKURLSession& s) {
              d.didReceiveResponse(s, *wrapped, response, [](int) {});
            });
  }
  void didReceiveData(platform::net::URLSessionDataTask& task,
                      const platform::Data& data) override {
    auto wrapped = std::make_shared<PlatformTask>(task.shared_from_this());
    forward(Selector::DidReceiveData, [wrapped, data](CRKURLSessionDelegate& d, CRKURLSession& s) {
      d.didReceiveData(s, *wrapped, data);
    });
  }
  void didFinishDownloadingToURL(platform::net::URLSessionDownloadTask& task,
                                 const platform::URL& location) override {
    // The platform removes the file when this returns, so the call is made here.
    auto wrapped = std::make_shared<PlatformTask>(task.shared_from_this());
    // Capturing by reference is enough because call() runs the lambda before it returns. This also
    // means that the delegate hears of the download on the platform's thread even when a queue was
    // given.
    call(Selector::DidFinishDownloading, [&](CRKURLSessionDelegate& d, CRKURLSession& s) {
      d.didFinishDownloadingToURL(s, *wrapped, location);
    });
  }
  void didCompleteWithError(platform::net::URLSessionTask& task,
                            const platform::OptionalError& error) override {
    auto wrapped = std::make_shared<PlatformTask>(task.shared_from_this());
    forward(Selector::DidComplete, [wrapped, error](CRKURLSessionDelegate& d, CRKURLSession& s) {
      d.didCompleteWithError(s, *wrapped, error);
    });
  }

 private:
  void call(Selector selector,
            const std::function<void(CRKURLSessionDelegate&, CRKURLSession&)>& fn);
};

class PlatformSession final : public CRKURLSession {
 public:
  PlatformSession(std::shared_ptr<CRKURLSessionConfiguration> configuration,
                  std::shared_ptr<PlatformDelegate> relay,
                  std::shared_ptr<platform::OperationQueue> delegateQueue)
      : configuration_(std::move(configuration)),
        relay_(std::move(relay)),
        delegateQueue_(std::move(delegateQueue)) {}

  // Has to run before any other method that uses session_, which is null until then. It is
  // separate from the constructor so that relay_ can first be pointed at the finished shared
  // object.
  void open() {
    session_ =
        platform::net::URLSession::sessionWithConfiguration(configuration_->settings(), relay_);
  }
  bool isPlatform() const override { return true; }
  std::shared_ptr<CRKURLSessionDelegate> delegate() const override { return relay_->delegate; }
  std::shared_ptr<platform::OperationQueue> delegateQueue() const override {
    return delegateQueue_;
  }
  std::shared_ptr<CRKURLSessionConfiguration> configuration() const override {
    return configuration_;
  }
  std::string sessionDescription() const override { return session_->sessionDescription(); }
  void setSessionDescription(std::string description) override {
    session_->setSessionDescription(std::move(description));
  }
  const std::shared_ptr<platform::net::URLSession>& session() const { return session_; }

  std::shared_ptr<CRKURLSessionTask> dataTaskWithRequest(
      const platform::net::URLRequest& request, CRKDataTaskCompletion completion) override {
    // An empty completion stays empty on its way through onQueue, so the platform still sees a
    // task without a handler.
    return std::make_shared<PlatformTask>(
        session_->dataTaskWithRequest(request, onQueue(std::move(completion))));
  }
  std::shared_ptr<CRKURLSessionTask> uploadTaskWithRequest(
      const platform::net::URLRequest& request, const std::string& fromFile,
      CRKDataTaskCompletion completion) override {
    return std::make_shared<PlatformTask>(
        session_->uploadTaskWithRequest(request, fromFile, onQueue(std::move(completion))));
  }
  std::shared_ptr<CRKURLSessionTask> downloadTaskWithRequest(
      const platform::net::URLRequest& request, CRKDownloadTaskCompletion completion) override {
    // The file is removed when the handler returns, so the handler runs where the platform
    // calls it.
    return std::make_shared<PlatformTask>(
        session_->downloadTaskWithRequest(request, std::move(completion)));
  }
  void invalidateAndCancel() override { session_->invalidateAndCancel(); }
  void finishTasksAndInvalidate() override { session_->finishTasksAndInvalidate(); }
  void getTasksWithCompletionHandler(TaskLists completion) override {
    std::vector<std::shared_ptr<CRKURLSessionTask>> lists[3];
    for (auto& task : session_->allTasks()) {
      auto wrapped = std::make_shared<PlatformTask>(task);
      // The index relies on Kind having values 0 to 2, in the order in which the completion takes
      // its lists. A new kind needs a larger array and a wider completion.
      lists[static_cast<int>(wrapped->kind())].push_back(wrapped);
    }
    auto deliver = [completion = std::move(completion), lists]() mutable {
      completion(lists[0], lists[1], lists[2]);
    };
    // The completion is queued in both cases: on the caller's queue if there is one, else on the
    // platform session's own. The lists are a snapshot taken before that, so a task may have
    // finished by the time they arrive.
    if (delegateQueue_) {
      delegateQueue_->addOperation(std::move(deliver));
    } else {
      session_->delegateQueue()->async(std::move(deliver));
    }
  }

 private:
  CRKDataTaskCompletion onQueue(CRKDataTaskCompletion completion) {
    // With no queue to move to, or no handler to call, the completion is passed on as it is.
    if (!delegateQueue_ || !completion) return completion;
    // The handler sits in shared storage, so the returned function and the operation it queues
    // refer to one handler object, and copying either does not copy what the handler captured.
    auto shared = std::make_shared<CRKDataTaskCompletion>(std::move(completion));
    return [shared, queue = delegateQueue_](std::optional<platform::Data> data,
                                            platform::net::ResponsePtr response,
                                            platform::OptionalError error) {
      queue->addOperation([shared, data = std::move(data), response, error]() mutable {
        (*shared)(std::move(data), response, error);
      });
    };
  }

  std::shared_ptr<CRKURLSessionConfiguration> configuration_;
  std::shared_ptr<PlatformDelegate> relay_;
  std::shared_ptr<platform::OperationQueue> delegateQueue_;
  std::shared_ptr<platform::net::URLSession> session_;
};

void PlatformDelegate::call(Selector selector,
                            const std::function<void(CRKURLSessionDelegate&, CRKURLSession&)>& fn) {
  // The locked pointer keeps the session alive until the delegate's method returns. respondsTo is
  // asked here, when the event is delivered, not when it was queued.
  auto owner = session.lock();
  if (owner && delegate && delegate->respondsTo(selector)) fn(*delegate, *owner);
}

void PlatformDelegate::forward(Selector selector,
                               std::function<void(CRKURLSessionDelegate&, CRKURLSession&)> fn) {
  // Without a queue the call happens at once. Otherwise the operation holds this object strongly,
  // so the delegate is still reachable when it runs, though the event is dropped if the session
  // has gone by then.
  if (!queue) return call(selector, fn);
  queue->addOperation(
      [self = shared_from_this(), selector, fn = std::move(fn)] { self->call(selector, fn); });
}

platform::net::TrustDisposition PlatformDelegate::evaluateServerTrust(
    platform::net::URLSession&, const platform::net::ServerTrust& trust) {
  // The platform needs the result on return, so this uses call() and not forward(). Default
  // handling stands if the session is gone, the delegate takes no challenges, or it returns
  // without having called the handler; an answer must therefore be given before
  // didReceiveChallenge returns.
  auto answer = platform::net::TrustDisposition::PerformDefaultHandling;
  call(Selector::DidReceiveChallenge, [&](CRKURLSessionDelegate& d, CRKURLSession& s) {
    d.didReceiveChallenge(
        s, trust, [&](platform::net::TrustDisposition disposition) { answer = disposition; });
  });
  return answer;
}

}  // namespace

std::shared_ptr<CRKURLSessionConfiguration>
CRKURLSessionConfiguration::defaultSessionConfiguration() {
  auto configuration = std::make_shared<CRKURLSessionConfiguration>();
  configuration->platform_ = platformHas("NSURLSessionConfiguration");
  return configuration;
}

std::shared_ptr<CRKURLSessionConfiguration>
CRKURLSessionConfiguration::ephemeralSessionConfiguration() {
  auto configuration = defaultSessionConfiguration();
  // Without the platform class the result is the same as a default configuration.
  if (configuration->platform_) {
    configuration->settings_ =
        platform::net::URLSessionConfiguration::ephemeralSessionConfiguration();
  }
  return configuration;
}

std::shared_ptr<CRKURLSessionConfiguration>
CRKURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
    const std::string& identifier) {
  // Background sessions exist only on the platform path, so callers must be ready for null.
  // sessionWithConfiguration likewise refuses a configuration with an identifier when it has to
  // use the kits' own session.
  if (!platformHas("NSURLSessionConfiguration")) return nullptr;
  auto configuration = defaultSessionConfiguration();
  configuration->settings_ =
      platform::net::URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
          identifier);
  return configuration;
}

// Carries over only the additional headers. Everything else, platform_ included, has the value of
// a newly made configuration, so this is not a full duplicate. The kits' own session works from
// such a copy, while the platform session keeps the caller's object.
std::shared_ptr<CRKURLSessionConfiguration> CRKURLSessionConfiguration::copy() const {
  auto copy = std::make_shared<CRKURLSessionConfiguration>();
  copy->settings_.HTTPAdditionalHeaders = settings_.HTTPAdditionalHeaders;
  return copy;
}

std::shared_ptr<CRKURLSession> CRKURLSession::sessionWithConfiguration(
    std::shared_ptr<CRKURLSessionConfiguration> configuration,
    std::shared_ptr<CRKURLSessionDelegate> delegate,
    std::shared_ptr<platform::OperationQueue> delegateQueue) {
  if (platformHas("NSURLSession")) {
    // A missing configuration is replaced by the default one only on this path; below, it makes
    // the result null.
    if (!configuration) configuration = CRKURLSessionConfiguration::defaultSessionConfiguration();
    auto relay = std::make_shared<PlatformDelegate>();
    relay->delegate = std::move(delegate);
    relay->queue = delegateQueue;
    auto session = std::make_shared<PlatformSession>(configuration, relay, delegateQueue);
    // Must come before open(): an event that arrives while the weak pointer is still unset finds
    // no owner in call() and is lost.
    relay->session = session;
    session->open();
    return session;
  }
  if (!configuration || configuration->identifier()) return nullptr;
  // A queue is made only when there is a delegate to serve. With neither, the queue stays null and
  // completions passed to getTasksWithCompletionHandler run in the caller's thread.
  if (delegate && !delegateQueue) delegateQueue = newDefaultDelegateQueue();
  return std::make_shared<CRKConnectionURLSession>(configuration->copy(), std::move(delegate),
                                                   std::move(delegateQueue));
}

std::shared_ptr<platform::OperationQueue> CRKURLSession::newDefaultDelegateQueue() {
  static const char kClassName[] = "CRKURLSession";
  char name[96];
  // The address is that of the static name, so all these queues bear the same name within one run.
  // With a pointer printed as "0x" and 16 digits the text takes 13 + 1 + 18 characters and a
  // terminator, 33 of the 96 bytes.
  std::snprintf(name, sizeof name, "%s %p", kClassName, static_cast<const void*>(kClassName));
  auto queue = std::make_shared<platform::OperationQueue>(name);
  // One operation at a time keeps the delegate's events in the order they were queued, such as
  // response, data, completion.
  queue->setMaxConcurrentOperationCount(1);
  return queue;
}

// Our own session.

CRKConnectionURLSession::CRKConnectionURLSession(
    std::shared_ptr<CRKURLSessionConfiguration> configuration,
    std::shared_ptr<CRKURLSessionDelegate> delegate,
    std::shared_ptr<platform::OperationQueue> delegateQueue)
    : configuration_(std::move(configuration)),
      delegateQueue_(std::move(delegateQueue)),
      queue_(platform::DispatchQueue::serial("vir.ezevirevadu.URLSession")),
      delegate_(std::move(delegate)) {}

// Returns a shared copy taken under the lock, so a caller can go on using the delegate while
// another thread invalidates the session.
std::shared_ptr<CRKURLSessionDelegate> CRKConnectionURLSession::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

std::string CRKConnectionURLSession::sessionDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void CRKConnectionURLSession::setSessionDescription(std::string description) {
  std::lock_guard lock(mutex_);
  description_ = std::move(description);
}

std::size_t CRKConnectionURLSession::taskSetCount() const {
  std::size_t count = 0;
  // taskSet_ is touched only on queue_, and sync makes the count ready before the return. Do not
  // call this from work already running on queue_, which would wait for itself.
  queue_->sync([&] { count = taskSet_.size(); });
  return count;
}

void CRKConnectionURLSession::configureTask(
    const std::shared_ptr<CRKURLSessionDataTask>& task, platform::net::URLRequest request,
    const std::function<void(platform::net::URLRequest&)>& block) {
  // The set keeps the task alive from here until removeTaskFromSet, even if the caller drops it.
  // The request is this method's own copy, so the session's headers do not appear in the caller's.
  queue_->sync([&] {
    taskSet_.insert(task);
    for (const auto& [name, value] : configuration_->HTTPAdditionalHeaders().fields()) {
      request.addValue(value, name);
    }
  });
  // Runs after the session's headers are in and before the task gets the request, so the block has
  // the last word on what is sent.
  if (block) block(request);
  task->setOriginalRequest(std::move(request));
  // Makes this session the receiver of the task's events. shared_from_this requires the session to
  // be owned by a shared pointer, as sessionWithConfiguration arranges.
  task->setDelegate(std::static_pointer_cast<CRKConnectionURLSession>(shared_from_this()));
}

std::shared_ptr<CRKURLSessionTask> CRKConnectionURLSession::dataTaskWithRequest(
    const platform::net::URLRequest& request, CRKDataTaskCompletion completion) {
  auto task = CRKURLSessionDataTask::task();
  if (completion) {
    task->setCompletionHandler(std::move(completion));
    // A task reports either to its handler or to the delegate. With this flag off,
    // shouldInvokeDelegateSelector refuses every event of the task.
    task->setInvokesDelegate(false);
  }
  configureTask(task, request, {});
  return task;
}

std::shared_ptr<CRKURLSessionTask> CRKConnectionURLSession::uploadTaskWithRequest(
    const platform::net::URLRequest& request, const std::string& fromFile,
    CRKDataTaskCompletion completion) {
  auto task = CRKURLSessionUploadTask::task();
  if (completion) {
    task->setCompletionHandler(std::move(completion));
    task->setInvokesDelegate(false);
  }
  configureTask(task, request, [&](platform::net::URLRequest& body) {
    // The file takes the place of any body the request already held; clearing comes first so that
    // only the file is left as the source.
    body.setHTTPBody(std::nullopt);
    body.setHTTPBodyFile(fromFile);
  });
  return task;
}

std::shared_ptr<CRKURLSessionTask> CRKConnectionURLSession::downloadTaskWithRequest(
    const platform::net::URLRequest& request, CRKDownloadTaskCompletion completion) {
  auto task = CRKURLSessionDownloadTask::task();
  if (completion) {
    task->setDownloadCompletionHandler(std::move(completion));
    task->setInvokesDelegate(false);
  }
  configureTask(task, request, {});
  return task;
}

void CRKConnectionURLSession::invalidateAndCancel() {
  // Tasks are cancelled while the delegate is still set, and the mutex is taken only afterwards,
  // so an event raised inside cancel() can still call delegate(). Removals are queued by
  // removeTaskFromSet, so the set does not change under this loop.
  queue_->sync([&] {
    for (const auto& task : taskSet_) task->cancel();
  });
  std::lock_guard lock(mutex_);
  delegate_ = nullptr;
}

// Leaves running tasks alone. Events that start after this find no delegate, and a task that
// completes is still taken out of the set by taskDidCompleteWithError.
void CRKConnectionURLSession::finishTasksAndInvalidate() {
  std::lock_guard lock(mutex_);
  delegate_ = nullptr;
}

void CRKConnectionURLSession::getTasksWithCompletionHandler(TaskLists completion) {
  // With no delegate queue the completion runs before this method returns; otherwise it runs
  // later, as an operation on that queue.
  if (!delegateQueue_) return completion({}, {}, {});
  delegateQueue_->addOperation([completion = std::move(completion)] { completion({}, {}, {}); });
}

bool CRKConnectionURLSession::shouldInvokeDelegateSelector(Selector selector,
                                                           CRKURLSessionTask& task) const {
  // The invokesDelegate flag belongs to the kits' own data task, from which upload and download
  // tasks derive. A task of another class gives null here and so no delegate call.
  auto* own = dynamic_cast<CRKURLSessionDataTask*>(&task);
  auto current = delegate();
  return own && own->invokesDelegate() && current && current->respondsTo(selector);
}

void CRKConnectionURLSession::removeTaskFromSet(CRKURLSessionTask& task) {
  auto self = shared_from_this();
  auto shared = task.shared_from_this();
  // Asynchronous, so it may be called from work on queue_ itself. The captured pointers keep the
  // session and the task alive until the erase is done, even if the set held the last other
  // reference to the task.
  queue_->async([this, self, shared] { taskSet_.erase(shared); });
}

void CRKConnectionURLSession::onDelegateQueue(std::function<void(CRKURLSessionDelegate&)> call,
                                              std::function<void()> after) {
  // Requires a delegate, which callers establish with shouldInvokeDelegateSelector. The delegate
  // is captured now, so an event already queued still reaches it after the session is invalidated.
  auto current = delegate();
  auto run = [current, call = std::move(call), after = std::move(after)] {
    call(*current);
    if (after) after();
  };
  // In both branches "after" follows the delegate's method on the same thread, which is what the
  // cleanup and removal steps below depend on.
  if (delegateQueue_) {
    delegateQueue_->addOperation(std::move(run));
  } else {
    run();
  }
}

void CRKConnectionURLSession::taskDidReceiveResponse(CRKURLSessionTask& task,
                                                     const HTTPURLResponse& response) {
  if (!shouldInvokeDelegateSelector(Selector::DidReceiveResponse, task)) return;
  auto self = shared_from_this();
  auto shared = task.shared_from_this();
  // The session and the task are captured as shared pointers because the delegate receives plain
  // references to them, possibly long after this method returned.
  onDelegateQueue([self, shared, response](CRKURLSessionDelegate& d) {
    d.didReceiveResponse(*self, *shared, response, [](int) {});
  });
}

void CRKConnectionURLSession::taskDidReceiveData(CRKURLSessionTask& task,
                                                 const platform::Data& data) {
  if (!shouldInvokeDelegateSelector(Selector::DidReceiveData, task)) return;
  auto self = shared_from_this();
  auto shared = task.shared_from_this();
  onDelegateQueue(
      [self, shared, data](CRKURLSessionDelegate& d) { d.didReceiveData(*self, *shared, data); });
}

void CRKConnectionURLSession::downloadTaskDidFinishDownloadingToURL(CRKURLSessionTask& task,
                                                                    const platform::URL& location) {
  // The cast is unchecked, so only download tasks may be passed in.
  auto download = std::static_pointer_cast<CRKURLSessionDownloadTask>(task.shared_from_this());
  // cleanup() is called once on either path: at once if the delegate does not want the event, else
  // after its method returns, so that the delegate can use the location first.
  if (!shouldInvokeDelegateSelector(Selector::DidFinishDownloading, task)) {
    download->cleanup();
    return;
  }
  auto self = shared_from_this();
  onDelegateQueue(
      [self, download, location](CRKURLSessionDelegate& d) {
        d.didFinishDownloadingToURL(*self, *download, location);
      },
      [download] { download->cleanup(); });
}

void CRKConnectionURLSession::taskDidCompleteWithError(CRKURLSessionTask& task,
                                                       const platform::OptionalError& error) {
  // This path also serves tasks with a completion handler and sessions whose delegate was dropped;
  // without the removal here they would stay in the set.
  if (!shouldInvokeDelegateSelector(Selector::DidComplete, task)) {
    removeTaskFromSet(task);
    return;
  }
  // Cast to the concrete class because removeTaskFromSet is not reached through the base. The task
  // leaves the set only after the delegate has heard of its end, so taskSetCount still includes it
  // during didCompleteWithError.
  auto self = std::static_pointer_cast<CRKConnectionURLSession>(shared_from_this());
  auto shared = task.shared_from_this();
  onDelegateQueue([self, shared, error](
                      CRKURLSessionDelegate& d) { d.didCompleteWithError(*self, *shared, error); },
                  [self, shared] { self->removeTaskFromSet(*shared); });
}
