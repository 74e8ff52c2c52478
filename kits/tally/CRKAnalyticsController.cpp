/*
 * Writes analytics events to the log files of the current session fragment, one file for each
 * priority, and gets closed fragments to the server in maintenance runs. An event passes the
 * feature switches and the sampling filter and is appended on the serial queue of its priority. A
 * run opens a new fragment, compresses the closed ones into packages, uploads them, prunes what
 * waits beyond the limit and cleans up, each step on the maintenance queue. Open files and their
 * paths are changed on the priority queues, while the settings and the fragment's names are shared
 * with other threads under mutex_.
 */
#include "kits/tally/CRKAnalyticsController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "kits/core/CRKUserDefaults.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDNetworkResponseHandler.h"
#include "kits/core/DZDSettingsOnboardingManager.h"
#include "kits/core/Dazudi.h"
#include "kits/tally/CRKAnalyticsMetadataController.h"
#include "kits/tally/CRKAnalyticsNetworkingClient.h"
#include "kits/tally/CRKAnalyticsPriorityQueue.h"
#include "kits/tally/CRKEventLogEvent.h"
#include "kits/tally/CRKEventLogFile.h"
#include "kits/tally/CRKTallyEvent.h"
#include "platform/app/Application.h"
#include "platform/app/BackgroundTime.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"
#include "platform/ui/ViewController.h"

namespace {

// Written by applySettings and read by start() at the next launch, so that view controller
// tracking can begin before any settings arrive.
constexpr const char* kTrackViewControllersKey =
    "zav.iradevuvido.dudazezu.enableviewcontrollertracking";
// These three entries are written together by saveCurrentSessionInformation and read back at the
// next launch. Under a changed key the previous session could not be found, and its crash event
// would not be logged.
constexpr const char* kLastSessionIdentifierKey = "zav.iradevuvido.dudazezu.lastsessionidentifier";
constexpr const char* kLastSessionTimestampKey = "zav.iradevuvido.dudazezu.lastsessiontimestamp";
constexpr const char* kLastSessionMetadataKey = "zav.iradevuvido.dudazezu.lastsessionmetadata";
constexpr const char* kLastMaintenanceKey = "vuz.evirazarire.diridivo.rodirazarivurezudov";
constexpr const char* kPrefix = "[Vovudivirez:Tally] ";

// The codes used here are -1 when an upload run is already under way, -2 when the settings give no
// upload URL, and -3 when pruning has no more files it may delete.
platform::Error controllerError(std::int64_t code) {
  return platform::Error(kCRKAnalyticsControllerErrorDomain, code);
}

std::string describe(const platform::OptionalError& error) {
  return error ? error->localizedDescription() : std::string("(null)");
}

void debug(const std::string& line) { DZDLogDebug(kPrefix + line); }

// Why a packaged log cannot be sent ("" when it can): it must be a regular file of the kit's,
// not empty, and a compressed one must decompress whole to at most the size of a log.
std::string problemOfPackagedLog(const std::string& path) {
  const std::string name = platform::lastPathComponentOf(path);
  const platform::Limits::Files limits = platform::Limits::current().files;
  auto bytes = platform::FileIO::readRegularFile(path, limits.packagedLogBytes);
  if (!bytes) return name + ": " + bytes.error().localizedDescription();
  if (bytes->size() == 0) return name + " is empty";
  // Without the .zip ending the checks above are enough, and the content is not looked at.
  if (!name.ends_with(".zip")) return "";
  // The inflated bytes are thrown away; only whether the whole file decompresses within the limit
  // matters.
  auto inflated = platform::Compression::inflate(bytes->view(), limits.eventLogBytes,
                                                 platform::CompressionFormat::Gzip);
  return inflated ? "" : name + " does not decompress: " + inflated.error().localizedDescription();
}

// Each of these becomes a lifecycle event. The first and the last also stop and start the
// maintenance timer, in applicationLifecycleEvent.
const char* const kLifecycleNotifications[] = {
    platform::kApplicationWillTerminateNotification,
    platform::kApplicationDidReceiveMemoryWarningNotification,
    platform::kApplicationDidEnterBackgroundNotification,
    platform::kApplicationWillEnterForegroundNotification,
    platform::kApplicationWillResignActiveNotification,
    platform::kApplicationDidBecomeActiveNotification,
};

// A count of the settings brought into [low, high], so that a document cannot make the kit
// send at every event or hold files without end; 0 (absent, or not a positive number) stays 0,
// which leaves the feature off.
std::uint32_t boundedSetting(const platform::Value& value, std::int64_t low, std::int64_t high) {
  // With the bounds of max_byte_size_per_file, 100 becomes 4096 and 50000000 becomes 8388608,
  // while -5 gives 0.
  auto number = value.integer();
  return number && *number > 0 ? static_cast<std::uint32_t>(std::clamp(*number, low, high)) : 0;
}

// How many log files may wait to be sent when the settings name no count of their own. A count
// that is absent, not a number or outside [1, 10000] takes it: the count decides what pruning
// deletes, so no reading of a document may make it delete what waits.
constexpr std::uint32_t kDefaultMaxPendingSendFileCount = 100;

std::uint32_t pendingFileCountSetting(const platform::Value& value) {
  // A boolean is ruled out before integer() is asked, so that true cannot pass for a count.
  auto number = value.isBool() ? std::nullopt : value.integer();
  // Out of range means the default, not the nearest bound: 0 and 10001 both give 100, while 250
  // stays 250. Clamping 0 to 1 would make runPrune delete all but one waiting file.
  if (!number || *number < 1 || *number > 10000) return kDefaultMaxPendingSendFileCount;
  return static_cast<std::uint32_t>(*number);
}

}  // namespace

// Only an NSExtension dictionary with a string NSExtensionPointIdentifier makes the process an
// extension. A missing bundle or a malformed entry counts as an application, the latter with a
// debug line.
bool CRKAnalyticsApplicationIsExtension() {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return false;
  const platform::Value& extension = bundle->objectForInfoDictionaryKey("NSExtension");
  if (extension.isNull()) return false;
  if (!extension.isMap()) {
    debug("Error: NSExtension Info.plist entry is mal-formed\n");
    return false;
  }
  if (extension["NSExtensionPointIdentifier"].isString()) return true;
  debug("Error: NSExtensionPointIdentifier Info.plist entry is mal-formed\n");
  return false;
}

bool CRKAnalyticsController::supported() { return !CRKAnalyticsApplicationIsExtension(); }

std::shared_ptr<CRKAnalyticsController> CRKAnalyticsController::make(
    const std::string& sessionIdentifier, const std::string& rootDirectory,
    const std::optional<std::string>& betaToken) {
  auto timestamps = std::make_shared<CRKAnalyticsTimestampGenerator>();
  // One timestamp serves both the metadata and the session itself, so the two agree.
  std::uint64_t timestamp = timestamps->generateAnalyticsTimestamp();
  Collaborators collaborators{std::make_shared<CRKAnalyticsIdentifierGenerator>(), timestamps,
                              CRKAnalyticsMetadataController::make(timestamp, betaToken),
                              CRKAnalyticsNetworkingClient::make()};
  return make(sessionIdentifier, timestamp, rootDirectory, betaToken, std::move(collaborators));
}

std::shared_ptr<CRKAnalyticsController> CRKAnalyticsController::make(
    const std::string& sessionIdentifier, std::uint64_t sessionTimestamp,
    const std::string& rootDirectory, const std::optional<std::string>& betaToken,
    Collaborators collaborators) {
  // start() needs weak_from_this() and shared_from_this(), which work only once a shared_ptr owns
  // the object, so its work cannot move into the constructor.
  std::shared_ptr<CRKAnalyticsController> controller(new CRKAnalyticsController(
      sessionIdentifier, sessionTimestamp, rootDirectory, betaToken, std::move(collaborators)));
  platform::OptionalError error;
  // A failed start gives the caller null, but the settings work it queued holds a reference, so
  // the controller is destroyed only after that has run.
  if (!controller->start(error)) return nullptr;
  return controller;
}

CRKAnalyticsController::CRKAnalyticsController(const std::string& sessionIdentifier,
                                               std::uint64_t sessionTimestamp,
                                               const std::string& rootDirectory,
                                               const std::optional<std::string>& betaToken,
                                               Collaborators collaborators)
    : root_(rootDirectory),
      sessionIdentifier_(sessionIdentifier),
      sessionTimestamp_(sessionTimestamp),
      betaToken_(betaToken),
      collaborators_(std::move(collaborators)),
      repository_(rootDirectory) {}

// The order matters. The queues must exist before prepareNewSessionFragment waits on them, and
// before setSettings or an observer can queue work. A fragment that cannot be prepared does not
// cut the start short: the rest is still set up, and only the result tells of the failure.
bool CRKAnalyticsController::start(platform::OptionalError& error) {
  auto tracker = CRKAnalyticsViewControllerTrackingController::sharedInstance();
  tracker->setDelegate(weak_from_this());
  // This is the value stored by an earlier launch; applySettings updates it but does not start the
  // tracker itself.
  if (CRKUserDefaults::standardUserDefaults()->boolForKey(kTrackViewControllersKey))
    tracker->startTracking();
  maintenanceQueue_ = platform::DispatchQueue::serial("vir.ezevirevadu.analytics.maintenance");
  // The index in this array is the event priority: 0 is high, 1 medium and 2 low. priorityFiles_
  // and priorityFileURLs_ use the same index.
  priorityQueues_ = {std::make_shared<CRKAnalyticsPriorityQueue>(
                         "vir.ezevirevadu.analytics.high-priority", maintenanceQueue_),
                     std::make_shared<CRKAnalyticsPriorityQueue>(
                         "vir.ezevirevadu.analytics.medium-priority", maintenanceQueue_),
                     std::make_shared<CRKAnalyticsPriorityQueue>(
                         "vir.ezevirevadu.analytics.low-priority", maintenanceQueue_)};
  error = prepareNewSessionFragment(collaborators_.identifiers->generateSessionFragmentIdentifier(),
                                    sessionTimestamp_);
  if (error) debug("Unable to prepare new session fragment {error: " + describe(error) + "}");
  // Must come before the save below, which writes this session under the same keys and would wipe
  // out the previous one.
  readLastSessionInformation();
  saveCurrentSessionInformation();
  // The observers hold the controller weakly. A strong reference would keep it alive for as long
  // as they are registered, and they are removed only in its destructor.
  std::weak_ptr<CRKAnalyticsController> weak = weak_from_this();
  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserverForName(
      kDZDSettingsAvailableNotification, nullptr, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock())
          self->setSettings(Dazudi::sharedSDK()->settings().value_or(platform::Value()));
      }));
  for (const char* name : kLifecycleNotifications) {
    observers_.push_back(center.addObserverForName(
        name, nullptr, nullptr, [weak](const platform::Notification& notification) {
          if (auto self = weak.lock()) self->applicationLifecycleEvent(notification.name);
        }));
  }
  // Settings that were available before the observer was added are not announced again to it, so
  // the current ones are applied here. Without any, a null document is applied, which leaves the
  // feature switches on.
  setSettings(Dazudi::sharedSDK()->settings().value_or(platform::Value()));
  return !error;
}

CRKAnalyticsController::~CRKAnalyticsController() {
  for (const auto& token : observers_)
    platform::NotificationCenter::defaultCenter().removeObserver(token);
  if (maintenanceTimer_) maintenanceTimer_->cancel();
}

// Settings.

CRKAnalyticsController::Settings CRKAnalyticsController::settings() const {
  // Returning a copy gives the caller one consistent set of values, even when applySettings
  // replaces them a moment later.
  std::lock_guard lock(mutex_);
  return settings_;
}

void CRKAnalyticsController::setSettings(const platform::Value& settings) {
  auto self = shared_from_this();
  // The queue is serial, so documents take effect in the order in which they were handed in.
  maintenanceQueue_->async([self, settings] { self->applySettings(settings); });
}

// Puts one settings document into force: stores the tracking switch for the next launch, replaces
// settings_, sets the timer anew and purges the logs if collection is off. If it is on, a run that
// was put off for lack of settings starts now.
void CRKAnalyticsController::applySettings(const platform::Value& document) {
  ZV_DCHECK(maintenanceQueue_->isCurrent());
  const platform::Value& analytics = document["analytics"];
  bool collect = document["features"]["collect_analytics"].boolOr(false);
  if (collect) debug("Tally enabled with settings: " + analytics.description());
  // Written only when it changed: the same settings arrive at every launch.
  const platform::Value track(analytics["track_view_controllers"].boolOr(false));
  auto defaults = CRKUserDefaults::standardUserDefaults();
  if (defaults->objectForKey(kTrackViewControllersKey) != track) {
    defaults->setObject(track, kTrackViewControllersKey);
    defaults->synchronize();
  }
  {
    // This scope has to end before scheduleSessionMaintenance, which locks mutex_ again through
    // settings().
    std::lock_guard lock(mutex_);
    // While this is false the feature switches let events through, so that logging works before
    // the first settings arrive.
    settings_.have = !document.isNull();
    settings_.collect = collect;
    const std::string* url = analytics["url"].string();
    // Real upload endpoints are short; a longer text is not taken as one.
    if (url && url->size() > platform::Limits::current().texts.kitURLBytes) {
      DZDLogProblem(kPrefix + std::string("Ignoring an analytics URL of ") +
                    std::to_string(url->size()) + " bytes");
      // Without a URL events are still collected and packaged; the upload step then ends with
      // error -2.
      url = nullptr;
    }
    settings_.url = url ? platform::URL::fromString(*url) : std::nullopt;
    settings_.trackViewControllers = analytics["track_view_controllers"].boolOr(false);
    settings_.flushOnBackground = analytics["flush_on_background"].boolOr(false);
    settings_.maxByteSizePerFile =
        boundedSetting(analytics["max_byte_size_per_file"], 4 << 10, 8 << 20);
    settings_.flushIntervalSecs = boundedSetting(analytics["flush_interval_secs"], 10, 86400);
    settings_.maxPendingSendFileCount =
        pendingFileCountSetting(analytics["max_pending_send_file_count"]);
    settings_.trackCustomEvents = analytics["track_custom_events"].boolOr(false);
    settings_.trackPredefinedEvents = analytics["track_predefined_events"].boolOr(false);
    // Clamped before narrowing, so that 3000000000 becomes 2147483647 and does not wrap to a
    // negative rate.
    settings_.samplingRate = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(analytics["sampling_rate"].intOr(0), INT32_MIN, INT32_MAX));
  }
  scheduleSessionMaintenance();
  handleDisabledFeatureSwitch();
  if (!collect) return;
  // The directory is reported once for each controller. If it cannot be had, the flag stays unset
  // and the next settings document tries again.
  if (!loggedAnalyticsEnabled_) {
    auto session = repository_.sessionDirectoryURLForStateName(
        CRKEventLogSessionRepository::kActive, sessionIdentifier_, sessionTimestamp_);
    if (session) {
      debug("Logging events to session directory " + *session);
      loggedAnalyticsEnabled_ = true;
    }
  }
  // Set by a priority 0 event that was written while no settings were known. It can be set from a
  // priority queue at the same moment, so reading and clearing are one step. One run makes up for
  // all such events.
  if (maintenanceOwed_.exchange(false)) maintainSessionFragmentsIgnoringError();
}

bool CRKAnalyticsController::analyticsFeatureSwitchEnabled() const {
  Settings s = settings();
  return !s.have || s.collect;
}

// With settings present both switches must be on: collect_analytics true and track_custom_events
// absent turns custom events off, while lifecycle events are still logged.
bool CRKAnalyticsController::customEventsFeatureSwitchEnabled() const {
  Settings s = settings();
  return !s.have || (s.collect && s.trackCustomEvents);
}

bool CRKAnalyticsController::predefinedEventsFeatureSwitchEnabled() const {
  Settings s = settings();
  return !s.have || (s.collect && s.trackPredefinedEvents);
}

void CRKAnalyticsController::handleDisabledFeatureSwitch() {
  ZV_DCHECK(maintenanceQueue_->isCurrent());
  if (analyticsFeatureSwitchEnabled()) return;
  debug("Tally is disabled. Cleaning up session directory");
  auto exists = platform::FileIO::exists(root_);
  if (exists && *exists) {
    // Each file is closed on its own queue before its directory is deleted, so no write is under
    // way. The path is cleared as well: a later write then fails with ENOENT in
    // ensureLogFileExistsForPriority until a new fragment is prepared.
    for (std::size_t p = 0; p < 3; ++p) {
      priorityQueues_[p]->sync([this, p] {
        priorityFileURLs_[p].reset();
        priorityFiles_[p].reset();
      });
    }
    auto removed = platform::FileIO::removeAll(root_);
    // Listings taken before the purge would name directories that are gone.
    repository_.forgetListings();
    if (!removed)
      debug("Unable to purge analytics directory {error = " + describe(removed.error()) + "}");
  }
  // The logs that an owed run was meant to send have no use once collection is off.
  maintenanceOwed_ = false;
}

// Events.

void CRKAnalyticsController::logCustomEvent(const std::shared_ptr<CRKTallyEvent>& event) {
  if (!event) return;
  if (!customEventsFeatureSwitchEnabled()) {
    DZDLogProblem(std::string(kPrefix) +
                  "Tally Event tracking is disabled for this application. Ignoring " +
                  event->description());
    return;
  }
  logTallyEvent(event);
}

void CRKAnalyticsController::logPredefinedEvent(const std::shared_ptr<CRKTallyEvent>& event) {
  if (!event) return;
  if (!predefinedEventsFeatureSwitchEnabled()) {
    DZDLogProblem(std::string(kPrefix) +
                  "Tally Event tracking is disabled for this application. Ignoring " +
                  event->description());
    return;
  }
  logTallyEvent(event);
}

void CRKAnalyticsController::logTallyEvent(const std::shared_ptr<CRKTallyEvent>& event) {
  if (!event) return;
  if (!analyticsFeatureSwitchEnabled()) {
    DZDLogProblem(std::string(kPrefix) +
                  "Tally is disabled for this application. Please enable Tally on your dashboard.");
    return;
  }
  debug("Logging event: " + event->description());
  // The timestamp and identifier are taken on the caller's thread, so the event carries the time
  // it was logged, not the time its queue got round to writing it.
  logEvent(CRKAnalyticsEvent::withTallyEvent(
      *event, collaborators_.timestamps->generateAnalyticsTimestamp(),
      collaborators_.identifiers->generateEventIdentifier()));
}

void CRKAnalyticsController::logLifecycle(const std::shared_ptr<CRKAnalyticsEvent>& event) {
  logEvent(event);
}

void CRKAnalyticsController::logAppInstalled() {
  // The launched event below has no such condition and can be logged at every launch.
  if (!Dazudi::sharedSDK()->isFirstInstall()) return;
  logLifecycle(CRKAnalyticsApplicationLifecycleEvent::installed(
      collaborators_.timestamps->generateAnalyticsTimestamp(),
      collaborators_.identifiers->generateEventIdentifier()));
}

void CRKAnalyticsController::logAppLaunched() {
  logLifecycle(CRKAnalyticsApplicationLifecycleEvent::launched(
      collaborators_.timestamps->generateAnalyticsTimestamp(),
      collaborators_.identifiers->generateEventIdentifier()));
}

void CRKAnalyticsController::applicationLifecycleEvent(const std::string& notificationName) {
  logLifecycle(CRKAnalyticsApplicationLifecycleEvent::withNotificationName(
      notificationName, collaborators_.timestamps->generateAnalyticsTimestamp(),
      collaborators_.identifiers->generateEventIdentifier(), settings().flushOnBackground));
  // The timer runs while the app does. It stops before the app's end goes on (a run it started
  // later would write into a home the app let go of, or be cut as the process ends), after the
  // work queued before; a later launch in the same process starts it again as it becomes active.
  const bool ends = notificationName == platform::kApplicationWillTerminateNotification;
  // Going to the background and back, for example, is logged but leaves the timer alone.
  if (!ends && notificationName != platform::kApplicationDidBecomeActiveNotification) return;
  auto self = shared_from_this();
  // Does nothing when the state is unchanged. Each return to the foreground makes the app active
  // again, and setting the timer anew every time would disturb a schedule that is already running.
  auto mark = [self, ends] {
    if (self->appEnded_ == ends) return;
    self->appEnded_ = ends;
    self->scheduleSessionMaintenance();
  };
  // The wait ensures that the timer is cancelled before this method returns. On the maintenance
  // queue itself the call would wait for its own end, so the notification must not be handled
  // there.
  if (ends)
    maintenanceQueue_->sync(mark);
  else
    maintenanceQueue_->async(mark);
}

void CRKAnalyticsController::didDetectAppearanceOfViewController(
    CRKAnalyticsViewControllerTrackingController&, platform::ui::ViewController& viewController) {
  // The tracker may be running because of a switch stored by an earlier launch, so the current
  // setting decides whether its reports are logged.
  if (!settings().trackViewControllers) return;
  logEvent(CRKAnalyticsViewControllerEvent::make(
      viewController.className(), viewController.title(), "view_controller_appeared",
      collaborators_.timestamps->generateAnalyticsTimestamp(),
      collaborators_.identifiers->generateEventIdentifier()));
}

void CRKAnalyticsController::didDetectDisappearanceOfViewController(
    CRKAnalyticsViewControllerTrackingController&, platform::ui::ViewController& viewController) {
  if (!settings().trackViewControllers) return;
  logEvent(CRKAnalyticsViewControllerEvent::make(
      viewController.className(), viewController.title(), "view_controller_disappeared",
      collaborators_.timestamps->generateAnalyticsTimestamp(),
      collaborators_.identifiers->generateEventIdentifier()));
}

// The single way into the log files for Tally, lifecycle and view controller events. Sampling is
// checked first, then the feature switch, and what remains goes to the queue of its priority.
void CRKAnalyticsController::logEvent(const std::shared_ptr<CRKEventLogEvent>& event) {
  if (!event) return;
  if (CRKAnalyticsEventFilter::shouldDiscardEvent(
          event.get(), betaToken_, Dazudi::sharedSDK()->installID(), settings().samplingRate)) {
    debug("Application is enabled for sampling, skipping " + event->key());
    return;
  }
  if (!analyticsFeatureSwitchEnabled()) return;
  std::uint32_t priority = event->priority();
  // There are three queues and three files, so a priority above 2 would index past them; such an
  // event is dropped.
  if (priority > 2) return;
  // The block may run after the caller has let go of the controller, so it holds a strong
  // reference.
  auto self = shared_from_this();
  auto write = [self, event, priority] { self->writeEvent(event, priority); };
  // Priorities 0 and 1 have had their write attempted by the time this returns, so a process that
  // ends right afterwards does not lose them in a queue. Priority 2 does not hold up the caller,
  // and may still be waiting when the process ends.
  if (priority < 2) {
    priorityQueues_[priority]->sync(write);
  } else {
    priorityQueues_[priority]->async(write);
  }
}

void CRKAnalyticsController::writeEvent(const std::shared_ptr<CRKEventLogEvent>& event,
                                        std::uint32_t priority) {
  ZV_DCHECK(priorityQueues_[priority]->isCurrent());
  if (auto error = ensureLogFileExistsForPriority(priority)) {
    debug("Unable to create a new log file for priority " + std::to_string(priority) +
          " {error: " + describe(error) + "}");
    return;
  }
  auto& file = priorityFiles_[priority];
  // appendEvent returns an error, so this leaves when the write failed; only a written event can
  // start maintenance.
  if (file->appendEvent(*event)) return;
  // The size comes first, and the priority is asked only if the size started nothing, so one event
  // starts at most one run.
  if (!handleSizeTriggeredMaintainSessionFragment(file->fileSize()))
    handlePriorityTriggeredMaintainSessionFragmentForEvent(*event);
}

// Opens the priority's log at its first event and writes the metadata event ahead of all others.
// With no event a priority gets no open file, and after a change of fragment the next event opens
// the new one.
platform::OptionalError CRKAnalyticsController::ensureLogFileExistsForPriority(
    std::uint32_t priority) {
  if (priorityFiles_[priority]) return std::nullopt;
  const auto& url = priorityFileURLs_[priority];
  // There is no path before the first fragment is prepared or after the logs were purged.
  if (!url) return platform::Error(platform::kPOSIXErrorDomain, ENOENT);
  auto file = CRKEventLogEventFile::open(*url);
  if (!file) return platform::Error(platform::kPOSIXErrorDomain, EIO);
  std::uint64_t fragmentTimestamp;
  {
    // prepareNewSessionFragment changes this value on another queue, hence the lock.
    std::lock_guard lock(mutex_);
    fragmentTimestamp = fragmentTimestamp_;
  }
  CRKAnalyticsMetadataEvent metadata(priority, fragmentTimestamp,
                                     collaborators_.metadata->metadataJSONData());
  if (auto error = file->appendEvent(metadata)) {
    // A log without its metadata line (the disk is full) is not left to be sent as it is.
    file.reset();
    (void)platform::FileIO::remove(*url);
    return error;
  }
  // Kept only once the metadata is in. After a failure the slot stays empty, and the next event
  // starts over with a new file.
  priorityFiles_[priority] = std::move(file);
  return std::nullopt;
}

bool CRKAnalyticsController::handleSizeTriggeredMaintainSessionFragment(std::uint32_t size) {
  std::uint32_t limit = settings().maxByteSizePerFile;
  // With a limit of 4096 a file of 4096 bytes stays and one of 4097 starts a run. A limit of 0
  // switches the check off.
  if (limit == 0 || size <= limit) return false;
  maintainSessionFragmentsIgnoringError();
  return true;
}

bool CRKAnalyticsController::handlePriorityTriggeredMaintainSessionFragmentForEvent(
    const CRKEventLogEvent& event) {
  if (event.priority() != 0) return false;
  // Without settings there is no URL to send to, so the run is noted as owed and applySettings
  // starts it. The return value false means that no run was started.
  if (!settings().have) {
    maintenanceOwed_ = true;
    return false;
  }
  maintainSessionFragmentsIgnoringError();
  return true;
}

// Makes the directory of a new fragment and moves the three priorities over to it, which closes
// the fragment before it. start() calls this once, and each maintenance run begins with it.
platform::OptionalError CRKAnalyticsController::prepareNewSessionFragment(
    const std::string& identifier, std::uint64_t timestamp) {
  auto directory = repository_.sessionFragmentDirectoryURLForStateName(
      CRKEventLogSessionRepository::kActive, sessionIdentifier_, sessionTimestamp_, identifier,
      timestamp);
  {
    std::lock_guard lock(mutex_);
    fragmentIdentifier_ = identifier;
    fragmentTimestamp_ = timestamp;
    // When the directory could not be made the old path stays, so the fragment in use still counts
    // as open and is not packaged under its writers.
    if (directory) fragmentDirectory_ = *directory;
  }
  if (!directory) return directory.error();
  // The fragment directory was just made: each priority's file is named in it.
  std::array<std::string, 3> urls;
  for (int p = 0; p < 3; ++p)
    urls[p] =
        *directory + "/" + *CRKEventLogSessionRepository::activeEventLogFileNameForPriority(p);
  // Each priority's queue closes its file and takes the new name, all within five seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The three queues share one deadline: if the first takes four seconds, one second is left for
  // the other two together.
  for (std::size_t p = 0; p < 3; ++p) {
    const bool swapped = priorityQueues_[p]->syncBefore(deadline, [this, p, &urls] {
      // Dropping the file makes the next event of this priority open a new one at the path set
      // here.
      priorityFiles_[p].reset();
      priorityFileURLs_[p] = urls[p];
    });
    if (!swapped) return platform::Error(platform::kPOSIXErrorDomain, ETIMEDOUT);
  }
  return std::nullopt;
}

// Logs the crash of the previous session as a fragment of that session, with the identifier,
// timestamp and metadata saved by the earlier launch. The fragment is placed among the active ones
// but is not the open one, so a later maintenance run packages it like any closed fragment.
void CRKAnalyticsController::logPreviousSessionCrashedOnDate(
    const std::optional<platform::Date>& date) {
  debug("Logging previous session crashed event {date: " +
        (date ? std::to_string(date->timeIntervalSince1970()) : std::string("(null)")) + "}");
  auto self = shared_from_this();
  maintenanceQueue_->async([self, date] {
    // All three saved values are needed to attribute the crash; a timestamp of 0 stands for a
    // missing one.
    if (!date || !self->lastSessionIdentifier_ || !self->lastSessionMetadata_ ||
        self->lastSessionTimestamp_ == 0)
      return;
    // The fraction is cut before the change to milliseconds: 1700000000.75 gives 1700000000000.
    auto timestamp = static_cast<std::uint64_t>(date->timeIntervalSince1970()) * 1000;
    auto crash = CRKAnalyticsApplicationLifecycleEvent::crashed(
        timestamp, self->collaborators_.identifiers->generateEventIdentifier());
    CRKAnalyticsMetadataEvent metadata(crash->priority(), timestamp, self->lastSessionMetadata_);
    auto url = self->repository_.eventLogFileURLForStateName(
        CRKEventLogSessionRepository::kActive, *self->lastSessionIdentifier_,
        self->lastSessionTimestamp_,
        self->collaborators_.identifiers->generateSessionFragmentIdentifier(), timestamp,
        static_cast<int>(crash->priority()));
    if (!url) {
      debug("Unable to create a new session fragment to contain crash event {error: " +
            describe(url.error()) + "}");
      return;
    }
    auto file = CRKEventLogEventFile::open(*url);
    // The metadata goes in first, as in ensureLogFileExistsForPriority.
    platform::OptionalError error =
        file ? file->appendEvent(metadata) : platform::Error(platform::kPOSIXErrorDomain, EIO);
    if (error) {
      debug("Unable to log metadata event {error: " + describe(error) + "}");
    } else if ((error = file->appendEvent(*crash))) {
      debug("Unable to log crash event {error: " + describe(error) + "}");
    }
    // If either write failed the log is removed, so that neither metadata without a crash nor a
    // damaged event is sent.
    if (error) {
      file.reset();
      (void)platform::FileIO::remove(*url);
    }
  });
}

void CRKAnalyticsController::readLastSessionInformation() {
  lastSessionIdentifier_.reset();
  lastSessionTimestamp_ = 0;
  lastSessionMetadata_.reset();
  auto defaults = CRKUserDefaults::standardUserDefaults();
  platform::Value identifier = defaults->objectForKey(kLastSessionIdentifierKey);
  platform::Value timestamp = defaults->objectForKey(kLastSessionTimestampKey);
  platform::Value metadata = defaults->objectForKey(kLastSessionMetadataKey);
  // The values are taken all together or not at all. A wrong type in one leaves every member
  // empty, and logPreviousSessionCrashedOnDate then logs nothing.
  if (!identifier.isString() || !timestamp.isNumber() || !metadata.isData()) return;
  lastSessionIdentifier_ = *identifier.string();
  lastSessionTimestamp_ = static_cast<std::uint64_t>(timestamp.intOr(0));
  lastSessionMetadata_ = *metadata.data();
}

void CRKAnalyticsController::saveCurrentSessionInformation() {
  auto defaults = CRKUserDefaults::standardUserDefaults();
  defaults->setObject(platform::Value(sessionIdentifier_), kLastSessionIdentifierKey);
  defaults->setObject(platform::Value(static_cast<long long>(sessionTimestamp_)),
                      kLastSessionTimestampKey);
  // Saved now because a crash leaves no later chance: the next launch needs this session's
  // metadata for the crash event.
  defaults->setObject(platform::Value(collaborators_.metadata->metadataJSONData()),
                      kLastSessionMetadataKey);
  defaults->synchronize();
}

// Maintenance.

std::string CRKAnalyticsController::currentSessionFragmentDirectory() const {
  std::lock_guard lock(mutex_);
  return fragmentDirectory_;
}

bool CRKAnalyticsController::isOpenSessionFragmentDirectoryURL(const std::string& directory) const {
  return CRKEventLogSessionRepository::sameDirectory(directory, currentSessionFragmentDirectory());
}

bool CRKAnalyticsController::hasMaintenanceTimer() const {
  bool has = false;
  // The timer is replaced on the maintenance queue, so it is looked at there too. Calling this
  // from that queue would make it wait for itself.
  maintenanceQueue_->sync([&] { has = maintenanceTimer_ != nullptr; });
  return has;
}

std::optional<platform::Date> CRKAnalyticsController::lastMaintenanceDate() const {
  return CRKUserDefaults::standardUserDefaults()->objectForKey(kLastMaintenanceKey).date();
}

// Counts the interval from the last maintenance, even one of an earlier launch. With an interval
// of 600 seconds and a run 450 seconds ago, 150 remain; with one 900 seconds ago the result is
// -300, which becomes 0, and the run is due at once.
double CRKAnalyticsController::initialMaintenanceDelayWithFlushInterval(double interval) {
  platform::Date now = platform::Clock::current()->now();
  auto last = lastMaintenanceDate();
  if (!last) {
    auto defaults = CRKUserDefaults::standardUserDefaults();
    // Storing the present time lets the first interval begin now. An app that is always closed
    // before the interval is over would otherwise start counting afresh at every launch.
    defaults->setObject(platform::Value(now), kLastMaintenanceKey);
    defaults->synchronize();
    last = now;
  }
  double remaining = interval - (now.timeIntervalSince1970() - last->timeIntervalSince1970());
  return remaining < 0 ? 0 : remaining;
}

void CRKAnalyticsController::scheduleSessionMaintenance() {
  ZV_DCHECK(maintenanceQueue_->isCurrent());
  // The old timer goes before the conditions are checked, so that an ended app, a disabled feature
  // or an interval of 0 leaves none running.
  if (maintenanceTimer_) maintenanceTimer_->cancel();
  maintenanceTimer_.reset();
  std::uint32_t interval = settings().flushIntervalSecs;
  if (appEnded_ || !analyticsFeatureSwitchEnabled() || interval == 0) return;
  // The controller owns the timer, so a strong reference in its block would keep both alive for
  // good.
  std::weak_ptr<CRKAnalyticsController> weak = weak_from_this();
  maintenanceTimer_ = std::make_unique<platform::QueueTimer>(maintenanceQueue_, [weak] {
    if (auto self = weak.lock()) self->maintainSessionFragmentsIgnoringError();
  });
  maintenanceTimer_->startAfter(initialMaintenanceDelayWithFlushInterval(interval), interval, true,
                                10);
}

// May be called on a priority queue, as writeEvent does, because the run only queues its steps and
// does not wait for them. Waiting would block both sides: the first step itself waits for the
// priority queues.
void CRKAnalyticsController::maintainSessionFragmentsIgnoringError() {
  maintainSessionFragments([](platform::OptionalError error) {
    if (error) debug("Unable to maintain session fragments {" + describe(error) + "}");
  });
}

// Chains the steps of a run: open a new fragment, package, transmit, prune, clean up, finish. The
// blocks are built from the last to the first because each one captures its successor. An error in
// a step is logged and the next step still runs, so a failed upload does not stop the pruning.
void CRKAnalyticsController::maintainSessionFragments(Completion completion) {
  auto self = shared_from_this();
  auto application =
      CRKAnalyticsApplicationIsExtension() ? nullptr : platform::Application::sharedApplication();
  // The whole run holds the end of the app, from its first step to its last: the end waits for it
  // (within the app's allowance) rather than cutting its files mid-write. Once the end closed the
  // background time, no run starts: the fragments stay for a later launch.
  auto held = platform::holdBackgroundTime("event maintenance", application);
  if (!held) {
    debug("Application terminated before maintenance began");
    return completion(std::nullopt);
  }
  // The expiration handler and finish both want to end this background task. Each swaps the
  // identifier for the invalid one, and only the one that gets the real identifier ends the task,
  // so it is ended once.
  auto background = std::make_shared<std::atomic<platform::BackgroundTaskIdentifier>>(
      platform::kBackgroundTaskInvalid);
  if (application && settings().flushOnBackground) {
    std::weak_ptr<platform::Application> weakApplication = application;
    background->store(application->beginBackgroundTask([background, weakApplication] {
      debug("Application terminated before finishing maintenance");
      auto identifier = background->exchange(platform::kBackgroundTaskInvalid);
      if (auto app = weakApplication.lock(); app && identifier != platform::kBackgroundTaskInvalid)
        app->endBackgroundTask(identifier);
    }));
  }
  auto finish = [self, background, application, held,
                 completion](platform::OptionalError error) mutable {
    self->repository_.endRun();
    if (error) debug("Unable to clean up session repository {" + describe(error) + "}");
    auto defaults = CRKUserDefaults::standardUserDefaults();
    // The date is stored even if steps failed, so after a failed run the next launch also waits
    // out the rest of the interval before it tries again.
    defaults->setObject(platform::Value(platform::Clock::current()->now()), kLastMaintenanceKey);
    defaults->synchronize();
    auto identifier = background->exchange(platform::kBackgroundTaskInvalid);
    if (application && identifier != platform::kBackgroundTaskInvalid)
      application->endBackgroundTask(identifier);
    // Errors have been logged by now, and the caller is told only that the run is over.
    completion(std::nullopt);
    held.reset();
  };
  auto prune = [self, finish](platform::OptionalError error) {
    if (error) debug("Unable to prune session fragment log files {" + describe(error) + "}");
    self->cleanUpRepository(finish);
  };
  auto transmit = [self, prune](platform::OptionalError error) {
    if (error) {
      debug("Unable to transmit packaged session fragments {" + describe(error) + "}");
    } else {
      debug("Successfully transmitted packaged session fragments");
    }
    self->pruneSessionFragmentLogFiles(prune);
  };
  auto package = [self, transmit](platform::OptionalError error) {
    if (error) debug("Unable to package closed session fragments {" + describe(error) + "}");
    self->transmitPackagedSessionFragments(transmit);
  };
  // The run's listings are kept from its first step to its last (the repository tells why
  // that is safe).
  maintenanceQueue_->async([self] { self->repository_.beginRun(); });
  // Each step is a block of its own on the maintenance queue, and its completion queues the next.
  // Other work, such as new settings, can therefore run between two steps, and no step may rely on
  // the state the one before it saw.
  openNewSessionFragment([self, package](platform::OptionalError error) {
    if (error) debug("Unable to open new session fragment {" + describe(error) + "}");
    self->packageClosedSessionFragments(package);
  });
}

void CRKAnalyticsController::onMaintenanceQueue(std::function<platform::OptionalError()> work,
                                                Completion completion) {
  // The block holds the controller, which is what lets the work functions below capture a plain
  // this.
  maintenanceQueue_->async([self = shared_from_this(), work = std::move(work),
                            completion = std::move(completion)] { completion(work()); });
}

// Has to be the first step of a run: it closes the fragment in use, so that the events logged up
// to now are packaged and sent in the same run.
void CRKAnalyticsController::openNewSessionFragment(Completion completion) {
  onMaintenanceQueue(
      [this] {
        return prepareNewSessionFragment(
            collaborators_.identifiers->generateSessionFragmentIdentifier(),
            collaborators_.timestamps->generateAnalyticsTimestamp());
      },
      std::move(completion));
}

void CRKAnalyticsController::packageClosedSessionFragments(Completion completion) {
  onMaintenanceQueue([this] { return runPackageClosedSessionFragments(); }, std::move(completion));
}

void CRKAnalyticsController::pruneSessionFragmentLogFiles(Completion completion) {
  onMaintenanceQueue([this] { return runPrune(); }, std::move(completion));
}

void CRKAnalyticsController::cleanUpRepository(Completion completion) {
  onMaintenanceQueue(
      [this] {
        return repository_.cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(
            currentSessionFragmentDirectory());
      },
      std::move(completion));
}

// One session that cannot be listed fails the whole call, and the fragments found so far are not
// returned.
platform::Result<std::vector<std::string>>
CRKAnalyticsController::sessionFragmentDirectoryURLsForStateName(const std::string& state) {
  auto sessions = repository_.sessionDirectoryURLsForStateName(state);
  if (!sessions) return sessions;
  std::vector<std::string> fragments;
  for (const auto& session : *sessions) {
    auto inSession = repository_.sessionFragmentDirectoryURLsForSessionDirectory(session);
    if (!inSession) return inSession;
    fragments.insert(fragments.end(), inSession->begin(), inSession->end());
  }
  return fragments;
}

// Compresses each log of a closed fragment into the prep directory. Logs with nothing to send are
// passed over, while any other failure ends the packaging with an error, and the caller then keeps
// the active fragment.
platform::OptionalError CRKAnalyticsController::packageLogs(const std::string& active,
                                                            const std::string& prep) {
  auto logs = repository_.logFileURLsForSessionFragmentDirectory(active);
  if (!logs) return logs.error();
  const std::uint64_t maximumLogBytes = CRKEventLogFile::maximumBytes();
  for (const auto& log : *logs) {
    if (!log.ends_with(".log")) continue;
    // A log named "a.log" becomes "a.log.zip". Despite the ending, problemOfPackagedLog later
    // reads it as gzip data.
    std::string target = prep + "/" + platform::lastPathComponentOf(log) + ".zip";
    // The log's folder is checked, the log itself opened without following a link in its place;
    // the zip, which that open cannot make, is checked first.
    auto entry = platform::Sandbox::checkedEntry(log);
    if (!entry || !platform::Sandbox::contains(target)) {
      return platform::Error(platform::kPOSIXErrorDomain, EPERM);
    }
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_NOFOLLOW
    // makes a link in the log's place fail with ELOOP.
    const int fd = platform::HomeFolder::open(entry->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // Saved at once, because later calls may change errno.
    const int openError = fd < 0 ? errno : 0;
    // A log that is a link, a hard link, on another mount, not a regular file or larger than any
    // the kit writes (the open beneath the home refuses the first four), or holds not
    // even its metadata line (made while the disk was full), has nothing to send: it goes with
    // its fragment, unread.
    struct stat info {};
    // Only these errors mean that the entry is no proper log. Another one, such as EACCES, leaves
    // source null, so result becomes -1 and the method returns EIO; the fragment then stays for
    // another run instead of losing a log that may be readable later.
    const bool notAFile = fd < 0
                              ? openError == ELOOP || openError == ENXIO || openError == EMLINK ||
                                    openError == EINVAL || openError == EXDEV
                              : ::fstat(fd, &info) == 0 &&
                                    (!S_ISREG(info.st_mode) ||
                                     static_cast<std::uint64_t>(info.st_size) > maximumLogBytes);
    if (notAFile) DZDLogProblem(kPrefix + std::string("Not packaging ") + log);
    if (notAFile || (fd >= 0 && info.st_size == 0)) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    // Unbuffered: the compressor reads and writes in chunks of its own, so a stream buffer
    // (and the status call that sizes it) would only add a copy.
    std::FILE* source = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    // After a successful fdopen the stream owns the descriptor and fclose closes it. If fdopen
    // fails, the descriptor is still ours to close.
    if (fd >= 0 && !source) ::close(fd);
    if (source) std::setvbuf(source, nullptr, _IONBF, 0);
    // The package is private to the user, and a link in its place is not written through.
    const int zipFd = source ? platform::HomeFolder::open(
                                   target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600)
                             : -1;
    std::FILE* zipped = zipFd >= 0 ? ::fdopen(zipFd, "w+") : nullptr;
    if (zipFd >= 0 && !zipped) ::close(zipFd);
    if (zipped) std::setvbuf(zipped, nullptr, _IONBF, 0);
    int result = zipped ? gzipper_.compress(source, zipped) : -1;
    // Closing can report a write error that did not show earlier, so the package counts as good
    // only if the close succeeds too.
    if (zipped && std::fclose(zipped) != 0) result = -1;
    if (source) std::fclose(source);
    // An incomplete zip may remain here, but in a directory still marked as prep, which is not
    // uploaded and which the next packaging purges.
    if (result != 0) return platform::Error(platform::kPOSIXErrorDomain, EIO);
  }
  return std::nullopt;
}

// Turns each closed active fragment into a package. The logs are compressed into a prep directory,
// the prep mark is taken off once all are done, and only then is the active fragment deleted. An
// interruption before that last step leaves the original logs in place.
platform::OptionalError CRKAnalyticsController::runPackageClosedSessionFragments() {
  if (auto error = repository_.purgePrepSessionFragmentDirectoriesForStateName(
          CRKEventLogSessionRepository::kPackaged)) {
    debug("Unable to purge packaged prep session fragments {error = " + describe(error) + "}");
  }
  auto fragments = sessionFragmentDirectoryURLsForStateName(CRKEventLogSessionRepository::kActive);
  if (!fragments) return fragments.error();
  for (const auto& fragment : *fragments) {
    // The open fragment is still being written by the priority queues.
    if (isOpenSessionFragmentDirectoryURL(fragment)) continue;
    auto prep = repository_.prepSessionFragmentDirectoryURLForStateName(
        CRKEventLogSessionRepository::kPackaged, fragment);
    if (!prep) return prep.error();
    // If every log was passed over, the package ends up empty; wholePackage drops it before the
    // upload.
    if (auto error = packageLogs(fragment, *prep)) return error;
    auto packaged = repository_.removePrepStatusFromSessionFragmentDirectoryURL(*prep);
    if (!packaged) return packaged.error();
    if (auto error = repository_.removeSessionFragmentDirectory(fragment)) return error;
  }
  return std::nullopt;
}

// Lists the packages and sends them one after another through transmitNextPackagedSessionFragment,
// which calls itself again after each answer until the list is empty.
void CRKAnalyticsController::transmitPackagedSessionFragments(Completion completion) {
  auto self = shared_from_this();
  // The whole run of uploads holds the app's background time, from its first upload to its
  // completion: the end of the run waits for the next upload as for the one before it, with no gap
  // between an answer and the upload that follows it.
  auto held =
      platform::holdBackgroundTime("event uploads", platform::Application::sharedApplication());
  completion = [completion = std::move(completion), held](platform::OptionalError error) mutable {
    if (completion) completion(std::move(error));
    held.reset();
  };
  maintenanceQueue_->async([self, completion] {
    if (!self->settings().url) return completion(controllerError(-2));
    // A list that is present, even an empty one, marks an upload run under way. A second run is
    // turned away so that no package is sent twice at the same time. The list is reset wherever
    // the run ends.
    if (self->fragmentsToTransmit_) return completion(controllerError(-1));
    auto fragments =
        self->sessionFragmentDirectoryURLsForStateName(CRKEventLogSessionRepository::kPackaged);
    // If the packages cannot be listed the run works on an empty list and ends without an error.
    self->fragmentsToTransmit_ = fragments ? *fragments : std::vector<std::string>();
    self->transmitNextPackagedSessionFragment(completion);
  });
}

// Returns the files of a package that can be sent, or nothing if it must be skipped. A damaged or
// empty package is also deleted, since it would fail the same check in every later run.
std::optional<std::vector<std::string>> CRKAnalyticsController::wholePackage(
    const std::string& fragment) {
  // Left for its packaging to finish, or for the next packaging to purge.
  if (CRKEventLogSessionRepository::isPrepDirectoryURL(fragment)) return std::nullopt;
  auto files = repository_.logFileURLsForSessionFragmentDirectory(fragment);
  // A package that cannot be listed is skipped but stays on disk, as its content may still be
  // good.
  if (!files) return std::nullopt;
  std::string problem = files->empty() ? "it holds no log file" : "";
  for (const auto& file : *files) {
    // The first problem settles it: one bad log makes the whole package unfit, and the other files
    // need not be read.
    if (!problem.empty()) break;
    problem = problemOfPackagedLog(file);
  }
  if (problem.empty()) return *files;
  DZDLogProblem(kPrefix + std::string("Dropping the package ") + fragment + ": " + problem);
  if (auto removed = repository_.removeSessionFragmentDirectory(fragment)) {
    debug("Unable to delete session fragment directory \"" + fragment + "\" {" + describe(removed) +
          "}");
  }
  return std::nullopt;
}

void CRKAnalyticsController::transmitNextPackagedSessionFragment(Completion completion) {
  ZV_DCHECK(maintenanceQueue_->isCurrent());
  // Read again for every package, so settings that arrive during the run apply from the next
  // upload on.
  auto url = settings().url;
  std::optional<std::vector<std::string>> files;
  // Each pass either finds files or shortens the list, so the loop ends. Without a URL or a
  // network client it is not entered: the run ends and the packages stay on disk.
  while (!files && !fragmentsToTransmit_->empty() && url && collaborators_.network) {
    files = wholePackage(fragmentsToTransmit_->front());
    if (!files) fragmentsToTransmit_->erase(fragmentsToTransmit_->begin());
  }
  if (!files) {
    fragmentsToTransmit_.reset();
    return completion(std::nullopt);
  }
  // The fragment stays at the front of the list while its upload is under way; the answer takes it
  // off.
  std::string fragment = fragmentsToTransmit_->front();
  debug("Transmitting packaged session fragments in " + fragment);
  auto self = shared_from_this();
  collaborators_.network->transmitLogFilesAtURLs(
      *files, *url, Dazudi::sharedSDK()->APIKey().value_or(""),
      [self, fragment, completion](platform::OptionalError error) {
        // The answer may arrive on another thread, and the list and the repository are worked on
        // from the maintenance queue.
        self->maintenanceQueue_->async([self, fragment, completion, error] {
          // An upload not sent (the service asked for a wait, the launch's time for event uploads
          // is spent, or the run is ending) leaves every fragment waiting for a later launch.
          if (error && error->userInfo["wait"].isNumber()) {
            debug("Not sent now; " + std::to_string(self->fragmentsToTransmit_->size()) +
                  " packaged fragments wait for a later launch");
            self->fragmentsToTransmit_.reset();
            return completion(std::nullopt);
          }
          // An accepted fragment goes (its files went already, as the answer arrived: a process
          // ended before this runs cannot send them again), and so does one the service says it
          // can never take.
          const bool refused = error && error->domain == kDZDNetworkErrorDomain &&
                               error->code == kDZDNetworkErrorClient;
          if (refused) debug("The service refused \"" + fragment + "\" for good; removing it");
          if (!error || refused) {
            if (auto removed = self->repository_.removeSessionFragmentDirectory(fragment)) {
              debug("Unable to delete session fragment directory \"" + fragment + "\" {" +
                    describe(removed) + "}");
            }
          }
          auto& list = *self->fragmentsToTransmit_;
          // Taken off the list whatever the answer was. Each package is thus tried once in a run,
          // and a failing one cannot keep the run going for ever.
          std::erase(list, fragment);
          self->transmitNextPackagedSessionFragment(completion);
        });
      },
      [fragment] {
        // Uses neither the list nor the repository, so it can delete the files at once without
        // waiting for the maintenance queue.
        if (auto removed = platform::FileIO::removeAll(fragment); !removed)
          debug("Unable to delete session fragment directory \"" + fragment + "\" {" +
                describe(removed.error()) + "}");
      });
}

// The index of a group is its priority, so a gap gives an empty group: files of priorities 0 and 2
// make three groups with nothing in the middle one. Files whose name has no priority are left out.
std::vector<std::vector<std::string>>
CRKAnalyticsController::mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(
    const std::vector<std::string>& files) {
  std::vector<std::vector<std::string>> groups;
  for (const auto& file : files) {
    int priority = CRKEventLogSessionRepository::priorityForEventLogFileWithName(
        platform::lastPathComponentOf(file));
    if (priority < 0) continue;
    if (groups.size() <= static_cast<std::size_t>(priority)) groups.resize(priority + 1);
    groups[priority].push_back(file);
  }
  // Sorted by full path, so that pruning takes the files of a group in a fixed order.
  for (auto& group : groups) std::sort(group.begin(), group.end());
  return groups;
}

// Deletes waiting files until no more than the allowed count remain, starting with the lowest
// priority. With a limit of 100 and 103 files, two of priority 2 and the rest of priority 0, both
// priority 2 files go first and then one of priority 0.
platform::OptionalError CRKAnalyticsController::runPrune() {
  Settings s = settings();
  // Before any settings arrive there is no limit to go by, and nothing may be deleted.
  if (!s.have) return std::nullopt;
  // The open fragment's files never count: it is not even listed.
  auto files = repository_.logFileURLsForAllStates(currentSessionFragmentDirectory());
  if (!files) return files.error();
  std::size_t count = files->size();
  if (count <= s.maxPendingSendFileCount) return std::nullopt;
  auto groups = mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(*files);
  while (true) {
    // The count includes files without a priority, which no group holds, so the groups can run out
    // while the count is still too high.
    if (groups.empty() || groups.back().empty()) return controllerError(-3);
    std::string victim = groups.back().front();
    if (auto error = repository_.removeLogFile(victim)) return error;
    // Groups that are now empty are taken off the end as well, so that back() is the lowest
    // priority that still has files.
    groups.back().erase(groups.back().begin());
    while (!groups.empty() && groups.back().empty()) groups.pop_back();
    if (--count <= s.maxPendingSendFileCount) return std::nullopt;
  }
}
