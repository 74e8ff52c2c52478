/*
 * Runs crash reporting for one launch: it makes a folder for the new report, starts the recorder
 * on it, and packages, uploads or removes what earlier launches left. Reports found in "active"
 * pass the delegate or a user prompt and go to the reports controller; those in "processing" and
 * the packages in "prepared" are taken up again without asking. Most of this runs on
 * operationQueue_, one operation at a time, within a budget of sends per launch. mutex_ guards the
 * prompt's state, the cached settings and the reports controller. Objects must come from make,
 * since callbacks need shared ownership.
 */
#include "kits/crash/CRKCrashReportingController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <list>
#include <map>

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDLog.h"
#include "kits/core/Dazudi.h"
#include "kits/crash/CRKPackageReportOperation.h"
#include "kits/crash/recorder/CRKApplication.h"
#include "kits/crash/recorder/CRKException.h"
#include "kits/crash/recorder/CRKFile.h"
#include "kits/crash/recorder/CRKMachException.h"
#include "kits/crash/recorder/CRKProfile.h"
#include "kits/crash/recorder/CRKSignal.h"
#include "kits/crash/recorder/CRKUserLogging.h"
#include "platform/app/Application.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/net/UploadBudget.h"

namespace {

constexpr double kCRKRetryInterval = 600;

// The recorder's parameter record and the texts it points at, kept for the life of the process
// (the recorder's late set-up jobs may still read them).
struct CRKKeptParameters {
  std::string apiKey;
  std::string reportDirectory;
  std::string sessionIdentifier;
  std::string installIdentifier;
  std::string betaToken;
  // The text fields point into the strings above, so those strings must not change once their
  // addresses have been put here.
  CRKContextParameters record;
};

// Each start of the recorder gets its own entry, and none is removed. A std::list does not move
// its elements when it grows, so the returned reference and the addresses taken from its strings
// stay valid; in a vector, growth would move short strings together with their characters.
CRKKeptParameters& keepParameters() {
  static std::mutex mutex;
  static std::list<CRKKeptParameters> kept;
  std::lock_guard lock(mutex);
  return kept.emplace_back();
}

std::string numberText(double value) { return platform::Value(value).description(); }

// Copies the report's files (at any depth, links left out) beneath the held home; false when one
// cannot be copied.
bool copyReportFolder(const std::string& from, const std::string& to) {
  auto files = platform::FileIO::filesBelow(from);
  // makeFolder and writeAtomically give back an error, so a true result means failure.
  if (!files || platform::FileIO::makeFolder(to)) return false;
  for (const std::string& file : *files) {
    // The part after "from" is kept, with its leading slash: copying "/a/R" to "/a/R-submit" turns
    // "/a/R/x/log" into "/a/R-submit/x/log".
    const std::string target = to + file.substr(from.size());
    auto data = platform::FileIO::read(file);
    if (!data || platform::FileIO::makeFolder(target.substr(0, target.rfind('/'))) ||
        platform::FileIO::writeAtomically(target, *data))
      return false;
  }
  return true;
}

}  // namespace

// The network client is handed the controller, and a shared pointer to it exists only after
// construction, so the client is made here and not in the constructor.
std::shared_ptr<CRKCrashReportingController> CRKCrashReportingController::make(
    std::shared_ptr<CRKFileManager> fileManager,
    std::weak_ptr<CRKCrashReportingControllerDelegate> delegate) {
  auto controller = std::shared_ptr<CRKCrashReportingController>(
      new CRKCrashReportingController(std::move(fileManager), std::move(delegate)));
  controller->networkClient_ =
      CRKNetworkClient::make(controller->operationQueue_, controller->fileManager_, controller);
  return controller;
}

CRKCrashReportingController::CRKCrashReportingController(
    std::shared_ptr<CRKFileManager> fileManager,
    std::weak_ptr<CRKCrashReportingControllerDelegate> delegate)
    : fileManager_(std::move(fileManager)),
      operationQueue_(std::make_shared<platform::OperationQueue>(kCRKWorkQueueName)),
      delegate_(std::move(delegate)) {
  // One operation at a time, so that queued packaging, uploading and removing of the same folders
  // do not overlap.
  operationQueue_->setMaxConcurrentOperationCount(1);
}

CRKCrashReportingController::~CRKCrashReportingController() {
  for (const auto& token : observers_)
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Made at first need and dropped again once all submissions are complete, so callers fetch it for
// each use and do not keep it.
std::shared_ptr<CRKReportsController> CRKCrashReportingController::reportsController() {
  std::lock_guard lock(mutex_);
  if (!reportsController_) {
    reportsController_ = std::make_shared<CRKReportsController>(operationQueue_, weak_from_this(),
                                                                networkClient_, fileManager_);
  }
  return reportsController_;
}

// The delegate is asked once and its answer kept; if it has none, the default settings are kept
// instead. The question is put with mutex_ held, so the delegate must not wait for another thread
// that needs this lock.
std::shared_ptr<CRKSettings> CRKCrashReportingController::settings() {
  std::lock_guard lock(mutex_);
  if (!settings_) {
    auto strong = delegate();
    settings_ = strong ? strong->settingsForCrashReportingController(*this) : nullptr;
    if (!settings_) settings_ = std::make_shared<CRKSettings>();
  }
  return settings_;
}

std::optional<std::string> CRKCrashReportingController::APIKey() {
  auto strong = delegate();
  return strong ? strong->APIKeyForCrashReportingController(*this) : std::nullopt;
}

std::string CRKCrashReportingController::installIdentifier() {
  auto strong = delegate();
  return strong ? strong->installIDForCrashReportingController(*this) : std::string();
}

bool CRKCrashReportingController::firstInstall() {
  auto strong = delegate();
  return strong && strong->isFirstInstallForCrashReportingController(*this);
}

std::string CRKCrashReportingController::bundleIdentifier() {
  return DZDApplicationGetBundleIdentifier();
}

bool CRKCrashReportingController::delegateNeedsToBeInformedOfReports() {
  auto strong = delegate();
  return strong && strong->reportingControllerMustInformDelegateOfReports(*this);
}

// Choices 2 and 3 stand for consent already given and end the prompting. Choice 1, a refusal, is
// not treated here: its reports still reach setupAndDisplayAlert, which has them removed without
// showing an alert. The lock ends before settings(), which takes mutex_ itself.
bool CRKCrashReportingController::needsToPrompt() {
  {
    std::lock_guard lock(mutex_);
    if (promptChoice_ == 2 || promptChoice_ == 3) return false;
  }
  return settings()->userPromptEnabled();
}

// An urgent report is submitted before the caller goes on, so it is allowed only where neither the
// user nor the delegate has to be asked first.
bool CRKCrashReportingController::canProcessUrgentReports() {
  return settings()->canProcessUrgentReports() && !needsToPrompt() &&
         !delegateNeedsToBeInformedOfReports();
}

// The full start. The order matters: the old marker is read before a new one can be made, earlier
// reports are listed before this launch's folder exists, and the recorder runs before any earlier
// report is handled. False means that the recorder was not started.
bool CRKCrashReportingController::startWithProfilingMark(
    std::uint64_t mark, const std::optional<std::string>& betaToken) {
  if (!checkPreconditions()) return false;
  if (!settings()->crashReportingEnabled()) {
    DZDLogProblem("[Vovudivirez:Crash] Reporting is disabled");
    fileManager_->removeContentsOfAllPaths();
    return false;
  }
  // The operation holds the file manager alone, so it does not depend on the controller's life.
  auto files = fileManager_;
  operationQueue_->addOperation([files] { files->removeLegacyDirectories(); });
  if (!fileManager_->prepareForNewLaunch()) return false;
  // True when an earlier launch left its marker behind, that is, ended before its main queue came
  // to remove it. The reports found now are then treated as urgent.
  const bool lastLaunchFailed = checkForAndCreateLaunchMarker();
  // Taken before setupCurrentReport, or this launch's own folder would be listed as an earlier
  // report.
  const std::vector<std::string> earlierReports = fileManager_->activePathContents();
  setupCurrentReport();
  // Done before the packages are listed, so that damaged ones do not use up part of the launch's
  // share.
  removeCutAndEmptyEntries();
  // Listed before the earlier reports are packaged: a package made now is uploaded by its own
  // submission, and listing it too would upload it twice once that upload has ended.
  const std::vector<std::string> prepared = fileManager_->preparedPathContents();
  // Waiting packages are sent before anything is packaged anew.
  const std::size_t perLaunch = platform::Limits::current().crashReports.perLaunch;
  if (prepared.size() > perLaunch) {
    DZDLogDebug("[Vovudivirez:Crash] " + std::to_string(prepared.size() - perLaunch) +
                " packaged reports wait for later launches");
  }
  // With a limit of 5 and 3 waiting packages the share is 3 and 2 sends are left for reports not
  // yet packaged; with 8 packages the share is 5 and none is left.
  const std::size_t preparedShare = std::min(prepared.size(), perLaunch);
  reportSendsLeft_ = perLaunch - preparedShare;
  // Without this launch's report the recorder is not started, and nothing that needs it (its
  // queues, the earlier reports' handling) may run: the app goes on without crash reports.
  if (!startCrashReporter(betaToken)) return false;
  // The launch packages and sends its share of the reports, and the end of the run waits (within
  // what the app allows) until they are handled and their answers heard.
  const auto work = CRKNetworkClient::holdBackgroundTime("crash reports");
  // These reports draw on the remaining sends first, during this call; those in "processing" get
  // what is left, as their operation is queued afterwards.
  processExistingReportPaths(earlierReports, lastLaunchFailed, work);
  handleContentsInOtherReportingDirectories(prepared, preparedShare, work);
  // Measured here and only written on the logging queue, so the wait in that queue is not counted.
  const double elapsed = CRKProfileEndInterval(mark);
  CRKLoggingQueue()->async([elapsed] {
    CRKUserLoggingRecordInternalKeyValue("vir.ezevirevadu.kit-start-time",
                                         platform::Value(numberText(elapsed)));
  });
  return true;
}

bool CRKCrashReportingController::startRecordingOnly() {
  if (!checkPreconditions() || !settings()->crashReportingEnabled()) return false;
  // Only this launch's report folder is made (with the folders above it): the folders of the
  // reports' later steps are the next full launch's to make. The launch marker is neither read
  // nor made: the launch that reads the reports judges the last one that made it.
  recordingOnly_ = true;
  // recordingOnly_ is set before this because the steps from here on read it: no marker is made,
  // the recorder starts on the calling thread, keys are written synchronously, and a marker found
  // on disk is left in place.
  setupCurrentReport();
  return startCrashReporter(std::nullopt);
}

// Discards this launch's report when a recording-only process ends in good order. If the process
// dies before this call, the folder stays for a later full launch to find. After a full start it
// does nothing.
void CRKCrashReportingController::endRecordingOnly() {
  if (recordingOnly_ && currentReport_) (void)fileManager_->removeItemAtPath(currentReport_->path());
}

bool CRKCrashReportingController::checkPreconditions() {
  if (bundleIdentifier().empty()) {
    DZDLogProblem(
        "[Vovudivirez] An application must have a valid bundle idenifier in its Info.plist");
    return false;
  }
  return true;
}

// Accepts a file that is already there, unlike checkForAndCreateLaunchMarker, and so tells nothing
// about the last launch.
bool CRKCrashReportingController::createLaunchMarker() {
  const int fd = platform::FileIO::openPrivateFile(fileManager_->launchMarkerPath().c_str(),
                                                   O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool CRKCrashReportingController::checkForAndCreateLaunchMarker() {
  // Made only where nothing stands at its name: the one call looks for the marker and makes it.
  const int fd =
      platform::FileIO::openPrivateFile(fileManager_->launchMarkerPath().c_str(), O_CREAT | O_EXCL);
  // Only an existing marker counts as a failed launch, and it stays in place to serve this launch
  // too. Any other error gives false and leaves launchMarkerPresent_ unset, which makes
  // setupCurrentReport try once more.
  if (fd < 0 && errno == EEXIST) {
    DZDLogDebug("[Vovudivirez:Crash] Last launch failed");
    launchMarkerPresent_ = true;
    return true;
  }
  if (fd >= 0) ::close(fd);
  launchMarkerPresent_ = fd >= 0;
  return false;
}

void CRKCrashReportingController::setupCurrentReport() {
  // The marker found or made a moment ago is the same empty file: it is made again only when
  // that first attempt failed.
  if (!launchMarkerPresent_ && !recordingOnly_) launchMarkerPresent_ = createLaunchMarker();
  const std::string identifier = Dazudi::sharedSDK()->executionIdentifier();
  // If no folder can be made, currentReport_ stays null and startCrashReporter refuses to start.
  if (auto path = fileManager_->setupNewPathForExecutionIdentifier(identifier)) {
    currentReport_ = CRKInternalReport::make(*path, identifier);
  }
  if (!currentReport_) DZDLogProblem("[Vovudivirez:Crash] Unable to setup a new report");
}

// Collects the exceptions behind those signals that the delegate wants delivered to the app. The
// masks are joined bit by bit, so signals that share an exception do no harm; without a delegate
// the mask is 0.
std::uint32_t CRKCrashReportingController::machExceptionMask() {
  std::uint32_t mask = 0;
  auto strong = delegate();
  if (!strong) return mask;
  for (int signal : {kCRKSignalABRT, kCRKSignalBUS, kCRKSignalFPE, kCRKSignalILL, kCRKSignalSEGV,
                     kCRKSignalSYS, kCRKSignalTRAP}) {
    if (strong->reportingControllerEnsureDeliveryOfUnixSignal(*this, signal)) {
      mask |= CRKMachExceptionMaskForSignal(signal);
    }
  }
  return mask;
}

// Fills the kept strings first and takes their addresses afterwards, since assigning to a string
// may move its text. The local values would be gone when the recorder's later jobs read the
// record.
bool CRKCrashReportingController::startCrashReporter(const std::optional<std::string>& betaToken) {
  if (!currentReport_) return false;
  CRKKeptParameters& kept = keepParameters();
  kept.apiKey = APIKey().value_or("");
  kept.reportDirectory = currentReport_->path();
  kept.sessionIdentifier = currentReport_->identifier();
  kept.installIdentifier = installIdentifier();
  kept.betaToken = betaToken.value_or("");
  auto strong = delegate();
  auto current = settings();
  CRKContextParameters& record = kept.record;
  record.apiKey = kept.apiKey.c_str();
  record.firstInstall = firstInstall();
  // A plain pointer that does not keep the controller alive, so the controller must outlive the
  // recorder's use of it.
  record.crashCallbackTarget = strong && strong->shouldInstallCrashCallback() ? this : nullptr;
  record.reportDirectory = kept.reportDirectory.c_str();
  record.sessionIdentifier = kept.sessionIdentifier.c_str();
  record.installIdentifier = kept.installIdentifier.c_str();
  // Null tells the recorder that there is no token, which an empty text would not. The address is
  // that of the kept copy, not of the argument.
  record.betaToken = betaToken ? kept.betaToken.c_str() : nullptr;
  record.machExceptionMaskToKeep = machExceptionMask();
  record.errorReportingEnabled = current->errorReportingEnabled();
  record.customExceptionsEnabled = current->customExceptionsEnabled();
  record.maxCustomExceptions = current->maxCustomExceptions();
  record.errorLogBufferSize = current->errorLogBufferSize();
  record.logBufferSize = current->logBufferSize();
  record.maxCustomKeys = current->maxCustomKeys();
  record.startOnCallingThread = recordingOnly_;
  CRKContextInitialize(&record);
  // Follows the recorder's start because the handlers write their first keys through its logging
  // queue.
  installCrashReportingHandlers();
  crashReportingSetupCompleted();
  return true;
}

// Key and value are copied into the block, which may run after this method has returned.
void CRKCrashReportingController::writeInternalKey(const char* key, const std::string& value) {
  const std::string name = key;
  auto write = [name, value] { CRKUserLoggingRecordInternalKeyValue(name, platform::Value(value)); };
  // A recorder of a short process writes on the calling thread (the queue is mostly idle then).
  if (recordingOnly_)
    CRKLoggingQueue()->sync(write);
  else
    CRKLoggingQueue()->async(write);
}

void CRKCrashReportingController::installCrashReportingHandlers() {
  auto application = platform::Application::sharedApplication();
  auto& facts = platform::DeviceFacts::shared();
  // The first values are written outright, and the observers below then keep them current. "0" is
  // written whatever state the app is in at this moment.
  writeInternalKey("vir.ezevirevadu.in-background", "0");
  writeInternalKey("vir.ezevirevadu.device-orientation", std::to_string(facts.orientation()));
  writeInternalKey("vir.ezevirevadu.ui-orientation",
                   std::to_string(static_cast<int>(application->statusBarOrientation())));
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<CRKCrashReportingController> weak = weak_from_this();
  // Each observer holds the controller weakly, and its token goes into observers_, from which the
  // destructor removes it.
  auto observe = [&](const char* name, std::function<void(CRKCrashReportingController&)> block) {
    observers_.push_back(center.addObserverForName(name, nullptr, nullptr,
                                                   [weak, block](const platform::Notification&) {
                                                     if (auto self = weak.lock()) block(*self);
                                                   }));
  };
  observe(platform::kApplicationWillEnterForegroundNotification,
          [](CRKCrashReportingController& self) {
            self.writeInternalKey("vir.ezevirevadu.in-background", "0");
          });
  observe(platform::kApplicationDidEnterBackgroundNotification,
          [](CRKCrashReportingController& self) {
            self.writeInternalKey("vir.ezevirevadu.in-background", "1");
          });
  observe(platform::kDeviceOrientationDidChangeNotification, [](CRKCrashReportingController& self) {
    self.writeInternalKey("vir.ezevirevadu.device-orientation",
                          std::to_string(platform::DeviceFacts::shared().orientation()));
  });
  observe(platform::kApplicationDidChangeStatusBarOrientationNotification,
          [](CRKCrashReportingController& self) {
            self.writeInternalKey(
                "vir.ezevirevadu.ui-orientation",
                std::to_string(static_cast<int>(
                    platform::Application::sharedApplication()->statusBarOrientation())));
          });
}

void CRKCrashReportingController::crashReportingSetupCompleted() {
  std::weak_ptr<CRKCrashReportingController> weak = weak_from_this();
  // The two handler checks run even if the controller is gone by then; only the prompt warning
  // needs it.
  CRKDispatchAfterSeconds(2.0f, platform::DispatchQueue::main(), [weak] {
    CRKSignalCheckHandlers();
    CRKExceptionCheckHandlers();
    if (auto self = weak.lock()) self->checkForUserPromptSetting();
  });
  auto files = fileManager_;
  // The marker goes once the main queue gets to run this block. A launch that dies earlier leaves
  // it behind, and the next full launch then counts this one as failed. A recording-only process
  // leaves the marker alone, since it does not belong to it.
  platform::DispatchQueue::main()->async([files, keepsMarker = recordingOnly_] {
    if (!keepsMarker) (void)files->removeItemAtPath(files->launchMarkerPath());
    // Read before the move to the logging queue, so that time spent waiting there is not included.
    const double sinceLoad = CRKProfileMillisecondsSinceLoad();
    CRKLoggingQueue()->async([sinceLoad] {
      CRKUserLoggingRecordInternalKeyValue("vir.ezevirevadu.first-run-loop-time",
                                           platform::Value(numberText(sinceLoad)));
    });
  });
}

void CRKCrashReportingController::checkForUserPromptSetting() {
  if (settings()->userPromptEnabled() && !delegateNeedsToBeInformedOfReports()) {
    DZDLogProblem(
        "[Vovudivirez:Crash] WARNING: the user prompt feature is enabled. As of Vovudivirez "
        "3.0.0, implementing a user prompt is the application's responsibility. See "
        "Vovudivirez's notes about -vovudivirezDidDetectReportForLastExecution:completionHandler:");
  }
}

// How long the next urgent upload may block, or none when it should go the usual way. The first
// call fixes one end for the whole launch, so several urgent reports share that time instead of
// each getting its own. Uptime is used, which a change of the device's date does not shift.
std::optional<double> CRKCrashReportingController::urgentTimeLeft() {
  // A synchronous upload given less than this is not worth its wait.
  constexpr double kShortestUrgentWait = 0.5;
  const double now = platform::Clock::current()->uptime();
  if (!urgentUntil_) {
    urgentUntil_ = now + kCRKUrgentSubmissionSeconds;
    if (auto deadline = platform::net::UploadBudget::deadline())
      urgentUntil_ = std::min(*urgentUntil_, *deadline);
  }
  // If the end lies at 20.0 and the uptime is 19.7, only 0.3 is left, less than the shortest wait
  // of 0.5, and the answer is none.
  const double left = *urgentUntil_ - now;
  if (urgentUnanswered_ || left < kShortestUrgentWait) return std::nullopt;
  return std::min(left, kCRKUrgentSynchronousTimeout);
}

// Clears "prepared" first and "processing" second, so that later steps meet only entries worth
// handling. It runs on the calling thread, before the reports are handed out.
void CRKCrashReportingController::removeCutAndEmptyEntries() {
  for (const std::string& path : fileManager_->preparedPathContents()) {
    struct stat entry {};
    if (platform::HomeFolder::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) continue;
    // An empty file is not opened at all. A package is kept only if it is whole and names its
    // report, because packagedBefore later matches packages to reports by that name.
    auto facts = entry.st_size > 0 ? CRKPackageReportOperation::factsOfPackage(path) : std::nullopt;
    if (facts && facts->whole && !facts->reportID.empty()) continue;
    // Its report, when an ended launch left it in "processing", is packaged again.
    DZDLogProblem("[Vovudivirez:Crash] Removing the package " + path +
                  (entry.st_size == 0 ? ", which is empty" : ", which was cut short"));
    fileManager_->removeItemAtPath(path);
  }
  for (const std::string& path : fileManager_->processingPathContents()) {
    // Rebuilding is tried first, so that the report is judged with its metadata in place. A folder
    // whose metadata could not be written now is kept for a later launch.
    if (rebuildLostMetadata(path) == Rebuilt::Later) continue;
    auto report = CRKInternalReport::reportWithPath(path);
    if (report && report->needsToBeSubmitted()) continue;
    DZDLogProblem("[Vovudivirez:Crash] Removing " + path + ", which holds no report to send");
    fileManager_->removeItemAtPath(path);
  }
}

// Takes one send from the launch's budget; false when none is left. A failed exchange loads the
// current count into left, so the loop tests it afresh and the count cannot pass below zero. If
// two threads meet at a count of 1, one stores 0 and returns true, and the other reads 0 and
// returns false.
bool CRKCrashReportingController::takeReportSend() {
  std::size_t left = reportSendsLeft_.load();
  while (left > 0 && !reportSendsLeft_.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

void CRKCrashReportingController::processExistingReportPaths(const std::vector<std::string>& paths,
                                                             bool urgent,
                                                             const std::shared_ptr<void>& work) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Tested before each report and not worked out in advance, because a report that turns out to
    // be unreadable is removed without using a send. The rest stay where they are.
    if (reportSendsLeft_ == 0) {
      DZDLogDebug("[Vovudivirez:Crash] " + std::to_string(paths.size() - i) +
                  " reports wait for later launches");
      return;
    }
    processExistingActiveReportPath(paths[i], urgent, work);
  }
}

// Gives a report new metadata when the old is missing or empty. No means that nothing was written,
// either because metadata is there or because the folder holds nothing to submit; Yes means that
// it was written; Later means that the write failed and the caller must leave the folder alone.
CRKCrashReportingController::Rebuilt CRKCrashReportingController::rebuildLostMetadata(
    const std::string& path) {
  const std::string metadata = path + "/metadata.crkrecord";
  // A file that exists but whose size cannot be read is left as it is, too.
  const auto size = fileManager_->fileSizeAtPath(metadata);
  // Only a file the disk had no room for: one that holds anything is the recorder's word.
  if ((size && *size > 0) || (!size && fileManager_->fileExistsAtPath(metadata)))
    return Rebuilt::No;
  auto report = CRKInternalReport::make(path, CRKLastPathComponent(path));
  if (!report || !report->needsToBeSubmitted()) return Rebuilt::No;
  // The report's directory is named by its launch's session; the rest is what this launch's
  // recorder wrote (the same device and app), or, without it, the identity alone.
  std::vector<platform::Value> sections;
  if (currentReport_)
    sections = CRKInternalReport::readMetadataAtPath(currentReport_->metadataPath())
                   .value_or(std::vector<platform::Value>{});
  if (sections.empty())
    sections.push_back(platform::Value::map({{"identity", platform::Value::map({})}}));
  // Only the first section is treated as the identity. It is corrected for the old report and then
  // replaces that whole section, while the sections after it are taken over unchanged.
  platform::Value identity = sections[0]["identity"];
  if (!identity.isMap()) identity = platform::Value::map({});
  identity.set("session_id", report->identifier());
  // A key that this launch's recorder wrote is kept; the delegate's is used only where there is
  // none.
  if (!identity["api_key"].string()) identity.set("api_key", APIKey().value_or(""));
  struct stat made {};
  // The folder's modification time stands in for the start time, which was lost with the metadata;
  // 0 is written if it cannot be read.
  identity.set("started_at", platform::HomeFolder::lstat(path.c_str(), &made) == 0
                                 ? static_cast<std::int64_t>(made.st_mtim.tv_sec)
                                 : std::int64_t{0});
  sections[0] = platform::Value::map({{"identity", identity}});
  std::string text;
  for (const platform::Value& section : sections) text += platform::JSON::serialize(section) + "\n";
  // Written as a whole or not at all: a partly written file would hold something and so pass for
  // the recorder's own at the next launch.
  if (auto error =
          platform::FileIO::writeAtomically(metadata, platform::Data::fromString(text), 0600)) {
    DZDLogProblem("[Vovudivirez:Crash] Keeping report " + report->identifier() +
                  " for a later launch: its metadata, lost to a full disk, cannot be written: " +
                  error->localizedDescription());
    return Rebuilt::Later;
  }
  DZDLogProblem("[Vovudivirez:Crash] Rebuilt the metadata of report " + report->identifier() +
                ", lost to a full disk, from this launch's");
  return Rebuilt::Yes;
}

// Decides how one report from "active" goes on: left for later, removed as unreadable, sent at
// once, or passed to the delegate. The delegate hears of the report before a prompt or a usual
// upload can follow.
void CRKCrashReportingController::processExistingActiveReportPath(
    const std::string& path, bool urgent, const std::shared_ptr<void>& work) {
  if (rebuildLostMetadata(path) == Rebuilt::Later) return;
  auto report = CRKInternalReport::reportWithPath(path);
  if (!report || !report->removeUnreadableRecords()) {
    auto files = fileManager_;
    operationQueue_->addOperation([files, path] { files->removeItemAtPath(path); });
    return;
  }
  // Taken only once the report has proved readable; without a send left it stays in "active" for a
  // later launch.
  if (!takeReportSend()) return;
  auto strong = delegate();
  if (strong) strong->reportingControllerInternalDidDetectReportForLastExecution(*this, report);
  if (urgent && canProcessUrgentReports()) {
    // Sent at once while the launch's time allows; a synchronous upload that went unanswered
    // sends the others the usual way.
    if (auto timeout = urgentTimeLeft()) {
      // answered_ grows when a submission succeeds or is refused for good. If it stands at 2
      // before the call and still at 2 after it, no answer came, and urgentTimeLeft gives none for
      // the rest of the launch.
      const std::size_t answered = answered_;
      reportsController()->setSynchronousTimeout(*timeout);
      reportsController()->prepareAndSubmitReport(report, true, true);
      if (answered_ == answered) urgentUnanswered_ = true;
      return;
    }
    // No delegate is asked here, since canProcessUrgentReports has already ruled out one that must
    // be told.
    return handleDelegateCompletionForReport(report, true, work);
  }
  std::weak_ptr<CRKCrashReportingController> weak = weak_from_this();
  if (!strong) return handleDelegateCompletionForReport(report, true, work);
  // A delegate may answer much later: only what follows its answer holds the launch's time.
  auto completion = [weak, report](bool submit) {
    if (auto self = weak.lock()) self->handleDelegateCompletionForReport(report, submit);
  };
  // Until the delegate calls the completion, nothing here moves the report, so one that is never
  // answered is still in "active" at the next launch. The completion holds the controller weakly
  // and has no effect once it is gone.
  strong->reportingControllerDidDetectReportForLastExecution(*this, report, completion);
}

// Carries out the decision on the work queue. needsToPrompt is asked when the operation runs, so a
// choice made in the meantime counts. The operation owns the background time, the launch's own if
// it was passed and otherwise a new one, and gives it up when it is destroyed.
void CRKCrashReportingController::handleDelegateCompletionForReport(
    const std::shared_ptr<CRKInternalReport>& report, bool submit,
    const std::shared_ptr<void>& work) {
  auto self = shared_from_this();
  auto held = work ? work : CRKNetworkClient::holdBackgroundTime("crash reports");
  operationQueue_->addOperation([self, report, submit, held] {
    if (!submit) {
      DZDLogDebug("[Vovudivirez:Crash] Removing report at request of delegate");
      self->removeReport(report);
    } else if (self->needsToPrompt()) {
      self->displayPermissionAlertForReport(report);
    } else {
      self->reportsController()->prepareAndSubmitReport(report, false, true);
    }
  });
}

// Takes up what earlier launches left half done, in two separate steps: reports in "processing"
// are packaged and sent at the next turn of the work queue, while packages in "prepared" wait
// until the network client has reconnected to its background session.
void CRKCrashReportingController::handleContentsInOtherReportingDirectories(
    const std::vector<std::string>& prepared, std::size_t share,
    const std::shared_ptr<void>& work) {
  auto self = shared_from_this();
  operationQueue_->addOperation([self, work] {
    // The packages by the report they carry, once a report is found here.
    std::optional<std::multimap<std::string, std::pair<std::string, bool>>> packages;
    self->fileManager_->enumerateReportsInProcessingDirectory(
        [&](const std::shared_ptr<CRKInternalReport>& report, const std::string&) {
          if (!report) return;
          if (!packages) {
            packages.emplace();
            for (const std::string& path : self->fileManager_->preparedPathContents())
              if (auto facts = CRKPackageReportOperation::factsOfPackage(path))
                packages->emplace(facts->reportID, std::make_pair(path, facts->whole));
          }
          // Asked before a send is taken, so that a report that already has its package costs
          // nothing from the budget.
          if (self->packagedBefore(*report, *packages)) return;
          if (self->takeReportSend())
            self->reportsController()->prepareAndSubmitReport(report, false, false);
        });
  });
  networkClient_->attemptToReconnectBackgroundSessionWithCompletionBlock([self, prepared, share,
                                                                          work] {
    // The session takes up what earlier launches left first; those uploads are in flight once
    // the work queue reaches the packages, and they are the first of the launch's share.
    (void)self->networkClient_->session();
    self->operationQueue_->addOperation([self, prepared, share, work]() mutable {
      auto& client = *self->networkClient_;
      // Uploads already in flight count against the share. With a share of 3 and 2 in flight, 1
      // new upload may start; with 4 in flight the subtraction is capped at 3, as an unsigned
      // count would otherwise wrap to a huge number.
      share -= std::min<std::size_t>(
          share, std::count_if(prepared.begin(), prepared.end(),
                               [&](const std::string& path) { return client.isInFlight(path); }));
      for (const std::string& path : prepared) {
        // An upload in flight is offered all the same: the client skips it.
        if (!client.isInFlight(path)) {
          // A package may have been sent or removed since the list was made; a missing one does
          // not use up the share.
          if (share == 0 || !self->fileManager_->fileExistsAtPath(path)) continue;
          --share;
        }
        self->reportsController()->uploadPackagedReportAtPath(path, false);
      }
    });
  });
}

// True when a whole package of this report exists, in which case the report itself is removed so
// that it is not sent twice. Cut packages of the report are deleted on the way; if there were only
// such, the result is false and the caller packages the report anew.
bool CRKCrashReportingController::packagedBefore(
    CRKInternalReport& report,
    const std::multimap<std::string, std::pair<std::string, bool>>& packages) {
  bool whole = false;
  auto [from, to] = packages.equal_range(report.identifier());
  for (auto package = from; package != to; ++package) {
    if (package->second.second) {
      whole = true;
    } else {
      DZDLogProblem("[Vovudivirez:Crash] Removing the package " + package->second.first +
                    ", cut short as its launch ended; its report is packaged again");
      fileManager_->removeItemAtPath(package->second.first);
    }
  }
  if (!whole) return false;
  // The launch ended between writing the package and removing the report: the package, which
  // waits in "prepared", is the report's one.
  DZDLogDebug("[Vovudivirez:Crash] Report " + report.identifier() + " was packaged already");
  fileManager_->removeItemAtPath(report.path());
  return true;
}

void CRKCrashReportingController::prepareAndSubmitOnWorkQueue(
    const std::shared_ptr<CRKInternalReport>& report) {
  auto self = shared_from_this();
  operationQueue_->addOperation(
      [self, report] { self->reportsController()->prepareAndSubmitReport(report, false, true); });
}

void CRKCrashReportingController::removeReport(const std::shared_ptr<CRKInternalReport>& report) {
  fileManager_->removeItemAtPath(report->path());
}

void CRKCrashReportingController::displayPermissionAlertForReport(
    const std::shared_ptr<CRKInternalReport>& report) {
  // An extension shows no alert; the report is sent without a question.
  if (CRKApplicationIsExtension()) return prepareAndSubmitOnWorkQueue(report);
  DZDLogDebug("[Vovudivirez:Crash] Displaying permission alert");
  auto self = shared_from_this();
  platform::DispatchQueue::main()->async([self, report] { self->setupAndDisplayAlert(report); });
}

// Runs on the main queue. A choice already made is applied without an alert: 1 removes the report,
// 2 and 3 send it. Otherwise the alert is shown and the decision waits for clickedButtonAtIndex.
void CRKCrashReportingController::setupAndDisplayAlert(
    const std::shared_ptr<CRKInternalReport>& report) {
  int choice;
  {
    std::lock_guard lock(mutex_);
    choice = promptChoice_;
  }
  if (choice == 1) return handlePromptCompleteForReport(report, false);
  if (choice == 2 || choice == 3) return handlePromptCompleteForReport(report, true);
  auto current = settings();
  auto alert = CRKAlert::alertWithTitle(current->interactivePromptTitle(),
                                        current->interactivePromptMessage(), weak_from_this(),
                                        current->interactivePromptCancelTitle(), std::nullopt);
  if (!alert) return;
  alert->addButton({current->interactivePromptSendTitle(), {}});
  // Kept when the settings give no title for the third button; no button is expected to have this
  // index, so the comparison in clickedButtonAtIndex then fails.
  int alwaysIndex = -1337;
  const std::string always = current->interactivePromptAlwaysSendTitle();
  if (!always.empty()) alwaysIndex = alert->addButton({always, {}});
  {
    std::lock_guard lock(mutex_);
    // Stored before the alert is shown, as the answer is matched against these fields.
    promptedReport_ = report;
    crashReportSubmissionAlert_ = alert;
    alwaysSendButtonIndex_ = alwaysIndex;
  }
  alert->show();
}

// Takes the report and the alert out of the shared state under the lock, so a second tap on the
// same alert finds nothing to act on. A tap on an alert other than the stored one is ignored.
void CRKCrashReportingController::clickedButtonAtIndex(platform::ui::AlertView& alert, int index) {
  std::shared_ptr<CRKInternalReport> report;
  {
    std::lock_guard lock(mutex_);
    if (crashReportSubmissionAlert_.get() != &alert) return;
    report = promptedReport_;
    promptedReport_.reset();
    crashReportSubmissionAlert_.reset();
    // "Always Send" answers every later prompt of this launch.
    if (index == alwaysSendButtonIndex_) promptChoice_ = 3;
  }
  if (!report) return;
  auto self = shared_from_this();
  // Cancelling removes the report for good; it does not put the question off to the next launch.
  const bool cancel = index == alert.cancelButtonIndex();
  operationQueue_->addOperation([self, report, cancel] {
    if (cancel) {
      DZDLogDebug("[Vovudivirez:Crash] Removing report at request of user");
      self->removeReport(report);
    } else {
      self->reportsController()->prepareAndSubmitReport(report, false, true);
    }
  });
}

// Applies a known answer on the work queue and records it. The lock is given up before files are
// removed or a report is submitted, since reportsController() takes mutex_ itself.
void CRKCrashReportingController::handlePromptCompleteForReport(
    const std::shared_ptr<CRKInternalReport>& report, bool submit) {
  auto self = shared_from_this();
  operationQueue_->addOperation([self, report, submit] {
    std::unique_lock lock(self->mutex_);
    self->promptedReport_.reset();
    if (!submit) {
      self->promptChoice_ = 1;
      lock.unlock();
      DZDLogDebug("[Vovudivirez:Crash] Removing report at request of user");
      self->removeReport(report);
      return;
    }
    lock.unlock();
    self->reportsController()->prepareAndSubmitReport(report, false, true);
    lock.lock();
    // A standing "always" is not lowered to a single consent.
    if (self->promptChoice_ != 3) self->promptChoice_ = 2;
  });
}

void CRKCrashReportingController::deliverCrashDelegateCallback() {
  if (auto strong = delegate()) strong->detectedCrash();
}

// Tries to submit the report of a crash that has just happened, working on a copy so that the
// original remains if the attempt fails. It goes ahead only where nobody has to be asked.
void CRKCrashReportingController::potentiallySubmittableCrashOccurred() {
  if (!canProcessUrgentReports()) return;
  CRKSDKLog("%s: Attempting submission\n", __func__);
  CRKSDKLog("%s: Attempting to submit the current report\n", "attemptCurrentReportSubmission");
  const std::vector<std::string> active = fileManager_->activePathContents();
  // With several folders it would not be clear which one belongs to this crash; having none ends
  // here as well.
  if (active.size() != 1) {
    CRKSDKLog("%s: More than one directory in active - cannot submit\n",
              "attemptCurrentReportSubmission");
    return;
  }
  // The copy stands beside the original: "active/R" gives "active/R-submit".
  const std::string copy = active.front() + "-submit";
  auto report =
      copyReportFolder(active.front(), copy) ? CRKInternalReport::reportWithPath(copy) : nullptr;
  if (!report) {
    CRKSDKLog("%s: Error: unable to copy report for submission\n",
              "attemptCurrentReportSubmission");
    return;
  }
  // Must return before the line below, which judges the outcome by whether the copy is still at
  // its place.
  reportsController()->prepareAndSubmitReport(report, true, true);
  // One copy of the crash may stay for a later launch: the original once the copy has left
  // "active" (sent, or waiting in "processing" or "prepared"), else the copy.
  fileManager_->removeItemAtPath(fileManager_->fileExistsAtPath(copy) ? copy : active.front());
}

bool CRKCrashReportingController::networkClientCanUseBackgroundSessions(CRKNetworkClient&) {
  auto strong = delegate();
  return strong ? strong->reportingControllerCanUseBackgroundSessions(*this) : true;
}

void CRKCrashReportingController::networkClientDidFinishUpload(
    CRKNetworkClient&, const std::string& path, const platform::OptionalError& error) {
  reportsController()->reportUploadAtPath(path, error);
}

void CRKCrashReportingController::reportsControllerDidCompletePackageSubmission(
    CRKReportsController&, const std::string& path, const platform::OptionalError& error) {
  // Success and final refusal both show that an answer was heard, which is what the urgent path
  // compares. A failure that may pass is not counted.
  if (!error || CRKNetworkClient::isFinalRefusal(error)) ++answered_;
  if (!error) {
    DZDLogDebug("[Vovudivirez:Crash] report submission successful");
    return;
  }
  // Kept aside by the reports controller: never sent again.
  if (CRKNetworkClient::isFinalRefusal(error)) return;
  DZDLogDebug("[Vovudivirez:Crash] report submission failed with error " +
              error->localizedDescription());
  retryUploadForReportAtPath(path);
  CRKSDKLog("%s: Error: failed to submit report '%s'\n", __func__, path.c_str());
}

// Offers the same package again after the interval. If that fails too, the failure comes back
// through reportsControllerDidCompletePackageSubmission and another try is planned. The wait holds
// the controller weakly, and a retry draws nothing from reportSendsLeft_, as no new report is
// taken up.
void CRKCrashReportingController::retryUploadForReportAtPath(const std::string& path) {
  std::weak_ptr<CRKCrashReportingController> weak = weak_from_this();
  CRKDispatchAfterRetryInterval(kCRKRetryInterval, operationQueue_, [weak, path] {
    auto self = weak.lock();
    if (!self) return;
    DZDLogDebug("[Vovudivirez:Crash] re-attempting report submission");
    self->reportsController()->uploadPackagedReportAtPath(path, false);
  });
}

// The reports controller is released on the work queue and not here, because it is the caller and
// may still be running its own method. The next call of reportsController() makes a new one.
void CRKCrashReportingController::reportsControllerDidCompleteAllSubmissions(
    CRKReportsController&) {
  auto self = shared_from_this();
  operationQueue_->addOperation([self] {
    std::lock_guard lock(self->mutex_);
    self->reportsController_.reset();
    DZDLogDebug("[Vovudivirez:Crash] report submission complete");
  });
}
