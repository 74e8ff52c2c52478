#include "cli/DemoCommand.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/ZorvikProcess_test.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"

namespace {

namespace fs = std::filesystem;

// Sets $TMPDIR for the processes started while it lives.
class TemporaryFolderVariable {
 public:
  explicit TemporaryFolderVariable(const std::string& folder) {
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderVariable() {
    if (before_)
      ::setenv("TMPDIR", before_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> before_;
};

// Waits until the demo has said where its server listens; answers its port (0: never said).
int waitForServerPort(const ZorvikProcess& demo) {
  constexpr std::string_view kSaid = "Development server on http://127.0.0.1:";
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < giveUp) {
    const std::string out = demo.out();
    if (auto at = out.find(kSaid); at != std::string::npos)
      return std::atoi(out.c_str() + at + kSaid.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// The development servers among the children of the process's main thread.
std::vector<pid_t> serversOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> servers;
  for (pid_t child; in >> child;) {
    std::error_code error;
    const auto program = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
    if (program.filename() == "zorvik-devserver") servers.push_back(child);
  }
  return servers;
}

// Whether the process (not a child of this one) ends within the bound.
bool endsWithin(pid_t pid, std::chrono::seconds bound) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  const bool done =
      ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) == 1;
  ::close(fd);
  return done;
}

bool acceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A demo killed outright (no handler runs) takes its development server with it: nothing is
// left listening with no one to stop it.
TEST(DemoCommandTest, AKilledDemoLeavesNoServerBehind) {
  zvtest::TempHome temp;
  std::optional<ZorvikProcess> demo;
  {
    TemporaryFolderVariable tmp(temp.path());
    demo.emplace(std::vector<std::string>{"demo"}, temp.path(), 0);
  }
  const int port = waitForServerPort(*demo);
  ASSERT_NE(port, 0) << demo->err();
  const std::vector<pid_t> servers = serversOf(demo->pid());
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_TRUE(acceptsConnections(port));
  ::kill(demo->pid(), SIGKILL);
  ASSERT_TRUE(demo->endsWithin(zvtest::kHangSeconds));
  // The kernel's signal ends it at once; the bound only guards a loaded machine.
  const bool ended = endsWithin(servers.front(), zvtest::kHangLimit);
  EXPECT_TRUE(ended);
  if (!ended) ::kill(servers.front(), SIGKILL);  // not left behind by the test either
  EXPECT_FALSE(acceptsConnections(port));
}

// An interrupted demo says on stderr where its folder is, and that folder is there.
TEST(DemoCommandTest, AnInterruptedDemoSaysWhereItsFolderIs) {
  zvtest::TempHome temp;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string folder = temp.path() + "/" + std::to_string(signal);
    fs::create_directories(folder);
    std::optional<ZorvikProcess> demo;
    {
      TemporaryFolderVariable tmp(folder);
      demo.emplace(std::vector<std::string>{"demo"}, temp.path(), signal);
    }
    // Interrupted once it has said where its server and home are.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (demo->out().find("Development server on") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(demo->pid(), signal);
    ASSERT_TRUE(demo->endsWithin(zvtest::kHangSeconds));
    std::string made;
    for (const auto& entry : fs::directory_iterator(folder)) made = entry.path().string();
    ASSERT_TRUE(made.starts_with(folder + "/zorvik-demo-")) << made;
    EXPECT_NE(
        demo->err().find("the demo was interrupted; what it made so far is kept in " + made + "\n"),
        std::string::npos)
        << demo->err();
  }
}

}  // namespace
