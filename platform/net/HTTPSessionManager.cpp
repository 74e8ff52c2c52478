/*
 * Connects request building, data tasks and reply handlers. Each verb method resolves its URL
 * string, has the current request serializer build the request, and passes the result to run,
 * which either reports the build error or starts the task. The request serializer may be swapped
 * between calls, so its pointer is guarded by the mutex; the base URL is set only in the
 * constructor and is read without a lock.
 */
#include "platform/net/HTTPSessionManager.h"

namespace platform::net {

std::shared_ptr<HTTPSessionManager> HTTPSessionManager::manager() {
  return std::make_shared<HTTPSessionManager>();
}

HTTPSessionManager::HTTPSessionManager(std::optional<URL> baseURL,
                                       URLSessionConfiguration configuration)
    : URLSessionManager(std::move(configuration)),
      requestSerializer_(HTTPRequestSerializer::serializer()) {
  // "http://host/api" means the folder "http://host/api/", so "x" resolves below it.
  if (baseURL && !baseURL->path().empty() && !baseURL->absoluteString().ends_with("/")) {
    // A base that does not parse with the added slash is kept as it was given.
    if (auto folder = URL::fromString(baseURL->absoluteString() + "/")) baseURL = folder;
  }
  baseURL_ = std::move(baseURL);
}

// Returns a shared reference taken under the lock, so a request being built keeps its serializer
// even if another thread replaces it meanwhile.
std::shared_ptr<HTTPRequestSerializer> HTTPSessionManager::requestSerializer() const {
  std::lock_guard lock(mutex_);
  return requestSerializer_;
}

void HTTPSessionManager::setRequestSerializer(std::shared_ptr<HTTPRequestSerializer> serializer) {
  std::lock_guard lock(mutex_);
  requestSerializer_ = std::move(serializer);
}

// Text that cannot be resolved is returned unchanged, which leaves it to the request serializer to
// accept or refuse it.
std::string HTTPSessionManager::resolve(const std::string& URLString) const {
  if (!baseURL_) return URLString;
  auto url = URL::fromString(URLString, *baseURL_);
  return url ? url->absoluteString() : URLString;
}

// Takes the build result whole, so the verb methods need no error handling of their own. A failed
// build returns null and posts the failure to the completion queue, where handlers of sent
// requests run too.
std::shared_ptr<URLSessionDataTask> HTTPSessionManager::run(
    Result<URLRequest> request, ProgressHandler uploadProgress, ProgressHandler downloadProgress,
    Success success, Failure failure, std::shared_ptr<HTTPResponseSerializer> serializer) {
  if (!request) {
    if (failure)
      completionQueue()->async([failure, error = request.error()] { failure(nullptr, error); });
    return nullptr;
  }
  // The completion handler must pass on the task, but the task exists only after the handler has
  // been handed over. The holder is therefore captured empty and filled afterwards. It is weak so
  // that the handler does not own the task, which would be a cycle if the task kept its handler.
  auto holder = std::make_shared<std::weak_ptr<URLSessionDataTask>>();
  auto task = dataTaskWithRequest(
      request.value(), std::move(uploadProgress), std::move(downloadProgress),
      [holder, success, failure](ResponsePtr, Value object, OptionalError error) {
        // Keeps the task alive while the handler runs. If its last owner has already let go, the
        // handler receives a null task.
        auto task = holder->lock();
        if (error) {
          if (failure) failure(task.get(), *error);
        } else if (success) {
          success(task.get(), std::move(object));
        }
      },
      std::move(serializer));
  *holder = task;
  // The task starts only once the holder is filled; started earlier, it could complete on another
  // thread and find the holder empty.
  task->resume();
  return task;
}

std::shared_ptr<URLSessionDataTask> HTTPSessionManager::GET(
    const std::string& URLString, const Value& parameters, ProgressHandler downloadProgress,
    Success success, Failure failure, std::shared_ptr<HTTPResponseSerializer> serializer) {
  return run(requestSerializer()->requestWithMethod("GET", resolve(URLString), parameters), nullptr,
             std::move(downloadProgress), std::move(success), std::move(failure),
             std::move(serializer));
}

std::shared_ptr<URLSessionDataTask> HTTPSessionManager::POST(const std::string& URLString,
                                                             const Value& parameters,
                                                             ProgressHandler uploadProgress,
                                                             Success success, Failure failure) {
  return run(requestSerializer()->requestWithMethod("POST", resolve(URLString), parameters),
             std::move(uploadProgress), nullptr, std::move(success), std::move(failure));
}

// The body function runs during this call, before any task exists. An error it returns reaches the
// failure handler with a null task.
std::shared_ptr<URLSessionDataTask> HTTPSessionManager::POST(
    const std::string& URLString, const Value& parameters,
    const std::function<OptionalError(MultipartFormData&)>& body, ProgressHandler uploadProgress,
    Success success, Failure failure) {
  return run(requestSerializer()->multipartFormRequestWithMethod("POST", resolve(URLString),
                                                                 parameters, body),
             std::move(uploadProgress), nullptr, std::move(success), std::move(failure));
}

// The request serializer puts these parameters into the query string, as it does for GET, so the
// request carries no body.
std::shared_ptr<URLSessionDataTask> HTTPSessionManager::DELETE(const std::string& URLString,
                                                               const Value& parameters,
                                                               Success success, Failure failure) {
  return run(requestSerializer()->requestWithMethod("DELETE", resolve(URLString), parameters),
             nullptr, nullptr, std::move(success), std::move(failure));
}

// Here the parameters become the body, in the format of the current request serializer; null
// parameters send none.
std::shared_ptr<URLSessionDataTask> HTTPSessionManager::PUT(const std::string& URLString,
                                                            const Value& parameters,
                                                            Success success, Failure failure) {
  return run(requestSerializer()->requestWithMethod("PUT", resolve(URLString), parameters), nullptr,
             nullptr, std::move(success), std::move(failure));
}

}  // namespace platform::net
