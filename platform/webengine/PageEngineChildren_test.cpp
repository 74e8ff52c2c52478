// The page host, or its display's server, killed, faulted or stopped at each step of a page's
// life: the calls end within the command's deadline, the process goes on showing pages as text
// with one line saying why, and nothing of the host is left (no process alive, stopped or
// unreaped, no private folder, no lock or socket of its display). Each case runs in a process of
// its own (the engine is one per process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/foundation/Environment.h"
#include "platform/foundation/ProcessSignals.h"
#include "platform/graphics/Context.h"
#include "platform/ui/WebView.h"
#include "platform/webengine/HeadlessDisplay.h"
#include "platform/webengine/PageEngine.h"
#include "platform/webengine/PageHostWire.h"
#include "platform/webengine/PrivateFolder.h"
#include "platform/webengine/ProcessTestSupport.h"
#include "testing/HangLimit.h"
#include "testing/VariableScope.h"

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

// A temporary folder of the test's own, removed with what is in it.
struct TempFolderScope {
  TempFolderScope() {
    path = ::testing::TempDir() + "/engine-folders-XXXXXX";
    if (!::mkdtemp(path.data())) path.clear();
  }
  ~TempFolderScope() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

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

// A folder for a case run in a process of its own: that process runs the test again up to the
// case's statement, and takes the folder the test made from the environment.
std::string caseFolder(const char* name) {
  const char* kVariable = "ZV_ENGINE_CASE_FOLDER";
  if (const char* made = std::getenv(kVariable)) return made;
  std::string base = ::testing::TempDir() + "/" + name + "-XXXXXX";
  if (!::mkdtemp(base.data())) return "";
  ::setenv(kVariable, base.c_str(), 1);
  return base;
}

// The sweeper the engine started beside its host: this process's child of that name.
pid_t sweeperOf(pid_t app) {
  for (pid_t pid : descendantsOf(app)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("zorvik-pageswe", 0) == 0) return pid;
  }
  return 0;
}

enum class SweeperFate { Runs, Killed, Stopped };
enum class AppEnd { Normal, Outright };

struct EndCase {
  SweeperFate sweeper;
  AppEnd end;
  // The display's server started through a wrapper that does not exec it.
  bool wrapped = false;
};

std::string nameOf(const EndCase& c) {
  const char* fates[] = {"its sweeper running", "its sweeper killed", "its sweeper stopped"};
  return std::string(c.end == AppEnd::Normal ? "a normal end" : "an outright kill") + " with " +
         fates[static_cast<int>(c.sweeper)] + (c.wrapped ? ", its display wrapped" : "");
}

// Whether a process still runs with its temporary folder in the folder: the engine's own
// processes of an app killed outright end a moment after their host, and write there until then.
bool writersLeftIn(const std::string& folder) {
  const std::string wanted = "TMPDIR=" + folder;  // the folder itself or one below it
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(in, variable, '\0');)
      if (variable.rfind(wanted, 0) == 0 &&
          (variable.size() == wanted.size() || variable[wanted.size()] == '/'))
        return true;
  }
  return false;
}

// Removes the folder once nothing writes into it any more.
void removeOnceQuiet(const std::string& path) {
  const auto giveUp = zvtest::hangDeadline();
  std::error_code error;
  while ((writersLeftIn(path) || (fs::remove_all(path, error), error)) &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writersLeftIn(path)) << path;
  EXPECT_FALSE(error) << path << ": " << error.message();
}

// In a process of its own: starts the engine, writes down what it runs, does to the sweeper what
// the case says and ends as the case says: as `zorvik` ends (the engine ended, then an exit that
// runs no exit handlers), or killed outright, so that none of its own clean-up runs.
[[noreturn]] void runEndingApp(const EndCase& c, const std::string& temporary,
                               const std::string& told) {
  ::alarm(zvtest::kHangSeconds);
  ::unsetenv("DISPLAY");
  ::setenv("TMPDIR", temporary.c_str(), 1);
  if (c.wrapped) {
    // Earlier on PATH: a script that runs the machine's server as its child.
    const std::string bin = fs::path(told).parent_path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin + "/Xvfb") << "#!/bin/sh\nPATH='" << std::getenv("PATH") << "' Xvfb \"$@\"\n";
    fs::permissions(bin + "/Xvfb", fs::perms::owner_all);
    ::setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
  }
  installPageEngine();
  auto engine = PageEngine::shared();
  if (!engine) std::_Exit(3);
  if (!RunLoop::main().runUntil([&] { return (*engine)->ready(); }, zvtest::kHangSeconds))
    std::_Exit(4);
  const std::string display = (*engine)->displayName();
  const int number = display.size() > 1 ? std::atoi(display.c_str() + 1) : -1;
  const auto socket = displaySocketIdentity(number);
  const pid_t sweeper = sweeperOf(::getpid());
  std::ofstream out(told);
  out << (*engine)->hostProcess() << ' ' << (*engine)->displayServer() << ' ' << number << ' '
      << (socket ? socket->inode : 0) << ' ' << sweeper;
  // What the server's process started (the wrapped server, its keymap compiler).
  for (const pid_t pid : descendantsOf((*engine)->displayServer())) out << ' ' << pid;
  out.close();
  if (c.sweeper != SweeperFate::Runs) {
    ::kill(sweeper, c.sweeper == SweeperFate::Killed ? SIGKILL : SIGSTOP);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(sweeper), &info,
             (c.sweeper == SweeperFate::Killed ? WEXITED : WSTOPPED) | WNOWAIT);
  }
  if (c.end == AppEnd::Outright) ::kill(::getpid(), SIGKILL);
  endPageEngine();
  std::_Exit(0);
}

// However the app ends, and whatever became of its sweeper, what its engine ran and made goes: at
// once when the app ends on its own (no process of the app's left, running or stopped), through
// the sweeper when it is killed outright, and else through the next start's sweep, which finds
// the folder by its lock let go of (the display's socket with it).
TEST(PageEngineChildrenTest, WhatTheEngineMadeGoesHoweverTheAppEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string base = caseFolder("engine-ends");
  ASSERT_FALSE(base.empty());
  const EndCase cases[] = {
      {SweeperFate::Runs, AppEnd::Normal},       {SweeperFate::Killed, AppEnd::Normal},
      {SweeperFate::Stopped, AppEnd::Normal},    {SweeperFate::Runs, AppEnd::Outright},
      {SweeperFate::Killed, AppEnd::Outright},   {SweeperFate::Stopped, AppEnd::Outright},
      {SweeperFate::Runs, AppEnd::Normal, true}, {SweeperFate::Runs, AppEnd::Outright, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c));
    const std::string temporary = base + "/tmp";
    const std::string told = base + "/told";
    fs::create_directory(temporary);
    if (c.end == AppEnd::Normal) {
      EXPECT_EXIT(runEndingApp(c, temporary, told), ::testing::ExitedWithCode(0), "");
    } else {
      EXPECT_EXIT(runEndingApp(c, temporary, told), ::testing::KilledBySignal(SIGKILL), "");
    }
    pid_t host = 0, server = 0, sweeper = 0;
    int number = -1;
    ino_t socket = 0;
    std::vector<pid_t> started;
    std::ifstream in(told);
    in >> host >> server >> number >> socket >> sweeper;
    for (pid_t pid; in >> pid;) started.push_back(pid);
    if (c.wrapped) {
      EXPECT_FALSE(started.empty());
    }
    ASSERT_GT(host, 0);
    ASSERT_GT(server, 0);
    ASSERT_GE(number, 0);
    ASSERT_NE(socket, 0u);
    ASSERT_GT(sweeper, 0);
    // The display's socket the server made (another server may have made its own there since).
    const auto socketLeft = [&] {
      const auto now = displaySocketIdentity(number);
      return now && now->inode == socket;
    };
    const auto gone = [&] {
      return processEnded(host) && processEnded(server) &&
             std::all_of(started.begin(), started.end(), processEnded) && fs::is_empty(temporary) &&
             !socketLeft();
    };
    if (c.end == AppEnd::Normal) {
      // Done before the process ended: nothing to wait for.
      EXPECT_TRUE(gone());
      EXPECT_TRUE(processEnded(sweeper));
    } else if (c.sweeper == SweeperFate::Runs) {
      const auto giveUp = zvtest::hangDeadline();
      while (!gone() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(gone());
    } else {
      // Nobody cleaned up: the next start does.
      const auto giveUp = zvtest::hangDeadline();
      while (!(processEnded(host) && processEnded(server)) &&
             std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(fs::is_empty(temporary));
      // The engine's own processes end a moment after their host and may still write there: a
      // start then sweeps what they left, as the next one would.
      {
        const zvtest::VariableScope variable("TMPDIR", temporary);
        const auto giveUpSweeping = zvtest::hangDeadline();
        do {
          auto next = PrivateFolder::make();
        } while (!gone() && std::chrono::steady_clock::now() < giveUpSweeping);
      }
      EXPECT_TRUE(gone());
      // A sweeper stopped when the app was killed outright stays stopped: nothing of the app's
      // is left to end it.
      ::kill(sweeper, SIGKILL);
    }
    removeOnceQuiet(temporary);
  }
  ::unsetenv("ZV_ENGINE_CASE_FOLDER");
  removeOnceQuiet(base);
}

// A run in another pid namespace with the same temporary folder: its live folder is told apart by
// the lock its owner holds, whatever number names it here, and a dead run's folder goes even when
// its number is some live process's (this one's) since.
TEST(PageEngineChildrenTest, TheSweepRemovesTheFoldersOfEndedRunsAndOnlyThose) {
  TempFolderScope scope;
  const zvtest::VariableScope variable("TMPDIR", scope.path);
  const std::string other = scope.path + "/zorvik-pages-4000001-abcdef";
  const std::string dead = scope.path + "/zorvik-pages-" + std::to_string(::getpid()) + "-ghijkl";
  fs::create_directory(other);
  fs::create_directory(dead);
  // The other run holds its folder's lock from a pid namespace of its own (where it is 2), and
  // lets go of it when it ends.
  const char* argv[] = {"unshare",     "--pid", "--fork", "--kill-child", "flock",
                        other.c_str(), "sleep", "600",    nullptr};
  pid_t otherRun = 0;
  ASSERT_EQ(
      ::posix_spawnp(&otherRun, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ),
      0);
  const auto held = [&] {
    const int fd = ::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
  };
  const auto giveUp = zvtest::hangDeadline();
  int status = 0;
  while (!held() && ::waitpid(otherRun, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!held()) {
    ::kill(otherRun, SIGKILL);
    ::waitpid(otherRun, &status, 0);
    GTEST_SKIP() << "no process of another pid namespace can be started here (unshare)";
  }
  {
    auto made = PrivateFolder::make();
    ASSERT_TRUE(made) << made.error().localizedDescription();
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(made->path()));
  }
  // Once the other run ended, its folder is a dead run's too (its processes end a moment after
  // the namespace's first one).
  ::kill(otherRun, SIGKILL);
  ::waitpid(otherRun, &status, 0);
  while (held() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  removeAbandonedFolders(scope.path, kPageHostFolderPrefix);
  EXPECT_TRUE(fs::is_empty(scope.path));
}

// The display number a run's private folder in `temporary` notes (-1 for none yet).
int notedDisplay(const std::string& temporary) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temporary, error)) {
    std::ifstream note(entry.path() / "display");
    std::string word;
    int number = -1;
    if (note >> word >> number) return number;
  }
  return -1;
}

// What a run left of the display `number`: its socket or its lock.
std::string displayLeft(int number) {
  std::string left;
  for (const std::string& path : {"/tmp/.X11-unix/X" + std::to_string(number),
                                  "/tmp/.X" + std::to_string(number) + "-lock"}) {
    std::error_code error;
    if (number >= 0 && fs::symlink_status(path, error).type() != fs::file_type::not_found) {
      left += path + " ";
    }
  }
  return left;
}

// What is in `folder`, named.
std::string contentsOf(const std::string& folder) {
  std::string names;
  // An entry that goes while it is read (the run still ending) makes it read again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    names.clear();
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      names += it->path().string() + " ";
    }
    if (!error || !fs::exists(folder)) break;
  }
  return names;
}

// The engine's sockets fit wherever the temporary folder is: in one whose path would make them
// too long, its private folder is made in the machine's (where no run of this process leaves
// it). Every page is shown by the engine and its picture drawn, and nothing of the run is left.
TEST(PageEngineChildrenTest, TheEngineShowsPagesWhateverTheTemporaryFoldersLength) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string base = caseFolder("engine-lengths");
  ASSERT_FALSE(base.empty());
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{60}, std::size_t{120}, std::size_t{4000}}) {
    // A folder `length` characters long (the base's own for 0), of parts a name may have.
    std::string temporary = base;
    while (temporary.size() < length) {
      temporary += "/" + std::string(std::min<std::size_t>(200, length - temporary.size()), 'd');
      if (temporary.size() > length) temporary.resize(length);
    }
    SCOPED_TRACE("a temporary folder of " + std::to_string(temporary.size()) + " characters");
    ASSERT_TRUE(fs::create_directories(temporary) || fs::is_directory(temporary));
    EXPECT_EXIT(
        {
          ::alarm(zvtest::kHangSeconds);
          ::unsetenv("DISPLAY");
          ::setenv("TMPDIR", temporary.c_str(), 1);
          std::vector<std::string> lines;
          installPageEngine([&](const std::string& line) { lines.push_back(line); });
          auto web = std::make_shared<WebView>(Rect{0, 0, 320, 240});
          auto journal = std::make_shared<Journal>();
          web->setDelegate(journal);
          web->loadHTMLString("<html><body style='background:#00f'>ad</body></html>",
                              "http://127.0.0.1:1/");
          RunLoop::main().runUntil([&] { return !journal->events.empty() && !web->isLoading(); },
                                   zvtest::kHangSeconds);
          graphics::Context ctx(ui::Size{320, 240});
          web->drawRect(ctx, web->bounds());
          const bool shown = !(*PageEngine::shared())->displayLost() &&
                             journal->events == std::vector<std::string>{"finish"} &&
                             web->host()->pageText().empty();
          endPageEngine();
          std::string left = contentsOf(temporary);
          for (const auto& entry : fs::directory_iterator("/tmp")) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("zorvik-pages-" + std::to_string(::getpid()) + "-")) left += name;
          }
          for (const auto& line : lines) std::fprintf(stderr, "said: %s; ", line.c_str());
          if (!shown) std::fprintf(stderr, "the page was not shown by the engine; ");
          if (!left.empty()) std::fprintf(stderr, "left: %s", left.c_str());
          std::fflush(stderr);
          std::_Exit(shown && lines.empty() && left.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  ::unsetenv("ZV_ENGINE_CASE_FOLDER");
  removeOnceQuiet(base);
}

// Waits until every one of the processes ended, however long a busy machine takes (by handles on
// them; one already gone ended); false past the hang limit.
bool allEnded(const std::vector<pid_t>& pids) {
  std::vector<pollfd> ends;
  for (const pid_t pid : pids) {
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) ends.push_back({handle, POLLIN, 0});
  }
  const auto giveUp = zvtest::hangDeadline();
  bool ended = true;
  for (auto& end : ends) {
    while (ended && ::poll(&end, 1, 1000) != 1) {
      ended = std::chrono::steady_clock::now() < giveUp;
    }
    ::close(end.fd);
  }
  return ended;
}

struct GroupCase {
  int signal;
  PageEngineStep step;
};

// A session's end (a logout, a stop of the service running the app) signals every process of
// the app's at once: the app, its host and the engine's processes, its display's server (still
// starting, at the host's start) and its sweeper. The sweeper takes no interrupt and removes,
// once the others ended, what they made: nothing of the run is left within its wait.
TEST(PageEngineChildrenTest, AnInterruptOfEveryProcessOfTheRunLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Short: the run's private folder is looked for in it (it would go to /tmp were its sockets'
  // paths too long below it).
  const std::string base = caseFolder("ei");
  ASSERT_FALSE(base.empty());
  const GroupCase cases[] = {
      {SIGTERM, PageEngineStep::HostStarted},  {SIGHUP, PageEngineStep::HostStarted},
      {SIGTERM, PageEngineStep::LoadSent},     {SIGHUP, PageEngineStep::LoadSent},
      {SIGTERM, PageEngineStep::PictureAsked}, {SIGHUP, PageEngineStep::PictureAsked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(Case{Target::Host, c.signal, c.step}) + " to every process of the run");
    const std::string temporary = base + "/t";
    const std::string told = base + "/told";
    fs::create_directory(temporary);
    EXPECT_EXIT(
        {
          ::alarm(zvtest::kHangSeconds);
          ::unsetenv("DISPLAY");
          ::setenv("TMPDIR", temporary.c_str(), 1);
          platform::ProcessSignals::install();
          installPageEngine([](const std::string&) {});
          setPageEngineStepHookForTesting([&](PageEngineStep step, pid_t) {
            if (step != c.step) return;
            std::set<pid_t> run = descendantsOf(::getpid());
            std::ofstream out(told);
            out << notedDisplay(temporary);
            for (const pid_t pid : run) out << ' ' << pid;
            out.close();
            for (const pid_t pid : run) ::kill(pid, c.signal);
            ::kill(::getpid(), c.signal);
            for (;;) ::pause();
          });
          auto web = std::make_shared<WebView>(Rect{0, 0, 320, 240});
          web->loadHTMLString("<html><body>ad</body></html>", "http://127.0.0.1:1/");
          RunLoop::main().runUntil([&] { return !web->isLoading(); }, zvtest::kHangSeconds);
          graphics::Context ctx(ui::Size{320, 240});
          web->drawRect(ctx, web->bounds());
          std::_Exit(3);
        },
        ::testing::KilledBySignal(c.signal), "");
    std::ifstream in(told);
    int number = -1;
    std::vector<pid_t> run;
    in >> number;
    for (pid_t pid; in >> pid;) run.push_back(pid);
    EXPECT_GE(number, 0);
    EXPECT_GE(run.size(), 3u);  // the host, the display's server and the sweeper at least
    // The sweeper ends once it cleaned up after the others (within its own wait, which a busy
    // machine may stretch): once every process of the run ended, nothing is left.
    EXPECT_TRUE(allEnded(run));
    std::string left = contentsOf(temporary) + displayLeft(number);
    for (const pid_t pid : run) {
      if (!processEnded(pid)) left += "process " + std::to_string(pid) + " ";
    }
    EXPECT_EQ(left, "");
    removeOnceQuiet(temporary);
  }
  ::unsetenv("ZV_ENGINE_CASE_FOLDER");
  removeOnceQuiet(base);
}

// A page host as a hostile one would be, run by this test program itself (see kFakeHostMode):
// it starts at once and answers pings, and at the first script does what its mode says.
constexpr const char* kFakeHostMode = "ZV_FAKE_PAGE_HOST";
enum class FakeHost { NamesAPid, AnswersCallsNeverAsked, SendsPastTheFrameBound };

[[noreturn]] void runFakeHost(FakeHost mode, pid_t victim) {
  constexpr int kSocket = 3;
  wire::FrameBuffer incoming;
  const auto sendFrame = [](wire::Writer& w) {
    const std::string& frame = w.frame();
    (void)!::write(kSocket, frame.data(), frame.size());
  };
  for (;;) {
    char buffer[65536];
    const ssize_t n = ::read(kSocket, buffer, sizeof buffer);
    if (n <= 0) ::_exit(0);
    incoming.append(buffer, static_cast<std::size_t>(n));
    bool unreadable = false;
    while (auto body = incoming.next(unreadable)) {
      wire::Reader r(*body);
      const auto kind = r.kind();
      if (kind == wire::Kind::Start) {
        wire::Writer ready(wire::Kind::Ready);
        sendFrame(ready);
      } else if (kind == wire::Kind::Ping) {
        wire::Writer pong(wire::Kind::Pong);
        pong.number(r.number().value_or(0));
        sendFrame(pong);
      } else if (kind == wire::Kind::Load) {
        const std::int64_t page = r.number().value_or(0);
        wire::Writer loaded(wire::Kind::LoadEnded);
        loaded.number(page).number(r.number().value_or(0)).flag(false).number(0).text("");
        sendFrame(loaded);
      } else if (kind == wire::Kind::Script) {
        r.number();
        const std::int64_t call = r.number().value_or(0);
        switch (mode) {
          case FakeHost::NamesAPid: {
            // What an older host said of its display's server.
            wire::Writer named(static_cast<wire::Kind>(50));
            named.number(victim);
            sendFrame(named);
            break;
          }
          case FakeHost::AnswersCallsNeverAsked: {
            for (std::int64_t other : {call + 1, call - 1, call + 1000}) {
              wire::Writer wrong(wire::Kind::ScriptAnswer);
              wrong.number(other).flag(true).text(std::string(1 << 16, 'w'));
              sendFrame(wrong);
            }
            wire::Writer right(wire::Kind::ScriptAnswer);
            right.number(call).flag(true).text("right");
            sendFrame(right);
            wire::Writer again(wire::Kind::ScriptAnswer);
            again.number(call).flag(true).text("again");
            sendFrame(again);
            break;
          }
          case FakeHost::SendsPastTheFrameBound: {
            const std::uint32_t length = wire::kMaxFrameBytes + 1;
            (void)!::write(kSocket, &length, sizeof length);
            break;
          }
        }
      }
    }
  }
}

// This program runs as the fake host when the engine starts it so.
const bool kRanAsFakeHost = [] {
  if (const char* mode = std::getenv(kFakeHostMode)) {
    const char* victim = std::getenv("ZV_FAKE_PAGE_HOST_VICTIM");
    runFakeHost(static_cast<FakeHost>(std::atoi(mode)), victim ? std::atoi(victim) : 0);
  }
  return false;
}();

struct HostCase {
  const char* name;
  FakeHost mode;
  bool lost;           // whether the engine is given up
  std::string answer;  // the script's answer
};

// In a process of its own: shows a page on the fake host and runs a script; exits 0 when the
// case went as it should and nothing of the engine is left, else says what did not.
[[noreturn]] void runHostCase(const HostCase& c, pid_t victim) {
  ::alarm(zvtest::kHangSeconds);
  ::unsetenv("DISPLAY");
  std::string temporary = ::testing::TempDir() + "/engine-fake-host-XXXXXX";
  if (!::mkdtemp(temporary.data())) std::_Exit(2);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  ::setenv(kFakeHostMode, std::to_string(static_cast<int>(c.mode)).c_str(), 1);
  ::setenv("ZV_FAKE_PAGE_HOST_VICTIM", std::to_string(victim).c_str(), 1);
  platform::EnvironmentScope environment;
  auto probes = std::make_shared<PageEngineProbes>();
  probes->hostProgram = fs::read_symlink("/proc/self/exe").string();
  environment.setPageEngineProbes(probes);
  const auto began = std::chrono::steady_clock::now();
  installPageEngine([](const std::string&) {},
                    began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(kDeadlineSeconds)));
  std::vector<std::string> problems;
  auto engine = PageEngine::shared();
  if (!engine) std::_Exit(3);
  RunLoop::main().runUntil([&] { return (*engine)->ready() || (*engine)->displayLost(); },
                           zvtest::kHangSeconds);
  const int number = std::atoi((*engine)->displayName().c_str() + 1);
  const auto socket = displaySocketIdentity(number);
  auto web = std::make_shared<WebView>(Rect{0, 0, 320, 240});
  web->loadHTMLString("<html><body>page</body></html>", "http://127.0.0.1:1/");
  RunLoop::main().runUntil([&] { return !web->isLoading(); }, zvtest::kHangSeconds);
  if (const std::string answer = web->stringByEvaluatingJavaScript("6 * 7"); answer != c.answer) {
    problems.push_back("the script answered \"" + answer.substr(0, 16) + "\"");
  }
  if (RunLoop::main().runUntil([&] { return (*engine)->displayLost(); }, c.lost ? 60 : 1) !=
      c.lost) {
    problems.push_back(c.lost ? "the host was not given up" : "the host was given up");
  }
  if (std::chrono::steady_clock::now() - began >
      std::chrono::duration<double>(kDeadlineSeconds + kRoomSeconds)) {
    problems.push_back("the calls did not end within the deadline");
  }
  if (processEnded(victim)) problems.push_back("the process the host named was ended");
  endPageEngine();
  const auto now = displaySocketIdentity(number);
  if (!fs::is_empty(temporary) || (socket && now && now->inode == socket->inode) ||
      !processEnded((*engine)->hostProcess()) || !processEnded((*engine)->displayServer())) {
    problems.push_back("something of the engine was left");
  }
  for (const auto& problem : problems) std::fprintf(stderr, "%s; ", problem.c_str());
  std::fflush(stderr);
  fs::remove_all(temporary);
  std::_Exit(problems.empty() ? 0 : 1);
}

// The host is the less trusted side: what it says is checked, never acted on beyond what the app
// made itself. A pid it names ends nothing (the app knows its display's server as the process it
// started), answers to calls never asked are not kept (only the call waited for is answered, once),
// and a frame said to be past the bound ends the host, on time, leaving nothing.
TEST(PageEngineChildrenTest, AHostsWordEndsOrHoldsNothingTheAppDidNotMake) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const HostCase cases[] = {
      {"names a pid it did not start", FakeHost::NamesAPid, true, ""},
      {"answers calls never asked", FakeHost::AnswersCallsNeverAsked, false, "right"},
      {"sends past the frame bound", FakeHost::SendsPastTheFrameBound, true, ""},
  };
  // The process the host names: one of the test's own, not the engine's (a case's process, which
  // runs the test again up to its statement, takes the one started here).
  const char* kVictim = "ZV_FAKE_PAGE_HOST_VICTIM";
  pid_t victim = 0;
  if (const char* started = std::getenv(kVictim)) {
    victim = std::atoi(started);
  } else {
    const char* argv[] = {"sleep", "600", nullptr};
    ASSERT_EQ(
        ::posix_spawnp(&victim, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ),
        0);
    ::setenv(kVictim, std::to_string(victim).c_str(), 1);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(runHostCase(c, victim), ::testing::ExitedWithCode(0), "");
  }
  ::unsetenv(kVictim);
  EXPECT_FALSE(processEnded(victim));
  ::kill(victim, SIGKILL);
  int status = 0;
  ::waitpid(victim, &status, 0);
}

}  // namespace engine_children
}  // namespace platform::webengine
