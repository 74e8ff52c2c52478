#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kits/crash/CRKFileManager.h"
#include "kits/crash/CRKInternalReport.h"
#include "kits/crash/CRKNetworkClient.h"
#include "kits/crash/CRKSettings.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/net/URLRequest.h"

class CRKReportsController;

// How long an urgent (synchronous) upload waits for its answer.
inline constexpr double kCRKUrgentSynchronousTimeout = 2;

// A request to the crash kit's service: the kit's identity headers, the locale, the developer
// token and the API key.
platform::net::URLRequest CRKKitRequestWithURL(const platform::URL& url, double timeout,
                                               const std::optional<std::string>& apiKey);

class CRKReportsControllerDelegate {
 public:
  virtual ~CRKReportsControllerDelegate() = default;
  virtual void reportsControllerDidCompletePackageSubmission(CRKReportsController& controller,
                                                             const std::string& path,
                                                             const platform::OptionalError& error) {
  }
  virtual void reportsControllerDidCompleteAllSubmissions(CRKReportsController& controller) {}
  virtual std::shared_ptr<CRKSettings> settingsForReportsController(CRKReportsController&) = 0;
  virtual std::optional<std::string> APIKeyForReportsController(CRKReportsController&) = 0;
  virtual std::string bundleIdentifierForReportsController(CRKReportsController&) = 0;
};

// Readies a report for sending (moved to "processing", symbolicated, packaged into "prepared")
// and submits the package to the reports endpoint through the upload client; removes it once
// the server took it. Everything runs on the caller's thread.
class CRKReportsController {
 public:
  CRKReportsController(std::shared_ptr<platform::OperationQueue> queue,
                       std::weak_ptr<CRKReportsControllerDelegate> delegate,
                       std::shared_ptr<CRKNetworkClient> client,
                       std::shared_ptr<CRKFileManager> fileManager)
      : delegate_(std::move(delegate)),
        operationQueue_(std::move(queue)),
        networkClient_(std::move(client)),
        fileManager_(std::move(fileManager)),
        synchronousTimeout_(kCRKUrgentSynchronousTimeout) {}

  std::shared_ptr<CRKSettings> settings();
  std::optional<std::string> APIKey();
  std::string appBundleIdentifier();
  std::string reportEndpoint() { return settings()->reportsEndpoint(); }
  std::optional<platform::URL> reportURL();
  bool submissionEnabled() { return settings()->shouldSubmitReports(); }
  bool packagingEnabled() { return settings()->shouldPackageReports(); }
  static std::string localeIdentifier();

  // True when the upload was started.
  bool prepareAndSubmitReport(const std::shared_ptr<CRKInternalReport>& report, bool urgent,
                              bool withProcessing);
  // `fresh`: the package was made a moment ago by this launch (its upload starts at once).
  bool uploadPackagedReportAtPath(const std::string& path, bool urgent, bool fresh = false);
  bool submitPackageMultipartMimeAtPath(const std::string& path, bool synchronously,
                                        bool fresh = false);
  // The longest a synchronous (urgent) upload waits for its answer: 2 s, or less when the launch
  // has less time left.
  void setSynchronousTimeout(double seconds) { synchronousTimeout_ = seconds; }
  platform::net::URLRequest mutableRequestWithURL(const platform::URL& url, double timeout);
  bool fillInRequest(platform::net::URLRequest& request, const std::string& packagePath);

  // Removes an accepted package, and keeps aside (logged) one the service refused for good.
  void reportUploadAtPath(const std::string& path, const platform::OptionalError& error);
  void cleanUpSubmittedReportAtPath(const std::string& path);
  void setAsideRefusedPackageAtPath(const std::string& path, const platform::Error& error);

 private:
  std::weak_ptr<CRKReportsControllerDelegate> delegate_;
  std::shared_ptr<platform::OperationQueue> operationQueue_;
  std::shared_ptr<CRKNetworkClient> networkClient_;
  std::shared_ptr<CRKFileManager> fileManager_;
  double synchronousTimeout_;
};
