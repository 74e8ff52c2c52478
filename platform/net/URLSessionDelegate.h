#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/net/InputStream.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLAuthenticationChallenge.h"
#include "platform/net/URLRequest.h"

namespace platform::net {

class URLSession;
class URLSessionTask;
class URLSessionDataTask;
class URLSessionDownloadTask;

// What becomes of a response's transfer (the platform's numbers).
enum class ResponseDisposition { Cancel = 0, Allow = 1, BecomeDownload = 2 };

// The answer to a challenge: the disposition and, for UseCredential, the credential.
using ChallengeAnswer =
    std::function<void(URLSessionAuthChallengeDisposition, std::optional<URLCredential>)>;
// The answer to needNewBodyStream: a fresh stream, or null.
using BodyStreamAnswer = std::function<void(std::unique_ptr<InputStream>)>;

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
  // Answer true (with handlesServerTrust) to hear server trust as a challenge about its task
  // instead of evaluateServerTrust: didReceiveChallenge runs on the delegate queue while the
  // handshake waits for its answer, at most the request's time-out (no answer refuses the
  // server). UseCredential accepts it, PerformDefaultHandling keeps the session's own evaluation,
  // the other dispositions refuse it. HTTP authentication is not raised as a challenge (a 401
  // stays a response).
  virtual bool wantsTaskChallenges() const { return false; }
  virtual void didReceiveChallenge(URLSessionTask& task,
                                   const URLAuthenticationChallenge& challenge,
                                   ChallengeAnswer answer) {
    answer(URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
  }

  // A redirect is about to be followed; answer the request to send instead, or nullopt to stop
  // there (the redirect response then completes the task).
  virtual void willPerformHTTPRedirection(URLSessionTask& task, const HTTPURLResponse& response,
                                          URLRequest newRequest,
                                          std::function<void(std::optional<URLRequest>)> answer) {
    answer(std::move(newRequest));
  }
  // The body of a request that is sent again (a 307 or 308 redirect, or any redirect that keeps
  // a PUT's body) came from a stream that was already read: answer a fresh one (from any thread),
  // or null to end the task with kURLErrorRequestBodyStreamExhausted. By default the request's
  // own stream provider makes it again.
  virtual void needNewBodyStream(URLSessionTask& task, BodyStreamAnswer answer);
  virtual void didSendBodyData(URLSessionTask& task, std::int64_t bytesSent,
                               std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) {
  }
  virtual void didCompleteWithError(URLSessionTask& task, const OptionalError& error) {}

  virtual void didReceiveResponse(URLSessionDataTask& task, const HTTPURLResponse& response) {}
  // Answer true to decide on each response of a task without a completion handler: the body
  // then waits until didReceiveResponseWithDisposition's answer arrives (from any thread). Cancel
  // ends the task with kURLErrorCancelled; BecomeDownload turns a data task (not an upload) into
  // a download task (see didBecomeDownloadTask) and is taken as Allow for an upload.
  virtual bool wantsResponseDisposition() const { return false; }
  virtual void didReceiveResponseWithDisposition(URLSessionDataTask& task,
                                                 const HTTPURLResponse& response,
                                                 std::function<void(ResponseDisposition)> answer) {
    answer(ResponseDisposition::Allow);
  }
  virtual void didReceiveData(URLSessionDataTask& task, const Data& data) {}
  // The data task goes on as this download task: the body is written to a file, and the download
  // task gets the calls that follow (didWriteData, didFinishDownloadingToURL,
  // didCompleteWithError); the data task ends without a further call.
  virtual void didBecomeDownloadTask(URLSessionDataTask& dataTask,
                                     URLSessionDownloadTask& downloadTask) {}

  virtual void didWriteData(URLSessionDownloadTask& task, std::int64_t bytesWritten,
                            std::int64_t totalBytesWritten,
                            std::int64_t totalBytesExpectedToWrite) {}
  // A download made from resume data got its response: the file goes on from fileOffset (0 when
  // the server sends the whole file again) towards expectedTotalBytes (-1 when unknown).
  virtual void didResumeAtOffset(URLSessionDownloadTask& task, std::int64_t fileOffset,
                                 std::int64_t expectedTotalBytes) {}
  // The file is removed when this returns; move it away to keep it.
  virtual void didFinishDownloadingToURL(URLSessionDownloadTask& task, const URL& location) {}
};

}  // namespace platform::net
