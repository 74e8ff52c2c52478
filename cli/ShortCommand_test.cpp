// A short command does only the work it names: a catalogue listing asks its own server and no
// other service the app knows of, and rewrites nothing in the home that it did not change; a
// drawing asks no server at all.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/LocalDevServer_test.h"
#include "cli/ZorvikProcess_test.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "tools/devserver/SqliteDatabase.h"
#include "tools/devserver/media/MediaMaker.h"

namespace shortcommandtest {

namespace fs = std::filesystem;

// The app's bundle copied into `folder`, with every service (the catalogue, the push backend,
// the kits' settings, reports and builds, usage hits, containers, GIFs, the version lookup, ads)
// at `url` in its settings: where the app would go without a command-line option.
std::string bundleWithServicesAt(const std::string& folder, const std::string& url) {
  const std::string bundle = folder + "/bundle";
  fs::copy(platform::Bundle::mainBundle()->bundlePath(), bundle, fs::copy_options::recursive);
  const std::string plist = bundle + "/Info.plist";
  auto info = platform::PropertyList::read(platform::Data::fromString(zvtest::readFile(plist)));
  EXPECT_TRUE(info.ok());
  platform::Value settings = info.ok() ? *info : platform::Value(platform::Value::Map());
  const struct {
    const char* dictionary;
    std::vector<const char*> keys;
  } services[] = {
      {"ZorvikServiceKeys",
       {"DefaultServerURL", "PushServerURL", "GifServiceURL", "StoreLookupURL"}},
      {"Vovudivirez", {"SettingsEndpoint", "ConfigureEndpoint", "ReportsEndpoint", "BetaEndpoint"}},
      {"AnalyticsCollection", {"SecureURL", "PlainURL"}},
      {"TagManagerServing", {"ServerAddress"}},
      {"VVAdSettings", {"BaseURL"}},
  };
  for (const auto& service : services) {
    platform::Value keys = settings[service.dictionary];
    if (!keys.isMap()) keys = platform::Value(platform::Value::Map());
    for (const char* key : service.keys) keys.set(key, url + "/");
    settings.set(service.dictionary, keys);
  }
  auto written = platform::PropertyList::write(settings, platform::PropertyListFormat::XML);
  EXPECT_TRUE(written.ok());
  if (written.ok()) zvtest::writeFile(plist, written->toString());
  return bundle;
}

// Every regular file under the home with its inode, modification time and bytes.
struct Seen {
  ino_t inode;
  timespec modified;
  std::string bytes;
};
std::map<std::string, Seen> filesOf(const std::string& home) {
  std::map<std::string, Seen> files;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files[fs::relative(entry.path(), home).string()] = {info.st_ino, info.st_mtim,
                                                        zvtest::readFile(entry.path())};
  }
  return files;
}

// A folder for the test, removed at its end, and a recording server that every service of the
// app's bundle names, installed as the bundle of the commands the test runs.
class ShortCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    if (const char* bundle = std::getenv("ZORVIK_BUNDLE")) previousBundle = bundle;
    ::setenv("ZORVIK_BUNDLE", bundleWithServicesAt(folder, others.baseURL()).c_str(), 1);
  }
  void TearDown() override {
    if (previousBundle)
      ::setenv("ZORVIK_BUNDLE", previousBundle->c_str(), 1);
    else
      ::unsetenv("ZORVIK_BUNDLE");
    fs::remove_all(folder);
  }
  // Runs the command to its end in `home` (the test's own by default); it succeeds and prints
  // something. Answers what it printed.
  std::string run(const std::vector<std::string>& arguments, int index, std::string home = "") {
    if (home.empty()) home = folder + "/home";
    std::vector<std::string> all = {"--home", home, "--timeout", "60"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ZorvikProcess process(all, folder, index);
    if (!process.endsWithin(zvtest::kHangSeconds)) {
      ADD_FAILURE() << "the command never ended";
      return "";
    }
    EXPECT_EQ(process.status(), 0) << process.err();
    EXPECT_FALSE(process.out().empty());
    return process.out();
  }
  void expectNothingAsked() {
    for (const auto& request : others.requests())
      ADD_FAILURE() << "a service the command did not name was asked: " << request.method << " "
                    << request.target;
  }

  std::string folder = (fs::temp_directory_path() / "zorvik-short-XXXXXX").string();
  zvtest::LoopbackServer others;
  std::optional<std::string> previousBundle;
};

TEST_F(ShortCommand, ListingAsksOnlyItsServerAndRewritesNothingItDidNotChange) {
  auto catalogue = zvtest::startDevServer(folder + "/server");
  const std::string home = folder + "/home";
  const std::vector<std::string> charts = {"--server", catalogue->baseURL(), "charts"};
  // The first launch makes the home (its records, the device's sign-in); the second finds them.
  run(charts, 0);
  const auto first = filesOf(home);
  run(charts, 1);
  const auto second = filesOf(home);

  expectNothingAsked();
  // A file that holds what it held is the same file, untouched: nothing was written in vain.
  for (const auto& [name, was] : first) {
    auto now = second.find(name);
    if (now == second.end() || now->second.bytes != was.bytes) continue;
    EXPECT_EQ(now->second.inode, was.inode) << name << " was written again unchanged";
    EXPECT_TRUE(now->second.modified.tv_sec == was.modified.tv_sec &&
                now->second.modified.tv_nsec == was.modified.tv_nsec)
        << name << " was written again unchanged";
  }
}

// A short command's launch starts only what the command uses: the kits (their event log), the
// push backend and the usage tracker each start when an option names their service; another
// command starts them all. Each leaves its files in a new home. Status reports the container and the stored hits, so
// it opens the container and the hits' store.
TEST_F(ShortCommand, ItsLaunchStartsOnlyThePartsItUses) {
  auto catalogue = zvtest::startDevServer(folder + "/server");
  const std::string others_ = others.baseURL();
  const std::map<std::string, std::string> parts = {
      {"kits", "Library/Caches/vir.ezevirevadu.data/viz.vesk.Zorvik/analytics"},
      {"push backend", "Library/PushBackend"},
      {"hit store", "Library/analytics-v3.sql"},
  };
  const struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> started;
  } cases[] = {
      {{"charts"}, {}},
      {{"--json", "status"}, {"hit store"}},
      {{"--kit-server", others_, "charts"}, {"kits"}},
      {{"--push-server", others_, "charts"}, {"push backend"}},
      {{"--analytics-server", others_, "search", "Morning"}, {"hit store"}},
      {{"sync"}, {"kits", "push backend", "hit store"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::string line;
    for (const auto& argument : c.arguments) line += argument + " ";
    SCOPED_TRACE(line);
    const std::string home = folder + "/home-" + std::to_string(index);
    std::vector<std::string> arguments = {"--server", catalogue->baseURL()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const std::string out = run(arguments, index++, home);
    for (const auto& [part, path] : parts) {
      const bool started = std::find(c.started.begin(), c.started.end(), part) != c.started.end();
      EXPECT_EQ(fs::exists(home + "/" + path), started) << part << ": " << path;
    }
    if (c.arguments.back() == "status") {
      EXPECT_NE(out.find("\"containerOpened\":true"), std::string::npos) << out;
    }
  }
}

// Without the kits, a short command's crash recorder keeps the report of a crash, and only of a
// crash; the next launch that starts the kits sends it, once.
TEST_F(ShortCommand, ItsCrashReachesTheKitServiceByTheNextLaunchOfTheKits) {
  auto catalogue = zvtest::startDevServer(folder + "/server");
  const std::string home = folder + "/home";
  const std::string active =
      home + "/Library/Caches/vir.ezevirevadu.data/viz.vesk.Zorvik/v3/active";
  auto reportsKept = [&] {
    std::error_code ignored;
    return std::distance(fs::directory_iterator(active, ignored), fs::directory_iterator());
  };
  const std::vector<std::string> charts = {"--server", catalogue->baseURL(), "charts"};
  run(charts, 0);
  EXPECT_EQ(reportsKept(), 0) << "a clean run kept its report";

  std::vector<std::string> crash = {"--home", home, "--timeout", "60", "--crash-after-launch"};
  crash.insert(crash.end(), charts.begin(), charts.end());
  ZorvikProcess crashed(crash, folder, 1);
  ASSERT_TRUE(crashed.endsWithin(zvtest::kHangSeconds));
  EXPECT_EQ(crashed.status(), -1) << crashed.err();  // ended by its signal
  EXPECT_EQ(reportsKept(), 1);
  run(charts, 2);
  EXPECT_EQ(reportsKept(), 1) << "a short command read or sent the crash report";
  expectNothingAsked();

  auto server = devserver::SqliteDatabase::open(folder + "/server/devserver.sqlite");
  ASSERT_TRUE(server) << server.error().toString();
  auto sent = [&] {
    auto rows = (*server)->query("SELECT report_id FROM kit_reports");
    return rows ? rows->size() : 0;
  };
  // Sent during the launch's start or beside its command, which may leave it to a later launch.
  const std::vector<std::string> kits = {"--server", catalogue->baseURL(), "--kit-server",
                                         catalogue->baseURL(), "status"};
  for (int index = 3; index < 6 && sent() == 0; ++index) run(kits, index);
  run(kits, 6);
  EXPECT_EQ(sent(), 1u);
}

TEST_F(ShortCommand, DrawingAsksNoServer) {
  const std::string song = folder + "/song.m4a";
  auto made = devserver::MediaMaker::makeDefault()->makeRingtone(song, devserver::ToneSpec{12, 3});
  ASSERT_FALSE(made) << made->toString();
  // A new home, never signed in: the catalogue of the settings is not asked either.
  run({"waveform", song, "--out", folder + "/wave.png"}, 0);
  EXPECT_TRUE(zvtest::fileExists(folder + "/wave.png"));
  expectNothingAsked();
}

}  // namespace shortcommandtest
