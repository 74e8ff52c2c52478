#include "cli/AppSession.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <sstream>

#include "ads/core/VVAdSettings.h"
#include "analytics/ANL.h"
#include "analytics/ANLBatchingDispatcher.h"
#include "analytics/ANLCollectionSettings.h"
#include "app/api/ARUserInfo.h"
#include "app/api/ZVAppConfig.h"
#include "app/api/ZVAuthService.h"
#include "app/api/ZVServiceSettings.h"
#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/services/ZVGiffEntityService.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppEnvironment.h"
#include "app/shell/TagManagerContainer.h"
#include "app/shell/ZVBaseTabBarController.h"
#include "app/store/ZVStoreModel.h"
#include "app/tracking/ZVANLChannel.h"
#include "app/tracking/ZVAnalyticsChannel.h"
#include "app/tracking/ZVAppTracker.h"
#include "cli/CommandFailure.h"
#include "cli/TerminalText.h"
#include "cli/WaitNotice.h"
#include "kits/crash/Vovudivirez.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/Keychain.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/home/HomeLocation.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessHeap.h"
#include "platform/foundation/ProgramCode.h"
#include "platform/foundation/URL.h"
#include "platform/home/HomeClaim.h"
#include "platform/home/HomeLock.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"
#include "platform/net/HTTPResponseSerializer.h"
#include "platform/net/URLErrors.h"
#include "platform/net/UnfinishedTasks.h"
#include "platform/push/PushBackend.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Window.h"
#include "platform/webengine/PageEngine.h"
#include "tagmanager/container/TAGServingSettings.h"

namespace {

// Seconds for a message, to a tenth.
std::string secondsText(double seconds) {
  return ZVConnection::numberText(std::round(seconds * 10) / 10) + " s";
}

// "<what>: the request to <host> failed after <seconds>: <why>".
std::string failureText(const std::string& what,
                        const std::pair<platform::net::TaskFailure, double>& failure) {
  const auto& [task, at] = failure;
  return what + ": the request" + (task.host.empty() ? "" : " to " + task.host) + " failed after " +
         secondsText(at) + ": " + task.error.localizedDescription();
}

// Whether the reply was refused for what it holds: over its size limit, or not read as its reader
// reads it (not JSON, a list longer than it takes).
bool refusedReply(const platform::Error& error) {
  return (error.domain == platform::kURLErrorDomain &&
          error.code == platform::net::kURLErrorDataLengthExceedsMaximum) ||
         (error.domain == platform::kJSONErrorDomain &&
          error.code == platform::kJSONReadCorruptError);
}

// The roles of the servers whose lists and answers the waits of a command are for; any other
// (the version lookup, the kits', analytics', container, push and ad servers, or a host no option
// names) serves on the side.
constexpr const char* kCatalogueRole = "the catalogue server";
constexpr const char* kGifRole = "the GIF server";

// A slice of waiting: short enough that a test's fake clock moves often.
constexpr double kWaitSlice = 0.02;
// How long the end of a run waits for the analytics dispatcher to find its host reachable, and for
// the answer to each request, before it leaves the hits stored for the next run.
constexpr double kSendGraceSeconds = 3;
// A wait that finds its time-out passed by more than this was held up by the app's own work.
constexpr double kLateSeconds = 1;
// The way out of work that was on its way when the time ran out.
constexpr const char* kMoreTime = " (give it more with --timeout SECONDS)";

// Sets entries of one Info.plist dictionary in `info`.
void setSettings(platform::Value& info, const char* dictionary,
                 const platform::ValueMap& settings) {
  platform::Value keys = info[dictionary];
  if (!keys.isMap()) keys = platform::Value(platform::Value::Map());
  for (const auto& [key, value] : settings) keys.set(key, value);
  info.set(dictionary, keys);
}

std::string withTrailingSlash(std::string url) {
  if (url.empty() || url.back() != '/') url += '/';
  return url;
}

// What a launch starts beside the app's own services (its store, the catalogue's clients, the
// tab bar and its sign-in). A command starts every part; a short command only those it uses: the
// kits when it names their service (else the crash recorder alone), the push backend when it
// names the push server, the container when it names the container server or reports the
// container, the usage tracker when it names the collection server (else with the run's first
// hit). What a part does at launch is then done by the next launch that starts it: the kits
// send the reports and events earlier launches left, the push backend saves the installation,
// the tracker sends the stored hits.
struct LaunchParts {
  bool kits = true;
  // In place of the kits: records a crash of the process for the next launch that starts them
  // (a session that the process outlives, a test's, records none).
  bool crashRecorder = false;
  bool pushBackend = true;
  bool container = true;
  bool tracker = true;
  // The toolbox's restore of the background fetches an earlier launch left going.
  bool backgroundFetches = true;

  static LaunchParts of(const SessionOptions& options, bool endsWithProcess) {
    if (!options.onlyNamedServices) return {};
    return {.kits = options.kitServer.has_value(),
            .crashRecorder = endsWithProcess,
            .pushBackend = options.pushServer.has_value(),
            .container = options.containerServer || options.readsContainer,
            .tracker = options.analyticsServer.has_value(),
            .backgroundFetches = false};
  }
};

// The analytics channel of a launch that has not started the usage tracker: the run's first hit
// starts it (the launch is tracked then, as the launch would have), and goes on to it.
class TrackerAtFirstHit final : public ZVAnalyticsChannel {
 public:
  explicit TrackerAtFirstHit(std::shared_ptr<ZVAnalyticsChannel> tracker)
      : tracker_(std::move(tracker)) {}

  void setScreenName(const std::optional<std::string>& name) override {
    start()->setScreenName(name);
  }
  void sendScreenView() override { start()->sendScreenView(); }
  void sendEvent(const std::string& category, const std::string& action,
                 const std::optional<std::string>& label) override {
    start()->sendEvent(category, action, label);
  }

 private:
  // Hands the channel back to the tracker (this one may go with it) and starts the tracker.
  std::shared_ptr<ZVAnalyticsChannel> start() {
    auto tracker = tracker_;
    ZVAnalyticsChannel::setCurrent(tracker);
    ZVAppTracker::initializeAppTracker();
    ZVAppTracker::trackAppLaunch();
    return tracker;
  }

  std::shared_ptr<ZVAnalyticsChannel> tracker_;
};

// The launch's world with only the parts of LaunchParts started.
class PartialLaunchEnvironment final : public AppEnvironment {
 public:
  explicit PartialLaunchEnvironment(LaunchParts parts) : parts_(parts) {}

  void loadClasses() override {
    if (parts_.backgroundFetches) AppEnvironment::loadClasses();
  }
  void connectAppLayers() override {
    AppEnvironment::connectAppLayers();
    if (!parts_.tracker)
      ZVAnalyticsChannel::setCurrent(
          std::make_shared<TrackerAtFirstHit>(ZVAnalyticsChannel::current()));
  }
  void addParseWithLaunchOptions(const platform::Value& launchOptions) override {
    if (parts_.pushBackend) AppEnvironment::addParseWithLaunchOptions(launchOptions);
  }
  void addAppVersion(const std::optional<std::string>& version) override {
    if (parts_.pushBackend) AppEnvironment::addAppVersion(version);
  }
  void addCountry(const std::optional<std::string>& country) override {
    if (parts_.pushBackend) AppEnvironment::addCountry(country);
  }
  void addChannelWithName(const std::optional<std::string>& name) override {
    if (parts_.pushBackend) AppEnvironment::addChannelWithName(name);
  }
  // Without the kits, the crash recorder alone records the run (its report goes at a clean end).
  void startKits() override {
    if (parts_.kits)
      AppEnvironment::startKits();
    else if (parts_.crashRecorder)
      Vovudivirez::sharedInstance()->startRecorder();
  }
  void initializeAppTracker() override {
    if (parts_.tracker) AppEnvironment::initializeAppTracker();
  }
  void trackAppLaunch() override {
    if (parts_.tracker) AppEnvironment::trackAppLaunch();
  }
  void openContainer(const std::string& containerId, ContainerAvailableHandler available) override {
    if (parts_.container) AppEnvironment::openContainer(containerId, std::move(available));
  }

 private:
  const LaunchParts parts_;
};

// Whether the usage tracker was started this run (the channel is no longer the one that waits
// for a first hit).
bool trackerStarted() {
  return !dynamic_cast<TrackerAtFirstHit*>(ZVAnalyticsChannel::current().get());
}

}  // namespace

AppSession::AppSession(const SessionOptions& options, CommandEnvironment& environment)
    : environment_(environment),
      // The page engine starts beside the app while the ads wait: its start (which it bounds
      // itself) is the machine's cost, not the ads'.
      optionalWaits_(kOptionalWaitSeconds),
      environmentScope_(std::in_place) {
  // A session made without a command's deadline has one of its own.
  if (!environment_.deadline) environment_.startDeadline();
  // Waits for another program's hold on the home's stores end by it too.
  runDeadline_.emplace(*environment_.deadline);
  if (!options.verbose) silencedBefore_ = platform::Log::setSilenced(true);
  // What the home's files make the app keep aside is said on stderr, whatever the log shows.
  if (std::ostream* err = environment_.err) {
    platform::HomeRefusal::setSink([err](const std::string& line) {
      *err << "zorvik: " + TerminalText::errorLine(line) + "\n" << std::flush;
    });
  }
  // The launch runs code from most of the program and allocates about half a megabyte.
  platform::ProgramCode::mapAll();
  platform::ProcessHeap::reserve(512 * 1024);
  // Made absolute once here: every path the run builds starts from the home.
  if (!options.home.empty())
    environmentScope_->setHome(std::filesystem::absolute(options.home).lexically_normal().string());
  lockHome();
  platform::UserDefaults::resetStandardUserDefaults();
  // The bundle's settings with this run's servers in place, made into one bundle for the run.
  const auto bundle = platform::Bundle::mainBundle();
  platform::Value info = bundle->infoDictionary();
  if (!info.isMap()) info = platform::Value(platform::Value::Map());
  bool changed = false;
  if (options.gifServer) {
    setSettings(info, "ZorvikServiceKeys",
                {{"GifServiceURL", withTrailingSlash(*options.gifServer)}});
    changed = true;
  }
  // Points the bundle's settings of one endpoint at a server for this run.
  auto useServer = [&](const std::optional<std::string>& url, const char* option,
                       const char* dictionary, std::vector<const char*> keys) {
    if (!url) return;
    if (!ZVConnection::originOf(*url)) {
      restoreGlobals();
      throw UsageFailure(std::string(option) + " needs an http or https URL, not \"" + *url + "\"");
    }
    platform::ValueMap settings;
    for (const char* key : keys) settings.set(key, *url);
    setSettings(info, dictionary, settings);
    changed = true;
  };
  // Hits of both endpoint securities go to the one server.
  useServer(options.analyticsServer, "--analytics-server",
            ANLCollectionSettings::kInfoDictionaryKey,
            {ANLCollectionSettings::kSecureURLKey, ANLCollectionSettings::kPlainURLKey});
  useServer(options.containerServer, "--container-server", TAGServingSettings::kInfoDictionaryKey,
            {TAGServingSettings::kServerAddressKey});
  // Without a container server of its own the run fetches no container (nor looks up the
  // built-in serving host): an empty address names none.
  if (!options.containerServer &&
      !info[TAGServingSettings::kInfoDictionaryKey][TAGServingSettings::kServerAddressKey]
           .string()) {
    setSettings(info, TAGServingSettings::kInfoDictionaryKey,
                {{TAGServingSettings::kServerAddressKey, std::string()}});
    changed = true;
  }
  useServer(options.pushServer, "--push-server", "ZorvikServiceKeys", {"PushServerURL"});
  useServer(options.storeLookup, "--store-lookup", "ZorvikServiceKeys", {"StoreLookupURL"});
  // The kits append paths that begin with "/".
  std::optional<std::string> kitServer = options.kitServer;
  while (kitServer && kitServer->size() > 1 && kitServer->back() == '/') kitServer->pop_back();
  useServer(kitServer, "--kit-server", "Vovudivirez",
            {"SettingsEndpoint", "ConfigureEndpoint", "ReportsEndpoint", "BetaEndpoint"});
  useServer(options.adServer, "--ad-server", VVAdSettings::kInfoDictionaryKey,
            {VVAdSettings::kBaseURLKey});
  // A short command asks no service it was not pointed at: no settings, reports or builds of
  // the kits and no container (an empty address names none; what the kits stored and the saved
  // container stay in use), no push saves (kept in the installation file for a later run) and
  // no usage hits (kept in their store).
  if (options.onlyNamedServices) {
    if (!kitServer) {
      setSettings(info, "Vovudivirez",
                  {{"SettingsEndpoint", std::string()},
                   {"ConfigureEndpoint", std::string()},
                   {"ReportsEndpoint", std::string()},
                   {"BetaEndpoint", std::string()}});
      changed = true;
    }
    if (!options.containerServer) {
      setSettings(info, TAGServingSettings::kInfoDictionaryKey,
                  {{TAGServingSettings::kServerAddressKey, std::string()}});
      changed = true;
    }
    platform::PushBackend::holdSends(!options.pushServer);
    sendsHits_ = options.analyticsServer.has_value();
  }
  if (changed)
    environmentScope_->setBundle(platform::Bundle::withInfo(std::move(info), bundle->bundlePath()));
  // Web views (HTML ads, the in-app browser) show pages through the page engine. Where it cannot
  // be had, a quiet run still says why on stderr.
  std::function<void(const std::string&)> sayWhy;
  if (!options.verbose) {
    sayWhy = [err = environment_.err](const std::string& line) {
      if (err) *err << "zorvik: " + line + "\n" << std::flush;
    };
  }
  // Its start, and every wait on it, keep to the command's deadline.
  platform::webengine::installPageEngine(std::move(sayWhy), environment_.deadline);
  if (options.server) {
    if (!ZVConnection::originOf(*options.server)) {
      restoreGlobals();
      throw UsageFailure("--server needs an http or https URL, not \"" + *options.server + "\"");
    }
    ZVAppConfig config;
    config.setChoosenDebugURL(*options.server);
  }
  // The catalogue, the GIF service and the version lookup are asked at their settings' addresses
  // when no option moves them.
  const std::optional<std::string> catalogue =
      options.server
          ? options.server
          : ZVAppConfig().choosenDebugURL().value_or(ZVServiceSettings::defaultServerURL());
  const std::optional<std::string> gifs =
      options.gifServer.value_or(ZVServiceSettings::gifServiceURL());
  const std::optional<std::string> storeLookup =
      options.storeLookup.value_or(ZVServiceSettings::storeLookupURL());
  const std::pair<const std::optional<std::string>*, const char*> roles[] = {
      {&catalogue, kCatalogueRole},
      {&gifs, kGifRole},
      {&options.analyticsServer, "the analytics server"},
      {&options.containerServer, "the container server"},
      {&options.pushServer, "the push server"},
      {&storeLookup, "the store's version lookup"},
      {&options.kitServer, "the kit server"},
      {&options.adServer, "the ad server"},
  };
  for (const auto& [url, role] : roles) {
    auto parsed = *url ? platform::URL::fromString(**url) : std::nullopt;
    if (!parsed || !parsed->host()) continue;
    const std::string host =
        *parsed->host() + (parsed->port() ? ":" + std::to_string(*parsed->port()) : "");
    auto [entry, added] = serverRoles_.try_emplace(host, role);
    if (!added && entry->second != role) entry->second.reset();
  }
  launch(options);
}

void AppSession::launch(const SessionOptions& options) {
  const bool display = options.display;
  const bool signsIn = options.signsIn;
  // The service layer is made afresh for this home at its first use during the launch.
  ZVServiceLayer::setSharedService(nullptr);
  platform::Application::resetSharedApplication();
  application_ = platform::Application::sharedApplication();
  delegate_ = std::make_shared<AppDelegate>(
      std::make_shared<PartialLaunchEnvironment>(
          LaunchParts::of(options, environment_.endsWithProcess)));
  auto window = std::make_shared<platform::ui::Window>();
  // Nothing shows the window of a command that displays nothing, so no view loads.
  window->setLoadsRootViewWhenShown(!display);
  delegate_->setWindow(window);
  application_->setDelegate(delegate_);
  // The launch's uploads keep to a share of the command's time, ending before its deadline.
  uploadBudget_.emplace(
      platform::Clock::current()->uptime() +
      std::chrono::duration<double>(*environment_.deadline - std::chrono::steady_clock::now())
          .count());
  application_->launch();
  if (const auto& error = delegate_->storeError()) {
    const std::string message = storeFailure(*error).localizedDescription();
    terminate();
    throw CommandFailure(message);
  }
  if (display) {
    delegate_->window()->makeKeyAndVisible();
  } else if (signsIn) {
    // The sign-in the tab bar starts as its view loads starts here.
    root().authorizeWithCompletion(nullptr);
  }
  signInStarted_ = display || signsIn;
  application_->becomeActive();
  services_ = ZVServiceLayer::sharedService();
}

AppSession::~AppSession() {
  // The end of the run draws from what is left of the command's time, and gets a short grace
  // past it, counted from the deadline however late the command came to its end: uploads and
  // hits that do not go out within it stay stored for the next run.
  const bool timeRanOut = std::chrono::steady_clock::now() >= *environment_.deadline;
  const auto grace = steadySpan(std::min(kSendGraceSeconds, environment_.timeoutSeconds));
  environment_.deadline =
      std::max(*environment_.deadline,
               std::min(std::chrono::steady_clock::now() + grace, *environment_.deadline + grace));
  platform::store::setRunDeadline(environment_.deadline);
  settle();
  services_->authService()->cancelAuthentification();
  sendHitsInTheBackground();
  terminate(timeRanOut);
}

void AppSession::sendHitsInTheBackground() {
  // The app's background time is the end's own: a kit's next try that would fall after it is
  // left for a later launch rather than waited for.
  application_->setBackgroundTimeAllowance(WaitNotice(environment_).left());
  application_->enterBackground();
  auto dispatcher = sendsHits_ ? ANL::sharedInstance()->dispatcher() : nullptr;
  const auto task = application_->beginBackgroundTask("analytics", nullptr);
  using Clock = std::chrono::steady_clock;
  const auto grace = steadySpan(kSendGraceSeconds);
  const auto start = Clock::now();
  WaitNotice notice(environment_);
  const auto deadline =
      start + steadySpan(std::min(application_->backgroundTimeRemaining(), notice.left()));
  auto batching = std::dynamic_pointer_cast<ANLBatchingDispatcher>(dispatcher);
  // Whether a dispatch that sent nothing may still send: the dispatcher has not yet seen the
  // collection host reachable, or a request is on its way. Waited for a short while only.
  auto mayStillSend = [&] {
    return batching && batching->hasHits() &&
           (!batching->hostReachable() || batching->hasConnection()) &&
           Clock::now() - start < grace;
  };
  auto& loop = platform::RunLoop::main();
  while (dispatcher && Clock::now() < deadline) {
    auto result = std::make_shared<std::atomic<int>>(-1);
    dispatcher->dispatchWithCompletionHandler([result](ANLDispatchResult r) { *result = r; });
    // A host that takes the request and does not answer keeps its hits for the next run.
    const auto answerBy = std::min(deadline, Clock::now() + grace);
    while (*result < 0 && Clock::now() < answerBy) {
      loop.runUntil([result] { return *result >= 0; }, kWaitSlice);
      notice.waitingFor("the analytics server to take this run's usage hits");
      if (environment_.whileWaiting) environment_.whileWaiting();
    }
    if (*result == kANLDispatchGood) continue;
    // The server answered but refused: it turned batching off, or the refused hits stepped aside
    // for newer ones. The next dispatch sends other requests.
    if (*result == kANLDispatchError && batching && batching->lastRequestAnswered()) continue;
    if (*result != kANLDispatchNoData || !mayStillSend()) break;
    loop.runUntil([] { return false; }, kWaitSlice);
  }
  // Background work the kits began (the event log's upload of its packaged fragments, the crash
  // reports a launch sends) gets what is left of the command's time: cut short, it would be sent
  // again at a later run.
  // Done closes the background time in one step with finding nothing else open, and the end
  // closes it anyway: no upload starts that this end would not wait for.
  const auto kitsBy = deadline;
  auto kitsDone = [this] { return application_->closeBackgroundTasks(1); };
  while (!kitsDone() && Clock::now() < kitsBy) {
    loop.runUntil(kitsDone, kWaitSlice);
    notice.waitingFor("the kits' uploads");
    if (environment_.whileWaiting) environment_.whileWaiting();
  }
  application_->closeBackgroundTasks(std::numeric_limits<std::size_t>::max());
  application_->endBackgroundTask(task);
}

void AppSession::terminate(bool timeRanOut) {
  application_->terminate();
  WaitNotice notice(environment_);
  TagManagerContainer::closeAll(timeRanOut, [&] {
    notice.waitingFor("the tag manager's lasting values to be saved");
    if (environment_.whileWaiting) environment_.whileWaiting();
    return !notice.expired();
  });
  services_.reset();
  delegate_.reset();
  ZVServiceLayer::setSharedService(nullptr);
  platform::RunLoop::main().drain();
  if (trackerStarted())
    ZVANLChannel::uninstall();
  else
    ZVAnalyticsChannel::setCurrent(nullptr);
  // The ended app stays the shared one until the next launch makes its own, with its background
  // time closed: work of the kits that would start later (a timer's run, a retry's upload) finds
  // no app to hold and stays for a later launch, rather than writing into the home let go.
  application_->closeBackgroundTasks(std::numeric_limits<std::size_t>::max());
  application_.reset();
  // A run that ends here crashed in none of it: a report only the crash recorder kept goes.
  Vovudivirez::sharedInstance()->endRecorder();
  restoreGlobals();
}

ZVBaseTabBarController& AppSession::root() { return *delegate_->tabBarController(); }

void AppSession::lockHome() {
  // Before anything of the home is read, made or removed: only a home of the app's own is used.
  if (auto error = platform::HomeClaim::claim()) {
    restoreGlobals();
    if (!platform::HomeClaim::isRefusal(*error))
      throw CommandFailure(error->localizedDescription());
    // An app folder of the home that the user linked elsewhere says what to do about it.
    if (error->code == platform::HomeRefusal::kRefusedEntryError)
      throw UsageFailure(error->localizedDescription());
    // An earlier version's home says what to move out of it; giving another home is the other way.
    const bool earlierHome = error->code == platform::HomeClaim::kEarlierHomeError;
    throw UsageFailure(error->localizedDescription() + (earlierHome ? ", or" : ";") +
                       " give --home (or $ZORVIK_HOME) a new or empty folder as the app home");
  }
  const std::string home = platform::Sandbox::home();
  WaitNotice notice(environment_);
  auto lock = platform::HomeLock::acquire(home, notice.left(), [&](long holder) {
    notice.waitingFor("another zorvik in this home" +
                      (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()));
  });
  if (!lock) {
    restoreGlobals();
    throw CommandFailure(lock.error().code == EWOULDBLOCK
                             ? "another zorvik is working in the app home " + home +
                                   "; gave up after waiting " +
                                   ZVConnection::numberText(environment_.timeoutSeconds) + " s"
                             : lock.error().localizedDescription());
  }
  homeLock_ = std::move(lock).value();
  // Read afresh: another process may have changed the keychain since this one last read it.
  platform::Keychain::resetDefaultKeychains();
  auto keychain = platform::Keychain::defaultKeychain();
  // What stands in the keychain's or the preferences' place and is not the app's to read (a file
  // restored as root, a link, a FIFO) stops every command, named, with what to do: the app
  // neither reads nor replaces it, and never starts afresh beside it as a new device.
  if (auto refused = keychain->refusal()) {
    restoreGlobals();
    throw UsageFailure(refused->localizedDescription());
  }
  if (auto refused = platform::UserDefaults::standardUserDefaults()->refusal()) {
    restoreGlobals();
    throw UsageFailure(refused->localizedDescription());
  }
  if (auto copy = keychain->damagedCopy()) {
    restoreGlobals();
    const std::string& path = keychain->path();
    // Every kept copy holds the start back: the way out removes them all.
    throw CommandFailure(
        "the keychain file " + path + " is damaged (kept as " +
        copy->substr(copy->rfind('/') + 1) +
        " beside it); nothing is signed in or merged until a good copy is back in its place, or "
        "you remove the copies kept beside it (rm " +
        platform::HomeLocation::shellQuoted(path) + ".corrupt*) to start as a new device");
  }
}

void AppSession::restoreGlobals() {
  // Only a home the session holds is written to, and only while the run holds it: the defaults
  // are written and let go before the home is.
  if (homeLock_) platform::UserDefaults::standardUserDefaults()->synchronize();
  platform::UserDefaults::resetStandardUserDefaults();
  platform::PushBackend::holdSends(false);
  environmentScope_.reset();
  platform::webengine::uninstallPageEngine();
  if (silencedBefore_ && !environment_.endsWithProcess)
    platform::Log::setSilenced(*silencedBefore_);
  homeLock_.reset();
  platform::HomeRefusal::setSink(nullptr);
}

ZVRingtoneEntityService& AppSession::ringtones() { return *services_->ringtoneEntityService(); }

ZVZorvikAPIv3ServerTransport& AppSession::catalogue() { return *services_->transport(); }

std::vector<std::shared_ptr<ZVGiff>> AppSession::giffs(const std::optional<std::string>& query) {
  struct State {
    bool done = false;
    std::optional<ZVGiffEntityService::Giffs> list;
    platform::OptionalError error;
  };
  auto state = std::make_shared<State>();
  auto handler = [state](const std::optional<ZVGiffEntityService::Giffs>& list,
                         const platform::OptionalError& error) {
    state->done = true;
    state->list = list;
    state->error = error;
  };
  auto& service = *services_->giffEntityService();
  if (query)
    service.searchGiffByQuery(query, handler);
  else
    service.obtainTrendingGiffsWithRequestHandler(handler);
  waitUntil([state] { return state->done; }, "GIFs");
  if (state->error) throw CommandFailure(describe("GIFs", *state->error));
  if (!state->list) throw CommandFailure("GIFs: the server's reply holds no list");
  return std::move(*state->list);
}

void AppSession::signIn() {
  if (signedIn_) return;
  if (!signInStarted_) {
    signInStarted_ = true;
    root().authorizeWithCompletion(nullptr);
  }
  // The app signs in at launch behind its splash; after a failure its alert offers "Try again".
  if (!root().isAuthorizing() && root().authorizationError()) {
    for (auto& alert : platform::ui::AlertView::visibleAlerts()) {
      if (alert->tapButton(ZVBaseTabBarController::kTryAgain)) break;
    }
  }
  waitUntil([this] { return !root().isAuthorizing(); }, "sign-in");
  if (const auto& error = root().authorizationError()) {
    throw CommandFailure(describe("sign-in", *error));
  }
  signedIn_ = true;
}

void AppSession::waitUntil(const std::function<bool()>& done, const std::string& what,
                           const std::function<platform::OptionalError()>& failed,
                           std::uint64_t requestMark) {
  auto& loop = platform::RunLoop::main();
  WaitNotice notice(environment_);
  // When a request of the wait was last seen on its way: an answer that came and is still being
  // handled is not "no answer".
  std::optional<double> lastRequestAt;
  // When the wait last looked (seconds into it).
  double lookedAt = 0;
  while (!loop.runUntil(done, kWaitSlice)) {
    if (auto error = failed ? failed() : std::nullopt) throw CommandFailure(describe(what, *error));
    const bool requestsOnTheirWay = platform::net::unfinishedTaskCount(requestMark) != 0;
    const double elapsed = notice.elapsed();
    if (requestsOnTheirWay) lastRequestAt = elapsed;
    // A request of the wait that failed, and when (seconds into the wait). A wait for any
    // request does not take a service on the side for its own: that one is named aside.
    std::optional<std::pair<platform::net::TaskFailure, double>> failure;
    std::optional<std::pair<platform::net::TaskFailure, double>> aside;
    if (auto last = platform::net::lastTaskFailure(requestMark)) {
      const double age =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - last->when).count();
      auto& slot = requestMark == 0 && !waitedFor(last->host) ? aside : failure;
      if (age <= elapsed) slot.emplace(*last, elapsed - age);
    }
    // A reply refused for what it holds comes the same at every try: nothing else will come.
    if (!requestsOnTheirWay && failure && refusedReply(failure->first.error))
      throw CommandFailure(failureText(what, *failure));
    if (notice.expired()) {
      std::string text = what + ": ";
      if (requestsOnTheirWay)
        text += "no answer within " + secondsText(environment_.timeoutSeconds) +
                requestHosts(requestMark).value_or("");
      else if (failure)
        text = failureText(what, *failure) + "; nothing else came within " +
               secondsText(environment_.timeoutSeconds);
      else if (lastRequestAt)
        text += "the answer came after " + secondsText(*lastRequestAt) +
                " but was not handled within " + secondsText(environment_.timeoutSeconds) +
                kMoreTime;
      else
        text += "not done within " + secondsText(environment_.timeoutSeconds) + kMoreTime;
      if (aside && !failure) {
        auto role = serverRoles_.find(aside->first.host);
        text += "; meanwhile " + failureText(role != serverRoles_.end() && role->second
                                                 ? *role->second
                                                 : "another service",
                                             *aside);
      }
      // The main thread was held up (by the app's own work) past the time-out before it looked:
      // busy from its last look on.
      // Held up before the wait began (the command suspended, say): how long past the time-out.
      const double late =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - notice.deadline())
              .count();
      if (late > kLateSeconds && elapsed - lookedAt >= kLateSeconds)
        text += "; the app was busy from " + secondsText(lookedAt) + " to " + secondsText(elapsed);
      else if (late > kLateSeconds)
        text += "; the command was held up (suspended, or busy) until " + secondsText(late) +
                " past its time-out";
      throw CommandFailure(text);
    }
    if (!progressLine_ && notice.due())
      notice.waitingFor(what + requestHosts(requestMark).value_or(""));
    if (environment_.whileWaiting) environment_.whileWaiting();
    lookedAt = notice.elapsed();
  }
}

bool AppSession::waitedFor(const std::string& host) const {
  auto role = serverRoles_.find(host);
  return role != serverRoles_.end() &&
         (!role->second || *role->second == kCatalogueRole || *role->second == kGifRole);
}

std::optional<std::string> AppSession::requestHosts(std::uint64_t requestMark) const {
  const auto hosts = platform::net::unfinishedTaskHosts(requestMark);
  if (hosts.empty()) return std::nullopt;
  std::string text = " (an answer from ";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    auto role = serverRoles_.find(hosts[i]);
    text += (i ? ", " : "") +
            (role != serverRoles_.end() && role->second ? *role->second + " " : std::string()) +
            hosts[i];
  }
  return text + ")";
}

bool AppSession::waitForOptional(const std::function<bool()>& done, std::string_view what) {
  WaitNotice notice(environment_);
  optionalWaits_.begin();
  for (double left; !done() && (left = optionalWaits_.left(notice.left())) > 0;) {
    platform::RunLoop::main().runUntil(done, std::min(0.05, left));
    notice.waitingFor(what);
  }
  optionalWaits_.end();
  if (done()) return true;
  // What the command goes on without, and why.
  const auto seconds = [](double value) {
    std::ostringstream text;
    text << value << " s";
    return text.str();
  };
  platform::Log::warning("gave up waiting for " + std::string(what) + ": " +
                         (notice.expired() ? "the command's time-out of " +
                                                 seconds(environment_.timeoutSeconds) + " ran out"
                                           : "the " + seconds(kOptionalWaitSeconds) +
                                                 " the command gives its optional parts ran out") +
                         "; the command goes on without it");
  return false;
}

void AppSession::waitForQuiet() {
  auto& loop = platform::RunLoop::main();
  WaitNotice notice(environment_);
  while (!notice.expired()) {
    platform::DispatchQueue::waitUntilGlobalIdle(kWaitSlice);
    if (loop.pendingTaskCount() == 0) return;
    loop.drain();
    notice.waitingFor("the app's work on its queues");
    if (environment_.whileWaiting) environment_.whileWaiting();
  }
}

void AppSession::readUserList(const std::string& what) {
  readStore(what, [this](auto read) { ringtones().fetchUserEntitiesWithCompletion(read); });
}

void AppSession::startStoredUploads(const std::string& what) {
  readStore(what, [this](auto read) { ringtones().uploadStoredRingtonesWithCompletion(read); });
}

void AppSession::readStore(const std::string& what,
                           const std::function<void(std::function<void(bool)>)>& read) {
  perform(what, [&read](auto done) {
    read([done](bool ok) {
      if (ok) return done(std::nullopt);
      // The store opens at its first use: a store that did not open says why.
      auto error = ZVStoreModel::openError();
      done(error ? storeFailure(*error)
                 : platform::Error::withDescription("zorvik", 1, "the store could not be read"));
    });
  });
}

platform::Error AppSession::storeFailure(const platform::Error& error) {
  return platform::Error::withDescription(
      "zorvik", 1,
      "the app's store " + platform::Sandbox::applicationSupport() + "/" +
          ZVStoreModel::kStoreFileName + " could not be opened: " + error.localizedDescription());
}

std::shared_ptr<ZVZorvikRingtone> AppSession::ringtoneWithID(std::int64_t ringtoneID) {
  const std::string what = "ringtone " + std::to_string(ringtoneID);
  auto ringtone = std::make_shared<std::shared_ptr<ZVZorvikRingtone>>();
  perform(what, [&](auto done) {
    ringtones().obtainByID(ringtoneID, [ringtone, done](const auto& r, const auto& error) {
      *ringtone = r;
      done(error);
    });
  });
  if (!*ringtone) throw CommandFailure(notFound(what));
  return *ringtone;
}

void AppSession::settle() {
  // An upload another run marked on its way and never finished is not waited for: its mark
  // holds it back for a while whatever this run does.
  auto quiet = [this] {
    return ringtones().uploadsOnTheirWay() == 0 && !ringtones().deletingInProccess();
  };
  try {
    waitUntil(quiet, "uploads and deletes");
  } catch (const CommandFailure&) {
    // What did not end stays queued in the store for the next sync.
  }
}

void AppSession::progress(const std::string& what, double share) {
  if (!environment_.showProgress || !environment_.err) return;
  int percent = static_cast<int>(std::clamp(share, 0.0, 1.0) * 100);
  progressLine_ = percent < 100;
  *environment_.err << "\r" << what << " " << percent << " %" << (percent >= 100 ? "\n" : "")
                    << std::flush;
}

platform::Value AppSession::fetch(const std::string& what,
                                  const std::function<void(ValueHandler)>& start) {
  struct State {
    bool done = false;
    std::optional<platform::Value> reply;
    platform::OptionalError error;
  };
  auto state = std::make_shared<State>();
  const std::uint64_t requestMark = platform::net::taskStartMark();
  start([state](const std::optional<platform::Value>& reply, const platform::OptionalError& error) {
    if (state->done) return;
    state->done = true;
    state->reply = reply;
    state->error = error;
  });
  waitUntil([state] { return state->done; }, what, nullptr, requestMark);
  if (state->error) throw CommandFailure(describe(what, *state->error));
  if (!state->reply) return platform::Value();
  return std::move(*state->reply);
}

platform::OptionalError AppSession::outcome(
    const std::string& what,
    const std::function<void(std::function<void(const platform::OptionalError&)>)>& start) {
  struct State {
    bool done = false;
    platform::OptionalError error;
  };
  auto state = std::make_shared<State>();
  const std::uint64_t requestMark = platform::net::taskStartMark();
  start([state](const platform::OptionalError& error) {
    if (state->done) return;
    state->done = true;
    state->error = error;
  });
  waitUntil([state] { return state->done; }, what, nullptr, requestMark);
  return state->error;
}

void AppSession::perform(
    const std::string& what,
    const std::function<void(std::function<void(const platform::OptionalError&)>)>& start) {
  if (auto error = outcome(what, start)) throw CommandFailure(describe(what, *error));
}

std::string AppSession::notFound(const std::string& what) { return what + ": not found"; }

std::string AppSession::describe(const std::string& what, const platform::Error& error) {
  std::string text = what + ": " + error.localizedDescription();
  if (error.domain == platform::kURLErrorDomain) {
    switch (error.code) {
      case platform::kURLErrorBadServerResponse: {
        if (error.userInfo[platform::net::kURLErrorHTTPStatusCodeKey].intOr(0) == 404)
          return notFound(what);
        // The server's own reason, when its reply gives one.
        const auto* reason =
            error.userInfo[platform::net::kJSONResponseErrorKey]["message"].string();
        if (reason && !reason->empty())
          return what + ": " + *reason + " (" + error.localizedDescription() + ")";
        break;
      }
      case platform::kURLErrorCannotConnectToHost:
      case platform::kURLErrorCannotFindHost:
      case platform::kURLErrorNotConnectedToInternet:
      case platform::kURLErrorTimedOut:
        if (auto url = error.userInfo[platform::kURLErrorFailingURLStringErrorKey].string()) {
          if (auto origin = ZVConnection::originOf(*url))
            text += " (is the server at " + *origin + " running?)";
        }
        break;
      case platform::kURLErrorSecureConnectionFailed:
        if (auto url = error.userInfo[platform::kURLErrorFailingURLStringErrorKey].string();
            url && ZVConnection::answeredInPlainHTTP(error)) {
          if (auto origin = ZVConnection::originOf(*url))
            text += " (the server at " + *origin +
                    " answered in plain HTTP: it may want an http:// address, such as http://" +
                    origin->substr(origin->find("://") + 3) + "/)";
        }
        break;
      // The system's reason: "No space left on device", ...
      case platform::kURLErrorCannotCreateFile:
      case platform::kURLErrorCannotWriteToFile:
        if (auto reason = error.localizedFailureReason()) text += " (" + *reason + ")";
        break;
      default:
        break;
    }
  }
  return text;
}
