// Request shapes of every server-client operation, checked on the loopback server.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/api/ApiTestFixture.h"
#include "app/api/GifServerTransport.h"
#include "app/api/ZVAuthService.h"
#include "app/api/ZVNetworkingHelper.h"
#include "app/api/ZVRequest.h"
#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "platform/foundation/Base64.h"
#include "platform/net/OAuthCredential.h"
#include "testing/Fixtures.h"

namespace {

using platform::Value;
using zvapitest::kClientID;
using zvapitest::kClientSecret;
using zvapitest::kGifKey;

// Prepares the loopback server and one client of each kind for the test below. SetUp gives every
// path a canned success reply, so that operations can run to their completion, and fills one
// ringtone whose values the upload case expects to find again in the request.
class ServerClientsTest : public zvapitest::ApiTest {
 protected:
  void SetUp() override {
    // Registered with "*" because the method is not the stub's concern: the test compares it with
    // the recorded request instead.
    server_.on("*", "/oauth/token", zvtest::Reply::json(zvapitest::tokenReply()));
    server_.on("*", "/oauth/registration", zvtest::Reply::json(zvapitest::tokenReply()));
    server_.on("*", "/v1/gifs/trending", zvtest::Reply::json(R"({"data":[]})"));
    server_.on("*", "/v1/gifs/search", zvtest::Reply::json(R"({"data":[]})"));
    // One reply body serves all these paths, as the test looks at what was sent and not at what
    // came back. A path may serve several operations: /api/v3/ringtones/user is used with POST,
    // DELETE and GET.
    for (auto path :
         {"/api/v3/ringtones/7", "/api/v3/events", "/api/v3/ringtones/user", "/api/v3/ringtones",
          "/api/v3/ringtones/top", "/api/v3/ringtones/similar", "/api/v3/ringtones/search",
          "/api/v3/ringtones/gif", "/api/v3/categories", "/api/v3/categories/5/covers",
          "/api/v3/user/restore-password", "/api/v3/tokens"})
      server_.on("*", path, zvtest::Reply::json(R"({"success":true,"code":200,"data":{}})"));
    // The reply names the loopback server itself as the upload server, with the port it has in
    // this run.
    server_.on("GET", "/api/v2/get-upload-server",
               zvtest::Reply::json(R"({"zorvik":{"server":")" + std::string("127.0.0.1:") +
                                   std::to_string(server_.port()) + "\"}}"));
    for (auto action : {"get-ringtone", "search", "get-similar-ringtones", "favorite-ringtones",
                        "charts", "external-genres-list", "external-genre-ringtones",
                        "user-add-ringtone", "user-remove-ringtone", "upload-ringtone"})
      server_.on("*", std::string("/api/v2/") + action,
                 zvtest::Reply::json(R"({"zorvik":{"status":"ok","ringtones_list":[]}})"));

    v3_ = std::make_shared<ZVZorvikAPIv3ServerTransport>(base());
    // Set before any case runs, so that the v3 requests carry "Bearer T-stored". The token differs
    // from the one expected for the push token, which shows which client's credential was used.
    v3_->setCredential(platform::net::OAuthCredential("T-stored", "bearer"), origin());
    auth_ = ZVAuthService::create(base());
    gif_ = std::make_shared<GifServerTransport>();
    v2_ = std::make_shared<ZVNetworkingHelper>();

    // The upload case expects these bytes as its "item" field, so the file must exist before the
    // operation starts, and its content must match that row.
    audio_ = zvtest::writeFile(home_.path() + "/Documents/Artist - Title.m4r", "m4r-bytes");
    // The numbers differ from each other, so a mix-up of two fields shows. They are expected as
    // text: 7 as "7", 12.5 as "12.5", 30 as "30" and 200 as "200".
    ringtone_.itemID = 7;
    ringtone_.ringtoneLength = 12.5;
    ringtone_.startPosition = 30;
    ringtone_.trackLength = 200;
    ringtone_.ringtoneChecksum = "0123456789abcdef0123456789abcdef";
    ringtone_.pathToLocalAudio = audio_;
    ringtone_.localAudioFileName = "Artist - Title.m4r";
  }

  std::shared_ptr<ZVZorvikAPIv3ServerTransport> v3_;
  std::shared_ptr<ZVAuthService> auth_;
  std::shared_ptr<GifServerTransport> gif_;
  std::shared_ptr<ZVNetworkingHelper> v2_;
  ZVRingtoneFields ringtone_;
  std::string audio_;
};

// Runs a table of operations one after another against the loopback server. For each row it clears
// the recorded requests, starts the operation, waits, and compares the single request that arrived
// with the row's method, path, fields and Authorization header. A new operation needs a row here
// and a stub for its path in SetUp.
TEST_F(ServerClientsTest, EveryOperationSendsItsMethodPathFieldsAndCredentials) {
  using Fields = std::map<std::string, std::string>;
  const std::string bearer = "Bearer T-stored";
  // HTTP Basic credentials are the Base64 form of the id and the secret joined by a colon.
  const std::string basic =
      "Basic " + platform::Base64::encode(std::string(kClientID) + ":" + kClientSecret);
  struct Case {
    std::string name;
    // Starts the operation; calls `done` from its completion (when it has one).
    std::function<void(std::function<void()> done)> call;
    // False for operations that take no completion, such as linking a GIF or storing the push
    // token. Their rows ignore `done`, so waiting for an answer would run into the timeout.
    bool answers;
    std::string method;
    std::string path;
    Fields fields;  // must be present with these values (others may be too)
    // The exact header value; an empty string is expected where the operation sends no
    // credentials.
    std::string authorization;
  };
  // Adapts a v3 operation to the shape of Case::call. The row's lambda gets the client and a
  // handler that drops the reply and the error and only reports completion. f is captured by
  // value, because the returned function outlives this call.
  auto v3 = [this](auto&& f) {
    return [this, f](std::function<void()> done) {
      f(*v3_, [done](const std::optional<Value>&, const platform::OptionalError&) { done(); });
    };
  };
  // The same adapter for the v2 client.
  auto v2list = [this](auto&& f) {
    return [this, f](std::function<void()> done) {
      f(*v2_, [done](const std::optional<Value>&, const platform::OptionalError&) { done(); });
    };
  };
  // The sign-in calls hand over an optional string instead of a Value, so they need a handler of
  // their own type.
  auto token = [this](auto&& f) {
    return [this, f](std::function<void()> done) {
      f(*auth_,
        [done](const std::optional<std::string>&, const platform::OptionalError&) { done(); });
    };
  };
  const ZVUserFields user{"a@b.c", "user-token"};
  // Some rows pin down choices that are easy to miss. Signing in by e-mail with 1 goes to
  // /oauth/token, with 0 to /oauth/registration. A missing artist in the similar search is still
  // sent as a field, and a null Value as the v2 title travels as the text "<null>". The search
  // text "a&b c" contains characters that must be escaped in a query and has to come back
  // unchanged.
  const std::vector<Case> cases = {
      {"ringtone by id",
       v3([](auto& c, auto h) { c.getEntityById("7", h); }),
       true,
       "GET",
       "/api/v3/ringtones/7",
       {{"ringtone_id", "7"}},
       bearer},
      {"events",
       v3([](auto& c, auto h) {
         // The range is a start and a length: 21 becomes the offset and 22 the limit. Two
         // different numbers reveal a swap, and true is sent as "1".
         c.obtainEventsWithRange({21, 22}, true, h);
       }),
       true,
       "GET",
       "/api/v3/events",
       {{"offset", "21"}, {"limit", "22"}, {"safe", "1"}},
       bearer},
      {"add to user list",
       [this](auto done) { v3_->postEntity(ringtone_, [done](auto&) { done(); }); },
       true,
       "POST",
       "/api/v3/ringtones/user",
       {{"ringtone_id", "7"}},
       bearer},
      {"remove from user list",
       [this](auto done) { v3_->deleteEntity(ringtone_, [done](bool) { done(); }); },
       true,
       "DELETE",
       "/api/v3/ringtones/user",
       {{"ringtone_id", "7"}},
       bearer},
      {"upload",
       v3([this](auto& c, auto h) { c.postUserRingtone(ringtone_, h); }),
       true,
       "POST",
       "/api/v3/ringtones",
       {{"ringtone_length", "12.5"},
        {"start_pos", "30"},
        {"length", "200"},
        {"item_checksum", "0123456789abcdef0123456789abcdef"},
        {"item", "m4r-bytes"}},
       bearer},
      {"top",
       v3([](auto& c, auto h) { c.obtainTopRingtonesWithRequestHandler(h); }),
       true,
       "GET",
       "/api/v3/ringtones/top",
       {{"offset", "0"}, {"limit", "50"}},
       bearer},
      {"similar with a title only",
       v3([](auto& c, auto h) { c.obtainSimilarByArtist(std::nullopt, "Song", h); }),
       true,
       "GET",
       "/api/v3/ringtones/similar",
       {{"artist", ""}, {"title", "Song"}},
       bearer},
      {"search",
       v3([](auto& c, auto h) { c.obtainByQuery("a&b c", h); }),
       true,
       "GET",
       "/api/v3/ringtones/search",
       {{"query", "a&b c"}},
       bearer},
      {"user list",
       v3([](auto& c, auto h) { c.obtainUserRingtonesWithRequestHandler(h); }),
       true,
       "GET",
       "/api/v3/ringtones/user",
       {{"offset", "0"}, {"limit", "1000"}},
       bearer},
      {"link to a gif",
       [this](auto) { v3_->postRingtoneID("7", "g1"); },
       false,
       "POST",
       "/api/v3/ringtones/gif",
       {{"ringtone_id", "7"}, {"gif_id", "g1"}},
       bearer},
      {"categories",
       v3([](auto& c, auto h) { c.obtainWallpaperCategories(h); }),
       true,
       "GET",
       "/api/v3/categories",
       {},
       bearer},
      {"covers",
       v3([](auto& c, auto h) {
         // The category id is expected twice, in the path and as the field category_id.
         c.obtainWallpapersForCategoryID("5", {21, 22}, h);
       }),
       true,
       "GET",
       "/api/v3/categories/5/covers",
       {{"category_id", "5"}, {"offset", "21"}, {"limit", "22"}, {"orientation", "portrait"}},
       bearer},
      {"device grant",
       [this](auto done) { auth_->authorizeAtLaunch([done](auto&) { done(); }); },
       true,
       "POST",
       "/oauth/token",
       {{"grant_type", "cydia_token"}, {"device_id", ""}},
       basic},
      {"social grant",
       token([](auto& a, auto h) {
         // No e-mail is given, yet the field social_email must still be present.
         a.authenticateWithToken("st", "vavezazi", "u1", std::nullopt, h);
       }),
       true,
       "POST",
       "/oauth/token",
       {{"grant_type", "social_token"},
        {"social_token", "st"},
        {"social_type", "vavezazi"},
        {"social_id", "u1"},
        {"social_email", ""}},
       basic},
      {"e-mail sign-in",
       token([](auto& a, auto h) { a.authenticateWithEmail("a@b.c", "pw", 1, h); }),
       true,
       "POST",
       "/oauth/token",
       {{"grant_type", "password"}, {"username", "a@b.c"}, {"password", "pw"}},
       basic},
      {"registration",
       token([](auto& a, auto h) { a.authenticateWithEmail("a@b.c", "pw", 0, h); }),
       true,
       "POST",
       "/oauth/registration",
       {{"grant_type", "password"}, {"username", "a@b.c"}},
       basic},
      {"password reset",
       [this](auto done) { auth_->resetPasswordForEmail("a@b.c", [done](bool) { done(); }); },
       true,
       "POST",
       "/api/v3/user/restore-password",
       {{"email", "a@b.c"}},
       ""},
      {"push token",
       [this](auto) { auth_->storeDeviceToken("push-1"); },
       false,
       "POST",
       "/api/v3/tokens",
       {{"token", "push-1"}, {"device_id", ""}, {"time_offset", ""}},
       "Bearer T-access"},
      {"gif trending",
       [this](auto done) {
         gif_->obtainTrendingWithRequestHandler([done](auto&, auto&) { done(); });
       },
       true,
       "GET",
       "/v1/gifs/trending",
       {{"api_key", kGifKey}},
       ""},
      {"gif search",
       [this](auto done) { gif_->obtainByQuery("cat", [done](auto&, auto&) { done(); }); },
       true,
       "GET",
       "/v1/gifs/search",
       {{"api_key", kGifKey}, {"q", "cat"}},
       ""},
      {"v2 ringtone",
       v2list([](auto& c, auto h) { c.getRingtoneByID(Value(3), Value("A"), Value(), h); }),
       true,
       "GET",
       "/api/v2/get-ringtone",
       {{"ring_id", "3"},
        {"artist", "A"},
        {"title", "<null>"},
        {"action", "get-ringtone"},
        {"apiKey", kClientID},
        {"format", "json"}},
       ""},
      {"v2 search",
       v2list([](auto& c, auto h) { c.searchRingtoneByQuery(Value("q"), 0, 20, h); }),
       true,
       "GET",
       "/api/v2/search",
       {{"query", "q"}, {"offset", "0"}, {"limit", "20"}},
       ""},
      {"v2 similar",
       v2list([](auto& c, auto h) { c.getSimilarForRingtoneID(Value(3), h); }),
       true,
       "GET",
       "/api/v2/get-similar-ringtones",
       {{"ring_id", "3"}},
       ""},
      {"v2 favourites",
       v2list([](auto& c, auto h) { c.getFavoriteRingtonesWithOffset(Value(0), Value(10), h); }),
       true,
       "GET",
       "/api/v2/favorite-ringtones",
       {{"offset", "0"}, {"limit", "10"}},
       ""},
      {"v2 charts",
       v2list([](auto& c, auto h) {
         // The range {0, 5} becomes offset 0 and limit 5.
         c.fetchChartsForCountry(Value("DE"), {0, 5}, h);
       }),
       true,
       "GET",
       "/api/v2/charts",
       {{"country", "DE"}, {"offset", "0"}, {"limit", "5"}},
       ""},
      {"v2 genres",
       v2list([](auto& c, auto h) {
         // Here the start is not zero, so an offset that was ignored or fixed at 0 would show.
         c.fetchGenresWithRange({2, 3}, h);
       }),
       true,
       "GET",
       "/api/v2/external-genres-list",
       {{"offset", "2"}, {"limit", "3"}},
       ""},
      {"v2 genre ringtones",
       v2list([](auto& c, auto h) {
         c.fetchRingtonesGenreName(Value("Rock"), {0, 5}, h);
       }),
       true,
       "GET",
       "/api/v2/external-genre-ringtones",
       {{"genre", "Rock"}},
       ""},
      {"v2 add",
       [this, user](auto done) {
         // The e-mail and the token of the user travel as ordinary query fields, and no
         // Authorization header is expected.
         v2_->userAddRingtoneByID(Value(3), user, [done](bool, auto&) { done(); });
       },
       true,
       "GET",
       "/api/v2/user-add-ringtone",
       {{"ring_id", "3"}, {"email", "a@b.c"}, {"token", "user-token"}},
       ""},
      {"v2 remove",
       [this, user](auto done) {
         v2_->removeUserRingtoneByID(Value(3), user, [done](bool, auto&) { done(); });
       },
       true,
       "GET",
       "/api/v2/user-remove-ringtone",
       {{"ring_id", "3"}},
       ""},
      {"v2 upload server",
       [this](auto done) { v2_->getUploadServerWithCompletion([done](auto&, auto&) { done(); }); },
       true,
       "GET",
       "/api/v2/get-upload-server",
       {{"action", "get-upload-server"}},
       ""},
  };

  // The rows share the clients and the server, so whatever one operation leaves in a client is
  // still there for the next. Keep this in mind when moving rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the requests of earlier rows would be counted again, and requests[0] would be
    // the wrong one.
    server_.clearRequests();
    // Captured by reference, so the completion must run before this iteration ends; the wait below
    // sees to that for rows that answer.
    bool answered = false;
    c.call([&answered] { answered = true; });
    // Both conditions are needed: the request can be recorded before the completion has run, and a
    // completion alone does not prove that anything was sent.
    ASSERT_TRUE(waitFor([&] { return server_.requestCount() >= 1 && (answered || !c.answers); }));
    auto requests = server_.requests();
    // Exactly one, so a repeated or additional request fails the row. It is an ASSERT because the
    // next line indexes the list; a failure here ends the whole test, later rows included.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    auto fields = zvapitest::fieldsOf(r);
    for (auto& [name, value] : c.fields) {
      // Checked before the lookup, since operator[] on a map would insert a missing name with an
      // empty value.
      ASSERT_TRUE(fields.count(name)) << name;
      // An empty expected value asks only that the field is present, as for device_id and
      // time_offset.
      if (!value.empty()) {
        EXPECT_EQ(fields[name], value) << name;
      }
    }
    EXPECT_EQ(r.header("Authorization"), c.authorization);
    // The client secret never travels; the client id only where the peer wants it.
    EXPECT_EQ(r.target.find(kClientSecret), std::string::npos);
    // The search covers the target and the body. The token requests do carry the id and secret in
    // Base64 in their Authorization header, which was compared above.
    EXPECT_EQ(r.body.find(kClientSecret), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a prefix test. The v2
    // operations are left out because they send the client id as apiKey in the query.
    if (c.path.rfind("/api/v2/", 0) != 0) {
      EXPECT_EQ(r.target.find(kClientID), std::string::npos);
    }
  }
}

}  // namespace
