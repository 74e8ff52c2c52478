#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLRequest.h"

namespace platform::net {

class URLSession;
class URLSessionTask;
class URLSessionDataTask;
class URLSessionDownloadTask;

// What becomes of a response's transfer (the platform's numbers).
enum class ResponseDisposition { Cancel = 0, Allow = 1, BecomeDownload = 2 };

// The receiver of a session's events. Every method is optional. Calls arrive on the session's
// delegate queue, except evaluateServerTrust (see there). Tasks made with a completion handler
// report through the handler instead: their delegate gets only trust, redirect and progress calls.
class URLSessionDelegate {
 public:
  virtual ~URLSessionDelegate() = default;

  virtual void didBecomeInvalidWithError(URLSession& session, const OptionalError& error) {}
  // A background session made the unfinished tasks of an earlier session of its identifier
  // again, and every one of them has now ended and been reported.
  virtual void didFinishEventsForBackgroundURLSession(URLSession& session) {}

  // Answer true to decide on server trust in evaluateServerTrust.
  virtual bool handlesServerTrust() const { return false; }
  // Called on the session's network thread during the TLS handshake, which waits for the answer;
  // keep it short and do not block on the delegate queue.
  virtual TrustDisposition evaluateServerTrust(URLSession& session, const ServerTrust& trust) {
    return TrustDisposition::PerformDefaultHandling;
  }

  // A redirect is about to be followed; answer the request to send instead, or nullopt to stop
  // there (the redirect response then completes the task).
  virtual void willPerformHTTPRedirection(URLSessionTask& task, const HTTPURLResponse& response,
                                          URLRequest newRequest,
                                          std::function<void(std::optional<URLRequest>)> answer) {
    answer(std::move(newRequest));
  }
  virtual void didSendBodyData(URLSessionTask& task, std::int64_t bytesSent,
                               std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) {
  }
  virtual void didCompleteWithError(URLSessionTask& task, const OptionalError& error) {}

  virtual void didReceiveResponse(URLSessionDataTask& task, const HTTPURLResponse& response) {}
  // Answer true to decide on each response of a task without a completion handler: the body
  // then waits until didReceiveResponseWithDisposition's answer arrives (from any thread). Cancel
  // ends the task with kURLErrorCancelled; BecomeDownload is taken as Allow.
  virtual bool wantsResponseDisposition() const { return false; }
  virtual void didReceiveResponseWithDisposition(URLSessionDataTask& task,
                                                 const HTTPURLResponse& response,
                                                 std::function<void(ResponseDisposition)> answer) {
    answer(ResponseDisposition::Allow);
  }
  virtual void didReceiveData(URLSessionDataTask& task, const Data& data) {}

  virtual void didWriteData(URLSessionDownloadTask& task, std::int64_t bytesWritten,
                            std::int64_t totalBytesWritten,
                            std::int64_t totalBytesExpectedToWrite) {}
  // The file is removed when this returns; move it away to keep it.
  virtual void didFinishDownloadingToURL(URLSessionDownloadTask& task, const URL& location) {}
};

}  // namespace platform::net
