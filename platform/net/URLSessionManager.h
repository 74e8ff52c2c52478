#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPResponseSerializer.h"
#include "platform/net/URLSession.h"

namespace platform::net {

// Runs tasks on a session of its own and hands their serialized results to a completion queue
// (the main queue unless set). Replies are serialized off the main queue. Tasks are returned
// suspended: the caller resumes them. Tasks outlive the manager if it is released.
class URLSessionManager {
 public:
  explicit URLSessionManager(URLSessionConfiguration configuration =
                                 URLSessionConfiguration::defaultSessionConfiguration());
  virtual ~URLSessionManager();
  URLSessionManager(const URLSessionManager&) = delete;
  URLSessionManager& operator=(const URLSessionManager&) = delete;

  const std::shared_ptr<URLSession>& session() const { return session_; }
  std::shared_ptr<HTTPResponseSerializer> responseSerializer() const;
  void setResponseSerializer(std::shared_ptr<HTTPResponseSerializer> serializer);
  QueuePtr completionQueue() const;
  // nullptr restores the main queue.
  void setCompletionQueue(QueuePtr queue);

  // Progress and completion handlers run on the completion queue.
  using ProgressHandler = std::function<void(const URLSessionTask&)>;
  using TaskCompletion = std::function<void(ResponsePtr, Value responseObject, OptionalError)>;
  // Answers where the finished download should go, from its temporary file and the response, or
  // why the file must not be kept (that error ends the task and the file is removed).
  using Destination = std::function<Result<URL>(const URL& temporaryFile, const HTTPURLResponse&)>;
  using DownloadCompletion =
      std::function<void(ResponsePtr, std::optional<URL> filePath, OptionalError)>;

  // `serializer`, when given, reads this task's reply in place of the manager's.
  std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(
      const URLRequest& request, ProgressHandler uploadProgress, ProgressHandler downloadProgress,
      TaskCompletion completion, std::shared_ptr<HTTPResponseSerializer> serializer = nullptr);
  std::shared_ptr<URLSessionUploadTask> uploadTaskWithRequest(const URLRequest& request,
                                                              const std::string& fromFile,
                                                              ProgressHandler progress,
                                                              TaskCompletion completion);
  // The body streams from the request's body stream provider (a multipart request).
  std::shared_ptr<URLSessionUploadTask> uploadTaskWithStreamedRequest(const URLRequest& request,
                                                                      ProgressHandler progress,
                                                                      TaskCompletion completion);
  // The file is moved to the destination, which must lie inside the app home (else
  // kURLErrorCannotCreateFile); it replaces what is there, a link itself rather than what the
  // link names (a folder stays, and the move fails). A response outside 200-299 moves nothing and
  // fails: 404 and 410 with kURLErrorFileDoesNotExist (-1100), others with
  // kURLErrorBadServerResponse (-1011), so an error page never takes the place of the expected
  // file.
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request,
                                                                  ProgressHandler progress,
                                                                  Destination destination,
                                                                  DownloadCompletion completion);

  void invalidateSessionCancelingTasks(bool cancelPendingTasks);

 protected:
  // The identifier of the task a completion serves, set once the task is made (before it can
  // complete).
  using TaskIdentifier = std::shared_ptr<std::atomic<std::uint64_t>>;
  // A reply the serializer refuses fails the task as an error of its transfer does: the task
  // ends with that failure (see lastTaskFailure).
  DataTaskCompletion serializing(
      TaskCompletion completion, TaskIdentifier task,
      std::shared_ptr<HTTPResponseSerializer> serializer = nullptr) const;
  // Names the task to its completion (when given an identifier) and hands its progress to the
  // completion queue.
  void prepare(URLSessionTask& task, const TaskIdentifier& identifier, ProgressHandler upload,
               ProgressHandler download) const;

 private:
  std::shared_ptr<URLSession> session_;
  // Guards the response serializer and the completion queue.
  mutable std::mutex mutex_;
  std::shared_ptr<HTTPResponseSerializer> responseSerializer_;
  QueuePtr completionQueue_;
};

}  // namespace platform::net
