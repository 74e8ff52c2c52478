#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kits/crash/CRKFileManager.h"
#include "kits/crash/CRKInternalReport.h"
#include "kits/crash/CRKNetworkClient.h"
#include "kits/crash/CRKReportsController.h"
#include "kits/crash/CRKSettings.h"
#include "kits/crash/recorder/CRKContext.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/BackgroundTaskStore.h"
#include "platform/ui/AlertView.h"

class CRKCrashReportingController;

inline constexpr const char* kCRKWorkQueueName = "zav.ivivozi.vedarovizuz.iva.work-queue";

// How long the synchronous uploads of urgent reports at start may take, and never past the
// launch's deadline (platform::net::UploadBudget); the reports left go the usual way.
inline constexpr double kCRKUrgentSubmissionSeconds = 4;

// What the crash reporting controller asks of the kit's facade. Every answer has a default.
class CRKCrashReportingControllerDelegate {
 public:
  virtual ~CRKCrashReportingControllerDelegate() = default;
  virtual bool shouldInstallCrashCallback() { return false; }
  // From the crash handler, on the crashing thread.
  virtual void detectedCrash() {}
  virtual bool reportingControllerCanUseBackgroundSessions(CRKCrashReportingController&) {
    return true;
  }
  virtual bool reportingControllerMustInformDelegateOfReports(CRKCrashReportingController&) {
    return false;
  }
  // Decides about an earlier launch's report: true submits, false removes. The completion may
  // be called on any thread.
  virtual void reportingControllerDidDetectReportForLastExecution(
      CRKCrashReportingController&, const std::shared_ptr<CRKInternalReport>& report,
      std::function<void(bool submit)> completion) {
    completion(true);
  }
  virtual void reportingControllerInternalDidDetectReportForLastExecution(
      CRKCrashReportingController&, const std::shared_ptr<CRKInternalReport>& report) {}
  // `signal` in the recorder's numbering.
  virtual bool reportingControllerEnsureDeliveryOfUnixSignal(CRKCrashReportingController&,
                                                             int signal) {
    return false;
  }
  virtual std::optional<std::string> APIKeyForCrashReportingController(
      CRKCrashReportingController&) {
    return std::nullopt;
  }
  virtual std::string installIDForCrashReportingController(CRKCrashReportingController&) {
    return {};
  }
  virtual bool isFirstInstallForCrashReportingController(CRKCrashReportingController&) {
    return false;
  }
  virtual std::shared_ptr<CRKSettings> settingsForCrashReportingController(
      CRKCrashReportingController&) {
    return std::make_shared<CRKSettings>();
  }
};

// Each launch's crash reporting: preconditions, the report tree, whether the last launch died
// before its first main-queue turn (then its reports are urgent), this launch's report directory
// and the recorder, and what becomes of earlier launches' reports (sent at once, asked about,
// prompted for, or removed). Report work runs on a serial work queue.
class CRKCrashReportingController
    : public std::enable_shared_from_this<CRKCrashReportingController>,
      public CRKNetworkClientDelegate,
      public CRKReportsControllerDelegate,
      public CRKCrashCallbackTarget,
      public platform::ui::AlertViewDelegate {
 public:
  static std::shared_ptr<CRKCrashReportingController> make(
      std::shared_ptr<CRKFileManager> fileManager,
      std::weak_ptr<CRKCrashReportingControllerDelegate> delegate);
  ~CRKCrashReportingController() override;

  // True when this launch's report is set up and the recorder started.
  bool startWithProfilingMark(std::uint64_t mark, const std::optional<std::string>& betaToken);
  // Starts the recorder alone, for a launch that leaves the rest of the kits' work (the last
  // launch's marker, the earlier reports, their uploads) to a later launch that starts them. True
  // when the recorder started.
  bool startRecordingOnly();
  // The clean end of a launch that only records: its report holds no crash, and goes.
  void endRecordingOnly();

  std::shared_ptr<CRKReportsController> reportsController();
  std::shared_ptr<CRKSettings> settings();
  std::optional<std::string> APIKey();
  std::string installIdentifier();
  bool firstInstall();
  static std::string bundleIdentifier();
  const std::shared_ptr<platform::OperationQueue>& operationQueue() const {
    return operationQueue_;
  }
  const std::shared_ptr<CRKNetworkClient>& networkClient() const { return networkClient_; }
  const std::shared_ptr<CRKFileManager>& fileManager() const { return fileManager_; }
  // The report of this launch (none before start or when it could not be set up).
  const std::shared_ptr<CRKInternalReport>& currentReport() const { return currentReport_; }
  std::uint32_t machExceptionMask();
  bool canProcessUrgentReports();
  bool needsToPrompt();
  int promptChoice() const { return promptChoice_; }

  void deliverCrashDelegateCallback() override;
  // After an uncaught exception was recorded: sends a copy of this launch's report at once when
  // urgent reports are allowed.
  void potentiallySubmittableCrashOccurred();

  bool networkClientCanUseBackgroundSessions(CRKNetworkClient&) override;
  void networkClientDidFinishUpload(CRKNetworkClient&, const std::string& path,
                                    const platform::OptionalError& error) override;
  void reportsControllerDidCompletePackageSubmission(CRKReportsController&, const std::string& path,
                                                     const platform::OptionalError& error) override;
  void reportsControllerDidCompleteAllSubmissions(CRKReportsController&) override;
  std::shared_ptr<CRKSettings> settingsForReportsController(CRKReportsController&) override {
    return settings();
  }
  std::optional<std::string> APIKeyForReportsController(CRKReportsController&) override {
    return APIKey();
  }
  std::string bundleIdentifierForReportsController(CRKReportsController&) override {
    return bundleIdentifier();
  }
  void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

 private:
  CRKCrashReportingController(std::shared_ptr<CRKFileManager> fileManager,
                              std::weak_ptr<CRKCrashReportingControllerDelegate> delegate);
  bool checkPreconditions();
  bool checkForAndCreateLaunchMarker();
  bool createLaunchMarker();
  void setupCurrentReport();
  bool startCrashReporter(const std::optional<std::string>& betaToken);
  void installCrashReportingHandlers();
  void crashReportingSetupCompleted();
  void checkForUserPromptSetting();
  // `work` holds the app's background time until the reports' handling is done.
  void processExistingReportPaths(const std::vector<std::string>& paths, bool urgent,
                                  const std::shared_ptr<void>& work);
  void processExistingActiveReportPath(const std::string& path, bool urgent,
                                       const std::shared_ptr<void>& work);
  // Whether an urgent report may still be sent synchronously (then with the time it may take).
  std::optional<double> urgentTimeLeft();
  // Removes what no launch could send: empty and cut packages in "prepared", and folders in
  // "processing" that hold no report.
  void removeCutAndEmptyEntries();
  enum class Rebuilt { No, Yes, Later };
  // An earlier launch's report whose metadata file the disk had no room for (empty or missing)
  // but which holds a record to send gets its metadata back from what this launch knows: its
  // session is its directory's name. Later: it could not be written (the report is kept).
  Rebuilt rebuildLostMetadata(const std::string& path);
  void handleDelegateCompletionForReport(const std::shared_ptr<CRKInternalReport>& report,
                                         bool submit, const std::shared_ptr<void>& work = {});
  // Whether a report an ended launch left in "processing" was packaged whole already (its
  // package, by report id among `packages`, is then its one and the report is removed); packages
  // of it that were cut short are removed.
  bool packagedBefore(CRKInternalReport& report,
                      const std::multimap<std::string, std::pair<std::string, bool>>& packages);
  // `prepared`: the packages earlier launches left, listed before this launch packages any;
  // `share`: how many of them this launch sends.
  void handleContentsInOtherReportingDirectories(const std::vector<std::string>& prepared,
                                                 std::size_t share,
                                                 const std::shared_ptr<void>& work);
  void prepareAndSubmitOnWorkQueue(const std::shared_ptr<CRKInternalReport>& report);
  void removeReport(const std::shared_ptr<CRKInternalReport>& report);
  void displayPermissionAlertForReport(const std::shared_ptr<CRKInternalReport>& report);
  void setupAndDisplayAlert(const std::shared_ptr<CRKInternalReport>& report);
  void handlePromptCompleteForReport(const std::shared_ptr<CRKInternalReport>& report, bool submit);
  void retryUploadForReportAtPath(const std::string& path);
  void writeInternalKey(const char* key, const std::string& value);
  bool delegateNeedsToBeInformedOfReports();
  // Takes one of the launch's report sends; false when none is left (the report waits).
  bool takeReportSend();
  std::shared_ptr<CRKCrashReportingControllerDelegate> delegate() const { return delegate_.lock(); }

  std::shared_ptr<CRKFileManager> fileManager_;
  std::shared_ptr<CRKNetworkClient> networkClient_;
  std::shared_ptr<platform::OperationQueue> operationQueue_;
  std::weak_ptr<CRKCrashReportingControllerDelegate> delegate_;
  // Guards the lazily made objects and the prompt state below.
  std::recursive_mutex mutex_;
  std::shared_ptr<CRKReportsController> reportsController_;
  std::shared_ptr<CRKSettings> settings_;
  int alwaysSendButtonIndex_ = -1337;
  std::shared_ptr<platform::ui::AlertView> crashReportSubmissionAlert_;
  std::shared_ptr<CRKInternalReport> promptedReport_;
  int promptChoice_ = 0;
  std::shared_ptr<CRKInternalReport> currentReport_;
  // Whether this start found or made the launch marker (start runs on one thread).
  bool launchMarkerPresent_ = false;
  bool recordingOnly_ = false;
  // The reports of earlier launches this launch may still send (its packages waiting in
  // "prepared" first, then reports it packages), of the limits' crashReports.perLaunch as in
  // force at start: no more than the next launch's background session takes up, so an upload a
  // launch leaves unfinished, or whose answer it did not hear, is always taken up again (and an
  // accepted package removed) rather than dropped and sent anew. The others wait, untouched, for
  // later launches. "prepared" takes its share at start, before any report is packaged.
  std::atomic<std::size_t> reportSendsLeft_{0};
  std::vector<platform::NotificationToken> observers_;
  // The end of this start's synchronous uploads of urgent reports (uptime), and whether one went
  // unanswered (the service is slow or away: the others go the usual way).
  std::optional<double> urgentUntil_;
  bool urgentUnanswered_ = false;
  // Uploads the service accepted or refused for good.
  std::atomic<std::size_t> answered_{0};
};
