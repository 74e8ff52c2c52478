// Every file of the home the app reads at a launch, replaced by a hostile entry (a huge sparse
// file, a link to a file outside the home, a FIFO, a folder): `zorvik status` still ends in
// bounded time, the entry is kept aside, dropped or replaced, and the outside file is neither
// read, changed nor sent. Every file the app makes in the home is private to the user.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/LocalDevServer_test.h"
#include "cli/ZorvikProcess_test.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"

namespace homefilestest {

namespace fs = std::filesystem;

// The `zorvik` executable run to its end, or killed after `seconds`; its exit status (-1 when
// killed) and what it wrote to stderr.
struct ProcessRun {
  int status = -1;
  std::string err;
};

ProcessRun runZorvikProcess(const std::vector<std::string>& arguments, const std::string& folder,
                            double seconds) {
  ZorvikProcess process(arguments, folder, 0);
  process.endsWithin(seconds);
  return {process.status(), process.err()};
}

enum class Shape { Huge, OutsideLink, Fifo, Folder };

const char* nameOf(Shape shape) {
  switch (shape) {
    case Shape::Huge:
      return "huge";
    case Shape::OutsideLink:
      return "link outside";
    case Shape::Fifo:
      return "FIFO";
    case Shape::Folder:
      return "folder";
  }
  return "?";
}

// What becomes of the hostile entry.
enum class Outcome {
  KeptAside,  // moved to "<name>.corrupt..." beside it
  Replaced,   // gone from its place, which holds nothing or a file of the app's
  LeftOut,    // not used, and gone once the kit that owns it gets to it (it may do so beside
              // the command, which can end first)
  Refused,    // the command that needs it fails, saying why, and it stays as it was: what it
              // holds is the user's
};

// The first file below the folder whose name is `name`, relative to `home`.
std::string firstFileNamed(const std::string& home, const std::string& folder,
                           const std::string& name) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home + "/" + folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename() == name) return fs::relative(it->path(), home).string();
  }
  return {};
}

TEST(HomeFilesTest, HostileEntriesInPlaceOfTheHomesFilesNeitherHoldNorLeakALaunch) {
  zvtest::TempHome temp;
  const std::string serverData = temp.path() + "/server";
  auto server = zvtest::startDevServer(serverData);
  ASSERT_FALSE(testing::Test::HasFailure());
  const std::string url = server->baseURL();
  auto status = [&](const std::string& home, const std::string& folder,
                    const std::vector<std::string>& command = {"status"}) {
    // A minute for each answer: none of these runs waits for its time-out (each says so when it
    // does), and the process is only stopped at the hang limit.
    std::vector<std::string> arguments = {"--home",
                                          home,
                                          "--server",
                                          url,
                                          "--kit-server",
                                          url,
                                          "--analytics-server",
                                          url,
                                          "--container-server",
                                          url,
                                          "--push-server",
                                          url,
                                          "--gif-server",
                                          url,
                                          "--timeout",
                                          "60"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return runZorvikProcess(arguments, folder, zvtest::kHangSeconds);
  };

  // A home as a launch leaves it, then one that crashed right after its start (whose report the
  // next launch sends), copied for each row. Made without a umask: every file the app made there
  // is private to the user all the same.
  const std::string model = temp.path() + "/model";
  {
    const mode_t umask = ::umask(0);
    ASSERT_EQ(status(model, temp.path()).status, 0);
    (void)status(model, temp.path(), {"--crash-after-launch", "status"});
    ::umask(umask);
  }
  for (const auto& entry : fs::recursive_directory_iterator(model)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
    }
  }
  const std::string eventLog = firstFileNamed(
      model, "Library/Caches/vir.ezevirevadu.data/viz.vesk.Zorvik/analytics/v1/ACTIVE", "1.log");
  ASSERT_FALSE(eventLog.empty());
  const std::string crashRecord =
      firstFileNamed(model, "Library/Caches/vir.ezevirevadu.data", "signal.crkrecord");
  ASSERT_FALSE(crashRecord.empty());
  const std::string kitLog = fs::path(crashRecord).parent_path().string() + "/sdk.log";

  // The outside file: a valid file of each kind would do; its identifier must not be taken up.
  const std::string outsideId = "11111111-2222-3333-4444-555555555555";
  const std::string outsideBytes =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
      "<key>identifierForVendor</key><string>" +
      outsideId + "</string></dict></plist>";

  struct Kind {
    const char* name;
    std::string path;  // relative to the home
    Outcome outcome;
    int exitStatus;
    std::vector<std::string> command = {"status"};  // a command that reads the file
  };
  const std::vector<Kind> kinds = {
      {"preferences", "Library/Preferences/viz.vesk.Zorvik.plist", Outcome::KeptAside, 0},
      {"device facts", "Library/Preferences/zorvik.device.plist", Outcome::KeptAside, 0},
      // A keychain that cannot be read stops every command until it is restored.
      {"keychain", "Library/Keychains/generic-passwords.plist", Outcome::KeptAside, 1},
      {"kit defaults", "Library/Application Support/vir.ezevirevadu/CRKUserDefaults.plist",
       Outcome::Replaced, 0},
      {"kit settings", "Library/Caches/vo.zurire.ved.ero.data/viz.vesk.Zorvik/settings.json",
       Outcome::Replaced, 0},
      {"tag-manager saved copy", "Library/Application Support/TagManager/resource_TAG-P4XRWZ",
       Outcome::KeptAside, 0},
      {"push installation", "Library/PushBackend/installation.json", Outcome::Replaced, 0},
      // The stores. The user's stored ringtones are never replaced behind their back.
      {"app store",
       "Library/Application Support/Zorvik.sqlite",
       Outcome::Refused,
       1,
       {"my-ringtones"}},
      {"analytics store", "Library/analytics-v3.sql", Outcome::LeftOut, 0},
      {"analytics shared store", "Library/analytics-aux-v4.sql", Outcome::LeftOut, 0},
      {"tag-manager store", "Library/tagmanager.db", Outcome::LeftOut, 0},
      {"event log", eventLog, Outcome::Replaced, 0},
      // The crash report's records and log, read when the report is sent, and a package that
      // waits to be sent.
      {"crash record", crashRecord, Outcome::Replaced, 0},
      {"crash report metadata",
       fs::path(crashRecord).parent_path().string() + "/metadata.crkrecord", Outcome::Replaced, 0},
      {"crash launch marker", "Library/Caches/vir.ezevirevadu.data/viz.vesk.Zorvik/v3/launchmarker",
       Outcome::Replaced, 0},
      {"crash kit log", kitLog, Outcome::LeftOut, 0},
      {"crash report package",
       "Library/Caches/vir.ezevirevadu.data/viz.vesk.Zorvik/v3/prepared/"
       "zvtest-boundary.multipartmime",
       Outcome::LeftOut, 0},
  };
  int row = 0;
  for (const Kind& kind : kinds) {
    for (Shape shape : {Shape::Huge, Shape::OutsideLink, Shape::Fifo, Shape::Folder}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + nameOf(shape));
      const std::string folder = temp.path() + "/row-" + std::to_string(++row);
      const std::string home = folder + "/home";
      fs::create_directories(folder);
      fs::copy(model, home, fs::copy_options::recursive);
      const std::string path = home + "/" + kind.path;
      const std::string outside = zvtest::writeFile(folder + "/outside", outsideBytes);
      const auto outsideTime = fs::last_write_time(outside);
      fs::remove_all(path);
      // Files the kits write beside a command may not be there yet: their folder is made.
      fs::create_directories(fs::path(path).parent_path());
      switch (shape) {
        case Shape::Huge:
          zvtest::writeFile(path, "");
          ASSERT_EQ(::truncate(path.c_str(), 2ll << 30), 0);
          break;
        case Shape::OutsideLink:
          fs::create_symlink(outside, path);
          break;
        case Shape::Fifo:
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
          break;
        case Shape::Folder:
          zvtest::writeFile(path + "/inside", "x");
          break;
      }

      struct stat st {};
      const ProcessRun run = status(home, folder, kind.command);
      EXPECT_EQ(run.status, kind.exitStatus) << run.err;
      // No wait ran out: nothing in the file's place is waited for.
      EXPECT_EQ(run.err.find(" within "), std::string::npos) << run.err;
      if (kind.outcome == Outcome::Refused) {
        EXPECT_NE(run.err.find(kind.path), std::string::npos) << run.err;
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISREG(st.st_mode) ? st.st_size : 0, shape == Shape::Huge ? 2ll << 30 : 0);
      }

      // Nothing hostile is left in the file's place.
      if (kind.outcome != Outcome::LeftOut && kind.outcome != Outcome::Refused &&
          ::lstat(path.c_str(), &st) == 0) {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_LT(st.st_size, 1 << 20);
        if (S_ISREG(st.st_mode)) {
          EXPECT_EQ(zvtest::readFile(path).find(outsideId), std::string::npos);
        }
      }
      if (kind.outcome == Outcome::KeptAside) {
        const std::string prefix = fs::path(path).filename().string() + ".corrupt";
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
          kept = kept || entry.path().filename().string().starts_with(prefix);
        EXPECT_TRUE(kept);
      }
      // The outside file is as it was, and what it holds reached nothing of the home.
      EXPECT_EQ(zvtest::readFile(outside), outsideBytes);
      EXPECT_EQ(fs::last_write_time(outside), outsideTime);
      // Nor what the app sent (the server keeps the crash reports' parts as files).
      for (const std::string& below : {home, serverData}) {
        for (const auto& entry : fs::recursive_directory_iterator(below)) {
          if (entry.is_symlink() || !entry.is_regular_file() || entry.file_size() > (1 << 20))
            continue;
          EXPECT_EQ(zvtest::readFile(entry.path().string()).find(outsideId), std::string::npos)
              << entry.path();
        }
      }
      fs::remove_all(folder);
    }
  }
}

// A command started with a standard stream closed: what it prints never reaches a file of the
// home that took the stream's number, and a closed stdout fails it as a write error.
TEST(HomeFilesTest, ClosedStandardStreamsNeverReachTheHomesFiles) {
  zvtest::TempHome temp;
  auto server = zvtest::startDevServer(temp.path() + "/server");
  ASSERT_FALSE(testing::Test::HasFailure());
  const std::string home = temp.path() + "/home";
  auto arguments = [&](bool verbose) {
    std::vector<std::string> all = {"--home",          home,        "--server",
                                    server->baseURL(), "--timeout", "5"};
    if (verbose) all.push_back("--verbose");
    all.push_back("charts");
    return all;
  };
  ZorvikProcess first(arguments(false), temp.path(), 0);
  ASSERT_TRUE(first.endsWithin(zvtest::kHangSeconds));
  ASSERT_EQ(first.status(), 0) << first.err();
  const std::string output = first.out();
  const std::string line = output.substr(0, output.find('\n'));
  ASSERT_FALSE(line.empty());

  struct Case {
    std::vector<int> closed;
    bool verbose;
    int status;
    const char* err;  // how stderr ends when it is open; null for anything
  };
  const std::vector<Case> cases = {
      {{1}, false, 1, "zorvik: write error: Bad file descriptor\n"},
      {{0, 1}, false, 1, "zorvik: write error: Bad file descriptor\n"},
      {{2}, true, 0, nullptr},
      {{0, 1, 2}, true, 1, nullptr},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.closed));
    ZorvikProcess process(arguments(c.verbose), temp.path(), ++index, c.closed);
    ASSERT_TRUE(process.endsWithin(zvtest::kHangSeconds));
    EXPECT_EQ(process.status(), c.status);
    // What it waited for may come first, on a slow machine.
    if (c.err) {
      EXPECT_TRUE(process.err().ends_with(c.err)) << process.err();
    }
    if (c.status == 0) {
      EXPECT_EQ(process.out(), output);
    }
    const std::string lock = zvtest::readFile(home + "/zorvik.lock");
    EXPECT_EQ(lock.find_first_not_of("0123456789"), lock.size() - 1) << lock;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(zvtest::readFile(entry.path().string()).find(line), std::string::npos)
          << entry.path();
    }
  }
}

}  // namespace homefilestest
