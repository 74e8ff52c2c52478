// The display's start, bounded by the wait it is given on the process's clock, and what is removed
// after a server ended: only what that server made.
#include "platform/webengine/HeadlessDisplay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace platform::webengine
