#pragma once

// One hit request of the tag manager's serial GET queue. start() marks it executing and sends the
// request from the hit thread; the reply (redirects followed), a failure or a cancellation
// finishes it there, and its completion block is then called once, on the hit thread. An
// operation released without ever being started gives its completion up uncalled.
//
// Only http and https URLs are sent: any other request finishes with kURLErrorUnsupportedURL
// without reaching the network.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionTask.h"

class TAGNetOperation : public std::enable_shared_from_this<TAGNetOperation> {
 public:
  using Completion = platform::Completion<TAGNetOperation&>;

  static std::shared_ptr<TAGNetOperation> operationWithRequest(platform::net::URLRequest request,
                                                               Completion completion);
  ~TAGNetOperation();

  bool isCancelled() const { return cancelled_.load(); }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }
  const platform::net::URLRequest& request() const { return request_; }
  // Hit thread only: the reply received, its body and the failure, as far as they came.
  const platform::net::ResponsePtr& response() const { return response_; }
  const std::optional<platform::Data>& data() const { return data_; }
  const platform::OptionalError& error() const { return error_; }

  void start();
  // Stops the request at once: no response, no data, cancelled, finished.
  void cancel();

  // Whether a URL may be requested by the hit queue: http or https with a host.
  static bool isSendableURL(const platform::URL& url);

 private:
  friend class TAGNetworking;
  TAGNetOperation(platform::net::URLRequest request, Completion completion)
      : request_(std::move(request)), completion_(std::move(completion)) {}
  // Hit thread only.
  void finish();

  const platform::net::URLRequest request_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  platform::net::ResponsePtr response_;
  std::optional<platform::Data> data_;
  platform::OptionalError error_;
  std::shared_ptr<platform::net::URLSessionDataTask> connection_;
  Completion completion_;
  // Held from the start until the completion has run (platform::PendingRecords).
  std::shared_ptr<void> record_;
  // Set by the queue that runs the operation; called after the completion.
  std::function<void()> onFinished_;
};
