#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionDelegate.h"
#include "platform/net/URLSessionTask.h"

namespace platform::net {

class SessionEngine;

// A set of HTTP(S) transfers sharing a configuration and a connection limit, driven by the
// process's network thread (see SessionEngine). Tasks keep their session alive while they run.
// Handlers and delegate calls run on the delegate queue (a serial queue of the session's own unless
// one is given). The delegate is held strongly until the session is invalidated, as the platform
// does.
//
// A session made with a background configuration (an identifier) keeps each upload and download
// task it starts under the app home until the task's outcome was handed over. When a session of
// that identifier is made and finds tasks that an earlier one (of this process or an earlier one)
// did not finish, it makes them again at once with their description and request and runs them,
// so they appear in its task list and report to its delegate, which then hears
// didFinishEventsForBackgroundURLSession. A task's outcome is recorded before it is handed over:
// a task that had ended when its process ended without handing its outcome over is not run again,
// its recorded outcome (the server's answer or the failure, a download's file) is handed to the
// delegate, and it stays in the task list until then. Nothing runs while no process does: a
// transfer cut off by the end of a process starts over. Data tasks and bodies from streams are
// not kept.
//
// Transfers fail with the platform's URL error codes: offline -1009, timed out -1001, cancelled
// -999, cannot connect -1004, host not found -1003, connection lost -1005, untrusted
// certificate -1202, plain HTTP refused -1022, missing file of a file URL -1100. An HTTP error
// status is not a failure at this level.
class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  static std::shared_ptr<URLSession> sessionWithConfiguration(
      URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate = nullptr,
      QueuePtr delegateQueue = nullptr);
  // A process-wide session with the default configuration and no delegate.
  static std::shared_ptr<URLSession> sharedSession();
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  const URLSessionConfiguration& configuration() const { return configuration_; }
  std::shared_ptr<URLSessionDelegate> delegate() const;
  const QueuePtr& delegateQueue() const { return delegateQueue_; }
  std::string sessionDescription() const;
  void setSessionDescription(std::string description);

  // New tasks, suspended: call resume(). After invalidation tasks are still made but fail at
  // once with kURLErrorCancelled.
  std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request,
                                                          DataTaskCompletion completion = {});
  std::shared_ptr<URLSessionDataTask> dataTaskWithURL(const URL& url,
                                                      DataTaskCompletion completion = {});
  std::shared_ptr<URLSessionUploadTask> uploadTaskWithRequest(const URLRequest& request,
                                                              const std::string& fromFile,
                                                              DataTaskCompletion completion = {});
  std::shared_ptr<URLSessionUploadTask> uploadTaskWithRequest(const URLRequest& request,
                                                              const Data& fromData,
                                                              DataTaskCompletion completion = {});
  // The body comes from the request's body stream provider.
  std::shared_ptr<URLSessionUploadTask> uploadTaskWithStreamedRequest(
      const URLRequest& request, DataTaskCompletion completion = {});
  // The body is written to a file in the sandbox's tmp folder.
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(
      const URLRequest& request, DownloadTaskCompletion completion = {});
  // Continues a download cancelled with cancelByProducingResumeData: asks for the missing bytes
  // and appends them (or starts over when the server sends the whole file). Resume data that
  // does not name a kept partial file of this app fails at once with kURLErrorCannotOpenFile.
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(
      const Data& resumeData, DownloadTaskCompletion completion = {});
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithURL(
      const URL& url, DownloadTaskCompletion completion = {});

  // Sends a request and blocks the calling thread until it ends (the request's time-out, else
  // the default configuration's, bounds the wait). Safe on any thread, the main thread
  // included; its work runs on a session of its own.
  struct SynchronousResult {
    std::optional<Data> data;
    ResponsePtr response;
    OptionalError error;
  };
  // The answer hook, when given, is the task's (see URLSessionTask::setAnswerHook), and the request
  // is an upload whose answer is its head (URLSessionTask::setAnswerFromHead).
  static SynchronousResult sendSynchronousRequest(const URLRequest& request,
                                                  URLSessionTask::AnswerHook answerHook = {});

  // Called each time a task's answer was seen (a background task's outcome recorded, the task's
  // answer hook run), before the outcome is queued for the handler or the delegate; tests end a
  // process there, as one ended while the delegate queue is busy would be. Null: none.
  static void setAnswerSeenHook(std::function<void()> hook);

  // Lets running tasks finish, then tells the delegate and releases it.
  void finishTasksAndInvalidate();
  // Cancels every task, then tells the delegate and releases it.
  void invalidateAndCancel();
  bool isInvalidated() const;
  // Tasks made and not yet completed.
  std::vector<std::shared_ptr<URLSessionTask>> allTasks() const;
  // The same by kind, handed over on the delegate queue.
  using TaskLists = Completion<std::vector<std::shared_ptr<URLSessionDataTask>>,
                               std::vector<std::shared_ptr<URLSessionUploadTask>>,
                               std::vector<std::shared_ptr<URLSessionDownloadTask>>>;
  void getTasks(TaskLists completion);

 private:
  friend class URLSessionTask;
  friend class URLSessionDownloadTask;
  friend class SessionEngine;
  URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
             QueuePtr delegateQueue);
  template <class T>
  std::shared_ptr<T> makeTask(const URLRequest& request);
  // Ends the task with its outcome. A background task's outcome is recorded first; the handler
  // or the delegate hears it on the delegate queue, then the task ends (its record goes).
  void handOver(std::shared_ptr<URLSessionTask> task, ResponsePtr response, Data body,
                std::optional<std::string> downloaded, OptionalError error);
  // Takes the answer of a task whose answer is its head, as it arrives: records a background
  // task's outcome and runs the answer hook, which the end of the task then does not do again.
  void takeAnswerFromHead(URLSessionTask& task, const ResponsePtr& response);
  // Records the outcome of a background task (`downloaded` then names the moved file), runs the
  // session's and the task's answer hooks and tells the answer-seen hook.
  void takeAnswer(URLSessionTask& task, std::optional<std::string> record,
                  URLSessionTask::AnswerHook hook, const ResponsePtr& response,
                  const OptionalError& error, std::optional<std::string>& downloaded);
  void taskEnded(URLSessionTask& task);
  // Background sessions: records a task that starts; makes and runs the unfinished tasks of
  // earlier sessions.
  void taskStarting(URLSessionTask& task);
  void recreateBackgroundTasks();
  void invalidateIfDone();

  const URLSessionConfiguration configuration_;
  const QueuePtr delegateQueue_;
  std::shared_ptr<SessionEngine> engine_;
  // Guards the delegate, the description, the task list and the invalidation flags.
  mutable std::mutex mutex_;
  std::shared_ptr<URLSessionDelegate> delegate_;
  std::string description_;
  std::vector<std::weak_ptr<URLSessionTask>> tasks_;
  bool invalidating_ = false;
  bool invalidated_ = false;
  // Tasks made again from earlier sessions that have not ended yet.
  std::size_t recreatedPending_ = 0;
};

}  // namespace platform::net
