#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kits/core/CRKURLSession.h"
#include "platform/net/OutputStream.h"
#include "platform/net/URLConnection.h"

// Our own URL session and its tasks, used while the platform's session classes are not
// registered (see CRKURLSession.h).

// What a task tells its session (each interface extends the one before).
class CRKURLSessionTaskDelegate {
 public:
  virtual ~CRKURLSessionTaskDelegate() = default;
  virtual platform::net::URLRequest willPerformHTTPRedirection(
      CRKURLSessionTask& task, const platform::net::HTTPURLResponse& response,
      platform::net::URLRequest newRequest) {
    return newRequest;
  }
  virtual void taskDidCompleteWithError(CRKURLSessionTask& task,
                                        const platform::OptionalError& error) = 0;
};
class CRKURLSessionDataDelegate : public CRKURLSessionTaskDelegate {
 public:
  virtual void taskDidReceiveResponse(CRKURLSessionTask& task,
                                      const platform::net::HTTPURLResponse& response) = 0;
  virtual void taskDidReceiveData(CRKURLSessionTask& task, const platform::Data& data) = 0;
};
class CRKURLSessionDownloadDelegate : public CRKURLSessionDataDelegate {
 public:
  virtual void downloadTaskDidFinishDownloadingToURL(CRKURLSessionTask& task,
                                                     const platform::URL& location) = 0;
};

// A data task on the connection loader. Its state changes, handler and delegate calls run on its
// serial queue "vir.ezevirevadu.URLSessionTask".
class CRKURLSessionDataTask : public CRKURLSessionTask {
 public:
  static std::shared_ptr<CRKURLSessionDataTask> task();
  CRKURLSessionDataTask();

  Kind kind() const override { return Kind::Data; }
  void resume() override;
  void cancel() override;
  // Calls the handler, then tells the delegate.
  virtual void complete();

  platform::net::URLRequest originalRequest() const override;
  void setOriginalRequest(platform::net::URLRequest request);
  platform::net::URLRequest currentRequest() const override;
  std::shared_ptr<const platform::net::HTTPURLResponse> response() const override;
  platform::OptionalError error() const override;
  void setError(platform::OptionalError error);
  std::string taskDescription() const override;
  void setTaskDescription(std::string description) override;
  // Runs on the task's queue as the connection ends, before the handler.
  void setAnswerHook(AnswerHook hook) override;
  const platform::QueuePtr& queue() const { return queue_; }
  bool invokesDelegate() const { return invokesDelegate_; }
  void setInvokesDelegate(bool invokes) { invokesDelegate_ = invokes; }
  void setCompletionHandler(CRKDataTaskCompletion handler) { completion_ = std::move(handler); }
  void setDelegate(std::weak_ptr<CRKURLSessionDownloadDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  std::shared_ptr<CRKURLSessionDownloadDelegate> delegate() const { return delegate_.lock(); }

  // The connection's events, on the task's queue.
  void connectionDidReceiveResponse(const platform::net::HTTPURLResponse& response);
  virtual void connectionDidReceiveData(const platform::Data& data);
  void connectionDidFail(const platform::Error& error);
  void connectionDidFinish() { complete(); }

 protected:
  std::shared_ptr<platform::net::URLConnection> connection() const;
  // On the task's queue: gives the handler up.
  virtual void cancelled();
  bool isCancelled() const { return cancelled_; }
  // Calls the answer hook (once) with the task's answer.
  void runAnswerHook();
  std::shared_ptr<const platform::net::HTTPURLResponse> response_;
  std::optional<platform::Data> received_;

 private:
  const platform::QueuePtr queue_;
  bool invokesDelegate_ = true;
  // Touched only on queue_.
  bool cancelled_ = false;
  std::weak_ptr<CRKURLSessionDownloadDelegate> delegate_;
  CRKDataTaskCompletion completion_;
  // Guards the request, error, description, answer hook and connection.
  mutable std::mutex mutex_;
  AnswerHook answerHook_;
  platform::net::URLRequest originalRequest_;
  platform::net::URLRequest currentRequest_;
  platform::OptionalError error_;
  std::string description_;
  std::shared_ptr<platform::net::URLConnection> connection_;
};

// Its body streams from a file.
class CRKURLSessionUploadTask : public CRKURLSessionDataTask {
 public:
  static std::shared_ptr<CRKURLSessionUploadTask> task();
  Kind kind() const override { return Kind::Upload; }
};

// Writes the body into a file in the temporary folder (named by a new UUID when the task is
// made), never holding it in memory.
class CRKURLSessionDownloadTask : public CRKURLSessionDataTask {
 public:
  static std::shared_ptr<CRKURLSessionDownloadTask> task();
  CRKURLSessionDownloadTask();
  ~CRKURLSessionDownloadTask() override;

  Kind kind() const override { return Kind::Download; }
  void complete() override;
  void connectionDidReceiveData(const platform::Data& data) override;
  const platform::URL& temporaryFileURL() const { return target_; }
  // Opens the stream on first use and writes each range of the data with one write.
  void writeDataToStream(const platform::Data& data);
  // A failed write: ends the task with kCRKURLSessionDownloadTaskErrorDomain -1.
  void completeForError();
  // Removes the file.
  void cleanup();
  void setDownloadCompletionHandler(CRKDownloadTaskCompletion handler) {
    downloadCompletion_ = std::move(handler);
  }

 protected:
  void cancelled() override;

 private:
  platform::URL target_;
  std::shared_ptr<platform::net::FileOutputStream> stream_;
  bool opened_ = false;
  CRKDownloadTaskCompletion downloadCompletion_;
};

// Our own session: the delegate of its tasks, keeping the unfinished ones in its task set on the
// serial queue "vir.ezevirevadu.URLSession". Session-delegate calls run as operations on the
// delegate queue; task handlers run on each task's queue.
class CRKConnectionURLSession final : public CRKURLSession, public CRKURLSessionDownloadDelegate {
 public:
  CRKConnectionURLSession(std::shared_ptr<CRKURLSessionConfiguration> configuration,
                          std::shared_ptr<CRKURLSessionDelegate> delegate,
                          std::shared_ptr<platform::OperationQueue> delegateQueue);

  bool isPlatform() const override { return false; }
  std::shared_ptr<CRKURLSessionDelegate> delegate() const override;
  std::shared_ptr<platform::OperationQueue> delegateQueue() const override {
    return delegateQueue_;
  }
  std::shared_ptr<CRKURLSessionConfiguration> configuration() const override {
    return configuration_;
  }
  std::string sessionDescription() const override;
  void setSessionDescription(std::string description) override;
  const platform::QueuePtr& queue() const { return queue_; }
  // The tasks not yet finished.
  std::size_t taskSetCount() const;

  std::shared_ptr<CRKURLSessionTask> dataTaskWithRequest(
      const platform::net::URLRequest& request, CRKDataTaskCompletion completion = {}) override;
  std::shared_ptr<CRKURLSessionTask> uploadTaskWithRequest(
      const platform::net::URLRequest& request, const std::string& fromFile,
      CRKDataTaskCompletion completion = {}) override;
  std::shared_ptr<CRKURLSessionTask> downloadTaskWithRequest(
      const platform::net::URLRequest& request, CRKDownloadTaskCompletion completion = {}) override;
  void invalidateAndCancel() override;
  void finishTasksAndInvalidate() override;
  // Three empty lists, on the delegate queue (at once without one).
  void getTasksWithCompletionHandler(TaskLists completion) override;

  void configureTask(const std::shared_ptr<CRKURLSessionDataTask>& task,
                     platform::net::URLRequest request,
                     const std::function<void(platform::net::URLRequest&)>& block);
  bool shouldInvokeDelegateSelector(CRKURLSessionDelegate::Selector selector,
                                    CRKURLSessionTask& task) const;
  void removeTaskFromSet(CRKURLSessionTask& task);

  void taskDidReceiveResponse(CRKURLSessionTask& task,
                              const platform::net::HTTPURLResponse& response) override;
  void taskDidReceiveData(CRKURLSessionTask& task, const platform::Data& data) override;
  void downloadTaskDidFinishDownloadingToURL(CRKURLSessionTask& task,
                                             const platform::URL& location) override;
  void taskDidCompleteWithError(CRKURLSessionTask& task,
                                const platform::OptionalError& error) override;

 private:
  void onDelegateQueue(std::function<void(CRKURLSessionDelegate&)> call,
                       std::function<void()> after = {});

  const std::shared_ptr<CRKURLSessionConfiguration> configuration_;
  const std::shared_ptr<platform::OperationQueue> delegateQueue_;
  const platform::QueuePtr queue_;
  // Guards the delegate and description.
  mutable std::mutex mutex_;
  std::shared_ptr<CRKURLSessionDelegate> delegate_;
  std::string description_;
  // Touched only on queue_.
  std::set<std::shared_ptr<CRKURLSessionTask>> taskSet_;
};
