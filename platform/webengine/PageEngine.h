#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Result.h"
#include "platform/ui/WebView.h"
#include "platform/webengine/EngineProcesses.h"
#include "platform/webengine/LocalNetworkProxy.h"
#include "platform/webengine/PageHostWire.h"

namespace platform::webengine {

// Makes every new web view show its pages through the page engine. The engine starts at the
// first page a view loads (or script it runs), never before, so commands that show no page do
// not start it; its start (the page host, its display, its toolkit) must be done by
// `deadline`, as must every wait on it. Where it cannot start (its host missing, no display or no
// temporary folder to be had, no time left), and from the moment it is lost (its host ended,
// faulted, stopped or stopped answering, or its display did), web views show the pages' text
// through the text host, and one log line says why; `fallbackNotice`, when given, is told the
// same line (a command whose log is silenced says it on its standard error).
void installPageEngine(
    std::function<void(const std::string&)> fallbackNotice = nullptr,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// Web views made from now on show nothing (the default), and the notice is not told any more.
void uninstallPageEngine();
// Ends the engine, if it started, and removes everything it made (its host and the engine's
// processes, its display and the display's socket, its private folder, its sweeper), waiting a
// bounded time for each; web views go on with the text host. The process's own end calls it (an
// exit handler does too, for an end that runs them). Main thread.
void endPageEngine();
// The seconds the engine has spent starting what it runs on: itself (until it is ready or was
// given up, at most PageEngine::kStartSeconds), and each page's process (from the page's load
// sent until the engine began it, at most PageEngine::kPageStartSeconds), counted once while
// several start together. It is the machine's cost, not any page's; installPageEngine makes it
// the web views' ui::WebView::engineStartSeconds. Any thread.
double pageEngineStartSeconds();

// Moments of the engine's life at which a test may do something to its host (main thread).
enum class PageEngineStep {
  HostStarted,   // the host runs; it has not said it is ready
  LoadSent,      // a page's load was sent to the host
  ScriptSent,    // a script whose answer is waited for was sent
  PictureAsked,  // a page's picture was asked for
};
// Called at each step with the host's process; null for none.
void setPageEngineStepHookForTesting(std::function<void(PageEngineStep, pid_t host)> hook);

// How the engine's processes under a process are read (engineProcessesUnder unless set).
using ProcessReader = std::function<std::vector<EngineProcess>(pid_t root)>;

// How the engine reaches the machine, in the Environment's pageEngineProbes slot
// (EnvironmentScope::setPageEngineProbes); an empty one (and an empty slot) means the real one.
struct PageEngineProbes {
  // How the host names in the pages' requests are resolved: the system's resolver.
  HostResolver resolveHost;
  // How the engine's processes (under its host) are read for their budgets: from /proc. A
  // process whose memory or CPU time could not be read is not judged on it.
  ProcessReader readProcesses;
  // The page host's program: the engine's own.
  std::string hostProgram = {};
};

// The process's page engine: the browser engine with an ephemeral website data store (nothing
// written under the home or the caches), pages in sandboxed web processes where the machine
// allows it, no pop-up windows, no plug-ins, no downloads. A page's requests that the engine
// would answer with a window, a dialog, a menu or a chooser are refused: no printing, no script
// dialogs (each answered as dismissed), no file, color or option choosers, no context menu, no
// logins, no notifications, no full screen, and every permission denied. Without a display in
// the environment it runs on a virtual one of its own.
//
// The engine runs in the page host, a process the app starts (in a process group of its own, and
// ended with the app however the app ends) and speaks to over a socket; every wait on it is
// bounded, by its own time and the command's deadline. A host that exits, faults, stops or stops
// answering is an ordinary failure: its whole group is killed and reaped, what the engine made
// (its private folder, its display, the display's socket) is removed, and web views go on with
// the text host. What the host says is input like a server's answer: the app acts on nothing it
// could not check itself (the display and its server are the app's own). Main thread unless said
// otherwise.
class PageEngine {
 public:
  // Starts the engine's host on the first call; later calls answer the same engine or the same
  // error. The host gets ready meanwhile: pages asked for before are shown once it is.
  static Result<PageEngine*> shared();

  // A page host on the engine (the view's page is made at its first use).
  std::shared_ptr<ui::WebViewHost> makeHost();

  // The longest the engine may take to start (its display, its host, its toolkit), and never more
  // than half of what is left of the command's time: past it the engine is given up and pages are
  // shown as text. Counted while the process runs (a stop of the app's own is not the engine's).
  static constexpr double kStartSeconds = 12;

  // Whether the engine's host said it is ready (its display and toolkit started).
  bool ready() const;
  // The display the engine draws on (":N": the environment's, or the one the app started, from
  // its start on).
  std::string displayName() const;
  // Whether the engine was given up (its host or its display lost, or its start failed). The
  // pages on show or on their way have then failed (as though their process ended), and every web
  // view goes on with the text host.
  bool displayLost();
  // The host's process (the leader of its group), and the display's server the app started (0
  // when the engine draws on the environment's display). Any thread.
  pid_t hostProcess() const;
  pid_t displayServer() const;
  // The host and the engine's processes known to end with this process, however it ends. Any
  // thread.
  std::set<pid_t> processesEndingWithThisOne() const;

  // The longest wait for a script's answer: past it the page is ended and the answer is "".
  // Scripts asked for while a page loads run once it is in, within the same time. (The scripts
  // the app runs answer within milliseconds.)
  static constexpr double kScriptWaitSeconds = wire::kScriptWaitSeconds;
  // The longest a page may take to load: until its first bytes are in (its process started, its
  // server answered), then to the end of its load (its pictures, styles and scripts). Past either
  // the page is ended and its load fails. Once a page made from markup was ended for what it did
  // (its load, a script, its process's own memory or CPU), the same markup with the same base is
  // not shown again: loading it fails at once with the same error, so a bad creative costs one
  // bound. Other markup, from the same base too, is shown as usual, and a page ended for
  // another's sake (with every page when the engine's network process is ended, or as the
  // largest of the engine's processes) counts against nothing.
  static constexpr double kPageStartSeconds = wire::kPageStartSeconds;
  static constexpr double kPageLoadSeconds = wire::kPageLoadSeconds;
  // The memory any process of the engine may hold (twice it, all together): a process above it,
  // and the largest while they all hold more, is ended from outside within a fraction of a
  // second, with its page (which fails as a load does), or with the pages when it is not a
  // page's own (the network process). So is a process that spins on a core for seconds. The
  // limit in force: platform::Limits::current().pages.processMemoryBytes.
  static std::size_t pageMemoryLimit();
  // The longest wait for the picture of a page.
  static constexpr double kPictureWaitSeconds = wire::kPictureWaitSeconds;

  struct State;

 private:
  explicit PageEngine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::webengine
