#include "cli/ZorvikCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/api/ARUserInfo.h"
#include "platform/app/Sandbox.h"
#include "platform/foundation/JSON.h"
#include "platform/net/OAuthCredential.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/MediaMaker.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Lines of a command's output.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The item ids of a --json ringtone listing.
std::vector<std::int64_t> idsOf(const std::string& jsonLines) {
  std::vector<std::int64_t> ids;
  for (auto& line : linesOf(jsonLines)) {
    auto object = platform::JSON::parse(line);
    EXPECT_TRUE(object) << line;
    if (object) ids.push_back(object.value()["id"].intOr(-1));
  }
  return ids;
}

// A development server over a data folder of the test, and the app's home beside it. Commands
// run in process through runZorvik.
class ZorvikCommandTest : public testing::Test {
 protected:
  ZorvikCommandTest() {
    appHome_ = temp_.path() + "/home";
    data_ = temp_.path() + "/server";
    fs::create_directories(appHome_);
    startServer(0);
  }

  void startServer(int port) {
    devserver::DevServerOptions options;
    options.dataDirectory = data_;
    server_ = std::make_unique<devserver::DevServer>(options);
    auto started = server_->start(port);
    ASSERT_TRUE(started) << started.error().toString();
    serverURL_ = server_->baseURL();
  }

  Outcome run(std::vector<std::string> arguments, bool withServer = true, bool withHome = true) {
    std::vector<std::string> full{"--timeout", "20"};
    if (withHome) full.insert(full.end(), {"--home", appHome_});
    if (withServer) {
      full.insert(full.end(), {"--server", serverURL_, "--gif-server", serverURL_});
    }
    full.insert(full.end(), arguments.begin(), arguments.end());
    std::ostringstream out, err;
    environment_.out = &out;
    environment_.err = &err;
    Outcome outcome;
    outcome.status = runZorvik(full, environment_);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  // A generated song of the given length in the test folder.
  std::string makeSong(const std::string& name, double seconds) {
    std::string path = temp_.path() + "/" + name;
    auto error =
        devserver::MediaMaker::makeDefault()->makeRingtone(path, devserver::ToneSpec{seconds, 3});
    EXPECT_FALSE(error) << error->toString();
    return path;
  }

  std::vector<std::int64_t> myIDs() {
    auto listed = run({"--json", "my-ringtones"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return idsOf(listed.out);
  }

  zvtest::TempHome temp_;
  std::string appHome_;
  std::string data_;
  std::string serverURL_;
  std::unique_ptr<devserver::DevServer> server_;
  CommandEnvironment environment_;
};

TEST_F(ZorvikCommandTest, MainJourneyKeepsTheListAcrossRestarts) {
  auto charts = run({"--json", "charts"});
  ASSERT_EQ(charts.status, 0) << charts.err;
  auto top = idsOf(charts.out);
  ASSERT_GE(top.size(), 2u);

  auto added = run({"add", std::to_string(top[0])});
  ASSERT_EQ(added.status, 0) << added.err;
  auto file = added.out.substr(added.out.find("file=") + 5);
  file.erase(file.find_last_not_of('\n') + 1);
  EXPECT_TRUE(fs::is_regular_file(file)) << added.out;
  EXPECT_EQ(file.rfind(appHome_ + "/Documents/", 0), 0u) << file;

  auto made =
      run({"--json", "make-ringtone", makeSong("My Song.m4a", 20), "--start", "2", "--end", "14"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto record = platform::JSON::parse(linesOf(made.out).at(0)).value();
  const std::string m4r = record["path"].stringOr("");
  EXPECT_TRUE(m4r.ends_with(".m4r") && fs::file_size(m4r) > 0) << made.out;
  EXPECT_TRUE(record["uploaded"].boolOr(false)) << made.out << made.err;
  const std::int64_t madeID = record["item_id"].intOr(0);

  auto synced = run({"sync"});
  EXPECT_EQ(synced.status, 0) << synced.out << synced.err;
  EXPECT_NE(synced.out.find("0 uploads pending"), std::string::npos) << synced.out;

  auto before = myIDs();
  EXPECT_EQ(std::set<std::int64_t>(before.begin(), before.end()),
            (std::set<std::int64_t>{top[0], madeID}));

  // The server and the client start again over the same folders.
  const int port = server_->port();
  server_.reset();
  startServer(port);
  EXPECT_EQ(myIDs(), before);
  auto again = run({"--json", "charts"});
  EXPECT_EQ(idsOf(again.out), top);

  auto removed = run({"delete", std::to_string(top[0])});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(myIDs(), std::vector<std::int64_t>{madeID});
}

TEST_F(ZorvikCommandTest, FailuresExitOneWithOneLineAndKeepTheStoredList) {
  auto charts = run({"--json", "charts"});
  ASSERT_EQ(charts.status, 0) << charts.err;
  const std::int64_t kept = idsOf(charts.out).at(0);
  ASSERT_EQ(run({"add", std::to_string(kept)}).status, 0);
  const auto documents = [&] {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(appHome_ + "/Documents"))
      names.insert(entry.path().filename().string());
    return names;
  };
  const auto filesBefore = documents();

  const std::string junk = temp_.path() + "/junk.m4a";
  std::ofstream(junk) << "this is not audio at all";
  std::string song = makeSong("whole.m4a", 12);
  const std::string truncated = temp_.path() + "/truncated.m4a";
  fs::copy_file(song, truncated);
  fs::resize_file(truncated, fs::file_size(song) / 3);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> command;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"wrong token",
       [&] {
         platform::Sandbox::setHome(appHome_);
         ARUserInfo().setCredential(platform::net::OAuthCredential("forged-token", "bearer"),
                                    serverURL_.substr(0, serverURL_.size() - 1));
         platform::Sandbox::setHome(temp_.path());
       },
       {"charts"},
       "charts: "},
      {"corrupt song", [] {}, {"make-ringtone", junk, "--start", "0", "--end", "5"}, "junk.m4a"},
      {"truncated song",
       [] {},
       {"make-ringtone", truncated, "--start", "0", "--end", "9"},
       "truncated.m4a"},
      {"missing song",
       [] {},
       {"waveform", temp_.path() + "/none.m4a", "--out", "x.png"},
       "no such file"},
      {"unknown ringtone", [] {}, {"delete", "987654"}, "not in your list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto outcome = run(c.command);
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(linesOf(outcome.err).size(), 1u) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("zorvik: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(documents(), filesBefore);
  }

  // Signed in again (the forged credential is refused, the device grant is not).
  platform::Sandbox::setHome(appHome_);
  ARUserInfo().setAuthorized(ARUserInfo::kNone);
  platform::Sandbox::setHome(temp_.path());
  EXPECT_EQ(myIDs(), std::vector<std::int64_t>{kept});
}

TEST_F(ZorvikCommandTest, DeadServerFailsFastAndShowsTheStoredList) {
  auto charts = run({"--json", "charts"});
  const std::int64_t kept = idsOf(charts.out).at(0);
  ASSERT_EQ(run({"add", std::to_string(kept)}).status, 0);
  server_.reset();

  auto offline = run({"--json", "my-ringtones"});
  EXPECT_EQ(offline.status, 1);
  EXPECT_EQ(idsOf(offline.out), std::vector<std::int64_t>{kept});
  EXPECT_NE(offline.err.find("running?"), std::string::npos) << offline.err;

  // A fresh device's sign-in fails at once: nothing listens on the loopback port.
  appHome_ = temp_.path() + "/fresh";
  auto fresh = run({"charts"});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_NE(fresh.err.find("sign-in: "), std::string::npos) << fresh.err;
}

TEST_F(ZorvikCommandTest, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"similar"},
      {"similar", "not-a-number"},
      {"wallpapers", "1", "--page", "-1"},
      {"make-ringtone", "song.m4a", "--start", "9", "--end", "3"},
      {"--server", "ftp://example.org/", "charts"},
  };
  for (const auto& args : cases) {
    auto outcome = run(args, false);
    EXPECT_EQ(outcome.status, 2) << testing::PrintToString(args) << outcome.err;
    EXPECT_NE(outcome.err.find("zorvik"), std::string::npos);
  }
  auto help = run({"--help"}, false);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("make-ringtone"), std::string::npos);
}

TEST_F(ZorvikCommandTest, ListingsPrintOneJsonObjectPerLine) {
  struct Case {
    std::vector<std::string> command;
    const char* key;
  };
  const std::vector<Case> cases = {
      {{"search", "Comet"}, "title"},
      {{"collections"}, "collection_id"},
      {{"categories"}, "name"},
      {{"wallpapers", "1"}, "category_id"},
      {{"gifs"}, "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0]);
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto outcome = run(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto lines = linesOf(outcome.out);
    ASSERT_FALSE(lines.empty());
    for (auto& line : lines) {
      auto object = platform::JSON::parse(line);
      ASSERT_TRUE(object && object.value().isMap()) << line;
      EXPECT_TRUE(object.value().asMap()->contains(c.key)) << line;
    }
  }
}

TEST_F(ZorvikCommandTest, WaveformWritesAPicture) {
  const std::string png = temp_.path() + "/wave.png";
  auto outcome = run({"waveform", makeSong("wave.m4a", 10), "--out", png});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::ifstream in(png, std::ios::binary);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
}

TEST_F(ZorvikCommandTest, DemoRunsTheJourneyInTextAndJson) {
  // The demo keeps its folder under the temporary folder: here, the test's own.
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  setenv("TMPDIR", temp_.path().c_str(), 1);
  auto text = run({"demo"}, false, false);
  auto json = run({"--json", "demo"}, false, false);
  previous ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");

  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("== Your ringtones"), std::string::npos) << text.out;
  EXPECT_EQ(text.err.find("pending"), std::string::npos) << text.err;
  ASSERT_EQ(json.status, 0) << json.err;
  for (auto& line : linesOf(json.out)) EXPECT_TRUE(platform::JSON::parse(line)) << line;
}

TEST_F(ZorvikCommandTest, VideoToneNeedsTheRingtoneOnTheDevice) {
  auto charts = run({"--json", "charts"});
  const std::string id = std::to_string(idsOf(charts.out).at(0));
  auto gifs = run({"gifs"});
  ASSERT_EQ(gifs.status, 0) << gifs.err;
  const std::string gif = gifs.out.substr(0, gifs.out.find('\t'));

  auto before = run({"video-tone", "--gif", gif, "--ringtone", id});
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(before.err.find("zorvik add " + id), std::string::npos) << before.err;

  ASSERT_EQ(run({"add", id}).status, 0);
  auto made = run({"video-tone", "--gif", gif, "--ringtone", id});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string path = linesOf(made.out).at(0);
  EXPECT_TRUE(path.ends_with("/" + gif + ".mp4")) << path;
  std::ifstream in(path, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head.substr(4), "ftyp");

  EXPECT_EQ(run({"video-tone", "--gif", "../escape", "--ringtone", id}).status, 2);
}

}  // namespace
