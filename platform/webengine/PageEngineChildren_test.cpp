// The page host, or its display's server, killed, faulted or stopped at each step of a page's
// life: the calls end within the command's deadline, the process goes on showing pages as text
// with one line saying why, and nothing of the host is left (no process alive, stopped or
// unreaped, no private folder, no lock or socket of its display). Each case runs in a process of
// its own (the engine is one per process).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/WebView.h"
#include "platform/webengine/HeadlessDisplay.h"
#include "platform/webengine/PageEngine.h"
#include "platform/webengine/ProcessTestSupport.h"
#include "testing/HangLimit.h"

namespace platform::webengine {
namespace engine_children {

namespace fs = std::filesystem;
using ui::Rect;
using ui::WebView;

// The command's deadline in each case, and the room past it for what runs after (the pages shown
// as text, the cleanup) on a busy machine.
constexpr double kDeadlineSeconds = 10;
constexpr double kRoomSeconds = 15;

// The processes under `pid` (its children, theirs, ...).
std::set<pid_t> descendantsOf(pid_t pid) {
  std::set<pid_t> found;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      found.insert(child);
      found.merge(descendantsOf(child));
    }
  }
  return found;
}

// Whether a display's lock in the machine's folder names the server.
bool lockNames(pid_t server) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/tmp", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".X", 0) != 0 || name.find("-lock") == std::string::npos) continue;
    std::ifstream lock(entry.path());
    pid_t owner = 0;
    if (server > 0 && lock >> owner && owner == server) return true;
  }
  return false;
}

struct Journal : ui::WebViewDelegate {
  std::vector<std::string> events;
  void webViewDidFinishLoad(WebView&) override { events.push_back("finish"); }
  void didFailLoadWithError(WebView&, const Error& e) override {
    events.push_back("fail " + std::to_string(e.code));
  }
};

enum class Target { Host, Display };

struct Case {
  Target target;
  int signal;
  PageEngineStep step;
};

std::string nameOf(const Case& c) {
  const char* steps[] = {"the host's start", "a load", "a script", "a picture"};
  return std::string(c.target == Target::Host ? "host" : "display") + " " + strsignal(c.signal) +
         " at " + steps[static_cast<int>(c.step)];
}

// In the case's own process: shows a page, runs a script and draws it while `c` happens, then
// shows another; exits 0 when everything went as it should, else says what did not.
[[noreturn]] void runCase(const Case& c) {
  ::alarm(zvtest::kHangSeconds);  // a case that hangs ends, and fails
  ::unsetenv("DISPLAY");
  std::string temporary = ::testing::TempDir() + "/engine-children-XXXXXX";
  if (!::mkdtemp(temporary.data())) std::_Exit(2);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  std::vector<std::string> problems;
  std::vector<std::string> lines;
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(kDeadlineSeconds));
  installPageEngine([&](const std::string& line) { lines.push_back(line); }, deadline);
  // What the host runs when the case happens: all of it must go.
  std::set<pid_t> hosted;
  pid_t server = 0;
  setPageEngineStepHookForTesting([&](PageEngineStep step, pid_t host) {
    if (step != c.step) return;
    hosted = descendantsOf(host);
    hosted.insert(host);
    if (step != PageEngineStep::HostStarted) server = (*PageEngine::shared())->displayServer();
    ::kill(c.target == Target::Host ? host : server, c.signal);
  });
  auto engine = PageEngine::shared();
  if (!engine) std::_Exit(3);
  RunLoop::main().runUntil([&] { return (*engine)->ready() || (*engine)->displayLost(); },
                           zvtest::kHangSeconds);
  const pid_t host = (*engine)->hostProcess();

  auto journal = std::make_shared<Journal>();
  auto web = std::make_shared<WebView>(Rect{0, 0, 320, 240});
  web->setDelegate(journal);
  const auto show = [&](const std::string& text) {
    const std::size_t before = journal->events.size();
    web->loadHTMLString("<html><body>" + text + "</body></html>", "http://127.0.0.1:1/");
    RunLoop::main().runUntil([&] { return journal->events.size() > before && !web->isLoading(); },
                             zvtest::kHangSeconds);
    return journal->events.size() > before ? journal->events.back() : std::string();
  };
  show("first");
  web->stringByEvaluatingJavaScript("6 * 7");
  graphics::Context ctx(ui::Size{320, 240});
  web->drawRect(ctx, web->bounds());
  if (!RunLoop::main().runUntil([&] { return (*engine)->displayLost(); }, zvtest::kHangSeconds)) {
    problems.push_back("the loss was not noticed");
  }
  if (std::chrono::steady_clock::now() - began >
      std::chrono::duration<double>(kDeadlineSeconds + kRoomSeconds)) {
    problems.push_back("the calls did not end within the deadline");
  }
  // The next page is shown as text, and one line said why.
  if (show("second") != "finish" || web->host()->pageText() != "second") {
    problems.push_back("the second page was not shown as text");
  }
  if (lines.size() != 1) problems.push_back(std::to_string(lines.size()) + " lines said why");

  // Nothing of the host is left: every process it ran ended, the host itself reaped, its private
  // folder and its display's lock removed.
  const auto nothingLeft = [&] {
    for (pid_t pid : hosted) {
      if (!processEnded(pid)) return false;
    }
    siginfo_t info{};
    const bool reaped =
        ::waitid(P_PID, static_cast<id_t>(host), &info, WEXITED | WNOHANG | WNOWAIT) != 0;
    return reaped && fs::is_empty(temporary) && !lockNames(server);
  };
  if (!RunLoop::main().runUntil(nothingLeft, zvtest::kHangSeconds)) {
    problems.push_back("something of the host was left");
  }
  for (const auto& problem : problems) std::fprintf(stderr, "%s; ", problem.c_str());
  std::fflush(stderr);
  fs::remove_all(temporary);
  std::_Exit(problems.empty() ? 0 : 1);
}

TEST(PageEngineChildrenTest, AHostLostAtAnyStepEndsItsCallsAndLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<Case> cases;
  const PageEngineStep steps[] = {PageEngineStep::HostStarted, PageEngineStep::LoadSent,
                                  PageEngineStep::ScriptSent, PageEngineStep::PictureAsked};
  for (const int signal : {SIGKILL, SIGSTOP}) {
    for (const auto step : steps) cases.push_back({Target::Host, signal, step});
  }
  // A fault. Once the host has handled a script's answer, the engine's script runtime takes a
  // SIGSEGV that is only sent (not a fault of its own) and the host goes on answering: there the
  // fault is an abort, as the toolkit ends on its own errors.
  for (const auto step :
       {PageEngineStep::HostStarted, PageEngineStep::LoadSent, PageEngineStep::ScriptSent}) {
    cases.push_back({Target::Host, SIGSEGV, step});
  }
  cases.push_back({Target::Host, SIGABRT, PageEngineStep::PictureAsked});
  // The display stopped while a page loads (the toolkit waits on it for good), or killed.
  cases.push_back({Target::Display, SIGSTOP, PageEngineStep::LoadSent});
  cases.push_back({Target::Display, SIGKILL, PageEngineStep::LoadSent});
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c));
    EXPECT_EXIT(runCase(c), ::testing::ExitedWithCode(0), "");
  }
}

// In a process of its own: starts the engine, writes down its host and display server, and is
// killed outright, so that none of its own clean-up runs.
[[noreturn]] void runKilledApp(const std::string& temporary, const std::string& told) {
  ::alarm(zvtest::kHangSeconds);
  ::unsetenv("DISPLAY");
  ::setenv("TMPDIR", temporary.c_str(), 1);
  installPageEngine();
  auto engine = PageEngine::shared();
  if (!engine) std::_Exit(3);
  if (!RunLoop::main().runUntil([&] { return (*engine)->ready(); }, zvtest::kHangSeconds))
    std::_Exit(4);
  const std::string display = (*engine)->displayName();
  const int number = display.size() > 1 ? std::atoi(display.c_str() + 1) : -1;
  const auto socket = displaySocketIdentity(number);
  std::ofstream(told) << (*engine)->hostProcess() << ' ' << (*engine)->displayServer() << ' '
                      << number << ' ' << (socket ? socket->inode : 0) << '\n';
  ::kill(::getpid(), SIGKILL);
  std::_Exit(5);
}

// An app killed outright (or crashed) cleans up nothing: what its host left in the machine's
// folders (the private folder, the display's lock and socket) is removed all the same, once the
// host and its display's server have ended with the app.
TEST(PageEngineChildrenTest, AnAppKilledOutrightLeavesNothingOfItsHostBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The case's process runs this test again up to its statement: it takes the folder made here.
  const char* kFolderVariable = "ZV_KILLED_APP_FOLDER";
  std::string base = ::testing::TempDir() + "/engine-killed-XXXXXX";
  if (const char* made = std::getenv(kFolderVariable))
    base = made;
  else
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
  ::setenv(kFolderVariable, base.c_str(), 1);
  const std::string temporary = base + "/tmp";
  const std::string told = base + "/told";
  fs::create_directory(temporary);
  EXPECT_EXIT(runKilledApp(temporary, told), ::testing::KilledBySignal(SIGKILL), "");
  ::unsetenv(kFolderVariable);
  pid_t host = 0;
  pid_t server = 0;
  int number = -1;
  ino_t socket = 0;
  std::ifstream(told) >> host >> server >> number >> socket;
  ASSERT_GT(host, 0);
  ASSERT_GT(server, 0);
  ASSERT_GE(number, 0);
  ASSERT_NE(socket, 0u);
  // The display's socket the server made (another server may have made its own there since).
  const auto socketLeft = [&] {
    const auto now = displaySocketIdentity(number);
    return now && now->inode == socket;
  };
  const auto nothingLeft = [&] {
    return processEnded(host) && processEnded(server) && fs::is_empty(temporary) &&
           !lockNames(server) && !socketLeft();
  };
  const auto giveUp = std::chrono::steady_clock::now() + zvtest::kHangLimit;
  while (!nothingLeft() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(processEnded(host) && processEnded(server));
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_FALSE(lockNames(server));
  EXPECT_FALSE(socketLeft());
  fs::remove_all(base);
}

}  // namespace engine_children
}  // namespace platform::webengine
