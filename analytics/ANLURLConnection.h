#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionTask.h"

// Sends one prepared request and hands the final response (redirects are followed), the body (none:
// the answer is its head, and its body is not waited for) and any error to a completion block on
// the caller's queue. It starts itself on "ANLThread"; keeping
// the object is enough. With the process-wide dry run on, nothing is sent: the request completes
// at once with a 200 response, an empty body and no error.
class ANLURLConnection : public std::enable_shared_from_this<ANLURLConnection> {
 public:
  // (response, data, error)
  using CompletionHandler =
      platform::Completion<platform::net::ResponsePtr, std::optional<platform::Data>,
                           platform::OptionalError>;

  static std::shared_ptr<ANLURLConnection> initWithRequest(platform::net::URLRequest request,
                                                           platform::QueuePtr completionQueue,
                                                           CompletionHandler completionHandler);
  ~ANLURLConnection();
  ANLURLConnection(const ANLURLConnection&) = delete;
  ANLURLConnection& operator=(const ANLURLConnection&) = delete;

  static void setDryRun(bool dryRun);
  static bool dryRun();

  // Runs with the answer's head on the thread where it arrives, before the completion is queued
  // (never for a request that got no answer). Set before start() runs, on "ANLThread".
  void setAnswerHook(std::function<void(const platform::net::ResponsePtr&)> hook);

  // On "ANLThread" (initWithRequest queues it).
  void start();
  // The completion block runs once, with no data and no error, and nothing follows. Releasing
  // the connection before it finished cancels it the same way.
  void cancel();

  // Whether the request got its answer (or failed, or was cancelled).
  bool isFinished() const;
  const platform::net::URLRequest& request() const { return request_; }
  platform::net::ResponsePtr response() const;

 private:
  ANLURLConnection(platform::net::URLRequest request, platform::QueuePtr completionQueue,
                   CompletionHandler completionHandler);
  // Runs the block on the completion queue unless it already ran.
  void finish(platform::net::ResponsePtr response, std::optional<platform::Data> data,
              platform::OptionalError error);

  const platform::net::URLRequest request_;
  const platform::QueuePtr completionQueue_;
  // Guards the handler, the task, the response and finished_.
  mutable std::mutex mutex_;
  CompletionHandler completionHandler_;
  std::function<void(const platform::net::ResponsePtr&)> answerHook_;
  std::shared_ptr<platform::net::URLSessionDataTask> task_;
  platform::net::ResponsePtr response_;
  bool finished_ = false;
};
