// Which folder `zorvik` takes as its home: a new one, an empty one, one it made (marked) or one an
// earlier version made is used; any other (a user's folder, the root, $HOME, a link to one, a
// folder in a missing one) is refused with exit status 2 before anything in it is read, made or
// removed: its listing, sizes and times stay as they were.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/LocalDevServer_test.h"
#include "cli/ZorvikCommand.h"
#include "platform/foundation/Environment.h"
#include "platform/home/HomeLock.h"
#include "platform/home/Sandbox.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"

namespace homechoicetest {

namespace fs = std::filesystem;

// Every entry below a folder (links not followed): its kind, size and modification time.
using Listing = std::map<std::string, std::tuple<int, off_t, long long>>;

Listing listingOf(const std::string& folder) {
  Listing listing;
  auto add = [&](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    listing[path.lexically_relative(folder).string()] = {
        st.st_mode & S_IFMT, S_ISDIR(st.st_mode) ? 0 : st.st_size,
        st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  };
  add(folder);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    add(it->path());
  return listing;
}

// A user's own folder: a project in tmp/, an old unfinished download in Documents, a dotfile;
// each entry last changed two days ago.
std::string makeUsersFolder(const std::string& folder) {
  zvtest::makeTree(folder, {{"tmp/project/notes.txt", "keep"},
                            {"Documents/song.m4a.partial", "half a song"},
                            {".profile", "export PATH"},
                            {"Library/Preferences/viz.vesk.Zorvik.plist", "<plist/>"}});
  const time_t twoDaysAgo = ::time(nullptr) - 2 * 86400;
  const utimbuf times{twoDaysAgo, twoDaysAgo};
  for (const auto& [path, kind] : listingOf(folder)) ::utime((folder + "/" + path).c_str(), &times);
  return folder;
}

TEST(HomeChoiceTest, OnlyAFolderTheAppMadeOrMayMakeIsTakenAsTheHome) {
  zvtest::TempHome temp;
  const std::string t = temp.path();
  auto server = zvtest::startDevServer(t + "/server");
  ASSERT_FALSE(testing::Test::HasFailure());
  const std::string url = server->baseURL();

  // Homes to be taken.
  fs::create_directories(t + "/empty");
  fs::create_directories(t + "/fresh-user");
  const std::string marked = zvtest::makeTree(
      t + "/marked", {{platform::Sandbox::kHomeMarkerName, ""}, {"Documents/mine.m4r", "tone"}});
  // As an earlier version left its home: the app's own entries only, no marker.
  const std::string earlier =
      zvtest::makeTree(t + "/earlier", {{"Library/Preferences/viz.vesk.Zorvik.plist",
                                         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                         "</dict></plist>"},
                                        {"Documents/Artist - Title_7.m4r", "tone"},
                                        {platform::HomeLock::kFileName, ""},
                                        {"Library.corrupt", "x"}});
  // Homes to be refused.
  const std::string user = makeUsersFolder(t + "/user");
  const std::string earlierAndMore =
      zvtest::makeTree(t + "/earlier-and-more", {{"zorvik.lock", ""}, {"notes.txt", "mine"}});
  // The file system's root, stood for by a folder shaped as one and named as "/" can be.
  const std::string root = makeUsersFolder(t + "/root");
  zvtest::makeTree(root, {{"bin/sh", "#!"}, {"home/other/.profile", "theirs"}});
  fs::create_directory_symlink(root, t + "/link-to-root");
  fs::create_directory_symlink(user, t + "/link-to-user");
  const std::string file = zvtest::writeFile(t + "/file", "x");
  fs::create_directory_symlink(t + "/nothing", t + "/link-to-nothing");
  // An empty $HOME, and a folder that holds a $HOME (empty but for it).
  fs::create_directories(t + "/empty-user");
  fs::create_directories(t + "/holder/me");
  // $HOME whose default app home is a folder of the user's.
  const std::string userHome = t + "/user-home";
  makeUsersFolder(userHome + "/.local/share/zorvik");

  struct Case {
    const char* name;
    std::string home;                              // --home; empty: none
    std::map<std::string, std::string> variables;  // the process environment
    std::string folder;                            // the folder the home is, or would be, made in
    bool taken;
    const char* says = "give --home (or $ZORVIK_HOME) a new or empty folder";
  };
  const Case cases[] = {
      {"new", t + "/new", {}, t + "/new", true},
      {"empty", t + "/empty", {}, t + "/empty", true},
      {"marked", marked, {}, marked, true},
      {"made by an earlier version", earlier, {}, earlier, true},
      {"new, by $ZORVIK_HOME", "", {{"ZORVIK_HOME", t + "/by-variable"}}, t + "/by-variable", true},
      {"new, the default below $HOME",
       "",
       {{"HOME", t + "/fresh-user"}},
       t + "/fresh-user/.local/share/zorvik",
       true},
      {"a user's folder", user, {}, user, false},
      {"a user's folder with a trailing slash", user + "/", {}, user, false},
      {"a user's folder by $ZORVIK_HOME", "", {{"ZORVIK_HOME", user}}, user, false},
      {"a user's folder as the default home",
       "",
       {{"HOME", userHome}},
       userHome + "/.local/share/zorvik",
       false},
      {"an earlier version's home with more",
       earlierAndMore,
       {},
       earlierAndMore,
       false,
       "(\"notes.txt\"); move them out of it and the app takes it as its home, or give --home (or "
       "$ZORVIK_HOME) a new or empty folder as the app home"},
      {"the root", root + "/", {}, root, false},
      {"the root as //", root + "//", {}, root, false},
      {"the root as /.", root + "/.", {}, root, false},
      {"a link to the root", t + "/link-to-root", {}, root, false},
      {"a link to a user's folder", t + "/link-to-user", {}, user, false},
      {"a file", file, {}, file, false},
      {"a link to nothing", t + "/link-to-nothing", {}, t + "/link-to-nothing", false},
      {"in a missing folder", t + "/nope/h", {}, t + "/nope", false},
      {"in a missing folder by $ZORVIK_HOME",
       "",
       {{"ZORVIK_HOME", t + "/nope/h"}},
       t + "/nope",
       false},
      {"the default below a missing $HOME", "", {{"HOME", t + "/nope"}}, t + "/nope", false},
      {"an empty $HOME",
       t + "/empty-user",
       {{"HOME", t + "/empty-user"}},
       t + "/empty-user",
       false},
      {"a folder that holds $HOME",
       t + "/holder",
       {{"HOME", t + "/holder/me"}},
       t + "/holder",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Listing before = listingOf(c.folder);
    const Listing outside = listingOf(t + "/server");
    std::vector<std::string> arguments{"--timeout",          "20", "--server",           url,
                                       "--gif-server",       url,  "--push-server",      url,
                                       "--kit-server",       url,  "--container-server", url,
                                       "--analytics-server", url};
    if (!c.home.empty()) arguments.insert(arguments.begin(), {"--home", c.home});
    arguments.push_back("status");
    std::ostringstream out, err;
    CommandEnvironment environment;
    environment.out = &out;
    environment.err = &err;
    int status = 0;
    {
      platform::EnvironmentScope scope;
      scope.setHome("").setVariables(c.variables);  // the home of the options alone
      status = runZorvik(arguments, environment);
    }
    if (c.taken) {
      EXPECT_EQ(status, 0) << err.str();
      EXPECT_TRUE(fs::is_regular_file(c.folder + "/" + platform::Sandbox::kHomeMarkerName));
      EXPECT_TRUE(fs::is_directory(c.folder + "/Library/Preferences"));
      // What was there stays.
      for (const auto& [path, entry] : before) {
        if (!path.starts_with("tmp")) {
          EXPECT_TRUE(fs::exists(fs::symlink_status(c.folder + "/" + path))) << path;
        }
      }
      continue;
    }
    EXPECT_EQ(status, 2) << err.str();
    EXPECT_EQ(listingOf(c.folder), before);
    EXPECT_NE(err.str().find(c.home.empty() ? c.folder
                                            : c.home.substr(0, c.home.find_last_not_of("/.") + 1)),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
  }
}

}  // namespace homechoicetest
