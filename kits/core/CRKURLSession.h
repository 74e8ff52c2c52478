#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionTask.h"

// The kits' URL loading: one set of names over two implementations. While the platform's URL
// session classes are registered ("NSURLSession", "NSURLSessionConfiguration" in the
// ClassRegistry), the factories hand out adapters over platform::net::URLSession and everything
// after that is the platform's behaviour. Without them the kits use their own session on the
// connection loader (platform::net::URLConnection): each task loads on the main run loop and
// does its state changes and delegate calls on a serial queue of its own.

class CRKURLSession;
class CRKURLSessionTask;

inline constexpr const char* kCRKURLSessionDownloadTaskErrorDomain =
    "CRKURLSessionDownloadTaskError";

using CRKDataTaskCompletion =
    platform::Completion<std::optional<platform::Data>,
                         std::shared_ptr<const platform::net::HTTPURLResponse>,
                         platform::OptionalError>;
using CRKDownloadTaskCompletion =
    platform::Completion<std::optional<platform::URL>,
                         std::shared_ptr<const platform::net::HTTPURLResponse>,
                         platform::OptionalError>;

class CRKURLSessionConfiguration {
 public:
  // The platform's configuration while its class is registered, else one of our own.
  static std::shared_ptr<CRKURLSessionConfiguration> defaultSessionConfiguration();
  static std::shared_ptr<CRKURLSessionConfiguration> ephemeralSessionConfiguration();
  // Only the platform makes background configurations (its tasks outlive the process): null
  // without its class.
  static std::shared_ptr<CRKURLSessionConfiguration> backgroundSessionConfigurationWithIdentifier(
      const std::string& identifier);
  static std::shared_ptr<CRKURLSessionConfiguration> backgroundSessionConfiguration(
      const std::string& identifier) {
    return backgroundSessionConfigurationWithIdentifier(identifier);
  }

  // Whether this is the platform's configuration.
  bool isPlatform() const { return platform_; }
  // The platform settings (the additional headers live here in both kinds).
  platform::net::URLSessionConfiguration& settings() { return settings_; }
  const platform::net::URLSessionConfiguration& settings() const { return settings_; }
  const std::optional<std::string>& identifier() const { return settings_.identifier; }

  const platform::net::HTTPHeaders& HTTPAdditionalHeaders() const {
    return settings_.HTTPAdditionalHeaders;
  }
  void setHTTPAdditionalHeaders(platform::net::HTTPHeaders headers) {
    settings_.HTTPAdditionalHeaders = std::move(headers);
  }
  const std::shared_ptr<void>& URLCache() const { return URLCache_; }
  void setURLCache(std::shared_ptr<void> cache) { URLCache_ = std::move(cache); }
  std::uint32_t HTTPCookieAcceptPolicy() const { return cookiePolicy_; }
  void setHTTPCookieAcceptPolicy(std::uint32_t policy) { cookiePolicy_ = policy; }
  // Only background sessions have events to send.
  bool sessionSendsLaunchEvents() const {
    return identifier() && settings_.sessionSendsLaunchEvents;
  }
  void setSessionSendsLaunchEvents(bool sends) { settings_.sessionSendsLaunchEvents = sends; }
  // Our own copy carries only the additional headers.
  std::shared_ptr<CRKURLSessionConfiguration> copy() const;

 private:
  bool platform_ = false;
  platform::net::URLSessionConfiguration settings_;
  std::shared_ptr<void> URLCache_;
  std::uint32_t cookiePolicy_ = 0;
};

// The session delegate: every method is optional; respondsTo() says which ones it implements.
class CRKURLSessionDelegate {
 public:
  enum class Selector {
    DidBecomeInvalid,
    DidReceiveChallenge,
    DidReceiveResponse,
    DidReceiveData,
    DidFinishDownloading,
    DidComplete,
    DidFinishEventsForBackgroundURLSession,
  };
  virtual ~CRKURLSessionDelegate() = default;
  virtual bool respondsTo(Selector selector) const { return false; }

  virtual void didBecomeInvalidWithError(CRKURLSession& session,
                                         const platform::OptionalError& error) {}
  // Asked on the network thread during the handshake (platform sessions only).
  virtual void didReceiveChallenge(
      CRKURLSession& session, const platform::net::ServerTrust& trust,
      const std::function<void(platform::net::TrustDisposition)>& completionHandler) {
    completionHandler(platform::net::TrustDisposition::PerformDefaultHandling);
  }
  // The load always continues, whatever the handler is given.
  virtual void didReceiveResponse(CRKURLSession& session, CRKURLSessionTask& task,
                                  const platform::net::HTTPURLResponse& response,
                                  const std::function<void(int disposition)>& completionHandler) {
    completionHandler(1);
  }
  virtual void didReceiveData(CRKURLSession& session, CRKURLSessionTask& task,
                              const platform::Data& data) {}
  // The file is removed when this returns.
  virtual void didFinishDownloadingToURL(CRKURLSession& session, CRKURLSessionTask& task,
                                         const platform::URL& location) {}
  virtual void didCompleteWithError(CRKURLSession& session, CRKURLSessionTask& task,
                                    const platform::OptionalError& error) {}
  // A background session ran the tasks an earlier session of its identifier left, and each of
  // them has been reported.
  virtual void didFinishEventsForBackgroundURLSession(CRKURLSession& session) {}
};

// One transfer; made suspended, resume() starts it.
class CRKURLSessionTask : public std::enable_shared_from_this<CRKURLSessionTask> {
 public:
  enum class Kind { Data, Upload, Download };
  virtual ~CRKURLSessionTask() = default;
  virtual Kind kind() const = 0;
  virtual void resume() = 0;
  // Our own tasks stop silently: neither the handler nor the delegate hears of them again.
  virtual void cancel() = 0;
  virtual platform::net::URLRequest originalRequest() const = 0;
  virtual platform::net::URLRequest currentRequest() const = 0;
  virtual std::shared_ptr<const platform::net::HTTPURLResponse> response() const = 0;
  virtual platform::OptionalError error() const = 0;
  virtual std::string taskDescription() const = 0;
  virtual void setTaskDescription(std::string description) = 0;
  // Called once where the transfer ended, before its outcome is queued for the handler or the
  // delegate (platform::net::URLSessionTask::setAnswerHook); set before resume().
  using AnswerHook = platform::net::URLSessionTask::AnswerHook;
  virtual void setAnswerHook(AnswerHook hook) = 0;
  // The task is an upload whose answer is its head
  // (platform::net::URLSessionTask::setAnswerFromHead); set before resume(). Our own tasks, on the
  // connection loader, read the whole answer.
  virtual void setAnswerFromHead(platform::net::AnswerBody) {}
};

class CRKURLSession : public std::enable_shared_from_this<CRKURLSession> {
 public:
  // The platform's session while its class is registered; else, for a configuration, our own
  // session (a delegate without a queue gets newDefaultDelegateQueue()). Null for no
  // configuration, or for a background configuration without the platform.
  static std::shared_ptr<CRKURLSession> sessionWithConfiguration(
      std::shared_ptr<CRKURLSessionConfiguration> configuration,
      std::shared_ptr<CRKURLSessionDelegate> delegate = nullptr,
      std::shared_ptr<platform::OperationQueue> delegateQueue = nullptr);
  // "<class name> <address>", one operation at a time.
  static std::shared_ptr<platform::OperationQueue> newDefaultDelegateQueue();

  virtual ~CRKURLSession() = default;
  virtual bool isPlatform() const = 0;
  virtual std::shared_ptr<CRKURLSessionDelegate> delegate() const = 0;
  virtual std::shared_ptr<platform::OperationQueue> delegateQueue() const = 0;
  virtual std::shared_ptr<CRKURLSessionConfiguration> configuration() const = 0;
  virtual std::string sessionDescription() const = 0;
  virtual void setSessionDescription(std::string description) = 0;

  virtual std::shared_ptr<CRKURLSessionTask> dataTaskWithRequest(
      const platform::net::URLRequest& request, CRKDataTaskCompletion completion = {}) = 0;
  virtual std::shared_ptr<CRKURLSessionTask> uploadTaskWithRequest(
      const platform::net::URLRequest& request, const std::string& fromFile,
      CRKDataTaskCompletion completion = {}) = 0;
  virtual std::shared_ptr<CRKURLSessionTask> downloadTaskWithRequest(
      const platform::net::URLRequest& request, CRKDownloadTaskCompletion completion = {}) = 0;
  std::shared_ptr<CRKURLSessionTask> downloadTaskWithURL(const platform::URL& url) {
    return downloadTaskWithRequest(platform::net::URLRequest(url));
  }

  virtual void invalidateAndCancel() = 0;
  virtual void finishTasksAndInvalidate() = 0;
  using TaskLists = std::function<void(std::vector<std::shared_ptr<CRKURLSessionTask>> data,
                                       std::vector<std::shared_ptr<CRKURLSessionTask>> upload,
                                       std::vector<std::shared_ptr<CRKURLSessionTask>> download)>;
  virtual void getTasksWithCompletionHandler(TaskLists completion) = 0;
};
