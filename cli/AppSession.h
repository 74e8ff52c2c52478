#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/display/internal/AdWaitAllowance.h"
#include "cli/CommandEnvironment.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"
#include "platform/net/UploadBudget.h"
#include "platform/store/LockWait.h"

class ZVGiff;
class ZVZorvikRingtone;
class ZVRingtoneEntityService;
class ZVServiceLayer;
class ZVZorvikAPIv3ServerTransport;
class AppDelegate;
class ZVBaseTabBarController;

namespace platform {
class Application;
class HomeLock;
}  // namespace platform

// What the global options say about the app a command runs as.
struct SessionOptions {
  // The app home; empty keeps the sandbox default ($ZORVIK_HOME or ~/.local/share/zorvik).
  std::string home;
  // Stored as the "ServerURL" default before anything talks to a server.
  std::optional<std::string> server;
  // Base URL of the GIF search service for this run (the bundle's setting otherwise).
  std::optional<std::string> gifServer;
  // Base URL of the analytics collection endpoints for this run (the bundle's setting otherwise).
  std::optional<std::string> analyticsServer;
  // Serving address of the tag-manager containers for this run (the bundle's setting otherwise).
  std::optional<std::string> containerServer;
  // Base URL of the push backend's REST endpoints for this run (the bundle's setting otherwise).
  std::optional<std::string> pushServer;
  // The app store's version lookup URL for this run (the bundle's setting otherwise).
  std::optional<std::string> storeLookup;
  // The kit service (settings, registration, reports, beta checks) for this run.
  std::optional<std::string> kitServer;
  // Base URL of the ad delivery host for this run (the bundle's setting otherwise).
  std::optional<std::string> adServer;
  bool verbose = false;
  // A short command (a listing, a drawing): the services no option names are not asked this
  // run. The kits' settings, reports and builds, the installation's push saves and the usage
  // hits stay stored for a later run.
  bool onlyNamedServices = false;
  // A short command's launch starts only what the command uses (see LaunchParts in
  // AppSession.cpp); this names what it uses beyond its options' services: the container it
  // reports.
  bool readsContainer = false;
  // Whether the launch signs the device in, as the tab bar does when it loads. A command that
  // asks no server (a drawing) does not: a later signIn() starts it.
  bool signsIn = true;
  // Whether the command shows the app's screens (renders them or reports what is shown): its
  // window is made visible, so the tab bar and its first tab load their views as the app shows
  // them. Other commands display nothing and load no view: the launch's sign-in starts without
  // them.
  bool display = false;
};

// The app as one command hosts it: the sandbox home and the chosen server are set up as the
// platform would, then the app is launched through its AppDelegate in a window without a display
// and made active (the delegate opens the store, starts usage tracking and builds the tab bar; the
// device signs in as the tab bar's view loads, or at once when the command displays nothing). The
// session gives the command the app's service layer and a way to wait on the main run loop for an
// answer. Every wait, its own and the command's, draws from the command's one deadline
// (environment().deadline: --timeout after the command's start). Made and used on the main thread.
// It holds the home's lock for its whole life (another process waits for it up to the deadline)
// and will not start on a damaged keychain. On destruction it lets uploads and deletes on their
// way finish and sends the run's analytics hits in the background within the app's
// background-task allowance, by the deadline or a short grace past it (what is not sent stays
// stored), terminates the app, and brings the previous home, main bundle, defaults and
// log sink back and releases the lock, so commands can run one after another in one process.
class AppSession {
 public:
  AppSession(const SessionOptions& options, CommandEnvironment& environment);
  ~AppSession();
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  CommandEnvironment& environment() { return environment_; }
  platform::Application& application() { return *application_; }
  AppDelegate& delegate() { return *delegate_; }
  // The app's root, built at launch.
  ZVBaseTabBarController& root();
  ZVServiceLayer& services() { return *services_; }
  ZVRingtoneEntityService& ringtones();
  ZVZorvikAPIv3ServerTransport& catalogue();
  // The trending GIFs, or those matching the query, from the GIF service. Throws
  // CommandFailure when the service fails or its reply holds no list.
  std::vector<std::shared_ptr<ZVGiff>> giffs(const std::optional<std::string>& query);

  // Waits for the app's sign-in at launch (after a failure, taps its "Try again" first). Throws
  // CommandFailure when the server refuses or cannot be reached.
  void signIn();

  // Runs the main run loop until done() holds. Throws CommandFailure naming `what` once the
  // command's deadline passes, or at once with the error (see describe) once failed() answers
  // one: what is waited for has failed and will not come. Of the requests started after
  // `requestMark` (see platform::net::taskStartMark; 0: any request), one whose reply was refused
  // for what it holds (over its limit, not readable, a list too long) ends the wait at once, with
  // none other on its way; the time-out's message tells
  // whether they were still on their way ("no answer within N s"), one failed, their answer came
  // and was not handled in time, or the app was busy past the time-out. Past the environment's
  // waitNoticeSeconds a line on stderr says what the command waits for.
  // The request mark of a wait for work of this process alone (an export, a drawing): no request
  // is its own, so its time-out names none.
  static constexpr std::uint64_t kNoRequests = UINT64_MAX;
  void waitUntil(const std::function<bool()>& done, const std::string& what,
                 const std::function<platform::OptionalError()>& failed = nullptr,
                 std::uint64_t requestMark = 0);
  // Runs the main run loop until done() holds, for an optional part of the command (an ad: its
  // request and its page); answers done(). Such waits together get kOptionalWaitSeconds (the page
  // engine's start, which runs beside them and has a bound of its own, aside), and none goes past
  // the command's deadline;
  // past them the command goes on without what it waited for. Past the environment's
  // waitNoticeSeconds a line on stderr says what the command waits for.
  bool waitForOptional(const std::function<bool()>& done, std::string_view what);
  static constexpr double kOptionalWaitSeconds = 4;
  // Runs the main run loop until the app's main and global queues have nothing left to do (within
  // the deadline; never throws). Requests on their way to a server are not waited for.
  void waitForQuiet();
  // Reads the user's stored list into the ringtone service (which also starts its upload
  // queue). Throws CommandFailure "<what>: <why>" when the store cannot be opened or read.
  void readUserList(const std::string& what = "your stored ringtones");
  // Starts the uploads of the stored ringtones that are not on the server yet, reading only
  // their rows (the service's lists stay as they are). Throws like readUserList.
  void startStoredUploads(const std::string& what = "your stored ringtones");
  // Signs in, then reads the stored list.
  void loadUserList() {
    signIn();
    readUserList();
  }
  // A ringtone by server id: from the user's list when loaded, else from the server. Throws
  // when it cannot be found.
  std::shared_ptr<ZVZorvikRingtone> ringtoneWithID(std::int64_t ringtoneID);

  // Waits until the user list's uploads this run started and its deletes on their way have
  // ended (never throws).
  void settle();
  // Writes a progress line ("\r<what> 42 %") to stderr when the environment shows progress.
  void progress(const std::string& what, double share);

  using ValueHandler =
      std::function<void(const std::optional<platform::Value>&, const platform::OptionalError&)>;
  // Starts a request and waits for its reply; a failure throws CommandFailure "<what>: <why>".
  platform::Value fetch(const std::string& what, const std::function<void(ValueHandler)>& start);
  // Waits for a completion that reports only an error and answers that error. The wait's state
  // is the completion's own: one that comes after the deadline ended the wait touches nothing of
  // the caller's frame. Throws CommandFailure only when the deadline passes.
  platform::OptionalError outcome(
      const std::string& what,
      const std::function<void(std::function<void(const platform::OptionalError&)>)>& start);
  // The same, throwing CommandFailure "<what>: <why>" on failure too.
  void perform(
      const std::string& what,
      const std::function<void(std::function<void(const platform::OptionalError&)>)>& start);

  // "<what>: <description>" for an error, with the HTTP status or URL code when it helps; a
  // reply of 404 is notFound(what).
  static std::string describe(const std::string& what, const platform::Error& error);
  // "<what>: not found", the one wording for a ringtone, collection or category that is not there.
  static std::string notFound(const std::string& what);
  // "the app's store <path> could not be opened: <why>".
  static platform::Error storeFailure(const platform::Error& error);

 private:
  void launch(const SessionOptions& options);
  void sendHitsInTheBackground();
  // Ends the app as the platform does and restores what the session changed.
  // `timeRanOut`: the command came to its end at its deadline.
  void terminate(bool timeRanOut = false);
  // Takes the home's lock and checks the keychain; throws CommandFailure when either fails.
  void lockHome();
  void restoreGlobals();
  // " (an answer from <host>, ...)" for the requests started after the mark and still on their
  // way, a host named by the one server option that points at it ("the push server <host>");
  // none when no such request names its host.
  std::optional<std::string> requestHosts(std::uint64_t requestMark) const;
  // Whether a wait for any request waits for the host's answers: the catalogue's or the GIF
  // service's (or a host several options name). A failure of any other is no such wait's own.
  bool waitedFor(const std::string& host) const;
  // Waits for a read of the user's store; a failed read throws CommandFailure "<what>: <why>".
  void readStore(const std::string& what,
                 const std::function<void(std::function<void(bool)>)>& read);

  // The command's, with its deadline (one of the session's own when the command has none).
  CommandEnvironment environment_;
  AdWaitAllowance optionalWaits_;
  // The deadline the home's stores wait for another program's hold by.
  std::optional<platform::store::RunDeadlineScope> runDeadline_;
  // The time each upload channel of the launch may spend, a share of the command's.
  std::optional<platform::net::UploadBudget::Launch> uploadBudget_;
  // The home and bundle of this run, until restoreGlobals().
  std::optional<platform::EnvironmentScope> environmentScope_;
  // The log's silence before a quiet run silenced it.
  std::optional<bool> silencedBefore_;
  std::shared_ptr<platform::Application> application_;
  std::shared_ptr<AppDelegate> delegate_;
  std::shared_ptr<ZVServiceLayer> services_;
  bool signedIn_ = false;
  // The launch started the sign-in.
  bool signInStarted_ = false;
  // The run's usage hits are sent at its end (else they stay stored).
  bool sendsHits_ = true;
  // A progress line is on stderr and not finished: waits say nothing over it.
  bool progressLine_ = false;
  std::unique_ptr<platform::HomeLock> homeLock_;
  // The servers of this run's options by their "host:port" (as requests name them), each with
  // the one role it plays, or none when several options point at it.
  std::map<std::string, std::optional<std::string>> serverRoles_;
};
