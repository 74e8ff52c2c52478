#include "platform/net/URLSessionTask.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/net/SessionEngine.h"
#include "platform/net/URLSession.h"
#include "platform/net/UnfinishedTasks.h"

namespace platform::net {

namespace {
std::atomic<std::uint64_t> gNextIdentifier{1};

// The started tasks that have not ended: the number of each task's start, by identifier.
struct Unfinished {
  std::mutex mutex;
  std::uint64_t starts = 0;
  std::map<std::uint64_t, std::uint64_t> tasks;
};

// Never destroyed: a task that ends on a worker thread while the process exits still finds it.
Unfinished& unfinished() {
  static auto* list = new Unfinished;
  return *list;
}
}  // namespace

std::size_t unfinishedTaskCount(std::uint64_t mark) {
  std::lock_guard lock(unfinished().mutex);
  const auto& tasks = unfinished().tasks;
  return std::count_if(tasks.begin(), tasks.end(),
                       [mark](const auto& task) { return task.second > mark; });
}

std::uint64_t taskStartMark() {
  std::lock_guard lock(unfinished().mutex);
  return unfinished().starts;
}

void taskStarted(std::uint64_t taskIdentifier) {
  std::lock_guard lock(unfinished().mutex);
  unfinished().tasks.emplace(taskIdentifier, ++unfinished().starts);
}

void taskEnded(std::uint64_t taskIdentifier) {
  std::lock_guard lock(unfinished().mutex);
  unfinished().tasks.erase(taskIdentifier);
}

URLSessionTask::URLSessionTask(Kind kind, std::shared_ptr<URLSession> session, URLRequest request)
    : kind_(kind),
      identifier_(gNextIdentifier++),
      session_(std::move(session)),
      original_(request),
      current_(std::move(request)) {}

URLSessionTask::~URLSessionTask() {
  taskEnded(identifier_);
  // A task never resumed owes no call; a resumed one handed its handler on when it ended.
  if (!started_) {
    dataCompletion_.drop();
    downloadCompletion_.drop();
  }
}

URLRequest URLSessionTask::currentRequest() const {
  std::lock_guard lock(mutex_);
  return current_;
}

ResponsePtr URLSessionTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

OptionalError URLSessionTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

double URLSessionTask::fractionCompleted() const {
  if (state() == URLSessionTaskState::Completed && !error()) return 1.0;
  std::int64_t expected = expectedToReceive_.load();
  if (expected > 0) return std::min(1.0, static_cast<double>(received_.load()) / expected);
  std::int64_t toSend = expectedToSend_.load();
  if (!response() && toSend > 0) return std::min(1.0, static_cast<double>(sent_.load()) / toSend);
  return 0.0;
}

std::string URLSessionTask::taskDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void URLSessionTask::setTaskDescription(std::string description) {
  std::lock_guard lock(mutex_);
  description_ = std::move(description);
}

void URLSessionTask::setUploadProgressHandler(ProgressHandler handler) {
  std::lock_guard lock(mutex_);
  uploadProgress_ = std::move(handler);
}

void URLSessionTask::setDownloadProgressHandler(ProgressHandler handler) {
  std::lock_guard lock(mutex_);
  downloadProgress_ = std::move(handler);
}

void URLSessionTask::resume() {
  std::shared_ptr<URLSession> session;
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    // A task made after its session was invalidated starts only to report its cancellation.
    bool cancelledEarly = state_ == URLSessionTaskState::Canceling && !started_;
    if ((state_ != URLSessionTaskState::Suspended && !cancelledEarly) || !session_) return;
    session = session_;
    start = !started_;
    started_ = true;
    if (!cancelledEarly) state_ = URLSessionTaskState::Running;
  }
  if (start) {
    taskStarted(identifier_);
    session->taskStarting(*this);
    session->engine_->startTask(shared_from_this());
  } else {
    session->engine_->setPaused(shared_from_this(), false);
  }
}

void URLSessionTask::suspend() {
  std::shared_ptr<URLSession> session;
  {
    std::lock_guard lock(mutex_);
    if (state_ != URLSessionTaskState::Running || !session_) return;
    session = session_;
    state_ = URLSessionTaskState::Suspended;
  }
  session->engine_->setPaused(shared_from_this(), true);
}

void URLSessionTask::cancel() {
  std::shared_ptr<URLSession> session;
  {
    std::lock_guard lock(mutex_);
    if (state_ == URLSessionTaskState::Completed || state_ == URLSessionTaskState::Canceling ||
        !session_)
      return;
    session = session_;
    state_ = URLSessionTaskState::Canceling;
  }
  session->engine_->cancelTask(shared_from_this());
}

void URLSessionDownloadTask::cancelByProducingResumeData(
    std::function<void(std::optional<Data>)> handler) {
  std::shared_ptr<URLSession> session;
  {
    std::lock_guard lock(mutex_);
    if (state_ == URLSessionTaskState::Completed || state_ == URLSessionTaskState::Canceling ||
        !session_) {
      if (handler && session_)
        session_->delegateQueue()->async([handler] { handler(std::nullopt); });
      return;
    }
    session = session_;
    state_ = URLSessionTaskState::Canceling;
  }
  auto self = std::static_pointer_cast<URLSessionDownloadTask>(shared_from_this());
  session->engine_->cancelProducingResumeData(self, std::move(handler));
}

}  // namespace platform::net
