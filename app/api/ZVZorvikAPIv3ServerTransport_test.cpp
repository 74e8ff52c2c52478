/*
 * Drives the version-3 client against a local test server and checks what it sends and what its
 * handlers receive. Each test registers replies by method and path, starts a call whose outcome is
 * copied into an Answer, and waits until that is marked called before checking it. The cases cover
 * reply envelopes, list limits, missing arguments, token handling and renewal, path escaping,
 * uploads and downloads, and a last test covers the separate GIF client. Several tests run a table
 * of cases on one client, so state left by one case is present in the next.
 */
#include "app/api/ZVZorvikAPIv3ServerTransport.h"

#include <gtest/gtest.h>

#include "app/api/ApiTestFixture.h"
#include "app/api/GifServerTransport.h"
#include "app/api/ZVAuthService.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/home/Sandbox.h"
#include "platform/net/OAuthCredential.h"
#include "testing/Fixtures.h"

namespace {

using platform::Value;
using zvtest::Reply;

class ZVZorvikAPIv3ServerTransportTest : public zvapitest::ApiTest {
 protected:
  // A new client per test, so no credential or manager is carried from one test to another.
  void SetUp() override { v3_ = std::make_shared<ZVZorvikAPIv3ServerTransport>(base()); }

  struct Answer {
    bool called = false;
    std::optional<Value> reply;
    platform::OptionalError error;
  };
  // The returned handler writes through a reference, so the Answer has to outlive the request.
  // That is why the tests wait for called before the Answer goes out of scope.
  ZVZorvikAPIv3ServerTransport::RequestHandler recordInto(Answer& answer) {
    return [&answer](const std::optional<Value>& reply, const platform::OptionalError& error) {
      answer = {true, reply, error};
    };
  }

  std::shared_ptr<ZVZorvikAPIv3ServerTransport> v3_;
};

TEST_F(ZVZorvikAPIv3ServerTransportTest, RepliesAndFailuresReachTheHandler) {
  struct Case {
    std::string name;
    Reply reply;
    bool succeeds;
    std::string domain;
    std::int64_t code;
    std::string description;
  };
  // The failures come from three layers, told apart by domain: the envelope gives the client's own
  // domain and the reply's code, a 500 gives a URL error even though its body also says false, and
  // cut-off JSON gives a parsing error. A "success" of 0 counts as false.
  const Case cases[] = {
      {"envelope success", Reply::json(R"({"success":true,"code":200,"data":{"items":[]}})"), true,
       "", 0, ""},
      {"envelope failure",
       Reply::json(R"({"success":false,"code":404,"message":"No such ringtone","data":null})"),
       false, ZVZorvikAPIv3ServerTransport::kErrorDomain, 404, "No such ringtone"},
      {"envelope failure without message", Reply::json(R"({"success":0,"code":7})"), false,
       ZVZorvikAPIv3ServerTransport::kErrorDomain, 7, "Something went wrong"},
      {"error status", Reply::json(R"({"success":false})", 500), false, "NSURLErrorDomain",
       platform::kURLErrorBadServerResponse, ""},
      {"broken JSON", Reply::json("{\"success\":", 200), false, "NSCocoaErrorDomain", 3840, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round registers its reply for the same method and path, so the request below meets the
    // reply of this case.
    server_.on("GET", "/api/v3/ringtones/top", c.reply);
    Answer answer;
    v3_->obtainTopRingtonesWithRequestHandler(recordInto(answer));
    ASSERT_TRUE(waitFor([&] { return answer.called; }));
    // Reply and error exclude each other: a success has a reply and no error, a failure the
    // reverse.
    EXPECT_EQ(answer.reply.has_value(), c.succeeds);
    EXPECT_EQ(!answer.error, c.succeeds);
    if (answer.error) {
      EXPECT_EQ(answer.error->domain, c.domain);
      EXPECT_EQ(answer.error->code, c.code);
      // An empty description in the table means that the wording is not checked.
      if (!c.description.empty()) {
        EXPECT_EQ(answer.error->localizedDescription(), c.description);
      }
    }
  }
}

// A server that answers more items than a request's limit asked for costs no more than the
// answer asked for: the reader sees the first `limit` items only. The items past it still count
// against the most the reader takes: a longer list fails the request.
TEST_F(ZVZorvikAPIv3ServerTransportTest, ListReadersStopAtTheLimitAsked) {
  struct Case {
    std::string name;
    std::string path;
    std::size_t served;
    std::size_t read;
    std::function<void(ZVZorvikAPIv3ServerTransport::RequestHandler,
                       ZVZorvikAPIv3ServerTransport::ItemReader)>
        request;
    // Separate from the request's limit: that one cuts the list quietly, while passing this one
    // fails the whole request.
    std::size_t most;  // items the reader takes
  };
  auto& v3 = *v3_;
  const Case cases[] = {
      {"charts, limit 50", "/api/v3/ringtones/top", 3000, 50,
       [&](auto handler, auto items) { v3.obtainTopRingtonesWithRequestHandler(handler, items); },
       SIZE_MAX},
      {"user list, limit 1000", "/api/v3/ringtones/user", 3000, 1000,
       [&](auto handler, auto items) { v3.obtainUserRingtonesWithRequestHandler(handler, items); },
       SIZE_MAX},
      {"wallpapers, the range's limit", "/api/v3/categories/4/covers", 30, 22,
       [&](auto handler, auto items) {
         // The range's limit of 22 is sent as a number, whereas the charts send theirs as text, so
         // both forms of limit are covered.
         v3.obtainWallpapersForCategoryID("4", ZVRange{0, 22}, handler, items);
       },
       SIZE_MAX},
      {"search asks no limit", "/api/v3/ringtones/search", 3000, 3000,
       [&](auto handler, auto items) { v3.obtainByQuery("a", handler, items); }, SIZE_MAX},
      {"charts past the most the reader takes", "/api/v3/ringtones/top", 3000, 50,
       [&](auto handler, auto items) { v3.obtainTopRingtonesWithRequestHandler(handler, items); },
       2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value::List list;
    // Ids equal their positions, which lets the check at the end of the round prove both the order
    // and that the items kept are the first ones.
    for (std::size_t i = 0; i < c.served; ++i) list.push_back(Value::map({{"id", Value(i)}}));
    server_.on("GET", c.path,
               Reply::json(platform::JSON::serialize(Value::map(
                   {{"success", true}, {"data", Value::map({{"items", Value(list)}})}}))));
    std::vector<std::int64_t> ids;  // on the session's queue, read after the handler
    Answer answer;
    // The braces build the reader from its item callback and the most items it takes. An item
    // without an id would be recorded as -1 and fail the comparison.
    c.request(recordInto(answer),
              {[&ids](std::size_t, Value item) { ids.push_back(item["id"].intOr(-1)); }, c.most});
    ASSERT_TRUE(waitFor([&] { return answer.called; }));
    // In the last case 3000 items are served to a reader that takes 2000, so no reply may come,
    // although the request asked for just 50.
    ASSERT_EQ(answer.reply.has_value(), c.served <= c.most);
    if (answer.error) {
      EXPECT_NE(answer.error->localizedDescription().find("a list of more than 2000 items"),
                std::string::npos)
          << answer.error->localizedDescription();
    }
    // This holds for the failed request too: its first 50 items had already been handed over when
    // the list proved too long. A reader may therefore have received items by the time the handler
    // reports an error.
    ASSERT_EQ(ids.size(), c.read);
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<std::int64_t>(i));
  }
}

TEST_F(ZVZorvikAPIv3ServerTransportTest, MissingArgumentsAnswerAtOnceAndSendNothing) {
  struct Case {
    // The calls differ in their arguments, so each is wrapped to take nothing but the handler.
    std::function<void(ZVZorvikAPIv3ServerTransport::RequestHandler)> call;
    std::string description;
  };
  const Case cases[] = {
      {[&](auto h) { v3_->getEntityById(std::nullopt, h); }, "Ringtone id is NULL."},
      {[&](auto h) { v3_->obtainByQuery(std::nullopt, h); }, "Query is NULL."},
      {[&](auto h) {
         v3_->obtainWallpapersForCategoryID(std::nullopt, {0, 1}, h);
       },
       "Category id is NULL."},
      {[&](auto h) { v3_->obtainSimilarByArtist(std::nullopt, std::nullopt, h); },
       "Artist or title is NULL."},
      {[&](auto h) { v3_->postUserRingtone(std::nullopt, h); }, "Artist or title is NULL."},
  };
  for (auto& c : cases) {
    Answer answer;
    c.call(recordInto(answer));
    // There is no wait before this check: the answer has to arrive inside the call itself.
    ASSERT_TRUE(answer.called) << c.description;
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain, ZVZorvikAPIv3ServerTransport::kErrorDomain);
    EXPECT_EQ(answer.error->localizedDescription(), c.description);
  }
  // Starts as true so that the false seen afterwards can only have come from the handler.
  bool deleted = true;
  v3_->deleteEntity(std::nullopt, [&](bool ok) { deleted = ok; });
  EXPECT_FALSE(deleted);
  // Never stored on the server: nothing is sent and nothing answers.
  v3_->deleteEntity(ZVRingtoneFields{}, [](bool) { ADD_FAILURE() << "answered"; });
  // Lets work queued on the main loop run first, so that a late answer or request would still be
  // noticed.
  platform::RunLoop::main().drain();
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ZVZorvikAPIv3ServerTransportTest, TokenGoesOnlyToTheServerThatIssuedIt) {
  server_.on("GET", "/api/v3/categories", Reply::json(R"({"success":true})"));
  struct Case {
    std::optional<std::string> issuer;
    std::string header;
  };
  // The matching issuer comes first on purpose. The two later cases reuse the client while it
  // still carries T1, so they also prove that the old header is removed and not merely left unset.
  const Case cases[] = {
      {origin(), "Bearer T1"},
      {"https://other.vesk.viz", ""},
      {std::nullopt, ""},
  };
  for (auto& c : cases) {
    v3_->setCredential(platform::net::OAuthCredential("T1", "bearer"), c.issuer);
    // Forgets the earlier rounds, so lastRequest() below belongs to this case.
    server_.clearRequests();
    Answer answer;
    v3_->obtainWallpaperCategories(recordInto(answer));
    ASSERT_TRUE(waitFor([&] { return answer.called; }));
    // A request without the header reads as empty text, which is what the table expects for a
    // foreign or unknown issuer.
    EXPECT_EQ(server_.lastRequest().header("Authorization"), c.header);
  }
}

// A server that forgot the device answers its unexpired token 401: the credential is renewed by
// the sign-in's rules (a refresh, else a device grant) and the request sent once more with the
// new token; when no renewal is had, the answer says so in one line, and the credential is left
// expired for the next launch to renew.
TEST_F(ZVZorvikAPIv3ServerTransportTest, ATokenTheServerRefusesIsRenewedAndTheRequestSentAgain) {
  // The first two replies are what the token endpoint gives to each kind of grant; grants lists
  // the kinds expected, in order, and an empty header marks the case where renewal fails.
  struct Case {
    std::string name;
    Reply refresh;
    Reply deviceGrant;
    std::vector<std::string> grants;
    std::string header;
  };
  const std::string renewed = R"({"access_token":"T-new","token_type":"bearer",)"
                              R"("expires_in":3600,"refresh_token":"R-new"})";
  const Reply refused = Reply::json(R"({"error":"invalid_grant"})", 400);
  // A refused refresh has to lead on to the device grant, so the second and third cases expect two
  // token requests, and the first expects one.
  const Case cases[] = {
      {"refreshed", Reply::json(renewed), refused, {"refresh_token"}, "Bearer T-new"},
      {"signed in afresh",
       refused,
       Reply::json(renewed),
       {"refresh_token", "cydia_token"},
       "Bearer T-new"},
      {"not renewed", refused, refused, {"refresh_token", "cydia_token"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous round stored, since a renewed credential would otherwise be there
    // at the start of this one.
    platform::UserDefaults::resetStandardUserDefaults();
    auto auth = ZVAuthService::create(base());
    auto stale = platform::net::OAuthCredential("T-old", "bearer");
    // The refresh token is given another hour, so that a refresh is worth trying and comes before
    // the device grant.
    stale.setRefreshToken("R-old", platform::Clock::current()->now().addingTimeInterval(3600));
    ASSERT_EQ(auth->userInfo()->setCredential(stale, auth->origin()), std::nullopt);
    auth->userInfo()->setAuthorized(ARUserInfo::kDevice);
    v3_->setAuthService(auth);
    // The client gets the same credential as the auth service, so the token it reports as refused
    // is the one the service holds.
    v3_->setCredential(stale, auth->origin());
    // The reply depends on the token: anything but T-new gets a 401. A success therefore proves
    // that the request was sent again with the renewed token.
    server_.on("GET", "/api/v3/ringtones/top", [](const zvtest::RecordedRequest& request) {
      return request.header("Authorization") == "Bearer T-new"
                 ? Reply::json(R"({"success":true,"data":{"items":[]}})")
                 : Reply::json(R"({"success":false,"message":"The access token is not valid."})",
                               401);
    });
    // One endpoint serves both kinds of grant, so the form field decides which of the case's
    // replies is given.
    server_.on("POST", "/oauth/token", [&](const zvtest::RecordedRequest& request) {
      return zvapitest::fieldsOf(request)["grant_type"] == "refresh_token" ? c.refresh
                                                                           : c.deviceGrant;
    });
    server_.clearRequests();
    Answer answer;
    v3_->obtainTopRingtonesWithRequestHandler(recordInto(answer));
    ASSERT_TRUE(waitFor([&] { return answer.called; }));
    std::vector<std::string> grants;
    // Overwritten by each catalogue request in turn, so it ends as the header of the last one,
    // which after a renewal is the repeated request.
    std::string lastHeader;
    for (const auto& request : server_.requests()) {
      if (request.path == "/oauth/token")
        grants.push_back(zvapitest::fieldsOf(request)["grant_type"]);
      else
        lastHeader = request.header("Authorization");
    }
    EXPECT_EQ(grants, c.grants);
    if (c.header.empty()) {
      ASSERT_TRUE(answer.error);
      const std::string line = answer.error->localizedDescription();
      EXPECT_NE(line.find("no longer takes this device's sign-in"), std::string::npos) << line;
      EXPECT_NE(line.find("the next command tries again"), std::string::npos) << line;
      // The message is built from two other errors' descriptions, so this guards against a line
      // break coming in with them.
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      auto kept = auth->userInfo()->credential();
      ASSERT_TRUE(kept);
      // The credential is kept but marked expired. Were it still to look valid, nothing would
      // prompt a renewal at the next launch.
      EXPECT_TRUE(kept->isExpired());
    } else {
      EXPECT_FALSE(answer.error) << answer.error->toString();
      EXPECT_EQ(lastHeader, c.header);
      // The renewed token must be stored with the auth service as well as sent by the client.
      EXPECT_EQ(auth->userInfo()->credential()->accessToken(), "T-new");
    }
  }
}

TEST_F(ZVZorvikAPIv3ServerTransportTest, IdsStayInsideTheirPathSegment) {
  // Registered under the escaped form, so an id that was not escaped would miss this reply.
  server_.on("GET", "/api/v3/ringtones/..%2Fuser", Reply::json(R"({"success":true})"));
  Answer answer;
  v3_->getEntityById("../user", recordInto(answer));
  ASSERT_TRUE(waitFor([&] { return answer.called; }));
  // rfind with position 0 tests for a prefix. The question mark in it shows that the path ends
  // right after the id and the parameters follow.
  EXPECT_EQ(server_.lastRequest().target.rfind("/api/v3/ringtones/..%2Fuser?", 0), 0u);
}

TEST_F(ZVZorvikAPIv3ServerTransportTest, UploadWithoutItsFileFailsBeforeSending) {
  ZVRingtoneFields ringtone;
  // The path lies in the test's home, but no file is created there. No other field is set, so the
  // numbers are sent as null values.
  ringtone.pathToLocalAudio = home_.path() + "/Documents/missing.m4r";
  Answer answer;
  v3_->postUserRingtone(ringtone, recordInto(answer));
  ASSERT_TRUE(waitFor([&] { return answer.called; }));
  EXPECT_TRUE(answer.error);
  // The count shows that the failure came from building the body and not from a server's answer.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ZVZorvikAPIv3ServerTransportTest, DownloadReplacesTheFileOrFails) {
  server_.on("GET", "/files/a.m4r", Reply::text("ringtone-bytes"));
  const std::string target = platform::Sandbox::documents() + "/a.m4r";
  struct Case {
    std::string path;
    bool succeeds;
  };
  // The order matters: the first case puts the file in place, and the second must fail without
  // touching it.
  const Case cases[] = {{"/files/a.m4r", true}, {"/files/missing.m4r", false}};
  for (auto& c : cases) {
    bool done = false;
    platform::OptionalError error;
    std::optional<platform::URL> file;
    auto task =
        v3_->downloadWithURLString(server_.url(c.path), target, [&](const auto& e, const auto& f) {
          done = true;
          error = e;
          file = f;
        });
    // A task is returned even for the missing file, because the failure is known only once the
    // server has answered.
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(!error, c.succeeds) << c.path << (error ? error->toString() : "");
    EXPECT_EQ(file.has_value(), c.succeeds);
    // Checked after both rounds: the failed download must leave the bytes of the earlier one.
    EXPECT_EQ(zvtest::readFile(target), "ringtone-bytes");
  }
  // A missing URL or path gives a null task, and the completion must stay silent, so it fails the
  // test if it runs.
  EXPECT_EQ(v3_->downloadWithURLString(std::nullopt, target,
                                       [](auto&, auto&) { ADD_FAILURE() << "answered"; }),
            nullptr);
  EXPECT_EQ(v3_->downloadWithURLString(server_.url("/files/a.m4r"), std::nullopt,
                                       [](auto&, auto&) { ADD_FAILURE() << "answered"; }),
            nullptr);
}

TEST_F(ZVZorvikAPIv3ServerTransportTest, EmptyGifSearchAnswersLaterWithoutSending) {
  GifServerTransport gifs;
  bool called = false;
  platform::OptionalError error;
  gifs.obtainByQuery("", [&](const auto&, const platform::OptionalError& e) {
    called = true;
    error = e;
  });
  // The empty query must not be answered inside the call, unlike the missing arguments of the
  // version-3 client; the answer comes once the main loop runs.
  EXPECT_FALSE(called);
  ASSERT_TRUE(waitFor([&] { return called; }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, GifServerTransport::kErrorDomain);
  EXPECT_EQ(error->localizedDescription(), "Query is empty.");
  // The error is produced locally, so the server must have seen nothing.
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
