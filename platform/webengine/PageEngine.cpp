// The app's side of the page engine. The engine itself (its toolkit, its web views) runs in the
// page host, a process started at the first page: this side keeps what the app decides (which
// navigations go, which markup is shown again, the budgets of the engine's processes, which local
// origins a page may reach through the proxy) and speaks to the host over a socket
// (PageHostWire.h). It owns what the host runs on: the private folder (PrivateFolder.h), the
// display (HeadlessDisplay.h) and the sweeper that cleans up should the app be killed outright
// (PageSweeper.h). Nothing it acts on comes from the host's word: the display's number and its
// server are what the app started, and an answer is taken only for the call waited for.
//
// Three threads touch the host. The main thread sends requests and waits for the answer of the
// one it needs at once (a script's, a picture's), each wait on a condition variable bounded by
// the command's deadline. A reader thread takes every frame the host sends: the answer goes to
// the wait, page events to the main loop. A supervisor thread bounds the engine's start (the
// display's and the host's), pings the host and keeps its processes to their budgets. Whichever
// of them finds the host lost (its socket closed, a frame that cannot be read, no pong, no
// answer, the deadline passed) kills the host's whole group; the supervisor then reaps it and
// removes everything the engine made. The app's own end does the same (endPageEngine).
#include "platform/webengine/PageEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/SignalStack.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Context.h"
#include "platform/net/URLErrors.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StaticPageHost.h"
#include "platform/webengine/ChildProcess.h"
#include "platform/webengine/EngineProcesses.h"
#include "platform/webengine/HeadlessDisplay.h"
#include "platform/webengine/HostConnection.h"
#include "platform/webengine/LocalNetworkFilter.h"
#include "platform/webengine/LocalNetworkProxy.h"
#include "platform/webengine/PageHostWire.h"
#include "platform/webengine/PageSweeper.h"
#include "platform/webengine/PrivateFolder.h"
#include "platform/webengine/ProcessBudgets.h"
#include "platform/webengine/StartingTime.h"

namespace platform::webengine {

using NavigationType = ui::WebViewDelegate::NavigationType;
using Clock = std::chrono::steady_clock;

namespace {

// The longest wait for the host to answer a script or a picture: their own bounds, the host's
// other work before them (a page's request rules, a new size), and room for a busy machine.
constexpr double kAnswerSeconds = 20;
// The engine's processes are looked at this often while a page host lives (their memory, their
// CPU time, new ones), and less often when none does.
constexpr auto kProcessCheckInterval = std::chrono::milliseconds(50);
constexpr auto kIdleProcessCheckInterval = std::chrono::milliseconds(200);
// The shortest wait for a killed host, its display server or the engine's processes to go before
// what they left is removed (one that does not go is stuck in the kernel: left to it, and to the
// sweep): the wait is what is left of the command's time, and this much once it is spent, or the
// longest below where the command has no deadline.
constexpr double kEndSeconds = 2;
constexpr double kLongestEndSeconds = 30;
// Creatives whose pages were ended for what they did that are remembered (the latest ones).
constexpr std::size_t kEndedSourcesKept = 64;
// The longest step an awake time counts between two looks: each look comes within a fraction of
// this, unless the process was stopped (Ctrl-Z, a debugger) or the machine suspended.
constexpr double kLongestAwakeStep = 1;
// The longest slice of a wait measured in awake time.
constexpr auto kAwakeSlice = std::chrono::milliseconds(100);

// The time this process was running, as one thread that looks often sees it: a step between two
// looks counts for kLongestAwakeStep at most. The host's silence and the engine's own waits are
// measured on it, so the app's own stop (the user's Ctrl-Z) is never taken for the host's.
class AwakeTime {
 public:
  // The seconds counted until now.
  double seconds() {
    const auto now = Clock::now();
    const double step = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    counted_ += std::clamp(step, 0.0, kLongestAwakeStep);
    return counted_;
  }

 private:
  Clock::time_point last_ = Clock::now();
  double counted_ = 0;
};

std::vector<sockaddr_storage> resolvePageHost(const std::string& host, std::uint16_t port) {
  const auto probes = platform::Environment::get(&platform::Environment::pageEngineProbes);
  if (probes && probes->resolveHost) return probes->resolveHost(host, port);
  return resolveHost(host, port);
}

std::vector<EngineProcess> readEngineProcesses(pid_t root) {
  const auto probes = platform::Environment::get(&platform::Environment::pageEngineProbes);
  if (probes && probes->readProcesses) return probes->readProcesses(root);
  return engineProcessesUnder(root);
}

bool hasScheme(const std::string& url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

// Pages the engine may show.
bool isPageURL(const std::string& url) {
  return hasScheme(url, "http") || hasScheme(url, "https") || url == "about:blank";
}

Error engineError(std::int64_t code, const std::string& what) {
  return Error::withDescription(kURLErrorDomain, code, what);
}

// Called at moments of the engine's life (tests only).
std::function<void(PageEngineStep, pid_t)> gStepHook;

// Told, besides the log, why web views show the pages' text (main thread).
std::function<void(const std::string&)> gFallbackNotice;
// When the command must be done by (its time since the clock's epoch; 0 for none): the engine's
// start and every wait on it end by then. Set on the main thread, read on any.
std::atomic<Clock::rep> gDeadline{0};
// The time the engine and its pages' processes have spent starting (pageEngineStartSeconds);
// it outlives every page, whenever the process's statics go.
StartingTime& starting() {
  static auto* time = new StartingTime;
  return *time;
}

std::optional<Clock::time_point> commandDeadline() {
  const Clock::rep at = gDeadline.load();
  if (at == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(at));
}

void sayPagesShowTheirText(const std::string& why) {
  const std::string line = "web views show the pages' text: " + why;
  Log::warning(line);
  if (gFallbackNotice) gFallbackNotice(line);
}

// The seconds left until `until`, and until the command's deadline, whichever is sooner.
double secondsLeft(Clock::time_point until) {
  if (auto deadline = commandDeadline()) until = std::min(until, *deadline);
  return std::chrono::duration<double>(until - Clock::now()).count();
}

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The longest wait, from now, for what the engine ran to end (kEndSeconds).
double endSeconds() { return std::max(kEndSeconds, secondsLeft(after(kLongestEndSeconds))); }

class RemotePageHost;

// The engine once it started (main thread).
PageEngine::State* gRunning = nullptr;

}  // namespace

struct PageEngine::State {
  // Set as the engine starts (main thread), before its threads do; then read anywhere.
  pid_t host = -1;
  int hostHandle = -1;               // a pidfd on the host, taken before anything could reap it
  unsigned long long hostStart = 0;  // its start (ProcessFacts::start)
  std::unique_ptr<HostConnection> connection;
  pid_t server = 0;  // the display's server the app started (0: the environment's display)
  // The seconds the start may take, counted while the process runs (supervisor thread).
  double startSeconds = 0;
  // The engine's start under way (mutex held once the threads run).
  StartingMark starting;
  std::string userAgent;
  // Every connection of the pages goes through it (names resolved and checked there).
  std::unique_ptr<LocalNetworkProxy> proxy;
  // What the engine runs on; the supervisor ends each once the host is lost.
  std::optional<PrivateFolder> folder;
  std::optional<HeadlessDisplay> display;
  PageSweeper sweeper;

  // Guards what follows, which the three threads share.
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool startSent = false;
  bool ready = false;
  std::string displayName;
  bool lost = false;
  std::string lostWhy;
  // The call the main thread waits for, and its answer once in: a script's text, or a picture
  // (width, height, RGBA bytes). An answer to any other call is not kept.
  struct Answer {
    std::string text;
    int width = 0;
    int height = 0;
  };
  std::int64_t awaitedCall = 0;
  std::optional<Answer> answer;
  // The engine's processes read under the host, by handles on them.
  ProcessBudgets::Handles processes;
  Clock::time_point lastPong;

  std::thread reader;
  std::thread supervisor;
  ProcessBudgets budgets;  // supervisor thread (endedForItsOwnSake: any)
  // Pages alive: the processes are read more often while there is one.
  std::atomic<bool> hasPages{false};

  // Main thread only.
  std::int64_t lastPage = 0;
  std::int64_t lastCall = 0;
  std::int64_t lastLoad = 0;
  bool readyHeard = false;
  std::vector<std::string> unsent;  // frames asked for before the host was ready
  std::map<std::int64_t, RemotePageHost*> pages;
  bool lossHandled = false;
  std::map<std::string, Error> endedSources;
  std::deque<std::string> endedOrder;

  void rememberEnded(const std::string& source, const Error& why) {
    if (!endedSources.emplace(source, why).second) return;
    endedOrder.push_back(source);
    if (endedOrder.size() > kEndedSourcesKept) {
      endedSources.erase(endedOrder.front());
      endedOrder.pop_front();
    }
  }

  bool isLost() const {
    std::lock_guard lock(mutex);
    return lost;
  }
  std::string whyLost() const {
    std::lock_guard lock(mutex);
    return lostWhy;
  }
  Error lostError() const { return engineError(kURLErrorNetworkConnectionLost, whyLost()); }

  // The engine's start ended (ready, or given up before it was) (mutex held).
  void startEnded() { starting.end(); }

  // Gives the host up for `why` (the first reason stays): its whole group is killed at once, and
  // every wait on it ends. Any thread.
  void lose(const std::string& why, bool quietly = false) {
    {
      std::lock_guard lock(mutex);
      if (lost) return;
      lost = true;
      lostWhy = why;
      if (!ready) startEnded();
      // SIGKILL reaches a stopped process too. The host is this process's child and not reaped
      // yet, so its group's number is still its own.
      if (host > 0) ::kill(-host, SIGKILL);
      for (const auto& [pid, handle] : processes) {
        ::syscall(SYS_pidfd_send_signal, *handle, SIGKILL, nullptr, 0);
      }
    }
    if (connection) connection->close();
    changed.notify_all();
    if (!quietly) RunLoop::main().perform([this] { loseEngine(); });
  }

  // Tells the pages the engine is lost, and says why once. Main thread.
  void loseEngine();

  // Sends a frame, giving the host kSilenceSeconds (within the command's deadline) to take it;
  // false when it is not sent: too long to be (the host goes on), or the host lost.
  bool send(wire::Writer& writer) {
    const std::string& frame = writer.frame();
    return !writer.tooLong() && sendFrame(frame);
  }
  bool sendFrame(const std::string& frame) {
    if (isLost()) return false;
    switch (connection->send(frame, commandDeadline().value_or(Clock::time_point::max()))) {
      case HostConnection::Sent::Sent:
        return true;
      case HostConnection::Sent::TooLong:
        return false;
      case HostConnection::Sent::Stalled:
        lose("the page engine's host stopped taking requests");
        return false;
      case HostConnection::Sent::Closed:
        lose("the page engine's host is gone");
        return false;
    }
    return false;
  }

  // Sends a request of a page (main thread); before the host is ready it waits here. False when
  // it does not go: too long to be sent, or the engine lost.
  bool request(wire::Writer& writer) {
    if (isLost()) return false;
    if (!readyHeard) {
      const std::string& frame = writer.frame();
      if (writer.tooLong()) return false;
      unsent.push_back(frame);
      return true;
    }
    return send(writer);
  }

  // Sends `writer`, a request answered as `call`, and waits for that answer (main thread): none
  // when the request cannot go, or the host is lost meanwhile or does not answer in time (then it
  // is lost).
  std::optional<Answer> ask(wire::Writer& writer, std::int64_t call, PageEngineStep step) {
    {
      std::lock_guard lock(mutex);
      awaitedCall = call;
      answer.reset();
    }
    struct Forget {
      State& state;
      ~Forget() {
        std::lock_guard lock(state.mutex);
        state.awaitedCall = 0;
        state.answer.reset();
      }
    } forget{*this};
    if (!request(writer)) return std::nullopt;
    if (gStepHook) gStepHook(step, host);
    AwakeTime awake;
    std::unique_lock lock(mutex);
    for (;;) {
      if (answer) return std::move(*answer);
      if (lost) return std::nullopt;
      if (awake.seconds() >= kAnswerSeconds || secondsLeft(Clock::time_point::max()) <= 0) break;
      changed.wait_for(lock, kAwakeSlice);
    }
    lock.unlock();
    const auto deadline = commandDeadline();
    lose(deadline && Clock::now() >= *deadline
             ? "the command's deadline passed while the page engine's host worked"
             : "the page engine's host did not answer");
    return std::nullopt;
  }

  // Reads the host's frames until its socket closes (reader thread).
  void read() {
    const auto ended = connection->read([this](const std::string& body) { return take(body); });
    if (isLost()) return;
    lose(ended == HostConnection::Ended::Unreadable
             ? "the page engine's host sent what cannot be read"
             : whyTheHostEnded());
  }

  // What ended the host, once its socket closed: its end as its parent sees it.
  std::string whyTheHostEnded() {
    siginfo_t info{};
    pollfd gone{hostHandle, POLLIN, 0};
    if (hostHandle < 0 || ::poll(&gone, 1, 1000) != 1 ||
        ::waitid(P_PID, static_cast<id_t>(host), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != host) {
      return "the page engine's host closed its connection";
    }
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      return "the page engine's host was ended by signal " + std::to_string(info.si_status) + " (" +
             strsignal(info.si_status) + ")";
    }
    return "the page engine's host exited (" + std::to_string(info.si_status) + ")";
  }

  // Takes one frame of the host (reader thread); false when it cannot be read.
  bool take(const std::string& body) {
    wire::Reader r(body);
    const auto kind = r.kind();
    if (!kind) return false;
    switch (*kind) {
      case wire::Kind::Pong: {
        r.number();
        if (!r.whole()) return false;
        std::lock_guard lock(mutex);
        lastPong = Clock::now();
        return true;
      }
      case wire::Kind::Log: {
        auto warning = r.flag();
        auto text = r.text();
        if (!r.whole()) return false;
        Log::write(*warning ? LogLevel::Warning : LogLevel::Debug, *text);
        return true;
      }
      case wire::Kind::Ready: {
        if (!r.whole()) return false;
        {
          std::lock_guard lock(mutex);
          if (ready || !startSent) return false;
          ready = true;
          startEnded();
          lastPong = Clock::now();
        }
        changed.notify_all();
        RunLoop::main().perform([this] { hostReady(); });
        return true;
      }
      case wire::Kind::Failed: {
        auto why = r.text();
        if (!r.whole()) return false;
        lose("the page engine cannot start (" + *why + ")");
        return true;
      }
      case wire::Kind::ScriptAnswer: {
        auto call = r.number();
        auto answered = r.flag();
        auto text = r.text();
        if (!r.whole()) return false;
        (void)answered;  // a script past its time answers "" (its page was ended)
        take(*call, Answer{std::move(*text), 0, 0});
        return true;
      }
      case wire::Kind::PictureTaken: {
        auto call = r.number();
        auto width = r.number();
        auto height = r.number();
        auto pixels = r.text();
        if (!r.whole() || *width < 0 || *height < 0 || *width > 4096 || *height > 4096 ||
            pixels->size() != static_cast<std::size_t>(*width * *height * 4)) {
          return false;
        }
        take(*call,
             Answer{std::move(*pixels), static_cast<int>(*width), static_cast<int>(*height)});
        return true;
      }
      case wire::Kind::LoadStarted:
      case wire::Kind::LoadEnded:
      case wire::Kind::Ask:
      case wire::Kind::PageLoadStarted:
      case wire::Kind::PageLoadEnded:
      case wire::Kind::Gone:
        return pageEvent(*kind, r);
      default:
        return false;
    }
  }

  // The answer to `call`: kept when it is the call waited for (the first answer), else let go
  // (one whose wait gave up, or one never asked for).
  void take(std::int64_t call, Answer given) {
    {
      std::lock_guard lock(mutex);
      if (call <= 0 || call != awaitedCall || answer) return;
      answer = std::move(given);
    }
    changed.notify_all();
  }

  // A page's event, read here and handled on the main loop.
  bool pageEvent(wire::Kind kind, wire::Reader& r);

  // The host said it is ready: what the pages asked for meanwhile goes (main thread).
  void hostReady() {
    if (readyHeard || isLost()) return;
    readyHeard = true;
    for (const auto& frame : std::exchange(unsent, {})) {
      if (!sendFrame(frame)) return;
    }
  }

  // Tells the host how to start: on the display `display` the app started, or on the
  // environment's ("").
  void sendStart(const std::string& display, const std::string& authority) {
    wire::Writer start(wire::Kind::Start);
    start.text(folder->path()).text(userAgent);
    start.number(static_cast<std::int64_t>(PageEngine::pageMemoryLimit()));
    start.text(display).text(authority).text(proxy->address());
    {
      std::lock_guard lock(mutex);
      startSent = true;
      if (!display.empty()) displayName = display;
    }
    send(start);
  }

  // Until the display the app started took its number: looks at it, and tells the host to start
  // on it once it did (supervisor thread, mutex not held).
  void startOnDisplay() {
    switch (display->poll()) {
      case HeadlessDisplay::Progress::Waiting:
        return;
      case HeadlessDisplay::Progress::Failed:
        lose("the page engine cannot start (" + display->failure() + ")");
        return;
      case HeadlessDisplay::Progress::Started:
        // Whoever removes the folder after this process ended knows the very socket it made.
        folder->noteDisplay(display->mark());
        sendStart(display->name(), display->authorityFile());
        return;
    }
  }

  // Bounds the engine's start, pings the host and keeps its processes to their budgets until it
  // is lost; then cleans up (supervisor thread).
  void supervise() {
    auto nextCheck = Clock::now();
    auto nextPing = Clock::now();
    // The host's silence is counted while this process runs: from its last pong, as seen here.
    AwakeTime awake;
    Clock::time_point pongSeen{};
    double pongAwake = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait_for(lock, std::chrono::milliseconds(50));
      if (lost) {
        lock.unlock();
        cleanUp();
        return;
      }
      const auto now = Clock::now();
      const double awakeSeconds = awake.seconds();
      if (lastPong != pongSeen) {
        pongSeen = lastPong;
        pongAwake = awakeSeconds;
      }
      if (!ready) {
        const auto deadline = commandDeadline();
        if (awakeSeconds >= startSeconds || (deadline && now >= *deadline)) {
          lock.unlock();
          lose("the page engine cannot start (it was not ready within " +
               std::to_string(std::lround(awakeSeconds)) + " s)");
          lock.lock();
        } else if (!startSent) {
          lock.unlock();
          startOnDisplay();
          lock.lock();
        }
        continue;
      }
      if (awakeSeconds - pongAwake > wire::kSilenceSeconds) {
        lock.unlock();
        lose("the page engine's host stopped answering");
        lock.lock();
        continue;
      }
      lock.unlock();
      if (now >= nextPing) {
        nextPing = now + wire::kPingInterval;
        wire::Writer ping(wire::Kind::Ping);
        ping.number(1);
        send(ping);
      }
      if (now >= nextCheck) {
        nextCheck = now + (hasPages.load() ? kProcessCheckInterval : kIdleProcessCheckInterval);
        budgets.check(readEngineProcesses(host), now, PageEngine::pageMemoryLimit(),
                      [this](const ProcessBudgets::Handles& seen) {
                        std::lock_guard held(mutex);
                        if (lost) return false;
                        processes = seen;
                        return true;
                      });
      }
      lock.lock();
    }
  }

  // Reaps the host (killed already), ends the display, removes the private folder (with what
  // the host wrote there) once the engine's processes ended, and ends the sweeper, which then has
  // nothing left to do. Each wait is bounded by what is left of the command's time: a process
  // stuck in the kernel is left to it, and its files to the sweep (the sweeper stays for an
  // engine's process still writing in the folder, and removes what it wrote after this process
  // ended).
  void cleanUp() {
    const double wait = endSeconds();
    if (!reapChild(host, hostHandle, wait)) {
      Log::warning("page engine: its host did not end within " + std::to_string(std::lround(wait)) +
                   " s of being killed");
    }
    if (display) display->end(endSeconds());
    // The engine's own processes end a moment after their host, and may write there until then.
    const bool quiet = !folder || waitForWriters(folder->path(), hostStart, endSeconds());
    if (folder) folder->remove();
    if (quiet) sweeper.end(kEndSeconds);
  }

  // Ends the host and waits until everything the engine made is removed (the process ends).
  void stop() {
    lose("the app ended", true);
    if (reader.joinable()) reader.join();
    if (supervisor.joinable()) supervisor.join();
  }
};

namespace {

// A web view's page in the host, made there at its first use. Every load and script the host
// bounds; what the page asks (a navigation) is decided here, with the view's delegate.
class RemotePageHost : public ui::WebViewHost, public std::enable_shared_from_this<RemotePageHost> {
 public:
  explicit RemotePageHost(PageEngine::State& engine) : engine_(engine), id_(++engine.lastPage) {
    engine_.pages.emplace(id_, this);
    engine_.hasPages = true;
  }

  ~RemotePageHost() override {
    if (pending_) pending_.drop();
    if (pageLoad_) pageLoad_.drop();
    engine_.pages.erase(id_);
    engine_.hasPages = !engine_.pages.empty();
    if (opened_ && !engine_.isLost()) {
      wire::Writer w(wire::Kind::Close);
      w.number(id_);
      engine_.request(w);
    }
  }

  // The text host that took over the page when the engine could not start, if it did.
  std::shared_ptr<ui::WebViewHost> takenOverBy() const { return fallback_; }

  void load(const std::string& url, Completion<OptionalError> completion) override {
    if (engine_.isLost()) {
      lostBeforeLoad(std::move(completion),
                     [url](ui::WebViewHost& host, auto done) { host.load(url, std::move(done)); });
      return;
    }
    if (!isPageURL(url)) {
      finishLater(std::move(completion),
                  engineError(kURLErrorUnsupportedURL, "only web pages are shown: " + url));
      return;
    }
    startLoad(std::move(completion), url, std::nullopt, std::nullopt);
  }

  void loadHTML(const std::string& html, const std::string& baseURL,
                Completion<OptionalError> completion) override {
    if (engine_.isLost()) {
      lostBeforeLoad(std::move(completion), [html, baseURL](ui::WebViewHost& host, auto done) {
        host.loadHTML(html, baseURL, std::move(done));
      });
      return;
    }
    // Relative addresses resolve against a web base only.
    const std::string base =
        hasScheme(baseURL, "http") || hasScheme(baseURL, "https") ? baseURL : "about:blank";
    // Markup is remembered as the creative it is: its own bytes with the base they came with
    // (every creative of an ad server shares its base).
    const std::string source = base + "#" + std::to_string(std::hash<std::string>{}(html));
    startLoad(std::move(completion), base, source, html);
  }

  void stopLoading() override {
    if (!opened_) return;
    wire::Writer w(wire::Kind::StopLoading);
    w.number(id_);
    engine_.request(w);
  }

  std::string evaluateScript(const std::string& script) override {
    if (fallback_) return fallback_->evaluateScript(script);
    if (script.empty() || engine_.isLost()) return "";
    opened_ = true;
    if (auto view = attachedView(); view && view->isLoading()) {
      // Meant for the page on its way: it runs there once the page is in.
      wire::Writer w(wire::Kind::ScriptLater);
      w.number(id_).text(script);
      engine_.request(w);
      return "";
    }
    if (!engine_.readyHeard) return "";  // no page yet to run it in
    const auto [width, height] = pageSize();
    const std::int64_t call = ++engine_.lastCall;
    wire::Writer w(wire::Kind::Script);
    w.number(id_).number(call).text(script).number(width).number(height);
    auto answer = engine_.ask(w, call, PageEngineStep::ScriptSent);
    return answer ? answer->text : "";
  }

  std::string pageText() const override { return fallback_ ? fallback_->pageText() : ""; }

  bool drawPage(graphics::Context& ctx, const ui::Rect& rect) override {
    if (fallback_) return fallback_->drawPage(ctx, rect);
    if (!shown_ || !engine_.readyHeard || engine_.isLost()) return false;
    const auto [width, height] = sizeOf(rect.size);
    const std::int64_t call = ++engine_.lastCall;
    wire::Writer w(wire::Kind::Picture);
    w.number(id_).number(call).number(width).number(height);
    auto answer = engine_.ask(w, call, PageEngineStep::PictureAsked);
    if (!answer || answer->width == 0 || answer->height == 0) return false;
    auto bitmap = graphics::Bitmap::forOverwrite(answer->width, answer->height);
    if (bitmap.byteCount() != answer->text.size()) return false;
    std::memcpy(bitmap.data(), answer->text.data(), bitmap.byteCount());
    ctx.drawImage(bitmap, rect);
    return true;
  }

  void tap(ui::Point point) override {
    if (fallback_) return fallback_->tap(point);
    if (!opened_ || engine_.isLost()) return;
    const auto [width, height] = pageSize();
    wire::Writer w(wire::Kind::Tap);
    w.number(id_).number(std::llround(point.x * 1000)).number(std::llround(point.y * 1000));
    w.number(width).number(height);
    engine_.request(w);
  }

  // A page's event from the host (main thread).
  void loadStarted(std::int64_t load) {
    if (load == pendingLoad_) starting_.end();
  }

  void loadEnded(std::int64_t load, OptionalError error) {
    if (load != pendingLoad_ || !pending_) return;  // one the view gave up on
    starting_.end();
    shown_ = !error;
    std::exchange(pending_, {})(std::move(error));
  }

  void asked(std::int64_t decision, const std::string& url, NavigationType type) {
    auto view = attachedView();
    bool go = view && view->pageShouldNavigate(url, type) && isPageURL(url);
    // A page's content reaches another local origin only through the user's tap on a link.
    if (go && type == NavigationType::LinkClicked) allowOrigin(url);
    wire::Writer w(wire::Kind::Decide);
    w.number(id_).number(decision).flag(go).texts({allowed_.begin(), allowed_.end()});
    engine_.request(w);
  }

  void pageLoadStarted(const std::string& url) {
    shown_ = false;
    auto view = attachedView();
    if (!view) return;
    if (pageLoad_) pageLoad_.drop();
    pageLoad_ = view->pageDidStartLoad(url);
  }

  void pageLoadEnded(OptionalError error) {
    shown_ = !error;
    if (pageLoad_) std::exchange(pageLoad_, {})(std::move(error));
  }

  void gone(std::int64_t load, const Error& error, wire::GoneCause cause, wire::GoneTarget target) {
    const bool forItsOwnSake =
        cause != wire::GoneCause::ProcessEnded || engine_.budgets.endedForItsOwnSake();
    if (source_ && forItsOwnSake) engine_.rememberEnded(*source_, error);
    shown_ = false;
    switch (target) {
      case wire::GoneTarget::AskedLoad:
        loadEnded(load, error);
        break;
      case wire::GoneTarget::PageLoad:
        if (pageLoad_) std::exchange(pageLoad_, {})(error);
        break;
      case wire::GoneTarget::Shown:
        if (auto view = attachedView()) view->pageDidFail(error);
        break;
    }
  }

  // The engine is lost: a page that never reached it (it could not start) is shown as text; the
  // page on show or on its way fails as though its process ended.
  void engineLost() {
    starting_.end();
    if (!engine_.readyHeard && pending_ && asked_) {
      auto redo = std::move(asked_);
      redo(takeOver(), std::exchange(pending_, {}));
      return;
    }
    const Error error = engine_.lostError();
    if (pending_) {
      std::exchange(pending_, {})(error);
    } else if (pageLoad_) {
      std::exchange(pageLoad_, {})(error);
    } else if (shown_) {
      if (auto view = attachedView()) view->pageDidFail(error);
    }
    shown_ = false;
  }

 private:
  using Redo = std::function<void(ui::WebViewHost&, Completion<OptionalError>)>;

  // A load asked for once the engine is lost: shown as text when the engine never started (the
  // text host takes the page over), else failed as every page of a lost engine does.
  void lostBeforeLoad(Completion<OptionalError> completion, const Redo& redo) {
    if (!engine_.readyHeard) {
      redo(takeOver(), std::move(completion));
      return;
    }
    finishLater(std::move(completion), engine_.lostError());
  }

  ui::WebViewHost& takeOver() {
    if (!fallback_) {
      fallback_ = std::make_shared<ui::StaticPageHost>();
      fallback_->attach(attachedView());
    }
    return *fallback_;
  }

  // The size the page is laid out at: the view's; one without a frame yet (an interstitial's,
  // loaded before it is shown) has its page laid out at the screen's size.
  std::pair<std::int64_t, std::int64_t> pageSize() const {
    auto view = attachedView();
    return sizeOf(view ? view->bounds().size : ui::Size{});
  }
  static std::pair<std::int64_t, std::int64_t> sizeOf(ui::Size size) {
    if (size.width < 1 || size.height < 1) size = ui::Screen::main().bounds().size;
    return {std::clamp<std::int64_t>(std::lround(size.width), 1, 4096),
            std::clamp<std::int64_t>(std::lround(size.height), 1, 4096)};
  }

  // Begins a load the view asked for, from `address`, of markup from `source` (none for a web
  // address).
  void startLoad(Completion<OptionalError> completion, const std::string& address,
                 std::optional<std::string> source, std::optional<std::string> markup) {
    if (pending_) {
      finishLater(std::exchange(pending_, {}),
                  engineError(kURLErrorCancelled, "replaced by a new load"));
    }
    if (auto ended = source ? engine_.endedSources.find(*source) : engine_.endedSources.end();
        ended != engine_.endedSources.end()) {
      Log::warning("page engine: markup from " + address +
                   " is not shown again: its page was ended (" +
                   ended->second.localizedDescription() + ")");
      finishLater(std::move(completion),
                  engineError(ended->second.code, "the same markup's page was ended (" +
                                                      ended->second.localizedDescription() + ")"));
      return;
    }
    allowOrigin(address);
    const auto [width, height] = pageSize();
    wire::Writer w(wire::Kind::Load);
    w.number(id_).number(engine_.lastLoad + 1).text(address).flag(markup.has_value());
    w.text(markup.value_or("")).number(width).number(height);
    w.texts({allowed_.begin(), allowed_.end()});
    w.number(
        std::llround(1000 * std::max(0.0, secondsLeft(after(wire::kLongestProcessStartSeconds)))));
    if (w.frame(); w.tooLong()) {
      finishLater(std::move(completion),
                  engineError(net::kURLErrorDataLengthExceedsMaximum,
                              "the page is longer than a page shown may be (" +
                                  std::to_string(wire::kMaxTextBytes >> 20) + " MB)"));
      return;
    }
    source_ = std::move(source);
    pending_ = std::move(completion);
    pendingLoad_ = ++engine_.lastLoad;
    shown_ = false;
    opened_ = true;
    starting_ = StartingMark(starting(), wire::kPageStartSeconds);
    asked_ = markup ? Redo([html = *markup, address](ui::WebViewHost& host, auto done) {
      host.loadHTML(html, address, std::move(done));
    })
                    : Redo([address](ui::WebViewHost& host, auto done) {
                        host.load(address, std::move(done));
                      });
    engine_.request(w);
    if (gStepHook) gStepHook(PageEngineStep::LoadSent, engine_.host);
  }

  // Lets the page's content reach the origin of a page the app loads (or the user taps through
  // to), whatever its name resolves to; the page's requests to any other local address are
  // refused.
  void allowOrigin(const std::string& address) {
    auto origin = webOriginOf(address);
    if (origin) engine_.proxy->allow(*origin);  // whatever its name resolves to
    if (origin && isLocalNetworkOrigin(*origin)) allowed_.insert(*origin);
  }

  // Completions reach the web view on a later pass of the main loop.
  static void finishLater(Completion<OptionalError> completion, OptionalError error) {
    RunLoop::main().perform([done = std::move(completion).share(), error] { done(error); });
  }

  PageEngine::State& engine_;
  const std::int64_t id_;
  // Whether the host was told of the page.
  bool opened_ = false;
  // The load the view asked for last, its number, and how to ask for it again elsewhere.
  Completion<OptionalError> pending_;
  std::int64_t pendingLoad_ = 0;
  Redo asked_;
  // The start of its process the load waits for, until the engine began the load.
  StartingMark starting_;
  // The load of a navigation the page started itself.
  Completion<OptionalError> pageLoad_;
  // Whether a page is on show (a picture can be taken).
  bool shown_ = false;
  // The source of the markup page on show or on its way, as the engine remembers ended pages.
  std::optional<std::string> source_;
  // The local origins the page's requests may reach.
  std::set<std::string> allowed_;
  std::shared_ptr<ui::StaticPageHost> fallback_;
};

}  // namespace

bool PageEngine::State::pageEvent(wire::Kind kind, wire::Reader& r) {
  auto page = r.number();
  if (!page) return false;
  std::function<void(RemotePageHost&)> event;
  const auto errorOf = [](bool failed, std::int64_t code, const std::string& text) {
    return failed ? OptionalError(engineError(code, text)) : OptionalError(std::nullopt);
  };
  switch (kind) {
    case wire::Kind::LoadStarted: {
      auto load = r.number();
      if (!r.whole()) return false;
      event = [load = *load](RemotePageHost& host) { host.loadStarted(load); };
      break;
    }
    case wire::Kind::LoadEnded: {
      auto load = r.number();
      auto failed = r.flag();
      auto code = r.number();
      auto text = r.text();
      if (!r.whole()) return false;
      event = [load = *load, error = errorOf(*failed, *code, *text)](RemotePageHost& host) {
        host.loadEnded(load, error);
      };
      break;
    }
    case wire::Kind::Ask: {
      auto decision = r.number();
      auto url = r.text();
      auto type = r.number();
      if (!r.whole() || *type < 0 || *type > static_cast<std::int64_t>(NavigationType::Other)) {
        return false;
      }
      event = [decision = *decision, url = *url, type = static_cast<NavigationType>(*type)](
                  RemotePageHost& host) { host.asked(decision, url, type); };
      break;
    }
    case wire::Kind::PageLoadStarted: {
      auto url = r.text();
      if (!r.whole()) return false;
      event = [url = *url](RemotePageHost& host) { host.pageLoadStarted(url); };
      break;
    }
    case wire::Kind::PageLoadEnded: {
      auto failed = r.flag();
      auto code = r.number();
      auto text = r.text();
      if (!r.whole()) return false;
      event = [error = errorOf(*failed, *code, *text)](RemotePageHost& host) {
        host.pageLoadEnded(error);
      };
      break;
    }
    case wire::Kind::Gone: {
      auto load = r.number();
      auto code = r.number();
      auto text = r.text();
      auto cause = r.number();
      auto target = r.number();
      if (!r.whole() || *cause < 0 || *cause > 2 || *target < 0 || *target > 2) return false;
      event = [load = *load, error = engineError(*code, *text),
               cause = static_cast<wire::GoneCause>(*cause),
               target = static_cast<wire::GoneTarget>(*target)](RemotePageHost& host) {
        host.gone(load, error, cause, target);
      };
      break;
    }
    default:
      return false;
  }
  RunLoop::main().perform([this, page = *page, event = std::move(event)] {
    if (isLost()) return;  // the pages heard of the loss instead
    if (auto found = pages.find(page); found != pages.end()) event(*found->second);
  });
  return true;
}

void PageEngine::State::loseEngine() {
  if (lossHandled) return;
  lossHandled = true;
  sayPagesShowTheirText(whyLost());
  std::vector<std::weak_ptr<RemotePageHost>> live;
  for (auto& [id, host] : pages) live.push_back(host->weak_from_this());
  for (auto& weak : live) {
    if (auto host = weak.lock()) host->engineLost();
  }
}

namespace {

// A load's completion as the view gave it, for whichever host finishes it.
std::function<void(OptionalError)> sharedLoadCompletion(Completion<OptionalError> completion) {
  struct Held {
    explicit Held(Completion<OptionalError> c) : completion(std::move(c)) {}
    ~Held() { completion.drop(); }
    Completion<OptionalError> completion;
  };
  return [held = std::make_shared<Held>(std::move(completion))](OptionalError error) {
    held->completion(std::move(error));
  };
}

// The page engine behind a web view where it starts, else the text host; chosen at the first
// page, script or tap, so a view that shows nothing starts nothing. A view whose engine was given
// up goes on with the text host.
class ChosenPageHost : public ui::WebViewHost {
 public:
  void load(const std::string& url, Completion<OptionalError> completion) override {
    chosen().load(url, sharedLoadCompletion(std::move(completion)));
  }
  void loadHTML(const std::string& html, const std::string& baseURL,
                Completion<OptionalError> completion) override {
    chosen().loadHTML(html, baseURL, sharedLoadCompletion(std::move(completion)));
  }
  void stopLoading() override {
    if (host_) chosen().stopLoading();
  }
  // A view with no page on show or on its way has nothing to run scripts in: they start no
  // engine.
  std::string evaluateScript(const std::string& script) override {
    if (!host_) {
      auto view = attachedView();
      if (!view || !view->isLoading()) return "";
    }
    return chosen().evaluateScript(script);
  }
  std::string pageText() const override { return host_ ? host_->pageText() : ""; }
  bool drawPage(graphics::Context& ctx, const ui::Rect& rect) override {
    return host_ && chosen().drawPage(ctx, rect);
  }
  void tap(ui::Point point) override {
    if (host_) chosen().tap(point);
  }

 private:
  ui::WebViewHost& chosen() {
    if (!host_ || onEngine_) {
      auto engine = PageEngine::shared();
      const bool usable = engine && !(*engine)->displayLost();
      if (!host_ || !usable) {
        std::shared_ptr<ui::WebViewHost> next;
        if (host_) {
          // A page the text host took over stays with it.
          next = static_cast<RemotePageHost&>(*host_).takenOverBy();
          // The engine's host (which sends nothing more) goes after what it told the view.
          RunLoop::main().perform([old = std::move(host_)] {});
        }
        if (!next) {
          next = usable ? (*engine)->makeHost() : std::make_shared<ui::StaticPageHost>();
        }
        host_ = std::move(next);
        onEngine_ = usable;
      }
    }
    host_->attach(attachedView());
    return *host_;
  }

  std::shared_ptr<ui::WebViewHost> host_;
  bool onEngine_ = false;
};

// Starts the engine: its private folder (with the sweeper that removes it should this process
// end first), the proxy for the pages' connections, the display when the environment has none
// (the host is told to start on it once it took its number: the supervisor's), and the host's
// process in a group of its own, ended by the kernel with this process. The caller kills and
// cleans up after a start that fails later. Main thread: what it starts ends with this thread.
OptionalError startHost(PageEngine::State& state) {
  auto folder = PrivateFolder::make(kPageHostFolderPrefix, kEngineSocketRoom);
  if (!folder) return folder.error();
  state.folder.emplace(std::move(*folder));
  state.sweeper = PageSweeper::start(state.folder->path());
  // A start that fails here leaves nothing: no folder, no display, no sweeper.
  const auto fail = [&](Error error) -> OptionalError {
    state.display.reset();
    state.folder.reset();
    state.sweeper.end();
    return error;
  };
  auto proxy = LocalNetworkProxy::start(&resolvePageHost);
  if (!proxy) return fail(proxy.error());
  state.proxy = std::move(proxy.value());
  // The engine's sandboxed processes reach a display of this machine by its socket file only: one
  // without it (reached by its abstract socket only) gets a display of the app's own.
  const std::string given = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  const auto local = localDisplayNumber(given);
  if (!given.empty() && !(local && !displaySocketIdentity(*local))) {
    state.displayName = given;
  } else {
    if (!given.empty()) {
      Log::info("page engine: the display " + given +
                " has no socket file its pages' sandbox can reach: the app starts one of its own");
    }
    // Whoever removes the folder after this process ended removes what the display made, however
    // early that was: its number is noted before it runs.
    auto display = HeadlessDisplay::launch(
        state.folder->path(), "Xvfb",
        [&](const ServerMark& server) { state.folder->noteDisplay(server); });
    if (!display) return fail(display.error());
    state.displayName = display->name();
    state.server = display->pid();
    state.display.emplace(std::move(*display));
  }
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    return fail(engineError(kURLErrorUnknown, "no socket for the page engine's host"));
  // Everything the child needs is made before the fork: it only execs.
  const auto probes = platform::Environment::get(&platform::Environment::pageEngineProbes);
  const std::string program = probes && !probes->hostProgram.empty()
                                  ? probes->hostProgram
                                  : engineProgram("zorvik-pagehost", ZV_PAGE_HOST_EXECUTABLE);
  const std::string parent = std::to_string(::getpid());
  const char* argv[] = {program.c_str(), parent.c_str(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    execWithChannel(sockets[1], argv);
  }
  ::close(sockets[1]);
  if (pid < 0) {
    ::close(sockets[0]);
    return fail(engineError(kURLErrorUnknown, "cannot start the page engine's host"));
  }
  // Set here too, so that the group is the host's before anything signals it.
  ::setpgid(pid, pid);
  state.host = pid;
  state.hostHandle = childHandle(pid);
  if (const auto facts = processFacts(pid)) state.hostStart = facts->start;
  state.connection = std::make_unique<HostConnection>(sockets[0]);
  // A start that never ends (a display that never answers) holds up the command as any service
  // that never answers does: for half of what is left of its time at most, so that what waited
  // for pages goes on with their text and is done in time.
  state.startSeconds =
      std::max(0.0, std::min(PageEngine::kStartSeconds, secondsLeft(after(7200)) / 2));
  state.userAgent = ui::WebView::browserUserAgent();
  if (!state.display) state.sendStart("", "");
  return std::nullopt;
}

}  // namespace

PageEngine::PageEngine(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<PageEngine*> PageEngine::shared() {
  ZV_DCHECK(RunLoop::isMainThread());
  static Result<PageEngine*> engine = []() -> Result<PageEngine*> {
    RunLoop::main();  // made before the exit handler below, so it outlives the threads
    auto state = std::make_unique<State>();
    state->starting = StartingMark(starting(), PageEngine::kStartSeconds);
    if (secondsLeft(after(3600)) <= 0) {
      const Error failed = engineError(kURLErrorTimedOut, "no time was left to start it");
      sayPagesShowTheirText("the page engine cannot start (" + failed.localizedDescription() + ")");
      return failed;
    }
    if (auto failed = startHost(*state)) {
      sayPagesShowTheirText("the page engine cannot start (" + failed->localizedDescription() +
                            ")");
      return *failed;
    }
    static PageEngine* made = new PageEngine(std::move(state));  // lives with the process
    State* running = made->state_.get();
    // Threads of the platform's: each with an alternate signal stack for the crash recorder.
    running->reader = std::thread([running] {
      SignalStack signalStack;
      running->read();
    });
    running->supervisor = std::thread([running] {
      SignalStack signalStack;
      running->supervise();
    });
    gRunning = running;
    // An end of the process's own that did not end the engine first (endPageEngine) does here.
    std::atexit([] { made->state_->stop(); });
    if (gStepHook) gStepHook(PageEngineStep::HostStarted, running->host);
    return made;
  }();
  return engine;
}

std::shared_ptr<ui::WebViewHost> PageEngine::makeHost() {
  return std::make_shared<RemotePageHost>(*state_);
}

bool PageEngine::ready() const {
  std::lock_guard lock(state_->mutex);
  return state_->ready && !state_->lost;
}

std::string PageEngine::displayName() const {
  std::lock_guard lock(state_->mutex);
  return state_->displayName;
}

bool PageEngine::displayLost() {
  if (!state_->isLost()) return false;
  state_->loseEngine();
  return true;
}

pid_t PageEngine::hostProcess() const { return state_->host; }

pid_t PageEngine::displayServer() const {
  std::lock_guard lock(state_->mutex);
  return state_->server;
}

std::set<pid_t> PageEngine::processesEndingWithThisOne() const {
  std::lock_guard lock(state_->mutex);
  std::set<pid_t> pids{state_->host};
  for (const auto& [pid, handle] : state_->processes) pids.insert(pid);
  return pids;
}

std::size_t PageEngine::pageMemoryLimit() {
  return platform::Limits::current().pages.processMemoryBytes;
}

void setPageEngineStepHookForTesting(std::function<void(PageEngineStep, pid_t)> hook) {
  gStepHook = std::move(hook);
}

void installPageEngine(std::function<void(const std::string&)> fallbackNotice,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  gFallbackNotice = std::move(fallbackNotice);
  gDeadline = deadline ? deadline->time_since_epoch().count() : 0;
  ui::WebView::setDefaultHostFactory([] { return std::make_shared<ChosenPageHost>(); });
  ui::WebView::setEngineStartSeconds(&pageEngineStartSeconds);
}

void uninstallPageEngine() {
  gFallbackNotice = nullptr;
  gDeadline = 0;
  ui::WebView::setDefaultHostFactory(nullptr);
  ui::WebView::setEngineStartSeconds(nullptr);
}

void endPageEngine() {
  ZV_DCHECK(RunLoop::isMainThread());
  if (gRunning) gRunning->stop();
}

double pageEngineStartSeconds() { return starting().seconds(Clock::now()); }

}  // namespace platform::webengine
