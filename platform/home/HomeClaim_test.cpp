#include "platform/home/HomeClaim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/foundation/Environment.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Another user of the machine: the tests run as a user who may give folders away (root), or
// build no case that needs one.
constexpr uid_t kOtherUser = 65534;

// Every entry below the folder with its owner and mode: what a refused claim must leave as it is.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0)
      out[it->path().string()] = std::to_string(info.st_uid) + ":" + std::to_string(info.st_mode);
  }
  struct stat top {};
  if (::lstat(folder.c_str(), &top) == 0)
    out[folder] = std::to_string(top.st_uid) + ":" + std::to_string(top.st_mode);
  return out;
}

void own(const std::string& path, uid_t user, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), user, static_cast<gid_t>(-1)), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The home is taken only when it and the folders the app keeps its files in are the user's own
// and no one else can write them; any other is refused with one line naming the folder, its
// owner and mode, and nothing in it is written (another user's Library, keychain or preferences
// there are never used).
TEST(HomeClaimTest, AHomeAnotherUserOwnsOrCanWriteIsRefusedAndLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  zvtest::TempHome base;
  struct Case {
    const char* name;
    // Builds the home folder (absent for none); answers the folder the line must name.
    std::function<std::string(const std::string& home)> build;
    const char* says;  // in the line, beside the folder
  };
  auto appHome = [](const std::string& home) {
    zvtest::TempHome::makeMarkedHome(home);
    zvtest::writeFile(home + "/Library/Preferences/viz.vesk.Zorvik.plist", "planted");
    zvtest::writeFile(home + "/Library/Keychains/generic-passwords.plist", "planted");
    fs::create_directories(home + "/Documents");
  };
  const Case cases[] = {
      {"an empty folder another user made first (squatted)",
       [](const std::string& home) {
         fs::create_directory(home);
         own(home, kOtherUser, 0755);
         return home;
       },
       "uid 65534"},
      {"the user's folder its group can write, holding a file",
       [](const std::string& home) {
         fs::create_directory(home);
         zvtest::writeFile(home + "/left", "x");
         own(home, 0, 0775);
         return home;
       },
       "chmod -R go-w"},
      {"an app home of another user",
       [&](const std::string& home) {
         appHome(home);
         own(home, kOtherUser, 0700);
         return home;
       },
       "uid 65534"},
      {"the user's app home whose Library another user swapped in",
       [&](const std::string& home) {
         appHome(home);
         own(home, 0, 0700);
         own(home + "/Library", kOtherUser, 0700);
         return home + "/Library";
       },
       "uid 65534"},
      {"the user's app home whose preferences folder others can write",
       [&](const std::string& home) {
         appHome(home);
         own(home, 0, 0700);
         own(home + "/Library/Preferences", 0, 0777);
         return home + "/Library/Preferences";
       },
       "mode 0777"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = base.path() + "/home-" + std::to_string(index++);
    const std::string named = c.build(home);
    const auto before = snapshot(home);
    EnvironmentScope environment;
    environment.setHome(home);
    auto refused = HomeClaim::claim();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(HomeClaim::isRefusal(*refused));
    const std::string line = refused->localizedDescription();
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(line.find("the folder " + named + " belongs to "), std::string::npos) << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    EXPECT_EQ(snapshot(home), before) << line;
  }
}

// The user's own folders are taken, and a home the app makes is made so: only its user reaches it.
// An empty folder of the user's is taken as a new one is made: private, whatever mkdir's umask
// (002 with a group of one's own) or a chmod gave it.
TEST(HomeClaimTest, TheUsersOwnFolderIsTakenAndANewHomeIsPrivate) {
  zvtest::TempHome base;
  int index = 0;
  for (const mode_t mode : {0755, 0775, 0777}) {
    const std::string empty = base.path() + "/empty-" + std::to_string(index++);
    fs::create_directory(empty);
    ASSERT_EQ(::chmod(empty.c_str(), mode), 0);
  }
  for (const std::string& home : {base.path() + "/empty-0", base.path() + "/empty-1",
                                  base.path() + "/empty-2", base.path() + "/new"}) {
    SCOPED_TRACE(home);
    EnvironmentScope environment;
    environment.setHome(home);
    auto error = HomeClaim::claim();
    ASSERT_FALSE(error) << error->toString();
    EXPECT_TRUE(fs::is_regular_file(home + "/" + Sandbox::kHomeMarkerName));
    struct stat made {};
    ASSERT_EQ(::stat(home.c_str(), &made), 0);
    // One that no one else could write stays as it was.
    EXPECT_EQ(made.st_mode & 07777, home.ends_with("-0") ? 0755u : 0700u);
  }
}

// A file another user put in the home (while a folder was open to them) is never read or written.
TEST(HomeClaimTest, AFileAnotherUserOwnsInTheHomeIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  zvtest::TempHome home;
  const std::string planted = home.path() + "/Library/Preferences/planted.plist";
  zvtest::writeFile(planted, "planted");
  own(planted, kOtherUser, 0600);
  auto read = FileIO::readRegularFile(planted, 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, EPERM);
  EXPECT_EQ(FileIO::openPrivateFile(planted.c_str(), O_APPEND), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(zvtest::readFile(planted), "planted");
}

}  // namespace
}  // namespace platform
