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

namespace platform::webengine {

// Makes every new web view show its pages through the page engine. The engine starts at the
// first page a view loads (or script it runs), never before, so commands that show no page do
// not load it; its display's start waits at most until `startDeadline`. Where it cannot start
// (its libraries missing, no display or no temporary folder to be had, no time left), and from
// the moment it is lost (its display's server killed, or its library failing because one of its
// processes died as it started), web views show the pages' text through the text host, and one
// log line says why; `fallbackNotice`, when given, is told the same line (a command whose log is
// silenced says it on its standard error). A call the engine failed in is left and made again
// on the text host: the loss is never a signal in the process.
void installPageEngine(
    std::function<void(const std::string&)> fallbackNotice = nullptr,
    std::optional<std::chrono::steady_clock::time_point> startDeadline = std::nullopt);
// Web views made from now on show nothing (the default), and the notice is not told any more.
void uninstallPageEngine();

// Steps of the engine's start and of a page's, at which a test may end what the engine runs on.
enum class PageEngineStep {
  DisplayStarted,  // its display answers; the toolkit is not started yet
  ToolkitStarted,
  ContextMade,  // the engine's context and settings are made: the start is done
  ViewMade,     // a page's view is made, before its first load
  LoadStarted,  // the engine was asked for a page
};
// Called at each step (main thread); null for none.
void setPageEngineStepHookForTesting(std::function<void(PageEngineStep)> hook);

// How the engine's processes under a process are read (engineProcessesUnder unless set).
using ProcessReader = std::function<std::vector<EngineProcess>(pid_t root)>;

// How the engine reaches the machine, in the Environment's pageEngineProbes slot
// (EnvironmentScope::setPageEngineProbes); an empty one (and an empty slot) means the real one.
struct PageEngineProbes {
  // How the host names in the pages' requests are resolved: the system's resolver.
  HostResolver resolveHost;
  // How the engine's processes are read for their budgets: from /proc. A process whose memory or
  // CPU time could not be read is not judged on it.
  ProcessReader readProcesses;
};

// The process's page engine: the browser engine with an ephemeral website data store (nothing
// written under the home or the caches), pages in sandboxed web processes where the machine
// allows it, no pop-up windows, no plug-ins, no downloads. A page's requests that the engine
// would answer with a window, a dialog, a menu or a chooser are refused: no printing, no script
// dialogs (each answered as dismissed), no file, color or option choosers, no context menu, no
// logins, no notifications, no full screen, and every permission denied. Without a display in
// the environment it runs on a virtual one of its own. Every call of the engine happens on the
// main thread; the main run loop drives the engine's events while any page host lives, and waits
// for the engine (a script, a picture) are bounded. Main thread.
class PageEngine {
 public:
  // Starts the engine on the first call; later calls answer the same engine or the same error.
  static Result<PageEngine*> shared();

  // A page host on the engine (the view's page is made at its first use).
  std::shared_ptr<ui::WebViewHost> makeHost();

  // The display the engine draws on (":N").
  const std::string& displayName() const;
  // Whether the engine was given up: its display is gone, or its library failed. The pages on
  // show or on their way have then failed (as though their process ended), and every web view
  // goes on with the text host. Main thread.
  bool displayLost();
  // The real time the engine took to start (its display, the toolkit, its context): 0 until the
  // first page asked for it. Time a command spends waiting for it is the machine's, not a page's.
  // Any thread.
  static double startSeconds();

  // The engine's processes (web, network, sandbox) known to end with this process, however it
  // ends; a new one joins them within a fraction of a second. Any thread.
  std::set<pid_t> processesEndingWithThisOne() const;

  // The longest wait for a script's answer: past it the page is ended and the answer is "".
  // Scripts asked for while a page loads run once it is in, within the same time. (The scripts
  // the app runs answer within milliseconds.)
  static constexpr double kScriptWaitSeconds = 2;
  // The longest a page may take to load: until its first bytes are in (its process started, its
  // server answered), then to the end of its load (its pictures, styles and scripts). Past either
  // the page is ended and its load fails. Once a page made from markup was ended for what it did
  // (its load, a script, its process's own memory or CPU), the same markup with the same base is
  // not shown again: loading it fails at once with the same error, so a bad creative costs one
  // bound. Other markup, from the same base too, is shown as usual, and a page ended for
  // another's sake (with every page when the engine's network process is ended, or as the
  // largest of the engine's processes) counts against nothing.
  static constexpr double kPageStartSeconds = 10;
  static constexpr double kPageLoadSeconds = 2;
  // The memory any process of the engine may hold (twice it, all together): a process above it,
  // and the largest while they all hold more, is ended from outside within a fraction of a
  // second, with its page (which fails as a load does), or with the pages when it is not a
  // page's own (the network process). So is a process that spins on a core for seconds. The
  // limit in force: platform::Limits::current().pages.processMemoryBytes.
  static std::size_t pageMemoryLimit();
  // The longest wait for the picture of a page.
  static constexpr double kPictureWaitSeconds = 3;

  struct State;

 private:
  explicit PageEngine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::webengine
