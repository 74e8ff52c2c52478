#include "platform/webengine/PageEngine.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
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
#include "platform/webengine/WebEngineLibrary.h"

namespace platform::webengine {

using detail::WebEngineLibrary;
using NavigationType = ui::WebViewDelegate::NavigationType;

namespace {

// The engine's events are run this often while a page host lives.
constexpr auto kPumpInterval = std::chrono::milliseconds(5);
// Events run at most per pump, so a busy page cannot hold the main loop.
constexpr int kEventsPerPump = 64;
// The longest wait for the engine to make a page's request rules.
constexpr double kRulesWaitSeconds = 5;
// The engine's processes are looked at this often while a page host lives (their memory, their
// CPU time, new ones), and less often when none does.
constexpr auto kProcessCheckInterval = std::chrono::milliseconds(50);
constexpr auto kIdleProcessCheckInterval = std::chrono::milliseconds(200);
// The longest wait for a page to take a new size.
constexpr double kResizeWaitSeconds = 1;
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

const WebEngineLibrary* gLibrary = nullptr;
const WebEngineLibrary& L() { return *gLibrary; }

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

// Places no page may navigate to: local files and documents made by a page itself.
bool isLocalURL(const std::string& url) {
  for (std::string_view scheme : {"file", "data", "blob", "filesystem", "javascript"}) {
    if (hasScheme(url, scheme)) return true;
  }
  return false;
}

Error engineError(std::int64_t code, const std::string& what) {
  return Error::withDescription(kURLErrorDomain, code, what);
}

// Set once the engine is given up: its display is gone (its server ended, or the toolkit's
// connection to it broke), or its library failed (it takes a process of its own that dies as it
// starts for a fault of its own, and would end this process). From then on nothing calls the
// toolkit or the engine. Any thread.
std::atomic<bool> gEngineLost{false};
std::mutex gEngineLostMutex;
std::string gEngineLostWhy;  // guarded by gEngineLostMutex; set once, with gEngineLost

constexpr const char* kDisplayEnded = "the page engine's display ended";

// Gives the engine up for `why` (the first reason stays). Any thread.
void giveUpEngine(const std::string& why) {
  std::lock_guard lock(gEngineLostMutex);
  if (gEngineLost) return;
  gEngineLostWhy = why;
  gEngineLost = true;
}

std::string whyEngineLost() {
  std::lock_guard lock(gEngineLostMutex);
  return gEngineLostWhy;
}

Error engineLostError() { return engineError(kURLErrorNetworkConnectionLost, whyEngineLost()); }

// Where the main thread goes on when the engine fails inside a call into it: the innermost call
// of the app into the engine (a web view's, the pump's, the start) is left there, its frames and
// the engine's under it abandoned (the engine is never called again).
thread_local sigjmp_buf* tEngineRecovery = nullptr;

// Gives the engine up and, on a thread inside a call into the engine, leaves that call. Answers
// only where no call can be left.
void failEngine(const std::string& why) {
  giveUpEngine(why);
  if (tEngineRecovery != nullptr) siglongjmp(*tEngineRecovery, 1);
}

// The engine's script runtime takes the fault signals for itself when it first handles a script's
// answer. This process runs no page script, so the handlers the crash recorder set stay: each
// call into the engine puts back the ones it found.
class FaultHandlersKept {
 public:
  FaultHandlersKept() {
    ::sigaction(SIGSEGV, nullptr, &handlers_[0]);
    ::sigaction(SIGBUS, nullptr, &handlers_[1]);
  }
  ~FaultHandlersKept() {
    ::sigaction(SIGSEGV, &handlers_[0], nullptr);
    ::sigaction(SIGBUS, &handlers_[1], nullptr);
  }
  FaultHandlersKept(const FaultHandlersKept&) = delete;
  FaultHandlersKept& operator=(const FaultHandlersKept&) = delete;

 private:
  struct sigaction handlers_[2];
};

// Runs `call`, which calls into the engine (main thread). When the engine fails inside it, the
// engine is given up and the call left where it was: false. A call inside another is left on its
// own, so that its caller goes on (the engine's start, under a static's initialisation, is never
// left with it). The crash recorder's fault handlers are put back after either.
__attribute__((noinline)) bool callIntoEngine(const std::function<void()>& call) {
  if (gEngineLost) return false;
  FaultHandlersKept kept;
  sigjmp_buf recovery;
  sigjmp_buf* const outer = tEngineRecovery;
  tEngineRecovery = &recovery;
  if (sigsetjmp(recovery, 0) != 0) {
    tEngineRecovery = outer;
    return false;
  }
  call();
  tEngineRecovery = outer;
  return !gEngineLost;
}

// Called at steps of the engine's start and of a page's life (tests only).
std::function<void(PageEngineStep)> gStepHook;
void engineStep(PageEngineStep step) {
  if (gStepHook) gStepHook(step);
}

// GLib's messages go to the process log (a headless command keeps its standard error).
GLogWriterOutput writeEngineLog(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer) {
  std::string line = "page engine:";
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0) {
      line += ' ';
      line += static_cast<const char*>(fields[i].value);
    }
  }
  Log::write(
      (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) ? LogLevel::Warning : LogLevel::Debug,
      line);
  // The library ends the process after an error (one of its processes died as it started): the
  // engine is given up instead, and the call into it left. A thread of the engine's own that
  // fails waits here for good, so the rest of the process goes on without the engine.
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) != 0) {
    std::string what = line.substr(std::min<std::size_t>(line.size(), 13));
    what = what.substr(0, what.find(". "));
    failEngine("the page engine failed (" + what + ")");
    if (!RunLoop::isMainThread()) {
      for (;;) ::pause();
    }
  }
  return G_LOG_WRITER_HANDLED;
}

// The X library calls this where the toolkit's connection to its display breaks, in place of the
// toolkit's own handler, which would end the process: the engine is given up instead, and the
// call into it left (the connection cannot be used again). Outside such a call the library's exit
// handler, which would end the process next, returns too. Main thread.
int onDisplayConnectionLost(WebEngineLibrary::DisplayConnection*) {
  failEngine(kDisplayEnded);
  return 0;
}
void keepRunningWithoutTheDisplay(WebEngineLibrary::DisplayConnection*, void*) {}

// Told, besides the log, why web views show the pages' text (main thread).
std::function<void(const std::string&)> gFallbackNotice;
// When the engine's start must be done by: its display waits no longer (main thread).
std::optional<std::chrono::steady_clock::time_point> gStartDeadline;

void sayPagesShowTheirText(const std::string& why) {
  const std::string line = "web views show the pages' text: " + why;
  Log::warning(line);
  if (gFallbackNotice) gFallbackNotice(line);
}

// The real time the engine took to start (its display, the toolkit, its context), as a count of
// the steady clock's ticks; 0 until it started or failed to. Any thread.
std::atomic<std::chrono::steady_clock::rep> gStartTicks{0};

// Runs the engine's events until `done` answers true or `seconds` pass (or the display is lost);
// answers done().
bool runEngineUntil(const std::function<bool()>& done, double seconds) {
  bool expired = false;
  guint timer = L().g_timeout_add(
      static_cast<guint>(std::max(1.0, seconds * 1000)),
      +[](gpointer expiredFlag) -> gboolean {
        *static_cast<bool*>(expiredFlag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired && !gEngineLost) L().g_main_context_iteration(nullptr, TRUE);
  if (!expired) L().g_source_remove(timer);
  return done();
}

void runReadyEngineEvents() {
  for (int i = 0;
       i < kEventsPerPump && !gEngineLost && L().g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

class EnginePageHost;

}  // namespace

struct PageEngine::State {
  std::optional<HeadlessDisplay> display;
  // Removes the engine's private folder when the process ends (the display's own, else this).
  EndWatch scratch;
  std::string displayName;
  std::string folder;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  WebKitUserContentFilterStore* filterStore = nullptr;
  // Every connection of the pages goes through it (names resolved and checked there).
  std::unique_ptr<LocalNetworkProxy> proxy;
  // The compiled request rules by the origins they let through (main thread).
  std::map<std::set<std::string>, WebKitUserContentFilter*> filters;
  // The creatives (markup, with the base it was given with) whose pages were ended for what they
  // did themselves (a load or a script past its time, their process over its own budget), with
  // why: the same creative is not shown again, so that it costs one bound, not one per retry.
  // Other creatives, from the same ad server too, are shown as usual, and a page ended for
  // another's sake (with every page when the shared network process goes, or as the largest of
  // the engine's processes) counts against nobody. The latest kEndedSourcesKept (main thread).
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

  // Hosts alive: the pump runs while there is one.
  std::atomic<int> hosts{0};
  // The same hosts, told when the display is lost (main thread).
  std::set<EnginePageHost*> live;
  // Whether the display's loss was handled, or is queued to be.
  bool lossHandled = false;
  std::atomic<bool> lossQueued{false};
  std::atomic<bool> pumpQueued{false};
  // Whether the pump saw the display's server end (pump thread).
  bool displayEnded = false;
  std::mutex mutex;  // guards stopping
  std::condition_variable wake;
  bool stopping = false;
  std::thread pump;

  // The watch that cleans up when the process ends, however it ends.
  const EndWatch& endWatch() const { return display ? display->watch() : scratch; }

  // Queues a run of the engine's events on the main loop every few milliseconds while a host
  // lives, and looks at the engine's processes, until the process exits.
  void runPump() {
    SignalStack signalStack;
    auto nextCheck = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, kPumpInterval, [this] { return stopping; })) {
      if (const auto now = std::chrono::steady_clock::now(); now >= nextCheck) {
        nextCheck = now + (hosts.load() > 0 ? kProcessCheckInterval : kIdleProcessCheckInterval);
        checkProcesses(now);
      }
      // A display server of the engine's own that ended is noticed here, before the toolkit
      // finds its connection broken.
      if (display && !displayEnded && display->ended()) {
        displayEnded = true;
        giveUpEngine(kDisplayEnded);
        display->removeWhatTheServerLeft();
      }
      if (gEngineLost) {
        if (!lossQueued.exchange(true)) RunLoop::main().perform([this] { loseEngine(); });
        continue;
      }
      if (hosts.load() == 0 || pumpQueued.exchange(true)) continue;
      RunLoop::main().perform([this] {
        pumpQueued = false;
        callIntoEngine(&runReadyEngineEvents);
      });
    }
  }

  // The engine's processes the watch ends with this one (guarded by `mutex`).
  std::set<pid_t> watched;
  // The engine's processes ended from here that have not gone yet (pump thread).
  std::set<pid_t> killed;
  // The CPU time each process had used at the checks of the last kSpinWindow that could read
  // it (pump thread).
  std::map<pid_t, std::deque<std::pair<std::chrono::steady_clock::time_point, double>>> cpuUsed;
  // When the pump last ended a page's process for its own budget, and last ended pages for
  // another process's sake (steady clock, as its time since the epoch; any thread).
  std::atomic<std::chrono::steady_clock::rep> lastOwnEnd{0};
  std::atomic<std::chrono::steady_clock::rep> lastCollateralEnd{0};

  // Whether a page's process that just ended from outside was ended for what its page did: the
  // engine's own memory limit ended it, or the pump ended a page's process for its own budget
  // lately and none for another's sake (the pump cannot tell which page a process shows).
  bool endedForItsOwnSake(WebKitWebProcessTerminationReason reason) const {
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) return true;
    const auto now = std::chrono::steady_clock::now();
    const auto lately = [&](const std::atomic<std::chrono::steady_clock::rep>& at) {
      const auto rep = at.load();
      return rep != 0 &&
             now - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(rep)) <
                 kEndAttribution;
    };
    return lately(lastOwnEnd) && !lately(lastCollateralEnd);
  }

  // Whether a process has spun past its CPU budget: more than kSpinShare of the last kSpinWindow
  // over which its CPU time could be read. A check that could not read it adds nothing.
  bool spinning(const EngineProcess& process, std::chrono::steady_clock::time_point now) {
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
  std::string overBudget(const EngineProcess& process, std::chrono::steady_clock::time_point now,
                         std::size_t limit) {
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

  // Has every new process of the engine end with this one, and ends from outside (so a page that
  // never yields cannot keep them) every engine process over its memory or CPU budget and, while
  // the engine's processes together hold more than they may, the largest of them. A page's
  // process goes with its page; another (the network process, which keeps the pages' data and
  // which the engine starts again when it needs it) with every page. Only what was read is
  // judged, and a process is ended through a handle on the process that was read. Called with
  // `mutex` held.
  void checkProcesses(std::chrono::steady_clock::time_point now) {
    const std::size_t limit = PageEngine::pageMemoryLimit();
    const std::size_t engineLimit = engineMemoryLimit(limit);
    auto processes = readEngineProcesses(::getpid());
    std::set<pid_t> seen;
    std::size_t held = 0;
    struct Ended {
      EngineProcess process;
      std::string why;
      bool forItsOwnSake;  // over its own budget, not the largest of them all
    };
    std::vector<Ended> ended;
    for (const auto& process : processes) {
      seen.insert(process.pid);
      if (!watched.count(process.pid)) endWatch().endWithProcess(process.pid);
      if (killed.count(process.pid)) continue;  // its memory goes as it exits
      if (std::string over = overBudget(process, now, limit); !over.empty()) {
        ended.push_back({process, std::move(over), true});
      } else {
        held += process.residentBytes.value_or(0);
      }
    }
    std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) {
      return a.residentBytes.value_or(0) > b.residentBytes.value_or(0);
    });
    for (const auto& process : processes) {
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
      for (const auto& process : processes) {
        if (process.showsPages() && !killed.count(process.pid) && process.signal(SIGKILL)) {
          killed.insert(process.pid);
        }
      }
    }
    std::erase_if(cpuUsed, [&](const auto& entry) { return !seen.count(entry.first); });
    std::erase_if(killed, [&](pid_t pid) { return !seen.count(pid); });
    watched = std::move(seen);
  }

  // Gives the engine up once its display is gone or its library failed, as though it could not
  // have started: the pages on show or on their way fail, and web views made from now on show
  // the pages' text. Main thread.
  void loseEngine();

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (pump.joinable()) pump.join();
    // The watch ends the engine's processes with the display and removes the folder.
    if (display) display->stop();
    scratch.finish();
  }
};

namespace {

// The compiled rules letting a page's content reach the `allowed` local origins and no other
// local address: made once for each set, kept with the engine; null when the engine cannot make
// them.
WebKitUserContentFilter* requestFilter(PageEngine::State& engine,
                                       const std::set<std::string>& allowed) {
  if (auto found = engine.filters.find(allowed); found != engine.filters.end()) {
    return found->second;
  }
  if (!engine.filterStore) {
    engine.filterStore =
        L().webkit_user_content_filter_store_new((engine.folder + "/rules").c_str());
  }
  struct Made {
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
  };
  auto made = std::make_shared<Made>();
  const std::string rules = localNetworkRules(allowed);
  GBytes* source = L().g_bytes_new(rules.data(), rules.size());
  const std::string name = "requests-" + std::to_string(engine.filters.size());
  L().webkit_user_content_filter_store_save(
      engine.filterStore, name.c_str(), source, nullptr,
      +[](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Made>> held(static_cast<std::shared_ptr<Made>*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter = L().webkit_user_content_filter_store_save_finish(
            reinterpret_cast<WebKitUserContentFilterStore*>(store), result, &error);
        if (error) {
          Log::warning(std::string("page engine: the rules for pages' requests: ") +
                       (error->message ? error->message : ""));
          L().g_error_free(error);
        }
        if (held->use_count() > 1) {
          (*held)->filter = filter;
        } else if (filter) {
          L().webkit_user_content_filter_unref(filter);  // the page gave up waiting
        }
        (*held)->done = true;
      },
      new std::shared_ptr<Made>(made));
  L().g_bytes_unref(source);
  runEngineUntil([&] { return made->done; }, kRulesWaitSeconds);
  if (!made->filter) return nullptr;
  engine.filters.emplace(allowed, made->filter);
  return made->filter;
}

// One web view's page on the engine: an offscreen window holding the engine's view, made at the
// first use. Every load and every script the app runs has its time: a page past it is ended (its
// process with it) and its load fails.
class EnginePageHost : public ui::WebViewHost, public std::enable_shared_from_this<EnginePageHost> {
 public:
  explicit EnginePageHost(PageEngine::State& engine) : engine_(engine) {
    ++engine_.hosts;
    engine_.live.insert(this);
  }

  ~EnginePageHost() override {
    if (pending_) pending_.drop();
    if (pageLoad_) pageLoad_.drop();
    stopTimer(loadTimer_);
    stopTimer(scriptTimer_);
    engine_.live.erase(this);
    --engine_.hosts;
    if (gEngineLost) return;  // the toolkit is not called again: what it holds stays
    if (web_) {
      L().g_signal_handlers_disconnect_matched(web_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                               this);
      // The page's process goes with its view, now rather than when the engine gets round to it.
      L().webkit_web_view_terminate_web_process(web_);
      L().gtk_widget_destroy(window_);
    }
    if (content_) L().g_object_unref(content_);
  }

  // The load the view asked for last is not this host's to finish any more.
  void dropLoadAskedFor() {
    if (pending_) pending_.drop();
  }

  // The engine is given up: the page on show or on its way fails as though its process ended.
  void engineLost() {
    if (!ended_ && (pending_ || pageLoadActive_ || hasPage_)) pageGone(engineLostError(), false);
  }

  void load(const std::string& url, Completion<OptionalError> completion) override {
    if (gEngineLost) {
      finishLater(std::move(completion), engineLostError());
      return;
    }
    if (!isPageURL(url)) {
      finishLater(std::move(completion),
                  engineError(kURLErrorUnsupportedURL, "only web pages are shown: " + url));
      return;
    }
    if (!startLoad(std::move(completion), url, std::nullopt)) return;
    L().webkit_web_view_load_uri(web_, url.c_str());
    engineStep(PageEngineStep::LoadStarted);
  }

  void loadHTML(const std::string& html, const std::string& baseURL,
                Completion<OptionalError> completion) override {
    if (gEngineLost) {
      finishLater(std::move(completion), engineLostError());
      return;
    }
    // Relative addresses resolve against a web base only.
    const std::string base =
        hasScheme(baseURL, "http") || hasScheme(baseURL, "https") ? baseURL : "about:blank";
    // Markup is remembered as the creative it is: its own bytes with the base they came with
    // (every creative of an ad server shares its base).
    const std::string source = base + "#" + std::to_string(std::hash<std::string>{}(html));
    if (!startLoad(std::move(completion), base, source)) return;
    L().webkit_web_view_load_html(web_, html.c_str(), base.c_str());
    engineStep(PageEngineStep::LoadStarted);
  }

  void stopLoading() override {
    if (web_ && !gEngineLost) L().webkit_web_view_stop_loading(web_);
  }

  std::string evaluateScript(const std::string& script) override {
    if (script.empty() || ended_ || gEngineLost) return "";
    if (auto view = attachedView(); view && view->isLoading()) {
      // Meant for the page on its way: it runs there once the page is in.
      waitingScripts_.push_back(script);
      return "";
    }
    ensureView();
    auto answer = answerOf(script, PageEngine::kScriptWaitSeconds);
    if (!answer && !ended_ && !gEngineLost) scriptRanTooLong();
    return answer.value_or("");
  }

  bool drawPage(graphics::Context& ctx, const ui::Rect& rect) override {
    if (!web_ || !hasPage_ || gEngineLost) return false;
    fitTo(rect.size);
    struct Picture {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    };
    auto picture = std::make_shared<Picture>();
    L().webkit_web_view_get_snapshot(
        web_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Picture>> held(
              static_cast<std::shared_ptr<Picture>*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = L().webkit_web_view_get_snapshot_finish(
              reinterpret_cast<WebKitWebView*>(source), result, &error);
          if (error) L().g_error_free(error);
          if (held->use_count() > 1) {
            (*held)->surface = surface;
          } else if (surface) {
            L().cairo_surface_destroy(surface);  // the drawing gave up waiting
          }
          (*held)->done = true;
        },
        new std::shared_ptr<Picture>(picture));
    runEngineUntil([&] { return picture->done; }, PageEngine::kPictureWaitSeconds);
    if (!picture->surface) return false;
    graphics::Bitmap bitmap = graphics::bitmapFromCairoSurface(picture->surface);
    L().cairo_surface_destroy(picture->surface);
    picture->surface = nullptr;
    if (bitmap.empty()) return false;
    ctx.drawImage(bitmap, rect);
    return true;
  }

  void tap(ui::Point point) override {
    if (!web_ || gEngineLost) return;
    if (auto view = attachedView()) fitTo(view->bounds().size);
    GtkWidget* widget = reinterpret_cast<GtkWidget*>(web_);
    GdkWindow* window = L().gtk_widget_get_window(widget);
    GdkDisplay* display = L().gdk_display_get_default();
    if (!window || !display) return;
    GdkDevice* pointer = L().gdk_seat_get_pointer(L().gdk_display_get_default_seat(display));
    // The finger comes to the point first, so the page knows what lies under it.
    GdkEvent* motion = L().gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = static_cast<GdkWindow*>((L().g_object_ref)(window));
    motion->motion.send_event = TRUE;
    motion->motion.time = GDK_CURRENT_TIME;
    motion->motion.x = point.x;
    motion->motion.y = point.y;
    motion->motion.x_root = point.x;
    motion->motion.y_root = point.y;
    L().gdk_event_set_device(motion, pointer);
    L().gtk_widget_event(widget, motion);
    L().gdk_event_free(motion);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = L().gdk_event_new(type);
      event->button.window = static_cast<GdkWindow*>((L().g_object_ref)(window));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = point.x;
      event->button.y = point.y;
      event->button.x_root = point.x;
      event->button.y_root = point.y;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      L().gdk_event_set_device(event, pointer);
      L().gtk_widget_event(widget, event);
      L().gdk_event_free(event);  // releases the window
    }
  }

 private:
  void ensureView() {
    if (web_) return;
    window_ = L().gtk_offscreen_window_new();
    content_ = L().webkit_user_content_manager_new();
    web_ = static_cast<WebKitWebView*>(L().g_object_new(
        L().webkit_web_view_get_type(), "web-context", engine_.context, "settings",
        engine_.settings, "user-content-manager", content_, "is-ephemeral", TRUE, nullptr));
    // Its store takes no cookies: a page setting thousands of them would keep the network
    // process, which every page shares, busy long after the page is gone.
    L().webkit_cookie_manager_set_accept_policy(
        L().webkit_website_data_manager_get_cookie_manager(
            L().webkit_web_view_get_website_data_manager(web_)),
        WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
    L().gtk_container_add(reinterpret_cast<GtkContainer*>(window_),
                          reinterpret_cast<GtkWidget*>(web_));
    connect("decide-policy", G_CALLBACK(&EnginePageHost::onDecidePolicy));
    connect("load-changed", G_CALLBACK(&EnginePageHost::onLoadChanged));
    connect("load-failed", G_CALLBACK(&EnginePageHost::onLoadFailed));
    connect("web-process-terminated", G_CALLBACK(&EnginePageHost::onProcessEnded));
    refusePagesRequests();
    auto view = attachedView();
    fitTo(view ? view->bounds().size : ui::Size{});
    L().gtk_widget_show_all(window_);
    engineStep(PageEngineStep::ViewMade);
  }

  // No request of a page opens anything: each the engine would answer with a window, a dialog,
  // a menu or a chooser of its own is refused here. Some of those answers run a loop of their
  // own inside the app's (the print dialog), which no deadline of the app could end; the others
  // wait for a user who is not there.
  void refusePagesRequests() {
    // No pop-up windows (so none is ever shown, or run as a modal window).
    connect("create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                     gpointer) -> GtkWidget* { return nullptr; }));
    // Alerts, confirmations, prompts and questions on leaving a page: none shown, each answered
    // as dismissed.
    connect("script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*,
                                            gpointer) -> gboolean { return TRUE; }));
    // Printing: nothing is printed.
    connect("print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
              return TRUE;
            }));
    connect("run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request,
                                               gpointer) -> gboolean {
              L().webkit_file_chooser_request_cancel(request);
              return TRUE;
            }));
    connect("run-color-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitColorChooserRequest* request,
                                                gpointer) -> gboolean {
              L().webkit_color_chooser_request_cancel(request);
              return TRUE;
            }));
    connect("show-option-menu", G_CALLBACK(+[](WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*,
                                               GdkRectangle*, gpointer) -> gboolean {
              L().webkit_option_menu_close(menu);
              return TRUE;
            }));
    connect("context-menu",
            G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) -> gboolean { return TRUE; }));
    // Permissions (notifications, places, devices, storage) are denied, and said to be.
    connect("permission-request",
            G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
              L().webkit_permission_request_deny(request);
              return TRUE;
            }));
    connect(
        "query-permission-state",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) -> gboolean {
          L().webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
          return TRUE;
        }));
    connect("show-notification", G_CALLBACK(+[](WebKitWebView*, WebKitNotification*,
                                                gpointer) -> gboolean { return TRUE; }));
    // A server asking for a login gets none.
    connect("authenticate", G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request,
                                           gpointer) -> gboolean {
              L().webkit_authentication_request_cancel(request);
              return TRUE;
            }));
    connect("enter-fullscreen",
            G_CALLBACK(+[](WebKitWebView*, gpointer) -> gboolean { return TRUE; }));
  }

  void connect(const char* signal, GCallback callback) {
    L().g_signal_connect_data(web_, signal, callback, this, nullptr, static_cast<GConnectFlags>(0));
  }

  // The answer of a script run in the page as text ("" for none), or nullopt when it has not
  // come within `seconds` (or the page went meanwhile).
  std::optional<std::string> answerOf(const std::string& script, double seconds) {
    struct Answer {
      bool done = false;
      std::string text;
    };
    auto answer = std::make_shared<Answer>();
    L().webkit_web_view_evaluate_javascript(
        web_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Answer>> held(
              static_cast<std::shared_ptr<Answer>*>(data));
          GError* error = nullptr;
          JSCValue* value = L().webkit_web_view_evaluate_javascript_finish(
              reinterpret_cast<WebKitWebView*>(source), result, &error);
          if (value) {
            if (!L().jsc_value_is_undefined(value) && !L().jsc_value_is_null(value)) {
              gchar* text = L().jsc_value_to_string(value);
              if (text) (*held)->text = text;
              L().g_free(text);
            }
            L().g_object_unref(value);
          }
          if (error) L().g_error_free(error);
          (*held)->done = true;
        },
        new std::shared_ptr<Answer>(answer));
    if (!runEngineUntil([&] { return answer->done || ended_; }, seconds) || ended_) {
      return std::nullopt;
    }
    return answer->text;
  }

  // Sizes the page to the view's frame; a view without one yet (an interstitial's, loaded before
  // it is shown) has its page laid out at the screen's size. The engine gives a page its new size
  // on its own time: a page on show is waited for (a little) until it is laid out at the new
  // size, so that a tap sent next lands where the view shows it rather than outside the old size.
  void fitTo(ui::Size size) {
    if (size.width < 1 || size.height < 1) size = ui::Screen::main().bounds().size;
    const int width = std::clamp(static_cast<int>(std::lround(size.width)), 1, 4096);
    const int height = std::clamp(static_cast<int>(std::lround(size.height)), 1, 4096);
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    L().gtk_widget_set_size_request(reinterpret_cast<GtkWidget*>(web_), width, height);
    L().gtk_window_resize(reinterpret_cast<GtkWindow*>(window_), width, height);
    runReadyEngineEvents();
    if (!hasPage_ || ended_) return;
    const std::string laidOut = std::to_string(width) + "x" + std::to_string(height);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kResizeWaitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      auto answer = answerOf("innerWidth + 'x' + innerHeight", kResizeWaitSeconds);
      if (!answer || *answer == laidOut) return;
      runEngineUntil([] { return false; }, 0.005);
    }
  }

  // Begins a load the view asked for, from `address`, of markup from `source` (none for a web
  // address); false when it cannot start (the completion has heard why).
  bool startLoad(Completion<OptionalError> completion, const std::string& address,
                 std::optional<std::string> source) {
    if (pending_) {
      finishLater(std::move(pending_), engineError(kURLErrorCancelled, "replaced by a new load"));
    }
    if (auto ended = source ? engine_.endedSources.find(*source) : engine_.endedSources.end();
        ended != engine_.endedSources.end()) {
      Log::warning("page engine: markup from " + address +
                   " is not shown again: its page was ended (" +
                   ended->second.localizedDescription() + ")");
      finishLater(std::move(completion),
                  engineError(ended->second.code, "the same markup's page was ended (" +
                                                      ended->second.localizedDescription() + ")"));
      return false;
    }
    ensureView();
    if (auto view = attachedView()) fitTo(view->bounds().size);
    if (auto refused = allowOrigin(address)) {
      finishLater(std::move(completion), refused);
      return false;
    }
    source_ = std::move(source);
    pending_ = std::move(completion);
    failure_.reset();
    ended_ = false;
    committed_ = false;
    ownLoad_ = true;
    startTimer(loadTimer_, PageEngine::kPageStartSeconds, &EnginePageHost::onLoadTooLong);
    return true;
  }

  // Lets the page's content reach the origin of a page the app loads (or the user taps through
  // to), whatever its name resolves to; the page's requests to any other local address are
  // refused.
  OptionalError allowOrigin(const std::string& address) {
    auto origin = webOriginOf(address);
    if (origin) engine_.proxy->allow(*origin);  // whatever its name resolves to
    if (origin && isLocalNetworkOrigin(*origin)) allowed_.insert(*origin);
    if (filter_ && filteredFor_ == allowed_) return std::nullopt;
    WebKitUserContentFilter* filter = requestFilter(engine_, allowed_);
    if (!filter) {
      return engineError(kURLErrorUnknown,
                         "the page's requests cannot be limited, so it is not shown");
    }
    L().webkit_user_content_manager_remove_all_filters(content_);
    L().webkit_user_content_manager_add_filter(content_, filter);
    filter_ = filter;
    filteredFor_ = allowed_;
    return std::nullopt;
  }

  using TimerHandler = void (EnginePageHost::*)();

  void startTimer(guint& timer, double seconds, TimerHandler handler) {
    stopTimer(timer);
    struct Armed {
      EnginePageHost* host;
      guint* timer;
      TimerHandler handler;
    };
    timer = L().g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000),
        +[](gpointer data) -> gboolean {
          auto* armed = static_cast<Armed*>(data);
          *armed->timer = 0;
          (armed->host->*armed->handler)();
          return G_SOURCE_REMOVE;
        },
        new Armed{this, &timer, handler}, +[](gpointer data) { delete static_cast<Armed*>(data); });
  }

  static void stopTimer(guint& timer) {
    if (timer) L().g_source_remove(timer);
    timer = 0;
  }

  void onLoadTooLong() {
    const std::string what =
        committed_
            ? "did not load within " + std::to_string(int(PageEngine::kPageLoadSeconds)) +
                  " s of its first bytes"
            : "did not begin within " + std::to_string(int(PageEngine::kPageStartSeconds)) + " s";
    Log::warning("page engine: a page " + what + "; it was ended");
    endPage(engineError(kURLErrorTimedOut, "the page " + what));
  }

  void scriptRanTooLong() {
    // A script that does not end holds the page's process: the page goes with it.
    Log::warning("page engine: a script ran too long; its page was ended");
    endPage(engineError(kURLErrorTimedOut, "a script of the page ran too long"));
  }

  // Ends the page and its process for what it did; the view hears `error` as its load's end.
  void endPage(const Error& error) {
    if (ended_) return;
    pageGone(error, true);
    L().webkit_web_view_terminate_web_process(web_);
  }

  // The page is gone (ended, or its process died): no script waits for it, and the load under
  // way, else the page on show, fails with `error`. A page gone for what it did itself has its
  // markup remembered.
  void pageGone(const Error& error, bool forItsOwnSake) {
    if (source_ && forItsOwnSake) engine_.rememberEnded(*source_, error);
    ended_ = true;
    hasPage_ = false;
    stopTimer(loadTimer_);
    stopTimer(scriptTimer_);
    waitingScripts_.clear();
    scriptsRunning_ = 0;
    std::weak_ptr<EnginePageHost> weak = weak_from_this();
    if (pending_) {
      finishLater(std::move(pending_), error);
    } else if (pageLoadActive_) {
      pageLoadActive_ = false;
      RunLoop::main().perform([weak, error] {
        if (auto host = weak.lock(); host && host->pageLoad_) host->pageLoad_(error);
      });
    } else {
      RunLoop::main().perform([weak, error] {
        auto host = weak.lock();
        if (auto view = host ? host->attachedView() : nullptr) view->pageDidFail(error);
      });
    }
  }

  // Runs the scripts asked for while the page loaded, each in turn without waiting for the
  // answer; the page is ended when they have not all answered in time.
  void runWaitingScripts() {
    auto scripts = std::exchange(waitingScripts_, {});
    if (scripts.empty()) return;
    scriptsRunning_ += static_cast<int>(scripts.size());
    startTimer(scriptTimer_, PageEngine::kScriptWaitSeconds, &EnginePageHost::scriptRanTooLong);
    std::weak_ptr<EnginePageHost> weak = weak_from_this();
    for (const auto& script : scripts) {
      L().webkit_web_view_evaluate_javascript(
          web_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<EnginePageHost>> held(
                static_cast<std::weak_ptr<EnginePageHost>*>(data));
            GError* error = nullptr;
            JSCValue* value = L().webkit_web_view_evaluate_javascript_finish(
                reinterpret_cast<WebKitWebView*>(source), result, &error);
            if (value) L().g_object_unref(value);
            if (error) L().g_error_free(error);
            auto host = held->lock();
            if (host && host->scriptsRunning_ > 0 && --host->scriptsRunning_ == 0) {
              stopTimer(host->scriptTimer_);
            }
          },
          new std::weak_ptr<EnginePageHost>(weak));
    }
  }

  // Completions reach the web view on a later pass of the main loop, never inside the engine's
  // own signal.
  static void finishLater(Completion<OptionalError> completion, OptionalError error) {
    RunLoop::main().perform([done = std::move(completion).share(), error] { done(error); });
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<EnginePageHost*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      L().webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // What the engine cannot show is not downloaded either.
      auto* response = reinterpret_cast<WebKitResponsePolicyDecision*>(decision);
      if (L().webkit_response_policy_decision_is_mime_type_supported(response)) {
        L().webkit_policy_decision_use(decision);
      } else {
        L().webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    WebKitNavigationAction* action = L().webkit_navigation_policy_decision_get_navigation_action(
        reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
    const gchar* uri =
        L().webkit_uri_request_get_uri(L().webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    if (self->ownLoad_) {  // the load the view asked for, already agreed by its delegate
      self->ownLoad_ = false;
      L().webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (isLocalURL(url)) {
      L().webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    const NavigationType navigationType =
        navigationTypeOf(L().webkit_navigation_action_get_navigation_type(action),
                         L().webkit_navigation_action_get_mouse_button(action));
    // The delegate is asked on a later pass of the main loop; the engine waits for the answer.
    (L().g_object_ref)(decision);
    std::weak_ptr<EnginePageHost> weak = self->weak_from_this();
    RunLoop::main().perform([weak, decision, url, navigationType] {
      callIntoEngine([&] { decide(weak, decision, url, navigationType); });
    });
    return TRUE;
  }

  // The delegate's answer about a navigation, given to the engine (main loop).
  static void decide(const std::weak_ptr<EnginePageHost>& weak, WebKitPolicyDecision* decision,
                     const std::string& url, NavigationType navigationType) {
    auto host = weak.lock();
    auto view = host ? host->attachedView() : nullptr;
    bool go = view && view->pageShouldNavigate(url, navigationType) && isPageURL(url);
    // A page's content reaches another local origin only through the user's tap on a link.
    if (go && navigationType == NavigationType::LinkClicked) go = !host->allowOrigin(url);
    if (go) {
      host->agreedURL_ = url;
      L().webkit_policy_decision_use(decision);
    } else {
      L().webkit_policy_decision_ignore(decision);
    }
    L().g_object_unref(decision);
  }

  // A link followed because of a tap carries the mouse button; a script's click does not.
  static NavigationType navigationTypeOf(WebKitNavigationType type, guint mouseButton) {
    switch (type) {
      case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return mouseButton != 0 ? NavigationType::LinkClicked : NavigationType::Other;
      case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavigationType::FormSubmitted;
      case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationType::BackForward;
      case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationType::Reload;
      case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationType::FormResubmitted;
      default:
        return NavigationType::Other;
    }
  }

  static void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<EnginePageHost*>(data);
    std::weak_ptr<EnginePageHost> weak = self->weak_from_this();
    if (event == WEBKIT_LOAD_COMMITTED) {
      // Its first bytes are in (and its process runs): the rest has its own, shorter time.
      self->committed_ = true;
      if (self->loadTimer_) {
        self->startTimer(self->loadTimer_, PageEngine::kPageLoadSeconds,
                         &EnginePageHost::onLoadTooLong);
      }
    } else if (event == WEBKIT_LOAD_STARTED) {
      self->committed_ = false;
      self->ownLoad_ = false;
      self->failure_.reset();
      if (self->pending_) return;
      // A navigation of the page's own, agreed by the delegate: the view hears of it on the
      // main loop, before it hears of its end. Where the page goes is the creative's doing: a
      // page ended there is counted against the markup it came from (source_ stays).
      // The engine names the page it leaves until the new one commits: the page is the one the
      // delegate last agreed to.
      std::string url = std::exchange(self->agreedURL_, {});
      if (url.empty()) {
        const gchar* uri = L().webkit_web_view_get_uri(web);
        url = uri ? uri : "";
      }
      self->pageLoadActive_ = true;
      self->ended_ = false;
      self->startTimer(self->loadTimer_, PageEngine::kPageStartSeconds,
                       &EnginePageHost::onLoadTooLong);
      RunLoop::main().perform([weak, url] {
        auto host = weak.lock();
        auto view = host ? host->attachedView() : nullptr;
        if (!view) return;
        if (host->pageLoad_) host->pageLoad_.drop();
        host->pageLoad_ = view->pageDidStartLoad(url);
      });
    } else if (event == WEBKIT_LOAD_FINISHED) {
      if (self->ended_) return;  // told already
      stopTimer(self->loadTimer_);
      self->hasPage_ = !self->failure_;
      if (self->hasPage_) {
        self->runWaitingScripts();
      } else {
        self->waitingScripts_.clear();
      }
      if (self->pending_) {
        finishLater(std::move(self->pending_), self->failure_);
      } else if (self->pageLoadActive_) {
        self->pageLoadActive_ = false;
        RunLoop::main().perform([weak, error = self->failure_] {
          if (auto host = weak.lock(); host && host->pageLoad_) host->pageLoad_(error);
        });
      }
    }
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer data) {
    auto* self = static_cast<EnginePageHost*>(data);
    const bool cancelled = error && error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    self->failure_ = engineError(
        cancelled ? kURLErrorCancelled : kURLErrorCannotConnectToHost,
        std::string("the page did not load: ") + (uri ? uri : "") +
            (error && error->message ? std::string(" (") + error->message + ")" : std::string()));
    return TRUE;
  }

  static void onProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                             gpointer data) {
    auto* self = static_cast<EnginePageHost*>(data);
    if (self->ended_) return;  // ended here, and told already
    self->pageGone(engineError(kURLErrorNetworkConnectionLost, "the page's process ended"),
                   self->engine_.endedForItsOwnSake(reason));
  }

  PageEngine::State& engine_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  // The load the view is told about when it ends.
  Completion<OptionalError> pending_;
  OptionalError failure_;
  // The load of a navigation the page started itself, and whether one is under way.
  Completion<OptionalError> pageLoad_;
  bool pageLoadActive_ = false;
  // Set from a load the view asked for until the engine asks about it.
  bool ownLoad_ = false;
  // The page the delegate last agreed the page may go to.
  std::string agreedURL_;
  // Scripts asked for while the view loaded a page, in order, and those of them still running.
  std::vector<std::string> waitingScripts_;
  int scriptsRunning_ = 0;
  // The source of the markup page on show or on its way, as the engine remembers ended pages.
  std::optional<std::string> source_;
  // Whether a page loaded (a picture can be taken).
  bool hasPage_ = false;
  // Whether the page was ended (or its process died) since the last load began, and whether the
  // load under way has its first bytes.
  bool ended_ = false;
  bool committed_ = false;
  // The bounds of the load under way and of the scripts run at its end.
  guint loadTimer_ = 0;
  guint scriptTimer_ = 0;
  // The page's content rules: the local origins its requests may reach, and those the rules
  // in place were made for.
  WebKitUserContentManager* content_ = nullptr;
  WebKitUserContentFilter* filter_ = nullptr;
  std::set<std::string> allowed_;
  std::set<std::string> filteredFor_;
};

}  // namespace

void PageEngine::State::loseEngine() {
  if (lossHandled) return;
  lossHandled = true;
  sayPagesShowTheirText(whyEngineLost());
  for (EnginePageHost* host : std::vector<EnginePageHost*>(live.begin(), live.end())) {
    host->engineLost();
  }
}

namespace {

// The page engine behind a web view where it starts, else the text host; chosen at the first
// page, script or tap, so a view that shows nothing starts nothing. A view whose engine was given
// up (its display lost, its library failed) goes on with the text host: a call the engine failed
// in is made again there, with the same completion.
// A load's completion as the view gave it, for the engine's host and, where the engine fails in
// the call, the text host after it: the first call finishes it, and a host that goes without
// finishing it gives it up, as it would the view's own.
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

class ChosenPageHost : public ui::WebViewHost {
 public:
  ~ChosenPageHost() override {
    if (onEngine_) callIntoEngine([this] { host_.reset(); });
  }
  void load(const std::string& url, Completion<OptionalError> completion) override {
    auto done = sharedLoadCompletion(std::move(completion));
    withHost([&](ui::WebViewHost& host) { host.load(url, done); }, true);
  }
  void loadHTML(const std::string& html, const std::string& baseURL,
                Completion<OptionalError> completion) override {
    auto done = sharedLoadCompletion(std::move(completion));
    withHost([&](ui::WebViewHost& host) { host.loadHTML(html, baseURL, done); }, true);
  }
  void stopLoading() override {
    if (host_) withHost([](ui::WebViewHost& host) { host.stopLoading(); });
  }
  // A view with no page on show or on its way has nothing to run scripts in: they start no
  // engine.
  std::string evaluateScript(const std::string& script) override {
    if (!host_) {
      auto view = attachedView();
      if (!view || !view->isLoading()) return "";
    }
    std::string answer;
    withHost([&](ui::WebViewHost& host) { answer = host.evaluateScript(script); });
    return answer;
  }
  std::string pageText() const override { return host_ ? host_->pageText() : ""; }
  bool drawPage(graphics::Context& ctx, const ui::Rect& rect) override {
    bool drawn = false;
    if (host_) withHost([&](ui::WebViewHost& host) { drawn = host.drawPage(ctx, rect); });
    return drawn;
  }
  void tap(ui::Point point) override {
    if (host_) withHost([&](ui::WebViewHost& host) { host.tap(point); });
  }

 private:
  // Runs `call` on the chosen host; when the engine fails inside it, again on the text host.
  // A load redone on the text host is owed by it alone: the engine's host lets its share go.
  void withHost(const std::function<void(ui::WebViewHost&)>& call, bool redoesLoad = false) {
    bool made = false;
    if (callIntoEngine([&] {
          call(chosen());
          made = true;
        }) ||
        made) {
      return;
    }
    // The engine failed in the call, or was given up before it.
    if (redoesLoad && host_ && onEngine_) static_cast<EnginePageHost&>(*host_).dropLoadAskedFor();
    call(chosen());
  }

  ui::WebViewHost& chosen() {
    if (!host_ || onEngine_) {
      auto engine = PageEngine::shared();
      const bool usable = engine && !(*engine)->displayLost();
      if (!host_ || !usable) {
        // The engine's host (which calls the engine no more) goes after what it told the view.
        if (host_) RunLoop::main().perform([old = std::move(host_)] {});
        host_ = usable ? (*engine)->makeHost() : std::make_shared<ui::StaticPageHost>();
        onEngine_ = usable;
      }
    }
    host_->attach(attachedView());
    return *host_;
  }

  std::shared_ptr<ui::WebViewHost> host_;
  bool onEngine_ = false;
};

// Has the engine write its temporary files (the request rules on their way) in `folder`. It takes
// the folder from the toolkit, which reads TMPDIR once, at the first ask: asked here with TMPDIR
// set to `folder`, which is then put back, so that the process's own temporary files, and those
// of the engine's processes, stay where they were.
void keepTemporaryFilesIn(const std::string& folder) {
  ::mkdir(folder.c_str(), 0700);
  const char* given = std::getenv("TMPDIR");
  const std::optional<std::string> saved = given ? std::optional<std::string>(given) : std::nullopt;
  ::setenv("TMPDIR", folder.c_str(), 1);
  const std::string chosen = L().g_get_tmp_dir();
  saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR");
  if (chosen != folder) {
    Log::warning("page engine: its temporary files go to " + chosen +
                 ", chosen before the engine started");
  }
}

// Starts the engine into `state`: its libraries, a display, the toolkit, the engine's context and
// the settings every page shares. Its display waits at most until `deadline`. The caller stops
// what was started when it fails.
OptionalError startEngine(PageEngine::State& engine,
                          std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto library = WebEngineLibrary::open(WebEngineLibrary::buildSonames());
  if (!library) return library.error();
  gLibrary = new WebEngineLibrary(library.value());  // stays loaded with the libraries
  L().g_log_set_writer_func(&writeEngineLog, nullptr, nullptr);

  auto* state = &engine;
  std::string folder;
  const char* given = std::getenv("DISPLAY");
  if (given && *given) {
    state->displayName = given;
    auto made = makePrivateFolder("zorvik-pages");
    if (!made) return made.error();
    folder = *made;
    state->scratch = EndWatch::start(folder);
  } else {
    double wait = HeadlessDisplay::kStartSeconds;
    if (deadline) {
      wait = std::min(
          wait,
          std::chrono::duration<double>(*deadline - std::chrono::steady_clock::now()).count());
    }
    if (wait <= 0) {
      return Error::withDescription(kURLErrorDomain, kURLErrorTimedOut,
                                    "no time was left to start its display");
    }
    auto display = HeadlessDisplay::start("Xvfb", wait);
    if (!display) return display.error();
    state->display = std::move(display.value());
    state->displayName = state->display->name();
    folder = state->display->folder();
    // The engine's own processes find the display through the environment.
    ::setenv("XAUTHORITY", state->display->authorityFile().c_str(), 1);
    ::setenv("DISPLAY", state->displayName.c_str(), 1);
  }
  state->folder = folder;
  // What the engine and the toolkit would keep under the user's caches (the sandbox's notes,
  // compiled shaders, toolkit settings) stays in the private folder, removed when the process
  // ends, or is not kept at all.
  ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  keepTemporaryFilesIn(folder + "/tmp");
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  // No accessibility bus for pages nobody reads aloud (nor its warnings from the pages' processes).
  ::setenv("NO_AT_BRIDGE", "1", 0);
  ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 0);
  std::string displayArgument = "--display=" + state->displayName;
  char program[] = "zorvik";
  char* arguments[] = {program, displayArgument.data(), nullptr};
  char** argv = arguments;
  int argc = 2;
  engineStep(PageEngineStep::DisplayStarted);
  // A display lost from now on (its server killed) does not end the process, as the toolkit's
  // own handler would: the engine is given up, and the pages shown as text from then on. The
  // toolkit puts its own handler in place as it starts, so this one is put back after it.
  L().XSetIOErrorHandler(&onDisplayConnectionLost);
  if (!L().gtk_init_check(&argc, &argv)) {
    return Error::withDescription(kURLErrorDomain, kURLErrorUnknown,
                                  "the display " + state->displayName + " cannot be opened");
  }
  L().XSetIOErrorHandler(&onDisplayConnectionLost);
  if (auto* connection = L().gdk_x11_display_get_xdisplay(L().gdk_display_get_default())) {
    L().XSetIOErrorExitHandler(connection, &keepRunningWithoutTheDisplay, nullptr);
  }
  engineStep(PageEngineStep::ToolkitStarted);

  // Each page keeps its website data (cookies, storage, caches) in a store of its own in memory,
  // thrown away with it, so that no page fills a store the others use. The engine's own store,
  // whose network settings the pages' take, keeps nothing (its folders are in the private one).
  auto* data = static_cast<WebKitWebsiteDataManager*>(L().g_object_new(
      L().webkit_website_data_manager_get_type(), "base-data-directory", (folder + "/data").c_str(),
      "base-cache-directory", (folder + "/cache").c_str(), nullptr));
  // The pages' connections go through a proxy of this process, which resolves their host names
  // itself and refuses local addresses (the content rules see only the addresses as written).
  auto proxy = LocalNetworkProxy::start(&resolvePageHost);
  if (!proxy) {
    L().g_object_unref(data);
    return proxy.error();
  }
  state->proxy = std::move(proxy.value());
  WebKitNetworkProxySettings* proxySettings =
      L().webkit_network_proxy_settings_new(state->proxy->address().c_str(), nullptr);
  L().webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                             proxySettings);
  L().webkit_network_proxy_settings_free(proxySettings);
  // A page's process that grows past the limit is ended (the page goes, the app stays).
  WebKitMemoryPressureSettings* memory = L().webkit_memory_pressure_settings_new();
  L().webkit_memory_pressure_settings_set_memory_limit(
      memory, static_cast<unsigned>(PageEngine::pageMemoryLimit() >> 20));
  L().webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  L().webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
  state->context = static_cast<WebKitWebContext*>(
      L().g_object_new(L().webkit_web_context_get_type(), "website-data-manager", data,
                       "memory-pressure-settings", memory, nullptr));
  L().webkit_memory_pressure_settings_free(memory);
  L().g_object_unref(data);
  L().webkit_web_context_set_sandbox_enabled(state->context, TRUE);

  WebKitSettings* settings = L().webkit_settings_new();
  L().webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  L().webkit_settings_set_allow_modal_dialogs(settings, FALSE);
  L().webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  L().webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  L().webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
  L().webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  L().webkit_settings_set_enable_developer_extras(settings, FALSE);
  L().webkit_settings_set_enable_fullscreen(settings, FALSE);
  L().webkit_settings_set_enable_media_stream(settings, FALSE);
  L().webkit_settings_set_enable_webrtc(settings, FALSE);
  L().webkit_settings_set_enable_webgl(settings, FALSE);
  L().webkit_settings_set_enable_webaudio(settings, FALSE);
  L().webkit_settings_set_enable_page_cache(settings, FALSE);
  L().webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  L().webkit_settings_set_user_agent(settings, ui::WebView::browserUserAgent().c_str());
  state->settings = settings;
  engineStep(PageEngineStep::ContextMade);
  return std::nullopt;
}

}  // namespace

PageEngine::PageEngine(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<PageEngine*> PageEngine::shared() {
  ZV_DCHECK(RunLoop::isMainThread());
  static Result<PageEngine*> engine = []() -> Result<PageEngine*> {
    RunLoop::main();  // made before the exit handler below, so it outlives the pump
    const auto began = std::chrono::steady_clock::now();
    auto state = std::make_unique<State>();
    OptionalError failed;
    if (!callIntoEngine([&] { failed = startEngine(*state, gStartDeadline); }) && !failed) {
      failed = Error::withDescription(kURLErrorDomain, kURLErrorUnknown, whyEngineLost());
    }
    gStartTicks = std::max<std::chrono::steady_clock::rep>(
        1, (std::chrono::steady_clock::now() - began).count());
    if (failed) {
      // What started is ended (nothing calls the engine: a failed start gives it up).
      giveUpEngine(failed->localizedDescription());
      state->stop();
      sayPagesShowTheirText("the page engine cannot start (" + failed->localizedDescription() +
                            ")");
      return *failed;
    }
    static PageEngine* made = new PageEngine(std::move(state));  // lives with the process
    State* running = made->state_.get();
    running->pump = std::thread([running] { running->runPump(); });
    std::atexit([] { made->state_->stop(); });
    return made;
  }();
  return engine;
}

std::shared_ptr<ui::WebViewHost> PageEngine::makeHost() {
  return std::make_shared<EnginePageHost>(*state_);
}

const std::string& PageEngine::displayName() const { return state_->displayName; }

bool PageEngine::displayLost() {
  if (!gEngineLost) return false;
  state_->loseEngine();
  return true;
}

double PageEngine::startSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::duration(gStartTicks.load()))
      .count();
}

std::set<pid_t> PageEngine::processesEndingWithThisOne() const {
  std::lock_guard lock(state_->mutex);
  return state_->watched;
}

std::size_t PageEngine::pageMemoryLimit() {
  return platform::Limits::current().pages.processMemoryBytes;
}

void setPageEngineStepHookForTesting(std::function<void(PageEngineStep)> hook) {
  gStepHook = std::move(hook);
}

void installPageEngine(std::function<void(const std::string&)> fallbackNotice,
                       std::optional<std::chrono::steady_clock::time_point> startDeadline) {
  gFallbackNotice = std::move(fallbackNotice);
  gStartDeadline = startDeadline;
  ui::WebView::setDefaultHostFactory([] { return std::make_shared<ChosenPageHost>(); });
}

void uninstallPageEngine() {
  gFallbackNotice = nullptr;
  gStartDeadline.reset();
  ui::WebView::setDefaultHostFactory(nullptr);
}

}  // namespace platform::webengine
