/*
 * Changes the state of a session's tasks and keeps a process-wide list of those that have started
 * and not yet ended. resume(), suspend() and cancel() set the state under the task's mutex, then
 * call the session's engine after releasing it, through a shared pointer of their own. The list
 * numbers each start, so a caller can take taskStartMark() and later ask only about tasks or
 * failures that started after it. A task enters the list in resume() and leaves through
 * taskEnded(), which the destructor also calls.
 */
#include "platform/net/URLSessionTask.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "platform/net/SessionEngine.h"
#include "platform/net/URLSession.h"
#include "platform/net/UnfinishedTasks.h"

namespace platform::net {

namespace {
// Shared by all sessions, so an identifier is unique in the process and can serve as the key of
// the list below.
std::atomic<std::uint64_t> gNextIdentifier{1};

// The started tasks that have not ended: the number of each task's start and its host, by
// identifier.
struct Unfinished {
  struct Task {
    std::uint64_t start = 0;
    std::string host;
    // Why its reply was refused, when it was.
    OptionalError refusal;
  };
  std::mutex mutex;
  // Only goes up. The first task gets 1, so a mark of 0 takes in every task.
  std::uint64_t starts = 0;
  std::map<std::uint64_t, Task> tasks;
  // The latest failures with the start number of their task, the newest last.
  std::deque<std::pair<std::uint64_t, TaskFailure>> failures;
};
// The ninth failure pushes out the oldest, which keeps the list short however long the process
// runs.
constexpr std::size_t kKeptFailures = 8;

// Never destroyed: a task that ends on a worker thread while the process exits still finds it.
Unfinished& unfinished() {
  static auto* list = new Unfinished;
  return *list;
}
}  // namespace

std::size_t unfinishedTaskCount(std::uint64_t mark) {
  std::lock_guard lock(unfinished().mutex);
  const auto& tasks = unfinished().tasks;
  // With starts 3, 4 and 5 on the list, a mark of 3 counts two: the task numbered 3 had started
  // when the mark was taken.
  return std::count_if(tasks.begin(), tasks.end(),
                       [mark](const auto& task) { return task.second.start > mark; });
}

std::vector<std::string> unfinishedTaskHosts(std::uint64_t mark) {
  std::lock_guard lock(unfinished().mutex);
  std::vector<std::string> hosts;
  for (const auto& [identifier, task] : unfinished().tasks) {
    // Tasks without a host are left out, and a host that several tasks share is named once.
    if (task.start > mark && !task.host.empty() &&
        std::find(hosts.begin(), hosts.end(), task.host) == hosts.end())
      hosts.push_back(task.host);
  }
  return hosts;
}

std::uint64_t taskStartMark() {
  std::lock_guard lock(unfinished().mutex);
  return unfinished().starts;
}

void taskStarted(std::uint64_t taskIdentifier, std::string host) {
  std::lock_guard lock(unfinished().mutex);
  unfinished().tasks.emplace(
      taskIdentifier, Unfinished::Task{++unfinished().starts, std::move(host), std::nullopt});
}

void taskEnded(std::uint64_t taskIdentifier, const OptionalError& failure) {
  std::lock_guard lock(unfinished().mutex);
  auto& list = unfinished();
  auto task = list.tasks.find(taskIdentifier);
  // The destructor calls this for every task, so one that never started or has already ended is
  // passed over here, and a failure is not recorded twice.
  if (task == list.tasks.end()) return;
  // The error the task ended with comes first; a refusal noted by taskReplyRefused counts only
  // when the transfer itself reported none.
  if (const OptionalError& ended = failure ? failure : task->second.refusal) {
    list.failures.emplace_back(task->second.start, TaskFailure{task->second.host, *ended,
                                                               std::chrono::steady_clock::now()});
    if (list.failures.size() > kKeptFailures) list.failures.pop_front();
  }
  list.tasks.erase(task);
}

void taskReplyRefused(std::uint64_t taskIdentifier, const Error& error) {
  std::lock_guard lock(unfinished().mutex);
  auto task = unfinished().tasks.find(taskIdentifier);
  if (task != unfinished().tasks.end()) task->second.refusal = error;
}

std::optional<TaskFailure> lastTaskFailure(std::uint64_t mark) {
  std::lock_guard lock(unfinished().mutex);
  const auto& failures = unfinished().failures;
  // Goes from the newest back. Failures are kept in the order tasks ended, which need not be the
  // order they started, so each start number has to be compared.
  for (auto it = failures.rbegin(); it != failures.rend(); ++it) {
    if (it->first > mark) return it->second;
  }
  return std::nullopt;
}

// original_ copies the request before current_ moves it away. Members are initialised in the order
// of their declaration, so original_ must stay declared before current_.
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
  // A task that ended well reads 1 even when its total was never known.
  if (state() == URLSessionTaskState::Completed && !error()) return 1.0;
  std::int64_t expected = expectedToReceive_.load();
  if (expected > 0) return std::min(1.0, static_cast<double>(received_.load()) / expected);
  std::int64_t toSend = expectedToSend_.load();
  // An upload of 300 bytes with 150 sent reads 0.5 here, as long as no response has come and the
  // size of the reply is unknown (-1 at first).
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

void URLSessionTask::setAnswerHook(AnswerHook hook) {
  std::lock_guard lock(mutex_);
  answerHook_ = std::move(hook);
}

void URLSessionTask::setAnswerFromHead(AnswerBody body) {
  std::lock_guard lock(mutex_);
  answerFromHead_ = body;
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
    // Tells the first resume() from a later one: a paused transfer is continued, not started
    // again.
    start = !started_;
    started_ = true;
    if (!cancelledEarly) state_ = URLSessionTaskState::Running;
  }
  if (start) {
    // currentRequest() locks mutex_ itself, so it can be called only after the block above has
    // released it.
    const URL url = currentRequest().url();
    // Listed before the engine gets the task, which may end on another thread at once. An end that
    // came first would find no entry, and the task would then stay listed until its destruction.
    taskStarted(identifier_,
                url.host().value_or("") + (url.port() ? ":" + std::to_string(*url.port()) : ""));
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
    // Set under the lock, so that of two cancels at the same time only one reaches the engine.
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
      // The handler gets nullopt through the delegate queue, not from inside this call, so the
      // caller meets it in the same place as a normal result.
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
