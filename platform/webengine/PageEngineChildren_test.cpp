// The processes the page engine runs on (its display's server, its web and network processes)
// ended at each step of its start and of a page's life: the process goes on, its views show
// pages (through the engine, else as text with one line saying why), and nothing of them is left.
// Each case runs in a process of its own (the engine is one per process).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/WebView.h"
#include "platform/webengine/EngineProcesses.h"
#include "platform/webengine/PageEngine.h"
#include "platform/webengine/ProcessTestSupport.h"

namespace platform::webengine {
namespace engine_children {

namespace fs = std::filesystem;
using ui::Rect;
using ui::WebView;

// The longest wait for a page, with room for a busy machine.
constexpr double kLoadSeconds = 60;

// The display server this process started, 0 for none.
pid_t displayServer() {
  std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  for (pid_t child; children >> child;) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "Xvfb") return child;
  }
  return 0;
}

// Kills the process and waits (a bounded time) until it is gone.
void killAndWait(pid_t pid) {
  ::kill(pid, SIGKILL);
  RunLoop::main().runUntil([&] { return processEnded(pid); }, kLoadSeconds);
}

enum class Kind { Display, PageProcesses };

struct Outcome {
  std::vector<std::string> problems;
  void note(const std::string& problem) { problems.push_back(problem); }
};

struct Journal : ui::WebViewDelegate {
  std::vector<std::string> events;
  void webViewDidFinishLoad(WebView&) override { events.push_back("finish"); }
  void didFailLoadWithError(WebView&, const Error& e) override {
    events.push_back("fail " + std::to_string(e.code));
  }
};

// In the case's process: shows a page, then another, while what `kill` ends goes; writes what
// the parent checks afterwards (the display server, the engine's processes) to `notes`, and
// exits 0 when the pages went as they should.
[[noreturn]] void showPagesWhile(const std::function<void()>& arm, const std::string& notes) {
  ::unsetenv("DISPLAY");
  ::alarm(300);  // a case that hangs ends, and fails
  std::vector<std::string> lines;
  installPageEngine([&](const std::string& line) { lines.push_back(line); });
  arm();
  Outcome outcome;
  auto journal = std::make_shared<Journal>();
  auto web = std::make_shared<WebView>(Rect{0, 0, 320, 240});
  web->setDelegate(journal);
  const auto show = [&](const std::string& text) {
    const std::size_t before = journal->events.size();
    web->loadHTMLString("<html><body>" + text + "</body></html>", "http://127.0.0.1:1/");
    if (!RunLoop::main().runUntil(
            [&] { return journal->events.size() > before && !web->isLoading(); }, kLoadSeconds)) {
      outcome.note("the load of \"" + text + "\" did not end");
    }
    return journal->events.empty() ? std::string() : journal->events.back();
  };
  show("first");
  // The next page is shown: through the engine, or as text once it was given up.
  if (show("second") != "finish") outcome.note("the second page was not shown");
  auto engine = PageEngine::shared();
  const bool lost = !engine || (*engine)->displayLost();
  if (lost && web->host()->pageText() != "second") {
    outcome.note("the page's text is \"" + web->host()->pageText() + "\"");
  }
  if (lost && lines.size() != 1) outcome.note(std::to_string(lines.size()) + " lines said why");
  graphics::Context ctx(ui::Size{320, 240});
  web->drawRect(ctx, web->bounds());
  std::ofstream out(notes);
  out << displayServer() << "\n";
  for (const auto& process : engineProcessesUnder(::getpid())) out << process.pid << "\n";
  out.close();
  for (const auto& problem : outcome.problems) std::fprintf(stderr, "%s; ", problem.c_str());
  std::fflush(stderr);
  std::exit(outcome.problems.empty() ? 0 : 1);  // the engine's cleanup runs as at any exit
}

// What the case's process left: its display server's files and its engine's processes.
void expectNothingLeft(const std::string& notes) {
  std::ifstream in(notes);
  pid_t server = 0;
  in >> server;
  std::vector<pid_t> processes;
  for (pid_t pid; in >> pid;) processes.push_back(pid);
  fs::remove(notes);
  // The server's lock names it while it runs: none may be left once it ended.
  const auto leftLocks = [&] {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/tmp", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".X", 0) != 0 || name.find("-lock") == std::string::npos) continue;
      std::ifstream lock(entry.path());
      pid_t owner = 0;
      if (lock >> owner && server > 0 && owner == server) found.push_back(name);
    }
    return found;
  };
  const auto allEnded = [&] {
    for (pid_t pid : processes) {
      if (!processEnded(pid)) return false;
    }
    return server <= 0 || processEnded(server);
  };
  RunLoop::main().runUntil([&] { return allEnded() && leftLocks().empty(); }, 10);
  EXPECT_TRUE(allEnded());
  EXPECT_EQ(leftLocks(), std::vector<std::string>{});
}

class PageEngineChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    notes_ = ::testing::TempDir() + "/engine-children-" + std::to_string(::getpid());
  }
  std::string notes_;
};

// Through the seam: at each step of the start and of a page's first load, the display's server,
// or every process of the engine there is, is killed.
TEST_F(PageEngineChildrenTest, AChildKilledAtAnyStepLeavesTheProcessShowingPages) {
  const PageEngineStep steps[] = {PageEngineStep::DisplayStarted, PageEngineStep::ToolkitStarted,
                                  PageEngineStep::ContextMade, PageEngineStep::ViewMade,
                                  PageEngineStep::LoadStarted};
  for (const Kind kind : {Kind::Display, Kind::PageProcesses}) {
    for (const PageEngineStep step : steps) {
      if (kind == Kind::PageProcesses && step < PageEngineStep::ViewMade) continue;
      SCOPED_TRACE(std::string(kind == Kind::Display ? "display" : "page processes") + " at step " +
                   std::to_string(static_cast<int>(step)));
      EXPECT_EXIT(showPagesWhile(
                      [&] {
                        setPageEngineStepHookForTesting([&](PageEngineStep now) {
                          if (now != step) return;
                          if (kind == Kind::Display) {
                            if (pid_t server = displayServer()) killAndWait(server);
                            return;
                          }
                          for (const auto& process : engineProcessesUnder(::getpid())) {
                            process.signal(SIGKILL);
                          }
                        });
                      },
                      notes_),
                  ::testing::ExitedWithCode(0), "");
      expectNothingLeft(notes_);
    }
  }
}

// Really: a thread kills the engine's first process of a kind as soon as it appears (as it starts,
// before it could tell the engine who it is, where the machine lets the thread be that quick).
TEST_F(PageEngineChildrenTest, AProcessKilledAsItStartsLeavesTheProcessShowingPages) {
  for (const char* name : {"WebKitWebProces", "WebKitNetworkP", "Xvfb"}) {
    SCOPED_TRACE(name);
    EXPECT_EXIT(showPagesWhile(
                    [name] {
                      std::thread([name] {
                        const auto limit =
                            std::chrono::steady_clock::now() + std::chrono::seconds(60);
                        while (std::chrono::steady_clock::now() < limit) {
                          if (std::string(name) == "Xvfb") {
                            if (pid_t server = displayServer()) {
                              ::kill(server, SIGKILL);
                              return;
                            }
                            continue;
                          }
                          for (const auto& process : engineProcessesUnder(::getpid())) {
                            if (process.name.rfind(name, 0) == 0 && process.signal(SIGKILL)) {
                              return;
                            }
                          }
                        }
                      }).detach();
                    },
                    notes_),
                ::testing::ExitedWithCode(0), "");
    expectNothingLeft(notes_);
  }
}

}  // namespace engine_children
}  // namespace platform::webengine
