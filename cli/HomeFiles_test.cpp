// Every file of the home the app reads at a launch, replaced by a hostile entry (a huge sparse
// file, a link to a file outside the home, a FIFO, a device, a folder), and every
// folder and file of the home with another file system mounted on it: a command still ends in
// bounded time, the entry is kept aside, dropped, replaced or refused, and the outside file is
// neither read, changed nor sent. Every file the app makes in the home is private to the user.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/LocalDevServer_test.h"
#include "cli/ZorvikProcess_test.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/media/MediaMaker.h"

namespace homefilestest {

namespace fs = std::filesystem;

// The `zorvik` executable run to its end, or killed after `seconds`; its exit status (-1 when
// killed) and what it wrote.
struct ProcessRun {
  int status = -1;
  std::string out;
  std::string err;
};

ProcessRun runZorvikProcess(const std::vector<std::string>& arguments, const std::string& folder,
                            double seconds) {
  ZorvikProcess process(arguments, folder, 0);
  process.endsWithin(seconds);
  return {process.status(), process.out(), process.err()};
}

// A development server with its data in "<folder>/server", which `zorvik` reaches for every
// service.
class Services {
 public:
  explicit Services(const std::string& folder)
      : data_(folder + "/server"), server_(zvtest::startDevServer(data_)) {}

  const std::string& data() const { return data_; }

  // The command run in the home, its output kept in `folder`; `catalogue`, when given, is the
  // catalogue server's address instead. A minute for each answer: none of these runs waits for
  // its time-out (each says so when it does), and the process is only stopped at the hang limit.
  ProcessRun run(const std::string& home, const std::string& folder,
                 const std::vector<std::string>& command, const std::string& catalogue = {}) const {
    const std::string url = server_->baseURL();
    std::vector<std::string> arguments = {"--home", home, "--server",
                                          catalogue.empty() ? url : catalogue};
    for (const char* option : {"--kit-server", "--analytics-server", "--container-server",
                               "--push-server", "--gif-server"})
      arguments.insert(arguments.end(), {option, url});
    arguments.insert(arguments.end(), {"--timeout", "60"});
    arguments.insert(arguments.end(), command.begin(), command.end());
    return runZorvikProcess(arguments, folder, zvtest::kHangSeconds);
  }

 private:
  std::string data_;
  std::unique_ptr<devserver::DevServer> server_;
};

// A home as launches leave it: signed in, holding a ringtone made while the catalogue was out of
// reach (its upload pending), then crashed right after a start (its report waits for the next
// launch). Made without a umask. Answers the made ringtone's file, relative to the home; empty,
// with a test failure, when a step failed.
std::string makeModelHome(const Services& services, const std::string& home,
                          const std::string& folder) {
  const mode_t umask = ::umask(0);
  const std::string song = folder + "/song.m4a";
  auto made = devserver::MediaMaker::makeDefault()->makeRingtone(song, devserver::ToneSpec{12, 3});
  EXPECT_FALSE(made) << made->toString();
  EXPECT_EQ(services.run(home, folder, {"status"}).status, 0);
  const ProcessRun pending = services.run(
      home, folder, {"make-ringtone", song, "--start", "1", "--end", "11"}, "http://127.0.0.1:1");
  EXPECT_EQ(pending.status, 0) << pending.err;
  EXPECT_NE(pending.err.find("the upload is pending"), std::string::npos) << pending.err;
  (void)services.run(home, folder, {"--crash-after-launch", "status"});
  ::umask(umask);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home + "/Documents", ec)) {
    if (entry.path().extension() == ".m4r") return fs::relative(entry.path(), home).string();
  }
  ADD_FAILURE() << "no made ringtone in " << home << "/Documents";
  return {};
}

// A file's bytes, read without marking it read (O_NOATIME), so that only the app's reads show;
// nullopt when it cannot be read.
std::optional<std::string> readQuietly(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  ::close(fd);
  return bytes;
}

// The access and modification times of the files at or below `root` set days in the past: a
// read of one then moves its access time, under `relatime` too.
void makeOld(const std::string& root) {
  const timespec old{::time(nullptr) - 3 * 86400, 0};
  const timespec times[2] = {old, old};
  std::vector<std::string> files = {root};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path().string());
  for (const std::string& file : files) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
    }
  }
}

// What shows of anything done to the file, or to the folder and all below it: for each entry its
// kind and mode; for a folder, its modification time; for a file, also its size, times and bytes.
// The folders' access times are left out: a look into a folder is not a use of what it holds.
std::map<std::string, std::string> traceOf(const std::string& root) {
  std::map<std::string, std::string> trace;
  std::vector<fs::path> entries = {root};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    struct stat st {};
    std::ostringstream line;
    if (::lstat(entry.c_str(), &st) != 0) {
      line << "gone";
    } else {
      line << "mode " << std::oct << st.st_mode << std::dec << ", modified " << st.st_mtim.tv_sec
           << "." << st.st_mtim.tv_nsec;
      if (S_ISREG(st.st_mode)) {
        line << ", " << st.st_size << " bytes #"
             << std::hash<std::string>{}(readQuietly(entry).value_or("?")) << ", read "
             << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
      }
    }
    trace[fs::relative(entry, fs::path(root).parent_path()).string()] = line.str();
  }
  return trace;
}

// Each file below `root` that holds one of the markers (named by the first of each pair), as
// "<file> holds <name>"; links, files over 64 MiB and the file `except` (the outside file itself,
// hard-linked into the home) are left out.
std::vector<std::string> filesHolding(
    const std::string& root, const std::vector<std::pair<std::string, std::string>>& markers,
    const struct stat* except = nullptr) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 20))
      continue;
    if (except && st.st_dev == except->st_dev && st.st_ino == except->st_ino) continue;
    const std::string bytes = readQuietly(it->path()).value_or("");
    for (const auto& [name, marker] : markers) {
      if (bytes.find(marker) != std::string::npos)
        found.push_back(it->path().string() + " holds " + name);
    }
  }
  return found;
}

// Calls body(i) for each i below count, a few at once: each row of a table has a home of its own,
// and the rows share only the server.
void forEachAtOnce(size_t count, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));
  for (std::thread& thread : threads) {
    thread = std::thread([&] {
      for (size_t i; (i = next++) < count;) {
        try {
          body(i);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "row " << i << ": " << e.what();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

enum class Shape { Huge, OutsideLink, Fifo, Device, Folder };

const char* nameOf(Shape shape) {
  switch (shape) {
    case Shape::Huge:
      return "huge";
    case Shape::OutsideLink:
      return "link outside";
    case Shape::Fifo:
      return "FIFO";
    case Shape::Device:
      return "device";
    case Shape::Folder:
      return "folder";
  }
  return "?";
}

// What becomes of the hostile entry.
enum class Outcome {
  KeptAside,  // moved to "<name>.corrupt..." beside it
  Replaced,   // gone from its place, which holds nothing or a file of the app's
  LeftOut,    // not used; the kit that owns it may drop it later, or beside the command, which
              // can end first
  Refused,    // the command that needs it fails, naming it, and it stays as it was: what it
              // holds is the user's
  Said,       // the command goes on without it, naming it, and it stays as it was
};

// How the command ends with the entry in the file's place.
struct Ending {
  Outcome outcome;
  int exitStatus;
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

// The entries of the folder that holds `path`; none when the app removed it.
std::vector<fs::path> entriesBeside(const std::string& path) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(path).parent_path(), ec), end; !ec && it != end;
       it.increment(ec))
    entries.push_back(it->path());
  return entries;
}

TEST(HomeFilesTest, HostileEntriesInPlaceOfTheHomesFilesNeitherHoldNorLeakALaunch) {
  // The server keeps its data outside the home the test holds: the folders it makes while the
  // model home is made without a umask are open to all, which the app refuses in its home.
  zvtest::TempHome serverFolder;
  zvtest::TempHome temp;
  const Services services(serverFolder.path());
  ASSERT_FALSE(testing::Test::HasFailure());
  // Copied for each row. Made without a umask: every file the app made there is private to the
  // user all the same.
  const std::string model = temp.path() + "/model";
  const std::string ringtone = makeModelHome(services, model, temp.path());
  ASSERT_FALSE(testing::Test::HasFailure());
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

  struct Kind {
    const char* name;
    std::string path;                               // relative to the home
    Ending ending;                                  // for every shape but those in `otherwise`
    std::vector<std::string> command = {"status"};  // a command that reads the file
    std::map<Shape, Ending> otherwise = {};
    // The outside file is audio (another ringtone) where the app would send the file, so that
    // the server would keep it; otherwise a valid property list of the app's.
    bool audio = false;
  };
  const Ending keptAside{Outcome::KeptAside, 0}, replaced{Outcome::Replaced, 0},
      leftOut{Outcome::LeftOut, 0}, said{Outcome::Said, 0};
  // A log or lock file too big is the app's own all the same: it starts it again. A folder in a
  // log's place is left, and nothing is logged there.
  const std::map<Shape, Ending> logOtherwise = {{Shape::Huge, replaced}, {Shape::Folder, leftOut}};
  const std::string store = "Library/Application Support/Zorvik.sqlite";
  const Ending refused{Outcome::Refused, 1};
  // What is not the app's in the place of a file it replaces whole by renaming (a link, a FIFO, a
  // device, a folder) is the user's: the keychain and
  // the preferences stop every command naming it, other files are done without, and it stays.
  // The app's own file grown too large is kept aside.
  const Ending usersStops{Outcome::Refused, 2};
  const std::map<Shape, Ending> usersLeftOut = {
      {Shape::OutsideLink, leftOut}, {Shape::Fifo, leftOut}, {Shape::Device, leftOut}};
  const std::vector<Kind> kinds = {
      {"preferences",
       "Library/Preferences/viz.vesk.Zorvik.plist",
       usersStops,
       {"status"},
       {{Shape::Huge, keptAside}}},
      {"device facts",
       "Library/Preferences/zorvik.device.plist",
       leftOut,
       {"status"},
       {{Shape::Huge, keptAside}}},
      // A keychain that no longer reads stops every command until it is restored.
      {"keychain",
       "Library/Keychains/generic-passwords.plist",
       usersStops,
       {"status"},
       {{Shape::Huge, {Outcome::KeptAside, 1}}}},
      {"kit defaults",
       "Library/Application Support/vir.ezevirevadu/CRKUserDefaults.plist",
       replaced,
       {"status"},
       usersLeftOut},
      {"kit settings", "Library/Caches/vo.zurire.ved.ero.data/viz.vesk.Zorvik/settings.json",
       replaced},
      // Files the app replaces whole and can do without: what is not the app's there stays,
      // said, and a copy of the app's own too large is kept aside.
      {"tag-manager saved copy",
       "Library/Application Support/TagManager/resource_TAG-P4XRWZ",
       said,
       {"status"},
       {{Shape::Huge, keptAside}}},
      {"push installation",
       "Library/PushBackend/installation.json",
       said,
       {"status"},
       {{Shape::Huge, keptAside}}},
      {"push log", "Library/PushBackend/analytics.log", keptAside, {"status"}, logOtherwise},
      {"app events log", "Library/AppEvents/events.log", keptAside, {"status"}, logOtherwise},
      {"lock", "zorvik.lock", keptAside, {"status"}, {{Shape::Huge, replaced}}},
      // The stores. The user's stored ringtones are never replaced behind their back.
      {"app store", store, refused, {"my-ringtones"}},
      {"app store's log", store + "-wal", keptAside, {"my-ringtones"}, {{Shape::Huge, replaced}}},
      {"app store's index", store + "-shm", keptAside, {"my-ringtones"}, {{Shape::Huge, replaced}}},
      {"app store's journal",
       store + "-journal",
       keptAside,
       {"my-ringtones"},
       {{Shape::Huge, leftOut}}},
      {"analytics store", "Library/analytics-v3.sql", leftOut},
      {"analytics store's log",
       "Library/analytics-v3.sql-wal",
       keptAside,
       {"status"},
       {{Shape::Huge, replaced}, {Shape::Folder, leftOut}}},
      {"analytics shared store", "Library/analytics-aux-v4.sql", leftOut},
      {"tag-manager store", "Library/tagmanager.db", leftOut},
      {"event log", eventLog, replaced},
      // The crash report's records and log, read when the report is sent, and a package that
      // waits to be sent.
      {"crash record", crashRecord, replaced},
      {"crash report metadata",
       fs::path(crashRecord).parent_path().string() + "/metadata.crkrecord",
       replaced,
       {"status"},
       {{Shape::Fifo, leftOut}, {Shape::Device, leftOut}}},
      {"crash launch marker", "Library/Caches/vir.ezevirevadu.data/viz.vesk.Zorvik/v3/launchmarker",
       replaced},
      {"crash kit log", kitLog, leftOut},
      {"crash report package",
       "Library/Caches/vir.ezevirevadu.data/viz.vesk.Zorvik/v3/prepared/"
       "zvtest-boundary.multipartmime",
       leftOut},
      // Sent by `sync`, which leaves its upload pending.
      // A file that cannot be read is named, and nothing is sent; a huge one is sent once,
      // refused by the server for its size, and set aside (its row stays).
      {"made ringtone pending upload",
       ringtone,
       refused,
       {"sync"},
       {{Shape::Huge, {Outcome::LeftOut, 1}}},
       true},
  };
  std::vector<Shape> shapes = {Shape::Huge, Shape::OutsideLink, Shape::Fifo, Shape::Folder};
  if (::geteuid() == 0) shapes.push_back(Shape::Device);

  // What of each row's outside file would show where it reached: the identifier in the property
  // list (which must not be taken up) or a stretch of the audio.
  std::vector<std::pair<std::string, std::string>> markers(kinds.size() * shapes.size());
  const auto eachRow = [&](size_t row) {
    const Kind& kind = kinds[row / shapes.size()];
    const Shape shape = shapes[row % shapes.size()];
    const auto other = kind.otherwise.find(shape);
    const Ending ending = other == kind.otherwise.end() ? kind.ending : other->second;
    const std::string rowName = std::string(kind.name) + ", " + nameOf(shape);
    SCOPED_TRACE(rowName);
    const std::string folder = temp.path() + "/row-" + std::to_string(row);
    const std::string home = folder + "/home";
    fs::create_directories(folder);
    fs::copy(model, home, fs::copy_options::recursive);
    const std::string path = home + "/" + kind.path;
    const std::string outside = folder + "/outside";
    std::string& marker = markers[row].second;
    if (kind.audio) {
      auto made = devserver::MediaMaker::makeDefault()->makeRingtone(
          outside, devserver::ToneSpec{10, static_cast<std::uint32_t>(100 + row)});
      ASSERT_FALSE(made) << made->toString();
      const std::string bytes = readQuietly(outside).value_or("");
      ASSERT_GT(bytes.size(), 1024u);
      marker = bytes.substr(bytes.size() / 2, 64);
    } else {
      char id[40];
      std::snprintf(id, sizeof id, "11111111-2222-3333-4444-%012zu", row);
      marker = id;
      zvtest::writeFile(outside,
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                        "<key>identifierForVendor</key><string>" +
                            marker + "</string></dict></plist>");
    }
    markers[row].first = rowName;
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    makeOld(outside);
    struct stat outsideFile {};
    ASSERT_EQ(::stat(outside.c_str(), &outsideFile), 0);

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
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
      case Shape::Device:
        ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0644, ::makedev(1, 3)), 0)
            << std::strerror(errno);
        break;
      case Shape::Folder:
        zvtest::writeFile(path + "/inside", "x");
        break;
    }
    struct stat planted {};
    ASSERT_EQ(::lstat(path.c_str(), &planted), 0);
    const auto outsideTrace = traceOf(outside);

    const ProcessRun run = services.run(home, folder, kind.command);
    EXPECT_EQ(run.status, ending.exitStatus) << run.err;
    // No wait ran out: nothing in the file's place is waited for.
    EXPECT_EQ(run.err.find(" within "), std::string::npos) << run.err;
    const bool stays = ending.outcome == Outcome::Refused || ending.outcome == Outcome::Said;
    if (stays) {
      EXPECT_NE(run.err.find(kind.path), std::string::npos) << run.err;
    }
    // The outside file is as it was: neither written, nor made private, nor read.
    EXPECT_EQ(traceOf(outside), outsideTrace);

    struct stat st {};
    if (stays) {
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_ino, planted.st_ino);
      EXPECT_EQ(st.st_mode & S_IFMT, planted.st_mode & S_IFMT);
      EXPECT_EQ(st.st_size, planted.st_size);
    }
    // Nothing hostile is left in the file's place.
    if (!stays && ending.outcome != Outcome::LeftOut && ::lstat(path.c_str(), &st) == 0) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_NE(st.st_ino, outsideFile.st_ino);
      EXPECT_LT(st.st_size, 1 << 20);
      if (S_ISREG(st.st_mode) && st.st_ino != outsideFile.st_ino && st.st_size < (1 << 20)) {
        EXPECT_EQ(readQuietly(path).value_or("").find(marker), std::string::npos);
      }
    }
    if (ending.outcome == Outcome::KeptAside) {
      const std::string prefix = fs::path(path).filename().string() + ".corrupt";
      EXPECT_TRUE(std::ranges::any_of(entriesBeside(path), [&](const fs::path& entry) {
        return entry.filename().string().starts_with(prefix);
      }));
    }
    // A FIFO or device, wherever it went, was not made private either.
    if (shape == Shape::Fifo || shape == Shape::Device) {
      for (const fs::path& entry : entriesBeside(path)) {
        if (::lstat(entry.c_str(), &st) == 0 && st.st_ino == planted.st_ino &&
            (st.st_mode & S_IFMT) == (planted.st_mode & S_IFMT)) {
          EXPECT_EQ(st.st_mode, planted.st_mode) << entry;
        }
      }
    }
    // What the outside file holds reached nothing of the home (the server is looked at once,
    // after every row).
    EXPECT_EQ(filesHolding(home, {markers[row]}, &outsideFile), std::vector<std::string>{});
    fs::remove_all(folder);
  };
  // Every home is a copy of one signed-in home: rows whose command reads the account's list of
  // ringtones (and sends the one waiting) run one after another, since at once they would change
  // the list while another reads it, which that read rightly refuses.
  const auto readsList = [&](size_t row) {
    return kinds[row / shapes.size()].command.front() != "status";
  };
  forEachAtOnce(markers.size(), [&](size_t row) {
    if (!readsList(row)) eachRow(row);
  });
  for (size_t row = 0; row < markers.size(); ++row)
    if (readsList(row)) eachRow(row);
  // Nor what the app sent: the server keeps the crash reports' parts and the uploads as files.
  EXPECT_EQ(filesHolding(services.data(), markers), std::vector<std::string>{});
}

// The mount points at or below a folder, from the process's mount table, whose fields escape
// spaces and other characters as "\ooo".
std::vector<std::string> mountsBelow(const std::string& folder) {
  std::vector<std::string> points;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string skipped, escaped, point;
    fields >> skipped >> skipped >> skipped >> skipped >> escaped;
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 3 < escaped.size()) {
        point += static_cast<char>(std::stoi(escaped.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        point += escaped[i];
      }
    }
    if (point == folder || point.starts_with(folder + "/")) points.push_back(point);
  }
  return points;
}

// Undoes, when asked and at its end, every mount below the folder, the deepest first and
// detached, so that no failed check leaves one behind. They are looked up in the mount table: a
// mount moves with a folder the app renames.
class MountsUndone {
 public:
  explicit MountsUndone(std::string folder) : folder_(std::move(folder)) {}
  ~MountsUndone() { undo(); }
  MountsUndone(const MountsUndone&) = delete;
  MountsUndone& operator=(const MountsUndone&) = delete;

  void undo() {
    std::vector<std::string> points = mountsBelow(folder_);
    std::sort(points.rbegin(), points.rend());
    for (const std::string& point : points)
      EXPECT_EQ(::umount2(point.c_str(), MNT_DETACH), 0) << point << ": " << std::strerror(errno);
  }

 private:
  std::string folder_;
};

// Another file system (a bind mount of a folder or file outside the home) at each folder and
// each file of the home, through a run of commands: what it holds is neither changed, made
// private, read nor sent, and once it is gone the home works.
TEST(HomeFilesTest, AnotherMountInTheHomeIsNeitherChangedNorSent) {
  // The server's data lies outside the home the test holds (see above).
  zvtest::TempHome serverFolder;
  zvtest::TempHome temp;
  if (::mount(temp.path().c_str(), temp.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
    if (errno == EPERM) GTEST_SKIP() << "mounts need privileges these tests lack";
    FAIL() << std::strerror(errno);
  }
  ASSERT_EQ(::umount2(temp.path().c_str(), MNT_DETACH), 0);
  const Services services(serverFolder.path());
  ASSERT_FALSE(testing::Test::HasFailure());
  const std::string model = temp.path() + "/model";
  makeModelHome(services, model, temp.path());
  ASSERT_FALSE(testing::Test::HasFailure());
  const ProcessRun charts = services.run(model, temp.path(), {"charts"});
  const std::string id = charts.out.substr(0, charts.out.find('\t'));
  ASSERT_FALSE(id.empty()) << charts.err;

  struct Place {
    std::string path;  // relative to the home
    bool folder;
  };
  std::vector<Place> places;
  for (const auto& entry : fs::recursive_directory_iterator(model)) {
    if (entry.is_symlink() || !(entry.is_directory() || entry.is_regular_file())) continue;
    places.push_back({fs::relative(entry.path(), model).string(), entry.is_directory()});
  }
  std::sort(places.begin(), places.end(),
            [](const Place& a, const Place& b) { return a.path < b.path; });

  std::vector<std::pair<std::string, std::string>> markers(places.size());
  forEachAtOnce(places.size(), [&](size_t row) {
    const Place& place = places[row];
    SCOPED_TRACE(place.path);
    const std::string folder = temp.path() + "/mount-" + std::to_string(row);
    const std::string home = folder + "/home";
    fs::create_directories(folder);
    fs::copy(model, home, fs::copy_options::recursive);
    markers[row] = {place.path, "the user's own words, " + std::to_string(row) + "; "};
    std::string words;
    for (int i = 0; i < 100; ++i) words += markers[row].second;
    const std::string outside = folder + "/outside";
    if (place.folder) {
      zvtest::writeFile(outside + "/notes.txt", words);
      fs::create_directories(outside + "/sub");
      ASSERT_EQ(::chmod(outside.c_str(), 0755), 0);
      ASSERT_EQ(::chmod((outside + "/notes.txt").c_str(), 0644), 0);
    } else {
      zvtest::writeFile(outside, words);
      ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    }
    makeOld(outside);

    MountsUndone mounts(folder);
    const std::string target = home + "/" + place.path;
    ASSERT_EQ(::mount(outside.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const auto outsideTrace = traceOf(outside);
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"status"}, {"add", id}, {"my-ringtones"}, {"sync"}, {"status"}}) {
      const ProcessRun run = services.run(home, folder, command);
      EXPECT_NE(run.status, -1) << command.front() << " never ended";
      EXPECT_EQ(run.err.find(" within "), std::string::npos) << run.err;
    }
    EXPECT_EQ(traceOf(outside), outsideTrace);
    mounts.undo();
    EXPECT_EQ(mountsBelow(folder), std::vector<std::string>{});

    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"status"}, {"my-ringtones"}}) {
      const ProcessRun run = services.run(home, folder, command);
      EXPECT_EQ(run.status, 0) << command.front() << ": " << run.err;
    }
    EXPECT_EQ(filesHolding(home, {markers[row]}), std::vector<std::string>{});
    fs::remove_all(folder);
  });
  EXPECT_EQ(filesHolding(services.data(), markers), std::vector<std::string>{});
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

// Another program holding a lock on one of the home's stores (a backup, `sqlite3` on the file)
// costs a command no more than its deadline, and what the stores hold is there once it lets go.
TEST(HomeFilesTest, AnotherProgramHoldingAStoreCostsNoMoreThanTheDeadline) {
  zvtest::TempHome temp;
  Services services(temp.path());
  const std::string home = temp.path() + "/home";
  (void)makeModelHome(services, home, temp.path());
  const ProcessRun listed = services.run(home, temp.path(), {"my-ringtones"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const char* store : {"Library/tagmanager.db", "Library/Application Support/Zorvik.sqlite",
                            "Library/analytics-v2.sql", "Library/analytics-v3.sql"}) {
    SCOPED_TRACE(store);
    ASSERT_TRUE(fs::exists(home + "/" + store));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((home + "/" + store).c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    // The stores' own wait is 5 s: a command that ends well before it did not wait it out.
    const ProcessRun held = runZorvikProcess(
        {"--home", home, "--server", "http://127.0.0.1:1", "--timeout", "0.5", "status"},
        temp.path(), zvtest::kHangSeconds);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4)
        << held.err;
    sqlite3_close(holder);
  }
  const ProcessRun after = services.run(home, temp.path(), {"my-ringtones"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, listed.out);
}

}  // namespace homefilestest
