#include "platform/webengine/PageEngine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/graphics/Context.h"
#include "platform/net/URLErrors.h"
#include "platform/ui/Window.h"
#include "platform/webengine/EngineProcesses.h"
#include "platform/webengine/LocalNetworkFilter.h"
#include "platform/webengine/ProcessTestSupport.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/VariableScope.h"

namespace platform::webengine {
namespace {

namespace fs = std::filesystem;
using NavigationType = ui::WebViewDelegate::NavigationType;
using ui::Rect;
using ui::WebView;

struct Journal : ui::WebViewDelegate {
  std::vector<std::string> events;
  std::vector<std::pair<std::string, NavigationType>> asked;
  bool shouldStartLoadWithRequest(WebView&, const std::string& url, NavigationType type) override {
    asked.emplace_back(url, type);
    return url.rfind("vvad:", 0) != 0;
  }
  void webViewDidStartLoad(WebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(WebView&) override { events.push_back("finish"); }
  void didFailLoadWithError(WebView&, const Error& e) override {
    events.push_back("fail " + std::to_string(e.code));
  }
  bool askedFor(const std::string& url, NavigationType type) const {
    return std::find(asked.begin(), asked.end(), std::make_pair(url, type)) != asked.end();
  }
};

// The longest wait for a page to load: a limit against a hang only.
constexpr double kLoadSeconds = zvtest::kHangSeconds;

// One engine for every test of the binary.
class PageEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engine starts in a home and a temporary folder of the tests' own, which it must leave
    // as it found them (its private folder aside); a death test's process takes its parent's.
    if (const char* inherited = std::getenv("ZV_PAGE_ENGINE_TEST_FOLDER")) {
      folder() = inherited;
    } else {
      folder() = ::testing::TempDir() + "/page-engine-XXXXXX";
      ASSERT_TRUE(::mkdtemp(folder().data()));
      made() = true;
      ::setenv("ZV_PAGE_ENGINE_TEST_FOLDER", folder().c_str(), 1);
    }
    fs::create_directories(home());
    fs::create_directories(temporary());
    variables().emplace_back(std::make_unique<zvtest::VariableScope>("HOME", home()));
    variables().emplace_back(std::make_unique<zvtest::VariableScope>("TMPDIR", temporary()));
    installPageEngine();
  }
  static std::string& folder() {
    static std::string made;
    return made;
  }
  static std::string home() { return folder() + "/home"; }
  static std::string temporary() { return folder() + "/tmp"; }
  static bool& made() {
    static bool made = false;
    return made;
  }
  static std::vector<std::unique_ptr<zvtest::VariableScope>>& variables() {
    static std::vector<std::unique_ptr<zvtest::VariableScope>> set;
    return set;
  }
  // The engine ends, and the folder goes with what the tests wrote there.
  static void TearDownTestSuite() {
    uninstallPageEngine();
    endPageEngine();
    variables().clear();
    if (!made()) return;
    ::unsetenv("ZV_PAGE_ENGINE_TEST_FOLDER");
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
  }

  void SetUp() override {
    auto engine = PageEngine::shared();
    ASSERT_TRUE(engine) << engine.error().localizedDescription();
    web = std::make_shared<WebView>(Rect{0, 0, 320, 240});
    web->setDelegate(journal);
  }

  // Loads markup and waits for its end.
  void show(const std::string& html, const std::string& base = "http://127.0.0.1:1/") {
    std::size_t before = journal->events.size();
    web->loadHTMLString(html, base);
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return journal->events.size() >= before + 2 && !web->isLoading(); }, kLoadSeconds));
    ASSERT_EQ(journal->events.back(), "finish");
  }

  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<WebView> web;
};

// An ad's page as ad servers write them: its bridge object records what the app's scripts
// asked, with what the control script answers.
const char* kAdPage =
    "<html><body><script>var calls = [];"
    "var vavezaziAd = {"
    "  activate: function() { calls.push('activate ' + AdControl.getAnalogInfo()); },"
    "  sendImpression: function() { calls.push('impression'); } };"
    "</script></body></html>";

TEST_F(PageEngineTest, ScriptsRunInThePageInOrderAndAnswerText) {
  const std::string control = "var AdControl = { getAnalogInfo : function() { return 'a=1';} };";
  // Asked for while the page loads (an interstitial's impression): they run once it is in.
  web->loadHTMLString(kAdPage, "http://127.0.0.1:1/");
  EXPECT_EQ(web->stringByEvaluatingJavaScript(control), "");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("vavezaziAd.activate();"), "");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("vavezaziAd.sendImpression();"), "");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !web->isLoading(); }, zvtest::kHangSeconds));
  EXPECT_EQ(web->stringByEvaluatingJavaScript("calls.join()"), "activate a=1,impression");

  // Once loaded (a banner), at once.
  show(kAdPage);
  EXPECT_EQ(web->stringByEvaluatingJavaScript(control), "");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("vavezaziAd.activate(); calls.join()"),
            "activate a=1");
  const std::pair<std::string, std::string> cases[] = {
      {"6 * 7", "42"},
      {"'text'", "text"},
      {"null", ""},
      {"no.such.thing", ""},
      {"", ""},
      {"String(window.open('http://127.0.0.1:1/'))", "null"},  // no pop-ups
      {"navigator.userAgent", WebView::browserUserAgent()}};
  for (const auto& [script, answer] : cases) {
    EXPECT_EQ(web->stringByEvaluatingJavaScript(script), answer) << script;
  }
  EXPECT_EQ(journal->events, (std::vector<std::string>{"start", "finish", "start", "finish"}));
}

// What is longer than a frame may be is never sent, by either side: a script's answer past it is
// no answer, a page past it is not shown, and the engine goes on with the next request.
TEST_F(PageEngineTest, WhatIsTooLongToSendCostsItsRequestButNotTheEngine) {
  show("<html><body>long</body></html>");
  // Past the bound, or past the script's time on a busy machine: no answer either way.
  const std::string longer = std::to_string((wire::kMaxFrameBytes >> 20) + 1);
  EXPECT_EQ(web->stringByEvaluatingJavaScript("'x'.repeat(" + longer + " * 1024 * 1024)"), "");
  const std::size_t before = journal->events.size();
  web->loadHTMLString(std::string(wire::kMaxFrameBytes, ' '), "http://127.0.0.1:1/");
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] { return journal->events.size() > before && !web->isLoading(); }, kLoadSeconds));
  EXPECT_EQ(journal->events.back(),
            "fail " + std::to_string(net::kURLErrorDataLengthExceedsMaximum));
  EXPECT_FALSE((*PageEngine::shared())->displayLost());
  show("<html><body>after</body></html>");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.body.textContent"), "after");
}

// Taps go through the window's touch path, as the user's finger does.
TEST_F(PageEngineTest, NavigationsAreAskedOfTheDelegateWithTheirType) {
  zvtest::LoopbackServer server;
  zvtest::Reply landing = zvtest::Reply::text("<html><body>landing</body></html>");
  landing.contentType = "text/html";
  server.on("GET", "/landing", landing);
  auto window = std::make_shared<ui::Window>(Rect{0, 0, 320, 240});
  window->addSubview(web);
  show(
      "<html><body style='margin:0'>"
      "<a id='ad' href='vvad://open_link?u=1' style='display:block;height:50px'>ad</a>"
      "<a href='file:///etc/hostname' style='display:block;height:50px'>file</a>"
      "<a href='" +
      server.url("/landing") +
      "' style='display:block;height:50px'>web</a>"
      "</body></html>");
  journal->asked.clear();

  // A script's navigation, also when it clicks a link itself.
  web->stringByEvaluatingJavaScript("window.location = 'vvad://close'");
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return journal->asked.size() == 1; }, zvtest::kHangSeconds));
  web->stringByEvaluatingJavaScript("document.getElementById('ad').click()");
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return journal->asked.size() == 2; }, zvtest::kHangSeconds));
  EXPECT_TRUE(journal->askedFor("vvad://close", NavigationType::Other));
  EXPECT_TRUE(journal->askedFor("vvad://open_link?u=1", NavigationType::Other));

  // A tap on a link; a local file is refused without asking.
  window->tap({100, 25});
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return journal->asked.size() == 3; }, zvtest::kHangSeconds));
  EXPECT_TRUE(journal->askedFor("vvad://open_link?u=1", NavigationType::LinkClicked));
  window->tap({100, 75});
  window->tap({100, 125});
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return journal->events.size() == 4; }, zvtest::kHangSeconds));
  EXPECT_EQ(journal->asked.back(),
            std::make_pair(server.url("/landing"), NavigationType::LinkClicked));
  EXPECT_EQ(journal->asked.size(), 4u);
  EXPECT_EQ(journal->events, (std::vector<std::string>{"start", "finish", "start", "finish"}));
  EXPECT_EQ(web->currentURL(), server.url("/landing"));
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.body.textContent"), "landing");
  EXPECT_TRUE(web->canGoBack());

  // Only web pages load.
  web->loadRequest("file:///etc/hostname");
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return journal->events.size() == 6; }, zvtest::kHangSeconds));
  EXPECT_EQ(journal->events.back(), "fail " + std::to_string(kURLErrorUnsupportedURL));
}

// A picture 40 pixels wide.
zvtest::Reply svgPicture() {
  zvtest::Reply picture = zvtest::Reply::text(
      "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
      "<rect width='40' height='30' fill='blue'/></svg>");
  picture.contentType = "image/svg+xml";
  return picture;
}

TEST_F(PageEngineTest, PagesLoadWebPicturesButNoLocalFiles) {
  zvtest::LoopbackServer server;
  const zvtest::Reply picture = svgPicture();
  server.on("GET", "/picture.svg", picture);
  const std::string local = ::testing::TempDir() + "/local.svg";
  {
    std::ofstream file(local);
    file << picture.body;
  }
  show("<html><body><img id='web' src='/picture.svg'><img id='local' src='file://" + local +
           "'></body></html>",
       server.url("/ad/"));
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.getElementById('web').naturalWidth"), "40");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.getElementById('local').naturalWidth"),
            "0");
}

// The host names of a page's requests are resolved by the engine's own resolver, not by the
// engine's network process: a name standing for a local address is reached only when the app
// loaded the page from it.
TEST_F(PageEngineTest, NamesOfLocalAddressesAreReachedOnlyAsThePagesOwnOrigin) {
  zvtest::LoopbackServer own;
  zvtest::LoopbackServer other;
  own.on("GET", "/picture.svg", svgPicture());
  other.on("GET", "/picture.svg", svgPicture());
  {
    platform::EnvironmentScope environment;
    environment.setPageEngineProbes(std::make_shared<PageEngineProbes>(PageEngineProbes{
        resolverOf({{"ads.test", {"127.0.0.1"}}, {"service.test", {"127.0.0.1"}}}), nullptr}));
    show("<html><body><img id='own' src='/picture.svg'><img id='other' src='http://service.test:" +
             std::to_string(other.port()) + "/picture.svg'></body></html>",
         "http://ads.test:" + std::to_string(own.port()) + "/ad/");
  }
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.getElementById('own').naturalWidth"), "40");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.getElementById('other').naturalWidth"),
            "0");
  EXPECT_EQ(other.requestCount(), 0u);
}

// A page whose script never ends is ended; the same markup is not shown again, while other
// markup from the same base (another creative of the same ad server) is.
TEST_F(PageEngineTest, AScriptThatNeverEndsCostsABoundedWaitAndItsPage) {
  const std::string looping = "http://127.0.0.1:2/";
  const std::string markup = "<html><body>looping</body></html>";
  show(markup, looping);
  // Bounded: the script's wait ends it (the test would not end without).
  EXPECT_EQ(web->stringByEvaluatingJavaScript("while (true) {}"), "");
  // The same markup again fails at once, without a page.
  auto log = std::make_optional<zvtest::LogCapture>();
  web->loadHTMLString(markup, looping);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !web->isLoading(); }, zvtest::kHangSeconds));
  auto lines = log->texts();
  log.reset();
  // With the error that ended it: its time, or its CPU budget first on a busy machine.
  const std::set<std::string> ended = {"fail " + std::to_string(kURLErrorTimedOut),
                                       "fail " + std::to_string(kURLErrorNetworkConnectionLost)};
  EXPECT_TRUE(ended.count(journal->events.back())) << journal->events.back();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("is not shown again"), std::string::npos) << lines[0];
  show("<html><body>next</body></html>", looping);
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.body.textContent"), "next");
  // Markup without a web base is its own source: other markup without one still shows.
  show("<html><body>looping, no base</body></html>", "");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("while (true) {}"), "");
  show("<html><body>no base</body></html>", "");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.body.textContent"), "no base");

  // A page that takes memory without end loses its process once past the limit, ended from
  // outside rather than by a script's wait.
  log.emplace();
  show(
      "<html><body><script>var kept = []; function grow() {"
      "  kept.push(new Float64Array(1 << 20).fill(1)); setTimeout(grow, 20); } grow();"
      "</script></body></html>",
      "http://127.0.0.1:3/");
  // Waited for as the view hears of it: a script asking meanwhile would have its own time,
  // which a busy machine may pass, and end the page itself.
  const std::size_t shown = journal->events.size();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return journal->events.size() > shown; },
                                       zvtest::kHangSeconds));
  EXPECT_EQ(web->stringByEvaluatingJavaScript("kept.length"), "");
  lines = log->texts();
  log.reset();
  ASSERT_EQ(lines.size(), 1u);
  // Past its memory, or past its CPU first on a busy machine.
  EXPECT_EQ(lines[0].rfind("page engine: a page's process ", 0), 0u) << lines[0];
  show("<html><body>after</body></html>");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.body.textContent"), "after");
}

// What a page asks for that the engine would answer with a window, a dialog, a menu or a chooser
// is refused by the app, at once: the page goes on (it sets `window.answer` after its request)
// and the main loop is never held. The engine's own print dialog, for one, runs a loop of its
// own that no deadline of the app could end.
TEST_F(PageEngineTest, RequestsForWindowsDialogsAndChoosersAreRefused) {
  zvtest::LoopbackServer server;
  zvtest::Reply login = zvtest::Reply::text(
      "<html><body><script>window.answer = 'no login';</script></body></html>", 401);
  login.contentType = "text/html";
  login.headers.push_back({"WWW-Authenticate", "Basic realm=\"ads\""});
  server.on("GET", "/login", login);
  auto window = std::make_shared<ui::Window>(Rect{0, 0, 320, 240});
  window->addSubview(web);
  const std::string picker =
      "<select id='s' style='position:absolute;left:0;top:0;width:320px;height:120px'>"
      "<option>a</option><option>b</option></select>";
  struct Case {
    std::string name;
    std::string markup;  // "" for the page that asks for a login
    std::string script;  // run once the page is in (after the tap, if any)
    std::string answer;
    bool tap = false;
  };
  const Case cases[] = {
      {"print on load", "<script>print(); window.answer = 'printed';</script>", "", "printed"},
      {"print later",
       "<script>setTimeout(function() { print(); window.answer = 'printed'; }, 200);"
       "</script>",
       "", "printed"},
      {"print from the app's script", "", "print(); window.answer = 'printed';", "printed"},
      {"dialogs", "", "alert('a'); window.answer = confirm('b') + ' ' + prompt('c', 'd');",
       "false null"},
      {"a file chooser", "",
       "var f = document.createElement('input'); f.type = 'file'; document.body.appendChild(f);"
       "f.click(); window.answer = 'chosen';",
       "chosen"},
      {"a color chooser", "",
       "var c = document.createElement('input'); c.type = 'color'; document.body.appendChild(c);"
       "c.click(); window.answer = 'chosen';",
       "chosen"},
      {"an option menu", picker, "window.answer = 'chosen';", "chosen", true},
      {"notifications", "",
       "Notification.requestPermission().then(function(p) { window.answer = p; });", "denied"},
      {"the place", "",
       "navigator.geolocation.getCurrentPosition(function() { window.answer = 'here'; },"
       "  function(e) { window.answer = 'refused ' + e.code; });",
       "refused 1"},
      {"full screen", "",
       "try { document.documentElement.requestFullscreen(); } catch (e) {}"
       "window.answer = document.fullscreenElement ? 'full' : 'not full';",
       "not full"},
  };
  // A request left for a user to answer would hold the page, or the main loop, for good: each
  // answer comes within a wait generous for a busy machine.
  constexpr double kAnswerSeconds = zvtest::kHangSeconds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show("<html><body>" + c.markup + "</body></html>");
    if (c.tap) window->tap({100, 60});
    web->stringByEvaluatingJavaScript(c.script);
    std::string answer;
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] {
          answer = web->stringByEvaluatingJavaScript("window.answer");
          return !answer.empty();
        },
        kAnswerSeconds));
    EXPECT_EQ(answer, c.answer);
  }
  // A server asking for a login gets none: the load ends.
  const std::size_t before = journal->events.size();
  web->loadRequest(server.url("/login"));
  EXPECT_TRUE(RunLoop::main().runUntil(
      [&] { return journal->events.size() >= before + 2 && !web->isLoading(); }, kAnswerSeconds));
}

// The watcher judges a process on readings it made only: a reading that failed is none (not a
// zero CPU time that makes a long-lived process look as if it spun), and a process it holds no
// handle on is never sent a signal (its number may be another's by now). Two stand-ins among
// the engine's processes: a long-lived network process whose every other reading fails, and a
// page's process over its memory read without a handle.
TEST_F(PageEngineTest, TheWatcherEndsProcessesOnReadingsItMadeOnly) {
  auto log = std::make_optional<zvtest::LogCapture>();
  const auto spawnSleeper = [] {
    pid_t pid = 0;
    char program[] = "sleep";
    char seconds[] = "60";
    char* arguments[] = {program, seconds, nullptr};
    return ::posix_spawnp(&pid, "sleep", nullptr, nullptr, arguments, environ) == 0 ? pid : 0;
  };
  const pid_t longLived = spawnSleeper();
  const pid_t unheld = spawnSleeper();
  ASSERT_GT(longLived, 0);
  ASSERT_GT(unheld, 0);
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, longLived, 0));
  ASSERT_GE(handle, 0);
  auto held = std::make_shared<const int>(handle);
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto environment = std::make_unique<platform::EnvironmentScope>();
  environment->setPageEngineProbes(std::make_shared<PageEngineProbes>(PageEngineProbes{
      nullptr, [reads, held, longLived, unheld](pid_t root) {
        auto processes = engineProcessesUnder(root);
        const bool fails = ++*reads % 2 == 1;
        EngineProcess network{longLived, "WebKitNetworkProcess", std::nullopt, std::nullopt, held};
        if (!fails) {
          network.memoryBytes = std::size_t{10} << 20;
          network.cpuSeconds = 1000;  // long-lived, idle now
        }
        processes.push_back(network);
        processes.push_back({unheld, "WebKitWebProcess", std::size_t{64} << 30, 0.0, nullptr});
        return processes;
      }}));
  show("<html><body>still here</body></html>");
  // Past the CPU window (the watcher reads no more often than every 50 ms): nothing was ended.
  constexpr int kReadsPastTheWindow = 80;
  RunLoop::main().runUntil([&] { return reads->load() >= kReadsPastTheWindow; }, 120);
  environment.reset();
  std::vector<std::string> lines;
  for (auto& line : log->texts())
    if (line.rfind("page engine:", 0) == 0) lines.push_back(std::move(line));
  log.reset();
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.body.textContent"), "still here");
  EXPECT_EQ(journal->events, (std::vector<std::string>{"start", "finish"}));
  EXPECT_GE(reads->load(), kReadsPastTheWindow);
  for (const pid_t pid : {longLived, unheld}) {
    EXPECT_FALSE(processEnded(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(handle);
  for (const auto& line : lines) EXPECT_EQ(line.find("ended"), std::string::npos) << line;
}

// A page ended for another's sake counts against nothing: when the network process (which every
// page shares) is ended for its memory, every page goes with it, and the same markup shows again.
TEST_F(PageEngineTest, APageEndedForAnothersSakeShowsAgain) {
  const std::string innocent = "<html><body>innocent</body></html>";
  show(innocent, "http://127.0.0.1:5/");
  // The network process of the moment reads as far over its memory.
  auto network = std::make_shared<std::atomic<pid_t>>(0);
  auto environment = std::make_unique<platform::EnvironmentScope>();
  environment->setPageEngineProbes(std::make_shared<PageEngineProbes>(
      PageEngineProbes{nullptr, [network](pid_t root) {
                         auto processes = engineProcessesUnder(root);
                         for (auto& process : processes) {
                           if (process.name.rfind("WebKitNetwork", 0) != 0) continue;
                           pid_t expected = 0;
                           network->compare_exchange_strong(expected, process.pid);
                           if (process.pid == network->load())
                             process.memoryBytes = std::size_t{64} << 30;
                         }
                         return processes;
                       }}));
  const bool ended =
      RunLoop::main().runUntil([&] { return journal->events.size() >= 3; }, zvtest::kHangSeconds);
  environment.reset();
  ASSERT_TRUE(ended);
  EXPECT_EQ(journal->events.back(), "fail " + std::to_string(kURLErrorNetworkConnectionLost));
  show(innocent, "http://127.0.0.1:5/");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.body.textContent"), "innocent");
}

// What a page waits for before the engine begins it (its process's start, held up here as on a
// busy machine) is the engine's start, not the page's; what the page takes once begun is its own.
TEST_F(PageEngineTest, APagesProcessStartCountsAsTheEnginesStartAndThePagesOwnTimeDoesNot) {
  // A page whose server answers once let: the page's own time, as an ad server's slowness is.
  zvtest::LoopbackServer server;
  zvtest::Reply slow = zvtest::Reply::text("<html><body>slow</body></html>");
  slow.contentType = "text/html";
  slow.hold = true;
  server.on("GET", "/slow", slow);
  show("<p>the engine runs</p>");
  auto other = std::make_shared<WebView>(Rect{0, 0, 320, 240});  // a page of its own to start
  pid_t stopped = 0;
  setPageEngineStepHookForTesting([&](PageEngineStep step, pid_t host) {
    if (step != PageEngineStep::LoadSent || stopped != 0) return;
    stopped = host;
    ::kill(host, SIGSTOP);
  });
  double before = pageEngineStartSeconds();
  other->loadHTMLString("<p>held</p>", "http://127.0.0.1:1/");
  RunLoop::main().runUntil([] { return false; }, 2);
  setPageEngineStepHookForTesting(nullptr);
  ASSERT_GT(stopped, 0);
  ::kill(stopped, SIGCONT);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !other->isLoading(); }, kLoadSeconds));
  EXPECT_GE(pageEngineStartSeconds() - before, 1.9);

  other->loadRequest(server.url("/slow"));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !server.requests().empty(); }, kLoadSeconds));
  RunLoop::main().runUntil([] { return false; }, 1);  // the engine's word that it began is in
  before = pageEngineStartSeconds();
  RunLoop::main().runUntil([] { return false; }, 2);
  EXPECT_LT(pageEngineStartSeconds() - before, 0.1);
  server.releaseHeldReplies();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !other->isLoading(); }, kLoadSeconds));
}

TEST_F(PageEngineTest, NothingIsKeptUnderTheHome) {
  zvtest::LoopbackServer server;
  zvtest::Reply page = zvtest::Reply::text(
      "<html><body><script>localStorage.setItem('seen', '1');"
      "document.cookie = 'visitor=1; max-age=86400';</script>stored</body></html>");
  page.contentType = "text/html";
  page.headers.push_back({"Set-Cookie", "session=1; Max-Age=86400"});
  server.on("GET", "/store", page);
  web->loadRequest(server.url("/store"));
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return journal->events.size() == 2; }, zvtest::kHangSeconds));
  EXPECT_EQ(journal->events.back(), "finish");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("localStorage.getItem('seen')"), "1");
  std::vector<std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(home())) {
    kept.push_back(entry.path().string());
  }
  EXPECT_EQ(kept, std::vector<std::string>{});
}

// What the engine writes for a while (its request rules on their way) goes in its private
// folder, which goes with the process, never beside it in the temporary folder.
TEST_F(PageEngineTest, TheEnginesTemporaryFilesStayInItsPrivateFolder) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, temporary().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  show("<html><body>rules of its own</body></html>", "http://127.0.0.1:4/");  // new rules made
  std::vector<std::string> created;
  alignas(inotify_event) char events[4096];
  for (ssize_t size; (size = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      created.emplace_back(event->len ? event->name : "");
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(created, std::vector<std::string>{});
}

TEST_F(PageEngineTest, TheViewDrawsThePagesPicture) {
  show(
      "<html><body style='margin:0;background:#00ff00'>"
      "<div style='width:100px;height:100px;background:#ff0000'></div></body></html>");
  graphics::Context ctx(ui::Size{320, 240});
  web->drawRect(ctx, web->bounds());
  auto picture = ctx.image();
  auto red = picture.pixel(50, 50);
  auto green = picture.pixel(200, 200);
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.g, 50);
  EXPECT_GT(green.g, 200);
  EXPECT_LT(green.r, 50);
}

// A creative that sends its page elsewhere on its own, to a page that never ends its load, is
// counted as ended all the same: the same markup fails at once when it comes again, without a
// page, rather than being shown, counted and ended again.
TEST_F(PageEngineTest, ACreativeEndedWhereItWentOnItsOwnIsNotShownAgain) {
  zvtest::LoopbackServer server;
  zvtest::Reply loop =
      zvtest::Reply::text("<html><body><script>while (true) {}</script></body></html>");
  loop.contentType = "text/html";
  server.on("GET", "/loop", loop);
  const std::string markup =
      "<html><body><script>onload = function() { setTimeout(function() { location = '" +
      server.url("/loop") + "'; }, 0); };</script>going</body></html>";
  show(markup, server.url("/ad/"));
  // The page it went to is ended: its time, or its CPU budget first on a busy machine.
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return journal->events.size() >= 4; }, zvtest::kHangSeconds));
  const std::set<std::string> ended = {"fail " + std::to_string(kURLErrorTimedOut),
                                       "fail " + std::to_string(kURLErrorNetworkConnectionLost)};
  EXPECT_EQ(journal->events[2], "start");
  EXPECT_TRUE(ended.count(journal->events[3])) << journal->events[3];
  auto log = std::make_optional<zvtest::LogCapture>();
  web->loadHTMLString(markup, server.url("/ad/"));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !web->isLoading(); }, zvtest::kHangSeconds));
  const auto lines = log->texts();
  log.reset();
  EXPECT_TRUE(ended.count(journal->events.back())) << journal->events.back();
  EXPECT_EQ(std::count(journal->events.begin(), journal->events.end(), "finish"), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("is not shown again"), std::string::npos) << lines[0];
  EXPECT_EQ(server.requestCount(), 1u);  // the looping page was asked for once
}

// A process that shows a busy page and is then killed: the page's process, the network process
// and the sandbox's go within a second all the same (they would linger for seconds on their
// own). The same holds for a normal exit, whose cleanup is the same watch.
TEST_F(PageEngineTest, TheEnginesProcessesEndWithTheProcessHoweverItEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = folder() + "/engine-processes";
  EXPECT_EXIT(
      {
        show(
            "<html><body><script>setTimeout(function() { while (true) {} }, 0);</script>"
            "</body></html>");
        auto engine = PageEngine::shared();
        std::set<pid_t> running;
        RunLoop::main().runUntil(
            [&] {
              running.clear();
              for (const auto& process : engineProcessesUnder(::getpid())) {
                running.insert(process.pid);
              }
              auto watched = (*engine)->processesEndingWithThisOne();
              return !running.empty() &&
                     std::includes(watched.begin(), watched.end(), running.begin(), running.end());
            },
            zvtest::kHangSeconds);
        std::ofstream file(list);
        for (pid_t pid : running) file << pid << "\n";
        file.close();
        ::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  std::ifstream file(list);
  std::vector<pid_t> pids;
  for (pid_t pid; file >> pid;) pids.push_back(pid);
  EXPECT_GE(pids.size(), 2u);  // a page's process and the network process at least
  const auto deadline = zvtest::hangDeadline();
  auto allEnded = [&] { return std::all_of(pids.begin(), pids.end(), processEnded); };
  while (!allEnded() && std::chrono::steady_clock::now() < deadline) {
    RunLoop::main().runUntil([] { return false; }, 0.02);
  }
  EXPECT_TRUE(allEnded());
}

TEST(LocalNetworkFilterTest, LocalOriginsAreKnownWhateverTheirForm) {
  struct Case {
    std::string url;
    std::optional<std::string> origin;
    bool local;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8765/ads/", "http://127.0.0.1:8765", true},
      {"HTTP://User@LocalHost:80/x", "http://localhost", true},
      {"https://printer.localhost/", "https://printer.localhost", true},
      {"http://10.1.2.3/", "http://10.1.2.3", true},
      {"http://172.16.0.1/", "http://172.16.0.1", true},
      {"http://172.32.0.1/", "http://172.32.0.1", false},
      {"http://192.168.1.1:443/", "http://192.168.1.1:443", true},
      {"https://169.254.169.254/latest", "https://169.254.169.254", true},
      {"http://[::1]:8080/", "http://[::1]:8080", true},
      {"http://[fd00::1]/", "http://[fd00::1]", true},
      {"https://ads.example.com/", "https://ads.example.com", false},
      {"https://10.example.com/", "https://10.example.com", false},
      {"about:blank", std::nullopt, false},
      {"file:///etc/passwd", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto origin = webOriginOf(c.url);
    EXPECT_EQ(origin, c.origin);
    EXPECT_EQ(origin && isLocalNetworkOrigin(*origin), c.local);
  }
  // The origins let through are matched as written, not as patterns.
  EXPECT_NE(localNetworkRules({"http://127.0.0.1:8765"})
                .find(R"("url-filter":"^http://127\\.0\\.0\\.1:8765[/?#]")"),
            std::string::npos);
}

}  // namespace
}  // namespace platform::webengine
