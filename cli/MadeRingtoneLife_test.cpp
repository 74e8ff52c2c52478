#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/ANL.h"
#include "analytics/ANLRecordingSender_test.h"
#include "cli/CommandEnvironment.h"
#include "cli/ZorvikProcess_test.h"
#include "cli/ZorvikCommand.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Text.h"
#include "testing/HeldPort.h"
#include "testing/LoopbackServer.h"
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
    std::vector<std::string> all{"--timeout",
                                 "60",
                                 "--home",
                                 home_,
                                 "--server",
                                 server.empty() ? local : server,
                                 "--gif-server",
                                 local,
                                 "--push-server",
                                 local,
                                 "--container-server",
                                 local,
                                 "--kit-server",
                                 local};
    if (std::getenv("ZORVIK_LIFE_TRACE")) all.push_back("--verbose");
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
    // One song is made, and each cut is from a copy of it under a name of its own.
    const std::string made = temp_.path() + "/song.m4a";
    if (!fs::exists(made)) {
      auto error =
          devserver::MediaMaker::makeDefault()->makeRingtone(made, devserver::ToneSpec{9, 3});
      EXPECT_FALSE(error) << error->toString();
    }
    const std::string song = temp_.path() + "/song" + std::to_string(++songs_) + ".m4a";
    fs::copy_file(made, song);
    return run({"--json", "make-ringtone", song, "--start", "0", "--end", "8"}, server);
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
         // Its absence proves nothing: the rows stay, and nothing is sent until the user asks.
         auto listed = run({"my-ringtones"});
         EXPECT_EQ(listed.status, 0) << listed.err;
         EXPECT_EQ(rows().size(), 2u);
         auto json = run({"--json", "my-ringtones"});
         EXPECT_NE(json.out.find("\"noLongerOnServer\":true"), std::string::npos) << json.out;
         auto synced = run({"sync"});
         EXPECT_EQ(synced.status, 0) << synced.err;
         EXPECT_EQ(serverCopies(), 0u);
         auto resent = run({"sync", "--resend-refused"});
         EXPECT_EQ(resent.status, 0) << resent.err;
         EXPECT_EQ(serverCopies(), 1u);
         // The ringtone taken from the catalogue goes back on the list by adding it.
         EXPECT_EQ(run({"add", "1"}).status, 0);
         return listed.err + synced.err;
       },
       1, 2, "is no longer on the server", ""},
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
         // Sent without an answer: the server may still be storing it.
         auto synced = run({"sync"});
         EXPECT_EQ(synced.status, 1) << synced.err;
         EXPECT_EQ(serverCopies(), 0u);
         auto resent = run({"sync", "--resend-refused"});
         EXPECT_EQ(resent.status, 0) << resent.err;
         return synced.err;
       },
       1, 1, "if the list still lacks it; \"zorvik sync --resend-refused\" sends it now", ""},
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

// A proxy before the development server that answers each request as the walk draws it: passed
// on, or one of the faults a network, a proxy or a failing server gives.
class FaultProxy {
 public:
  enum Fault {
    kPass,
    kLost,
    kEmpty,
    kTruncated,
    kPaged,
    kBusy,
    kFailedAfter,
    kReset,
    kProxyAuth,
    // A later page of the list asked one entry further on: a row removed between two page
    // requests.
    kShifted,
    // The upload's answer lost at once, and the upload stored by the server a second later.
    kStoredLate,
    kFaults
  };

  explicit FaultProxy(std::function<int()> serverPort) : serverPort_(std::move(serverPort)) {
    proxy_.on("*", "*", [this](const zvtest::RecordedRequest& request) { return answer(request); });
  }
  std::string url() const { return proxy_.baseURL() + "/"; }
  // Each request from now on is passed on, or, one in `oneIn`, meets a fault drawn by `rng`.
  void draw(std::uint64_t seed, int oneIn) {
    std::lock_guard lock(mutex_);
    rng_.seed(seed);
    oneIn_ = oneIn;
  }

 private:
  Fault next(const zvtest::RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    Fault fault = kPass;
    if (oneIn_ != 0 && rng_() % oneIn_ == 0) fault = static_cast<Fault>(1 + rng_() % (kFaults - 1));
    trail_ += " " + request.method + " " + request.path + "=" + std::to_string(fault);
    return fault;
  }

 public:
  // The requests since the last call and what each met.
  std::string takeTrail() {
    std::lock_guard lock(mutex_);
    return std::exchange(trail_, {});
  }
  // Waits until every upload stored late has reached the server.
  void awaitLateStores() {
    std::vector<std::thread> late;
    {
      std::lock_guard lock(mutex_);
      late = std::exchange(late_, {});
    }
    for (auto& thread : late) thread.join();
  }
  ~FaultProxy() { awaitLateStores(); }

 private:
  zvtest::Reply answer(const zvtest::RecordedRequest& request) {
    const Fault fault = next(request);
    const bool list = request.method == "GET" && request.path == "/api/v3/ringtones/user";
    zvtest::Reply cut;
    cut.dropConnection = true;
    if (fault == kReset) return cut;  // nothing reached the server
    if (fault == kProxyAuth)
      return zvtest::Reply::text("<html>Proxy Authentication Required</html>", 407);
    if (fault == kBusy) return zvtest::Reply::text("<html>Service Unavailable</html>", 503);
    if (fault == kEmpty && list)
      return zvtest::Reply::json(R"({"success":true,"code":200,"data":{"items":[]}})");
    std::string target = request.target;
    if (fault == kShifted && list) {
      auto at = target.find("offset=");
      if (at != std::string::npos) {
        at += 7;
        const auto end = target.find('&', at);
        const long offset = std::stol(target.substr(at, end - at));
        if (offset > 0) target.replace(at, end - at, std::to_string(offset + 1));
      }
    }
    if (fault == kPaged && list) {
      // The server gives fewer than asked: two a page.
      auto at = target.find("limit=");
      if (at != std::string::npos) target.replace(at, target.find('&', at) - at, "limit=2");
    }
    httplib::Client client("127.0.0.1", serverPort_());
    client.set_read_timeout(30);
    httplib::Request out;
    out.method = request.method;
    out.path = target;
    for (const auto& [name, value] : request.headers) {
      const std::string lower = platform::asciiLowercase(name);
      if (lower != "host" && lower != "content-length" && lower != "connection" &&
          lower != "accept-encoding")
        out.set_header(name, value);
    }
    out.body = request.body;
    if (fault == kStoredLate && request.method == "POST") {
      std::lock_guard lock(mutex_);
      late_.emplace_back([out, port = serverPort_()] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        httplib::Client late("127.0.0.1", port);
        late.set_read_timeout(30);
        (void)late.send(out);
      });
      return cut;
    }
    auto res = client.send(out);
    if (!res) return cut;
    if (fault == kFailedAfter) return zvtest::Reply::text("failed", 500);
    zvtest::Reply reply;
    reply.status = res->status;
    reply.body = res->body;
    reply.contentType = res->get_header_value("Content-Type");
    if (fault == kLost) reply.dropConnection = true;
    if (fault == kTruncated && list) reply.body = reply.body.substr(0, reply.body.size() / 2);
    return reply;
  }

  std::function<int()> serverPort_;
  std::mutex mutex_;
  std::mt19937_64 rng_;
  int oneIn_ = 0;
  std::string trail_;
  std::vector<std::thread> late_;
  zvtest::LoopbackServer proxy_;
};

// The made ringtones of the home's list (file name and server id), read from its store without
// writing to it; none when it has no store yet.
std::vector<std::pair<std::string, std::int64_t>> madeRows(const std::string& home) {
  std::vector<std::pair<std::string, std::int64_t>> rows;
  const std::string path = home + "/Library/Application Support/Zorvik.sqlite";
  if (!fs::exists(path)) return rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "the home's store cannot be opened: " << path;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT localAudioFileName, item_id FROM ZVRingtoneManagedObject WHERE createdByApp = 1 "
      "AND isAccountRingtone = 1 AND (isRingtoneDeleted IS NULL OR isRingtoneDeleted = 0)";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* name = sqlite3_column_text(statement, 0);
      rows.emplace_back(name ? reinterpret_cast<const char*>(name) : "",
                        sqlite3_column_int64(statement, 1));
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// The walks a run takes without ZORVIK_LIFE_SEED: these seeds, each this many steps, each in a
// process of its own (a command runs on this process's main queue, so one walk at a time in it),
// all at once.
constexpr std::uint64_t kDefaultSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::uint64_t kDefaultSteps = 300;

// Runs this program again for each default seed, with only the walk, and fails with the seed
// and what its walk said for each that fails.
void walkTheDefaultSeeds(const std::string& folder) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = std::string("--gtest_filter=") +
                             testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
                             testing::UnitTest::GetInstance()->current_test_info()->name();
  std::map<pid_t, std::pair<std::uint64_t, std::string>> walks;
  for (std::uint64_t seed : kDefaultSeeds) {
    std::vector<std::string> environment;
    for (char** each = environ; *each; ++each)
      if (!std::string_view(*each).starts_with("ZORVIK_LIFE_")) environment.emplace_back(*each);
    environment.push_back("ZORVIK_LIFE_SEED=" + std::to_string(seed));
    environment.push_back("ZORVIK_LIFE_STEPS=" + std::to_string(kDefaultSteps));
    std::vector<char*> env;
    for (auto& each : environment) env.push_back(each.data());
    env.push_back(nullptr);
    std::string program = self, only = filter;
    char* argv[] = {program.data(), only.data(), nullptr};
    const std::string log = folder + "/walk-" + std::to_string(seed) + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);
    walks[pid] = {seed, log};
  }
  for (const auto& [pid, walk] : walks) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    std::ifstream in(walk.second);
    std::string said((std::istreambuf_iterator<char>(in)), {});
    const auto failure = said.find("Failure");
    ADD_FAILURE() << "the walk of ZORVIK_LIFE_SEED=" << walk.first
                  << " ZORVIK_LIFE_STEPS=" << kDefaultSteps << " failed (status " << status
                  << "); run with these to replay it:\n"
                  << said.substr(failure == std::string::npos ? 0 : failure, 6000);
  }
}

// A seeded walk through made ringtones' lives: commands in random order through a proxy that
// answers each request at random (lost and cut answers, empty, cut and short-paged lists, 503,
// 500 after storing, 407), the server restarted on its data or on fresh data, the home copied
// now and then and restored from an earlier copy of itself. After every step no made ringtone is
// on the server twice in the user's list, the home's list holds each once; at the end, with the
// faults gone, each made ringtone of the home is on the server and listed once. The seed
// (ZORVIK_LIFE_SEED) and the number of steps (ZORVIK_LIFE_STEPS, 300 by default) replay a walk;
// without them the default seeds walk (walkTheDefaultSeeds). ZORVIK_LIFE_TRACE=1 prints each
// step, its requests and what the home and the server hold after it.
TEST_F(MadeRingtoneLifeTest, ASeededWalkKeepsEachMadeRingtoneOnceWhateverTheServerAnswers) {
  if (!std::getenv("ZORVIK_LIFE_SEED")) return walkTheDefaultSeeds(temp_.path());
  const std::uint64_t seed = fromEnvironment("ZORVIK_LIFE_SEED", 0);
  const std::uint64_t steps = fromEnvironment("ZORVIK_LIFE_STEPS", 300);
  SCOPED_TRACE("ZORVIK_LIFE_SEED=" + std::to_string(seed) +
               " ZORVIK_LIFE_STEPS=" + std::to_string(steps));
  startServer(fresh());
  FaultProxy proxy([this] { return server_->port(); });
  const std::string through = proxy.url();
  std::vector<std::string> copies;  // earlier copies of the home
  const std::string twin = temp_.path() + "/twin";  // a live copy of the home
  std::mt19937_64 rng(seed);
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    // The home's list: each made file once.
    std::map<std::string, int> seen;
    for (const auto& [file, id] : madeRows(home_)) EXPECT_EQ(++seen[file], 1) << file;
    // Each user's list on the server (a restored home whose sign-in the server no longer takes
    // signs in as another account): each made ringtone once.
    auto db = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
    ASSERT_TRUE(db) << db.error().toString();
    auto listed = (*db)->query(
        "SELECT r.title, COUNT(*) FROM user_ringtones u JOIN ringtones r ON r.id = u.ringtone_id "
        "WHERE r.uploaded_by IS NOT NULL GROUP BY u.user_id, r.title");
    ASSERT_TRUE(listed) << listed.error().toString();
    for (const auto& row : *listed) EXPECT_EQ(row.integer(1), 1) << row.text(0);
  };
  for (std::uint64_t step = 0; step < steps && !HasFailure(); ++step) {
    proxy.draw(seed ^ (step * 0x9e3779b97f4a7c15ULL), 4);
    const auto began = std::chrono::steady_clock::now();
    std::string what;
    switch (rng() % 15) {
      case 0:
      case 1: {
        const auto made = makeRingtone(through);
        ASSERT_NE(made.status, 2) << made.err;  // a walk whose cuts fail tells nothing
        what = "make-ringtone " + made.err;
        break;
      }
      case 2:
      case 3:
      case 4:
        what = "sync " + run({"sync"}, through).err;
        break;
      case 5:
      case 6:
        what = "my-ringtones " + run({"my-ringtones"}, through).err;
        break;
      case 7: {
        what = "copy of the home";
        copies.push_back(temp_.path() + "/copy-" + std::to_string(step));
        fs::copy(home_, copies.back(), fs::copy_options::recursive);
        break;
      }
      case 8:
        if (copies.empty()) continue;
        what = "home restored";
        fs::remove_all(home_);
        fs::copy(copies[rng() % copies.size()], home_, fs::copy_options::recursive);
        break;
      case 9:
        what = "server restarted";
        startServer(fs::path(data_).filename().string());
        break;
      case 10:
        if (rng() % 4 != 0) continue;
        what = "server restarted on fresh data";
        startServer(fresh());
        break;
      case 11: {
        // Another device of the account deleted one of the list's uploads, or the server's list
        // lost them all while the sign-in stayed.
        const bool all = rng() % 2 == 0;
        what = all ? "the server's list lost its uploads" : "an upload deleted by another device";
        auto db = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
        ASSERT_TRUE(db) << db.error().toString();
        auto gone = (*db)->execute(
            std::string("DELETE FROM user_ringtones WHERE ringtone_id IN (SELECT id FROM ringtones "
                        "WHERE uploaded_by IS NOT NULL ORDER BY id ") +
            (all ? "" : "LIMIT 1 OFFSET " + std::to_string(rng() % 3)) + ")");
        ASSERT_TRUE(gone) << gone.error().toString();
        break;
      }
      case 12: {
        // Another program holds the home's store for a moment while a merge runs.
        what = "my-ringtones beside another program on the store";
        const auto pause = std::chrono::milliseconds(rng() % 300);
        std::thread other([&, pause] {
          std::this_thread::sleep_for(pause);
          sqlite3* db = nullptr;
          const std::string path = home_ + "/Library/Application Support/Zorvik.sqlite";
          if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
          }
          sqlite3_close(db);
        });
        what += " " + run({"my-ringtones"}, through).err;
        other.join();
        break;
      }
      case 13: {
        // A second live copy of the home (copied as it is) syncs at the same moment as this one;
        // this home's next list merge leaves one copy of each listed.
        if (!fs::exists(twin)) fs::copy(home_, twin, fs::copy_options::recursive);
        what = "sync here and in a live copy of the home at once";
        std::vector<std::string> words{"--timeout", "60",       "--home",
                                       twin,        "--server", through};
        for (const char* option :
             {"--gif-server", "--push-server", "--container-server", "--kit-server"})
          words.insert(words.end(), {option, url()});
        words.push_back("sync");
        ZorvikProcess second(words, temp_.path(), static_cast<int>(step));
        what += " " + run({"sync"}, through).err;
        EXPECT_TRUE(second.endsWithin(120));
        proxy.awaitLateStores();
        what += " then my-ringtones " + run({"my-ringtones"}, through).err;
        break;
      }
      default:
        what = "sync --resend-refused";
        run({"sync", "--resend-refused"}, through);
        break;
    }
    proxy.awaitLateStores();
    const std::string trail = proxy.takeTrail();
    if (std::getenv("ZORVIK_LIFE_TRACE")) {
      std::cerr << "STEP " << step << " ("
                << std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - began)
                       .count()
                << " ms) " << what << " :" << trail << "\n  home:";
      // A made file or its copy's title, "Unknown - song7 <date>", as "song7".
      auto song = [](const std::string& name) {
        const auto from = name.find(" - ") == std::string::npos ? 0 : name.find(" - ") + 3;
        return name.substr(from, name.find(' ', from) - from);
      };
      for (const auto& [file, id] : madeRows(home_)) std::cerr << " " << id << "=" << song(file);
      std::cerr << "\n  server " << fs::path(data_).filename().string() << ":";
      if (auto db = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite"))
        if (auto all = (*db)->query(
                "SELECT u.user_id, r.id, r.title FROM user_ringtones u JOIN ringtones r ON r.id = "
                "u.ringtone_id WHERE r.uploaded_by IS NOT NULL ORDER BY u.user_id, r.id"))
          for (const auto& row : *all)
            std::cerr << " u" << row.integer(0) << ":" << row.integer(1) << "="
                      << song(row.text(2));
      std::cerr << "\n";
    }
    check("step " + std::to_string(step) + ": " + what + ":" + trail);
  }
  // The faults gone, what the home holds reaches the server once.
  proxy.draw(0, 0);
  proxy.awaitLateStores();
  // A ringtone held back after two unanswered sends goes again the way the sync says.
  std::string said;
  for (int sync = 0; sync < 3; ++sync) {
    const std::string err = run({"sync"}, through).err;
    said += err;
    if (err.find("\"zorvik sync --resend-refused\"") != std::string::npos)
      said += run({"sync", "--resend-refused"}, through).err;
  }
  SCOPED_TRACE("the last syncs said: " + said);
  check("the end");
  auto db = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
  ASSERT_TRUE(db) << db.error().toString();
  for (const auto& [file, id] : madeRows(home_)) {
    if (!fs::exists(home_ + "/Documents/" + file)) continue;
    const std::string stem = file.substr(0, file.rfind('.'));
    // Listed under its row's id, once in each list that holds it.
    auto listed = (*db)->query(
        "SELECT u.user_id, COUNT(*) FROM user_ringtones u JOIN ringtones r ON r.id = u.ringtone_id "
        "WHERE r.title = ? AND u.user_id IN (SELECT user_id FROM user_ringtones WHERE "
        "ringtone_id = ?) GROUP BY u.user_id",
        {stem, id});
    ASSERT_TRUE(listed) << listed.error().toString();
    ASSERT_FALSE(listed->empty()) << file;
    for (const auto& row : *listed) EXPECT_EQ(row.integer(1), 1) << file;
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
