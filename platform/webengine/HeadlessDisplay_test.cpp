// The display's start, bounded by the wait it is given on the process's clock, and what is removed
// after a server ended: only what that server made.
#include "platform/webengine/HeadlessDisplay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/webengine/ChildProcess.h"
#include "platform/webengine/ProcessTestSupport.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"

namespace platform::webengine {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with it.
class TestFolder {
 public:
  TestFolder() {
    path_ = ::testing::TempDir() + "/display-XXXXXX";
    if (!::mkdtemp(path_.data())) path_.clear();
  }
  ~TestFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string script(const std::string& name, const std::string& body) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }

 private:
  std::string path_;
};

TEST(HeadlessDisplayTest, TheWaitForTheServerEndsWithTheWaitItIsGiven) {
  TestFolder folder;
  const std::string server = folder.script("never-ready", "exec sleep 600\n");
  zvtest::FakeClockScope clock;
  std::atomic<pid_t> heard{0};
  auto started = std::async(std::launch::async, [&] {
    return HeadlessDisplay::start(
        folder.path(), 2.5, [&](pid_t pid) { heard = pid; }, server);
  });
  // The start waits until the fake clock passes its bound, however long it takes in real time.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < limit) {
    if (heard.load() > 0) clock.clock().advance(0.5);
  }
  ASSERT_EQ(started.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto display = started.get();
  ASSERT_FALSE(display);
  EXPECT_NE(display.error().localizedDescription().find("within 2.5 s"), std::string::npos)
      << display.error().localizedDescription();
  // The server it gave up on is killed (the caller reaps it): a kill takes effect a moment after
  // it is sent, so the test waits for it to end.
  ASSERT_GT(heard.load(), 0);
  const auto deadline = zvtest::hangDeadline();
  while (!processEnded(heard.load()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(processEnded(heard.load()));

  // No time left: the server is not waited for at all.
  TestFolder another;
  auto none = HeadlessDisplay::start(another.path(), 0, nullptr, server);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().localizedDescription().find("within 0.0 s"), std::string::npos);
}

// Shared folders as several servers (of this machine, or of another namespace that shares them)
// fill them: what an ended server left is removed where its lock names it, and nothing else.
TEST(HeadlessDisplayTest, OnlyWhatTheEndedServerMadeIsRemoved) {
  TestFolder folder;
  const DisplayFolders folders{folder.path(), folder.path() + "/sockets", {folder.path() + "/xkb"}};
  fs::create_directories(folders.sockets);
  fs::create_directories(folders.keymaps[0]);
  const pid_t ended = 4000001;  // never a live process's number here
  const std::time_t started = std::time(nullptr);
  // Display N: a lock naming `owner` (none: no lock), and a socket bound as a server binds it.
  const auto make = [&](int number, std::optional<pid_t> owner) {
    if (owner) {
      std::ofstream(folders.locks + "/.X" + std::to_string(number) + "-lock")
          << std::string(6, ' ') << *owner << "\n";
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/X%d", folders.sockets.c_str(),
                  number);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
  };
  const auto left = [&](int number) {
    return fs::exists(folders.sockets + "/X" + std::to_string(number));
  };
  struct Case {
    const char* name;
    std::optional<int> said;  // the display number the server said, if it did
    std::vector<int> removed;
    std::vector<int> kept;
  };
  const Case cases[] = {
      // Its number known: only that display is looked at.
      {"its number said", 10, {10}, {11, 12, 13}},
      // Killed before it said its number: any lock naming it.
      {"its number never said", std::nullopt, {10, 11}, {12, 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(10, ended);
    make(11, ended);
    make(12, ::getpid());    // another server, alive
    make(13, std::nullopt);  // another namespace's socket, with no lock here
    removeWhatTheServerLeft(ended, c.said, started, std::nullopt, folders);
    for (int number : c.removed) {
      EXPECT_FALSE(left(number)) << number;
      EXPECT_FALSE(fs::exists(folders.locks + "/.X" + std::to_string(number) + "-lock"));
    }
    for (int number : c.kept) EXPECT_TRUE(left(number)) << number;
    for (const auto& entry : fs::directory_iterator(folders.sockets)) fs::remove(entry.path());
    for (int number : {10, 11, 12})
      fs::remove(folders.locks + "/.X" + std::to_string(number) + "-lock");
  }
  // A lock older than the server's start is another's that had the same number before.
  make(10, ended);
  removeWhatTheServerLeft(ended, 10, started + 3600, std::nullopt, folders);
  EXPECT_TRUE(left(10));
  // A server that writes no lock: its socket as seen while it ran goes (nobody listens there);
  // another display's stays.
  make(14, std::nullopt);
  make(15, std::nullopt);
  auto seen = displaySocketIdentity(14, folders);
  ASSERT_TRUE(seen);
  removeWhatTheServerLeft(ended, 14, started, seen, folders);
  EXPECT_FALSE(left(14));
  EXPECT_TRUE(left(15));
  // A server listening there now: the file may even have the old one's number.
  make(14, std::nullopt);
  seen = displaySocketIdentity(14, folders);
  fs::remove(folders.sockets + "/X14");
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/X14", folders.sockets.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  removeWhatTheServerLeft(ended, 14, started, seen, folders);
  EXPECT_TRUE(left(14));
  ::close(listening);

  // A server of ours ended before it said it was ready: the socket and the keymap it made on the
  // number it was given go, but none made before it started (another's), nor another display's.
  const auto keymap = [&](int number) {
    return folders.keymaps[0] + "/server-" + std::to_string(number) + ".xkm";
  };
  make(16, std::nullopt);
  make(17, std::nullopt);
  std::ofstream(keymap(16)) << "compiled";
  std::ofstream(keymap(17)) << "compiled";
  EXPECT_EQ(removeDisplayFiles(16, std::nullopt, started + 3600, folders), SocketFate::Other);
  EXPECT_TRUE(left(16));
  EXPECT_TRUE(fs::exists(keymap(16)));
  EXPECT_EQ(removeDisplayFiles(16, std::nullopt, started, folders), SocketFate::Removed);
  EXPECT_FALSE(left(16));
  EXPECT_FALSE(fs::exists(keymap(16)));
  EXPECT_TRUE(left(17));
  EXPECT_TRUE(fs::exists(keymap(17)));
}

// The display number is the app's choice, and a server is ready only once it said that very
// number: anything else it says (another number, one past any an int holds, words) is a server
// that did not start, said so, with nothing of it left.
TEST(HeadlessDisplayTest, OnlyTheNumberGivenSaysTheServerIsReady) {
  TestFolder folder;
  const std::pair<const char*, const char*> cases[] = {
      {"another number", "echo 7 >&3"},
      {"ten digits", "echo 4294967296 >&3"},
      {"twenty digits", "echo 18446744073709551616000 >&3"},
      {"no number", "echo ready >&3"},
      {"nothing at all", "exit 0"},
  };
  int index = 0;
  for (const auto& [name, says] : cases) {
    SCOPED_TRACE(name);
    const std::string server = folder.script("server-" + std::to_string(++index),
                                             std::string(says) + "\nexec sleep 600\n");
    auto display = HeadlessDisplay::start(folder.path(), zvtest::kHangSeconds, nullptr, server);
    ASSERT_FALSE(display);
    EXPECT_NE(display.error().localizedDescription().find("did not start a display"),
              std::string::npos)
        << display.error().localizedDescription();
    fs::remove(folder.path() + "/cookie");
  }
  // The machine's server says the number it was given.
  auto real = HeadlessDisplay::start(folder.path(), zvtest::kHangSeconds);
  if (!real) GTEST_SKIP() << real.error().localizedDescription();
  EXPECT_EQ(real->name(), ":" + std::to_string(real->number()));
  EXPECT_TRUE(displaySocketIdentity(real->number()));
}

// A display server as the app's own would be, in the test's folders: it makes the socket folder
// where there is none (as the machine's server does), listens on its socket there and says its
// number; `before` runs in the script first (the helpers it starts), and the script itself stays
// (a wrapper that does not exec the server).
std::string fakeServer(const TestFolder& folder, const DisplayFolders& folders,
                       const std::string& name, const std::string& before) {
  const std::string listen =
      "import os, socket, time\n"
      "d = '" +
      folders.sockets +
      "'\n"
      "os.makedirs(d, exist_ok=True)\n"
      "n = os.environ['N']\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.bind(d + '/X' + n)\n"
      "s.listen()\n"
      "os.write(3, (n + '\\n').encode())\n"
      "time.sleep(600)\n";
  std::ofstream(folder.path() + "/" + name + ".py") << listen;
  return folder.script(
      name, "export N=${1#:}\n" + before + "python3 " + folder.path() + "/" + name + ".py\n");
}

// Waits for the display to say it is ready, or to fail.
HeadlessDisplay::Progress waitForStart(HeadlessDisplay& display) {
  const auto giveUp = zvtest::hangDeadline();
  HeadlessDisplay::Progress progress;
  while ((progress = display.poll()) == HeadlessDisplay::Progress::Waiting &&
         std::chrono::steady_clock::now() < giveUp) {
    pollfd p{display.answerHandle(), POLLIN, 0};
    ::poll(&p, 1, 1000);
  }
  return progress;
}

// The processes a script wrote down, one number a line.
std::vector<pid_t> pidsIn(const std::string& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// The display's server is its whole process group, whatever it is made of: a wrapper that does
// not exec, a keymap shell whose compiler takes no SIGTERM and keeps writing its keymap, helpers
// of helpers, stopped ones, one that keeps starting more. Ending the display ends every one of
// them, and only once the last ended are its files removed: nothing is made again after. Each
// seed draws another group; a process of another group, started by one of them, is not the
// server's and stays.
TEST(HeadlessDisplayTest, TheServersWholeGroupEndsBeforeItsFilesGo) {
  const char* kinds[] = {
      // The keymap compiler a shell started: no SIGTERM, and its keymap written again and again.
      "sh -c 'trap \"\" TERM; echo $$ >> \"$P\"; while :; do echo x > \"$K\"; sleep 0.01; done' "
      "&\n",
      // Stopped.
      "sh -c 'echo $$ >> \"$P\"; kill -STOP $$; sleep 600' &\n",
      // A helper of a helper.
      "sh -c 'echo $$ >> \"$P\"; sh -c \"echo \\$\\$ >> \\\"$P\\\"; exec sleep 600\" & exec sleep "
      "600' &\n",
      // One that keeps starting more.
      "sh -c 'echo $$ >> \"$P\"; while :; do sleep 0.005 & wait; done' &\n",
      // No SIGTERM, and sleeping.
      "sh -c 'trap \"\" TERM; echo $$ >> \"$P\"; sleep 600' &\n",
  };
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TestFolder folder;
    const DisplayFolders folders{
        folder.path(), folder.path() + "/sockets", {folder.path() + "/xkb"}};
    fs::create_directories(folders.keymaps[0]);
    const std::string pids = folder.path() + "/pids";
    const int helpers = 1 + static_cast<int>(random() % 6);
    std::string before = "export P=" + pids + " K=" + folders.keymaps[0] + "/server-$N.xkm\n";
    int count = 0;  // the processes the helpers write down (a helper of a helper: two)
    for (int i = 0; i < helpers; ++i) {
      const std::size_t kind = random() % std::size(kinds);
      before += kinds[kind];
      count += kind == 2 ? 2 : 1;
    }
    // Another group's process: none of the server's.
    before += "setsid sh -c 'echo $$ > \"$P.other\"; exec sleep 600' &\n";
    before += "while [ \"$(wc -l < \"$P\" 2>/dev/null || echo 0)\" -lt " + std::to_string(count) +
              " ] || [ ! -s \"$P.other\" ]; do sleep 0.01; done\n";
    const std::string server = fakeServer(folder, folders, "server", before);
    ServerMark noted;
    auto display = HeadlessDisplay::launch(
        folder.path(), server, [&](const ServerMark& mark) { noted = mark; }, folders);
    ASSERT_TRUE(display) << display.error().localizedDescription();
    ASSERT_EQ(waitForStart(*display), HeadlessDisplay::Progress::Started) << display->failure();
    EXPECT_EQ(noted.group, display->pid());
    EXPECT_TRUE(noted.madeSocketFolder);
    const std::vector<pid_t> members = pidsIn(pids);
    ASSERT_EQ(members.size(), static_cast<std::size_t>(count));
    const pid_t other = pidsIn(pids + ".other").at(0);
    const std::string keymap =
        folders.keymaps[0] + "/server-" + std::to_string(display->number()) + ".xkm";
    // Half the draws end it as the app does (at once), half as the sweeper does (from what the
    // note says, after a moment for it to end on its own).
    if (random() % 2) {
      display->end(zvtest::kHangSeconds);
    } else {
      EXPECT_TRUE(endServer(display->mark(), 0.05 * (random() % 4), zvtest::kHangSeconds, folders));
    }
    for (const pid_t pid : members) EXPECT_TRUE(processEnded(pid)) << pid;
    EXPECT_FALSE(fs::exists(keymap));
    EXPECT_FALSE(fs::exists(folders.sockets)) << "the socket folder the server made stays";
    EXPECT_FALSE(processEnded(other));
    ::kill(other, SIGKILL);
  }
}

// The machine's socket folder: the server makes it where there is none, and it goes with the
// server once empty; one that is another user's (who may close it to every other user), or no
// folder, has no display started in it, and one line says why; another server's socket keeps
// the folder.
TEST(HeadlessDisplayTest, TheSocketFolderIsTheMachinesOrTheRunsOwn) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;  // false: the case cannot be made here
    const char* refused;                           // what the line says, or null for a start
    bool folderStays;
  };
  const Case cases[] = {
      {"none", [](const std::string&) { return true; }, nullptr, false},
      {"a file", [](const std::string& path) { return !!std::ofstream(path); }, "not a folder",
       true},
      {"another user's",
       [](const std::string& path) {
         return fs::create_directory(path) && ::chown(path.c_str(), 65534, 65534) == 0;
       },
       "user 65534's, not root's", true},
      {"with another server's socket",
       [](const std::string& path) {
         fs::create_directory(path);
         std::ofstream(path + "/X7") << "";
         return true;
       },
       nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const DisplayFolders folders{
        folder.path(), folder.path() + "/sockets", {folder.path() + "/xkb"}};
    if (!c.make(folders.sockets)) {
      std::printf("skipped \"%s\": it cannot be made by this user\n", c.name);
      continue;
    }
    const std::string server = fakeServer(folder, folders, "server", "");
    auto display = HeadlessDisplay::launch(folder.path(), server, nullptr, folders);
    if (c.refused) {
      ASSERT_FALSE(display);
      const std::string line = display.error().localizedDescription();
      EXPECT_NE(line.find(folders.sockets), std::string::npos) << line;
      EXPECT_NE(line.find(c.refused), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    } else {
      ASSERT_TRUE(display) << display.error().localizedDescription();
      ASSERT_EQ(waitForStart(*display), HeadlessDisplay::Progress::Started) << display->failure();
      display->end(zvtest::kHangSeconds);
    }
    EXPECT_EQ(fs::exists(folders.sockets), c.folderStays);
  }
}

// A group whose leader's number another process took is another's: ending it touches nothing.
TEST(HeadlessDisplayTest, AGroupWhoseNumberWentToAnotherIsNotEnded) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::pause();
    ::_exit(0);
  }
  ::setpgid(child, child);
  const auto facts = processFacts(child);
  ASSERT_TRUE(facts);
  EXPECT_TRUE(endProcessGroup(child, facts->start + 1, 0, zvtest::kHangSeconds));
  EXPECT_FALSE(processEnded(child));
  EXPECT_TRUE(endProcessGroup(child, facts->start, 0, zvtest::kHangSeconds));
  EXPECT_TRUE(processEnded(child));
  int status = 0;
  ::waitpid(child, &status, 0);
}

// A process that ends while its facts are read is gone, never an error: the sweeper and the
// display's end read the facts of every process of the machine, any of which may end meanwhile.
// A read that fails (a folder read as a file fails as a process's ended file does) is nothing;
// children that end at random moments, reaped or not, while their facts are read, throw nothing.
TEST(HeadlessDisplayTest, AProcessEndingWhileItsFactsAreReadIsGone) {
  EXPECT_EQ(readKernelFile(fs::temp_directory_path().string()), std::nullopt);
  EXPECT_EQ(readKernelFile("/proc/no-such-process/stat"), std::nullopt);
  const auto own = readKernelFile("/proc/self/stat");
  ASSERT_TRUE(own);
  EXPECT_NE(own->find(')'), std::string::npos);

  std::mt19937 random(192);
  for (int round = 0; round < 100; ++round) {
    const unsigned lives = random() % 400;
    const pid_t child = ::fork();
    if (child == 0) {
      ::usleep(lives);
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const bool reapEarly = random() % 2 == 0;
    std::thread reaper;
    if (reapEarly) {
      reaper = std::thread([child] {
        int status = 0;
        ::waitpid(child, &status, 0);
      });
    }
    for (int look = 0; look < 200; ++look) {
      std::optional<ProcessFacts> facts;
      ASSERT_NO_THROW(facts = processFacts(child));
      if (!facts || !facts->running) break;
    }
    if (reapEarly) {
      reaper.join();
    } else {
      int status = 0;
      ::waitpid(child, &status, 0);
    }
  }
}

}  // namespace
}  // namespace platform::webengine
