// The display's start: bounded by the wait it is given, on the process's clock, and leaving
// nothing in the machine's shared folders when its server dies at any step of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/webengine/HeadlessDisplay.h"
#include "platform/webengine/ProcessTestSupport.h"
#include "testing/FakeClockScope.h"

namespace platform::webengine {
namespace display_start {

namespace fs = std::filesystem;

// A folder of the test's own with an executable script in it, removed with it.
class ScriptFolder {
 public:
  ScriptFolder() {
    path_ = ::testing::TempDir() + "/display-start-XXXXXX";
    if (!::mkdtemp(path_.data())) path_.clear();
  }
  ~ScriptFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string script(const std::string& name, const std::string& body) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }

 private:
  std::string path_;
};

TEST(HeadlessDisplayStartTest, TheWaitForTheServerEndsWithTheWaitItIsGiven) {
  ScriptFolder folder;
  // The server writes its process number, so that the test can tell it ended.
  const std::string pids = ::testing::TempDir() + "/never-ready-pid";
  const std::string server =
      folder.script("never-ready", "echo $$ > " + pids + "\nexec sleep 600\n");
  zvtest::FakeClockScope clock;
  auto started =
      std::async(std::launch::async, [&] { return HeadlessDisplay::start(server, 2.5); });
  // The start waits until the fake clock passes its bound, however long it takes in real time.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < limit) {
    if (fs::exists(pids)) clock.clock().advance(0.5);
  }
  ASSERT_EQ(started.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto display = started.get();
  ASSERT_FALSE(display);
  EXPECT_NE(display.error().localizedDescription().find("within 2.5 s"), std::string::npos)
      << display.error().localizedDescription();
  pid_t pid = 0;
  std::ifstream(pids) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(processEnded(pid));
  fs::remove(pids);

  // No time left: the server is not waited for at all.
  auto none = HeadlessDisplay::start(server, 0);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().localizedDescription().find("within 0.0 s"), std::string::npos);
  fs::remove(pids);
}

// A server that dies at each step of its start (its socket made, its number said) leaves no
// socket file in the machine's folder; one another server's socket is bound to stays, listened on
// or not yet.
TEST(HeadlessDisplayStartTest, AServerThatDiesAsItStartsLeavesNoSocket) {
  ScriptFolder folder;
  // A display number no server here uses, and a socket file made as a server makes it.
  const int number = 700 + static_cast<int>(::getpid() % 200);
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  ASSERT_FALSE(fs::exists(socket));
  fs::create_directories("/tmp/.X11-unix");
  const std::string makeSocket =
      "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"" + socket + "\")'\n";
  struct Case {
    const char* step;
    std::string body;
  };
  const Case cases[] = {
      {"its socket made", makeSocket + "kill -9 $$\n"},
      {"its number said", makeSocket + "echo " + std::to_string(number) + " >&3\nkill -9 $$\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    auto display = HeadlessDisplay::start(folder.script("dies", c.body), 30);
    if (display) display->stop();
    EXPECT_FALSE(fs::exists(socket));
    fs::remove(socket);
  }
  // One made meanwhile by a server that is still starting (this process stands for it: bound,
  // not listening yet) stays.
  const std::string other = "/tmp/.X11-unix/X" + std::to_string(number + 1);
  auto started = std::async(std::launch::async, [&] {
    return HeadlessDisplay::start(
        folder.script("dies", "while [ ! -e " + other + " ]; do :; done\nkill -9 $$\n"), 30);
  });
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", other.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(started.get());
  EXPECT_TRUE(fs::exists(other));
  ::close(listening);
  fs::remove(other);
}

}  // namespace display_start
}  // namespace platform::webengine
