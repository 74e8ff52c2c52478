#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kits/core/CRKURLSession.h"
#include "kits/core/DZDCertificatePinner.h"
#include "kits/crash/CRKFileManager.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/net/UploadAnswer.h"

class CRKNetworkClient;

inline constexpr const char* kCRKNetworkErrorDomain = "CRKNetworkError";
inline constexpr const char* kCRKBackgroundSessionIdentifier =
    "zav.ivivozi.vedarovizuz.iva.crash.background-session";

class CRKNetworkClientDelegate {
 public:
  virtual ~CRKNetworkClientDelegate() = default;
  virtual bool networkClientCanUseBackgroundSessions(CRKNetworkClient& client) = 0;
  // An upload of the package at the absolute path ended (no error: accepted).
  virtual void networkClientDidFinishUpload(CRKNetworkClient& client, const std::string& path,
                                            const platform::OptionalError& error) {}
};

// Uploads packaged reports from their files, through a background session where it may: an
// upload that a launch did not finish runs again in the next launch's session, and one whose
// answer came in a launch that ended before handling it is handled by the next launch (the
// session recorded the answer). Whatever the session, an accepted package is removed on the thread
// where its answer arrives, before anything queued runs. Each upload task's description is the
// package's path relative to the report root. A package is never in flight twice: from the start of
// its upload (or the session's restoring of it) until the delegate has been told how it ended (and
// so an accepted package removed), no other upload of it starts, even once the session no longer
// lists the finished task. Urgent uploads are sent synchronously, so that their outcome is handled
// before the launch goes on (a background upload whose answer had not come when its launch ended
// would be sent again by the next launch's session); only a success is reported. An upload starts
// only within what the launch gives crash uploads (platform::net::UploadBudget): one that does not
// fit stays in "prepared" for a later launch. Servers must chain
// to the kits' pinned roots unless the kit core's debug switch is on. Session callbacks run on the
// work queue.
class CRKNetworkClient : public std::enable_shared_from_this<CRKNetworkClient> {
 public:
  static std::shared_ptr<CRKNetworkClient> make(std::shared_ptr<platform::OperationQueue> queue,
                                                std::shared_ptr<CRKFileManager> fileManager,
                                                std::weak_ptr<CRKNetworkClientDelegate> delegate);
  static std::shared_ptr<DZDCertificatePinner> pinner();

  // False inside an app extension or without the platform's session classes.
  bool supportsBackgroundRequests() const;
  bool canUseBackgroundSession() const { return canUseBackgroundSession_; }
  std::shared_ptr<CRKURLSession> session();

  // With background support the block runs on the main operation queue, otherwise at once.
  void attemptToReconnectBackgroundSessionWithCompletionBlock(std::function<void()> block);
  // `fresh`: the package was made by this launch a moment ago, so no upload of it can be in the
  // session yet; its upload starts at once, on the caller's thread.
  void startUploadRequest(const platform::net::URLRequest& request, const std::string& filePath,
                          bool immediately, bool fresh = false);
  void startImmediateUploadRequest(const platform::net::URLRequest& request,
                                   const std::string& filePath);
  // A restart sends again an upload whose answer asked for it, which is still in flight.
  void startNewUploadRequest(const platform::net::URLRequest& request, const std::string& filePath,
                             bool restart = false);

  std::string rootPath() const { return fileManager_->rootPath(); }
  std::optional<std::string> relativeTaskPathForAbsolutePath(const std::string& path) const;
  std::string absolutePathForRelativeTaskPath(const std::string& path) const {
    return rootPath() + "/" + path;
  }
  static bool taskArrayHasTaskMatchingDescription(
      const std::vector<std::shared_ptr<CRKURLSessionTask>>& tasks, const std::string& description);
  void checkForExistingTaskMatchingDescription(const std::string& description,
                                               std::function<void(bool found)> completion);

  // Runs the block on the work queue after the response's "Retry-After" (300 s by default).
  void runAfterRetryValueFromResponse(const platform::net::HTTPURLResponse* response,
                                      std::function<void()> block);
  void restartTask(const std::shared_ptr<CRKURLSessionTask>& task);
  void handleTaskDescription(const std::string& description, const platform::OptionalError& error);
  void taskDidComplete(const std::shared_ptr<CRKURLSessionTask>& task,
                       const platform::OptionalError& error);
  void didReceiveChallenge(
      const platform::net::ServerTrust& trust,
      const std::function<void(platform::net::TrustDisposition)>& completionHandler);

  // The system's handler for finished background events: called once on the main queue when
  // they are done.
  void setBackgroundCompletionHandler(platform::Completion<> handler);
  void sessionDidFinishEventsForBackgroundURLSession();

  const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return queue_; }
  // Whether the upload of the package at the absolute path is in flight.
  bool isInFlight(const std::string& path);
  // Uploads in flight.
  std::size_t inFlightCount();

  // Whether an HTTP status refuses a package for good: sending it again cannot change the
  // answer (platform::net::classifyUploadAnswer sets it aside).
  static bool isFinalRefusal(int status);
  // Whether an upload's error is the service's final refusal.
  static bool isFinalRefusal(const platform::OptionalError& error);
  // Holds the app's background time while the answer lives (or until the time runs out), so that
  // the end of a run waits for the work it covers.
  static std::shared_ptr<void> holdBackgroundTime(const std::string& name);
  // Restarts waiting for their server's delay, each counted once its wait's end is set.
  int pendingRestartCount() const { return pendingRestarts_; }

 private:
  CRKNetworkClient(std::shared_ptr<platform::OperationQueue> queue,
                   std::shared_ptr<CRKFileManager> fileManager,
                   std::weak_ptr<CRKNetworkClientDelegate> delegate);
  void tellDelegate(const std::string& path, const platform::OptionalError& error);
  // The upload is no longer in flight.
  void settle(const std::string& description);

  std::shared_ptr<platform::OperationQueue> queue_;
  std::shared_ptr<CRKFileManager> fileManager_;
  std::weak_ptr<CRKNetworkClientDelegate> delegate_;
  std::shared_ptr<DZDCertificatePinner> certPinner_;
  bool canUseBackgroundSession_ = false;
  std::mutex mutex_;
  std::shared_ptr<CRKURLSession> session_;
  platform::Completion<> backgroundCompletionHandler_;
  std::atomic<int> pendingRestarts_{0};
  // The uploads in flight by description, each with the app's background time it holds, so that
  // a launch ending meanwhile waits for the answer (within the app's allowance) rather than
  // leaving a package the service may have taken to be sent again, and the time it takes from the
  // launch's budget for crash uploads (guarded by mutex_).
  std::map<std::string, std::shared_ptr<void>> inFlight_;
  // Until the restored uploads are in flight: those that ended first (an outcome an earlier
  // launch's session recorded is handed over at once), which the list must not put in flight
  // again (guarded by mutex_).
  bool restoredTakenOff_ = false;
  std::set<std::string> endedBeforeTakeOff_;
  // Tries of each package in this launch (by description).
  platform::net::UploadAttempts attempts_;
  // Counts a try of the package; false (logged) once it has had its tries in this launch.
  bool takeAttempt(const std::string& description);
  // The one place where an upload's answer is taken, as its head arrives (on the network thread,
  // before the work queue, which may be busy packaging, hears of it), for every upload of the
  // session, those it restored from an earlier launch included: an accepted package at the
  // absolute path is removed, so a launch ended meanwhile cannot leave it to be sent again, and a
  // wait the service asks for is kept for later launches under the address it was sent to
  // (`sentTo`, also when a redirect took it elsewhere). The delegate is told on the work queue
  // as ever.
  static void takeAnswer(CRKFileManager& files, const std::string& path,
                         const platform::URL& sentTo, const platform::net::ResponsePtr& response,
                         const platform::OptionalError& error);
  // The seconds the service asked the crash uploads to the request's host to wait still (logged),
  // 0 when they may go.
  static double waitingForService(const platform::net::URLRequest& request);
  // Marks the upload in flight; false when it already was.
  bool takeOff(const std::string& description);
  // Keeps `held` with the upload in flight until it settles (or waits to be sent again).
  void holdWhileInFlight(const std::string& description, std::shared_ptr<void> held);
  // Marks the uploads the session restored in flight, but those that have ended already.
  void takeOffRestored(const std::vector<std::shared_ptr<CRKURLSessionTask>>& uploads);
};
