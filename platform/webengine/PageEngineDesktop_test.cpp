// The page engine run as a user's desktop runs it: with a runtime folder and a session bus of the
// user's, from a launcher that leaves signals ignored, stopped and resumed by the user, on a
// display server that says something odd, and ended early. Whatever the set-up, nothing of a run
// is made in the user's runtime folder or the machine's X folder, no bus of the user's is
// connected to, and the pages are drawn by the engine where it can start. Each case runs in a
// process of its own (the engine is one per process).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/WebView.h"
#include "platform/webengine/HeadlessDisplay.h"
#include "platform/webengine/PageEngine.h"
#include "platform/webengine/PageHostWire.h"
#include "testing/HangLimit.h"

extern char** environ;

namespace platform::webengine {
namespace engine_desktop {

namespace fs = std::filesystem;
using ui::Rect;
using ui::WebView;

// The folder the cases share.
std::string caseFolder() {
  std::string base = ::testing::TempDir() + "/engine-desktop-XXXXXX";
  if (!::mkdtemp(base.data())) return "";
  return base;
}

// A bus as a session's would be, at `path`: it takes connections and keeps them, unanswered,
// until connected() looks.
class BusListener {
 public:
  explicit BusListener(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0) {
      ::close(std::exchange(fd_, -1));
    }
  }
  ~BusListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return fd_ >= 0; }
  // Whether anything connected since the last look.
  bool connected() {
    bool any = false;
    for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ::close(client);
      any = true;
    }
    return any;
  }

 private:
  int fd_ = -1;
};

enum class Setup {
  LoginSession,     // a runtime folder and a session bus of the user's
  IgnoredChild,     // the same, from a launcher that left SIGCHLD ignored
  StopAndResume,    // the same, the command stopped (Ctrl-Z) longer than the host may be silent
  OddNumber,        // a display server that says a number it was not given, of ten digits
  HostEndsAtStart,  // the host killed as it starts, before its display is ready
  AppKilledWhileTheDisplayStarts,  // the app killed outright before its display is ready
  FrozenDisplay,  // DISPLAY names a server that takes connections and never answers
};

struct Case {
  const char* name;
  Setup setup;
  bool drawnByTheEngine;  // else shown as text, one line saying why
};

// The machine's display server, as PATH finds it.
std::string machineServer() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find(':', at), path.size());
    const std::string candidate = path.substr(at, end - at) + "/Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "Xvfb";
}

// The display server the case runs: a fake on PATH, or the machine's.
void useDisplayServer(const Case& c, const std::string& folder) {
  std::string body;
  if (c.setup == Setup::OddNumber) {
    body = "echo 4294967296 >&3\nexec sleep 600\n";
  } else if (c.setup == Setup::AppKilledWhileTheDisplayStarts) {
    // The machine's server, which never gets to say it is ready: it says so elsewhere, and holds
    // the app's pipe open without a word.
    body = "exec " + machineServer() + " \"$@\" 4>&3 3>/dev/null\n";
  } else {
    return;
  }
  const std::string bin = folder + "/bin";
  fs::create_directories(bin);
  std::ofstream(bin + "/Xvfb") << "#!/bin/sh\n" << body;
  fs::permissions(bin + "/Xvfb", fs::perms::owner_all);
  ::setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
}

struct Journal : ui::WebViewDelegate {
  std::vector<std::string> events;
  void webViewDidFinishLoad(WebView&) override { events.push_back("finish"); }
  void didFailLoadWithError(WebView&, const Error& e) override {
    events.push_back("fail " + std::to_string(e.code));
  }
};

// In the case's own process: starts the engine as the case says, shows a page and runs a script
// on it, and writes down the display it used; exits 0 when the page went as it should, else says
// what did not. The app killed outright ends so.
[[noreturn]] void runCase(const Case& c, const std::string& folder) {
  ::alarm(zvtest::kHangSeconds);
  ::unsetenv("DISPLAY");
  ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  useDisplayServer(c, folder);
  if (c.setup == Setup::IgnoredChild) ::signal(SIGCHLD, SIG_IGN);
  std::vector<std::string> problems;
  std::vector<std::string> lines;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<HeadlessDisplay> frozen;
  if (c.setup == Setup::FrozenDisplay) {
    // A command's time shorter than the engine's own start may take: the start, which never
    // ends, holds up only half of it.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto started = HeadlessDisplay::start(folder, zvtest::kHangSeconds);
    if (!started) std::_Exit(4);
    frozen.emplace(std::move(*started));
    frozen->signal(SIGSTOP);
    ::setenv("DISPLAY", frozen->name().c_str(), 1);
    ::setenv("XAUTHORITY", frozen->authorityFile().c_str(), 1);
  }
  installPageEngine([&](const std::string& line) { lines.push_back(line); }, deadline);
  if (c.setup == Setup::HostEndsAtStart) {
    setPageEngineStepHookForTesting([](PageEngineStep step, pid_t host) {
      if (step == PageEngineStep::HostStarted) ::kill(host, SIGKILL);
    });
  }
  auto engine = PageEngine::shared();
  if (!engine) std::_Exit(3);
  std::ofstream(folder + "/display") << (*engine)->displayName() << '\n';
  if (c.setup == Setup::AppKilledWhileTheDisplayStarts) {
    // Once the server made its socket, which it has not said is ready.
    const std::string socket = "/tmp/.X11-unix/X" + (*engine)->displayName().substr(1);
    RunLoop::main().runUntil([&] { return fs::exists(socket) || (*engine)->displayLost(); },
                             zvtest::kHangSeconds);
    if (fs::exists(socket)) ::kill(::getpid(), SIGKILL);
    std::fprintf(stderr, "the display made no socket: %s", lines.empty() ? "" : lines[0].c_str());
    std::_Exit(5);
  }
  RunLoop::main().runUntil([&] { return (*engine)->ready() || (*engine)->displayLost(); },
                           zvtest::kHangSeconds);
  if (c.setup == Setup::StopAndResume && (*engine)->ready()) {
    // Longer than the host may be silent: resumed by a process of its own.
    const std::string resume = "sleep " +
                               std::to_string(static_cast<int>(wire::kSilenceSeconds) + 3) +
                               "; kill -CONT " + std::to_string(::getpid());
    const char* argv[] = {"/bin/sh", "-c", resume.c_str(), nullptr};
    pid_t resumer = 0;
    ::posix_spawn(&resumer, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    ::raise(SIGSTOP);
  }

  auto journal = std::make_shared<Journal>();
  auto web = std::make_shared<WebView>(Rect{0, 0, 320, 240});
  web->setDelegate(journal);
  // A machine busy enough may take longer than a page's own bounds to load it: the page is then
  // ended for its time (and the same markup not shown again), and another is shown.
  std::string text = "a page";
  for (int attempt = 1;; ++attempt) {
    journal->events.clear();
    web->loadHTMLString("<html><body>" + text + "</body></html>", "http://127.0.0.1:1/");
    RunLoop::main().runUntil([&] { return !journal->events.empty() && !web->isLoading(); },
                             zvtest::kHangSeconds);
    if (journal->events == std::vector<std::string>{"finish"}) break;
    if (attempt == 3 || journal->events.size() != 1 || !journal->events[0].starts_with("fail")) {
      problems.push_back("not loaded:");
      for (const auto& event : journal->events) problems.back() += " " + event;
      break;
    }
    text = "a page, again " + std::to_string(attempt);
  }
  graphics::Context ctx(ui::Size{320, 240});
  web->drawRect(ctx, web->bounds());
  const std::string answer = web->stringByEvaluatingJavaScript("6 * 7");
  if (c.drawnByTheEngine) {
    if (answer != "42" || (*engine)->displayLost()) {
      problems.push_back("the engine did not show the page");
    }
    for (const auto& line : lines) problems.push_back("said: " + line);
  } else if (!(*engine)->displayLost() || web->host()->pageText() != text || lines.size() != 1) {
    problems.push_back("the page was not shown as text with one line saying why");
  }
  if (deadline && std::chrono::steady_clock::now() >= *deadline) {
    problems.push_back("the page was shown past the command's deadline");
  }
  endPageEngine();
  if (frozen) frozen->end();
  for (const auto& problem : problems) std::fprintf(stderr, "%s; ", problem.c_str());
  std::fflush(stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

TEST(PageEngineDesktopTest, NothingOfARunIsMadeOrAskedOutsideItsFolderOnAUsersDesktop) {
  // Each case's process is a fork of this one at its statement (this process runs no thread):
  // the checks between the cases run here only.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string base = caseFolder();
  ASSERT_FALSE(base.empty());
  // The user's session: a runtime folder, a session bus named in the environment and one where
  // the runtime folder keeps it.
  const std::string runtime = base + "/run";
  fs::create_directories(runtime);
  BusListener sessionBus(base + "/bus");
  BusListener runtimeBus(runtime + "/bus");
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + base + "/bus").c_str(), 1);
  const Case cases[] = {
      {"a login session", Setup::LoginSession, true},
      {"a launcher that left SIGCHLD ignored", Setup::IgnoredChild, true},
      {"stopped and resumed", Setup::StopAndResume, true},
      {"a display server that says a ten-digit number", Setup::OddNumber, false},
      {"the host ended at its start", Setup::HostEndsAtStart, false},
      {"a display that never answers", Setup::FrozenDisplay, false},
  };
  const Case killed{"the app killed while its display starts",
                    Setup::AppKilledWhileTheDisplayStarts, false};
  std::vector<const Case*> all;
  for (const auto& c : cases) all.push_back(&c);
  all.push_back(&killed);
  for (const Case* c : all) {
    SCOPED_TRACE(c->name);
    const std::string folder = base + "/case";
    fs::create_directories(folder + "/tmp");
    if (c == &killed) {
      EXPECT_EXIT(runCase(*c, folder), ::testing::KilledBySignal(SIGKILL), "");
    } else {
      EXPECT_EXIT(runCase(*c, folder), ::testing::ExitedWithCode(0), "");
    }
    std::string display;
    std::ifstream(folder + "/display") >> display;
    ASSERT_GT(display.size(), 1u);
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    // What the app left goes at its end, or its sweeper's soon after.
    const auto gone = [&] { return !fs::exists(socket) && fs::is_empty(folder + "/tmp"); };
    const auto giveUp = zvtest::hangDeadline();
    while (!gone() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(fs::exists(socket)) << socket;
    EXPECT_TRUE(fs::is_empty(folder + "/tmp"));
    // The runtime folder holds its bus only.
    for (const auto& entry : fs::directory_iterator(runtime)) {
      EXPECT_EQ(entry.path().filename(), "bus");
    }
    ASSERT_TRUE(sessionBus.listening());
    EXPECT_FALSE(sessionBus.connected());
    EXPECT_FALSE(runtimeBus.connected());
    fs::remove_all(folder);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  fs::remove_all(base);
}

// The machine as a container, a CI image or a server without a desktop has it: a /tmp of its
// own (a mount namespace), with no X folder, or one that is not a folder or is another user's,
// or a DISPLAY reachable by its abstract socket only, or a display whose socket goes during the
// run. Each case runs in a process of its own, in a /tmp of its own.
enum class Machine {
  NoXFolder,            // no /tmp/.X11-unix
  AbstractOnlyDisplay,  // DISPLAY names a server whose socket file is gone
  XFolderAFile,         // /tmp/.X11-unix is a file
  XFolderAnothers,      // /tmp/.X11-unix is another user's
  SocketGoesDuringRun,  // the display's socket file removed once the engine is ready
};

struct MachineCase {
  const char* name;
  Machine machine;
  bool drawnByTheEngine;  // else shown as text, one line saying why
};

// Whether this process may have a /tmp of its own (a mount namespace).
bool privateTmpCanBeMade() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0
                ? 0
                : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// What is in /tmp but the case's own temporary folder, and in that folder.
std::string leftInTmp() {
  std::string left;
  for (const auto& entry : fs::recursive_directory_iterator("/tmp")) {
    if (entry.path() != "/tmp/t") left += entry.path().string() + " ";
  }
  return left;
}

[[noreturn]] void runMachineCase(const MachineCase& c) {
  ::alarm(zvtest::kHangSeconds);
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
    std::_Exit(2);
  }
  fs::create_directory("/tmp/t");
  ::setenv("TMPDIR", "/tmp/t", 1);
  ::unsetenv("DISPLAY");
  std::vector<std::string> problems;
  std::optional<HeadlessDisplay> given;
  switch (c.machine) {
    case Machine::AbstractOnlyDisplay: {
      fs::create_directory("/tmp/given");
      auto started = HeadlessDisplay::start("/tmp/given", zvtest::kHangSeconds);
      if (!started) std::_Exit(4);
      given.emplace(std::move(*started));
      fs::remove("/tmp/.X11-unix/X" + std::to_string(given->number()));
      ::setenv("DISPLAY", given->name().c_str(), 1);
      ::setenv("XAUTHORITY", given->authorityFile().c_str(), 1);
      break;
    }
    case Machine::XFolderAFile:
      std::ofstream("/tmp/.X11-unix") << "";
      break;
    case Machine::XFolderAnothers:
      fs::create_directory("/tmp/.X11-unix");
      if (::chown("/tmp/.X11-unix", 65534, 65534) != 0) std::_Exit(77);
      break;
    default:
      break;
  }
  std::vector<std::string> lines;
  installPageEngine([&](const std::string& line) { lines.push_back(line); });
  auto engine = PageEngine::shared();
  if (engine) {
    RunLoop::main().runUntil([&] { return (*engine)->ready() || (*engine)->displayLost(); },
                             zvtest::kHangSeconds);
  }
  auto journal = std::make_shared<Journal>();
  auto web = std::make_shared<WebView>(Rect{0, 0, 320, 240});
  web->setDelegate(journal);
  const auto show = [&](const std::string& text) {
    journal->events.clear();
    web->loadHTMLString("<html><body>" + text + "</body></html>", "http://127.0.0.1:1/");
    RunLoop::main().runUntil([&] { return !journal->events.empty() && !web->isLoading(); },
                             zvtest::kHangSeconds);
    return journal->events.empty() ? std::string() : journal->events.back();
  };
  if (c.machine == Machine::SocketGoesDuringRun) {
    // The page whose process cannot open the display fails, and the engine goes on.
    const std::string name = engine ? (*engine)->displayName() : "";
    fs::remove("/tmp/.X11-unix/X" + name.substr(std::min<std::size_t>(1, name.size())));
    if (show("no socket") != "fail -1004") problems.push_back("the page did not fail on its own");
    if (!engine || (*engine)->displayLost()) problems.push_back("the engine was lost");
  } else {
    const std::string event = show("a page");
    const std::string answer = web->stringByEvaluatingJavaScript("6 * 7");
    if (c.drawnByTheEngine) {
      if (event != "finish" || answer != "42" || !engine || (*engine)->displayLost()) {
        problems.push_back("the engine did not show the page");
      }
    } else if (event != "finish" || web->host()->pageText() != "a page" || lines.size() != 1) {
      problems.push_back("the page was not shown as text with one line saying why");
    }
  }
  for (const auto& line : lines) {
    if (!c.drawnByTheEngine && line.find("signal") == std::string::npos &&
        line.find(".X11-unix") != std::string::npos) {
      continue;  // the one line saying why
    }
    problems.push_back("said: " + line);
  }
  endPageEngine();
  if (given) given->end();
  fs::remove_all("/tmp/given");
  // What the case made itself stays; nothing of the run's.
  std::string left = leftInTmp();
  if (c.machine == Machine::XFolderAFile || c.machine == Machine::XFolderAnothers) {
    const std::string own = "/tmp/.X11-unix ";
    if (left.starts_with(own)) left.erase(0, own.size());
  }
  if (!left.empty()) problems.push_back("left: " + left);
  for (const auto& problem : problems) std::fprintf(stderr, "%s; ", problem.c_str());
  std::fflush(stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

TEST(PageEngineDesktopTest, AMachineWithoutADesktopIsLeftAsItWasAndNoPageCrashesTheEngine) {
  if (!privateTmpCanBeMade()) {
    GTEST_SKIP() << "no /tmp of a process's own can be made here (a mount namespace)";
  }
  GTEST_FLAG_SET(death_test_style, "fast");
  const MachineCase cases[] = {
      {"no X folder", Machine::NoXFolder, true},
      {"a display reachable by its abstract socket only", Machine::AbstractOnlyDisplay, true},
      {"an X folder that is a file", Machine::XFolderAFile, false},
      {"an X folder of another user's", Machine::XFolderAnothers, false},
      {"the display's socket gone during the run", Machine::SocketGoesDuringRun, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(runMachineCase(c), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace engine_desktop
}  // namespace platform::webengine
