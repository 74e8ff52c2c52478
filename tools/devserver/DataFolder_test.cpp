#include "tools/devserver/DataFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/Fixtures.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"

namespace devserver {
namespace {

namespace fs = std::filesystem;

// The command a line gives as its way out ("... run "<command>" ..."), as the user would type
// it; a leading sudo is left out where the tests run as root.
std::string wayOut(const std::string& line) {
  const std::size_t start = line.find("run \"");
  if (start == std::string::npos) return {};
  std::string command = line.substr(start + 5, line.find('"', start + 5) - start - 5);
  if (::geteuid() == 0 && command.starts_with("sudo ")) command.erase(0, 5);
  return command;
}

// A data folder another user made first (a fixed name in the shared temporary folder), or left
// open, with links planted in it: the server refuses it with one line naming what stands there
// and the command that mends it, and reaches nothing through a link. Once the line's way out is
// taken, the server starts there.
TEST(DataFolderTest, AFolderThatIsNotTheUsersAloneIsRefusedWithItsWayOut) {
  zvtest::TempHome temp;
  const std::string outside = temp.path() + "/outside";
  fs::create_directories(outside);
  const uid_t other = ::geteuid() == 1000 ? 1001 : 1000;
  struct Case {
    const char* name;
    std::function<void(const std::string& data)> make;
    std::vector<std::string> says;
    // The way out when the line gives no command: a link is the user's to remove.
    std::function<void(const std::string& data)> mend = nullptr;
  };
  std::vector<Case> cases = {
      {"open to everyone, holding a file",
       [&](const std::string& data) {
         fs::create_directories(data);
         zvtest::writeFile(data + "/notes", "x");
         fs::permissions(data, fs::perms::all);
       },
       {"mode 0777", "chmod -R go-w"}},
      {"the user's own, holding a link to a folder elsewhere",
       [&](const std::string& data) {
         fs::create_directories(data);
         fs::permissions(data, fs::perms::owner_all);
         fs::create_directory_symlink(outside, data + "/kit-reports");
       },
       {"/kit-reports is a symbolic link", "rm "},
       [](const std::string& data) { fs::remove(data + "/kit-reports"); }},
  };
  if (::geteuid() == 0)
    cases.push_back({"made by another user",
                     [&](const std::string& data) {
                       fs::create_directories(data + "/media");
                       ASSERT_EQ(::chown(data.c_str(), other, other), 0);
                       ASSERT_EQ(::chown((data + "/media").c_str(), other, other), 0);
                     },
                     {"belongs to uid " + std::to_string(other), "sudo chown -R"}});
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = temp.path() + "/data-" + std::to_string(index++);
    c.make(data);
    DevServerOptions options;
    options.dataDirectory = data;
    auto refused = DevServer(options).start(0);
    ASSERT_FALSE(refused);
    const std::string line = refused.error().localizedDescription();
    for (const std::string& part : c.says) EXPECT_NE(line.find(part), std::string::npos) << line;
    EXPECT_TRUE(fs::is_empty(outside)) << line;
    if (c.mend) {
      c.mend(data);
    } else {
      const std::string command = wayOut(line);
      ASSERT_FALSE(command.empty()) << line;
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    DevServer server(options);
    auto started = server.start(0);
    EXPECT_TRUE(started) << started.error().toString();
    server.stop();
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// A new folder, and an empty one of the user's that others could write in (made under umask
// 002), are made private and used.
TEST(DataFolderTest, ANewOrEmptyFolderIsMadePrivate) {
  zvtest::TempHome temp;
  const std::string empty = temp.path() + "/empty";
  fs::create_directories(empty);
  fs::permissions(empty, fs::perms::all);
  for (const std::string& data : {empty, temp.path() + "/new/data"}) {
    SCOPED_TRACE(data);
    EXPECT_FALSE(DataFolder::claim(data));
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

}  // namespace
}  // namespace devserver
