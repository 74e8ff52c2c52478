/*
 * Starts whole DevServer instances and sends requests to their kit routes over loopback HTTP,
 * partly through the app's own kit classes and partly through plain httplib clients. Results are
 * read from the replies and also from disk: the tests open the server's SQLite file on a
 * connection of their own and look into the folders of stored parts. The fixture provides one
 * server with default limits for the simple cases. Tests that need a small body limit, a full
 * disk, a restart or older tables start further servers, with data folders of their own under the
 * same temporary home.
 */
#include "tools/devserver/KitRoutes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "kits/core/DZDSettingsOnboardingManager.h"
#include "kits/core/Dazudi.h"
#include "kits/tally/CRKAnalyticsNetworkingClient.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLSessionClasses.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/SqliteDatabase.h"

namespace devserver {
namespace {

// GoogleTest builds a new fixture for each test, so no server, client or row count carries over
// from one test to the next.
class KitRoutesTest : public ::testing::Test {
 protected:
  // The client needs the port that start returns, since 0 is passed in. A failed assertion here
  // keeps the test body from running with no client.
  void SetUp() override {
    DevServerOptions options;
    options.dataDirectory = home_.path() + "/devserver";
    server_ = std::make_unique<DevServer>(options);
    auto port = server_->start(0);
    ASSERT_TRUE(port.ok()) << port.error().toString();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  // Builds the header the kit routes check. Tests pass another value to get the 401.
  httplib::Headers key(const std::string& value = "0000000000000000000000000000000000000000") {
    return {{"X-Vovudivirez-API-Key", value}};
  }
  // Counts through a second connection to the server's database file, so it sees only committed
  // rows. A failed query gives -1, which cannot be mistaken for an empty table.
  std::int64_t registered() {
    auto db = SqliteDatabase::open(home_.path() + "/devserver/devserver.sqlite");
    auto rows = (*db)->query("SELECT count(*) FROM kit_apps");
    return rows ? rows->at(0).integer(0) : -1;
  }

  // Declared first so that it is destroyed last: the client and then the server go before the home
  // that holds the data folder.
  zvtest::TempHome home_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

// The kit core has to take the whole path by itself: the server says "activated" only once the
// build's row exists, so the settings it ends up with show that it registered the build first.
TEST_F(KitRoutesTest, TheKitCoreRegistersTheAppAndGetsItsSettings) {
  platform::net::registerURLSessionClasses();
  // The kit core's state belongs to the process and not to this test, so it is reset at both ends.
  Dazudi::resetForTesting();
  platform::EnvironmentScope environment;
  std::string origin = server_->baseURL();
  origin.pop_back();  // the kits' paths begin with "/"
  // Both endpoints name this server, so registering and asking for settings work on the same
  // kit_apps table. They are set before Dazudi::with starts the kit core.
  environment.setVariables({{"SettingsEndpoint", origin}, {"ConfigureEndpoint", origin}});
  std::atomic<bool> available{false};
  // Observing begins before Dazudi::with, because a notification posted before the observer exists
  // would be missed and the wait would run to its limit. The flag is atomic as the block may run
  // on another thread than the one polling it.
  auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
      kDZDSettingsAvailableNotification, nullptr, nullptr,
      [&](const platform::Notification&) { available = true; });
  auto sdk = Dazudi::with({});
  // Turns the main run loop instead of blocking this thread, so that work queued on it can run
  // while the flag is polled.
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return available.load(); }, zvtest::kHangSeconds));
  // The block writes to a local of this test, so it is removed before that local goes away.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(registered(), 1);
  auto settings = sdk->settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["app"]["status"], platform::Value("activated"));
  EXPECT_EQ((*settings)["analytics"]["url"], platform::Value(origin + "/spi/v2/events"));
  Dazudi::resetForTesting();
}

// The order matters: the "new" status can be seen only before the accepted post, and the refused
// posts come before it so that the final row count covers them too.
TEST_F(KitRoutesTest, RefusesOtherKeysAndBrokenForms) {
  const std::string settings = "/spi/v2/platforms/ios/apps/viz.vesk.Zorvik/settings?instance=i";
  EXPECT_EQ(client_->Get(settings.c_str(), key("wrong"))->status, 401);
  auto fresh = client_->Get(settings.c_str(), key());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  EXPECT_EQ((*platform::JSON::parse(fresh->body))["app"]["status"], platform::Value("new"));
  // The key is right here but the body is not a multipart form, so the answer is 400 and not 401.
  EXPECT_EQ(client_->Post("/spi/v1/platforms/ios/apps", key(), "{}", "application/json")->status,
            400);
  httplib::MultipartFormDataItems form = {{"app[identifier]", "viz.vesk.Zorvik", "", ""},
                                          {"app[instance_identifier]", "i", "", ""},
                                          {"app[build_version]", "1", "", ""},
                                          {"app[display_version]", "1.0", "", ""}};
  EXPECT_EQ(client_->Post("/spi/v1/platforms/ios/apps", key("wrong"), form)->status, 401);
  EXPECT_EQ(client_->Post("/spi/v1/platforms/ios/apps", key(), form)->status, 200);
  // The form registered build 1 with display version 1.0. The same pair in the query needs no
  // update, while build 2 with display version 1.0 does, so one differing value is enough.
  auto known = client_->Get((settings + "&build_version=1&display_version=1.0").c_str(), key());
  auto app = (*platform::JSON::parse(known->body))["app"];
  EXPECT_EQ(app["status"], platform::Value("activated"));
  EXPECT_EQ(app["update_required"], platform::Value(false));
  auto changed = client_->Get((settings + "&build_version=2&display_version=1.0").c_str(), key());
  EXPECT_EQ((*platform::JSON::parse(changed->body))["app"]["update_required"],
            platform::Value(true));
  // One row in all: the 400, the 401 and the settings requests, even the one naming build 2, added
  // none.
  EXPECT_EQ(registered(), 1);
}

// The upload is made by the app's own networking client, so the form it really sends is what the
// route has to understand.
TEST_F(KitRoutesTest, KeepsAnEventUploadsPartsUnderNamesOfItsOwn) {
  platform::net::registerURLSessionClasses();
  std::string fragment = home_.path() + "/Library/Caches/fragment";
  std::filesystem::create_directories(fragment);
  std::vector<std::string> files;
  for (const char* name : {"0.log.zip", "1.log.zip"}) {
    files.push_back(fragment + "/" + name);
    std::ofstream(files.back()) << "bytes of " << name;
  }
  auto client = CRKAnalyticsNetworkingClient::make();
  // The semaphore and the outcome are shared with the callback, which holds its own references.
  // Should the wait run out and the test return, a late callback still writes to live memory.
  auto done = std::make_shared<platform::DispatchSemaphore>();
  auto outcome = std::make_shared<platform::OptionalError>();
  client->transmitLogFilesAtURLs(
      files, *platform::URL::fromString(server_->baseURL() + "spi/v2/events"),
      "0000000000000000000000000000000000000000", [done, outcome](platform::OptionalError error) {
        *outcome = error;
        // Signalled after the outcome is set, so the test reads a finished value once the wait
        // returns.
        done->signal();
      });
  ASSERT_TRUE(done->wait(10));
  EXPECT_FALSE(*outcome);
  auto db = SqliteDatabase::open(home_.path() + "/devserver/devserver.sqlite");
  auto rows = (*db)->query("SELECT parts FROM kit_event_uploads");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  auto parts = *platform::JSON::parse(rows->at(0).text(0));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["file_name"], platform::Value("0.log.zip"));
  EXPECT_EQ(parts[0]["content_type"], platform::Value("application/vnd.vovudivirez.ios.events"));
  for (int i = 0; i < 2; ++i) {
    std::string stored = *parts[i]["stored_as"].string();
    // The stored name is built from the upload's row id and the part's index, not from the name
    // sent: in the first upload, "0.log.zip" becomes "upload-1-part-0.bin". The name sent survives
    // only in the row.
    EXPECT_EQ(stored, "upload-1-part-" + std::to_string(i) + ".bin");
    EXPECT_TRUE(std::filesystem::exists(home_.path() + "/devserver/kit-events/" + stored));
  }
  EXPECT_EQ(client_->Post("/spi/v2/events", key("wrong"), "", "text/plain")->status, 401);
}

TEST_F(KitRoutesTest, AReportSentAgainIsAcceptedWithTheRowKeptForIt) {
  const char* path = "/sdk-api/v1/platforms/ios/apps/viz.vesk.Zorvik/reports";
  // Posts one report and returns the "id" of the reply, which names the row kept for it. The part
  // claims to be gzip but is not, and the report must still be accepted.
  const auto send = [&](const char* reportID) {
    httplib::MultipartFormDataItems form = {
        {"report_id", reportID, "", ""}, {"signal", "not gzip", "signal.gz", "application/x-gzip"}};
    auto res = client_->Post(path, key(), form);
    EXPECT_TRUE(res && res->status == 202) << reportID;
    return res ? (*platform::JSON::parse(res->body))["id"] : platform::Value();
  };
  // The repeat must give the first id again, while another report id from the same app must give a
  // new one, so the match is on the report and not on the app alone.
  const platform::Value first = send("launch-1");
  EXPECT_EQ(send("launch-1"), first);
  EXPECT_NE(send("launch-2"), first);
  auto db = SqliteDatabase::open(home_.path() + "/devserver/devserver.sqlite");
  auto rows = (*db)->query("SELECT report_id FROM kit_reports ORDER BY id");
  ASSERT_TRUE(rows);
  std::vector<std::string> kept;
  for (const auto& row : *rows) kept.push_back(row.text(0));
  EXPECT_EQ(kept, (std::vector<std::string>{"launch-1", "launch-2"}));
}

// The limit applies to what the parts unpack to, added together, and not only to the body as it is
// sent.
TEST_F(KitRoutesTest, AReportThatUnpacksPastTheBodyLimitIsRefusedWhole) {
  DevServerOptions options;
  options.dataDirectory = home_.path() + "/small";
  options.http.maxBodyBytes = 64 * 1024;
  const std::size_t limit = options.http.maxBodyBytes;
  DevServer small(options);
  auto port = small.start(0);
  ASSERT_TRUE(port.ok());
  httplib::Client client("127.0.0.1", *port);
  // A run of one letter shrinks to a tiny part, so the body sent stays below the limit and a 413
  // has to come from the unpacked size. Even 16 MiB packs to roughly 16 KB.
  const auto gzipped = [](std::size_t size) {
    return platform::Compression::gzip(std::string(size, 'z'))->toString();
  };
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    int status;
  };
  // With a limit of 65536 bytes, the second case unpacks to 32769 + 32768 = 65537 and the third to
  // 65534 + 3 = 65537, each one byte too many. The fourth makes exactly 65536 and is accepted, so
  // the limit itself is allowed and the report_id field does not count towards it.
  const std::vector<Case> cases = {
      {"a bomb", {gzipped(16 << 20)}, 413},
      {"parts past the limit together", {gzipped(limit / 2 + 1), gzipped(limit / 2)}, 413},
      {"a plain part past what the others left", {gzipped(limit - 2), "abc"}, 413},
      {"parts at the limit", {gzipped(limit / 2), gzipped(limit / 2)}, 202},
      {"plain and gzipped", {"plain", gzipped(1000)}, 202},
  };
  std::size_t keptParts = 0;
  for (const auto& c : cases) {
    // Each case has its own report id; with a shared one, a later case could be answered with the
    // row of an earlier one.
    httplib::MultipartFormDataItems form = {{"report_id", c.name, "", ""}};
    for (const auto& part : c.parts)
      form.push_back({"signal", part, "signal.gz", "application/x-gzip"});
    auto reply = client.Post("/sdk-api/v1/platforms/ios/apps/viz.vesk.Zorvik/reports", key(), form);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    // Ends at 4, two parts from each of the two accepted cases.
    if (c.status == 202) keptParts += c.parts.size();
  }
  // Only the accepted reports left rows and files, each file as large as it unpacked.
  auto db = SqliteDatabase::open(options.dataDirectory + "/devserver.sqlite");
  auto rows = (*db)->query("SELECT report_id FROM kit_reports");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  std::size_t files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(options.dataDirectory + "/kit-reports")) {
    // The largest accepted part is 32768 bytes, so a larger file could only come from a refused
    // report.
    EXPECT_LE(entry.file_size(), limit / 2);
    ++files;
  }
  EXPECT_EQ(files, keptParts);
}

// A data folder whose disk, while full, has room for `room` more part files.
struct FillingDisk {
  // Atomic because the server's threads call the keeper while the test clears the flag. The plain
  // room is set before the server starts.
  std::atomic<bool> full{true};
  std::atomic<int> writes{0};
  int room = 0;
  // The returned function keeps a pointer to this object, so the disk must outlive the server
  // using it. The tests declare the disk first for that reason.
  std::function<platform::OptionalError(const std::string&, const std::string&)> keeper() {
    return [this](const std::string& file, const std::string& bytes) {
      // With room 1, write 0 passes and write 1 fails, as does every later one until full is
      // cleared. While full is false the counter does not move and room is not looked at.
      if (full && writes++ >= room)
        return platform::OptionalError(
            platform::Error(platform::kPOSIXErrorDomain, ENOSPC, platform::Value()));
      std::ofstream(file, std::ios::binary) << bytes;
      return platform::OptionalError();
    };
  }
};

// The report store keeps exactly one whole row per report id: posts of one report on several
// connections at once, a disk that fills while the parts are written (nothing kept, and the retry
// once there is room stores them), and a data folder of an older server with several rows for an
// id, one of them without parts.
TEST_F(KitRoutesTest, TheReportStoreKeepsOneWholeRowPerReportId) {
  const char* path = "/sdk-api/v1/platforms/ios/apps/viz.vesk.Zorvik/reports";
  struct Case {
    const char* name;
    int connections;
    // Writes that fail as on a full disk, counted from the first part written.
    int failFrom;
    // Rows of an older server kept in the data folder before it starts: (report id, parts).
    std::vector<std::pair<std::string, std::string>> older;
  };
  // Names two stored files that this test never creates, so a round that keeps this row is
  // expected to have no files at all.
  const std::string someParts =
      R"([{"field":"signal","stored_as":"old-0.bin"},{"field":"metadata","stored_as":"old-1.bin"}])";
  // A failFrom of -1 means the disk never fills. With 1 the first part is already written when the
  // second fails, so the server has a file to take back.
  const std::vector<Case> cases = {
      {"one connection", 1, -1, {}},
      {"two connections at once", 2, -1, {}},
      {"eight connections at once", 8, -1, {}},
      {"a full disk at the first part", 1, 0, {}},
      {"a full disk at the second part", 1, 1, {}},
      {"an older row without parts", 1, -1, {{"the-report", "[]"}, {"the-report", "[]"}}},
      {"older rows, one with parts", 1, -1, {{"the-report", "[]"}, {"the-report", someParts}}},
  };
  int round = 0;
  for (const Case& c : cases) {
    DevServerOptions options;
    // Every round uses the same report id, so each needs a data folder of its own, from "store-0"
    // on.
    options.dataDirectory = home_.path() + "/store-" + std::to_string(round++);
    const std::string database = options.dataDirectory + "/devserver.sqlite";
    // The older table has no unique rule on report_id, which is how it can hold two rows for one
    // report. The connection is gone at the end of this block, before the server opens the file.
    if (!c.older.empty()) {
      std::filesystem::create_directories(options.dataDirectory);
      auto old = SqliteDatabase::open(database);
      ASSERT_TRUE(old.ok()) << c.name;
      ASSERT_FALSE((*old)->executeScript(
          "CREATE TABLE kit_reports (id INTEGER PRIMARY KEY, bundle_identifier TEXT NOT NULL, "
          "report_id TEXT NOT NULL, package TEXT NOT NULL, parts TEXT NOT NULL, "
          "received_at REAL NOT NULL)"));
      for (const auto& [id, parts] : c.older)
        ASSERT_TRUE(
            (*old)->insert("INSERT INTO kit_reports (bundle_identifier, report_id, "
                           "package, parts, received_at) VALUES (?, ?, '', ?, 0)",
                           {"viz.vesk.Zorvik", id, parts}))
            << c.name;
    }
    FillingDisk disk;
    disk.full = c.failFrom >= 0;
    disk.room = c.failFrom;
    // Set before the server is constructed, since the server takes its options there.
    options.keepFile = disk.keeper();
    DevServer server(options);
    auto port = server.start(0);
    ASSERT_TRUE(port.ok()) << c.name;
    // The first part unpacks to 300 bytes, while the second is plain text under the same gzip
    // type. Both have to be stored, hence the two parts expected below.
    const httplib::MultipartFormDataItems form = {
        {"report_id", "the-report", "", ""},
        {"signal", platform::Compression::gzip(std::string(300, 's'))->toString(),
         "signal.crkrecord.gz", "application/x-gzip"},
        {"metadata", "plain", "metadata.crkrecord.gz", "application/x-gzip"}};
    // Each call makes its own client, so posts from several threads travel on separate
    // connections. No reply becomes status 0, which fails the status checks below.
    const auto post = [&] {
      httplib::Client client("127.0.0.1", *port);
      auto reply = client.Post(path, key(), form);
      return reply ? std::make_pair(reply->status, reply->body) : std::make_pair(0, std::string());
    };
    // Sized before the threads start, so each one writes to its own element and the vector never
    // moves. All are joined before a reply is read.
    std::vector<std::pair<int, std::string>> replies(static_cast<std::size_t>(c.connections));
    {
      std::vector<std::thread> senders;
      for (auto& reply : replies) senders.emplace_back([&] { reply = post(); });
      for (auto& sender : senders) sender.join();
    }
    const auto rows = [&] {
      auto db = SqliteDatabase::open(database);
      return *(*db)->query("SELECT id, parts FROM kit_reports WHERE report_id = 'the-report'");
    };
    // Passing an error code makes a folder that does not exist count as 0 files instead of
    // throwing.
    const auto files = [&] {
      std::error_code ec;
      std::size_t count = 0;
      for (auto it =
               std::filesystem::directory_iterator(options.dataDirectory + "/kit-reports", ec);
           !ec && it != std::filesystem::directory_iterator(); ++it)
        ++count;
      return count;
    };
    if (c.failFrom >= 0) {
      // Refused: no row and no file is left of it. Once there is room, the retry stores it.
      EXPECT_EQ(replies.front().first, 500) << c.name;
      EXPECT_TRUE(rows().empty()) << c.name;
      EXPECT_EQ(files(), 0u) << c.name;
      disk.full = false;
      // The retry's reply replaces the 500, so the checks below hold for it as for the other
      // rounds.
      replies.front() = post();
    }
    // Equal bodies collapse in the set: eight connections answered with the same row leave one
    // entry, and a second row would leave two.
    std::set<std::string> answers;
    for (const auto& [status, body] : replies) {
      EXPECT_EQ(status, 202) << c.name << ": " << body;
      answers.insert(body);
    }
    // Every connection got the one row, with its parts.
    EXPECT_EQ(answers.size(), 1u) << c.name;
    auto answer = platform::JSON::parse(*answers.begin());
    ASSERT_TRUE(answer.ok()) << c.name;
    EXPECT_EQ((*answer)["parts"].size(), 2u) << c.name;
    const auto kept = rows();
    ASSERT_EQ(kept.size(), 1u) << c.name;
    // The reply gives the id as a string and the table as an integer, so the integer is turned
    // into text to compare them.
    EXPECT_EQ(std::to_string(kept.front().integer(0)), *(*answer)["id"].string()) << c.name;
    EXPECT_EQ(platform::JSON::parse(kept.front().text(1))->size(), 2u) << c.name;
    // An older row that already has parts is kept and answered as it is, so nothing of this post
    // is written. In the other rounds, also the one whose older rows were empty, the post's two
    // parts are on disk. The std::string makes this compare text and not pointers.
    const bool keptOlderParts = c.name == std::string("older rows, one with parts");
    EXPECT_EQ(files(), keptOlderParts ? 0u : 2u) << c.name;
  }
}

// Part files no row lists (a store a process ended before its row was kept, rows an upgrade of
// the tables removed) are gone once the server starts again; those of kept rows stay.
TEST_F(KitRoutesTest, PartFilesNoRowListsAreRemovedAtStart) {
  const char* path = "/sdk-api/v1/platforms/ios/apps/viz.vesk.Zorvik/reports";
  DevServerOptions options;
  options.dataDirectory = home_.path() + "/restarted";
  const httplib::MultipartFormDataItems form = {
      {"report_id", "kept", "", ""},
      {"signal", platform::Compression::gzip("s")->toString(), "signal.crkrecord.gz",
       "application/x-gzip"}};
  {
    // The block ends the first server before the second one opens the same data folder.
    DevServer first(options);
    auto port = first.start(0);
    ASSERT_TRUE(port.ok());
    httplib::Client client("127.0.0.1", *port);
    auto reply = client.Post(path, key(), form);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 202) << reply->body;
  }
  const std::string reports = options.dataDirectory + "/kit-reports";
  const std::string events = options.dataDirectory + "/kit-events";
  // No event was uploaded, so the folder may not exist yet, and the planted file could not be
  // created without it.
  std::filesystem::create_directories(events);
  // Removal must go by the file names that rows list and not by row id alone: row 1 exists with a
  // single part, so part 0 stays while part 3 goes.
  const struct {
    std::string file;
    bool stays;
  } planted[] = {
      {reports + "/report-1-part-0.bin", true},   // the kept row's own
      {reports + "/report-1-part-3.bin", false},  // beside it, of a removed row with that id
      {reports + "/report-7-part-0.bin", false},  // a store ended before its row was kept
      {events + "/upload-2-part-0.bin", false},
      {reports + "/notes.txt", true},  // not a part file of the server's
  };
  // This also overwrites the kept row's real part, which must stay because its name is listed,
  // whatever it holds.
  for (const auto& p : planted) std::ofstream(p.file) << "x";
  {
    // No request is sent to this server; starting it must be enough to remove the files.
    DevServer second(options);
    ASSERT_TRUE(second.start(0).ok());
  }
  for (const auto& p : planted) EXPECT_EQ(std::filesystem::exists(p.file), p.stays) << p.file;
}

// An event upload that cannot keep its files leaves no row and no file.
TEST_F(KitRoutesTest, AnEventUploadIsKeptWholeOrNotAtAll) {
  DevServerOptions options;
  options.dataDirectory = home_.path() + "/events";
  FillingDisk disk;
  // Room for one file lets the first part be written and fails the second, so the upload has to
  // remove a file it already stored.
  disk.room = 1;
  options.keepFile = disk.keeper();
  DevServer server(options);
  auto port = server.start(0);
  ASSERT_TRUE(port.ok());
  httplib::Client client("127.0.0.1", *port);
  const httplib::MultipartFormDataItems form = {
      {"a", "first", "0.log.zip", "application/vnd.vovudivirez.ios.events"},
      {"b", "second", "1.log.zip", "application/vnd.vovudivirez.ios.events"}};
  EXPECT_EQ(client.Post("/spi/v2/events", key(), form)->status, 500);
  const auto count = [&] {
    auto db = SqliteDatabase::open(options.dataDirectory + "/devserver.sqlite");
    return (*db)->query("SELECT count(*) FROM kit_event_uploads")->at(0).integer(0);
  };
  EXPECT_EQ(count(), 0);
  // is_empty throws for a missing path, so this also needs the folder itself to be there.
  EXPECT_TRUE(std::filesystem::is_empty(options.dataDirectory + "/kit-events"));
  disk.full = false;
  // The same form goes to the same server, so the failed upload must leave nothing that stands in
  // the way of the next.
  EXPECT_EQ(client.Post("/spi/v2/events", key(), form)->status, 200);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(options.dataDirectory + "/kit-events"),
                    std::filesystem::directory_iterator()),
      2);
}

}  // namespace
}  // namespace devserver
