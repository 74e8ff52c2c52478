// The user's own ordinary set-ups of the app home (a file restored as root, a hard-link snapshot,
// a folder linked from another disk, a run under sudo) run through the commands: each either
// works as the same device with the same list, or stops every command with one line naming what
// it found and what to do. Nothing of the user's is replaced, moved or written meanwhile, and once
// the user takes the way out the line gives, the same account and list are back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/LocalDevServer_test.h"
#include "cli/ZorvikProcess_test.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/media/MediaMaker.h"

namespace usersetupstest {

namespace fs = std::filesystem;

// Another user than the one the tests run as: their files are made by changing the owner only.
uid_t otherUser() { return ::geteuid() == 1000 ? 1001 : 1000; }

struct Ended {
  int status = -1;
  std::string out;
  std::string err;
};

class Setups : public testing::Test {
 protected:
  Setups() : server_(zvtest::startDevServer(temp_.path() + "/server")) {}

  Ended run(const std::string& home, const std::vector<std::string>& command) {
    const std::string url = server_->baseURL();
    std::vector<std::string> arguments = {"--home", home, "--timeout", "60", "--server", url};
    for (const char* option : {"--kit-server", "--analytics-server", "--container-server",
                               "--push-server", "--gif-server"})
      arguments.insert(arguments.end(), {option, url});
    arguments.insert(arguments.end(), command.begin(), command.end());
    ZorvikProcess process(arguments, temp_.path(), runs_++);
    if (!process.endsWithin(zvtest::kHangSeconds)) return {};
    return {process.status(), process.out(), process.err()};
  }

  zvtest::TempHome temp_;
  std::unique_ptr<devserver::DevServer> server_;
  int runs_ = 0;
};

// Every regular file at or below the folder with its bytes (links and what they lead to left as
// what they are), the home's lock aside: what a command that stops must leave as it was.
std::map<std::string, std::string> bytesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.filename() == "zorvik.lock") continue;
    const auto status = fs::symlink_status(path);
    const std::string name = path.lexically_relative(root).string();
    if (fs::is_symlink(status))
      files[name] = "-> " + fs::read_symlink(path).string();
    else if (fs::is_regular_file(status))
      files[name] = zvtest::readFile(path.string());
  }
  return files;
}

// A second name for every file below the folder, in a copy of its folders: `cp -al`.
void snapshot(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / entry.path().lexically_relative(from);
    if (entry.is_directory() && !entry.is_symlink())
      fs::create_directory(target);
    else if (entry.is_regular_file())
      fs::create_hard_link(entry.path(), target);
  }
}

// The list as the model home shows it: the files it names lie in that home.
std::string inModel(std::string list, const std::string& home, const std::string& model) {
  for (std::size_t at; (at = list.find(home + "/")) != std::string::npos;)
    list.replace(at, home.size(), model);
  return list;
}

TEST_F(Setups, TheUsersOwnSetUpsKeepTheAccountAndListOrStopWithTheWayOut) {
  // A signed-in home holding an uploaded ringtone of the user's.
  const std::string model = temp_.path() + "/model";
  const std::string song = temp_.path() + "/song.m4a";
  ASSERT_FALSE(
      devserver::MediaMaker::makeDefault()->makeRingtone(song, devserver::ToneSpec{12, 3}));
  const Ended made = run(model, {"make-ringtone", song, "--start", "1", "--end", "11"});
  ASSERT_EQ(made.status, 0) << made.err;
  const Ended list = run(model, {"my-ringtones"});
  ASSERT_EQ(list.status, 0) << list.err;
  ASSERT_FALSE(list.out.empty());

  const std::string keychain = "Library/Keychains/generic-passwords.plist";
  const std::string preferences = "Library/Preferences/viz.vesk.Zorvik.plist";
  const std::string store = "Library/Application Support/Zorvik.sqlite";
  struct Setup {
    const char* name;
    // Makes the set-up in the row's home, or beside it in the row's folder.
    std::function<void(const std::string& home, const std::string& folder)> make;
    // The line every command gives (none when the commands work), with its exit status.
    std::vector<std::string> line;
    int status;
    // The way out the line gives, taken by the user.
    std::function<void(const std::string& home, const std::string& folder)> mend;
    // What of the row's folder is the user's and must stay as it was: all of it, unless the
    // commands work (then only the snapshot).
    std::string kept = "";
  };
  auto owned = [](const std::string& path, uid_t uid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
  };
  // A folder of the app's moved to another disk and linked back in its place.
  auto linked = [](const std::string& relative) {
    return [relative](const std::string& home, const std::string& folder) {
      fs::rename(home + "/" + relative, folder + "/disk");
      fs::create_directory_symlink(folder + "/disk", home + "/" + relative);
    };
  };
  auto linkedBack = [](const std::string& relative) {
    return [relative](const std::string& home, const std::string& folder) {
      fs::remove(home + "/" + relative);
      fs::rename(folder + "/disk", home + "/" + relative);
    };
  };
  const std::vector<Setup> setups = {
      {"keychain restored as another user",
       [&](const std::string& home, const std::string&) {
         owned(home + "/" + keychain, otherUser());
       },
       {"/" + keychain + " is not used", "belongs to uid " + std::to_string(otherUser()), "chown"},
       2,
       [&](const std::string& home, const std::string&) {
         owned(home + "/" + keychain, ::geteuid());
       }},
      {"preferences restored as another user",
       [&](const std::string& home, const std::string&) {
         owned(home + "/" + preferences, otherUser());
       },
       {"/" + preferences + " is not used", "belongs to uid " + std::to_string(otherUser())},
       2,
       [&](const std::string& home, const std::string&) {
         owned(home + "/" + preferences, ::geteuid());
       }},
      {"keychain a FIFO beside the kept file",
       [&](const std::string& home, const std::string& folder) {
         fs::rename(home + "/" + keychain, folder + "/kept");
         ASSERT_EQ(::mkfifo((home + "/" + keychain).c_str(), 0600), 0);
       },
       {"/" + keychain + " is not used", "FIFO", "rm "},
       2,
       [&](const std::string& home, const std::string& folder) {
         fs::remove(home + "/" + keychain);
         fs::rename(folder + "/kept", home + "/" + keychain);
       }},
      {"Library linked from another disk",
       linked("Library"),
       {"/Library is not used", "symbolic link to "},
       2,
       linkedBack("Library")},
      {"Library/Keychains linked from another disk",
       linked("Library/Keychains"),
       {"/Library/Keychains is not used", "symbolic link to "},
       2,
       linkedBack("Library/Keychains")},
      {"Documents linked from another disk",
       linked("Documents"),
       {"/Documents is not used", "symbolic link to "},
       2,
       linkedBack("Documents")},
      {"Application Support linked from another disk",
       linked("Library/Application Support"),
       {"/Library/Application Support is not used", "symbolic link to "},
       2,
       linkedBack("Library/Application Support")},
      {"Library/Keychains writable by others",
       [](const std::string& home, const std::string&) {
         fs::permissions(home + "/Library/Keychains", fs::perms::all);
       },
       {"/Library/Keychains belongs to", "mode 0777", "chmod go-w"},
       2,
       [](const std::string& home, const std::string&) {
         fs::permissions(home + "/Library/Keychains", fs::perms::owner_all);
       }},
      // The keychain and preferences read through their second names; the store, written in
      // place, would change the snapshot with it: it is refused, named, until the snapshot goes.
      {"hard-link snapshot of the home",
       [](const std::string& home, const std::string& folder) {
         snapshot(home, folder + "/snapshot");
       },
       {"Zorvik.sqlite", "hard link"},
       1,
       [](const std::string&, const std::string& folder) { fs::remove_all(folder + "/snapshot"); },
       "/snapshot"},
  };
  // The commands every set-up goes through.
  const std::vector<std::vector<std::string>> commands = {{"status"}, {"my-ringtones"}, {"sync"}};
  for (std::size_t i = 0; i < setups.size(); ++i) {
    const Setup& setup = setups[i];
    SCOPED_TRACE(setup.name);
    const std::string folder = temp_.path() + "/row-" + std::to_string(i);
    const std::string home = folder + "/home";
    fs::create_directories(folder);
    fs::copy(model, home, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // One run in the row's own home first, as the user's own runs before the set-up.
    ASSERT_EQ(run(home, {"status"}).status, 0);
    setup.make(home, folder);
    const auto before = bytesBelow(folder + setup.kept);
    for (const auto& command : commands) {
      SCOPED_TRACE(command.front());
      const Ended stopped = run(home, command);
      // `status` needs no store: a snapshot lets it work.
      if (setup.status == 1 && command.front() == "status") {
        EXPECT_EQ(stopped.status, 0) << stopped.err;
        continue;
      }
      EXPECT_EQ(stopped.status, setup.status) << stopped.err;
      for (const std::string& part : setup.line)
        EXPECT_NE(stopped.err.find(part), std::string::npos) << stopped.err;
    }
    // Nothing of the user's was replaced, moved or written: every file (the snapshot's names,
    // the linked disk, the restored file) holds what it held.
    EXPECT_EQ(bytesBelow(folder + setup.kept), before);
    setup.mend(home, folder);
    const Ended after = run(home, {"my-ringtones"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(inModel(after.out, home, model), list.out);
  }
}

// Root run with another user's folder as the place of the home (sudo keeping the user's HOME, or
// --home below it) makes nothing there: it says to run as that user.
TEST_F(Setups, RootMakesNoFolderInAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  const std::string users = temp_.path() + "/users-home";
  fs::create_directories(users);
  ASSERT_EQ(::chown(users.c_str(), otherUser(), otherUser()), 0);
  const Ended run = this->run(users + "/zorvik", {"status"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("the folder " + users + " belongs to uid " + std::to_string(otherUser())),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("without sudo"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(users));
}

}  // namespace usersetupstest
