// The app's side of the page engine. The engine itself (its toolkit, its web views, its display)
// runs in the page host, a process started at the first page: this side keeps what the app
// decides (which navigations go, which markup is shown again, the budgets of the engine's
// processes, which local origins a page may reach through the proxy) and speaks to the host over
// a socket (PageHostWire.h).
//
// Three threads touch the host. The main thread sends requests and waits for the answers of the
// few it needs at once (a script's, a picture's), each wait on a condition variable bounded by
// the command's deadline. A reader thread takes every frame the host sends: answers go to the
// waits, page events to the main loop. A supervisor thread pings the host, reads its processes
// for their budgets, and bounds its start. Whichever of them finds the host lost (its socket
// closed, a frame that cannot be read, no pong, no answer, the deadline passed) kills the host's
// whole group; the supervisor then reaps it and removes what it made.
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
#include <filesystem>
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
#include "platform/webengine/EngineProcesses.h"
#include "platform/webengine/HeadlessDisplay.h"
#include "platform/webengine/LocalNetworkFilter.h"
#include "platform/webengine/LocalNetworkProxy.h"
#include "platform/webengine/PageHostWire.h"

namespace platform::webengine {

using NavigationType = ui::WebViewDelegate::NavigationType;
using Clock = std::chrono::steady_clock;

namespace {

// The longest the host may take to start (its display, its toolkit, its context), within the
// command's deadline.
constexpr double kHostStartSeconds = HeadlessDisplay::kStartSeconds + 10;
// The host is pinged this often once ready; one silent for kSilenceSeconds (stopped, or stuck
// on its display) is lost. Its own waits answer pings.
constexpr auto kPingInterval = std::chrono::milliseconds(250);
constexpr double kSilenceSeconds = 5;
// The longest wait for the host to answer a script or a picture: their own bounds, the host's
// other work before them (a page's request rules, a new size), and room for a busy machine.
constexpr double kAnswerSeconds = 20;
// The engine's processes are looked at this often while a page host lives (their memory, their
// CPU time, new ones), and less often when none does.
constexpr auto kProcessCheckInterval = std::chrono::milliseconds(50);
constexpr auto kIdleProcessCheckInterval = std::chrono::milliseconds(200);
// The longest wait for a killed display server to go before what it left is looked at.
constexpr int kServerEndMilliseconds = 2000;
// Creatives whose pages were ended for what they did that are remembered (the latest ones).
constexpr std::size_t kEndedSourcesKept = 64;
// A page's process that ends from outside within this time of the engine ending processes for
// their own budgets (and of none ended for another's sake) was ended for what its page did.
constexpr auto kEndAttribution = std::chrono::seconds(5);
// An engine process that used more than this share of a core over this window spins: it is ended.
constexpr auto kSpinWindow = std::chrono::seconds(3);
constexpr double kSpinShare = 0.8;

// The memory the engine's processes may hold together: as much as a page's process may, again,
// for the rest of the engine (its network process, which holds the pages' data, and the
// sandbox) and for a second page.
std::size_t engineMemoryLimit(std::size_t pageLimit) { return 2 * pageLimit; }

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
// When the command must be done by: the host's start and every wait on it end by then.
std::optional<Clock::time_point> gDeadline;

void sayPagesShowTheirText(const std::string& why) {
  const std::string line = "web views show the pages' text: " + why;
  Log::warning(line);
  if (gFallbackNotice) gFallbackNotice(line);
}

// One of the engine's programs: beside this executable, else where the build put it.
std::string engineProgram(const char* name, const char* built) {
  std::error_code error;
  const auto own = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto beside = own.parent_path() / name;
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return built;
}

// The seconds left until `until`, and until the command's deadline, whichever is sooner.
double secondsLeft(Clock::time_point until) {
  if (gDeadline) until = std::min(until, *gDeadline);
  return std::chrono::duration<double>(until - Clock::now()).count();
}

class RemotePageHost;

}  // namespace

struct PageEngine::State {
  // Set once, as the host starts (main thread), then read anywhere.
  pid_t host = -1;
  int socket = -1;
  std::string folder;
  // The sweeper's socket: told what the host runs, closed once everything is cleaned up.
  int sweeper = -1;
  Clock::time_point began;
  Clock::time_point startDeadline;
  std::time_t startedAt = 0;
  // Every connection of the pages goes through it (names resolved and checked there).
  std::unique_ptr<LocalNetworkProxy> proxy;

  // Guards what follows, which the three threads share.
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  std::string displayName;
  bool lost = false;
  std::string lostWhy;
  // Answers by their call: a script's text, or a picture (width, height, RGBA bytes).
  struct Answer {
    std::string text;
    int width = 0;
    int height = 0;
  };
  std::map<std::int64_t, Answer> answers;
  // The display's server, by a handle taken as soon as the host named it.
  pid_t server = 0;
  int serverHandle = -1;
  // Its display's socket, as it was once the host was ready.
  std::optional<SocketIdentity> serverSocket;
  // The engine's processes read under the host, by handles on them.
  std::map<pid_t, std::shared_ptr<const int>> processes;
  Clock::time_point lastPong;

  // Sends are whole frames, one thread at a time.
  std::mutex sending;

  std::thread reader;
  std::thread supervisor;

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

  // Gives the host up for `why` (the first reason stays): its whole group is killed at once, and
  // every wait on it ends. Any thread.
  void lose(const std::string& why, bool quietly = false) {
    {
      std::lock_guard lock(mutex);
      if (lost) return;
      lost = true;
      lostWhy = why;
      // SIGKILL reaches a stopped process too. The host is this process's child and not reaped
      // yet, so its group's number is still its own.
      if (host > 0) ::kill(-host, SIGKILL);
      for (const auto& [pid, handle] : processes) {
        ::syscall(SYS_pidfd_send_signal, *handle, SIGKILL, nullptr, 0);
      }
      if (serverHandle >= 0) ::syscall(SYS_pidfd_send_signal, serverHandle, SIGKILL, nullptr, 0);
    }
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    changed.notify_all();
    if (!quietly) RunLoop::main().perform([this] { loseEngine(); });
  }

  // Tells the pages the engine is lost, and says why once. Main thread.
  void loseEngine();

  // Sends a frame within the command's deadline; false (the host lost) when it cannot go.
  bool send(const std::string& frame) {
    std::lock_guard lock(sending);
    std::size_t sent = 0;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(kSilenceSeconds));
    while (sent < frame.size()) {
      if (isLost()) return false;
      const ssize_t n =
          ::send(socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        const double left = secondsLeft(until);
        pollfd writable{socket, POLLOUT, 0};
        if (left > 0 && ::poll(&writable, 1, static_cast<int>(std::ceil(left * 1000))) >= 0) {
          continue;
        }
        lose("the page engine's host stopped taking requests");
        return false;
      }
      lose("the page engine's host is gone");
      return false;
    }
    return true;
  }

  // Sends a request of a page (main thread); before the host is ready it waits here.
  void request(wire::Writer& writer) {
    if (isLost()) return;
    if (!readyHeard) {
      unsent.push_back(writer.frame());
      return;
    }
    send(writer.frame());
  }

  // Waits for the answer to `call` (main thread): none when the host is lost meanwhile, or does
  // not answer in time (then it is lost).
  std::optional<Answer> answerTo(std::int64_t call) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(kAnswerSeconds));
    std::unique_lock lock(mutex);
    for (;;) {
      if (auto found = answers.find(call); found != answers.end()) {
        Answer answer = std::move(found->second);
        answers.erase(found);
        return answer;
      }
      if (lost) return std::nullopt;
      const double left = secondsLeft(until);
      if (left <= 0) break;
      changed.wait_for(lock, std::chrono::duration<double>(left));
    }
    lock.unlock();
    lose(gDeadline && Clock::now() >= *gDeadline
             ? "the command's deadline passed while the page engine's host worked"
             : "the page engine's host did not answer");
    return std::nullopt;
  }

  // Reads the host's frames until its socket closes (reader thread).
  void read() {
    wire::FrameBuffer incoming;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (!isLost()) lose(whyTheHostEnded());
        return;
      }
      incoming.append(buffer.data(), static_cast<std::size_t>(n));
      bool unreadable = false;
      while (auto body = incoming.next(unreadable)) {
        if (!take(*body)) unreadable = true;
        if (unreadable) break;
      }
      if (unreadable) {
        lose("the page engine's host sent what cannot be read");
        return;
      }
    }
  }

  // What ended the host, once its socket closed: its end as its parent sees it.
  std::string whyTheHostEnded() {
    siginfo_t info{};
    for (int i = 0; i < 100; ++i) {
      info = {};
      if (::waitid(P_PID, static_cast<id_t>(host), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid == host) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (info.si_pid != host) return "the page engine's host closed its connection";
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
      case wire::Kind::ServerStarted: {
        auto pid = r.number();
        if (!r.whole() || *pid <= 0 || *pid > INT32_MAX) return false;
        std::lock_guard lock(mutex);
        if (server > 0) return false;
        server = static_cast<pid_t>(*pid);
        // The server is the host's child, not reaped while the host waits for its number: the
        // handle holds that very process.
        serverHandle = static_cast<int>(::syscall(SYS_pidfd_open, server, 0));
        tellSweeper("server " + std::to_string(server));
        return true;
      }
      case wire::Kind::Ready: {
        auto name = r.text();
        if (!r.whole() || name->empty() || name->size() > 64) return false;
        {
          std::lock_guard lock(mutex);
          if (ready) return false;
          ready = true;
          displayName = *name;
          lastPong = Clock::now();
          // The server is ours and runs: the display's socket now is the one it made.
          if (auto number = displayNumber(); number && server > 0) {
            serverSocket = displaySocketIdentity(*number);
            tellSweeper("display " + std::to_string(*number));
          }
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
        return answer(*call, Answer{std::move(*text), 0, 0});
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
        return answer(
            *call, Answer{std::move(*pixels), static_cast<int>(*width), static_cast<int>(*height)});
      }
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

  bool answer(std::int64_t call, Answer answer) {
    {
      std::lock_guard lock(mutex);
      if (call <= 0 || answers.count(call)) return false;
      answers.emplace(call, std::move(answer));
    }
    changed.notify_all();
    return true;
  }

  // A page's event, read here and handled on the main loop.
  bool pageEvent(wire::Kind kind, wire::Reader& r);

  // The host said it is ready: what the pages asked for meanwhile goes (main thread).
  void hostReady() {
    if (readyHeard || isLost()) return;
    readyHeard = true;
    for (const auto& frame : std::exchange(unsent, {})) {
      if (!send(frame)) return;
    }
  }

  // Pings the host, bounds its start and reads its processes until the process ends; cleans up
  // once it is lost (supervisor thread).
  void supervise() {
    auto nextCheck = Clock::now();
    auto nextPing = Clock::now();
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait_for(lock, std::chrono::milliseconds(50));
      if (lost) {
        lock.unlock();
        cleanUp();
        return;
      }
      const auto now = Clock::now();
      if (!ready) {
        if (now >= startDeadline || (gDeadline && now >= *gDeadline)) {
          const double seconds = std::chrono::duration<double>(now - began).count();
          lock.unlock();
          lose("the page engine cannot start (it was not ready within " +
               std::to_string(std::lround(seconds)) + " s)");
          lock.lock();
        }
        continue;
      }
      if (now - lastPong > std::chrono::duration<double>(kSilenceSeconds)) {
        lock.unlock();
        lose("the page engine's host stopped answering");
        lock.lock();
        continue;
      }
      lock.unlock();
      if (now >= nextPing) {
        nextPing = now + kPingInterval;
        wire::Writer ping(wire::Kind::Ping);
        ping.number(1);
        send(ping.frame());
      }
      if (now >= nextCheck) {
        nextCheck = now + (hasPages.load() ? kProcessCheckInterval : kIdleProcessCheckInterval);
        checkProcesses(now);
      }
      lock.lock();
    }
  }

  // Reaps the host (killed already), waits for its display's server to go, and removes what
  // they made: the server's lock and socket where its lock names it, and the private folder.
  void cleanUp() {
    int status = 0;
    while (::waitpid(host, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t serverPid;
    int handle;
    std::optional<int> number;
    std::optional<SocketIdentity> socketSeen;
    {
      std::lock_guard lock(mutex);
      serverPid = server;
      handle = serverHandle;
      number = displayNumber();
      socketSeen = serverSocket;
    }
    if (handle >= 0) {
      pollfd gone{handle, POLLIN, 0};
      if (::poll(&gone, 1, kServerEndMilliseconds) == 1) {
        removeWhatTheServerLeft(serverPid, number, startedAt, socketSeen);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // Done: the sweeper finds nothing left (or a server that outlived the wait above).
    std::lock_guard lock(mutex);
    if (sweeper >= 0) ::close(std::exchange(sweeper, -1));
  }

  // The display's number, when its name is ":N" (mutex held).
  std::optional<int> displayNumber() const {
    if (displayName.size() > 1 && displayName[0] == ':' &&
        displayName.find_first_not_of("0123456789", 1) == std::string::npos &&
        displayName.size() < 10) {
      return std::stoi(displayName.substr(1));
    }
    return std::nullopt;
  }

  // Tells the sweeper a line (mutex held); never blocks, and a sweeper gone is no failure of the
  // engine's.
  void tellSweeper(const std::string& line) const {
    if (sweeper >= 0)
      (void)!::send(sweeper, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // Pages alive: the processes are read more often while there is one.
  std::atomic<bool> hasPages{false};
  // The CPU time each process had used at the checks of the last kSpinWindow that could read
  // it (supervisor thread).
  std::map<pid_t, std::deque<std::pair<Clock::time_point, double>>> cpuUsed;
  // The engine's processes ended from here that have not gone yet (supervisor thread).
  std::set<pid_t> killed;
  // When the supervisor last ended a page's process for its own budget, and last ended pages
  // for another process's sake (steady clock, as its time since the epoch; any thread).
  std::atomic<Clock::rep> lastOwnEnd{0};
  std::atomic<Clock::rep> lastCollateralEnd{0};

  // Whether a page's process that just ended from outside was ended for what its page did: the
  // supervisor ended a page's process for its own budget lately and none for another's sake
  // (it cannot tell which page a process shows).
  bool endedForItsOwnSake() const {
    const auto now = Clock::now();
    const auto lately = [&](const std::atomic<Clock::rep>& at) {
      const auto rep = at.load();
      return rep != 0 && now - Clock::time_point(Clock::duration(rep)) < kEndAttribution;
    };
    return lately(lastOwnEnd) && !lately(lastCollateralEnd);
  }

  // Whether a process has spun past its CPU budget: more than kSpinShare of the last kSpinWindow
  // over which its CPU time could be read. A check that could not read it adds nothing.
  bool spinning(const EngineProcess& process, Clock::time_point now) {
    if (!process.cpuSeconds) return false;
    auto& samples = cpuUsed[process.pid];
    samples.emplace_back(now, *process.cpuSeconds);
    while (samples.size() > 1 && now - samples[1].first >= kSpinWindow) samples.pop_front();
    const auto [since, used] = samples.front();
    return now - since >= kSpinWindow &&
           *process.cpuSeconds - used >
               kSpinShare * std::chrono::duration<double>(now - since).count();
  }

  // What a process is over: its memory or CPU budget; "" when within both, or when it could not
  // be read.
  std::string overBudget(const EngineProcess& process, Clock::time_point now, std::size_t limit) {
    if (process.residentBytes && *process.residentBytes > limit) {
      return "took " + std::to_string(*process.residentBytes >> 20) + " MB, over the " +
             std::to_string(limit >> 20) + " MB a process of the engine may take";
    }
    if (spinning(process, now)) {
      return "used over " + std::to_string(std::lround(kSpinShare * 100)) + "% of a core for " +
             std::to_string(kSpinWindow.count()) +
             " s, past the CPU a process of the engine may take";
    }
    return "";
  }

  // Holds a handle on every process of the engine under the host (so that a loss ends each of
  // them, in the host's group or not), and ends from outside (so a page that never yields cannot
  // keep them) every engine process over its memory or CPU budget and, while the engine's
  // processes together hold more than they may, the largest of them. A page's process goes with
  // its page; another (the network process, which keeps the pages' data and which the engine
  // starts again when it needs it) with every page. Only what was read is judged, and a process
  // is ended through a handle on the process that was read (supervisor thread).
  void checkProcesses(Clock::time_point now) {
    const std::size_t limit = PageEngine::pageMemoryLimit();
    const std::size_t engineLimit = engineMemoryLimit(limit);
    auto found = readEngineProcesses(host);
    std::map<pid_t, std::shared_ptr<const int>> seen;
    std::size_t held = 0;
    struct Ended {
      EngineProcess process;
      std::string why;
      bool forItsOwnSake;  // over its own budget, not the largest of them all
    };
    std::vector<Ended> ended;
    for (const auto& process : found) {
      if (process.handle) seen.emplace(process.pid, process.handle);
      if (killed.count(process.pid)) continue;  // its memory goes as it exits
      if (std::string over = overBudget(process, now, limit); !over.empty()) {
        ended.push_back({process, std::move(over), true});
      } else {
        held += process.residentBytes.value_or(0);
      }
    }
    {
      std::lock_guard lock(mutex);
      if (lost) return;
      processes = seen;
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.residentBytes.value_or(0) > b.residentBytes.value_or(0);
    });
    for (const auto& process : found) {
      if (held <= engineLimit || !process.residentBytes) break;
      if (killed.count(process.pid) || std::any_of(ended.begin(), ended.end(), [&](const auto& e) {
            return e.process.pid == process.pid;
          })) {
        continue;
      }
      ended.push_back({process,
                       "took " + std::to_string(*process.residentBytes >> 20) +
                           " MB while the engine's processes took " + std::to_string(held >> 20) +
                           " MB together, over the " + std::to_string(engineLimit >> 20) +
                           " MB they may take",
                       false});
      held -= *process.residentBytes;
    }
    // The pages hear why their processes ended: noted before any is ended.
    const bool pagesGo = std::any_of(ended.begin(), ended.end(),
                                     [](const auto& e) { return !e.process.showsPages(); });
    for (const auto& e : ended) {
      (pagesGo || !e.forItsOwnSake ? lastCollateralEnd : lastOwnEnd) =
          now.time_since_epoch().count();
    }
    for (const auto& [process, why, own] : ended) {
      if (!process.signal(SIGKILL)) continue;  // gone meanwhile
      killed.insert(process.pid);
      if (process.showsPages()) {
        Log::warning("page engine: a page's process " + why + "; its page was ended");
      } else {
        Log::warning("page engine: the engine's " + process.name + " " + why +
                     "; the pages were ended");
      }
    }
    if (pagesGo) {
      for (const auto& process : found) {
        if (process.showsPages() && !killed.count(process.pid) && process.signal(SIGKILL)) {
          killed.insert(process.pid);
        }
      }
    }
    std::erase_if(cpuUsed, [&](const auto& entry) { return !seen.count(entry.first); });
    std::erase_if(killed, [&](pid_t pid) { return !seen.count(pid); });
  }

  // Ends the host (quietly: the process ends) and waits until what it made is removed.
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
    engine_.request(w);
    if (gStepHook) gStepHook(PageEngineStep::ScriptSent, engine_.host);
    auto answer = engine_.answerTo(call);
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
    engine_.request(w);
    if (gStepHook) gStepHook(PageEngineStep::PictureAsked, engine_.host);
    auto answer = engine_.answerTo(call);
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
  void loadEnded(std::int64_t load, OptionalError error) {
    if (load != pendingLoad_ || !pending_) return;  // one the view gave up on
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
        cause != wire::GoneCause::ProcessEnded || engine_.endedForItsOwnSake();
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
    source_ = std::move(source);
    pending_ = std::move(completion);
    pendingLoad_ = ++engine_.lastLoad;
    shown_ = false;
    opened_ = true;
    asked_ = markup ? Redo([html = *markup, address](ui::WebViewHost& host, auto done) {
      host.loadHTML(html, address, std::move(done));
    })
                    : Redo([address](ui::WebViewHost& host, auto done) {
                        host.load(address, std::move(done));
                      });
    const auto [width, height] = pageSize();
    wire::Writer w(wire::Kind::Load);
    w.number(id_).number(pendingLoad_).text(address).flag(markup.has_value());
    w.text(markup.value_or("")).number(width).number(height);
    w.texts({allowed_.begin(), allowed_.end()});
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

// In a child about to run `argv`: `channel` becomes its descriptor 3, its standard ones
// /dev/null, and nothing else stays open. Async-signal-safe.
[[noreturn]] void execWithChannel(int channel, const char* const argv[]) {
  if (channel == 3)
    ::fcntl(3, F_SETFD, 0);
  else
    ::dup2(channel, 3);  // dup2 clears close-on-exec on the copy
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  ::close_range(4, ~0U, 0);
  ::execv(argv[0], const_cast<char* const*>(argv));
  ::_exit(127);
}

// Starts the sweeper for the host's private folder, made at `since`, and answers the socket that
// tells it what the host runs (-1 when it cannot start: the folder is then removed by the next
// start of an engine that finds its owner ended). It runs in a session of its own (no
// terminal's or group's signal reaches it), and is not this process's child (its parent ends at
// once), so nothing that ends this process or its group ends it, and nothing here reaps it. The
// socket is this process's alone: close-on-exec, and closed by the host's child before it runs the
// host.
int startSweeper(const std::string& folder, std::time_t since) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return -1;
  // Everything the child needs is made before the fork: it only forks again and execs.
  const std::string program = engineProgram("zorvik-pagesweeper", ZV_PAGE_SWEEPER_EXECUTABLE);
  const std::string started = std::to_string(since);
  const char* argv[] = {program.c_str(), folder.c_str(), started.c_str(), nullptr};
  const pid_t middle = ::fork();
  if (middle == 0) {
    // A session of its own: no terminal, no group of the app's reaches it with a signal.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    execWithChannel(sockets[1], argv);
  }
  ::close(sockets[1]);
  if (middle < 0) {
    ::close(sockets[0]);
    return -1;
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return sockets[0];
}

// Starts the page host: a socket pair, a private folder made here (so that this process knows
// what to remove, with the sweeper that removes it should this process end first), and the
// host's process in a group of its own, ended by the kernel with this process. The caller kills
// and cleans up after a start that fails later.
OptionalError startHost(PageEngine::State& state) {
  auto folder = makePrivateFolder(kPageHostFolderPrefix);
  if (!folder) return folder.error();
  state.folder = *folder;
  state.startedAt = std::time(nullptr);
  state.sweeper = startSweeper(state.folder, state.startedAt);
  // A start that fails here leaves nothing: no folder, and a sweeper with nothing to do.
  const auto fail = [&](Error error) -> OptionalError {
    std::filesystem::remove_all(state.folder);
    if (state.sweeper >= 0) ::close(std::exchange(state.sweeper, -1));
    return error;
  };
  auto proxy = LocalNetworkProxy::start(&resolvePageHost);
  if (!proxy) return fail(proxy.error());
  state.proxy = std::move(proxy.value());
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    return fail(engineError(kURLErrorUnknown, "no socket for the page engine's host"));
  // Everything the child needs is made before the fork: it only execs.
  const std::string program = engineProgram("zorvik-pagehost", ZV_PAGE_HOST_EXECUTABLE);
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
  state.socket = sockets[0];
  state.began = Clock::now();
  double wait = kHostStartSeconds;
  if (gDeadline) wait = std::min(wait, secondsLeft(Clock::now() + std::chrono::hours(1)));
  state.startDeadline = state.began + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(std::max(0.0, wait)));
  wire::Writer start(wire::Kind::Start);
  start.text(state.folder).text(ui::WebView::browserUserAgent());
  start.number(static_cast<std::int64_t>(PageEngine::pageMemoryLimit()));
  start.number(std::llround(std::max(0.0, wait - 2) * 1000)).text(state.proxy->address());
  state.send(start.frame());
  return std::nullopt;
}

}  // namespace

PageEngine::PageEngine(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<PageEngine*> PageEngine::shared() {
  ZV_DCHECK(RunLoop::isMainThread());
  static Result<PageEngine*> engine = []() -> Result<PageEngine*> {
    RunLoop::main();  // made before the exit handler below, so it outlives the threads
    auto state = std::make_unique<State>();
    if (gDeadline && secondsLeft(Clock::now() + std::chrono::hours(1)) <= 0) {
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
  gDeadline = deadline;
  ui::WebView::setDefaultHostFactory([] { return std::make_shared<ChosenPageHost>(); });
}

void uninstallPageEngine() {
  gFallbackNotice = nullptr;
  gDeadline.reset();
  ui::WebView::setDefaultHostFactory(nullptr);
}

}  // namespace platform::webengine
