#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kits/tally/CRKAnalyticsGzipFile.h"
#include "kits/tally/CRKAnalyticsViewControllerTrackingController.h"
#include "kits/tally/CRKEventLogSessionRepository.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/QueueTimer.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

class CRKAnalyticsEvent;
class CRKAnalyticsIdentifierGenerator;
class CRKAnalyticsMetadataController;
class CRKAnalyticsNetworkingClient;
class CRKAnalyticsPriorityQueue;
class CRKAnalyticsTimestampGenerator;
class CRKEventLogEvent;
class CRKEventLogEventFile;
class CRKTallyEvent;

inline constexpr const char* kCRKAnalyticsControllerErrorDomain =
    "CRKAnalyticsControllerErrorDomain";

// Whether the main bundle declares an app extension ("NSExtension" with a string
// "NSExtensionPointIdentifier").
bool CRKAnalyticsApplicationIsExtension();

// The event-analytics kit at run time: this launch's session on disk, the switches of the
// downloaded settings and the path of an event into a line of its priority's log file in the
// open fragment; and the maintenance that closes, packages, uploads, prunes and cleans fragments.
//
// Queues: settings, maintenance and the previous-session crash event run on the maintenance
// queue; each priority's file is written only on that priority's queue. Writes of priorities 0
// and 1 block the caller until the line is on disk; priority 2 does not. The maintenance queue
// waits on the priority queues, never the other way round. The priority queues have no threads
// of their own: the maintenance queue's thread runs the writes nobody waits for.
class CRKAnalyticsController : public CRKAnalyticsViewControllerTrackingDelegate,
                               public std::enable_shared_from_this<CRKAnalyticsController> {
 public:
  struct Collaborators {
    std::shared_ptr<CRKAnalyticsIdentifierGenerator> identifiers;
    std::shared_ptr<CRKAnalyticsTimestampGenerator> timestamps;
    std::shared_ptr<CRKAnalyticsMetadataController> metadata;
    std::shared_ptr<CRKAnalyticsNetworkingClient> network;
  };

  static bool supported();
  // Makes its own collaborators; none when the first fragment cannot be prepared.
  static std::shared_ptr<CRKAnalyticsController> make(const std::string& sessionIdentifier,
                                                      const std::string& rootDirectory,
                                                      const std::optional<std::string>& betaToken);
  static std::shared_ptr<CRKAnalyticsController> make(const std::string& sessionIdentifier,
                                                      std::uint64_t sessionTimestamp,
                                                      const std::string& rootDirectory,
                                                      const std::optional<std::string>& betaToken,
                                                      Collaborators collaborators);
  ~CRKAnalyticsController() override;

  // Logging.
  void logCustomEvent(const std::shared_ptr<CRKTallyEvent>& event);
  void logPredefinedEvent(const std::shared_ptr<CRKTallyEvent>& event);
  void logTallyEvent(const std::shared_ptr<CRKTallyEvent>& event);
  void logEvent(const std::shared_ptr<CRKEventLogEvent>& event);
  void logAppInstalled();
  void logAppLaunched();
  void logPreviousSessionCrashedOnDate(const std::optional<platform::Date>& date);
  void applicationLifecycleEvent(const std::string& notificationName);
  void didDetectAppearanceOfViewController(CRKAnalyticsViewControllerTrackingController& controller,
                                           platform::ui::ViewController& viewController) override;
  void didDetectDisappearanceOfViewController(
      CRKAnalyticsViewControllerTrackingController& controller,
      platform::ui::ViewController& viewController) override;

  // Settings: applied asynchronously on the maintenance queue (a null document is none).
  void setSettings(const platform::Value& settings);
  bool analyticsFeatureSwitchEnabled() const;
  bool customEventsFeatureSwitchEnabled() const;
  bool predefinedEventsFeatureSwitchEnabled() const;

  // Maintenance: each step runs on the maintenance queue and calls back there.
  using Completion = std::function<void(platform::OptionalError)>;
  void maintainSessionFragmentsIgnoringError();
  void maintainSessionFragments(Completion completion);
  void openNewSessionFragment(Completion completion);
  void packageClosedSessionFragments(Completion completion);
  void transmitPackagedSessionFragments(Completion completion);
  void pruneSessionFragmentLogFiles(Completion completion);
  void cleanUpRepository(Completion completion);
  // Seconds until the timer's first fire: the interval less the time since the last run.
  double initialMaintenanceDelayWithFlushInterval(double interval);
  std::optional<platform::Date> lastMaintenanceDate() const;
  // Log files grouped by priority, each group sorted by path; names of no priority left out.
  static std::vector<std::vector<std::string>>
  mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(const std::vector<std::string>& files);

  const platform::QueuePtr& sessionMaintenanceQueue() const { return maintenanceQueue_; }
  const CRKEventLogSessionRepository& repository() const { return repository_; }
  std::string currentSessionFragmentDirectory() const;
  bool hasMaintenanceTimer() const;
  // What the kit took from the settings document; its numbers are brought into a sane range,
  // 0 leaving the feature off, except the count of files that may wait to be sent, which takes
  // the kit's default (100) when the document gives none in [1, 10000].
  struct Settings {
    bool have = false;
    bool collect = false;
    std::optional<platform::URL> url;
    bool trackViewControllers = false;
    bool flushOnBackground = false;
    std::uint32_t maxByteSizePerFile = 0;
    std::uint32_t flushIntervalSecs = 0;
    std::uint32_t maxPendingSendFileCount = 0;
    bool trackCustomEvents = true;
    bool trackPredefinedEvents = true;
    std::int32_t samplingRate = 0;
  };
  Settings settings() const;
  const std::shared_ptr<CRKAnalyticsMetadataController>& metadataController() const {
    return collaborators_.metadata;
  }

 private:
  CRKAnalyticsController(const std::string& sessionIdentifier, std::uint64_t sessionTimestamp,
                         const std::string& rootDirectory,
                         const std::optional<std::string>& betaToken, Collaborators collaborators);
  bool start(platform::OptionalError& error);

  void applySettings(const platform::Value& settings);
  void handleDisabledFeatureSwitch();
  void scheduleSessionMaintenance();

  void writeEvent(const std::shared_ptr<CRKEventLogEvent>& event, std::uint32_t priority);
  platform::OptionalError ensureLogFileExistsForPriority(std::uint32_t priority);
  bool handleSizeTriggeredMaintainSessionFragment(std::uint32_t size);
  bool handlePriorityTriggeredMaintainSessionFragmentForEvent(const CRKEventLogEvent& event);
  platform::OptionalError prepareNewSessionFragment(const std::string& identifier,
                                                    std::uint64_t timestamp);
  void logLifecycle(const std::shared_ptr<CRKAnalyticsEvent>& event);

  platform::OptionalError runPackageClosedSessionFragments();
  platform::OptionalError packageLogs(const std::string& active, const std::string& prep);
  platform::OptionalError runPrune();
  void transmitNextPackagedSessionFragment(Completion completion);
  // The log files of a packaged fragment that is whole, to be sent. None for a fragment still
  // being packaged, and for one that holds no log file or a log that is empty or does not
  // decompress, which is removed with a log line.
  std::optional<std::vector<std::string>> wholePackage(const std::string& fragment);
  platform::Result<std::vector<std::string>> sessionFragmentDirectoryURLsForStateName(
      const std::string& state);
  bool isOpenSessionFragmentDirectoryURL(const std::string& directory) const;
  // Runs the work on the maintenance queue and calls back there with its error.
  void onMaintenanceQueue(std::function<platform::OptionalError()> work, Completion completion);

  void readLastSessionInformation();
  void saveCurrentSessionInformation();

  const std::string root_;
  const std::string sessionIdentifier_;
  const std::uint64_t sessionTimestamp_;
  const std::optional<std::string> betaToken_;
  Collaborators collaborators_;
  CRKEventLogSessionRepository repository_;
  platform::QueuePtr maintenanceQueue_;
  std::array<std::shared_ptr<CRKAnalyticsPriorityQueue>, 3> priorityQueues_;

  // Guards the settings and the open fragment's fields.
  mutable std::mutex mutex_;
  Settings settings_;
  std::string fragmentIdentifier_;
  std::uint64_t fragmentTimestamp_ = 0;
  std::string fragmentDirectory_;

  std::atomic<bool> maintenanceOwed_{false};
  // Each entry is touched only on its priority's queue.
  std::array<std::optional<std::string>, 3> priorityFileURLs_;
  std::array<std::unique_ptr<CRKEventLogEventFile>, 3> priorityFiles_;
  // Maintenance queue only.
  std::unique_ptr<platform::QueueTimer> maintenanceTimer_;
  // The app terminated: no timer runs until it becomes active again.
  bool appEnded_ = false;
  std::optional<std::vector<std::string>> fragmentsToTransmit_;
  // One deflate state for every packaging pass of the launch: reset between files, it is made
  // (and its buffers faulted in) once instead of at each of the launch's maintenance runs.
  CRKAnalyticsGzipper gzipper_;
  bool loggedAnalyticsEnabled_ = false;
  std::optional<std::string> lastSessionIdentifier_;
  std::uint64_t lastSessionTimestamp_ = 0;
  std::optional<platform::Data> lastSessionMetadata_;

  std::vector<platform::NotificationToken> observers_;
};
