/*
 * Runs data, upload and download transfers over a URL connection. resume() builds the connection
 * with a relay as its delegate, and the relay queues every event on the task's own serial queue,
 * where the connectionDid... methods collect the response and the body. The end of the load or a
 * failure leads to complete(), which reports to the answer hook, then the handler, then the
 * session if it still exists. A download overrides the data, completion and cancel steps so that
 * the body goes to a file. Request, error, description, hook and connection are shared between
 * threads under mutex_, while the cancelled flag and the body rely on the serial queue instead.
 */
#include "kits/core/CRKURLSessionTasks.h"

#include <cstdio>

#include "kits/core/DZDApplication.h"
#include "platform/foundation/UUID.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"

namespace {

using platform::net::HTTPURLResponse;

// Moves the connection's events (main run loop) onto the task's queue, in arrival order.
class ConnectionRelay : public platform::net::URLConnectionDelegate {
 public:
  explicit ConnectionRelay(std::shared_ptr<CRKURLSessionDataTask> task) : task_(std::move(task)) {}
  void didReceiveResponse(platform::net::URLConnection&, const HTTPURLResponse& response) override {
    // The block runs after this call has returned, so it needs a response of its own rather than
    // the caller's reference.
    auto copy = std::make_shared<HTTPURLResponse>(response);
    task_->queue()->async([task = task_, copy] { task->connectionDidReceiveResponse(*copy); });
  }
  void didReceiveData(platform::net::URLConnection&, const platform::Data& data) override {
    task_->queue()->async([task = task_, data] { task->connectionDidReceiveData(data); });
  }
  void didFailWithError(platform::net::URLConnection&, const platform::Error& error) override {
    task_->queue()->async([task = task_, error] { task->connectionDidFail(error); });
  }
  void didFinishLoading(platform::net::URLConnection&) override {
    task_->queue()->async([task = task_] { task->connectionDidFinish(); });
  }

 private:
  // Strong, so the task stays alive as long as the relay does; each queued block also holds its
  // own reference.
  std::shared_ptr<CRKURLSessionDataTask> task_;
};

}  // namespace

// Tasks must be owned by a shared_ptr, because resume() and cancel() call shared_from_this().
std::shared_ptr<CRKURLSessionDataTask> CRKURLSessionDataTask::task() {
  return std::make_shared<CRKURLSessionDataTask>();
}

CRKURLSessionDataTask::CRKURLSessionDataTask()
    : queue_(platform::DispatchQueue::serial("vir.ezevirevadu.URLSessionTask")) {}

void CRKURLSessionDataTask::resume() {
  auto self = std::static_pointer_cast<CRKURLSessionDataTask>(shared_from_this());
  queue_->async([self] {
    std::shared_ptr<platform::net::URLConnection> connection;
    {
      std::lock_guard lock(self->mutex_);
      // A second resume() finds the connection already made and does nothing, so one task loads at
      // most once.
      if (self->connection_) return;
      self->connection_ = platform::net::URLConnection::connectionWithRequest(
          self->originalRequest_, std::make_shared<ConnectionRelay>(self), false);
      connection = self->connection_;
    }
    // Started after the lock is released, since mutex_ is not recursive and connection() or
    // error() would block on it.
    connection->start();
  });
}

void CRKURLSessionDataTask::cancel() {
  if (auto running = connection()) running->cancel();
  // Nothing follows a cancel: events already queued find the task cancelled.
  auto self = std::static_pointer_cast<CRKURLSessionDataTask>(shared_from_this());
  queue_->async([self] { self->cancelled(); });
}

// Runs behind the events queued before it; those queued after it see cancelled_ and return early.
void CRKURLSessionDataTask::cancelled() {
  cancelled_ = true;
  if (completion_) completion_.drop();
}

void CRKURLSessionDataTask::complete() {
  if (cancelled_) return;
  runAnswerHook();
  if (completion_) completion_(received_, response_, error());
  if (auto session = delegate()) session->taskDidCompleteWithError(*this, error());
}

platform::net::URLRequest CRKURLSessionDataTask::originalRequest() const {
  std::lock_guard lock(mutex_);
  return originalRequest_;
}

// Set this before resume(), whose queued block builds the connection from originalRequest_.
void CRKURLSessionDataTask::setOriginalRequest(platform::net::URLRequest request) {
  std::lock_guard lock(mutex_);
  originalRequest_ = request;
  currentRequest_ = std::move(request);
}

platform::net::URLRequest CRKURLSessionDataTask::currentRequest() const {
  std::lock_guard lock(mutex_);
  return currentRequest_;
}

std::shared_ptr<const HTTPURLResponse> CRKURLSessionDataTask::response() const { return response_; }

platform::OptionalError CRKURLSessionDataTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void CRKURLSessionDataTask::setError(platform::OptionalError error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::string CRKURLSessionDataTask::taskDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void CRKURLSessionDataTask::setTaskDescription(std::string description) {
  std::lock_guard lock(mutex_);
  description_ = std::move(description);
}

void CRKURLSessionDataTask::setAnswerHook(AnswerHook hook) {
  std::lock_guard lock(mutex_);
  answerHook_ = std::move(hook);
}

// Moving the hook out under the lock makes it run once. It is called unlocked because error()
// takes the same mutex.
void CRKURLSessionDataTask::runAnswerHook() {
  AnswerHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = std::move(answerHook_);
  }
  if (hook) hook(response_, error());
}

std::shared_ptr<platform::net::URLConnection> CRKURLSessionDataTask::connection() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

void CRKURLSessionDataTask::connectionDidReceiveResponse(const HTTPURLResponse& response) {
  if (cancelled_) return;
  if (auto session = delegate()) session->taskDidReceiveResponse(*this, response);
  response_ = std::make_shared<HTTPURLResponse>(response);
}

void CRKURLSessionDataTask::connectionDidReceiveData(const platform::Data& data) {
  if (cancelled_) return;
  // received_ stays empty until the first bytes arrive, so a handler can tell no body from a body.
  // Chunks of 3 and then 5 bytes leave 8 bytes here.
  if (!received_) received_.emplace();
  received_->append(data);
  if (auto session = delegate()) session->taskDidReceiveData(*this, data);
}

void CRKURLSessionDataTask::connectionDidFail(const platform::Error& error) {
  // Stored first, because complete() reads the outcome back through error().
  setError(error);
  complete();
}

std::shared_ptr<CRKURLSessionUploadTask> CRKURLSessionUploadTask::task() {
  return std::make_shared<CRKURLSessionUploadTask>();
}

std::shared_ptr<CRKURLSessionDownloadTask> CRKURLSessionDownloadTask::task() {
  return std::make_shared<CRKURLSessionDownloadTask>();
}

// The stream is built from target_, so target_ has to stay declared before stream_ in the class.
CRKURLSessionDownloadTask::CRKURLSessionDownloadTask()
    : target_(platform::URL::fileURLWithPath(platform::Sandbox::tmp() + "/" +
                                             platform::UUID().UUIDString())),
      stream_(std::make_shared<platform::net::FileOutputStream>(target_.path())) {}

// Closes the file of a task that was cancelled or dropped before complete() could do it.
CRKURLSessionDownloadTask::~CRKURLSessionDownloadTask() {
  if (stream_) stream_->close();
}

// Replaces the base version, so received_ stays empty and the session gets no data calls for a
// download.
void CRKURLSessionDownloadTask::connectionDidReceiveData(const platform::Data& data) {
  if (isCancelled()) return;
  writeDataToStream(data);
}

void CRKURLSessionDownloadTask::writeDataToStream(const platform::Data& data) {
  if (!opened_) {
    // Set before the attempt, so the stream is opened at most once even if open() fails.
    opened_ = true;
    if (!stream_->open()) return completeForError();
  }
  bool failed = false;
  DZDEnumerateDataByteRanges(data, [&](const std::uint8_t* bytes, DZDByteRange range, bool*) {
    if (stream_->write(bytes + range.location, range.length) < 0) failed = true;
  });
  if (failed) completeForError();
}

void CRKURLSessionDownloadTask::completeForError() {
  stream_->close();
  if (auto running = connection()) running->cancel();
  // An error already recorded is kept; the generic one only fills the gap.
  if (!error()) setError(platform::Error(kCRKURLSessionDownloadTaskErrorDomain, -1));
  complete();
}

void CRKURLSessionDownloadTask::cancelled() {
  CRKURLSessionDataTask::cancelled();
  if (downloadCompletion_) downloadCompletion_.drop();
}

void CRKURLSessionDownloadTask::complete() {
  // Closed before anyone is given the location, so the handler and the session find the file no
  // longer being written.
  stream_->close();
  if (isCancelled()) return;
  runAnswerHook();
  platform::OptionalError failure = error();
  // The handler gets the location even on failure and has to check the error; the session hears of
  // the location only on success, and before the completion call.
  if (downloadCompletion_) downloadCompletion_(target_, response_, failure);
  auto session = delegate();
  if (!session) return;
  if (!failure) session->downloadTaskDidFinishDownloadingToURL(*this, target_);
  session->taskDidCompleteWithError(*this, failure);
}

void CRKURLSessionDownloadTask::cleanup() { platform::FileIO::remove(target_.path()); }
