/*
 * Tests the development server from the outside: the tests send HTTP requests to a real server on
 * a free local port, and some also read its SQLite file directly. The fixture gives a test its own
 * temporary data folder, a fake clock and a client, and can restart the server on the same folder
 * to show what is kept on disk. Most tests first get a token through a grant and then use it as a
 * bearer header. Refusals are often run from tables of cases, followed by a check that the stored
 * data did not change.
 */
#include "tools/devserver/DevServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/api/ZVSearchText.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "testing/LimitScope.h"
#include "tools/devserver/CatalogueSeeder.h"
#include "tools/devserver/CollectionRoutes.h"
#include "tools/devserver/Secrets.h"
#include "tools/devserver/SqliteDatabase.h"
#include "tools/devserver/V2Signature.h"
#include "tools/devserver/media/MediaMaker.h"

namespace devserver {
namespace {

namespace fs = std::filesystem;
using platform::Value;

// The client pair equals the defaults in DevServerOptions, which start() leaves alone, so a change
// of those defaults has to be made here too. The signed API has the same two values as its key and
// salt, which is why signedURL can use them.
constexpr const char* kClientId = "e82c5d0f14b9463a87d3f6a2c1e9b045";
// Needed where a form body is posted as a ready string; with httplib::Params the library sets the
// form type itself.
constexpr const char* kFormType = "application/x-www-form-urlencoded; charset=UTF-8";
constexpr const char* kClientSecret = "f6ec599fa4f94b7a8e15b6a63579596d";

// Gives a test a server with a freshly seeded folder, and time that moves when the test calls
// advance(). Nothing is shared between tests, so they may run in any order.
class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/devserver-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    clock_ = std::make_shared<platform::FakeClock>();
    // Has to happen before start(), so that the server issues its tokens and judges their expiry
    // by the same fake clock.
    environment_.setClock(clock_);
    start();
  }
  // The order matters: the client drops its connection, then the server stops and lets go of its
  // files, and then the folder can be deleted.
  void TearDown() override {
    client_.reset();
    server_.reset();
    fs::remove_all(dir_);
  }

  // Serves dir_ on a free port and points a new client at it. restart() calls it too, so the
  // folder may already hold data. A failed ASSERT leaves this function and not its caller, and
  // client_ is then still null.
  void start() {
    DevServerOptions options;
    options.dataDirectory = dir_.string();
    // Two tests depend on this number: grants must answer 600 as `expires_in`, and the expiry test
    // moves the clock by 601.
    options.tokenLifetime = 600;
    // Lies between the sizes the tests send: the made audio has to fit below 256 KiB, and the
    // oversized upload of 300 KiB has to exceed it.
    options.http.maxBodyBytes = 256 * 1024;
    server_ = std::make_unique<DevServer>(options);
    auto port = server_->start(0);
    ASSERT_TRUE(port.ok()) << port.error().toString();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  // The old server must be gone before the new one starts, since a data folder takes one server at
  // a time. The port is picked anew, so URLs from earlier replies may no longer lead anywhere.
  void restart() {
    client_.reset();
    server_.reset();
    start();
  }

  // Answers an empty Value when there is no reply or the body is not JSON, so a failed request
  // shows up as a missing key in the caller's next check.
  static Value json(const httplib::Result& result) {
    if (!result) return {};
    auto parsed = platform::JSON::parse(result->body);
    return parsed.ok() ? *parsed : Value();
  }

  // Adds the right client pair to the given fields. Params is a multimap, so a caller's own
  // client_id would be sent next to this one instead of replacing it; a test of wrong credentials
  // has to post by itself.
  httplib::Result grant(httplib::Params params, const char* path = "/oauth/token") {
    params.emplace("client_id", kClientId);
    params.emplace("client_secret", kClientSecret);
    return client_->Post(path, params);
  }

  // Signs a device in and answers its access token, or an empty string when the grant fails. The
  // same device name leads to the same user, so a second name is the way to get a separate
  // ringtone list.
  std::string deviceToken(const std::string& device = "DEVICE-1") {
    auto reply = json(grant({{"grant_type", "cydia_token"}, {"device_id", device}}));
    return reply["access_token"].stringOr("");
  }

  static httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
  }

  // Expects the API's error envelope with the given status.
  static void expectErrorEnvelope(const httplib::Result& result, int status,
                                  const std::string& what) {
    // Without a reply there is nothing to read, so the helper stops here, but the calling test
    // goes on to its next case.
    ASSERT_TRUE(result) << what;
    // The status is expected twice, as the HTTP status and as `code` in the body, and the two must
    // agree. The OAuth refusals have another shape and cannot be checked with this helper.
    EXPECT_EQ(result->status, status) << what;
    Value body = json(result);
    EXPECT_EQ(body["success"], Value(false)) << what << ": " << result->body;
    EXPECT_EQ(body["code"].intOr(0), status) << what;
    EXPECT_FALSE(body["message"].stringOr("").empty()) << what;
  }

  // A short AAC ringtone's bytes.
  std::string someAudio() {
    // The file is written into the test's folder and read back in binary, so the caller gets the
    // exact bytes for checksums and comparisons. On an error the test is marked as failed and the
    // caller still gets a string, possibly an empty one.
    const std::string path = (dir_ / "upload.m4r").string();
    if (auto error = MediaMaker::makeDefault()->makeRingtone(path, ToneSpec{1, 5}))
      ADD_FAILURE() << error->toString();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The first column of a query's rows on the server's data.
  std::vector<std::string> rows(const std::string& sql) {
    // Opens a connection of its own beside the running server's. Columns after the first are
    // dropped, so queries join what they need with `||`. An error marks the test as failed and
    // gives an empty list.
    std::vector<std::string> texts;
    auto db = SqliteDatabase::open((dir_ / "devserver.sqlite").string());
    if (!db) {
      ADD_FAILURE() << db.error().toString();
      return texts;
    }
    auto result = (*db)->query(sql);
    if (!result) {
      ADD_FAILURE() << result.error().toString();
      return texts;
    }
    for (const auto& row : *result) texts.push_back(row.text(0));
    return texts;
  }

  fs::path dir_;
  // Shared with the environment, so advance() on this pointer moves the server's time as well.
  std::shared_ptr<platform::FakeClock> clock_;
  // Declared ahead of server_ and therefore destroyed after it, so the server never outlives the
  // clock it runs on.
  platform::EnvironmentScope environment_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

// Puts three ways of signing in through the same check, then follows one token pair through a
// refresh. The password case depends on the registration at the top, which creates that account.
TEST_F(DevServerTest, GrantsIssueTokensThatOpenTheApi) {
  auto registered = json(
      grant({{"grant_type", "password"}, {"username", "ann@example.com"}, {"password", "secret1"}},
            "/oauth/registration"));
  ASSERT_FALSE(registered["access_token"].stringOr("").empty());

  struct Case {
    const char* name;
    httplib::Params params;
  };
  const std::vector<Case> cases = {
      {"device", {{"grant_type", "cydia_token"}, {"device_id", "D-1"}}},
      {"password",
       {{"grant_type", "password"}, {"username", "ann@example.com"}, {"password", "secret1"}}},
      {"social",
       {{"grant_type", "social_token"},
        {"social_token", "t"},
        {"social_type", "vavezazi"},
        {"social_id", "42"},
        {"social_email", ""}}},
  };
  for (const auto& c : cases) {
    auto result = grant(c.params);
    ASSERT_TRUE(result) << c.name;
    ASSERT_EQ(result->status, 200) << c.name << ": " << result->body;
    Value reply = json(result);
    EXPECT_EQ(reply["token_type"].stringOr(""), "Bearer") << c.name;
    EXPECT_EQ(reply["expires_in"], Value(600)) << c.name;
    auto top = client_->Get("/api/v3/ringtones/top", bearer(reply["access_token"].stringOr("")));
    EXPECT_EQ(top->status, 200) << c.name;
  }

  // A refresh token works once and hands out a working pair; the old access token, checked
  // just before, is refused from the refresh on.
  Value first = json(grant({{"grant_type", "cydia_token"}, {"device_id", "D-2"}}));
  std::string refresh = first["refresh_token"].stringOr("");
  auto firstHeaders = bearer(first["access_token"].stringOr(""));
  ASSERT_EQ(client_->Get("/api/v3/ringtones/user", firstHeaders)->status, 200);
  Value renewed = json(grant({{"grant_type", "refresh_token"},
                              {"access_token", first["access_token"].stringOr("")},
                              {"refresh_token", refresh}}));
  ASSERT_FALSE(renewed["access_token"].stringOr("").empty());
  // The fake clock has not moved since the sign-in, so this 401 cannot be expiry: the refresh
  // itself ended the old token.
  expectErrorEnvelope(client_->Get("/api/v3/ringtones/user", firstHeaders), 401, "refreshed away");
  EXPECT_EQ(
      client_->Get("/api/v3/ringtones/user", bearer(renewed["access_token"].stringOr("")))->status,
      200);
  // The second use of a refresh token is a failed grant and gets 400, where a refused bearer token
  // gets 401.
  EXPECT_EQ(grant({{"grant_type", "refresh_token"}, {"refresh_token", refresh}})->status, 400);
  // The same device signs in again as the same user and finds its list.
  auto renewedHeaders = bearer(renewed["access_token"].stringOr(""));
  // Added with the renewed token and read back below with one from a new sign-in, which shows that
  // the list belongs to the user and not to a token.
  ASSERT_EQ(
      client_->Post("/api/v3/ringtones/user", renewedHeaders, httplib::Params{{"ringtone_id", "9"}})
          ->status,
      200);
  Value again = json(grant({{"grant_type", "cydia_token"}, {"device_id", "D-2"}}));
  Value list =
      json(client_->Get("/api/v3/ringtones/user", bearer(again["access_token"].stringOr(""))));
  ASSERT_EQ(list.valueForKeyPath("data.items").size(), 1u);
  EXPECT_EQ(list.valueForKeyPath("data.items")[0]["id"].intOr(0), 9);
}

TEST_F(DevServerTest, GrantFailuresAreRefusedWithTheirReasons) {
  // Creates the account that the wrong password and the e-mail in use cases run against.
  ASSERT_EQ(
      grant({{"grant_type", "password"}, {"username", "bo@example.com"}, {"password", "pw1234"}},
            "/oauth/registration")
          ->status,
      200);
  struct Case {
    const char* name;
    httplib::Params params;
    const char* path;
    int status;
    const char* error;
  };
  // An unknown user gets the same answer as a wrong password, so the reply does not tell whether
  // an account exists. The registration in capitals counts as the address already taken because
  // the users table compares e-mails without regard to ASCII case.
  const std::vector<Case> cases = {
      {"wrong password",
       {{"grant_type", "password"}, {"username", "bo@example.com"}, {"password", "nope12"}},
       "/oauth/token",
       400,
       "invalid_grant"},
      {"unknown user",
       {{"grant_type", "password"}, {"username", "x@example.com"}, {"password", "pw1234"}},
       "/oauth/token",
       400,
       "invalid_grant"},
      {"e-mail in use",
       {{"grant_type", "password"}, {"username", "BO@example.com"}, {"password", "pw1234"}},
       "/oauth/registration",
       409,
       "email_in_use"},
      {"short password",
       {{"grant_type", "password"}, {"username", "cy@example.com"}, {"password", "12"}},
       "/oauth/registration",
       400,
       "invalid_request"},
      {"no device id", {{"grant_type", "cydia_token"}}, "/oauth/token", 400, "invalid_request"},
      {"unknown grant", {{"grant_type", "magic"}}, "/oauth/token", 400, "unsupported_grant_type"},
  };
  for (const auto& c : cases) {
    auto result = grant(c.params, c.path);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(json(result)["error"].stringOr(""), c.error) << c.name;
  }
  // The `code` in an OAuth refusal is a number of its own: here the body says 6 while the HTTP
  // status is 409.
  EXPECT_EQ(
      json(grant(
          {{"grant_type", "password"}, {"username", "bo@example.com"}, {"password", "x12345"}},
          "/oauth/registration"))["code"]
          .intOr(0),
      6);

  // Client credentials are checked, in the form or as basic authentication.
  auto wrongSecret = client_->Post("/oauth/token", httplib::Params{{"grant_type", "cydia_token"},
                                                                   {"device_id", "D"},
                                                                   {"client_id", kClientId},
                                                                   {"client_secret", "bad"}});
  // A refused client gets 401, unlike the 400 of a refused user or grant type above.
  EXPECT_EQ(wrongSecret->status, 401);
  // The setting stays on client_ for later requests, so this check comes last. The form below
  // carries no client pair, and the 200 can come from the header alone.
  client_->set_basic_auth(kClientId, kClientSecret);
  auto basic = client_->Post("/oauth/token",
                             httplib::Params{{"grant_type", "cydia_token"}, {"device_id", "D"}});
  EXPECT_EQ(basic->status, 200);
}

// A chart page is answered from a cache until the catalogue changes: making a ringtone's audio
// file records its size, and the next charts reply carries it.
TEST_F(DevServerTest, ChartsFollowChangesToTheCatalogue) {
  auto headers = bearer(deviceToken());
  // Asks for the same URL every time, so repeated calls concern the same cached page.
  auto first = [&] {
    return json(client_->Get("/api/v3/ringtones/top?offset=0&limit=3", headers))
        .valueForKeyPath("data.items")[0];
  };
  const Value before = first();
  EXPECT_EQ(first(), before);
  // Asking for the file is what makes it, as media files are made on demand. The real size is then
  // recorded, and the cached page has to give way.
  auto audio = client_->Get("/media/ringtones/" + std::to_string(before["id"].intOr(0)) + ".m4r");
  ASSERT_EQ(audio->status, 200);
  // Guards the test itself: if the seeded size happened to equal the real one, the last check
  // would pass even on a stale page.
  ASSERT_NE(before["fullsize"].intOr(0), static_cast<std::int64_t>(audio->body.size()));
  EXPECT_EQ(first()["fullsize"].intOr(0), static_cast<std::int64_t>(audio->body.size()));
}

TEST_F(DevServerTest, ChartsAndListsHaveTheShapeTheModelsRead) {
  auto headers = bearer(deviceToken());
  auto top = client_->Get("/api/v3/ringtones/top?offset=0&limit=50", headers);
  ASSERT_EQ(top->status, 200);
  Value reply = json(top);
  EXPECT_EQ(reply["success"], Value(true));
  EXPECT_EQ(reply["code"].intOr(0), 200);
  EXPECT_TRUE(reply["message"].isString());
  const Value& items = reply.valueForKeyPath("data.items");
  ASSERT_EQ(items.size(), 50u);
  for (const char* key :
       {"id", "song_id", "title", "artist", "fullsize", "duration", "logo", "url_m4r", "url_short"})
    EXPECT_FALSE(items[0][key].isNull()) << key;
  // Links in replies are absolute and contain the port of this run; baseURL() ends in a slash, so
  // `media/` follows without one.
  EXPECT_TRUE(items[0]["url_m4r"].stringOr("").starts_with(server_->baseURL() + "media/"));

  // A limit far above the number of rows is accepted and gives what there is. `safe=0` does not
  // filter, so the seeded collections come back in full.
  Value events = json(client_->Get("/api/v3/events?offset=0&limit=1000000&safe=0", headers));
  ASSERT_EQ(events.valueForKeyPath("data.items").size(),
            static_cast<std::size_t>(CatalogueSeeder::kCollectionCount));
  const Value& collection = events.valueForKeyPath("data.items")[0];
  // The default of -1 becomes a huge number as size_t, so a missing count cannot pass for an empty
  // list.
  EXPECT_EQ(collection["ringtones"].size(),
            static_cast<std::size_t>(collection["ringtones_count"].intOr(-1)));
  EXPECT_EQ(collection["release_date"].stringOr("").size(), 19u);  // yyyy-MM-dd HH:mm:ss
  Value safe = json(client_->Get("/api/v3/events?safe=1", headers));
  // Strictly fewer, so the seed data must hold at least one collection that is not marked safe.
  EXPECT_LT(safe.valueForKeyPath("data.items").size(), events.valueForKeyPath("data.items").size());

  // Wallpaper pages: 22 asked, 22 given while the category has them.
  Value categories = json(client_->Get("/api/v3/categories", headers));
  auto categoryId = categories.valueForKeyPath("data.items")[0]["id"].intOr(0);
  std::string covers = "/api/v3/categories/" + std::to_string(categoryId) +
                       "/covers?category_id=" + std::to_string(categoryId) +
                       "&orientation=portrait&limit=22&offset=";
  Value first = json(client_->Get(covers + "0", headers));
  // Starts at the last item of the first page, whose offsets are 0 to 21, and expects the rest of
  // the category. Both size checks hold for 22 to 43 wallpapers per category: with 30, the pages
  // have 22 and 9 items.
  Value second = json(client_->Get(covers + "21", headers));
  ASSERT_EQ(first.valueForKeyPath("data.items").size(), 22u);
  EXPECT_EQ(second.valueForKeyPath("data.items").size(),
            static_cast<std::size_t>(CatalogueSeeder::kWallpapersPerCategory - 21));
  const Value& images = first.valueForKeyPath("data.items")[0]["images"];
  ASSERT_EQ(images.size(), 3u);
  // The position matters as well as the name: the images come in a fixed order with this format in
  // the middle.
  EXPECT_EQ(images[1]["format"].stringOr(""), "fhd");

  // Search and similar answer catalogue items; a search matching nothing is an empty list.
  std::string title = items[0]["title"].stringOr("");
  Value found =
      json(client_->Get("/api/v3/ringtones/search", httplib::Params{{"query", title}}, headers));
  ASSERT_GE(found.valueForKeyPath("data.items").size(), 1u);
  // Other ringtones may match too, but the one with the searched title has to come first.
  EXPECT_EQ(found.valueForKeyPath("data.items")[0]["title"].stringOr(""), title);
  Value similar = json(client_->Get(
      "/api/v3/ringtones/similar",
      httplib::Params{{"artist", items[0]["artist"].stringOr("")}, {"title", ""}}, headers));
  EXPECT_GE(similar.valueForKeyPath("data.items").size(), 1u);
  Value none = json(client_->Get("/api/v3/ringtones/search",
                                 httplib::Params{{"query", "zzzz-nothing"}}, headers));
  // The type is checked besides the size, because a search without hits must still answer a list.
  EXPECT_TRUE(none.valueForKeyPath("data.items").isList());
  EXPECT_EQ(none.valueForKeyPath("data.items").size(), 0u);
}

// A second server on the same data folder is refused, clearly, and leaves the first untouched;
// once the first stops, the folder is free.
TEST_F(DevServerTest, OneServerPerDataFolder) {
  DevServerOptions options;
  // The folder is shared but the port is free, so the refusal can have no cause but the folder.
  options.dataDirectory = dir_.string();
  DevServer second(options);
  auto refused = second.start(0);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().localizedDescription().find("Another development server"),
            std::string::npos)
      << refused.error().toString();
  // Sent without a token, so any answer but 503 will do: it shows that the first server still
  // handles requests after the refusal.
  auto served = client_->Get("/api/v3/ringtones/top");
  ASSERT_TRUE(served);
  EXPECT_NE(served->status, 503);
  client_.reset();
  server_.reset();
  // Uses the object that was refused before, so a failed start() must leave it able to start
  // again. It also needs the first server's destruction to have released the folder by the time
  // reset() returns.
  auto started = second.start(0);
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().toString());
}

// A second server on a port in use is refused, naming the port, and never shares it: every
// client still reaches the first.
TEST_F(DevServerTest, APortInUseIsRefused) {
  // A separate folder, so that the port is the only thing the two servers compete for.
  const fs::path other = dir_ / "other";
  DevServerOptions options;
  options.dataDirectory = other.string();
  DevServer second(options);
  auto refused = second.start(server_->port());
  ASSERT_FALSE(refused.ok());
  const std::string reason = refused.error().localizedDescription();
  EXPECT_NE(reason.find("port " + std::to_string(server_->port()) + " is in use"),
            std::string::npos)
      << reason;
  EXPECT_FALSE(second.isRunning());
  // The port has to be claimed before the data folder is made, so that a refused start leaves
  // nothing on the disk.
  EXPECT_FALSE(fs::exists(other));
  const std::string token = deviceToken();
  // New connections are opened one after another because a system that lets two sockets share a
  // port spreads connections between them. The second server would not know this token, so one
  // stray connection would show up as a status other than 200.
  for (int i = 0; i < 8; ++i) {
    httplib::Client fresh("127.0.0.1", server_->port());
    auto served = fresh.Get("/api/v3/ringtones/user", bearer(token));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200) << served->body;
  }
}

TEST_F(DevServerTest, UserListChangesAndUploadsSurviveARestart) {
  std::string token = deviceToken();
  auto headers = bearer(token);
  for (const char* id : {"3", "4", "5"})
    ASSERT_EQ(client_->Post("/api/v3/ringtones/user", headers, httplib::Params{{"ringtone_id", id}})
                  ->status,
              200);
  // An id without a ringtone is refused with 404 and does not enter the list, which is compared in
  // full after the restart.
  EXPECT_EQ(
      client_->Post("/api/v3/ringtones/user", headers, httplib::Params{{"ringtone_id", "99999"}})
          ->status,
      404);
  auto removed = client_->Delete("/api/v3/ringtones/user?ringtone_id=4", headers);
  ASSERT_EQ(removed->status, 200);
  // Deleting again is not an error: the ringtone is already out of the list.
  EXPECT_EQ(client_->Delete("/api/v3/ringtones/user?ringtone_id=4", headers)->status, 200);

  std::string audio = someAudio();
  // Parts with an empty file name are plain form fields. The checksum is the MD5 of the very bytes
  // sent in `item`, and a different value would have the upload refused.
  httplib::MultipartFormDataItems upload = {
      {"ringtone_length", "12.5", "", ""},
      {"start_pos", "3", "", ""},
      {"item_checksum", Secrets::md5Hex(audio), "", ""},
      {"length", "200", "", ""},
      {"item", audio, "Artist Title... 01 January 2026 10-00-00.m4r", "audio/mp4"},
  };
  auto uploaded = client_->Post("/api/v3/ringtones", headers, upload);
  ASSERT_EQ(uploaded->status, 200) << uploaded->body;
  Value ringtone = json(uploaded).valueForKeyPath("data.ringtone");
  auto uploadedId = ringtone["id"].intOr(0);
  // Uploads get ids above the seeded range, so they cannot replace a catalogue ringtone.
  ASSERT_GT(uploadedId, CatalogueSeeder::kRingtoneCount);
  // The title is the file name with its last extension cut off; the dots inside the name stay.
  EXPECT_EQ(ringtone["title"].stringOr(""), "Artist Title... 01 January 2026 10-00-00");

  // What follows is read from the disk by a new server. The old headers still work, so access
  // tokens are stored and not just held in memory.
  restart();
  Value list = json(client_->Get("/api/v3/ringtones/user?offset=0&limit=1000", headers));
  std::vector<std::int64_t> ids;
  for (const auto& item : *list.valueForKeyPath("data.items").asList())
    ids.push_back(item["id"].intOr(0));
  // Sorted because the order of the list is not what this test is about.
  std::sort(ids.begin(), ids.end());
  // 3, 4 and 5 were added and 4 was removed; the upload joined its owner's list without a request
  // of its own.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 5, uploadedId}));
  auto file = client_->Get("/media/ringtones/" + std::to_string(uploadedId) + ".m4r");
  ASSERT_EQ(file->status, 200);
  EXPECT_EQ(file->body, audio);
  // Another device has a list of its own.
  Value other = json(client_->Get("/api/v3/ringtones/user", bearer(deviceToken("DEVICE-2"))));
  EXPECT_EQ(other.valueForKeyPath("data.items").size(), 0u);
}

TEST_F(DevServerTest, MissingUnknownAndExpiredTokensGet401) {
  std::string token = deviceToken();
  struct Case {
    const char* name;
    httplib::Headers headers;
  };
  // The third case sends a valid token under another scheme, so the server must look at the scheme
  // and not just at the text after the space.
  const std::vector<Case> cases = {
      {"no header", {}},
      {"unknown token", bearer("0123456789abcdef")},
      {"other scheme", {{"Authorization", "Basic " + token}}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
  };
  for (const auto& c : cases)
    expectErrorEnvelope(client_->Get("/api/v3/ringtones/top", c.headers), 401, c.name);

  EXPECT_EQ(client_->Get("/api/v3/ringtones/top", bearer(token))->status, 200);
  // One second past the lifetime of 600 set in start(). The same token was accepted just above, so
  // time is the one thing that changed.
  clock_->advance(601);
  auto expired = client_->Get("/api/v3/ringtones/top", bearer(token));
  expectErrorEnvelope(expired, 401, "expired");
  EXPECT_NE(json(expired)["message"].stringOr("").find("expired"), std::string::npos);
}

TEST_F(DevServerTest, SignedActionsNeedTheRightKeyAndSignature) {
  // Builds the URL of a signed action. The signature is made from the plain values, while the
  // query carries them encoded, so the server has to decode them before it compares. `format`,
  // `apiKey`, `action` and `signature` are added outside the parameter list given to sign(). The
  // key and salt can be replaced to make signatures that must fail.
  auto signedURL = [](const std::string& action, const ParamList& params,
                      const std::string& key = kClientId, const std::string& salt = kClientSecret) {
    std::string query;
    for (auto& [name, value] : params)
      query += name + "=" + httplib::detail::encode_query_param(value) + "&";
    return "/api/v2/" + action + "?" + query + "format=json&apiKey=" + key + "&action=" + action +
           "&signature=" + V2Signature::sign(key, salt, action, params);
  };
  ParamList search{{"query", "Silver"}, {"offset", "0"}, {"limit", "5"}};

  auto ok = client_->Get(signedURL("search", search));
  ASSERT_EQ(ok->status, 200) << ok->body;
  Value list = json(ok).valueForKeyPath("zorvik.ringtones_list");
  ASSERT_GE(list.size(), 1u);
  EXPECT_NE(list[0]["title"].stringOr("").find("Silver"), std::string::npos);

  // Swaps the search word after signing and keeps the old signature, so the two no longer belong
  // together.
  std::string tampered = signedURL("search", search);
  tampered.replace(tampered.find("Silver"), 6, "Golden");
  struct Case {
    const char* name;
    std::string url;
    int status;
  };
  // The wrong key case is signed with that same wrong key, so its signature fits the request and
  // the key itself has to be refused.
  const std::vector<Case> cases = {
      {"changed parameter", tampered, 403},
      {"wrong salt", signedURL("search", search, kClientId, "other"), 403},
      {"wrong key", signedURL("search", search, "not-the-key"), 403},
      {"no signature", "/api/v2/search?query=x&apiKey=" + std::string(kClientId), 403},
  };
  for (const auto& c : cases) {
    auto result = client_->Get(c.url);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    // This API reports errors as a status text under its own root key and not in the version 3
    // envelope, hence no expectErrorEnvelope here.
    EXPECT_EQ(json(result).valueForKeyPath("zorvik.status").stringOr(""), "error") << c.name;
  }

  // User actions take the OAuth token; the upload is a signed form post.
  std::string token = deviceToken();
  // The token travels as a signed parameter and not as a header. `<null>` is sent as literal text
  // in the e-mail field.
  ParamList add{{"ring_id", "7"}, {"email", "<null>"}, {"token", token}};
  EXPECT_EQ(json(client_->Get(signedURL("user-add-ringtone", add)))
                .valueForKeyPath("zorvik.status")
                .stringOr(""),
            "ok");
  // `start_pos` has to stay last, as the test changes it through form.back() further down.
  ParamList form{{"email", "<null>"},         {"token", token},
                 {"item_checksum", "abc"},    {"length", "100.00"},
                 {"ringtone_length", "9.00"}, {"start_pos", "1.50"}};
  // Params sorts the fields by name, so they arrive in another order than the one they were signed
  // in, and the server's check must not depend on the order of arrival.
  auto signedForm = [](const ParamList& fields) {
    httplib::Params body(fields.begin(), fields.end());
    body.emplace("apiKey", kClientId);
    body.emplace("action", "upload-ringtone");
    body.emplace("format", "json");
    body.emplace("signature",
                 V2Signature::sign(kClientId, kClientSecret, "upload-ringtone", fields));
    return body;
  };
  auto posted = client_->Post("/api/v2/upload-ringtone", signedForm(form));
  ASSERT_EQ(posted->status, 200) << posted->body;
  // The form is signed again after the change, so the signature fits and the 400 is for the
  // negative position; a stale signature would give 403.
  form.back().second = "-1.50";
  EXPECT_EQ(client_->Post("/api/v2/upload-ringtone", signedForm(form))->status, 400);
  EXPECT_GT(json(posted).valueForKeyPath("zorvik.ringtone.id").intOr(0), 0);
  Value mine = json(client_->Get("/api/v3/ringtones/user", bearer(token)));
  // Ringtone 7 and the accepted upload. The refused form added nothing.
  EXPECT_EQ(mine.valueForKeyPath("data.items").size(), 2u);
}

TEST_F(DevServerTest, GarbageIsAnsweredWithAnErrorEnvelopeAndChangesNothing) {
  std::string token = deviceToken();
  auto headers = bearer(token);
  httplib::Headers jsonHeaders = headers;
  struct Case {
    const char* name;
    // A function and not a ready reply, so the requests go out one by one in the loop, and the
    // lambdas can borrow `headers` by reference.
    std::function<httplib::Result()> send;
    int status;
  };
  // Malformed input gets 400, while a well-formed id without a row gets 404: 999999999999999999
  // has 18 digits and still fits a signed 64-bit integer, whose maximum is about 9.2 times 10 to
  // the 18th.
  const std::vector<Case> cases = {
      {"bad JSON body",
       [&] { return client_->Post("/oauth/token", "{\"grant_type\": ", "application/json"); }, 400},
      {"JSON that is not an object",
       [&] {
         return client_->Post("/api/v3/ringtones/user", headers, "[1,2]", "application/json");
       },
       400},
      {"offset not a number",
       [&] { return client_->Get("/api/v3/ringtones/top?offset=abc", headers); }, 400},
      {"negative limit", [&] { return client_->Get("/api/v3/ringtones/top?limit=-1", headers); },
       400},
      {"ringtone id too large",
       [&] { return client_->Get("/api/v3/ringtones/999999999999999999", headers); }, 404},
      {"missing ringtone id",
       [&] { return client_->Post("/api/v3/ringtones/user", headers, httplib::Params{}); }, 400},
      {"upload without a file",
       [&] {
         return client_->Post("/api/v3/ringtones", headers,
                              httplib::MultipartFormDataItems{{"length", "1", "", ""}});
       },
       400},
      {"upload escaping its folder",
       [&] {
         return client_->Post(
             "/api/v3/ringtones", headers,
             httplib::MultipartFormDataItems{{"item", "bytes", "../../evil.m4r", "audio/mp4"}});
       },
       400},
      {"upload with a wrong checksum",
       [&] {
         return client_->Post(
             "/api/v3/ringtones", headers,
             httplib::MultipartFormDataItems{{"item_checksum", "0000", "", ""},
                                             {"item", "bytes", "a.m4r", "audio/mp4"}});
       },
       400},
      {"broken multipart",
       [&] {
         // Opens a part with the declared boundary but has neither a header nor a closing
         // boundary.
         return client_->Post("/api/v3/ringtones", headers, "--x\r\nnonsense",
                              "multipart/form-data; boundary=x");
       },
       400},
      {"upload that is not audio",
       [&] {
         return client_->Post(
             "/api/v3/ringtones", headers,
             httplib::MultipartFormDataItems{
                 {"item", "<html><body>Not found</body></html>", "a.m4r", "audio/mp4"}});
       },
       400},
      {"upload with a negative length",
       [&] {
         // Sends real audio, so that the negative length is the one ground for refusal.
         return client_->Post(
             "/api/v3/ringtones", headers,
             httplib::MultipartFormDataItems{{"ringtone_length", "-5", "", ""},
                                             {"item", someAudio(), "a.m4r", "audio/mp4"}});
       },
       400},
      {"body over the cap",
       [&] {
         // 300 * 1024 is 307200 bytes against the cap of 262144 set in start(). The refusal has a
         // status of its own, 413, but still comes in the usual envelope.
         return client_->Post("/api/v3/ringtones", headers, std::string(300 * 1024, 'a'),
                              "application/octet-stream");
       },
       413},
      {"unknown path", [&] { return client_->Get("/api/v3/nothing", headers); }, 404},
      {"GIF key wrong", [&] { return client_->Get("/v1/gifs/trending?api_key=x"); }, 403},
  };
  for (const auto& c : cases) expectErrorEnvelope(c.send(), c.status, c.name);

  // Injection attempts are plain text to the store: nothing is found and nothing is lost.
  for (const char* query : {"' OR 1=1 --", "%", "_", "\"; DROP TABLE ringtones; --"}) {
    // `%` and `_` are wildcards in SQL's LIKE. Taken as such they would match practically any
    // title, so an empty result shows that they are searched for literally.
    Value found =
        json(client_->Get("/api/v3/ringtones/search", httplib::Params{{"query", query}}, headers));
    EXPECT_EQ(found.valueForKeyPath("data.items").size(), 0u) << query;
  }
  // Counts the whole chart once more: the texts above dropped no table, and none of the refused
  // uploads became a ringtone.
  Value top = json(client_->Get("/api/v3/ringtones/top?limit=1000", headers));
  EXPECT_EQ(top.valueForKeyPath("data.items").size(),
            static_cast<std::size_t>(CatalogueSeeder::kRingtoneCount));
  EXPECT_EQ(
      json(client_->Get("/api/v3/ringtones/user", headers)).valueForKeyPath("data.items").size(),
      0u);
}

// The server takes every search text the command sends, and refuses a longer one in the
// command's own words.
TEST_F(DevServerTest, SearchTextsAreTakenUpToTheCommandsLimit) {
  auto headers = bearer(deviceToken());
  // Built from the limit itself, so the test follows when it changes. `q` takes one byte in UTF-8,
  // which makes the length in characters equal to the length in bytes that the limit counts.
  const std::string longest(ZVSearchText::maximumBytes(), 'q');
  const std::string tooLong = longest + "q";
  const struct {
    const char* name;
    std::function<httplib::Result(const std::string&)> search;
  } cases[] = {
      {"ringtones",
       [&](const std::string& text) {
         return client_->Get("/api/v3/ringtones/search", httplib::Params{{"query", text}}, headers);
       }},
      {"GIFs",
       [&](const std::string& text) {
         return client_->Get("/v1/gifs/search",
                             httplib::Params{{"api_key", "Rk2pWqLz8NvXb"}, {"q", text}},
                             httplib::Headers{});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto taken = c.search(longest);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 200) << taken->body;
    auto refused = c.search(tooLong);
    expectErrorEnvelope(refused, 400, c.name);
    // Compares with the text made for the same input, so the server cannot get wording of its own.
    EXPECT_EQ(json(refused)["message"].stringOr(""), ZVSearchText::refusal(tooLong));
  }
}

TEST_F(DevServerTest, GifSearchStoreLookupAndMediaFilesAreServed) {
  Value trending = json(client_->Get("/v1/gifs/trending?api_key=Rk2pWqLz8NvXb"));
  ASSERT_GE(trending["data"].size(), 1u);
  const Value& gif = trending["data"][0];
  for (const char* path :
       {"id", "import_datetime", "images.fixed_width.url", "images.fixed_width_small.width",
        "images.fixed_width_small_still.url", "images.original.mp4"})
    EXPECT_FALSE(gif.valueForKeyPath(path).isNull()) << path;
  Value search = json(client_->Get("/v1/gifs/search?api_key=Rk2pWqLz8NvXb&q=cat"));
  ASSERT_GE(search["data"].size(), 1u);
  // The title must contain the search word itself, in lower case as it was sent.
  for (const auto& item : *search["data"].asList())
    EXPECT_NE(item["title"].stringOr("").find("cat"), std::string::npos);

  Value lookup = json(client_->Get("/lookup?bundleId=viz.vesk.Zorvik"));
  EXPECT_EQ(lookup["resultCount"].intOr(0), 1);
  EXPECT_EQ(lookup["results"][0]["version"].stringOr(""), "1.0");

  struct Case {
    std::string path;
    std::size_t offset;
    std::string magic;
  };
  // Cuts an absolute media link down to its path, since client_ already knows the host and port. A
  // link without `/media/` makes find() answer npos, and substr() then throws and fails the test.
  auto local = [](const Value& url) {
    std::string text = url.stringOr("");
    return text.substr(text.find("/media/"));
  };
  // Files are recognised by their first bytes, whatever their extension says. An MP4 file begins
  // with a four-byte box size, so its `ftyp` mark stands at offset 4; PNG and GIF marks stand at
  // 0.
  const std::vector<Case> cases = {
      {"/media/ringtones/1.m4r", 4, "ftypM4A"},
      {"/media/covers/ringtone-1.png", 0, "\x89PNG"},
      {"/media/wallpapers/1-preview.png", 0, "\x89PNG"},
      {local(gif.valueForKeyPath("images.fixed_width_small_still.url")), 0, "\x89PNG"},
      {local(gif.valueForKeyPath("images.fixed_width.url")), 0, "GIF89a"},
      {local(gif.valueForKeyPath("images.original.mp4")), 4, "ftyp"},
  };
  for (const auto& c : cases) {
    auto result = client_->Get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, 200) << c.path;
    EXPECT_EQ(result->body.substr(c.offset, c.magic.size()), c.magic) << c.path;
  }
  EXPECT_EQ(client_->Get("/media/ringtones/9999.m4r")->status, 404);
  // `..` would lead out of the media path to the database file, so the server must answer as if
  // nothing were there.
  EXPECT_EQ(client_->Get("/media/../devserver.sqlite")->status, 404);
  auto shortLink = client_->Get("/r/1");
  // The client does not follow redirects unless told to, so the 302 itself can be seen here.
  EXPECT_EQ(shortLink->status, 302);
}

// `text` as a gzip stream.
std::string gzip(const std::string& text) {
  // Packs the text in a single deflate call. The output buffer is sized for the worst case first
  // and cut to the written length at the end. Its length must fit zlib's 32-bit `avail_in`.
  z_stream stream{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer in place of
  // its own format.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound() gives an upper limit for the packed size, which is what lets one call with
  // Z_FINISH reach Z_STREAM_END.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST_F(DevServerTest, PushInstallationsAreSavedReplacedAndRefusedWhenMalformed) {
  const std::string path = "/installations/D5834CAE-0CBD-465F-B1FF-DCF0A23ACFC6";
  // start() leaves the push keys at their defaults, so a default options object supplies the same
  // values.
  const DevServerOptions defaults;
  const httplib::Headers keys{{"X-Push-Application-Id", defaults.pushApplicationId},
                              {"X-Push-Client-Key", defaults.pushClientKey}};
  auto first = client_->Put(
      path, keys, R"({"installationId":"D5834CAE-0CBD-465F-B1FF-DCF0A23ACFC6","channels":["a"]})",
      "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(json(first)["channels"][0].stringOr(""), "a");
  // A record without its id is saved under the path's id; a second save replaces the first.
  auto second =
      client_->Put(path, keys, R"({"channels":["b"],"deviceToken":"00ff"})", "application/json");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  // One row is expected after two saves, with the id from the path added to the record. The
  // comparison is by exact text, so another key order or spacing in the written JSON would break
  // it.
  const std::vector<std::string> saved = {
      R"(D5834CAE-0CBD-465F-B1FF-DCF0A23ACFC6|{"channels":["b"],"deviceToken":"00ff",)"
      R"("installationId":"D5834CAE-0CBD-465F-B1FF-DCF0A23ACFC6"})"};
  EXPECT_EQ(rows("SELECT id || '|' || record FROM push_installations"), saved);

  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int status;
  };
  // An id in the record must be a text equal to the one in the path. `%20` is decoded to a space
  // before the id is checked. Valid keys go with every case here, so none of these refusals is
  // about credentials.
  const std::vector<Case> cases = {
      {"bad JSON", path, R"({"channels": [)", 400},
      {"JSON that is not an object", path, "[1]", 400},
      {"record of another installation", path, R"({"installationId":"OTHER"})", 400},
      {"record with a non-text id", path, R"({"installationId":7})", 400},
      {"id with a space", "/installations/bad%20id", "{}", 400},
      {"id too long", "/installations/" + std::string(129, 'a'), "{}", 400},
      {"record too large", path, R"({"x":")" + std::string(70 * 1024, 'x') + "\"}", 413},
  };
  for (const auto& c : cases) {
    expectErrorEnvelope(client_->Put(c.path, keys, c.body, "application/json"), c.status, c.name);
  }
  expectErrorEnvelope(client_->Put(path, "{}", "application/json"), 401, "no keys");
  // The application id is right and the client key is wrong, so one matching key of the two is not
  // enough.
  const httplib::Headers guessed{{"X-Push-Application-Id", defaults.pushApplicationId},
                                 {"X-Push-Client-Key", "guess"}};
  expectErrorEnvelope(client_->Put(path, guessed, "{}", "application/json"), 401, "guessed key");
  // The row is still the one from the second save: no refused request has replaced it or added
  // another.
  EXPECT_EQ(rows("SELECT id || '|' || record FROM push_installations"), saved);
}

// The server's body limits are the ones in force: an installation record the size the app keeps
// and a batch of hits of exactly the collection limit are taken, a byte more is refused.
TEST_F(DevServerTest, EachBodyLimitIsTheOneInForce) {
  const DevServerOptions defaults;
  const httplib::Headers keys{{"X-Push-Application-Id", defaults.pushApplicationId},
                              {"X-Push-Client-Key", defaults.pushClientKey}};
  const std::string record = R"({"channels":["a"]})";
  const std::string hits = "v=1&tid=TR-1&cid=c1&t=screenview&cd=Charts+View";
  struct Case {
    const char* limit;
    // Picks the limit to change out of the Limits structure; lambdas without captures convert to
    // this plain function pointer.
    std::uint64_t& (*field)(platform::Limits&);
    std::uint64_t measure;
    std::function<httplib::Result()> send;
  };
  const Case cases[] = {
      {"installation record",
       [](platform::Limits& l) -> std::uint64_t& { return l.files.pushRecordBytes; }, record.size(),
       [&] {
         return client_->Put("/installations/D5834CAE-0CBD-465F-B1FF-DCF0A23ACFC6", keys, record,
                             "application/json");
       }},
      {"batch of hits",
       [](platform::Limits& l) -> std::uint64_t& { return l.devServer.collectionBodyBytes; },
       hits.size(), [&] { return client_->Post("/batch", hits, kFormType); }},
  };
  for (const Case& c : cases) {
    for (const bool over : {false, true}) {
      SCOPED_TRACE(std::string(c.limit) + (over ? ", over the limit" : ", at the limit"));
      // The limit moves while the body stays the same. The server was started in SetUp, so it has
      // to read the limit when a request comes and not keep a copy from its start. Being declared
      // inside the loop, the scope covers one request.
      zvtest::LimitScope limit(c.field, over ? c.measure - 1 : c.measure);
      auto result = c.send();
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, over ? 413 : 200) << result->body;
    }
  }
}

TEST_F(DevServerTest, CompressedBodiesAreRefusedBeforeInflatingWhereNoRouteTakesThem) {
  // A few KiB that would inflate to 16 MiB.
  const std::string bomb = gzip(std::string(16 * 1024 * 1024, '0'));
  const httplib::Headers gzipped{{"Content-Encoding", "gzip"}};
  // No client pair, push key or bearer token goes with these three requests, yet the answer is 415
  // and not 401: the encoding is judged before the credentials.
  expectErrorEnvelope(client_->Post("/oauth/token", gzipped, bomb, kFormType), 415, "token");
  expectErrorEnvelope(client_->Put("/installations/D5834CAE-0CBD-465F-B1FF-DCF0A23ACFC6", gzipped,
                                   bomb, "application/json"),
                      415, "installation without keys");
  expectErrorEnvelope(client_->Post("/api/v3/ringtones/user", gzipped, bomb, "application/json"),
                      415, "catalogue");
  // The collection endpoints read it through their capped reader.
  auto batch = client_->Post("/batch", gzipped, bomb, kFormType);
  ASSERT_TRUE(batch);
  // Compression is allowed here, so the answer is about size: the decoded limit in force must be
  // below 16 MiB for this to be 413.
  EXPECT_EQ(batch->status, 413);
}

TEST_F(DevServerTest, CollectedHitsAreKeptAndMalformedOnesRefused) {
  // The tests append `z` or `n` to this valid hit, so that the stored rows can be told apart.
  const std::string hit = "v=1&tid=TR-1&cid=c1&t=screenview&cd=Charts+View&ht=17";
  auto get = client_->Get("/collect?" + hit + "&z=1");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  auto post = client_->Post("/collect", hit + "&z=2", kFormType);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  httplib::Headers gzipped{{"Content-Encoding", "gzip"}};
  // A batch holds one hit per line, and the last line needs no line break.
  auto batch = client_->Post("/batch", gzipped,
                             gzip(hit + "&z=3\n" + hit + "&z=4\n" + hit + "&z=5"), kFormType);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->status, 200) << batch->body;
  // The last three characters of a stored hit are its `z` pair, so the rows show both the order of
  // arrival and that the hits were stored with their pairs in place. GET and POST to /collect are
  // filed under the same endpoint name.
  EXPECT_EQ(rows("SELECT endpoint || '|' || substr(hit, -3) FROM analytics_hits ORDER BY id"),
            (std::vector<std::string>{"collect|z=1", "collect|z=2", "batch|z=3", "batch|z=4",
                                      "batch|z=5"}));

  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // The corrupt stream starts with a real gzip signature and fails in the data after it. The
  // oversized batch is one byte over the limit once unpacked. In the batch with one bad hit the
  // first line is valid, and the count below shows that it was not kept either: a batch is taken
  // whole or not at all.
  const std::vector<Case> cases = {
      {"corrupt gzip", "/batch", gzipped, "\x1f\x8b\x08 this is not deflate data", 400},
      {"batch over the decoded limit", "/batch", gzipped,
       gzip(std::string(platform::Limits::current().devServer.collectionBodyBytes + 1, 'a')), 413},
      {"one bad hit in a batch", "/batch", {}, hit + "\nv=1&tid=TR-1&t=event&bad%zz", 400},
      {"hit without a type", "/batch", {}, "v=1&tid=TR-1&cid=c1", 400},
      {"empty pair name", "/collect", {}, hit + "&=x", 400},
      {"raw space", "/collect", {}, hit + "&cd=My View", 400},
      {"two hits to /collect", "/collect", {}, hit + "\n" + hit, 400},
      {"empty body", "/batch", {}, "", 400},
  };
  for (const auto& c : cases) {
    auto result = client_->Post(c.path, c.headers, c.body, kFormType);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
  }
  auto empty = client_->Get("/collect");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);
  // The five hits accepted at the start, with nothing from the refused requests.
  EXPECT_EQ(rows("SELECT count(*) FROM analytics_hits"), std::vector<std::string>{"5"});

  // Only the latest hits are kept.
  std::string many;
  // Makes as many hits as the server keeps, so that the five older ones have to go. The final line
  // break leaves an empty last line, which must not count as a malformed hit.
  for (std::size_t i = 0; i < CollectionRoutes::kKeptHits; ++i)
    many += hit + "&n=" + std::to_string(i) + "\n";
  auto big = client_->Post("/batch", many, kFormType);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  const std::string kept = std::to_string(CollectionRoutes::kKeptHits);
  EXPECT_EQ(rows("SELECT count(*) FROM analytics_hits"), std::vector<std::string>{kept});
  // The total alone would also be right if five new hits had been dropped. The older ones have no
  // `n` pair, so this count shows that the rows left are the new ones.
  EXPECT_EQ(rows("SELECT count(*) FROM analytics_hits WHERE hit LIKE '%&n=%'"),
            std::vector<std::string>{kept});
}

}  // namespace
}  // namespace devserver
