#include "platform/webengine/HeadlessDisplay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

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

}  // namespace
}  // namespace platform::webengine
