/*
 * Checks how a fetcher reacts to what its session reports: responses, data, challenges, redirects,
 * downloads and completion. Some tests call the delegate methods directly with values made by
 * hand, which reaches states a server would not easily produce; the others run whole fetches
 * against a loopback server. Most of the latter go through one helper that starts the fetch, turns
 * the main run loop until the completion handler has run and returns its data and error. Blocks
 * must be set before that helper is called, since it starts the fetch at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/net/URLErrors.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "testing/TestCertificates.h"
#include "toolbox/fetcher/TBXSessionFetcher.h"
#include "toolbox/fetcher/TBXSessionFetcherService.h"

namespace {

using platform::Data;
using platform::OptionalError;
using platform::RunLoop;
using platform::URL;
using platform::net::URLAuthenticationChallenge;
using platform::net::URLCredential;
using Disposition = platform::net::URLSessionAuthChallengeDisposition;

// Holds what the completion handler received. While done is false the other two fields mean
// nothing, since a missing error alone would look like success.
struct DelegateOutcome {
  bool done = false;
  std::optional<Data> data;
  OptionalError error;
};

// The outcome is shared with the handler, so a completion arriving after the wait has given up
// still writes to live memory. In that case the expectation fails and the caller gets an outcome
// with done false.
DelegateOutcome fetch(const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  auto outcome = std::make_shared<DelegateOutcome>();
  fetcher->beginFetchWithCompletionHandler([outcome](std::optional<Data> data, OptionalError e) {
    *outcome = {true, std::move(data), std::move(e)};
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return outcome->done; }, zvtest::kHangSeconds));
  return *outcome;
}

class TBXSessionFetcherDelegateTest : public ::testing::Test {
 protected:
  // Turns the background task off for each fetcher made here; a test that gets its fetchers from a
  // service has to do the same on the service.
  std::shared_ptr<TBXSessionFetcher> fetcherFor(const std::string& url) {
    auto fetcher = TBXSessionFetcher::fetcherWithURLString(url);
    fetcher->setSkipBackgroundTask(true);
    return fetcher;
  }
  zvtest::TempHome home_;
};

TEST_F(TBXSessionFetcherDelegateTest, ANewResponseEmptiesWhatArrivedBefore) {
  // The session and task only supply arguments for the delegate calls below, which the test makes
  // itself, so no server is needed.
  auto session = platform::net::URLSession::sessionWithConfiguration({});
  auto task =
      session->dataTaskWithRequest(*platform::net::URLRequest::fromString("http://a.test/"));
  platform::net::HTTPURLResponse response(*URL::fromString("http://a.test/"), 200, {});
  // The disposition is ignored because no real transfer waits for it.
  auto allow = [](platform::net::ResponseDisposition) {};

  auto plain = fetcherFor("http://a.test/");
  plain->didReceiveData(*task, Data::fromString("first"));
  EXPECT_EQ(plain->downloadedData()->toString(), "first");
  plain->didReceiveResponseWithDisposition(*task, response, allow);
  // The buffer is emptied, not removed: the result equals an empty Data and not a missing one.
  EXPECT_EQ(plain->downloadedData(), Data());
  EXPECT_EQ(plain->downloadedLength(), 0);

  auto accumulating = fetcherFor("http://a.test/");
  std::vector<std::optional<Data>> chunks;
  // With this block set, a reset is reported as a call with no data, so the receiver knows to
  // discard what it has gathered.
  accumulating->setAccumulateDataBlock([&](const std::optional<Data>& d) { chunks.push_back(d); });
  accumulating->didReceiveData(*task, Data::fromString("first"));
  accumulating->didReceiveResponseWithDisposition(*task, response, allow);
  accumulating->didReceiveResponseWithDisposition(*task, response, allow);  // nothing since
  RunLoop::main().drain();
  // Two calls are expected: "first", then the reset from the first response. The second response
  // finds nothing to discard and must not add a third.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], Data::fromString("first"));
  EXPECT_EQ(chunks[1], std::nullopt);
  session->invalidateAndCancel();
}

TEST_F(TBXSessionFetcherDelegateTest, TheResponseBlockDecidesOnTheBody) {
  zvtest::LoopbackServer server;
  server.on("GET", "/x", zvtest::Reply::text("body"));
  for (auto disposition :
       {platform::net::ResponseDisposition::Allow, platform::net::ResponseDisposition::Cancel}) {
    auto fetcher = fetcherFor(server.url("/x"));
    int seen = 0;
    // The answer decides whether the body is delivered. The status is recorded first, so it is
    // seen under both dispositions.
    fetcher->setDidReceiveResponseBlock([&](const platform::net::HTTPURLResponse& r, auto answer) {
      seen = r.statusCode();
      answer(disposition);
    });
    DelegateOutcome outcome = fetch(fetcher);
    EXPECT_EQ(seen, 200);
    if (disposition == platform::net::ResponseDisposition::Allow) {
      EXPECT_EQ(outcome.data->toString(), "body");
    } else {
      ASSERT_TRUE(outcome.error);
      // Refusing the body ends the fetch with the same error code as a cancelled request, not with
      // an empty success.
      EXPECT_EQ(outcome.error->code, platform::kURLErrorCancelled);
    }
  }
}

TEST_F(TBXSessionFetcherDelegateTest, AFailedDownloadLeavesNoFileAtTheDestination) {
  zvtest::LoopbackServer server;
  server.on("GET", "/gone", zvtest::Reply::text("gone", 404));
  std::string path = home_.path() + "/Library/old.bin";
  std::filesystem::create_directories(home_.path() + "/Library");
  // The temporary stream is closed at the end of this statement, so the old content is on disk
  // before the fetch starts.
  std::ofstream(path) << "old";
  auto fetcher = fetcherFor(server.url("/gone"));
  fetcher->setDestinationFileURL(URL::fileURLWithPath(path));
  DelegateOutcome outcome = fetch(fetcher);
  ASSERT_TRUE(outcome.error);
  // An HTTP failure status becomes the error's code as it is.
  EXPECT_EQ(outcome.error->code, 404);
  // The file that was there before is gone too, so a stale copy cannot be taken for the result of
  // this fetch.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TBXSessionFetcherDelegateTest, ChallengeAnswers) {
  URLCredential user{"user", "secret"};
  URLCredential proxy{"proxy", "pass"};
  // One challenge and the expected answer. The failures field is how many earlier attempts were
  // already rejected.
  struct Case {
    const char* method;
    bool isProxy;
    int failures;
    bool withCredentials;
    Disposition disposition;
    std::optional<URLCredential> credential;
  };
  // Credentials are offered after 0 to 2 failures and the challenge is cancelled at 3, so at most
  // three attempts are made. The proxy flag alone picks between the two credentials, and without
  // any the default handling applies.
  const Case cases[] = {
      {platform::net::kURLAuthenticationMethodHTTPBasic, false, 0, true, Disposition::UseCredential,
       user},
      {platform::net::kURLAuthenticationMethodHTTPBasic, true, 0, true, Disposition::UseCredential,
       proxy},
      {platform::net::kURLAuthenticationMethodHTTPBasic, false, 2, true, Disposition::UseCredential,
       user},
      {platform::net::kURLAuthenticationMethodHTTPBasic, false, 3, true,
       Disposition::CancelAuthenticationChallenge, std::nullopt},
      {platform::net::kURLAuthenticationMethodHTTPBasic, false, 0, false,
       Disposition::PerformDefaultHandling, std::nullopt},
      {platform::net::kURLAuthenticationMethodServerTrust, false, 0, true,
       Disposition::PerformDefaultHandling, std::nullopt},  // no trust to judge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " failures " + std::to_string(c.failures));
    auto fetcher = fetcherFor("https://a.test/");
    if (c.withCredentials) {
      fetcher->setCredential(user);
      fetcher->setProxyCredential(proxy);
    }
    URLAuthenticationChallenge challenge;
    challenge.protectionSpace.authenticationMethod = c.method;
    challenge.protectionSpace.isProxy = c.isProxy;
    challenge.previousFailureCount = c.failures;
    // Starts empty so that a challenge left unanswered differs from every expected value. No run
    // loop is turned before the checks, so the answer has to come within the call.
    std::optional<Disposition> disposition;
    std::optional<URLCredential> credential;
    fetcher->didReceiveChallenge(challenge, [&](Disposition d, std::optional<URLCredential> cr) {
      disposition = d;
      credential = cr;
    });
    EXPECT_EQ(disposition, c.disposition);
    EXPECT_EQ(credential, c.credential);
  }
}

TEST_F(TBXSessionFetcherDelegateTest, AnUntrustedServerIsRefusedUnlessTheFetchOptsIn) {
  zvtest::LoopbackServer::Options options;
  options.tls = true;
  // The certificate names localhost and the URLs below use that host, so the name matches and the
  // missing chain of trust is what gets it refused.
  options.identity = zvtest::TestCertificates::selfSigned({"localhost"});
  zvtest::LoopbackServer server(options);
  server.on("GET", "/secure", zvtest::Reply::text("trusted"));
  // The refusal is checked first, so no earlier acceptance by the opted-in fetch can influence it.
  for (bool optIn : {false, true}) {
    SCOPED_TRACE(optIn);
    auto fetcher = fetcherFor(server.localhostURL("/secure"));
    fetcher->setAllowInvalidServerCertificates(optIn);
    DelegateOutcome outcome = fetch(fetcher);
    if (optIn) {
      // The streamed message is evaluated only if the expectation fails, and then the error
      // exists, so the dereference is sound.
      EXPECT_FALSE(outcome.error) << outcome.error->toString();
      EXPECT_EQ(outcome.data->toString(), "trusted");
    } else {
      ASSERT_TRUE(outcome.error);
      // The domain shows that the connection itself failed; a refusal by HTTP status would not
      // prove that the certificate was judged.
      EXPECT_EQ(outcome.error->domain, platform::kURLErrorDomain);
    }
  }
  // The challenge block answers instead, on the callback queue.
  auto fetcher = fetcherFor(server.localhostURL("/secure"));
  bool asked = false;
  fetcher->setChallengeBlock([&](TBXSessionFetcher&, const URLAuthenticationChallenge& challenge,
                                 TBXSessionFetcher::ChallengeAnswer answer) {
    // One flag covers two facts: the block ran on the main thread, and it was asked about server
    // trust.
    asked = RunLoop::isMainThread() && challenge.protectionSpace.authenticationMethod ==
                                           platform::net::kURLAuthenticationMethodServerTrust;
    // This fetcher has not opted in to invalid certificates, so the fetch succeeds only because of
    // this answer.
    answer(Disposition::UseCredential, URLCredential::forTrust());
  });
  EXPECT_FALSE(fetch(fetcher).error);
  EXPECT_TRUE(asked);
}

TEST_F(TBXSessionFetcherDelegateTest, StatusZeroWithoutErrorIsSuccess) {
  zvtest::LoopbackServer server;
  zvtest::Reply held = zvtest::Reply::text("late");
  // The reply is held back so that no response arrives and the status is still zero when
  // completion is reported.
  held.hold = true;
  server.on("GET", "/held", held);
  auto fetcher = fetcherFor(server.url("/held"));
  DelegateOutcome outcome;
  // The shared helper is not used because the test must step in between starting the fetch and
  // waiting for it.
  fetcher->beginFetchWithCompletionHandler([&](std::optional<Data> data, OptionalError e) {
    outcome = {true, std::move(data), std::move(e)};
  });
  auto task = fetcher->sessionTask();
  ASSERT_TRUE(task);
  fetcher->didCompleteWithError(*task, std::nullopt);  // as a file or data URL would
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return outcome.done; }, zvtest::kHangSeconds));
  EXPECT_FALSE(outcome.error);
  // Released only after the outcome is checked, so the real reply cannot be what completed the
  // fetch.
  server.releaseHeldReplies();
}

TEST_F(TBXSessionFetcherDelegateTest, ABackgroundForbiddenWithoutAuthorizationIsNotForced) {
  zvtest::LoopbackServer server;
  server.on("GET", "/from", zvtest::Reply::redirect("/to"));
  server.on("GET", "/to", zvtest::Reply::text("no", 403));
  auto fetcher = fetcherFor(server.url("/from"));
  fetcher->setUseBackgroundSession(true);
  DelegateOutcome outcome = fetch(fetcher);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, 403);
  // One request for /from and one for /to. A further attempt after the 403 would make it three.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(TBXSessionFetcherDelegateTest, AResponseTurnedIntoADownloadLandsAtTheDestination) {
  zvtest::LoopbackServer server;
  zvtest::Reply big;
  big.generatedBodySize = 100 * 1024;
  server.on("GET", "/big", big);
  auto service = TBXSessionFetcherService::create();
  // Fetchers made by the service do not pass through the fixture's helper, so the setting is
  // applied here.
  service->setSkipBackgroundTask(true);
  for (bool throughService : {false, true}) {
    SCOPED_TRACE(throughService ? "service session" : "own session");
    // The flag becomes 0 or 1 in the name, giving turned0.bin and turned1.bin, so the second round
    // cannot pass on the file left by the first.
    std::string path = home_.path() + "/Library/turned" + std::to_string(throughService) + ".bin";
    auto fetcher = throughService ? service->fetcherWithURLString(server.url("/big"))
                                  : fetcherFor(server.url("/big"));
    fetcher->setDidReceiveResponseBlock([&](const platform::net::HTTPURLResponse&, auto answer) {
      // The destination has to be set before the answer, because the answer turns the task into a
      // download that needs somewhere to go.
      fetcher->setDestinationFileURL(URL::fileURLWithPath(path));
      answer(platform::net::ResponseDisposition::BecomeDownload);
    });
    DelegateOutcome outcome = fetch(fetcher);
    ASSERT_FALSE(outcome.error) << outcome.error->toString();
    // The fetcher followed the download task to its file, and no body was kept as data.
    EXPECT_EQ(fetcher->downloadedLength(), 100 * 1024);
    // Accepts either no data or empty data; what matters is that the 102400 bytes were not also
    // kept in memory.
    EXPECT_EQ(fetcher->downloadedData().value_or(Data()), Data());
    std::error_code ec;
    // With an error code passed, a missing file gives a wrong size instead of an exception, so it
    // fails as an ordinary mismatch.
    EXPECT_EQ(std::filesystem::file_size(path, ec), 100u * 1024);
  }
}

TEST_F(TBXSessionFetcherDelegateTest, ARedirectedStreamedBodyComesAgainFromTheProvider) {
  zvtest::LoopbackServer server;
  // Status 307 keeps the method and body, so the POST has to be sent again in full although its
  // stream was already read for /old.
  server.on("POST", "/old", zvtest::Reply::redirect("/new", 307));
  server.on("POST", "/new", zvtest::Reply::text("stored"));
  for (bool withProvider : {true, false}) {
    SCOPED_TRACE(withProvider ? "provider" : "the request's own stream");
    auto fetcher = fetcherFor(server.url("/old"));
    // Each call makes a new stream from the start of the text, since a stream that has been read
    // cannot serve a second request.
    platform::net::InputStreamProvider stream = [] {
      return std::make_unique<platform::net::DataInputStream>(Data::fromString("streamed body"));
    };
    int made = 0;
    if (withProvider) {
      fetcher->setBodyStreamProvider([&made, stream] {
        ++made;
        return stream();
      });
    } else {
      // Works on a copy of the request, so the changes take effect only when it is set back on the
      // fetcher.
      auto request = *fetcher->request();
      request.setHTTPMethod("POST");
      request.setHTTPBodyStream(stream);
      fetcher->setRequest(request);
    }
    // The server counts across both rounds. The provider round makes 2 requests, so the second
    // round starts from 2 and should end at 3.
    std::size_t before = server.requestCount();
    DelegateOutcome outcome = fetch(fetcher);
    if (withProvider) {
      ASSERT_FALSE(outcome.error) << outcome.error->toString();
      EXPECT_EQ(outcome.data->toString(), "stored");
      // Once for /old and once for the redirected request to /new.
      EXPECT_EQ(made, 2);
      EXPECT_EQ(server.lastRequest().path, "/new");
      EXPECT_EQ(server.lastRequest().body, "streamed body");
    } else {
      // The fetcher has no provider to make the body again: the redirect is not sent bodiless.
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code, platform::net::kURLErrorRequestBodyStreamExhausted);
      EXPECT_EQ(server.requestCount(), before + 1);
    }
  }
}

}  // namespace
