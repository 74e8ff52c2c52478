#include "platform/webengine/HeadlessDisplay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/webengine/ProcessTestSupport.h"

namespace platform::webengine {
namespace {

namespace fs = std::filesystem;

// Waits (up to 10 s) for the server to end and its cookie to go.
bool cleanedUp(pid_t server, const std::string& cookie) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (processEnded(server) && !fs::exists(fs::path(cookie).parent_path())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(HeadlessDisplayTest, AServerOfItsOwnEndsWithTheProcessHoweverItEnds) {
  auto display = HeadlessDisplay::start();
  ASSERT_TRUE(display) << display.error().localizedDescription();
  EXPECT_EQ(display->name().rfind(":", 0), 0u);
  EXPECT_EQ(fs::status(display->authorityFile()).permissions() & fs::perms::others_all,
            fs::perms::none);
  EXPECT_FALSE(processEnded(display->pid()));
  const pid_t server = display->pid();
  const std::string cookie = display->authorityFile();
  display->stop();
  EXPECT_TRUE(cleanedUp(server, cookie));

  // A process that starts one and is killed: the server and the cookie go all the same.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    auto started = HeadlessDisplay::start();
    if (started) {
      std::string line = std::to_string(started->pid()) + " " + started->authorityFile() + "\n";
      (void)::write(report[1], line.data(), line.size());
    }
    ::raise(SIGKILL);
  }
  ::close(report[1]);
  char buffer[512] = {};
  ASSERT_GT(::read(report[0], buffer, sizeof buffer - 1), 0);
  ::close(report[0]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  int killedServer = 0;
  char killedCookie[400] = {};
  ASSERT_EQ(std::sscanf(buffer, "%d %399s", &killedServer, killedCookie), 2);
  EXPECT_TRUE(cleanedUp(killedServer, killedCookie));

  auto missing = HeadlessDisplay::start("no-such-display-server");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(), "no-such-display-server is not installed");
}

// A server killed outright leaves its socket file in the machine's X folder: the display removes
// it once it sees the server gone (a file of the same name made since is another server's).
TEST(HeadlessDisplayTest, AKilledServerLeavesNothingInTheSharedFolders) {
  auto display = HeadlessDisplay::start();
  ASSERT_TRUE(display) << display.error().localizedDescription();
  const pid_t server = display->pid();
  const std::string socket = display->socketFile();
  struct stat made;
  ASSERT_EQ(::lstat(socket.c_str(), &made), 0);
  EXPECT_FALSE(display->ended());
  ::kill(server, SIGKILL);
  const std::string cookie = display->authorityFile();
  display->stop();
  EXPECT_TRUE(cleanedUp(server, cookie));
  struct stat now;
  if (::lstat(socket.c_str(), &now) == 0) {
    EXPECT_FALSE(now.st_ino == made.st_ino && now.st_ctim.tv_nsec == made.st_ctim.tv_nsec);
  }
}

// A process killed while its display starts (the server has not taken a display number yet)
// leaves no cookie: the watch that removes the folder runs before the cookie is written. Folders
// such a kill leaves before its watch runs are removed at the next start, when their owner has
// ended; no other folder is touched.
TEST(HeadlessDisplayTest, AKillWhileTheDisplayStartsLeavesNoSecret) {
  const std::string temporary = ::testing::TempDir() + "/display-kill-XXXXXX";
  std::string made = temporary;
  ASSERT_TRUE(::mkdtemp(made.data()));
  // A display server that never takes a display number.
  const std::string server = made + "/never-ready";
  {
    std::ofstream script(server);
    script << "#!/bin/sh\nexec sleep 60\n";
  }
  fs::permissions(server, fs::perms::owner_all);
  const char* kept = std::getenv("TMPDIR");
  const std::string keptTemporary = kept ? kept : "";
  ::setenv("TMPDIR", made.c_str(), 1);
  // The cookies in the folder, which the watcher may be removing meanwhile: a folder that goes
  // while it is walked holds none.
  const auto cookies = [&] {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(made, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename() == "cookie") found.push_back(it->path().string());
    }
    return found;
  };
  for (int signal : {SIGKILL, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    if (child == 0) {
      (void)HeadlessDisplay::start(server);
      ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cookies().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(cookies().size(), 1u);
    ::kill(child, signal);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cookies().empty() && std::chrono::steady_clock::now() < gone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(cookies(), std::vector<std::string>{});
  }

  // What a kill before the watch leaves: a folder of an ended owner. Beside it, a folder of a
  // running owner, folders of other forms, and a link.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string stale = made + "/zorvik-display-" + std::to_string(ended) + "-aBcD12";
  const std::string running = made + "/zorvik-display-" + std::to_string(::getpid()) + "-aBcD12";
  const std::string others[] = {running, made + "/zorvik-display-keep",
                                made + "/zorvik-display-" + std::to_string(ended) + "-toolong1",
                                made + "/notes-" + std::to_string(ended) + "-aBcD12"};
  for (const auto& folder : others) fs::create_directories(folder + "/inside");
  fs::create_directories(stale + "/inside");
  const std::string link = made + "/zorvik-display-" + std::to_string(ended) + "-link00";
  fs::create_directory_symlink(running, link);
  const std::string folder = makePrivateFolder("zorvik-display").value();
  EXPECT_EQ(folder.rfind(made + "/zorvik-display-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_FALSE(fs::exists(stale));
  for (const auto& other : others) EXPECT_TRUE(fs::exists(other + "/inside")) << other;
  EXPECT_TRUE(fs::is_symlink(link));
  if (keptTemporary.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", keptTemporary.c_str(), 1);
  }
  fs::remove_all(made);
}

}  // namespace
}  // namespace platform::webengine
