#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/ANL.h"
#include "analytics/ANLRecordingSender_test.h"
#include "cli/CommandEnvironment.h"
#include "cli/ZorvikCommand.h"
#include "platform/foundation/JSON.h"
#include "testing/HeldPort.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/SqliteDatabase.h"
#include "tools/devserver/media/MediaMaker.h"

namespace fs = std::filesystem;

namespace {

struct CommandOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A made ringtone's life against a development server that forgets, refuses, fails after storing
// or is reached by another spelling of its address. The server's copies of uploads are counted
// in its own database, the list's rows as `my-ringtones` prints them.
class MadeRingtoneLifeTest : public testing::Test {
 protected:
  MadeRingtoneLifeTest() {
    home_ = temp_.path() + "/home";
    fs::create_directories(home_);
    ANL::setDispatcherFactory([] { return std::make_shared<ANLRecordingSender>(); });
  }
  ~MadeRingtoneLifeTest() override { ANL::setDispatcherFactory(nullptr); }

  // Starts the server over the data folder of that name, at the port it had before if any.
  void startServer(const std::string& data) {
    data_ = temp_.path() + "/" + data;
    devserver::DevServerOptions options;
    options.dataDirectory = data_;
    options.uploadAnswer = [this](bool stored) {
      if (stored) ++stored_;
      return answer_ ? answer_(stored) : 0;
    };
    const int port = server_ ? server_->port() : 0;
    server_.reset();
    server_ = std::make_unique<devserver::DevServer>(options);
    auto started = server_->start(port);
    ASSERT_TRUE(started) << started.error().toString();
  }

  // A data folder no server ran on yet: a server that lost its data.
  std::string fresh() { return "fresh-" + std::to_string(++freshData_); }

  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(server_->port()) + "/";
  }

  CommandOutcome run(std::vector<std::string> words, const std::string& server = "") {
    const std::string local = url();
    std::vector<std::string> all{"--timeout",        "60",  "--home",        home_,
                                 "--server",         server.empty() ? local : server,
                                 "--gif-server",     local, "--push-server", local,
                                 "--container-server", local, "--kit-server", local};
    all.insert(all.end(), words.begin(), words.end());
    std::ostringstream out, err;
    CommandEnvironment environment;
    environment.out = &out;
    environment.err = &err;
    CommandOutcome outcome;
    outcome.status = runZorvik(all, environment);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  CommandOutcome makeRingtone(const std::string& server = "") {
    const std::string song = temp_.path() + "/song" + std::to_string(++songs_) + ".m4a";
    auto error = devserver::MediaMaker::makeDefault()->makeRingtone(song, devserver::ToneSpec{12, 3});
    EXPECT_FALSE(error) << error->toString();
    return run({"--json", "make-ringtone", song, "--start", "1", "--end", "11"}, server);
  }

  // Uploads the server holds, in the data folder it runs on.
  std::size_t serverCopies() const {
    auto db = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
    EXPECT_TRUE(db) << db.error().toString();
    if (!db) return 0;
    auto rows = (*db)->query("SELECT id FROM ringtones WHERE uploaded_by IS NOT NULL");
    EXPECT_TRUE(rows) << rows.error().toString();
    return rows ? rows->size() : 0;
  }

  // The list's rows as `my-ringtones` prints them (its exit status aside).
  std::vector<platform::Value> rows() {
    auto listed = run({"--json", "my-ringtones"});
    std::vector<platform::Value> list;
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);) {
      auto row = platform::JSON::parse(line);
      EXPECT_TRUE(row) << line;
      if (row) list.push_back(*row);
    }
    return list;
  }

  zvtest::TempHome temp_;
  std::string home_;
  std::string data_;
  std::unique_ptr<devserver::DevServer> server_;
  // Answers the upload in the server's place (see DevServerOptions::uploadAnswer).
  std::function<int(bool stored)> answer_;
  std::atomic<int> stored_{0};
  int songs_ = 0;
  int freshData_ = 0;
  // A port nothing listens on.
  zvtest::HeldPort closed_;
};

// Whatever the server answers or forgets, a made ringtone reaches it once, stays in the user's
// list until it does, and a final refusal or a forgotten list is told as what it is.
TEST_F(MadeRingtoneLifeTest, EachMadeRingtoneReachesTheServerOnceAndStaysListed) {
  struct LifeCase {
    const char* name;
    // Runs the commands; answers what they said on stderr that the case looks for.
    std::function<std::string()> act;
    std::size_t copies;  // uploads the server holds at the end
    std::size_t listed;  // rows of the list at the end
    std::string says;    // in what the commands said
    std::string never;   // nowhere in it
  };
  const LifeCase cases[] = {
      {"the server forgot the account after the upload",
       [&] {
         EXPECT_EQ(makeRingtone().status, 0);
         EXPECT_EQ(run({"add", "1"}).status, 0);
         startServer(fresh());  // same address, no data
         auto listed = run({"my-ringtones"});
         EXPECT_EQ(listed.status, 0) << listed.err;
         auto synced = run({"sync"});
         EXPECT_EQ(synced.status, 0) << synced.err;
         EXPECT_EQ(serverCopies(), 1u);
         // The ringtone taken from the catalogue comes back by adding it, without a download.
         EXPECT_EQ(run({"add", "1"}).status, 0);
         return listed.err + synced.err;
       },
       1, 2, "no longer knows this device's list", ""},
      {"back on the data the server forgot",
       [&] {
         EXPECT_EQ(makeRingtone().status, 0);
         EXPECT_EQ(run({"add", "1"}).status, 0);
         const std::string old = data_;
         startServer(fresh());
         EXPECT_EQ(run({"sync"}).status, 0);
         startServer(fs::path(old).filename().string());
         auto synced = run({"sync"});
         EXPECT_EQ(synced.status, 0) << synced.err;
         return synced.err;
       },
       1, 2, "", "out of your list"},
      {"a made ringtone still waiting when the server forgot",
       [&] {
         answer_ = [](bool stored) { return stored ? 0 : 503; };
         EXPECT_EQ(makeRingtone().status, 0);
         answer_ = nullptr;
         startServer(fresh());
         auto synced = run({"sync"});
         EXPECT_EQ(synced.status, 0) << synced.err;
         return synced.err;
       },
       1, 1, "", ""},
      {"403: refused for good",
       [&] {
         answer_ = [](bool stored) { return stored ? 0 : 403; };
         auto made = makeRingtone();
         EXPECT_EQ(made.status, 1);
         std::string said = made.err;
         for (int sync = 0; sync < 2; ++sync) {
           auto synced = run({"sync"});
           EXPECT_EQ(synced.status, 1);
           said += synced.err;
         }
         return said;
       },
       0, 1, "refused by the server (HTTP 403", "begun by a run"},
      {"410: refused for good",
       [&] {
         answer_ = [](bool stored) { return stored ? 0 : 410; };
         auto made = makeRingtone();
         EXPECT_EQ(made.status, 1);
         auto synced = run({"sync"});
         EXPECT_EQ(synced.status, 1);
         return made.err + synced.err;
       },
       0, 1, "refused by the server (HTTP 410", "begun by a run"},
      {"500 after storing, then another spelling of the server",
       [&] {
         answer_ = [](bool stored) { return stored ? 500 : 0; };
         auto made = makeRingtone();
         EXPECT_EQ(made.status, 0) << made.err;
         answer_ = nullptr;
         const std::string port = std::to_string(server_->port());
         std::string said;
         for (const std::string& spelling :
              {"http://localhost:" + port, "HTTP://127.0.0.1:" + port + "/", url()}) {
           auto synced = run({"sync"}, spelling);
           said += synced.err;
         }
         return said;
       },
       1, 1, "", ""},
      {"500 after storing, then the preferences file set aside",
       [&] {
         answer_ = [](bool stored) { return stored ? 500 : 0; };
         EXPECT_EQ(makeRingtone().status, 0);
         answer_ = nullptr;
         const std::string preferences = home_ + "/Library/Preferences";
         fs::rename(preferences, home_ + "/preferences-kept-aside");
         auto synced = run({"sync"});
         return synced.err;
       },
       1, 1, "", ""},
      {"an upload and a listing at once",
       [&] {
         // Made while the server could not be reached: nothing was sent. The listing then meets
         // the upload on its way, stored by the server well before it is answered.
         EXPECT_EQ(makeRingtone("http://127.0.0.1:" + std::to_string(closed_.port()) + "/").status,
                   0);
         answer_ = [](bool stored) {
           if (stored) std::this_thread::sleep_for(std::chrono::seconds(1));
           return 0;
         };
         auto listed = run({"my-ringtones"});
         EXPECT_EQ(listed.status, 0) << listed.err;
         return listed.err;
       },
       1, 1, "", "could not be stored"},
      {"the file of a waiting made ringtone removed",
       [&] {
         answer_ = [](bool stored) { return stored ? 0 : 503; };
         auto made = makeRingtone();
         auto path = platform::JSON::parse(made.out);
         EXPECT_TRUE(path) << made.out;
         fs::remove(path ? (*path)["path"].stringOr("") : "");
         answer_ = nullptr;
         auto synced = run({"sync"});
         EXPECT_EQ(synced.status, 0) << synced.err;
         auto again = run({"sync"});
         EXPECT_EQ(again.status, 0) << again.err;
         return synced.err;
       },
       0, 0, "was removed before it reached the server", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    answer_ = nullptr;
    startServer(std::string("data-") + std::to_string(&c - cases));
    const std::string said = c.act();
    answer_ = nullptr;
    EXPECT_EQ(serverCopies(), c.copies);
    EXPECT_EQ(rows().size(), c.listed);
    if (!c.says.empty()) {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    if (!c.never.empty()) {
      EXPECT_EQ(said.find(c.never), std::string::npos) << said;
    }
  }
}

// A TLS address for a server that speaks plain HTTP fails at the first answer, saying so.
TEST_F(MadeRingtoneLifeTest, ATLSAddressForAPlainServerSaysSoAtOnce) {
  startServer("plain");
  const std::string tls = "https://127.0.0.1:" + std::to_string(server_->port()) + "/";
  auto listed = run({"--verbose", "my-ringtones"}, tls);
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.err.find("answered in plain HTTP"), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find("http://127.0.0.1:"), std::string::npos) << listed.err;
  EXPECT_EQ(listed.err.find("trying again"), std::string::npos) << listed.err;
}

}  // namespace
