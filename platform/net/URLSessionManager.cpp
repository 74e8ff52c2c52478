/*
 * Runs tasks on one URLSession, does the serializing or the file move inside the session's
 * callback, and sends only the caller's handlers to the completion queue. Data and upload tasks
 * share a path: a cell for the task number is made, serializing() wraps the completion around it,
 * the session makes the task, and prepare() fills the cell and attaches progress. Downloads use a
 * closure of their own that validates the response and moves the file. Serializer and queue are
 * read under the mutex when a task is made, so the setters affect later tasks only.
 */
#include "platform/net/URLSessionManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/net/URLErrors.h"
#include "platform/net/UnfinishedTasks.h"

namespace platform::net {

namespace {

// Moves the downloaded file, both in the home, beneath the held home (FileIO::move); replaces
// what is at the target (a link or a FIFO included, not a folder).
OptionalError moveFile(const std::string& from, const std::string& to, const std::string& url) {
  auto failure = FileIO::move(from, to);
  // An empty answer means success; any failure becomes kURLErrorCannotCreateFile with the cause in
  // its text.
  if (!failure) return std::nullopt;
  return makeURLError(
      kURLErrorCannotCreateFile, url,
      "The file could not be moved to \"" + to + "\": " + failure->localizedDescription());
}

}  // namespace

URLSessionManager::URLSessionManager(URLSessionConfiguration configuration)
    : session_(URLSession::sessionWithConfiguration(std::move(configuration))),
      responseSerializer_(JSONResponseSerializer::serializer()) {}

// Nothing is cancelled here. The task closures capture shared pointers and copies, not the
// manager, so they still work after it is gone.
URLSessionManager::~URLSessionManager() = default;

std::shared_ptr<HTTPResponseSerializer> URLSessionManager::responseSerializer() const {
  std::lock_guard lock(mutex_);
  return responseSerializer_;
}

void URLSessionManager::setResponseSerializer(std::shared_ptr<HTTPResponseSerializer> serializer) {
  std::lock_guard lock(mutex_);
  responseSerializer_ = std::move(serializer);
}

QueuePtr URLSessionManager::completionQueue() const {
  std::lock_guard lock(mutex_);
  // A null member stands for the main queue and is resolved at each read.
  return completionQueue_ ? completionQueue_ : DispatchQueue::main();
}

void URLSessionManager::setCompletionQueue(QueuePtr queue) {
  std::lock_guard lock(mutex_);
  completionQueue_ = std::move(queue);
}

DataTaskCompletion URLSessionManager::serializing(
    TaskCompletion completion, TaskIdentifier task,
    std::shared_ptr<HTTPResponseSerializer> serializer) const {
  // Both getters lock mutex_ themselves and std::mutex is not recursive, so this must not be
  // called with the lock held.
  if (!serializer) serializer = responseSerializer();
  auto queue = completionQueue();
  // The closure is mutable so that the completion can be moved out of it, which makes it good for
  // one call only.
  return [serializer, queue, task = std::move(task), completion = std::move(completion)](
             std::optional<Data> data, ResponsePtr response, OptionalError error) mutable {
    Value object;
    // A transfer error is passed on as it is, without asking the serializer; the object then stays
    // a default Value.
    if (!error) {
      // The body is handed over, not copied.
      auto result =
          serializer->responseObjectForResponse(response.get(), std::move(data).value_or(Data()));
      if (result.ok()) {
        object = std::move(result.value());
      } else {
        error = result.error();
        // The number is read only now, through the shared cell, because this closure was built
        // before its task existed.
        taskReplyRefused(task->load(), *error);
      }
    }
    // Tested after serializing, so a refused reply is still reported through taskReplyRefused when
    // the caller gave no completion.
    if (!completion) return;
    // The completion moves to its queue and ends there: what it holds (often a screen) must not be
    // released on the session's queue.
    queue->async([completion = std::move(completion), response, object = std::move(object),
                  error]() mutable { completion(response, std::move(object), error); });
  };
}

void URLSessionManager::prepare(URLSessionTask& task, const TaskIdentifier& identifier,
                                ProgressHandler upload, ProgressHandler download) const {
  // Downloads pass no cell, as their closure never asks for the task's number.
  if (identifier) identifier->store(task.taskIdentifier());
  auto queue = completionQueue();
  auto hop = [queue](ProgressHandler handler) -> URLSessionTask::ProgressHandler {
    // An empty handler must stay empty: wrapped, it would look set and throw
    // std::bad_function_call when run.
    if (!handler) return nullptr;
    return [queue, handler](URLSessionTask& task) {
      // The strong reference keeps the task alive until the queued handler runs. The handler sees
      // the task as it is by then, which may be further on than when the progress was raised.
      auto self = task.shared_from_this();
      queue->async([handler, self] { handler(*self); });
    };
  };
  task.setUploadProgressHandler(hop(std::move(upload)));
  task.setDownloadProgressHandler(hop(std::move(download)));
}

std::shared_ptr<URLSessionDataTask> URLSessionManager::dataTaskWithRequest(
    const URLRequest& request, ProgressHandler uploadProgress, ProgressHandler downloadProgress,
    TaskCompletion completion, std::shared_ptr<HTTPResponseSerializer> serializer) {
  // The session wants the completion while making the task, and the task's number exists only
  // afterwards; this cell bridges the two.
  auto identifier = std::make_shared<std::atomic<std::uint64_t>>();
  auto task = session_->dataTaskWithRequest(
      request, serializing(std::move(completion), identifier, std::move(serializer)));
  prepare(*task, identifier, std::move(uploadProgress), std::move(downloadProgress));
  return task;
}

std::shared_ptr<URLSessionUploadTask> URLSessionManager::uploadTaskWithRequest(
    const URLRequest& request, const std::string& fromFile, ProgressHandler progress,
    TaskCompletion completion) {
  auto identifier = std::make_shared<std::atomic<std::uint64_t>>();
  auto task = session_->uploadTaskWithRequest(request, fromFile,
                                              serializing(std::move(completion), identifier));
  // Only the sending side reports progress; the null leaves the answer's side without a handler.
  prepare(*task, identifier, std::move(progress), nullptr);
  return task;
}

std::shared_ptr<URLSessionUploadTask> URLSessionManager::uploadTaskWithStreamedRequest(
    const URLRequest& request, ProgressHandler progress, TaskCompletion completion) {
  auto identifier = std::make_shared<std::atomic<std::uint64_t>>();
  auto task = session_->uploadTaskWithStreamedRequest(
      request, serializing(std::move(completion), identifier));
  prepare(*task, identifier, std::move(progress), nullptr);
  return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSessionManager::downloadTaskWithRequest(
    const URLRequest& request, ProgressHandler progress, Destination destination,
    DownloadCompletion completion) {
  auto serializer = responseSerializer();
  auto queue = completionQueue();
  auto finish = [serializer, queue, destination = std::move(destination),
                 completion = std::move(completion)](std::optional<URL> location,
                                                     ResponsePtr response, OptionalError error) {
    std::optional<URL> moved;
    if (!error && response) {
      // The serializer only judges the response here, with an empty body, because the content is
      // in the file and is not parsed.
      if (auto invalid = serializer->validateResponse(response.get(), Data())) {
        int status = response->statusCode();
        // Reached only for a response the serializer refused: a 404 becomes
        // kURLErrorFileDoesNotExist carrying status 404, while a refused 500 keeps the
        // serializer's own error.
        error = status == 404 || status == 410
                    ? makeURLError(kURLErrorFileDoesNotExist, response->url().absoluteString(),
                                   std::nullopt, status)
                    : *invalid;
      }
    }
    // Without a destination nothing is moved, and the completion gets neither a path nor an error
    // even when the download succeeded.
    if (!error && location && destination) {
      // The destination is asked inside the session's callback, not on the completion queue, so
      // the move is over before the completion is queued.
      Result<URL> target = destination(*location, *response);
      // The entry itself: a link there is replaced by the file, never written through.
      auto checked = Sandbox::checkedEntry(target ? target->path() : "");
      // The destination's own error comes first; the sandbox result counts only when there is a
      // target.
      if (!target) {
        error = target.error();
      } else if (!target->isFileURL() || !checked.ok()) {
        error = makeURLError(kURLErrorCannotCreateFile, response->url().absoluteString(),
                             "The download destination \"" + target->absoluteString() +
                                 "\" is outside the app's folders.");
      } else {
        // The checked path is used both for the move and for the reported URL, so the completion
        // learns the place that was written.
        error = moveFile(location->path(), checked.value(), response->url().absoluteString());
        if (!error) moved = URL::fileURLWithPath(checked.value());
      }
    }
    if (!completion) return;
    // A path is set only after a successful move, so path and error never arrive together.
    queue->async([completion, response, moved, error] { completion(response, moved, error); });
  };
  auto task = session_->downloadTaskWithRequest(request, std::move(finish));
  prepare(*task, nullptr, nullptr, std::move(progress));
  return task;
}

// Either branch leaves session_ in place and no method replaces it, so new work after this call
// needs a new manager.
void URLSessionManager::invalidateSessionCancelingTasks(bool cancelPendingTasks) {
  if (cancelPendingTasks) {
    session_->invalidateAndCancel();
  } else {
    session_->finishTasksAndInvalidate();
  }
}

}  // namespace platform::net
