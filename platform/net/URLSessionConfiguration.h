#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/HTTPHeaders.h"

namespace platform::net {

class HTTPURLResponse;
class URLSessionTask;

// The platform's SSL protocol numbers, for a session's lowest TLS version.
enum class SSLProtocol : int {
  TLSv10 = 4,
  TLSv11 = 7,
  TLSv12 = 8,
  TLSv13 = 10,
};

// What a task whose answer is its head (an upload's: see URLSessionTask::setAnswerFromHead) takes
// in of the answer's body: at most `bytes`, for at most `seconds` after the head.
struct AnswerBody {
  std::uint64_t bytes = 0;
  double seconds = 0;
  // Nothing: the client needs no body.
  static AnswerBody none() { return {}; }
  // A body the client reads: within Limits' replies.uploadAnswerBytes and
  // waits.uploadAnswerSeconds.
  static AnswerBody needed();
};

// The settings a URLSession is made with (copied into the session).
struct URLSessionConfiguration {
  static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
  // Marked ephemeral; sessions keep everything in memory anyway, so it behaves as the default.
  static URLSessionConfiguration ephemeralSessionConfiguration();
  // A session made with this configuration keeps its upload and download tasks under the app
  // home while they run; a later session of the same identifier, in this process or the next,
  // makes the unfinished ones again and runs them (see URLSession).
  static URLSessionConfiguration backgroundSessionConfigurationWithIdentifier(
      std::string identifier);

  // Set for background sessions.
  std::optional<std::string> identifier;
  // Kept for callers that set it; there is no system here to launch the app for its events.
  bool sessionSendsLaunchEvents = true;

  // Sent with every request that lacks the field.
  HTTPHeaders HTTPAdditionalHeaders;
  // Seconds a request may make no progress (connecting, sending or receiving) before it fails
  // with kURLErrorTimedOut; a request's own timeoutInterval wins.
  double timeoutIntervalForRequest = 60;
  // Seconds a whole transfer may take; a request's own timeoutIntervalForResource wins.
  double timeoutIntervalForResource = 7 * 24 * 3600;
  // Cookies are neither sent nor stored unless asked for; then they live in the session, or in
  // HTTPCookieStorage when one is given.
  bool HTTPShouldSetCookies = false;
  std::shared_ptr<net::HTTPCookieStorage> HTTPCookieStorage;
  bool ephemeral = false;
  // Plain HTTP goes only to loopback hosts unless this is set.
  bool allowsInsecureHTTP = defaultAllowsInsecureHTTP();
  // Extra trusted root certificates (PEM). With trustsSystemRoots false they are the only ones.
  std::vector<std::string> trustAnchorsPEM;
  bool trustsSystemRoots = true;
  // The lowest TLS version the session's connections accept; the TLS library's default when
  // unset.
  std::optional<SSLProtocol> TLSMinimumSupportedProtocol;
  int HTTPMaximumConnectionsPerHost = 6;
  int maximumRedirects = 16;
  // The most bytes a reply body may hold, counted after content decoding (so a small compressed
  // body cannot grow without bound); a longer one fails with kURLErrorDataLengthExceedsMaximum
  // and a download's file is removed. No limit when unset.
  std::optional<std::uint64_t> maximumResponseBodyLength;
  // Every task of the session is an upload whose answer is its head (its restored background
  // tasks included), as URLSessionTask::setAnswerFromHead says; a task's own setting wins.
  std::optional<AnswerBody> answerFromHead;
  // Called for every task of the session (its restored background tasks included) where its
  // answer is taken, on the terms of URLSessionTask::setAnswerHook, before the task's own hook.
  std::function<void(URLSessionTask& task, const std::shared_ptr<const HTTPURLResponse>& response,
                     const std::optional<Error>& error)>
      answerHook;

  // allowsInsecureHTTP's default: false unless the environment variable
  // ZORVIK_ALLOW_INSECURE_HTTP is "1" (read once, at the first call).
  static bool defaultAllowsInsecureHTTP();
};

}  // namespace platform::net
