#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

namespace platform::net {
class URLSessionDataTask;
struct ServerTrust;
}  // namespace platform::net

// One HTTP request of the ad SDK, answered once on the main thread with the response (none on a
// failure), the body, the error, and the latency (to the response header) and duration (to the
// end) in seconds on the Clock. An HTTP error status is not a failure here. All connections
// share one URL session, and a reply longer than the limits' replies.adReplyBytes in force when
// the request starts fails it; a running connection keeps itself alive, and the caller keeps it
// only to cancel it. cancel() may come from any thread: after it the block is never called, also
// when its call was already queued.
class VVAdURLConnection : public std::enable_shared_from_this<VVAdURLConnection> {
 public:
  using ResponseHandler =
      platform::Completion<std::optional<platform::net::HTTPURLResponse>, platform::Data,
                           platform::OptionalError, double, double>;

  // "GET" (the default) appends the form-encoded parameters to the URL after "?" or "&"; "POST"
  // sends them as a form body. A timeout above 0 bounds the whole request (a reply that
  // keeps dripping included); 0 or less keeps the session's default, 60 s. The URL session keeps
  // no reply cache, so every cache policy loads from the server.
  static std::shared_ptr<VVAdURLConnection> requestWithUrl(const platform::URL& url,
                                                           const std::optional<std::string>& method,
                                                           const platform::Value& queryParameters,
                                                           double timeoutInterval,
                                                           unsigned cachePolicy,
                                                           ResponseHandler responseHandler);
  static std::shared_ptr<VVAdURLConnection> requestWithUrl(const platform::URL& url,
                                                           double timeoutInterval,
                                                           unsigned cachePolicy,
                                                           ResponseHandler responseHandler);
  static std::shared_ptr<VVAdURLConnection> requestWithUrl(const platform::URL& url,
                                                           unsigned cachePolicy,
                                                           ResponseHandler responseHandler);
  // Starts the request.
  static std::shared_ptr<VVAdURLConnection> initWithAsynchronousRequest(
      const platform::net::URLRequest& request, ResponseHandler completionHandler);

  VVAdURLConnection() = default;
  VVAdURLConnection(const VVAdURLConnection&) = delete;
  VVAdURLConnection& operator=(const VVAdURLConnection&) = delete;

  void cancel();
  bool isActive() const { return active_.load(); }
  double latency() const;
  double duration() const;

  // Whether the host is a sandbox tier: it ends with the sandbox suffix, or holds "prn" and ends
  // with the delivery host suffix.
  static bool isSandboxURL(const std::optional<platform::URL>& url);
  static bool isSandboxHost(const std::string& host);
  // Whether a request made for requestURL (before any redirect) accepts the server: its
  // certificate passes the default checks, or the checks are bypassed for a sandbox URL.
  static bool acceptsServerTrust(const platform::URL& requestURL,
                                 const platform::net::ServerTrust& trust);
  // While set, certificate checks are bypassed for sandbox hosts.
  static bool isSSLValidationDisabled();
  static void setSSLValidationDisabled(bool disabled);

 private:
  class SessionDelegate;
  friend class SessionDelegate;

  void start(const platform::net::URLRequest& request, ResponseHandler handler);
  void didReceiveResponse(const platform::net::HTTPURLResponse& response);
  void didReceiveData(const platform::Data& data);
  void didComplete(const platform::OptionalError& error);
  void dispatchCompletionHandlerWithData(std::optional<platform::Data> data,
                                         platform::OptionalError error);
  void cleanUp();

  // Handed over once from the delegate queue to the main thread, or taken by cancel().
  std::atomic<bool> active_{false};
  // Guards the fields below.
  mutable std::mutex mutex_;
  ResponseHandler completionHandler_;
  std::shared_ptr<platform::net::URLSessionDataTask> task_;
  platform::net::URLRequest originalRequest_;
  platform::Data receivedData_;
  std::optional<platform::net::HTTPURLResponse> receivedResponse_;
  std::optional<double> requestStart_;
  double latency_ = 0;
  double duration_ = 0;
};
