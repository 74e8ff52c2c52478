#pragma once

#include <memory>
#include <mutex>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionTask.h"

namespace platform::net {

class URLConnection;

// The receiver of a connection's events, all on the main run loop: the response, then the body
// in chunks, then either the failure or the end of loading.
class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  virtual void didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {}
  virtual void didReceiveData(URLConnection& connection, const Data& data) {}
  virtual void didFailWithError(URLConnection& connection, const Error& error) {}
  virtual void didFinishLoading(URLConnection& connection) {}
};

// The older connection loader: one request, its events delivered to a delegate on the main run
// loop. Redirects and server trust get the default handling. A started connection keeps itself
// and its delegate alive until it failed or finished; cancel() ends it without further events.
// Thread-safe.
class URLConnection : public std::enable_shared_from_this<URLConnection> {
 public:
  // Made not started unless `startImmediately`.
  static std::shared_ptr<URLConnection> connectionWithRequest(
      URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate,
      bool startImmediately = true);

  const URLRequest& originalRequest() const { return request_; }
  // A second start does nothing.
  void start();
  void cancel();

 private:
  URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate)
      : request_(std::move(request)), delegate_(std::move(delegate)) {}
  friend class URLConnectionRelay;
  std::shared_ptr<URLConnectionDelegate> delegate() const;
  void ended();

  const URLRequest request_;
  // Guards the fields below.
  mutable std::mutex mutex_;
  std::shared_ptr<URLConnectionDelegate> delegate_;
  std::shared_ptr<URLSessionTask> task_;
  bool started_ = false;
};

}  // namespace platform::net
