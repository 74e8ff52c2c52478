#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kits/core/CRKURLSession.h"
#include "kits/core/DZDCertificatePinner.h"
#include "platform/dispatch/QueueTimer.h"

// The kits' HTTP client: data and download tasks through the URL session facade, answers
// classed by DZDNetworkResponseHandler, and answers of a retry class sent again after the
// server's "Retry-After" (else 300 s) times the number of tries so far (at least 1), times a
// jitter in [0.9, 1.1). With retry limit L a request is sent at most L + 1 times; then the
// caller gets DZDNetworkError -6. With pinned certificates the server must chain to one of them,
// unless the kit core's debug switch is on.
//
// Completions arrive on the session's delegate queue and are owed exactly once. Releasing the
// client lets running tasks finish before its session is invalidated. Every answer of the kit
// service is a small document: a reply body longer than the limits' replies.kitReplyBytes, as in
// force when the client is made, fails (unless the configuration sets its own limit).

class DZDNetworkClient : public std::enable_shared_from_this<DZDNetworkClient> {
 public:
  using DataCompletion = CRKDataTaskCompletion;
  using DownloadCompletion = CRKDownloadTaskCompletion;

  // Null when no session could be made.
  static std::shared_ptr<DZDNetworkClient> init();
  static std::shared_ptr<DZDNetworkClient> initWithQueue(
      std::shared_ptr<platform::OperationQueue> queue);
  static std::shared_ptr<DZDNetworkClient> initWithQueue(
      std::shared_ptr<platform::OperationQueue> queue,
      std::optional<std::vector<platform::Data>> pinnedCertificates);
  static std::shared_ptr<DZDNetworkClient> initWithSessionConfiguration(
      std::shared_ptr<CRKURLSessionConfiguration> configuration,
      std::shared_ptr<platform::OperationQueue> queue,
      std::optional<std::vector<platform::Data>> pinnedCertificates);
  ~DZDNetworkClient();

  const std::shared_ptr<DZDCertificatePinner>& certPinner() const { return certPinner_; }
  const std::shared_ptr<CRKURLSession>& session() const { return session_; }

  void startDataTaskWithRequest(const platform::net::URLRequest& request,
                                DataCompletion completion);
  void startDataTaskWithRequest(const platform::net::URLRequest& request, int retryLimit,
                                DataCompletion completion);
  void startDataTaskWithRequest(const platform::net::URLRequest& request, int retryLimit, int tries,
                                DataCompletion completion);
  // An upload: its answer is its status line and headers, read as an upload's
  // (platform::net::classifyUploadAnswer): any 2xx accepts it as its head arrives, and its body
  // is not waited for (the completion gets none); a kept upload is tried again after the answer's
  // wait within the per-launch tries of one upload (and the retry limit), and the completion gets
  // no error only when the service took it. `accepted`, when given, runs once on the thread where
  // the accepting head arrives, before the completion is queued: what was sent is marked or
  // removed there, so that a process ended before the completion runs cannot send it again. The
  // app's background time is held while a try is on its way, so that the end of a run waits for
  // its answer. A wait the service asks for (platform::net::RequestedWaits) is kept under
  // `waitChannel` and the URL's host, and while one is kept no try is sent: the completion gets
  // DZDNetworkError -1 with the seconds left as "wait". So it does, with "wait" 0, when a try
  // would not fit in what the launch gives the channel's uploads (platform::net::UploadBudget,
  // whose time a try holds until its answer) or the end of the run would not wait for it.
  void startUploadTaskWithRequest(const platform::net::URLRequest& request, int retryLimit,
                                  DataCompletion completion, std::function<void()> accepted,
                                  std::string waitChannel);
  // The downloaded file is removed when the completion returns: move it away to keep it.
  void startDownloadTaskWithRequest(const platform::net::URLRequest& request,
                                    DownloadCompletion completion);
  void startDownloadTaskWithRequest(const platform::net::URLRequest& request, int retryLimit,
                                    DownloadCompletion completion);
  void startDownloadTaskWithRequest(const platform::net::URLRequest& request, int retryLimit,
                                    int tries, DownloadCompletion completion);
  // Invalidates the session and cancels its tasks; the client is spent afterwards.
  void invalidateAndCancel();

  double randomDoubleWithMin(double min, double max);
  double generateRandomJitter();
  double computeDelayForResponse(const platform::net::HTTPURLResponse* response, int retryCount);
  void runAfterRetryValueFromResponse(const platform::net::HTTPURLResponse* response, int attempts,
                                      platform::QueuePtr queue, std::function<void()> block);
  void runAfterRetryValueFromResponse(const platform::net::HTTPURLResponse* response, int attempts,
                                      std::function<void()> block);
  // The source of uniform numbers in [0, 1) behind the jitter (tests fix it).
  void setRandomGenerator(std::function<double()> generator);

  // Session delegate: trust is decided by the pinner.
  void didReceiveChallenge(
      const platform::net::ServerTrust& trust,
      const std::function<void(platform::net::TrustDisposition)>& completionHandler);

 private:
  DZDNetworkClient() = default;
  // An upload's `accepted` runs where an answer that accepts it arrives.
  // What an upload adds to a task: its answer's hook and the channel of the waits it honours.
  struct Upload {
    std::function<void()> accepted;
    std::string waitChannel;
  };
  template <class Completion, class Make>
  void startTask(const platform::net::URLRequest& request, int retryLimit, int tries,
                 Completion completion, Make make, std::optional<Upload> upload = std::nullopt);
  // Runs the block after `delay` x max(attempts, 1) x jitter seconds on the queue.
  void runAfter(double delay, int attempts, platform::QueuePtr queue, std::function<void()> block);
  std::shared_ptr<platform::QueueTimer> schedule(double seconds, platform::QueuePtr queue,
                                                 std::function<void()> block);
  // The wait before a kept upload's next try, which holds no background time: `again` runs
  // after `delay` x max(attempts, 1) x jitter seconds, unless the app's end has begun and that
  // falls after what is left of the end's time (Application::backgroundTimeRemaining), now or
  // when the app goes to the background meanwhile; then `keep` runs at once instead, leaving the
  // upload to a later launch.
  void retryUpload(double delay, int attempts, std::function<void()> again,
                   std::function<void()> keep);

  std::shared_ptr<DZDCertificatePinner> certPinner_;
  std::shared_ptr<CRKURLSession> session_;
  // Guards the generator and the timers.
  std::mutex mutex_;
  std::function<double()> random_;
  std::vector<std::shared_ptr<platform::QueueTimer>> retryTimers_;
};
