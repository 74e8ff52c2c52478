/*
 * Turns a stored crash report into a package file, starts the upload of that file and tidies up
 * once the outcome is known. prepareAndSubmitReport cleans, optionally moves and symbolicates,
 * then packages the report and hands the package on through uploadPackagedReportAtPath to
 * submitPackageMultipartMimeAtPath. The outcome comes in separately through reportUploadAtPath,
 * which knows the package only by its path and removes it, sets it aside or leaves it for another
 * try. Settings, API key and bundle identifier are asked of a weakly held delegate whenever they
 * are needed, so they can change between two steps.
 */
#include "kits/crash/CRKReportsController.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "kits/core/DZDConfiguration.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDMultipartMimeStreamEncoder.h"
#include "kits/core/DZDURLBuilder.h"
#include "kits/crash/CRKPackageReportOperation.h"
#include "kits/crash/CRKProcessReportOperation.h"
#include "kits/crash/recorder/CRKApplication.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Locale.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"

namespace {
// In seconds, for uploads that nobody waits for. Synchronous ones use synchronousTimeout_ instead.
constexpr double kCRKSubmissionTimeout = 10;
}  // namespace

// Never returns null: if the delegate is gone or has no settings, a default object takes its
// place. The header's inline methods rely on this and dereference the result directly.
std::shared_ptr<CRKSettings> CRKReportsController::settings() {
  auto delegate = delegate_.lock();
  auto settings = delegate ? delegate->settingsForReportsController(*this) : nullptr;
  return settings ? settings : std::make_shared<CRKSettings>();
}

std::optional<std::string> CRKReportsController::APIKey() {
  auto delegate = delegate_.lock();
  return delegate ? delegate->APIKeyForReportsController(*this) : std::nullopt;
}

std::string CRKReportsController::appBundleIdentifier() {
  auto delegate = delegate_.lock();
  return delegate ? delegate->bundleIdentifierForReportsController(*this) : std::string();
}

// For the bundle identifier "test.app" the path added to the endpoint is
// /sdk-api/v1/platforms/ios/apps/test.app/reports. The endpoint is read from the settings on each
// call.
std::optional<platform::URL> CRKReportsController::reportURL() {
  DZDURLBuilder builder = DZDURLBuilder::URLWithBase(reportEndpoint());
  builder.appendComponent("/sdk-api/v1/platforms/");
  builder.appendComponent("ios");
  builder.appendComponent("/apps/");
  builder.appendComponent(appBundleIdentifier());
  builder.appendComponent("/reports");
  return builder.URL();
}

std::string CRKReportsController::localeIdentifier() {
  return platform::Locale::currentLocale().localeIdentifier();
}

bool CRKReportsController::prepareAndSubmitReport(const std::shared_ptr<CRKInternalReport>& report,
                                                  bool urgent, bool withProcessing) {
  // Keeps the process from being ended while the report is readied.
  CRKApplicationActivity activity("Vovudivirez Crash Report Processing");
  // When this fails the whole report folder is deleted, not kept for another try.
  if (!report->removeUnreadableRecords()) {
    fileManager_->removeItemAtPath(report->path());
    return false;
  }
  if (withProcessing) {
    // The second argument is the folder to move into, not the new path. If the move fails, the
    // method gives up before anything is symbolicated or packaged.
    if (!fileManager_->moveItemAtPath(report->path(), fileManager_->processingPath())) {
      DZDLogProblem("[Vovudivirez:Crash:Reports] Unable to move report for processing");
      return false;
    }
    // The report object does not learn of the move by itself. Symbolication, packaging and the
    // removal below all go by its path, so this must come first.
    report->setPath(fileManager_->processingPath() + "/" + report->directoryName());
    // Has to be done before packaging starts, so that the symbolicated files are there to be
    // packaged.
    CRKProcessReportOperation(report, std::make_shared<CRKSymbolResolver>()).start();
  }
  // Checked only after the move, so with packaging switched off a processed report stays in the
  // processing folder.
  if (!packagingEnabled()) {
    DZDLogProblem("[Vovudivirez:Crash:Reports] Report packaging disabled");
    return false;
  }
  CRKPackageReportOperation packaging(report, fileManager_);
  packaging.start();
  // The final path is the only sign of success. Without it the report folder is left in place,
  // since it is still the only copy.
  if (!packaging.finalPath()) {
    DZDLogProblem("[Vovudivirez:Crash:Reports] Unable to package report");
    return false;
  }
  // The package now holds the report, so the folder can go. A failed removal is only logged and
  // does not hold up the upload.
  if (!fileManager_->removeItemAtPath(report->path())) {
    DZDLogProblem("[Vovudivirez:Crash:Reports] Unable to remove a processing item");
  }
  DZDLogDebug("[Vovudivirez:Crash:Reports] Packaged id " + report->identifier() +
              " for submission");
  // Sent at once: a launch sends what it packages.
  return uploadPackagedReportAtPath(*packaging.finalPath(), urgent, true);
}

bool CRKReportsController::uploadPackagedReportAtPath(const std::string& path, bool urgent,
                                                      bool fresh) {
  // With submission switched off the package stays on disk untouched.
  if (!submissionEnabled()) {
    DZDLogProblem("[Vovudivirez:Crash:Reports] Submission disabled");
    return false;
  }
  DZDLogDebug(std::string("[Vovudivirez:Crash:Reports] Submitting report") +
              (urgent ? " as urgent" : ""));
  return submitPackageMultipartMimeAtPath(path, urgent, fresh);
}

bool CRKReportsController::submitPackageMultipartMimeAtPath(const std::string& path,
                                                            bool synchronously, bool fresh) {
  DZDLogDebug(std::string("[Vovudivirez:Crash:Reports] Submitting ") +
              (synchronously ? "sync" : "async") + " " + path);
  // Only a package the kit made goes out: a link in its place (to a file anywhere), a FIFO, a
  // folder or a file larger than any package is dropped unread.
  struct stat entry {};
  // The order matters: a path outside the sandbox is never examined and counts as not there, so
  // the removal below cannot reach it. lstat looks at a link itself and not at its target.
  const bool there =
      platform::Sandbox::contains(path) && platform::HomeFolder::lstat(path.c_str(), &entry) == 0;
  // The limit is inclusive: a file of exactly crashPackageBytes still goes out, and one byte more
  // is dropped.
  if (there &&
      (!S_ISREG(entry.st_mode) || static_cast<std::uint64_t>(entry.st_size) >
                                      platform::Limits::current().files.crashPackageBytes)) {
    DZDLogProblem("[Vovudivirez:Crash:Reports] Dropping " + path +
                  ": it is not a package the kit wrote");
    (void)platform::FileIO::removeAll(path);  // a link itself, never what it names
    return false;
  }
  // A missing or empty package is passed over without an error and without being removed.
  if (!there || entry.st_size == 0) {
    DZDLogDebug("[Vovudivirez:Crash:Reports] Already-submitted report being ignored");
    return false;
  }
  auto url = reportURL();
  if (!url) return false;
  const double timeout = synchronously ? synchronousTimeout_ : kCRKSubmissionTimeout;
  platform::net::URLRequest request = mutableRequestWithURL(*url, timeout);
  request.setHTTPMethod("POST");
  if (!fillInRequest(request, path)) {
    DZDLogProblem("[Vovudivirez:Crash:Reports] Could not determine size of multipart mime file");
    return false;
  }
  // The true returned after this says only that the upload was started. Whether the service took
  // the package is dealt with in reportUploadAtPath.
  networkClient_->startUploadRequest(request, path, synchronously, fresh);
  return true;
}

platform::net::URLRequest CRKReportsController::mutableRequestWithURL(const platform::URL& url,
                                                                      double timeout) {
  return CRKKitRequestWithURL(url, timeout, APIKey());
}

platform::net::URLRequest CRKKitRequestWithURL(const platform::URL& url, double timeout,
                                               const std::optional<std::string>& apiKey) {
  platform::net::URLRequest request(url);
  request.setTimeoutInterval(timeout);
  const std::string locale = CRKReportsController::localeIdentifier();
  request.setValue("Redivoradad oVI VER/3.3.4", "User-Agent");
  request.setValue("application/json", "Accept");
  request.setValue("utf-8", "Accept-Charset");
  request.setValue(locale, "Accept-Language");
  request.setValue(locale, "Content-Language");
  request.setValue(DZDDeveloperToken(), "X-Vovudivirez-Developer-Token");
  request.setValue("zav.ivivozi.vedarovizuz.iva", "X-Vovudivirez-API-Client-Id");
  request.setValue("3.3.4", "X-Vovudivirez-API-Client-Display-Version");
  request.setValue("82", "X-Vovudivirez-API-Client-Build-Version");
  request.setValue(apiKey, "X-Vovudivirez-API-Key");
  return request;
}

bool CRKReportsController::fillInRequest(platform::net::URLRequest& request,
                                         const std::string& packagePath) {
  std::string name = CRKLastPathComponent(packagePath);
  // The multipart boundary is the file name without its last extension, so "ab12.mime" gives
  // "ab12". It has to equal the boundary written inside the package, or the receiver cannot split
  // the parts. Renaming a package file therefore breaks it.
  const std::string boundary = name.substr(0, name.rfind('.'));
  request.setValue(DZDMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(boundary),
                   "Content-Type");
  // Without a known size there is no Content-Length, and the caller abandons the upload.
  auto size = fileManager_->fileSizeAtPath(packagePath);
  if (!size) return false;
  request.setValue(std::to_string(*size), "Content-Length");
  return true;
}

void CRKReportsController::reportUploadAtPath(const std::string& path,
                                              const platform::OptionalError& error) {
  // The upload client removed an accepted package as its answer arrived; one whose answer an
  // earlier launch's session recorded goes here, before anything (a log line, the delegate, the
  // next upload) gives a process that is ended meanwhile the time to leave it to be sent again.
  if (!error) cleanUpSubmittedReportAtPath(path);
  // The error is dereferenced here, so this relies on isFinalRefusal being false when there is
  // none. An error that is not a final refusal leaves the package where it is, to be tried again.
  if (CRKNetworkClient::isFinalRefusal(error)) setAsideRefusedPackageAtPath(path, *error);
  DZDLogDebug("[Vovudivirez:Crash:Reports] completed submission of " + path);
  // The delegate is told after the file has been dealt with, so the path it receives may no longer
  // exist.
  if (auto delegate = delegate_.lock()) {
    delegate->reportsControllerDidCompletePackageSubmission(*this, path, error);
  }
}

void CRKReportsController::setAsideRefusedPackageAtPath(const std::string& path,
                                                        const platform::Error& error) {
  // An error without a status code is logged as HTTP 0.
  const std::string status = std::to_string(error.userInfo["status_code"].intOr(0));
  // The folder is created first because the move needs it. If either step fails the package is
  // deleted, since leaving it would mean sending it again.
  if (!fileManager_->createDirectoryAtPath(fileManager_->refusedPath()) ||
      !fileManager_->moveItemAtPath(path, fileManager_->refusedPath())) {
    // A package that cannot be kept aside is not kept in the way of the others either.
    DZDLogProblem("[Vovudivirez:Crash:Reports] The service refused " + path + " (HTTP " + status +
                  "); it cannot be kept aside and is removed");
    fileManager_->removeItemAtPath(path);
    return;
  }
  DZDLogProblem("[Vovudivirez:Crash:Reports] The service refused " + path + " (HTTP " + status +
                "); kept aside in " + fileManager_->refusedPath() + ", never sent again");
  // Only the newest are kept aside.
  std::vector<std::pair<std::int64_t, std::string>> aside;
  // Ages are modification times in whole nanoseconds, so files from the same second still sort
  // correctly. An entry that cannot be examined is neither counted nor removed.
  for (const std::string& entry : fileManager_->contentsOfDirectory(fileManager_->refusedPath())) {
    struct stat info {};
    if (platform::HomeFolder::lstat(entry.c_str(), &info) == 0)
      aside.emplace_back(info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, entry);
  }
  const std::uint64_t kept = platform::Limits::current().crashReports.refusedKept;
  // This return also guards the subtraction below, which is unsigned and would wrap around with
  // fewer entries than the limit.
  if (aside.size() <= kept) return;
  // Pairs sort by time and then by path, which puts the oldest first. With 12 entries and a limit
  // of 10, the loop removes indexes 0 and 1.
  std::sort(aside.begin(), aside.end());
  for (std::size_t i = 0; i < aside.size() - kept; ++i)
    fileManager_->removeItemAtPath(aside[i].second);
}

void CRKReportsController::cleanUpSubmittedReportAtPath(const std::string& path) {
  if (!fileManager_->removeItemAtPath(path)) {
    DZDLogProblem("[Vovudivirez:Crash:Reports] Unable to remove packaged submission");
  }
}
