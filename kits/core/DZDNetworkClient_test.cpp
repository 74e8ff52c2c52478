/*
 * Exercises the kits' networking core in two ways: the response handler, the URL builder and an
 * operation's default request are called directly on values made in place, while the client runs
 * real requests against a loopback server. A client test goes through start(), whose completion
 * fills a shared Pending and then signals it; fetch() adds the wait and hands back the result.
 * Clock, limits and environment are changed through scope objects local to a test, so they must be
 * set up before the client or reader that depends on them. Pins and the debug switch have no such
 * scope and are reset by the fixture's TearDown.
 */
#include "kits/core/DZDNetworkClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "kits/core/CRKUserDefaults.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDMultipartMimeStreamEncoder.h"
#include "kits/core/DZDNetworkOperation.h"
#include "kits/core/DZDNetworkResponseHandler.h"
#include "kits/core/DZDPinnedCertificates.h"
#include "kits/core/DZDSettings.h"
#include "kits/core/DZDURLBuilder.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/FileIO.h"
#include "platform/net/URLSessionClasses.h"
#include "testing/FakeClockScope.h"
#include "testing/LimitScope.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

using platform::net::HTTPURLResponse;
using platform::net::URLRequest;

// Builds an answer by hand with no server involved; the URL only fills the constructor's argument,
// and its host lies in the reserved "invalid" domain, which never resolves.
HTTPURLResponse answer(int status, platform::net::HTTPHeaders headers = {}) {
  return HTTPURLResponse(*platform::URL::fromString("https://x.invalid/"), status,
                         std::move(headers));
}

// What the handler reported for one answer. Retry false with no error is how a success reads.
struct Outcome {
  bool retry = false;
  platform::OptionalError error;
};

// The callback writes into a local by reference and the local is returned right after the call, so
// this helper depends on the handler calling back before it returns.
Outcome classify(const HTTPURLResponse* response, const URLRequest& request) {
  Outcome outcome;
  DZDNetworkResponseHandler::handleCompletedResponse(
      response, request, std::nullopt, [&](bool retry, platform::OptionalError error) {
        outcome = {retry, error};
      });
  return outcome;
}

// The rows show that success is narrower than 2xx: 200, 204 and 304 pass, while 203 and 205 end as
// -4, just as the redirect 302 and the out-of-range 600 do. 408, 420, 429 and 503 are the rows to
// be sent again (-1); 404 and 431 are final (-5).
TEST(DZDNetworkResponseHandlerTest, ClassesStatusesIntoSuccessFailureAndRetry) {
  struct Case {
    int status;
    bool retry;
    std::int64_t code;  // 0: success
  };
  const Case cases[] = {
      {200, false, 0},  {304, false, 0},  {204, false, 0},  {203, false, -4}, {205, false, -4},
      {404, false, -5}, {431, false, -5}, {408, true, -1},  {503, true, -1},  {429, true, -1},
      {420, true, -1},  {302, false, -4}, {600, false, -4},
  };
  URLRequest request;
  for (const Case& c : cases) {
    HTTPURLResponse response = answer(c.status);
    Outcome outcome = classify(&response, request);
    EXPECT_EQ(outcome.retry, c.retry) << c.status;
    // A missing error is read as 0 so that success and failure rows share one comparison: 204
    // gives no error and matches 0, 404 gives -5.
    EXPECT_EQ(outcome.error ? outcome.error->code : 0, c.code) << c.status;
    if (outcome.error) {
      EXPECT_EQ(outcome.error->domain, "DZDNetworkError");
      EXPECT_EQ(outcome.error->userInfo["status_code"], platform::Value(c.status));
    }
  }
  // With neither an answer nor a transport error the handler still reports a failure: -4 with a
  // status code of 0, and no crash on the null response.
  Outcome none = classify(nullptr, request);
  EXPECT_EQ(none.error->code, -4);
  EXPECT_EQ(none.error->userInfo["status_code"], platform::Value(0));
  EXPECT_EQ(none.error->userInfo["type"], platform::Value(1));

  // A transport error comes through unchanged, in its own domain, and is not marked for retry.
  // Callers can therefore tell a dead connection from a bad answer by the domain.
  platform::Error transport(platform::kURLErrorDomain, platform::kURLErrorTimedOut);
  DZDNetworkResponseHandler::handleCompletedResponse(
      nullptr, request, transport, [&](bool retry, platform::OptionalError error) {
        EXPECT_FALSE(retry);
        EXPECT_EQ(error, transport);
      });
}

// The match ignores case, spaces and quotes around the charset. A charset counts only when the
// answer names one: "application/json" alone satisfies a request for utf-8, but "charset=latin1"
// does not. An answer without a content type fails as soon as the request has an Accept header,
// and passes when it has none.
TEST(DZDNetworkResponseHandlerTest, SuccessMustMatchTheAcceptedContentType) {
  struct Case {
    const char* contentType;  // nullptr: none
    const char* accept;
    const char* charset;
    bool matches;
  };
  const Case cases[] = {
      {"application/json; charset=UTF-8", "application/json", "utf-8", true},
      {"application/json;charset=utf-8", "application/json", "utf-8", true},
      {"application/json ;  Charset=\"UTF-8\"", "application/json", "utf-8", true},
      {"application/json;charset=latin1", "application/json", "utf-8", false},
      {"application/json", "application/json", "utf-8", true},
      {"APPLICATION/JSON", "application/json", nullptr, true},
      {"application/json; charset=latin1", "application/json", "utf-8", false},
      {"text/html", "application/json", "utf-8", false},
      {nullptr, "application/json", nullptr, false},
      {nullptr, nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    URLRequest request;
    // A null entry leaves the header unset, which is a different case from an empty value.
    if (c.accept) request.setValue(c.accept, "Accept");
    if (c.charset) request.setValue(c.charset, "Accept-Charset");
    platform::net::HTTPHeaders headers;
    if (c.contentType) headers.set("Content-Type", c.contentType);
    HTTPURLResponse response = answer(200, headers);
    EXPECT_EQ(DZDNetworkResponseHandler::contentTypeForResponse(&response, request), c.matches)
        << (c.contentType ? c.contentType : "none");
  }
  // The same mismatch taken through the whole handler: a 200 carrying HTML where JSON was asked
  // for becomes error -4. Its userInfo keeps the status, the content type and the X-Request-Id
  // value, so the failure can be traced although the status itself was a success.
  URLRequest json;
  json.setValue("application/json", "Accept");
  platform::net::HTTPHeaders html;
  html.set("Content-Type", "text/html");
  html.set("X-Request-Id", "r-1");
  HTTPURLResponse response = answer(200, html);
  Outcome outcome = classify(&response, json);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, -4);
  EXPECT_EQ(outcome.error->userInfo["type"], platform::Value(1));
  EXPECT_EQ(outcome.error->userInfo["status_code"], platform::Value(200));
  EXPECT_EQ(outcome.error->userInfo["request_id"], platform::Value("r-1"));
  EXPECT_EQ(outcome.error->userInfo["content_type"], platform::Value("text/html"));
}

TEST(DZDNetworkResponseHandlerTest, RetryAfterDefaultsTo300SecondsAndIsBounded) {
  struct Case {
    const char* header;
    double seconds;
  };
  // Nothing is sent again at once, nor later than the longest wait a service may ask for; a date
  // is read as a date.
  const Case cases[] = {{nullptr, 300},
                        {"-5", 300},
                        {"soon", 300},
                        {"12abc", 300},
                        {"12", 12},
                        {"0", 1},
                        {"999999", 86400},
                        {"Sun, 06 Nov 1994 08:49:37 GMT", 1},
                        {"Fri, 31 Dec 2100 23:59:59 GMT", 86400}};
  // Worked rows: "0" is raised to 1 and "999999" is cut to 86400, one day. A value that is not
  // wholly a number is not read in part, so "12abc" gives 300 and not 12. The 1994 date has passed
  // and gives the least wait, 1; the one in 2100 is cut to a day.
  for (const Case& c : cases) {
    platform::net::HTTPHeaders headers;
    if (c.header) headers.set("Retry-After", c.header);
    HTTPURLResponse response = answer(429, headers);
    EXPECT_EQ(DZDNetworkResponseHandler::retryValueForResponse(&response), c.seconds);
  }
  // No answer at all falls back to the same default as an answer without the header.
  EXPECT_EQ(DZDNetworkResponseHandler::retryValueForResponse(nullptr), 300);
}

// An upload's answer ends with no error only when the service took it, whatever the body.
TEST(DZDNetworkResponseHandlerTest, AnUploadIsAcceptedOnlyByA2xxToItself) {
  struct Case {
    int status;  // 0: no answer
    const char* contentType;
    std::optional<std::int64_t> code;  // none: accepted
  };
  // Unlike a data request, an upload accepts 202 with text/plain, because the content type plays
  // no part, and it does not take 304 as success. Redirects, 401 and 404 count as worth another
  // try, so the upload is kept; 400 and 413 are the client's own error.
  const Case cases[] = {
      {200, nullptr, std::nullopt},           {204, nullptr, std::nullopt},
      {202, "text/plain", std::nullopt},      {200, "application/json;charset=utf-8", std::nullopt},
      {302, nullptr, kDZDNetworkErrorRetry},  {304, nullptr, kDZDNetworkErrorRetry},
      {401, nullptr, kDZDNetworkErrorRetry},  {404, nullptr, kDZDNetworkErrorRetry},
      {420, nullptr, kDZDNetworkErrorRetry},  {503, nullptr, kDZDNetworkErrorRetry},
      {413, nullptr, kDZDNetworkErrorClient}, {400, nullptr, kDZDNetworkErrorClient},
  };
  for (const Case& c : cases) {
    platform::net::HTTPHeaders headers;
    if (c.contentType) headers.set("Content-Type", c.contentType);
    HTTPURLResponse response = answer(c.status, headers);
    auto outcome = DZDNetworkResponseHandler::outcomeForUpload(&response, std::nullopt);
    // Both sides are optionals, so an accepted upload (no error) and an expected code are checked
    // by one comparison.
    EXPECT_EQ(outcome.error ? std::optional(outcome.error->code) : std::nullopt, c.code)
        << c.status;
    if (outcome.error) {
      EXPECT_EQ(outcome.error->userInfo["status_code"], platform::Value(c.status));
    }
  }
  // A cut in the body of a 2xx does not undo it; a transport error without an answer stays.
  HTTPURLResponse taken = answer(200);
  const platform::Error cut("NSURLErrorDomain", -1005);
  EXPECT_FALSE(DZDNetworkResponseHandler::outcomeForUpload(&taken, cut).error);
  EXPECT_EQ(DZDNetworkResponseHandler::outcomeForUpload(nullptr, cut).error, cut);
}

TEST(DZDURLBuilderTest, AppendsEscapedComponentsAndQueryValues) {
  auto builder = DZDURLBuilder::URLWithBase("https://example.invalid/base");
  // The base has no trailing slash and the component brings one: the result has a single slash
  // between "base" and "a%20b".
  builder.escapeAndAppendComponent("/a b");
  builder.appendValue("a b", "x");
  builder.appendValue(3, "y");
  // A null value is dropped together with its name: "z" is missing from the URL, and queryParams()
  // counts 2 after three calls.
  builder.appendValue(platform::Value(), "z");
  EXPECT_EQ(builder.URLString(), "https://example.invalid/base/a%20b?x=a%20b&y=3");
  EXPECT_EQ(builder.queryParams(), 2u);
  EXPECT_TRUE(builder.URL());
  // Reserved characters and a lone percent sign pass through untouched; the space becomes %20 and
  // "é" its two UTF-8 bytes, %C3%A9. A string with "&" or "=" in it is thus not escaped by this
  // call.
  EXPECT_EQ(DZDURLBuilder::escapeString("a/b?c=d&e+f:g é%"), "a/b?c=d&e+f:g%20%C3%A9%25");
}

// Exists only so that the request-building methods can be called on an object; the test never
// starts it, and main() would finish at once.
class TestOperation : public DZDNetworkOperation {
 public:
  using DZDNetworkOperation::DZDNetworkOperation;

 protected:
  void main() override { finish(); }
};

TEST(DZDNetworkOperationTest, DefaultRequestCarriesTheKitHeadersInOrder) {
  platform::EnvironmentScope environment;
  // The variable must be in place before the request is built, since its value is expected in the
  // developer token header below.
  environment.setVariables({{"DeveloperToken", "token-from-environment"}});
  zvtest::LogCapture log;
  TestOperation operation("api-key");
  auto request = operation.mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(
      *platform::URL::fromString("https://example.invalid/"));
  EXPECT_EQ(request.timeoutInterval(), 10);
  std::vector<std::string> names;
  // Names are gathered in stored order and compared as a list, so a header that is added, dropped
  // or moved fails the test.
  for (const auto& field : request.allHTTPHeaderFields().fields()) names.push_back(field.first);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "User-Agent", "Accept-Charset", "Accept-Language", "Content-Language",
                       "X-Vovudivirez-Developer-Token", "X-Vovudivirez-API-Client-Id",
                       "X-Vovudivirez-API-Client-Display-Version",
                       "X-Vovudivirez-API-Client-Build-Version", "X-Vovudivirez-API-Key"}));
  EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), "vo.zurire.ved.ero/1.5.5 (30)");
  EXPECT_EQ(request.valueForHTTPHeaderField("X-Vovudivirez-Developer-Token"),
            "token-from-environment");
  EXPECT_EQ(request.valueForHTTPHeaderField("X-Vovudivirez-API-Key"), "api-key");
  EXPECT_EQ(request.valueForHTTPHeaderField("Accept-Charset"), "utf-8");
  // The token goes out in the header but must not show up in the log, which has been captured
  // since before the operation was made.
  EXPECT_FALSE(log.contains("token-from-environment"));

  // With the variable gone the built-in token is sent. The operation is the same one as above,
  // which shows that the environment is read for each request and not once at construction.
  platform::EnvironmentScope bare;
  bare.setVariables({});
  EXPECT_EQ(operation
                .mutableRequestWithDefaultHTTPHeadersForURL(
                    *platform::URL::fromString("https://example.invalid/"), 2)
                .valueForHTTPHeaderField("X-Vovudivirez-Developer-Token"),
            "5e3b9a7c1d0f2e4a6b8c9d7e5f3a1b2c4d6e8f09");
}

// A client on the platform's sessions with its completion results.
class DZDNetworkClientTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::net::registerURLSessionClasses(); }
  // Runs after a failed ASSERT too. The last pinning case leaves the debug switch on, and with it
  // on a client skips its pins, so later tests would accept servers they should refuse.
  void TearDown() override {
    DZDSetPinnedCertificatesForTesting(std::nullopt);
    DZDSetDebugEnabled(false);
  }

  struct Result {
    std::optional<platform::Data> data;
    std::shared_ptr<const HTTPURLResponse> response;
    platform::OptionalError error;
  };
  // What a request's completion delivered. The completion holds it, so a test that stops early
  // leaves the client nothing of the test's frame to write into.
  struct Pending {
    // Signalled once the result is complete; read `result` only after a wait on this has
    // succeeded.
    platform::DispatchSemaphore done;
    Result result;
  };
  // Returns without waiting, so that a test can move a fake clock while the request is under way.
  static std::shared_ptr<Pending> start(const std::shared_ptr<DZDNetworkClient>& client,
                                        const std::string& url, int retryLimit) {
    auto pending = std::make_shared<Pending>();
    client->startDataTaskWithRequest(
        *URLRequest::fromString(url), retryLimit,
        [pending](std::optional<platform::Data> data,
                  std::shared_ptr<const HTTPURLResponse> response, platform::OptionalError error) {
          // The result is stored before the signal because the completion runs on another thread,
          // and the waiting test reads the result as soon as it wakes.
          pending->result = {std::move(data), response, error};
          pending->done.signal();
        });
    return pending;
  }
  // The default limit of 1 would allow a second send, so a request count of one per fetch proves
  // that no retry took place.
  Result fetch(const std::shared_ptr<DZDNetworkClient>& client, const std::string& url,
               int retryLimit = 1) {
    auto pending = start(client, url, retryLimit);
    // EXPECT and not ASSERT, as a fatal assertion can only be used in a function returning void.
    EXPECT_TRUE(pending->done.wait(10));
    return pending->result;
  }
  zvtest::TempHome home_;
};

TEST_F(DZDNetworkClientTest, RateLimitedRequestIsRetriedAfterAboutFiveMinutesThenGivesUp) {
  zvtest::FakeClockScope time;
  zvtest::LoopbackServer server;
  server.on("GET", "/settings", zvtest::Reply::text("slow down", 429));
  // Answers are handled on this queue; once the operation that drew the jitter has ended, the
  // retry is waiting on the clock.
  auto answers = std::make_shared<platform::OperationQueue>("answers");
  answers->setMaxConcurrentOperationCount(1);
  auto client = DZDNetworkClient::initWithQueue(answers);
  ASSERT_TRUE(client);
  auto jittered = std::make_shared<platform::DispatchSemaphore>();
  // The semaphore is shared with the generator because the client keeps the generator and may call
  // it again later. The value 0.999 sits near the top of [0, 1) and gives a jitter of 0.9 + 0.999
  // x 0.2 = 1.0998.
  client->setRandomGenerator([jittered] {
    jittered->signal();
    return 0.999;
  });
  auto pending = start(client, server.url("/settings"), 1);
  ASSERT_TRUE(jittered->wait(10));
  // The jitter is drawn before the timer is set, so the signal alone is not enough. If the clock
  // moved in between, the wait would be counted from the later time and the retry would miss the
  // second step.
  answers->waitUntilAllOperationsAreFinished();
  // The first retry is due after 300 x 1 x 1.0998 = 329.94 seconds: nothing may be sent at 329,
  // and the second request must come at 330.
  time.clock().advance(329);
  EXPECT_FALSE(server.waitForRequests(2, 0.2));
  time.clock().advance(1);
  ASSERT_TRUE(server.waitForRequests(2));
  ASSERT_TRUE(pending->done.wait(10));
  const Result& result = pending->result;
  ASSERT_TRUE(result.error);
  // A limit of 1 allows two sends. The second 429 uses it up, so the caller gets -6 and not the -1
  // of a single retryable answer, and the reply's text is not handed over.
  EXPECT_EQ(result.error->code, -6);
  EXPECT_FALSE(result.data);
  EXPECT_EQ(server.requestCount(), 2u);
  // No response means the 300 second default, here for the third try: 3 x 300 x 1.0998 = 989.82
  // seconds.
  EXPECT_NEAR(client->computeDelayForResponse(nullptr, 3), 3 * 300 * (0.9 + 0.999 * 0.2), 1e-3);
}

TEST_F(DZDNetworkClientTest, FailuresAndTransportErrorsAreNotRetried) {
  zvtest::LoopbackServer server;
  server.on("GET", "/missing", zvtest::Reply::text("no", 404));
  server.on("GET", "/ok", zvtest::Reply::json("{}"));
  auto client = DZDNetworkClient::init();
  Result missing = fetch(client, server.url("/missing"));
  EXPECT_EQ(missing.error->code, -5);
  EXPECT_EQ(missing.response->statusCode(), 404);
  Result ok = fetch(client, server.url("/ok"));
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.data->toString(), "{}");
  // With the server stopped the third fetch fails in transport. Its error keeps the platform's URL
  // domain, and the count stays at 2: one request for "/missing" and one for "/ok".
  server.stop();
  Result down = fetch(client, server.url("/ok"));
  ASSERT_TRUE(down.error);
  EXPECT_EQ(down.error->domain, platform::kURLErrorDomain);
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(DZDNetworkClientTest, PinnedRootsDecideWhichServersAreAccepted) {
  const auto& certificates = zvtest::TestCertificates::shared();
  auto pinned =
      std::vector<platform::Data>{platform::Data::fromString(certificates.caCertificatePEM())};
  struct Case {
    const char* name;
    std::optional<zvtest::TestIdentity> identity;
    std::vector<platform::Data> pins;
    bool debug;
    // Makes the session itself trust the test CA. The "another CA pinned" row then shows that pins
    // refuse a server which ordinary trust would accept, and the debug row has something to be
    // accepted by once pinning is skipped.
    bool anchorInSession;
    bool accepted;
  };
  // A separate set of certificates, whose CA did not sign the server's; pinning it must shut the
  // server out.
  zvtest::TestCertificates other;
  const Case cases[] = {
      {"test CA pinned", std::nullopt, pinned, false, false, true},
      {"another CA pinned",
       std::nullopt,
       {platform::Data::fromString(other.caCertificatePEM())},
       false,
       true,
       false},
      {"self-signed", zvtest::TestCertificates::selfSigned({"localhost"}), pinned, false, false,
       false},
      {"debug skips pinning",
       std::nullopt,
       {platform::Data::fromString(other.caCertificatePEM())},
       true,
       true,
       true},
  };
  for (const Case& c : cases) {
    zvtest::LoopbackServer::Options options;
    options.tls = true;
    options.identity = c.identity;
    zvtest::LoopbackServer server(options);
    server.on("GET", "/", zvtest::Reply::text("hello"));
    // Set in each round, before the client is made, so no row inherits the switch from the one
    // before.
    DZDSetDebugEnabled(c.debug);
    auto configuration = CRKURLSessionConfiguration::defaultSessionConfiguration();
    if (c.anchorInSession) {
      configuration->settings().trustAnchorsPEM = {certificates.caCertificatePEM()};
    }
    auto client = DZDNetworkClient::initWithSessionConfiguration(configuration, nullptr, c.pins);
    // The self-signed certificate names "localhost", so going through that name leaves its chain,
    // and not a wrong host, as the reason for refusal.
    Result result = fetch(client, server.localhostURL("/"));
    EXPECT_EQ(!result.error, c.accepted)
        << c.name << ": " << (result.error ? result.error->toString() : "");
    if (result.error) {
      // A refused challenge reaches the caller as a cancelled task, not as a certificate error.
      EXPECT_EQ(result.error->code, platform::kURLErrorCancelled) << c.name;
    }
    // A refused handshake may leave no request on the server at all, an accepted one leaves one; a
    // second would mean that the refusal had been retried.
    EXPECT_LE(server.requestCount(), 1u) << c.name;
  }
}

// Each limit of the kit core is read where it applies: set small through a scope, a fixture of
// that size is taken and one a byte larger is refused.
TEST_F(DZDNetworkClientTest, EachLimitInForceIsTheOneApplied) {
  zvtest::LoopbackServer server;
  constexpr std::uint64_t kLimit = 1000;
  struct Case {
    const char* name;
    zvtest::LimitField field;
    // Makes a fixture of exactly `size` bytes, gives it to the code under the limit and tells
    // whether it was taken.
    std::function<bool(std::uint64_t size)> accepts;
  };
  const Case cases[] = {
      {"a reply of the kits' service",
       [](platform::Limits& l) -> std::uint64_t& { return l.replies.kitReplyBytes; },
       [&](std::uint64_t size) {
         server.on("GET", "/reply", zvtest::Reply::text(std::string(size, 'x')));
         // A new client for each call, because the reply limit is taken when the client is made;
         // one made before the LimitScope would keep the old value.
         Result result = fetch(DZDNetworkClient::init(), server.url("/reply"));
         return !result.error && result.data && result.data->size() == size;
       }},
      {"a file uploaded",
       [](platform::Limits& l) -> std::uint64_t& { return l.files.uploadFileBytes; },
       [&](std::uint64_t size) {
         const std::string path = home_.path() + "/upload.bin";
         // The write returns an optional error, so false means that the file was written.
         EXPECT_FALSE(platform::FileIO::writeAtomically(
             path, platform::Data::fromString(std::string(size, 'x'))));
         auto stream = std::make_shared<platform::net::MemoryOutputStream>();
         auto encoder = DZDMultipartMimeStreamEncoder::encoderWithStream(stream, "B");
         encoder->encode([&] { encoder->addFile(path, "upload.bin", std::nullopt, "f"); });
         // The multipart framing adds to the file's own bytes, so the stream outgrows `size` only
         // if the file went in; with the file refused, the framing alone stays below it.
         return stream->data().size() > size;
       }},
      {"the kits' defaults",
       [](platform::Limits& l) -> std::uint64_t& { return l.files.kitDefaultsBytes; },
       [&](std::uint64_t size) {
         const std::string folder = home_.path() + "/defaults";
         // Writes a property list whose size grows with the pad. The caller measures it with an
         // empty pad and fills up the rest; the subtraction is unsigned, so the limit under test
         // must be larger than that frame.
         auto plist = [](std::size_t pad) {
           platform::ValueMap values;
           values.set("pad", std::string(pad, 'x'));
           return *platform::PropertyList::write(platform::Value(std::move(values)),
                                                 platform::PropertyListFormat::XML);
         };
         EXPECT_FALSE(platform::FileIO::makeFolder(folder));
         EXPECT_FALSE(platform::FileIO::writeAtomically(folder + "/CRKUserDefaults.plist",
                                                        plist(size - plist(0).size())));
         return CRKUserDefaults(folder).stringForKey("pad").has_value();
       }},
      {"the kits' settings",
       [](platform::Limits& l) -> std::uint64_t& { return l.files.kitSettingsBytes; },
       [&](std::uint64_t size) {
         const std::string path = home_.path() + "/settings.json";
         // The frame is 19 bytes, so for a size of 1000 the pad gets 981 characters. The file
         // stays valid JSON at both sizes, which leaves its length as the only reason to refuse
         // it.
         const std::string frame = R"({"app":{},"pad":""})";
         EXPECT_FALSE(platform::FileIO::writeAtomically(
             path, platform::Data::fromString(R"({"app":{},"pad":")" +
                                              std::string(size - frame.size(), 'x') + "\"}")));
         return DZDSettings(path).settingsDictionary().has_value();
       }},
  };
  for (const Case& c : cases) {
    // Must be in force before either call, as the fixtures make their clients and readers inside
    // accepts(). It ends with the round, so one row's limit does not reach the next.
    zvtest::LimitScope limit(c.field, kLimit);
    EXPECT_TRUE(c.accepts(kLimit)) << c.name;
    EXPECT_FALSE(c.accepts(kLimit + 1)) << c.name;
  }
}

TEST(DZDPinnedCertificatesTest, TheTwoShippedRootsComeInOrder) {
  auto roots = DZDPinnedCertificates();
  // Fatal on purpose: the two lines below index into the list. The sizes serve as a cheap mark of
  // which root is which, so replacing or swapping the roots means changing them here.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].size(), 1173u);
  EXPECT_EQ(roots[1].size(), 969u);
}

}  // namespace
