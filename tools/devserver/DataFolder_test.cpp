#include "tools/devserver/DataFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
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

// Every regular file below the folder with its bytes.
std::map<std::string, std::string> bytesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (fs::is_regular_file(fs::symlink_status(entry.path())))
      files[fs::relative(entry.path(), root).string()] = zvtest::readFile(entry.path().string());
  return files;
}

// The data folder in a folder a shared group can write in: a member swaps it for a link to a
// folder of theirs while the server runs. What the server keeps (a report's parts, its rows)
// goes on landing in the folder it started with, never through the link; and a cp -al snapshot
// of the data folder taken before the start keeps its bytes, though the server writes its
// database and lock in place.
TEST(DataFolderTest, AFolderSwappedAfterTheStartIsNeverWrittenAndASnapshotKeepsItsBytes) {
  zvtest::TempHome temp;
  const std::string shared = temp.path() + "/shared";
  // The swap below is made as a member of the folder's group would make it.
  fs::create_directories(shared);
  const std::string data = shared + "/data";
  const std::string theirs = temp.path() + "/theirs";
  fs::create_directories(theirs);
  DevServerOptions options;
  options.dataDirectory = data;
  {
    DevServer first(options);
    auto started = first.start(0);
    ASSERT_TRUE(started) << started.error().toString();
    first.stop();
  }
  const std::string snapshot = temp.path() + "/snapshot";
  ASSERT_EQ(std::system(("cp -al '" + data + "' '" + snapshot + "'").c_str()), 0);
  const auto kept = bytesBelow(snapshot);
  ASSERT_FALSE(kept.empty());

  DevServer server(options);
  auto port = server.start(0);
  ASSERT_TRUE(port) << port.error().toString();
  const std::string moved = shared + "/moved";
  fs::rename(data, moved);
  fs::create_directory_symlink(theirs, data);
  httplib::Client client("127.0.0.1", *port);
  const httplib::MultipartFormDataItems form = {{"report_id", "launch-1", "", ""},
                                                {"signal", "a record", "signal", "text/plain"}};
  auto res = client.Post("/sdk-api/v1/platforms/ios/apps/viz.vesk.Zorvik/reports",
                         {{"X-Vovudivirez-API-Key", std::string(40, '0')}}, form);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202) << res->body;
  server.stop();
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_FALSE(fs::is_empty(moved + "/kit-reports"));
  EXPECT_EQ(bytesBelow(snapshot), kept);
}

}  // namespace
}  // namespace devserver
