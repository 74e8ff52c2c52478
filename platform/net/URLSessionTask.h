#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionConfiguration.h"

namespace platform::net {

class URLSession;
class SessionEngine;

enum class URLSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

using ResponsePtr = std::shared_ptr<const HTTPURLResponse>;
// The handler of a resumed task is called exactly once, on the delegate queue; a task released
// without ever being resumed gives its handler up uncalled.
// Data and upload tasks: the body (nullopt on failure), the response (null when none arrived)
// and the error.
using DataTaskCompletion = Completion<std::optional<Data>, ResponsePtr, OptionalError>;
// Download tasks: the downloaded file (removed once the handler returns, so move it away), the
// response and the error.
using DownloadTaskCompletion = Completion<std::optional<URL>, ResponsePtr, OptionalError>;

// One transfer of a URLSession. Made suspended; resume() starts it. All methods are thread-safe;
// handlers and delegate calls run on the session's delegate queue.
class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
 public:
  enum class Kind { Data, Upload, Download };
  virtual ~URLSessionTask();

  Kind kind() const { return kind_; }
  std::uint64_t taskIdentifier() const { return identifier_; }
  const URLRequest& originalRequest() const { return original_; }
  URLRequest currentRequest() const;
  ResponsePtr response() const;
  OptionalError error() const;
  URLSessionTaskState state() const { return state_.load(); }
  std::shared_ptr<URLSession> session() const { return session_; }

  std::int64_t countOfBytesReceived() const { return received_.load(); }
  std::int64_t countOfBytesExpectedToReceive() const { return expectedToReceive_.load(); }
  std::int64_t countOfBytesSent() const { return sent_.load(); }
  std::int64_t countOfBytesExpectedToSend() const { return expectedToSend_.load(); }
  // Progress of the receiving side (the sending side for uploads before a response), 0 to 1;
  // 0 while the total is unknown.
  double fractionCompleted() const;

  std::string taskDescription() const;
  void setTaskDescription(std::string description);
  // The client's hint from 0 (low) to 1 (high), 0.5 by default; kept, transfers are not ordered
  // by it.
  float priority() const { return priority_.load(); }
  void setPriority(float priority) { priority_ = std::clamp(priority, 0.0f, 1.0f); }

  // Called on the delegate queue as bytes go out or come in (at most one call queued at a time).
  using ProgressHandler = std::function<void(URLSessionTask&)>;
  void setUploadProgressHandler(ProgressHandler handler);
  void setDownloadProgressHandler(ProgressHandler handler);

  // Called once, on the thread where the transfer ended (the network thread), with the answer
  // (null when none came) and the failure, before the outcome is queued for the handler or the
  // delegate: what must not wait behind the delegate queue's other work, such as removing an
  // upload the server took so that a process ended meanwhile cannot send it again, is done here.
  // Keep it short: other transfers wait for it.
  using AnswerHook = std::function<void(const ResponsePtr& response, const OptionalError& error)>;
  void setAnswerHook(AnswerHook hook);

  // The task is an upload whose answer is its status line and headers. The head of a final answer
  // is the answer as soon as it arrives: a background task's outcome is recorded and the answer
  // hook runs then, with no error. Then the task ends with that answer and no error, whatever
  // becomes of the body: it takes in at most `body`'s bytes of it within its seconds (none by
  // default), and a body that stalls, never ends, inflates or is cut holds nothing up. A
  // redirect's body is not read either. Set before resume().
  void setAnswerFromHead(AnswerBody body = AnswerBody::none());

  // Starts the task or continues a suspended one.
  void resume();
  // Pauses the transfer; time-outs do not run while suspended.
  void suspend();
  // Ends the task with kURLErrorCancelled (its handler still runs once).
  void cancel();

 protected:
  URLSessionTask(Kind kind, std::shared_ptr<URLSession> session, URLRequest request);

 private:
  friend class SessionEngine;
  friend class URLSession;
  friend class URLSessionDownloadTask;

  const Kind kind_;
  const std::uint64_t identifier_;
  std::shared_ptr<URLSession> session_;  // released when the task completes
  const URLRequest original_;
  std::atomic<URLSessionTaskState> state_{URLSessionTaskState::Suspended};
  std::atomic<float> priority_{0.5f};
  std::atomic<std::int64_t> received_{0}, expectedToReceive_{-1}, sent_{0}, expectedToSend_{-1};

  // Guards the request, reply, handlers and upload or resume sources below.
  mutable std::mutex mutex_;
  URLRequest current_;
  ResponsePtr response_;
  OptionalError error_;
  std::string description_;
  ProgressHandler uploadProgress_;
  ProgressHandler downloadProgress_;
  AnswerHook answerHook_;
  std::optional<AnswerBody> answerFromHead_;
  // The answer was taken from its head (recorded, its hook run); the end hands over only.
  bool answerTaken_ = false;
  DataTaskCompletion dataCompletion_;
  DownloadTaskCompletion downloadCompletion_;
  bool started_ = false;
  std::optional<std::string> uploadFile_;
  std::optional<Data> uploadData_;
  // A resumed download: the partial file and its length.
  std::optional<std::string> resumeFile_;
  std::uint64_t resumeOffset_ = 0;
  std::optional<URLRequest> resumeRequest_;
  // The error the task ends with as soon as it starts, running nothing: resume data that is not
  // valid, a background task whose record cannot be kept.
  OptionalError failsAtStart_;
  // A background session's task: the name of its record while it runs, whether an earlier
  // session started it, and whether its outcome was recorded by an earlier session.
  std::optional<std::string> backgroundRecord_;
  bool recreated_ = false;
  bool outcomeRecorded_ = false;
  std::atomic<bool> progressQueued_{false};
  std::atomic<bool> uploadProgressQueued_{false};
  std::int64_t reportedSent_ = 0;
  std::int64_t reportedReceived_ = 0;
};

class URLSessionDataTask : public URLSessionTask {
 public:
  URLSessionDataTask(std::shared_ptr<URLSession> session, URLRequest request,
                     Kind kind = Kind::Data)
      : URLSessionTask(kind, std::move(session), std::move(request)) {}
};

class URLSessionUploadTask : public URLSessionDataTask {
 public:
  URLSessionUploadTask(std::shared_ptr<URLSession> session, URLRequest request)
      : URLSessionDataTask(std::move(session), std::move(request), Kind::Upload) {}
};

// User-info key of the resume data in the cancellation error of a download cancelled with
// cancelByProducingResumeData.
inline constexpr const char* kURLSessionDownloadTaskResumeData =
    "NSURLSessionDownloadTaskResumeData";

class URLSessionDownloadTask : public URLSessionTask {
 public:
  URLSessionDownloadTask(std::shared_ptr<URLSession> session, URLRequest request)
      : URLSessionTask(Kind::Download, std::move(session), std::move(request)) {}

  // Cancels the download and keeps what arrived so far. The handler (on the delegate queue)
  // gets data for URLSession::downloadTaskWithResumeData, or nullopt when the download cannot
  // be resumed (nothing received yet, or the server named no ETag or Last-Modified validator).
  void cancelByProducingResumeData(std::function<void(std::optional<Data>)> handler);
};

}  // namespace platform::net
