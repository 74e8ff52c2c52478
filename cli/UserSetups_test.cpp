// The user's own ordinary set-ups of the app home (a file restored as root, a hard-link snapshot,
// a folder linked from another disk, a run under sudo) run through the commands: each either
// works as the same device with the same list, or stops every command with one line naming what
// it found and what to do. Nothing of the user's is replaced, moved or written meanwhile, and once
// the user takes the way out the line gives, the same account and list are back.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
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

  // `offline`: every server the command would reach is one where nothing answers.
  Ended run(const std::string& home, const std::vector<std::string>& command,
            const std::vector<std::string>& runner = {}, bool offline = false) {
    const std::string url = offline ? std::string("http://127.0.0.1:9") : server_->baseURL();
    std::vector<std::string> arguments = {"--home", home, "--timeout", "60", "--server", url};
    for (const char* option : {"--kit-server", "--analytics-server", "--container-server",
                               "--push-server", "--gif-server"})
      arguments.insert(arguments.end(), {option, url});
    arguments.insert(arguments.end(), command.begin(), command.end());
    ZorvikProcess process(arguments, temp_.path(), runs_++, {}, runner);
    if (!process.endsWithin(zvtest::kHangSeconds)) return {};
    return {process.status(), process.out(), process.err()};
  }

  zvtest::TempHome temp_;
  std::unique_ptr<devserver::DevServer> server_;
  int runs_ = 0;
};

// Every regular file at or below the folder (or the file itself) with its bytes (links and what
// they lead to left as what they are), the home's lock aside: what a command that stops must
// leave as it was.
std::map<std::string, std::string> bytesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(root))) return {{"", zvtest::readFile(root)}};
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

// The list as the model home shows it: the files it names lie in that home.
std::string inModel(std::string list, const std::string& home, const std::string& model) {
  for (std::size_t at; (at = list.find(home + "/")) != std::string::npos;)
    list.replace(at, home.size(), model);
  return list;
}

// The command a line gives as its way out ("... run "<command>" ..."), as the user would type
// it; a leading sudo is left out where the tests run as root.
std::string wayOut(const std::string& line) {
  const std::size_t start = line.find("run \"");
  if (start == std::string::npos) return {};
  const std::size_t end = line.find('"', start + 5);
  std::string command = line.substr(start + 5, end - start - 5);
  if (::geteuid() == 0 && command.starts_with("sudo ")) command.erase(0, 5);
  return command;
}

// Runs the shell command; answers its exit status.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The entries set aside below the folder ("<name>.corrupt...").
std::vector<std::string> keptAside(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(".corrupt") != std::string::npos)
      found.push_back(it->path().string());
  return found;
}

// How many rows the query counts in the server's data.
int countOnServer(const std::string& serverData, const char* query) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2((serverData + "/devserver.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// How many push installations the server keeps.
int pushInstallations(const std::string& serverData) {
  return countOnServer(serverData, "SELECT COUNT(*) FROM push_installations");
}

// How many ringtones users sent the server.
int uploadedRingtones(const std::string& serverData) {
  return countOnServer(serverData, "SELECT COUNT(*) FROM ringtones WHERE uploaded_by IS NOT NULL");
}

// The made ringtones in the home's Documents.
std::vector<std::string> madeRingtones(const std::string& home) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(home + "/Documents", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".m4r") found.push_back(it->path().string());
  return found;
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
  const int installations = pushInstallations(temp_.path() + "/server");
  ASSERT_GT(installations, 0);

  const std::string keychain = "Library/Keychains/generic-passwords.plist";
  const std::string preferences = "Library/Preferences/viz.vesk.Zorvik.plist";
  struct Setup {
    std::string name;
    // Makes the set-up in the row's home, or beside it in the row's folder.
    std::function<void(const std::string& home, const std::string& folder)> make;
    // The line every command gives (none when the commands work), with its exit status.
    std::vector<std::string> line;
    int status;
    // The way out the line gives, taken by the user; none: the command the line gives, run
    // as it stands.
    std::function<void(const std::string& home, const std::string& folder)> mend = nullptr;
    // What of the row's folder is the user's and must stay as it was: all of it, unless the
    // commands work (then only the backup beside the home).
    std::string kept = "";
    // The user the commands run as, when not the tests' own: the home is theirs.
    uid_t user = ::geteuid();
    // The ringtones the row's commands send the server (each once).
    int uploads = 0;
    // More the user does in the set-up, which must work (rows whose commands work).
    std::function<void(const std::string& home, const std::string& folder)> also = nullptr;
    // The exit status of a command that does not end with `status`.
    std::map<std::string, int> statusOf = {};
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
  // The home backed up beside it by a tool, the home removed, and the backup restored in its
  // place by the same tool (or kept beside it, `restore` empty).
  auto backedUp = [](const std::string& backup, const std::string& restore) {
    return [=](const std::string& home, const std::string& folder) {
      ASSERT_EQ(shell("cd " + quoted(folder) + " && " + backup), 0) << backup;
      if (restore.empty()) return;
      fs::remove_all(home);
      ASSERT_EQ(shell("cd " + quoted(folder) + " && " + restore), 0) << restore;
    };
  };
  const std::string user = std::to_string(::geteuid());
  const uid_t other = otherUser();
  std::vector<Setup> setups = {
      {"keychain restored as another user",
       [&](const std::string& home, const std::string&) {
         owned(home + "/" + keychain, other);
       },
       {"/" + keychain + " is not used", "belongs to uid " + std::to_string(other), "chown"},
       2},
      {"preferences restored as another user",
       [&](const std::string& home, const std::string&) {
         owned(home + "/" + preferences, other);
       },
       {"/" + preferences + " is not used", "belongs to uid " + std::to_string(other)},
       2},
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
       {"/Library/Keychains belongs to", "mode 0777", "chmod -R go-w"},
       2},
      // Unpacked under umask 002 with a group of one's own: one command mends every folder.
      {"every folder open to the user's group",
       [](const std::string& home, const std::string&) {
         ASSERT_EQ(shell("find " + quoted(home) + " -type d -exec chmod 0775 {} +"), 0);
       },
       {"mode 0775", "chmod -R go-w"},
       2},
      // The user's backups: every file of the app's reads through its second names and new
      // inodes alike, and the backup beside the home keeps its bytes.
      {"cp -al snapshot kept beside the home", backedUp("cp -al home snapshot", ""), {}, 0,
       nullptr, "/snapshot"},
      {"cp -al snapshot restored over the home",
       backedUp("cp -al home snapshot", "cp -al snapshot home"), {}, 0, nullptr, "/snapshot"},
      {"cp -a backup restored over the home", backedUp("cp -a home backup", "cp -a backup home"),
       {}, 0, nullptr, "/backup"},
      // The home and its snapshot in one archive, unpacked: the hard links between them, and the
      // app's marks, are kept on new inodes.
      {"tar with xattrs of the home and its snapshot, restored",
       backedUp("cp -al home snapshot && tar --xattrs --xattrs-include='*' -cf home.tar home "
                "snapshot && rm -rf snapshot",
                "tar --xattrs --xattrs-include='*' -xpf home.tar"),
       {}, 0, nullptr, "/snapshot"},
  };
  if (shell("command -v rsync >/dev/null") == 0) {
    setups.push_back({"rsync -aHAX backup restored over the home",
                      backedUp("rsync -aHAX home/ backup/", "rsync -aHAX backup/ home/"), {}, 0,
                      nullptr, "/backup"});
    // Hard links kept, extended attributes not.
    setups.push_back({"rsync -aH backup of the home and its snapshot, restored",
                      backedUp("cp -al home snapshot && rsync -aH home snapshot backup/ && rm -rf "
                               "home snapshot",
                               "rsync -aH backup/home backup/snapshot ./"),
                      {},
                      0,
                      nullptr,
                      "/snapshot"});
  }
  // A ringtone made while offline waits for its upload; a snapshot of the home is taken meanwhile
  // and kept: the next sync sends it, once, and the snapshot keeps its bytes.
  setups.push_back({.name = "made ringtone waiting with a cp -al snapshot kept",
                    .make =
                        [&](const std::string& home, const std::string& folder) {
                          const Ended made =
                              run(home, {"make-ringtone", song, "--start", "0", "--end", "10"}, {},
                                  /*offline=*/true);
                          ASSERT_EQ(made.status, 0) << made.err;
                          ASSERT_EQ(shell("cd " + quoted(folder) + " && cp -al home snapshot"), 0);
                        },
                    .line = {},
                    .status = 0,
                    .kept = "/snapshot",
                    .uploads = 1});
  // The user's songs and ringtones with a second name are drawn and mixed as they are.
  setups.push_back(
      {.name = "waveform and video-tone of files with a second name",
       .make = backedUp("cp -al home snapshot", ""),
       .line = {},
       .status = 0,
       .kept = "/snapshot",
       .also = [&](const std::string& home, const std::string& folder) {
         // `add 33` above put the ringtone's audio on the device: snapshot it too.
         ASSERT_EQ(shell("cd " + quoted(folder) + " && rm -rf snapshot && cp -al home snapshot"),
                   0);
         const auto before = bytesBelow(folder + "/snapshot");
         const auto tones = madeRingtones(home);
         ASSERT_FALSE(tones.empty());
         struct stat info {};
         ASSERT_EQ(::stat(tones.front().c_str(), &info), 0);
         ASSERT_GT(info.st_nlink, 1u);
         const Ended drawn = run(home, {"waveform", tones.front(), "--out", folder + "/w.png"});
         EXPECT_EQ(drawn.status, 0) << drawn.err;
         const Ended gifs = run(home, {"gifs"});
         ASSERT_EQ(gifs.status, 0) << gifs.err;
         const std::string gif = gifs.out.substr(0, gifs.out.find('\t'));
         const Ended mixed = run(home, {"video-tone", "--gif", gif, "--ringtone", "33"});
         EXPECT_EQ(mixed.status, 0) << mixed.err;
         EXPECT_EQ(bytesBelow(folder + "/snapshot"), before);
       }});
  // The home and its snapshot in an archive that keeps hard links but no extended attributes
  // (tar's default), unpacked.
  setups.push_back({.name = "tar without xattrs of the home and its snapshot, restored",
                    .make = backedUp("cp -al home snapshot && tar --no-xattrs -cf home.tar home "
                                     "snapshot && rm -rf home snapshot",
                                     "tar --no-xattrs -xpf home.tar"),
                    .line = {},
                    .status = 0,
                    .kept = "/snapshot"});
  // Files an earlier build marked with their inode number, restored with their cp -al backup.
  setups.push_back({.name = "home with an earlier build's marks, restored with its cp -al backup",
                    .make =
                        [&](const std::string& home, const std::string& folder) {
                          for (const auto& entry : fs::recursive_directory_iterator(home)) {
                            struct stat info {};
                            if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                              continue;
                            const std::string mark = std::to_string(info.st_ino);
                            (void)::setxattr(entry.path().c_str(), "user.zorvik.made", mark.data(),
                                             mark.size(), 0);
                          }
                          backedUp("cp -al home snapshot", "cp -al snapshot home")(home, folder);
                        },
                    .line = {},
                    .status = 0,
                    .kept = "/snapshot"});
  // Restored with sudo cp -r by the user: root's copy in the user's home. The tests' user is the
  // home's owner, root the one who copied, and the commands run as that user.
  if (::geteuid() == 0 && shell("command -v setpriv >/dev/null") == 0) {
    const std::string store = "Library/Application Support/Zorvik.sqlite";
    struct Restore {
      std::string name;
      std::string owned;  // the shell command, run in the home, that gives root its entries
      std::string shown;  // the entry the line names
      // The store alone stops only the commands that read it (exit 1); what stays as it was.
      bool storeOnly = false;
    };
    const Restore restores[] = {
        {"sudo cp -r of Library/Keychains", "chown -R 0:0 Library/Keychains",
         "/home/Library/Keychains"},
        {"sudo cp -r of Library/Caches", "chown -R 0:0 Library/Caches", "/home/Library/Caches"},
        {"sudo cp -r of the whole home", "chown -R 0:0 .", "/home"},
        // Into the user's own home folder: every entry but the folder itself is root's.
        {"sudo cp -r backup/. into the home", "find . -mindepth 1 -exec chown -h 0:0 {} +",
         "/home/"},
        {"sudo cp of the store", "chown 0:0 " + quoted(store), "/home/" + store, true},
    };
    for (const Restore& restore : restores) {
      setups.push_back(
          {restore.name,
           [restore](const std::string& home, const std::string&) {
             ASSERT_EQ(shell("cd " + quoted(home) + " && " + restore.owned), 0);
           },
           // One command for the whole home, whichever entry the line names.
           {restore.shown,
            "sudo chown -R " + std::to_string(other) + ":" + std::to_string(other) + " '",
            "/home'"},
           restore.storeOnly ? 1 : 2,
           nullptr,
           restore.storeOnly ? "/home/" + store : "",
           other,
           0,
           nullptr,
           restore.storeOnly ? std::map<std::string, int>{{"status", 0}}
                             : std::map<std::string, int>{}});
    }
  }
  // The commands every set-up goes through.
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"my-ringtones"}, {"sync"}, {"add", "33"}};
  for (std::size_t i = 0; i < setups.size(); ++i) {
    const Setup& setup = setups[i];
    SCOPED_TRACE(setup.name);
    const std::string folder = temp_.path() + "/row-" + std::to_string(i);
    const std::string home = folder + "/home";
    fs::create_directories(folder);
    // Copied as the user copies a home, its files' attributes kept.
    ASSERT_EQ(shell("cp -a " + quoted(model) + " " + quoted(home)), 0);
    const bool asOther = setup.user != ::geteuid();
    if (asOther) {
      // The home is the user's; the folders above it let them reach it.
      ASSERT_EQ(shell("chown -R " + std::to_string(setup.user) + ":" +
                      std::to_string(setup.user) + " " + quoted(home)),
                0);
      fs::permissions(temp_.path(), fs::perms::others_exec, fs::perm_options::add);
      fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    }
    const std::vector<std::string> runner =
        asOther ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(setup.user),
                                           "--regid=" + std::to_string(setup.user), "--clear-groups"}
                : std::vector<std::string>{};
    auto runHere = [&](const std::vector<std::string>& command) {
      return run(home, command, runner);
    };
    // One run in the row's own home first, as the user's own runs before the set-up.
    const Ended first = runHere({"status"});
    ASSERT_EQ(first.status, 0) << first.err;
    const int uploadsBefore = uploadedRingtones(temp_.path() + "/server");
    setup.make(home, folder);
    const auto before = bytesBelow(folder + setup.kept);
    std::string lines;
    for (const auto& command : commands) {
      SCOPED_TRACE(command.front());
      const Ended stopped = runHere(command);
      lines += stopped.err;
      const auto own = setup.statusOf.find(command.front());
      const int expected = own != setup.statusOf.end() ? own->second : setup.status;
      EXPECT_EQ(stopped.status, command.front() == "add" && expected == 0 ? 0 : expected)
          << stopped.err;
      if (expected == 0) continue;
      for (const std::string& part : setup.line)
        EXPECT_NE(stopped.err.find(part), std::string::npos) << stopped.err;
    }
    // Nothing of the user's was replaced, moved or written: every file (the backup's names, the
    // linked disk, the restored file) holds what it held.
    EXPECT_EQ(bytesBelow(folder + setup.kept), before);
    // Nothing was set aside without a line naming it.
    for (const std::string& aside : keptAside(home))
      EXPECT_NE(lines.find(fs::path(aside).filename().string()), std::string::npos)
          << aside << "\n" << lines;
    if (setup.status == 0) {
      EXPECT_EQ(keptAside(home), std::vector<std::string>{});
    }
    if (setup.also) setup.also(home, folder);
    // The way out, taken as the line gives it.
    if (setup.mend) {
      setup.mend(home, folder);
    } else if (setup.status != 0) {
      const std::string command = wayOut(lines);
      ASSERT_FALSE(command.empty()) << lines;
      EXPECT_EQ(shell(command), 0) << command;
    }
    const Ended after = runHere({"my-ringtones"});
    EXPECT_EQ(after.status, 0) << after.err;
    // The same list (the rows share the account: a ringtone one of them added is in it), and
    // the ringtone added meanwhile.
    const std::string now = "\n" + inModel(after.out, home, model);
    if (setup.status == 0) {
      EXPECT_NE(now.find("\n33\t"), std::string::npos) << after.out;
    }
    std::istringstream modelLines(list.out);
    for (std::string line; std::getline(modelLines, line);)
      EXPECT_NE(now.find("\n" + line + "\n"), std::string::npos) << line << "\n" << after.out;
    // The same device: no other push installation reached the server; and what it was sent.
    EXPECT_EQ(pushInstallations(temp_.path() + "/server"), installations);
    EXPECT_EQ(uploadedRingtones(temp_.path() + "/server") - uploadsBefore, setup.uploads);
    if (asOther) fs::permissions(folder, fs::perms::others_exec, fs::perm_options::remove);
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
