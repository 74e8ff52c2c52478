/*
 * Sends one HTTP request per connection and hands the outcome to a completion handler on the main
 * thread. The requestWithUrl overloads build the request, and start() registers the connection
 * with a shared delegate before resuming its task. The delegate passes the task's events to that
 * connection, which gathers response, body and timings under mutex_ until didComplete() hands them
 * on. The atomic active_ settles the race with cancel(): an answer that finds it cleared is
 * dropped. The same delegate judges server certificates, by the URL the request was made for.
 */
#include "ads/core/server/VVAdURLConnection.h"

#include <cstdio>
#include <unordered_map>

#include "ads/core/VVAdSettings.h"
#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/net/LimitedURLSession.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionDelegate.h"
#include "platform/net/URLSessionTask.h"

namespace {

std::atomic<bool> sslValidationDisabled{false};

double now() { return platform::Clock::current()->uptime(); }

// Six decimals for the log, so 8 becomes "8.000000"; snprintf cuts longer text to the buffer.
std::string seconds(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

}  // namespace

// Hands each task's events to its connection, which it keeps alive while the task runs.
class VVAdURLConnection::SessionDelegate final : public platform::net::URLSessionDelegate {
 public:
  // Must come before the task is resumed, or an early event would find no connection and be lost.
  void add(std::uint64_t task, std::shared_ptr<VVAdURLConnection> connection) {
    std::lock_guard lock(mutex_);
    running_[task] = std::move(connection);
  }
  // Copies the pointer under the lock, so the caller can use the connection unlocked and it
  // outlives an erased entry. Null for a task that is unknown or already completed.
  std::shared_ptr<VVAdURLConnection> find(std::uint64_t task, bool remove = false) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(task);
    if (it == running_.end()) return nullptr;
    auto connection = it->second;
    if (remove) running_.erase(it);
    return connection;
  }

  // Server trust comes as a challenge about its task, so the decision can read the URL the
  // request was made for rather than the host a redirect led to.
  bool handlesServerTrust() const override { return true; }
  bool wantsTaskChallenges() const override { return true; }
  void didReceiveChallenge(platform::net::URLSessionTask& task,
                           const platform::net::URLAuthenticationChallenge& challenge,
                           platform::net::ChallengeAnswer answer) override {
    using platform::net::URLSessionAuthChallengeDisposition;
    const auto& space = challenge.protectionSpace;
    if (space.authenticationMethod != platform::net::kURLAuthenticationMethodServerTrust ||
        !space.serverTrust) {
      return answer(URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    }
    if (VVAdURLConnection::acceptsServerTrust(task.originalRequest().url(), *space.serverTrust)) {
      return answer(URLSessionAuthChallengeDisposition::UseCredential,
                    platform::net::URLCredential::forTrust());
    }
    // Refusing ends the request with an error, so the handler still gets its answer.
    answer(URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
  }
  void didReceiveResponse(platform::net::URLSessionDataTask& task,
                          const platform::net::HTTPURLResponse& response) override {
    if (auto connection = find(task.taskIdentifier())) connection->didReceiveResponse(response);
  }
  void didReceiveData(platform::net::URLSessionDataTask& task,
                      const platform::Data& data) override {
    if (auto connection = find(task.taskIdentifier())) connection->didReceiveData(data);
  }
  void didCompleteWithError(platform::net::URLSessionTask& task,
                            const platform::OptionalError& error) override {
    // Removing the entry ends the delegate's hold on the connection; from then on the delivery
    // closure keeps it alive.
    if (auto connection = find(task.taskIdentifier(), true)) connection->didComplete(error);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<VVAdURLConnection>> running_;
};

std::shared_ptr<VVAdURLConnection> VVAdURLConnection::requestWithUrl(
    const platform::URL& url, const std::optional<std::string>& method,
    const platform::Value& queryParameters, double timeoutInterval, unsigned /*cachePolicy*/,
    ResponseHandler responseHandler) {
  platform::net::URLRequest request(url);
  request.setValue(VVAdUtility::currentUserAgent(), "User-Agent");
  if (timeoutInterval > 0) {
    // The whole request, not only each wait for the next bytes: a server that drips its reply
    // cannot hold an ad past its time.
    request.setTimeoutInterval(timeoutInterval);
    request.setTimeoutIntervalForResource(timeoutInterval);
  }
  const std::string query = VVAdUtility::createQueryStringFromParameters(queryParameters);
  const std::string httpMethod = method.value_or("GET");
  // Method names are compared exactly, and parameters travel only with these two methods.
  if (httpMethod == "POST") {
    request.setValue("application/x-www-form-urlencoded", "content-type");
    request.setHTTPBody(platform::Data::fromString(query));
    VVAdLog(6, "Debug: curl -d \"" + query + "\" " + url.absoluteString());
  } else if (httpMethod == "GET" && !query.empty()) {
    const std::string& text = url.absoluteString();
    // With the query "a%20b=c", "/ads?x=1" becomes "/ads?x=1&a%20b=c". If the joined text does not
    // parse, the request keeps the URL it was built with.
    if (auto withQuery = platform::URL::fromString(
            text + (text.find('?') != std::string::npos ? "&" : "?") + query)) {
      request.setURL(*withQuery);
    }
  }
  request.setHTTPMethod(httpMethod);
  return initWithAsynchronousRequest(request, std::move(responseHandler));
}

std::shared_ptr<VVAdURLConnection> VVAdURLConnection::requestWithUrl(
    const platform::URL& url, double timeoutInterval, unsigned cachePolicy,
    ResponseHandler responseHandler) {
  return requestWithUrl(url, std::nullopt, {}, timeoutInterval, cachePolicy,
                        std::move(responseHandler));
}

std::shared_ptr<VVAdURLConnection> VVAdURLConnection::requestWithUrl(
    const platform::URL& url, unsigned cachePolicy, ResponseHandler responseHandler) {
  return requestWithUrl(url, 0, cachePolicy, std::move(responseHandler));
}

std::shared_ptr<VVAdURLConnection> VVAdURLConnection::initWithAsynchronousRequest(
    const platform::net::URLRequest& request, ResponseHandler completionHandler) {
  // start() calls shared_from_this(), which throws unless a shared_ptr already owns the object, so
  // a constructor could not do this.
  auto connection = std::make_shared<VVAdURLConnection>();
  connection->start(request, std::move(completionHandler));
  return connection;
}

void VVAdURLConnection::start(const platform::net::URLRequest& request, ResponseHandler handler) {
  // Both statics are created on first use and never freed, so no destructor runs at exit while a
  // task may still report to them.
  static auto* delegate = new std::shared_ptr<SessionDelegate>(std::make_shared<SessionDelegate>());
  static auto* sessions = [] {
    auto configuration = platform::net::URLSessionConfiguration::defaultSessionConfiguration();
    // Gives a request without its own timeout a bound on the whole load, not only on each wait for
    // bytes.
    configuration.timeoutIntervalForResource = configuration.timeoutIntervalForRequest;
    return new platform::net::LimitedURLSession(
        std::move(configuration), *delegate, platform::DispatchQueue::serial("VVAdURLConnection"));
  }();
  // The limit is read anew for each request, so a change affects requests started later and not
  // those running.
  auto session = sessions->sessionFor(platform::Limits::current().replies.adReplyBytes);
  double timeout =
      request.timeoutInterval().value_or(session->configuration().timeoutIntervalForRequest);
  VVAdLog(5, "HTTP load, timeout=" + seconds(timeout) + "s url=" + request.url().absoluteString());
  auto task = session->dataTaskWithRequest(request, nullptr);
  {
    std::lock_guard lock(mutex_);
    completionHandler_ = std::move(handler);
    originalRequest_ = request;
  }
  if (!task) {
    {
      std::lock_guard lock(mutex_);
      // Without the flag the dispatch below would take the request for a cancelled one and drop
      // the error. Latency and duration are reported as 0, as requestStart_ is unset.
      active_ = true;
    }
    dispatchCompletionHandlerWithData(std::nullopt,
                                      platform::Error("Failed to create NSURLConnection", -1));
    return;
  }
  {
    // These fields must be set before the task resumes, because its events arrive on the delegate
    // queue and use them.
    std::lock_guard lock(mutex_);
    task_ = task;
    receivedData_ = {};
    requestStart_ = now();
    active_ = true;
  }
  (*delegate)->add(task->taskIdentifier(), shared_from_this());
  task->resume();
}

void VVAdURLConnection::didReceiveResponse(const platform::net::HTTPURLResponse& response) {
  std::lock_guard lock(mutex_);
  // cleanUp() resets requestStart_, so a response arriving after a cancel leaves latency_ alone. A
  // start at 100 and a header at 108 give 8.
  if (requestStart_) latency_ = now() - *requestStart_;
  receivedResponse_ = response;
}

void VVAdURLConnection::didReceiveData(const platform::Data& data) {
  std::lock_guard lock(mutex_);
  receivedData_.append(data);
}

void VVAdURLConnection::didComplete(const platform::OptionalError& error) {
  std::optional<platform::Data> body;
  {
    std::lock_guard lock(mutex_);
    if (requestStart_) duration_ = now() - *requestStart_;
    // On an error the bytes received so far are not passed on: the handler gets an empty body and
    // the log shows bytes=0.
    if (!error) body = std::move(receivedData_);
  }
  dispatchCompletionHandlerWithData(std::move(body), error);
}

void VVAdURLConnection::dispatchCompletionHandlerWithData(std::optional<platform::Data> data,
                                                          platform::OptionalError error) {
  // Already cancelled, so nothing is logged or queued. The flag is only read here, because
  // cancel() may still win until the closure below runs.
  if (!active_.load()) return cleanUp();
  std::optional<platform::net::HTTPURLResponse> response;
  double latency, duration;
  std::string url;
  {
    // Logging and delivery work on copies, without the lock, so a cancel() in between cannot
    // change them.
    std::lock_guard lock(mutex_);
    response = receivedResponse_;
    latency = latency_;
    duration = duration_;
    url = originalRequest_.url().absoluteString();
  }
  const std::size_t bytes = data ? data->size() : 0;
  const std::string encoding =
      response ? response->textEncodingName().value_or("(null)") : std::string("(null)");
  if (error) {
    VVAdLog(2, "HTTP error, status=" + std::to_string(response ? response->statusCode() : 0) +
                   ", error=" + error->toString() + ", bytes=" + std::to_string(bytes) +
                   ", encoding=" + encoding + ", url=" + url);
  } else {
    VVAdLog(5, "HTTP complete, status=" + std::to_string(response ? response->statusCode() : 0) +
                   ", bytes=" + std::to_string(bytes) + ", encoding=" + encoding + ", latency=" +
                   seconds(latency) + "s duration=" + seconds(duration) + "s, url=" + url);
  }
  // Holds a strong reference, as the delegate has dropped its own by now and the caller may have
  // too.
  auto deliver = [self = shared_from_this(), response = std::move(response),
                  body = std::move(data).value_or(platform::Data()), error = std::move(error),
                  latency, duration]() mutable {
    // The hand-off: whoever clears the flag first (this call or cancel()) decides.
    if (!self->active_.exchange(false)) return self->cleanUp();
    // Moved out under the lock but called outside it: the handler may call latency() or cancel()
    // on this connection, and mutex_ is not recursive.
    ResponseHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = std::move(self->completionHandler_);
    }
    handler(std::move(response), std::move(body), std::move(error), latency, duration);
    self->cleanUp();
  };
  // On the main thread the handler runs at once. If no task could be created, that is before
  // requestWithUrl() has returned the connection.
  if (platform::RunLoop::isMainThread()) {
    deliver();
  } else {
    platform::dispatchMain(std::move(deliver));
  }
}

void VVAdURLConnection::cleanUp() {
  // Declared outside the locked block, so both are released after the lock is gone and whatever
  // that runs may use this connection. latency_ and duration_ are kept for their accessors.
  ResponseHandler handler;
  std::shared_ptr<platform::net::URLSessionDataTask> task;
  {
    std::lock_guard lock(mutex_);
    handler = std::move(completionHandler_);
    task = std::move(task_);
    receivedData_ = {};
    receivedResponse_.reset();
    requestStart_.reset();
  }
  handler.drop();
}

void VVAdURLConnection::cancel() {
  // Cleared before the task is cancelled, so a completion caused by the cancelling finds the
  // request inactive and reports nothing.
  active_ = false;
  std::shared_ptr<platform::net::URLSessionDataTask> task;
  {
    std::lock_guard lock(mutex_);
    task = task_;
  }
  if (task) task->cancel();
  cleanUp();
}

double VVAdURLConnection::latency() const {
  std::lock_guard lock(mutex_);
  return latency_;
}

double VVAdURLConnection::duration() const {
  std::lock_guard lock(mutex_);
  return duration_;
}

bool VVAdURLConnection::acceptsServerTrust(const platform::URL& requestURL,
                                           const platform::net::ServerTrust& trust) {
  if (isSSLValidationDisabled() && isSandboxURL(requestURL)) {
    VVAdLog(5, "Bypassing SSL validation for " + trust.host);
    return true;
  }
  return trust.defaultEvaluationPassed();
}

bool VVAdURLConnection::isSandboxURL(const std::optional<platform::URL>& url) {
  if (!url) return false;
  return isSandboxHost(url->host().value_or(""));
}

bool VVAdURLConnection::isSandboxHost(const std::string& host) {
  if (host.empty()) return false;
  if (host.ends_with(VVAdSettings::kSandboxHostSuffix)) return true;
  // Case counts. "prn1.vavezazi.viz" passes here, while "prn.example.com" holds "prn" but has the
  // wrong ending.
  return host.find("prn") != std::string::npos && host.ends_with(VVAdSettings::kHostSuffix);
}

bool VVAdURLConnection::isSSLValidationDisabled() { return sslValidationDisabled.load(); }

void VVAdURLConnection::setSSLValidationDisabled(bool disabled) {
  sslValidationDisabled.store(disabled);
}
