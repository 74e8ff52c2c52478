/*
 * Makes URL session tasks, keeps track of them, delivers their outcomes and shuts sessions down.
 * Factory methods build a task through makeTask, which lists it weakly. An ended task goes through
 * handOver, which runs the answer hooks, queues the handler or delegate call on the delegate
 * queue, and finishes with taskEnded. In a session with an identifier, taskStarting writes a
 * record, takeAnswer adds the outcome and taskEnded removes it, so recreateBackgroundTasks can
 * pick up what a former process left. The session mutex may be held while a task's mutex is taken,
 * so the reverse order must not be introduced.
 */
#include "platform/net/URLSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/foundation/JSON.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PendingRecords.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"
#include "platform/net/BackgroundTaskStore.h"
#include "platform/net/SessionEngine.h"
#include "platform/net/URLErrors.h"
#include "platform/net/UnfinishedTasks.h"

namespace platform::net {

namespace {

// The tasks background sessions took up from earlier runs that wait for others of their session
// to end before they start, by session. A waiting task holds its session.
struct RestoredWaiting {
  std::mutex mutex;
  // An entry exists only while its deque has tasks in it: recreateBackgroundTasks creates it by
  // pushing, and taskEnded erases it with the last pop. That is why taskEnded may call front()
  // without a check.
  std::map<const URLSession*, std::deque<std::shared_ptr<URLSessionTask>>> tasks;
};

RestoredWaiting& restoredWaiting() {
  static auto* waiting = new RestoredWaiting;  // never destroyed: tasks may end while exiting
  return *waiting;
}

// One hook for the whole process. takeAnswer copies it out under the mutex and calls it unlocked,
// so a hook may replace itself without a deadlock.
struct AnswerSeen {
  std::mutex mutex;
  std::function<void()> hook;
};

AnswerSeen& answerSeen() {
  static auto* seen = new AnswerSeen;  // never destroyed: transfers may end while exiting
  return *seen;
}

// Sessions made without a queue share one serial delegate queue that lives as long as the
// process, so a session can safely be released from inside its own handlers.
QueuePtr sharedDelegateQueue() {
  static const QueuePtr queue = DispatchQueue::serial("URLSession delegate queue");
  return queue;
}
}  // namespace

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(
    URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
    QueuePtr delegateQueue) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<URLSession> session(
      new URLSession(std::move(configuration), std::move(delegate), std::move(delegateQueue)));
  // Done here and not in the constructor because makeTask and handOver call shared_from_this,
  // which throws until a shared_ptr owns the session.
  if (session->configuration_.identifier) session->recreateBackgroundTasks();
  return session;
}

std::shared_ptr<URLSession> URLSession::sharedSession() {
  // Never destroyed: tasks may still run while the process exits.
  static auto* session = new std::shared_ptr<URLSession>(
      sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration()));
  return *session;
}

URLSession::SynchronousResult URLSession::sendSynchronousRequest(
    const URLRequest& request, URLSessionTask::AnswerHook answerHook) {
  // Completions go to the global queue, never to a queue the caller might be blocking. The
  // session lives for this request only.
  auto session = sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration(),
                                          nullptr, DispatchQueue::global());
  struct Wait {
    // Guards result.
    std::mutex mutex;
    std::condition_variable done;
    std::optional<SynchronousResult> result;
  };
  // Shared with the completion, so the mutex and condition variable outlive this function's return
  // if the completion is still leaving its lock at that moment.
  auto wait = std::make_shared<Wait>();
  auto task = session->dataTaskWithRequest(
      request, [wait](std::optional<Data> data, ResponsePtr response, OptionalError error) {
        std::lock_guard lock(wait->mutex);
        wait->result = SynchronousResult{std::move(data), response, error};
        wait->done.notify_all();
      });
  // Both settings have to be in place before resume(), after which the answer may arrive at once.
  if (answerHook) {
    // An upload: its answer is its head.
    task->setAnswerHook(std::move(answerHook));
    task->setAnswerFromHead();
  }
  task->resume();
  std::unique_lock lock(wait->mutex);
  // The predicate covers a completion that ran before the wait began as well as spurious wake-ups.
  wait->done.wait(lock, [&] { return wait->result.has_value(); });
  return std::move(*wait->result);
}

// Members are initialised in the order of their declaration, so engine_ reads the configuration
// from the member, the parameter having been moved from, and gets the raw delegate pointer before
// delegate_ takes the parameter over.
URLSession::URLSession(URLSessionConfiguration configuration,
                       std::shared_ptr<URLSessionDelegate> delegate, QueuePtr delegateQueue)
    : configuration_(std::move(configuration)),
      delegateQueue_(delegateQueue ? std::move(delegateQueue) : sharedDelegateQueue()),
      engine_(SessionEngine::start(configuration_, delegate.get())),
      delegate_(std::move(delegate)) {}

URLSession::~URLSession() = default;

// Returns an owning copy, so a caller can go on using the delegate while invalidateIfDone releases
// the session's reference on another thread.
std::shared_ptr<URLSessionDelegate> URLSession::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

std::string URLSession::sessionDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void URLSession::setSessionDescription(std::string description) {
  std::lock_guard lock(mutex_);
  description_ = std::move(description);
}

// Makes a task that holds this session and adds it to the list. The list keeps weak pointers, so a
// task dropped by its caller without being resumed is not kept alive by it.
template <class T>
std::shared_ptr<T> URLSession::makeTask(const URLRequest& request) {
  auto task = std::make_shared<T>(shared_from_this(), request);
  std::lock_guard lock(mutex_);
  // Entries of destroyed tasks are swept out here, which keeps the list from growing with each
  // task ever made.
  tasks_.erase(
      std::remove_if(tasks_.begin(), tasks_.end(), [](const auto& weak) { return weak.expired(); }),
      tasks_.end());
  tasks_.push_back(task);
  // Checked under the same lock as the insertion. A task made during an invalidation is therefore
  // either in the list that invalidateAndCancel walks or born in the canceling state.
  if (invalidating_) task->state_ = URLSessionTaskState::Canceling;
  return task;
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(const URLRequest& request,
                                                                    DataTaskCompletion completion) {
  auto task = makeTask<URLSessionDataTask>(request);
  task->dataCompletion_ = std::move(completion);
  return task;
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithURL(const URL& url,
                                                                DataTaskCompletion completion) {
  return dataTaskWithRequest(URLRequest(url), std::move(completion));
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskWithRequest(
    const URLRequest& request, const std::string& fromFile, DataTaskCompletion completion) {
  auto task = makeTask<URLSessionUploadTask>(request);
  task->uploadFile_ = fromFile;
  task->dataCompletion_ = std::move(completion);
  return task;
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskWithRequest(
    const URLRequest& request, const Data& fromData, DataTaskCompletion completion) {
  auto task = makeTask<URLSessionUploadTask>(request);
  task->uploadData_ = fromData;
  task->dataCompletion_ = std::move(completion);
  return task;
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTaskWithStreamedRequest(
    const URLRequest& request, DataTaskCompletion completion) {
  auto task = makeTask<URLSessionUploadTask>(request);
  task->dataCompletion_ = std::move(completion);
  return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(
    const URLRequest& request, DownloadTaskCompletion completion) {
  auto task = makeTask<URLSessionDownloadTask>(request);
  task->downloadCompletion_ = std::move(completion);
  return task;
}

// Rebuilds a download from JSON with the keys url, file, received and validator. Bad data still
// yields a task, one carrying failsAtStart_, so the caller learns of it through the usual
// completion and not through a null pointer.
std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithResumeData(
    const Data& resumeData, DownloadTaskCompletion completion) {
  // The data comes back from the caller, so it is checked like outside input: the file must
  // be one of this app's partial downloads and hold the bytes it claims.
  auto info = JSON::parse(resumeData);
  std::optional<URL> url;
  std::string file;
  // Stays -1 when the JSON does not parse or has no such number, which the received > 0 test below
  // then refuses.
  std::int64_t received = -1;
  std::string validator;
  if (info.ok()) {
    url = URL::fromString((*info)["url"].stringOr(""));
    file = (*info)["file"].stringOr("");
    received = (*info)["received"].intOr(-1);
    validator = HTTPHeaders::sanitized((*info)["validator"].stringOr(""));
  }
  // The trailing slash matters for the prefix test: without it, a sibling folder whose name merely
  // starts with the same text would match.
  std::string folder = Sandbox::tmp() + "/" + SessionEngine::kDownloadFolder + "/";
  struct stat entry {};
  // rfind with position 0 is a prefix test, and "/.." is refused because it could lead out of the
  // folder again. lstat reports a symbolic link as a link, so S_ISREG turns it down. The size must
  // match exactly: with received at 500, a file of 499 or 501 bytes is refused, since the appended
  // bytes would land at the wrong offset.
  bool valid = url && received > 0 && !validator.empty() && file.rfind(folder, 0) == 0 &&
               file.find("/..") == std::string::npos &&
               HomeFolder::lstat(file.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) &&
               entry.st_size == received;
  URLRequest request(url.value_or(URL()));
  auto task = makeTask<URLSessionDownloadTask>(request);
  task->downloadCompletion_ = std::move(completion);
  if (!valid) {
    task->failsAtStart_ = makeURLError(kURLErrorCannotOpenFile, request.url().absoluteString(),
                                       "The resume data is not valid.");  // reported when resumed
    return task;
  }
  // With 1000 bytes on disk, numbered 0 to 999, this gives "bytes=1000-", which asks for the first
  // missing byte onwards.
  request.setValue("bytes=" + std::to_string(received) + "-", "Range");
  // Makes the range conditional: a server whose file no longer matches the validator sends the
  // whole new file, so pieces of two versions are not joined.
  request.setValue(validator, "If-Range");
  // The task was made before the two range headers were added, so the changed request has to be
  // stored in it explicitly.
  task->current_ = request;
  task->resumeRequest_ = request;
  task->resumeFile_ = file;
  task->resumeOffset_ = static_cast<std::uint64_t>(received);
  return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithURL(
    const URL& url, DownloadTaskCompletion completion) {
  return downloadTaskWithRequest(URLRequest(url), std::move(completion));
}

// Returns owning pointers collected under the lock, so callers can act on the tasks after it is
// released.
std::vector<std::shared_ptr<URLSessionTask>> URLSession::allTasks() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<URLSessionTask>> out;
  for (const auto& weak : tasks_)
    if (auto task = weak.lock())
      if (task->state() != URLSessionTaskState::Completed) out.push_back(task);
  return out;
}

bool URLSession::isInvalidated() const {
  std::lock_guard lock(mutex_);
  return invalidating_;
}

void URLSession::finishTasksAndInvalidate() {
  {
    std::lock_guard lock(mutex_);
    if (invalidating_) return;
    invalidating_ = true;
  }
  // Called after the block has released the mutex, which is not recursive and which
  // invalidateIfDone locks itself. With no started task left, the session becomes invalid right
  // here.
  invalidateIfDone();
}

void URLSession::invalidateAndCancel() {
  {
    std::lock_guard lock(mutex_);
    if (invalidating_) return;
    invalidating_ = true;
  }
  // The flag is already set, so no task can slip in uncancelled. The loop walks a snapshot without
  // the session lock, because cancelling may call back into the session.
  for (auto& task : allTasks()) task->cancel();
  invalidateIfDone();
}

void URLSession::getTasks(TaskLists completion) {
  auto self = shared_from_this();
  // The list is taken when the block runs, not when getTasks is called, so tasks completed in
  // between are missing from it. The captured pointer keeps the session alive until then.
  delegateQueue_->async([self, completion = std::move(completion).share()] {
    std::vector<std::shared_ptr<URLSessionDataTask>> data;
    std::vector<std::shared_ptr<URLSessionUploadTask>> upload;
    std::vector<std::shared_ptr<URLSessionDownloadTask>> download;
    for (auto& task : self->allTasks()) {
      switch (task->kind()) {
        case URLSessionTask::Kind::Data:
          data.push_back(std::static_pointer_cast<URLSessionDataTask>(task));
          break;
        case URLSessionTask::Kind::Upload:
          upload.push_back(std::static_pointer_cast<URLSessionUploadTask>(task));
          break;
        case URLSessionTask::Kind::Download:
          download.push_back(std::static_pointer_cast<URLSessionDownloadTask>(task));
          break;
      }
    }
    if (completion) completion(std::move(data), std::move(upload), std::move(download));
  });
}

// Writes the record of a background task before it runs; sessions without an identifier skip this.
void URLSession::taskStarting(URLSessionTask& task) {
  if (!configuration_.identifier) return;
  std::lock_guard lock(task.mutex_);
  // A restored task already carries the name of its record, so resuming it does not add a second
  // one. Tasks that are about to fail or were cancelled get none.
  if (task.backgroundRecord_ || task.failsAtStart_ || task.state_ == URLSessionTaskState::Canceling)
    return;
  auto record = BackgroundTaskStore::add(*configuration_.identifier, task.kind(), task.description_,
                                         task.original_, task.uploadFile_, task.uploadData_);
  if (record) {
    task.backgroundRecord_ = std::move(record).value();
  } else {
    // A task that could not be recorded fails with the store's error, as it could not be restored
    // later.
    task.failsAtStart_ = record.error();
  }
}

// Works in steps whose order matters: make the tasks, set the pending count, queue those that must
// wait, and only then resume or hand over. A task may end as soon as it is resumed, and taskEnded
// relies on both the count and the queue.
void URLSession::recreateBackgroundTasks() {
  struct Recreated {
    std::shared_ptr<URLSessionTask> task;
    std::optional<BackgroundTaskStore::Outcome> outcome;
  };
  std::vector<Recreated> recreated;
  for (auto& record : BackgroundTaskStore::claimUnfinished(*configuration_.identifier)) {
    std::shared_ptr<URLSessionTask> task;
    if (record.kind == URLSessionTask::Kind::Upload) {
      task = makeTask<URLSessionUploadTask>(record.request);
    } else {
      task = makeTask<URLSessionDownloadTask>(record.request);
    }
    std::lock_guard lock(task->mutex_);
    task->description_ = record.description;
    task->uploadFile_ = record.file;
    task->backgroundRecord_ = record.name;
    // Tells taskEnded to count this task down and to start the next waiting one.
    task->recreated_ = true;
    if (record.outcome) {
      // Ended in an earlier session: it runs no more and only its outcome is handed over.
      task->outcomeRecorded_ = true;
      // Marked as started and running although nothing is transferred, so allTasks lists the task
      // and invalidateIfDone waits for its handover.
      task->started_ = true;
      task->state_ = URLSessionTaskState::Running;
      task->response_ = record.outcome->response;
    }
    recreated.push_back({task, std::move(record.outcome)});
  }
  std::vector<std::shared_ptr<URLSessionTask>> starting;
  std::size_t toRun = 0;
  {
    std::lock_guard lock(mutex_);
    // Includes the tasks that only hand over a recorded outcome, so the delegate hears of the
    // finished events after those too.
    recreatedPending_ = recreated.size();
  }
  {
    std::lock_guard lock(restoredWaiting().mutex);
    for (auto& [task, outcome] : recreated) {
      if (outcome) continue;
      // Only tasks without an outcome are counted. If kRunAtOnce were 2, five records of which one
      // has an outcome would give toRun = 4: two tasks start now and two wait.
      if (++toRun <= BackgroundTaskStore::kRunAtOnce) {
        starting.push_back(task);
      } else {
        restoredWaiting().tasks[this].push_back(task);
      }
    }
  }
  if (!recreated.empty())
    Log::info("Background session " + *configuration_.identifier + ": took up " +
              std::to_string(recreated.size()) + " task(s) of earlier runs, " +
              std::to_string(toRun) + " to run (" +
              std::to_string(BackgroundTaskStore::kRunAtOnce) + " at a time)");
  for (auto& task : starting) task->resume();
  for (auto& [task, outcome] : recreated) {
    if (!outcome) continue;
    // These tasks skip resume(), so their start is reported here to match the net::taskEnded call
    // that follows their handover.
    taskStarted(task->taskIdentifier());
    handOver(task, outcome->response, {}, outcome->file, outcome->error);
  }
}

void URLSession::handOver(std::shared_ptr<URLSessionTask> task, ResponsePtr response, Data body,
                          std::optional<std::string> downloaded, OptionalError error) {
  std::optional<std::string> record;
  bool recorded;
  bool taken;
  URLSessionTask::AnswerHook answerHook;
  DataTaskCompletion dataCompletion;
  DownloadTaskCompletion downloadCompletion;
  {
    std::lock_guard lock(task->mutex_);
    record = task->backgroundRecord_;
    recorded = task->outcomeRecorded_;
    taken = task->answerTaken_;
    task->error_ = error;
    // Moving the handlers out under the lock leaves the task without them, so they cannot be run
    // from it again and what they captured is freed once they are done.
    answerHook = std::move(task->answerHook_);
    dataCompletion = std::move(task->dataCompletion_);
    downloadCompletion = std::move(task->downloadCompletion_);
    task->uploadProgress_ = nullptr;
    task->downloadProgress_ = nullptr;
  }
  // Skipped when an earlier session recorded the outcome or takeAnswerFromHead already dealt with
  // the answer, so the hooks do not run twice.
  if (!recorded && !taken)
    takeAnswer(*task, record, std::move(answerHook), response, error, downloaded);
  // An outcome recorded by an earlier session keeps its task listed until it was handed over:
  // whoever looks at the list before then finds the task, whoever does not finds it handed over.
  if (!recorded) task->state_ = URLSessionTaskState::Completed;
  // The block below holds this reference, so the delegate stays alive for the call even if the
  // session is invalidated first.
  auto delegate = this->delegate();
  auto self = shared_from_this();
  delegateQueue_->async([task, self, response, body = std::move(body), downloaded, error,
                         dataCompletion = std::move(dataCompletion).share(),
                         downloadCompletion = std::move(downloadCompletion).share(),
                         delegate]() mutable {
    std::optional<URL> location;
    if (downloaded) location = URL::fileURLWithPath(*downloaded);
    // A completion handler takes precedence: the delegate is told of the end only when the task
    // has none. With an error the handler gets no data, even if part of the body had arrived.
    if (dataCompletion) {
      dataCompletion(error ? std::nullopt : std::optional<Data>(std::move(body)), response, error);
    } else if (downloadCompletion) {
      downloadCompletion(location, response, error);
    } else if (delegate) {
      if (location)
        delegate->didFinishDownloadingToURL(static_cast<URLSessionDownloadTask&>(*task), *location);
      delegate->didCompleteWithError(*task, error);
    }
    task->state_ = URLSessionTaskState::Completed;
    // The downloaded file lasts only until the handler or delegate call returns, so they must move
    // or copy it before that. If it was moved away, the failing unlink is ignored.
    if (downloaded) (void)HomeFolder::unlink(downloaded->c_str());
    // Comes last because it removes the background record: a process that ends before this point
    // leaves the outcome to be handed over by the next run.
    self->taskEnded(*task);
  });
}

void URLSession::takeAnswerFromHead(URLSessionTask& task, const ResponsePtr& response) {
  std::optional<std::string> record;
  URLSessionTask::AnswerHook answerHook;
  {
    std::lock_guard lock(task.mutex_);
    // The test and the setting of the flag share one lock, so two calls cannot both take the
    // answer. handOver reads the same flag later.
    if (task.outcomeRecorded_ || task.answerTaken_) return;
    task.answerTaken_ = true;
    record = task.backgroundRecord_;
    answerHook = std::move(task.answerHook_);
  }
  std::optional<std::string> downloaded;
  // Runs without the task's lock, so hooks may use the task. The answer counts as free of error
  // and has no file, whatever happens to the rest of the transfer.
  takeAnswer(task, record, std::move(answerHook), response, std::nullopt, downloaded);
}

void URLSession::takeAnswer(URLSessionTask& task, std::optional<std::string> record,
                            URLSessionTask::AnswerHook hook, const ResponsePtr& response,
                            const OptionalError& error, std::optional<std::string>& downloaded) {
  // An interrupt waits for what the answer decides to be written (a hook that writes elsewhere
  // holds a record of its own for its write).
  const auto recording = PendingRecords::hold();
  if (record) {
    BackgroundTaskStore::Outcome outcome{response, error, downloaded};
    // Recording can change the file's path, which is passed back so that handOver delivers and
    // deletes the file where it now lies. If recording fails, the former path stays in use.
    if (BackgroundTaskStore::recordOutcome(*configuration_.identifier, *record, outcome))
      downloaded = outcome.file;
  }
  // The hooks run after the outcome was recorded, the session's before the task's.
  if (configuration_.answerHook) configuration_.answerHook(task, response, error);
  if (hook) hook(response, error);
  std::function<void()> seen;
  {
    std::lock_guard lock(answerSeen().mutex);
    seen = answerSeen().hook;
  }
  if (seen) seen();
}

void URLSession::setAnswerSeenHook(std::function<void()> hook) {
  std::lock_guard lock(answerSeen().mutex);
  answerSeen().hook = std::move(hook);
}

void URLSession::taskEnded(URLSessionTask& task) {
  std::optional<std::string> record;
  bool recreated;
  {
    std::lock_guard lock(task.mutex_);
    // Breaks the hold of the task on its session. The caller must own the session itself, as the
    // block in handOver does, or it could be destroyed during this call.
    task.session_.reset();
    record = std::move(task.backgroundRecord_);
    // Needed after the move, since a moved-from optional still counts as holding a value.
    task.backgroundRecord_.reset();
    recreated = task.recreated_;
  }
  if (record) BackgroundTaskStore::remove(*configuration_.identifier, *record);
  // Qualified because the member function of the same name hides the free one.
  net::taskEnded(task.taskIdentifier(), task.error());
  bool eventsFinished = false;
  {
    std::lock_guard lock(mutex_);
    // Decrement and comparison happen under one lock, so a single task sees the zero: three
    // restored tasks leave 2, 1 and 0, and only the last sets eventsFinished.
    if (recreated && recreatedPending_ > 0) eventsFinished = --recreatedPending_ == 0;
  }
  if (recreated) {
    // A restored task that ends lets the next one waiting start.
    std::shared_ptr<URLSessionTask> next;
    {
      std::lock_guard lock(restoredWaiting().mutex);
      auto waiting = restoredWaiting().tasks.find(this);
      if (waiting != restoredWaiting().tasks.end()) {
        next = std::move(waiting->second.front());
        waiting->second.pop_front();
        if (waiting->second.empty()) restoredWaiting().tasks.erase(waiting);
      }
    }
    if (next) next->resume();
  }
  // Taken now: an invalidation that follows releases the delegate at once.
  if (auto delegate = eventsFinished ? this->delegate() : nullptr) {
    auto self = shared_from_this();
    delegateQueue_->async(
        [self, delegate] { delegate->didFinishEventsForBackgroundURLSession(*self); });
  }
  // Follows the block queued above, so on a serial queue the delegate hears that the events are
  // finished before it hears that the session is invalid.
  invalidateIfDone();
}

// Completes an invalidation once no started task is left unfinished. It is called again as each
// task ends, and invalidated_ makes sure the delegate is told once.
void URLSession::invalidateIfDone() {
  std::shared_ptr<URLSessionDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (!invalidating_ || invalidated_) return;
    for (const auto& weak : tasks_) {
      auto task = weak.lock();
      if (!task || task->state() == URLSessionTaskState::Completed) continue;
      std::lock_guard taskLock(task->mutex_);
      // Tasks that were made but not resumed do not hold up the invalidation, as they might never
      // end.
      if (task->started_) return;
    }
    invalidated_ = true;
    // Empties the member, so from here the delegate is held on the session's behalf only by the
    // block queued below and is let go after its last call.
    delegate = std::move(delegate_);
  }
  if (!delegate) return;
  auto self = shared_from_this();
  delegateQueue_->async([self, delegate] { delegate->didBecomeInvalidWithError(*self, {}); });
}

}  // namespace platform::net
