/*
 * Drives URLSession against loopback servers in the same process and checks both ends: what the
 * handler or delegate is given, and what the server saw. The fixture's sessions deliver on the
 * main queue, so handlers can write to a test's locals without a lock, but they run only while the
 * test turns the main run loop. Many tests go through fetch(), which starts one data task, lets
 * the test act on it while it runs, and returns its outcome. Tests about time-outs move a fake
 * clock by hand, and first wait until the server has the request, so that nothing depends on real
 * time.
 */
#include "platform/net/URLSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Environment.h"
#include "platform/home/Sandbox.h"
#include "platform/net/InputStream.h"
#include "platform/net/NetworkLinkMonitor.h"
#include "platform/net/SessionEngine.h"
#include "platform/net/URLErrors.h"
#include "platform/net/UnfinishedTasks.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/HeldPort.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

using zvtest::LoopbackServer;
using zvtest::Reply;

// What a handler was given. fetch() fills it in one assignment on the main thread, so once done is
// true the other fields are set too.
struct Outcome {
  bool done = false;
  bool onMainThread = false;
  std::optional<Data> data;
  ResponsePtr response;
  OptionalError error;
};

// Reports one link state for good, so that a case can be offline whatever the network of the
// machine running it.
class FixedLink : public NetworkLinkMonitor {
 public:
  explicit FixedLink(NetworkStatus status) : status_(status) {}
  NetworkStatus linkStatus() const override { return status_; }

 private:
  NetworkStatus status_;
};

class URLSessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<URLSession> makeSession(URLSessionConfiguration configuration = {},
                                          std::shared_ptr<URLSessionDelegate> delegate = nullptr) {
    // Delivery on the main queue lets a test decide when handlers run: none does until the test
    // turns the run loop.
    return URLSession::sessionWithConfiguration(std::move(configuration), std::move(delegate),
                                                DispatchQueue::main());
  }

  // The URL must be one that parses, as the result is dereferenced without a check.
  static URLRequest request(const std::string& url) { return *URLRequest::fromString(url); }

  // Runs a data task to its end on the main run loop.
  Outcome fetch(const std::shared_ptr<URLSession>& session, const URLRequest& request,
                const std::function<void(URLSessionTask&)>& whileRunning = {}) {
    Outcome outcome;
    auto task = session->dataTaskWithRequest(
        request, [&](std::optional<Data> data, ResponsePtr response, OptionalError error) {
          outcome = {true, RunLoop::isMainThread(), std::move(data), response, error};
        });
    task->resume();
    // Runs on the main thread after resume() and before the loop is turned, so the handler cannot
    // have run yet unless whileRunning turns the loop itself.
    if (whileRunning) whileRunning(*task);
    bool done = RunLoop::main().runUntil([&] { return outcome.done; }, zvtest::kHangSeconds);
    EXPECT_TRUE(done);
    if (!done) {
      // The completion writes into this frame: end the task before the frame goes away.
      task->cancel();
      // A cancelled task still calls its handler once, so this wait ends as soon as that call has
      // been made.
      RunLoop::main().runUntil([&] { return outcome.done; }, zvtest::kHangSeconds);
    }
    return outcome;
  }

  zvtest::TempHome home_;
};

// A body sent from a file streams only a regular file: a FIFO in its place (which would hold
// the network thread at the open) or a folder is an error at once.
TEST(FileInputStreamTest, StreamsOnlyARegularFileAndNeverWaitsForAFifo) {
  zvtest::TempHome home;
  const std::string dir = home.path() + "/";
  zvtest::writeFile(dir + "file", "body");
  // Nobody opens the other end, so an ordinary blocking open for reading would wait here for good.
  ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir + "folder");
  struct Case {
    const char* name;
    int error;  // 0: streamed
  };
  for (const Case& c :
       {Case{"file", 0}, Case{"fifo", EINVAL}, Case{"folder", EISDIR}, Case{"absent", ENOENT}}) {
    SCOPED_TRACE(c.name);
    FileInputStream stream(dir + c.name);
    // The error is there right after construction, before anything is read. That lets a caller
    // refuse the body without starting to send it.
    EXPECT_EQ(stream.error() ? stream.error()->code : 0, c.error);
    std::uint8_t buffer[16];
    const long n = stream.read(buffer, sizeof buffer);
    if (c.error != 0) {
      // A stream with an error answers -1, not 0, which would look like the end of an empty body.
      EXPECT_EQ(n, -1);
      continue;
    }
    // The length is known from the file itself, four bytes for "body", and is the same after the
    // read.
    EXPECT_EQ(stream.length(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n)),
              "body");
  }
}

TEST_F(URLSessionTest, GetReturnsBodyStatusAndHeadersOnTheMainQueue) {
  LoopbackServer server;
  Reply reply = Reply::json(R"({"a":1})");
  reply.headers.emplace_back("X-Trace", "abc");
  server.on("GET", "/v1/items", reply);
  URLSessionConfiguration configuration;
  configuration.HTTPAdditionalHeaders.set("X-Client", "zorvik");
  // Set on the session and, as "accept", on the request: the server must get one Accept field,
  // with the request's value, although the two names differ in case.
  configuration.HTTPAdditionalHeaders.set("Accept", "text/plain");
  auto session = makeSession(configuration);
  URLRequest req = request(server.url("/v1/items?q=a%20b"));
  req.setValue("application/json", "accept");
  // The value holds a line break followed by text in the form of another field. The break must go
  // and the rest stay one value, or the server would read a header nobody set.
  req.setValue("evil\r\nX-Injected: 1", "X-Note");

  Outcome outcome = fetch(session, req);
  ASSERT_FALSE(outcome.error) << outcome.error->toString();
  EXPECT_TRUE(outcome.onMainThread);
  EXPECT_EQ(outcome.data->toString(), R"({"a":1})");
  EXPECT_EQ(outcome.response->statusCode(), 200);
  // Sent as X-Trace and looked up as x-TRACE, since HTTP field names are the same in any case.
  EXPECT_EQ(outcome.response->valueForHTTPHeaderField("x-TRACE"), "abc");
  EXPECT_EQ(outcome.response->MIMEType(), "application/json");

  auto seen = server.lastRequest();
  // The query arrives as it was written: neither decoded to a space nor encoded again to %2520.
  EXPECT_EQ(seen.query, "q=a%20b");
  EXPECT_EQ(seen.header("X-Client"), "zorvik");
  EXPECT_EQ(seen.header("Accept"), "application/json");  // the request's own field wins
  EXPECT_EQ(seen.header("X-Note"), "evilX-Injected: 1");
  EXPECT_FALSE(seen.hasHeader("X-Injected"));
}

// A started task is on its way until its handler has returned; one never started is not, nor,
// counted from a mark, one started before it.
TEST_F(URLSessionTest, StartedTasksCountAsUnfinishedUntilTheirHandlerReturns) {
  LoopbackServer server;
  server.on("GET", "/a", Reply::text("a"));
  auto session = makeSession();
  // The list is shared by the whole process, so counts are compared with this value and not with
  // 0.
  const std::size_t before = unfinishedTaskCount();
  auto handler = [](std::optional<Data>, ResponsePtr, OptionalError) {};
  // Kept in a variable so that it is alive, and not merely gone, while the counts are taken.
  auto idle = session->dataTaskWithRequest(request(server.url("/a")), handler);
  std::optional<std::size_t> inHandler;
  auto task = session->dataTaskWithRequest(
      request(server.url("/a")),
      [&](std::optional<Data>, ResponsePtr, OptionalError) { inHandler = unfinishedTaskCount(); });
  task->resume();
  // Exact although the transfer runs on another thread: the task counts until its handler has
  // returned, and the handler needs the main loop, which has not turned since resume().
  EXPECT_EQ(unfinishedTaskCount(), before + 1);
  // Counted from a mark, only what started after it is on its way.
  const auto mark = taskStartMark();
  // The task that is still running started before the mark and so does not count from it.
  EXPECT_EQ(unfinishedTaskCount(mark), 0u);
  bool laterAnswered = false;
  auto later = session->dataTaskWithRequest(
      request(server.url("/a")),
      [&](std::optional<Data>, ResponsePtr, OptionalError) { laterAnswered = true; });
  later->resume();
  EXPECT_EQ(unfinishedTaskCount(mark), 1u);
  EXPECT_EQ(unfinishedTaskCount(), before + 2);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return inHandler.has_value() && laterAnswered; },
                                       zvtest::kHangSeconds));
  // Not an exact number, because `later` may have ended already or still be on its way when this
  // handler runs.
  EXPECT_GE(*inHandler, before + 1);
  // runUntil can stop as soon as both handlers have set their values. Draining runs what is still
  // queued behind them, so that both tasks have left the list before the counts are taken.
  RunLoop::main().drain();
  EXPECT_EQ(unfinishedTaskCount(), before);
  EXPECT_EQ(unfinishedTaskCount(mark), 0u);
}

TEST_F(URLSessionTest, HTTPErrorStatusIsAResponseNotAFailure) {
  LoopbackServer server;
  auto session = makeSession();
  // No reply is set up for this path, so the server answers 404 by itself.
  Outcome outcome = fetch(session, request(server.url("/missing")));
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.response->statusCode(), 404);
}

TEST_F(URLSessionTest, FailuresCarryThePlatformCodesAndTheFailingURL) {
  LoopbackServer server;
  Reply held = Reply::text("late");
  // The server takes the request and keeps the reply until releaseHeldReplies(), so the task is
  // surely still running when the clock is moved or the cancel comes.
  held.hold = true;
  server.on("GET", "/held", held);
  Reply drop;
  drop.dropConnection = true;
  server.on("GET", "/drop", drop);
  // A port nothing listens on: bind one, then stop it.
  std::string closedURL;
  {
    LoopbackServer gone;
    closedURL = gone.url("/x");
  }
  zvtest::FakeClockScope clock;
  // Requests the server had seen before the current case started; read before the task runs, so
  // a request that arrives before the check is still counted.
  std::size_t seenBefore = 0;
  struct Case {
    const char* name;
    std::string url;
    std::int64_t code;
    std::function<void(URLSessionTask&)> whileRunning;
    NetworkStatus link = NetworkStatus::ReachableViaWiFi;
  };
  // Plain HTTP is let through to the loopback server and refused for another host. The .invalid
  // names are reserved and never resolve, so these cases cannot reach a real server even if the
  // refusal did not come.
  std::vector<Case> cases = {
      {"cannot connect", closedURL, kURLErrorCannotConnectToHost, {}},
      {"connection lost", server.url("/drop"), kURLErrorNetworkConnectionLost, {}},
      {"timed out on the clock", server.url("/held"), kURLErrorTimedOut,
       [&](URLSessionTask&) {
         // The request has to be at the server first: time that passes before the transfer has
         // begun would not count towards its time-out.
         ASSERT_TRUE(server.waitForRequests(seenBefore + 1));
         // No time-out is set on the request, so the default one must have run out after 61
         // seconds.
         clock.clock().advance(61);
       }},
      {"cancelled", server.url("/held"), kURLErrorCancelled,
       [&](URLSessionTask& task) {
         // Cancelling before the request was sent would test a task that had not yet begun its
         // transfer.
         ASSERT_TRUE(server.waitForRequests(seenBefore + 1));
         task.cancel();
       }},
      {"plain HTTP to another host",
       "http://catalogue.invalid/api",
       kURLErrorAppTransportSecurityRequiresSecureConnection,
       {}},
      {"offline",
       "https://catalogue.invalid/api",
       kURLErrorNotConnectedToInternet,
       {},
       NetworkStatus::NotReachable},
      {"unsupported scheme", "ftp://127.0.0.1/file", kURLErrorUnsupportedURL, {}},
      {"a file of the device", "file:///etc/hostname", kURLErrorUnsupportedURL, {}},
  };
  auto session = makeSession();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentScope environment;
    // Set anew for each case, so that the offline link of one does not carry over to the next.
    environment.setNetworkLink(std::make_shared<FixedLink>(c.link));
    seenBefore = server.requestCount();
    Outcome outcome = fetch(session, request(c.url), c.whileRunning);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kURLErrorDomain);
    EXPECT_EQ(outcome.error->code, c.code);
    // The error names the URL exactly as the caller wrote it, also when nothing was ever sent.
    EXPECT_EQ(outcome.error->userInfo[kURLErrorFailingURLStringErrorKey].stringOr(""), c.url);
    EXPECT_FALSE(outcome.data);
  }
  // The timed-out and the cancelled case each left a reply waiting in the server; both are let go
  // before it is destroyed.
  server.releaseHeldReplies();
}

TEST_F(URLSessionTest, RedirectsAreFollowedButNeverDowngradedOrLeakCredentials) {
  LoopbackServer plain;
  plain.on("GET", "/final", Reply::text("landed"));
  plain.on("GET", "/moved", Reply::redirect("/final", 302));
  plain.on("POST", "/moved", Reply::redirect("/final", 302));
  // Same server under another host name: another origin.
  plain.on("GET", "/elsewhere", Reply::redirect(plain.localhostURL("/final"), 307));
  LoopbackServer::Options tls;
  tls.tls = true;
  LoopbackServer secure(tls);
  secure.on("GET", "/down", Reply::redirect(plain.url("/final"), 302));

  URLSessionConfiguration configuration;
  // The TLS server's certificate comes from the test CA. Without this anchor the last case would
  // already fail at the certificate and never see the redirect.
  configuration.trustAnchorsPEM = {zvtest::TestCertificates::shared().caCertificatePEM()};
  auto session = makeSession(configuration);

  Outcome moved = fetch(session, request(plain.url("/moved")));
  ASSERT_FALSE(moved.error);
  EXPECT_EQ(moved.data->toString(), "landed");
  // The response carries the URL of the last request, not the one first asked for.
  EXPECT_EQ(moved.response->url().absoluteString(), plain.url("/final"));
  EXPECT_EQ(plain.lastRequest().method, "GET");

  // A body is never dropped by following: the redirect is the answer.
  URLRequest post = request(plain.url("/moved"));
  post.setHTTPMethod("POST");
  post.setHTTPBody(Data::fromString("x=1"));
  std::size_t sent = plain.requestCount();
  Outcome kept = fetch(session, post);
  ASSERT_FALSE(kept.error);
  EXPECT_EQ(kept.response->statusCode(), 302);
  // One more request, not two: /final was not asked for. A caller that gets a 302 for a POST has
  // to decide for itself whether to send the body there.
  EXPECT_EQ(plain.requestCount(), sent + 1);

  URLRequest withToken = request(plain.url("/elsewhere"));
  withToken.setValue("Bearer secret", "Authorization");
  withToken.setValue("k1", "X-Vovudivirez-API-Key");
  withToken.setValue("t1", "X-VOVUDIVIREZ-DEVELOPER-TOKEN");
  withToken.setValue("c1", "Cookie");
  withToken.setValue("en", "Accept-Language");
  Outcome crossed = fetch(session, withToken);
  ASSERT_FALSE(crossed.error);
  // The last two requests are the two steps of this redirect: the one before last went to the
  // origin the caller named and must still carry the credentials.
  const auto first = plain.requests()[plain.requestCount() - 2];
  EXPECT_EQ(first.header("Authorization"), "Bearer secret");
  EXPECT_EQ(first.header("X-Vovudivirez-API-Key"), "k1");
  // The caller's own key fields count as credentials just like Authorization and Cookie. A field
  // that is none, such as Accept-Language, must survive the change of host.
  for (const char* credential :
       {"Authorization", "X-Vovudivirez-API-Key", "X-VOVUDIVIREZ-DEVELOPER-TOKEN", "Cookie"})
    EXPECT_FALSE(plain.lastRequest().hasHeader(credential)) << credential;
  EXPECT_EQ(plain.lastRequest().header("Accept-Language"), "en");

  // The same scheme is refused when a caller asks for it directly; a redirect must not be a way
  // around that.
  plain.on("GET", "/local", Reply::redirect("file:///etc/hostname", 302));
  Outcome local = fetch(session, request(plain.url("/local")));
  ASSERT_TRUE(local.error);
  EXPECT_EQ(local.error->code, kURLErrorUnsupportedURL);
  EXPECT_FALSE(local.data);

  std::size_t before = plain.requestCount();
  Outcome down = fetch(session, request(secure.localhostURL("/down")));
  ASSERT_TRUE(down.error);
  EXPECT_EQ(down.error->code, kURLErrorAppTransportSecurityRequiresSecureConnection);
  // The request to the plain server was never sent, so the refusal came before the step from https
  // to http and not after it.
  EXPECT_EQ(plain.requestCount(), before);
}

// Decides on trust at once on the network thread, or, asked as a challenge about the task, on
// the delegate queue.
class TrustDelegate : public URLSessionDelegate {
 public:
  TrustDelegate(TrustDisposition answer, bool asChallenge)
      : answer_(answer), asChallenge_(asChallenge) {}
  // True in both modes; wantsTaskChallenges() below moves the question from evaluateServerTrust to
  // didReceiveChallenge.
  bool handlesServerTrust() const override { return true; }
  bool wantsTaskChallenges() const override { return asChallenge_; }
  TrustDisposition evaluateServerTrust(URLSession&, const ServerTrust& trust) override {
    seen = trust;
    return answer_;
  }
  void didReceiveChallenge(URLSessionTask& task, const URLAuthenticationChallenge& challenge,
                           ChallengeAnswer answer) override {
    seen = challenge.protectionSpace.serverTrust;
    space = challenge.protectionSpace;
    onDelegateQueue = RunLoop::isMainThread();
    taskState = task.state();
    using Disposition = URLSessionAuthChallengeDisposition;
    // The same answer in the terms of a challenge. Only UseCredential brings a credential along;
    // the other two pass none.
    switch (answer_) {
      case TrustDisposition::UseCredential:
        return answer(Disposition::UseCredential, URLCredential::forTrust());
      case TrustDisposition::PerformDefaultHandling:
        return answer(Disposition::PerformDefaultHandling, std::nullopt);
      case TrustDisposition::CancelChallenge:
        return answer(Disposition::CancelAuthenticationChallenge, std::nullopt);
    }
  }
  // Written on the network thread when trust is evaluated at once, so a test reads it only after
  // the task has ended.
  std::optional<ServerTrust> seen;
  std::optional<URLProtectionSpace> space;
  bool onDelegateQueue = false;
  // Starts with a value the test does not expect, so that a state never filled in cannot pass for
  // Running.
  URLSessionTaskState taskState = URLSessionTaskState::Completed;

 private:
  TrustDisposition answer_;
  bool asChallenge_;
};

TEST_F(URLSessionTest, CertificatesAreCheckedUnlessTheDelegateDecides) {
  const auto& certs = zvtest::TestCertificates::shared();
  struct Case {
    const char* name;
    std::optional<zvtest::TestIdentity> identity;
    std::optional<TrustDisposition> delegateAnswer;
    std::optional<std::int64_t> code;
  };
  // No identity means the server's usual certificate, no delegate answer means a session without a
  // delegate, and no code means that the request succeeds.
  std::vector<Case> cases = {
      {"trusted localhost", std::nullopt, std::nullopt, std::nullopt},
      {"wrong host", certs.issue({"elsewhere.test"}), std::nullopt,
       kURLErrorServerCertificateUntrusted},
      {"self-signed", zvtest::TestCertificates::selfSigned({"localhost"}), std::nullopt,
       kURLErrorServerCertificateUntrusted},
      {"pin refused", std::nullopt, TrustDisposition::CancelChallenge, kURLErrorCancelled},
      {"self-signed accepted by the delegate", zvtest::TestCertificates::selfSigned({"localhost"}),
       TrustDisposition::UseCredential, std::nullopt},
      {"default handling through the delegate", certs.issue({"elsewhere.test"}),
       TrustDisposition::PerformDefaultHandling, kURLErrorServerCertificateUntrusted},
  };
  for (const auto& c : cases)
    for (bool asChallenge : {false, true}) {
      // Without a delegate there is nobody to challenge, so such a case runs once. The six cases
      // make nine runs: three without a delegate, and three with one in both modes.
      if (asChallenge && !c.delegateAnswer) continue;
      SCOPED_TRACE(std::string(c.name) + (asChallenge ? " as a challenge" : ""));
      LoopbackServer::Options options;
      options.tls = true;
      options.identity = c.identity;
      LoopbackServer server(options);
      server.on("GET", "/hello", Reply::text("hi"));
      URLSessionConfiguration configuration;
      // The test CA is an anchor in every case, so "wrong host" can fail only for its name, and
      // "self-signed" because it does not lead to that CA.
      configuration.trustAnchorsPEM = {certs.caCertificatePEM()};
      std::shared_ptr<TrustDelegate> delegate;
      if (c.delegateAnswer)
        delegate = std::make_shared<TrustDelegate>(*c.delegateAnswer, asChallenge);
      auto session = makeSession(configuration, delegate);
      // Asked for by name, as the certificates are issued for localhost and the delegate is
      // expected to be told that host.
      Outcome outcome = fetch(session, request(server.localhostURL("/hello")));
      if (c.code) {
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, *c.code);
      } else {
        ASSERT_FALSE(outcome.error) << outcome.error->toString();
        EXPECT_EQ(outcome.data->toString(), "hi");
      }
      if (delegate) {
        ASSERT_TRUE(delegate->seen);
        EXPECT_EQ(delegate->seen->host, "localhost");
        EXPECT_FALSE(delegate->seen->certificateChain.empty());
      }
      if (asChallenge) {
        ASSERT_TRUE(delegate->space);
        EXPECT_TRUE(delegate->onDelegateQueue);
        // While it waits for the answer the task is neither suspended nor ended.
        EXPECT_EQ(delegate->taskState, URLSessionTaskState::Running);
        EXPECT_EQ(delegate->space->authenticationMethod, kURLAuthenticationMethodServerTrust);
        EXPECT_EQ(delegate->space->host, "localhost");
        // The port is the server's real one, so a delegate can tell two servers on the same host
        // apart.
        EXPECT_EQ(delegate->space->port, server.port());
        EXPECT_EQ(delegate->space->protocol, "https");
      }
    }
}

TEST_F(URLSessionTest, PinningAgainstAnchorsAcceptsOnlyTheirChains) {
  const auto& certs = zvtest::TestCertificates::shared();
  // A CA made just for this test. A certificate that is sound in itself must still be refused when
  // this is the only anchor.
  zvtest::TestCertificates otherCA;
  LoopbackServer::Options options;
  options.tls = true;
  LoopbackServer server(options);
  server.on("GET", "/", Reply::text("ok"));
  struct Case {
    const char* name;
    std::string anchor;
    bool accepted;
  };
  std::vector<Case> cases = {{"own CA", certs.caCertificatePEM(), true},
                             {"another CA", otherCA.caCertificatePEM(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    URLSessionConfiguration configuration;
    configuration.trustAnchorsPEM = {c.anchor};
    // With the system's roots left out the given anchor is the only one, so nothing else can make
    // the first case pass.
    configuration.trustsSystemRoots = false;
    Outcome outcome = fetch(makeSession(configuration), request(server.localhostURL("/")));
    EXPECT_EQ(!outcome.error, c.accepted);
  }
}

// Pins the way the kits do: the server's chain must lead to one of a fixed set of roots.
class PinningDelegate : public URLSessionDelegate {
 public:
  explicit PinningDelegate(std::string rootPEM) : root_(Data::fromString(rootPEM)) {}
  bool handlesServerTrust() const override { return true; }
  TrustDisposition evaluateServerTrust(URLSession&, const ServerTrust& trust) override {
    // This answer takes the place of the session's own check, so the evaluation has to cover the
    // host name too: in the test below a chain to the right root with another name is refused.
    return trust.evaluateWithAnchors({root_}) ? TrustDisposition::UseCredential
                                              : TrustDisposition::CancelChallenge;
  }

 private:
  Data root_;
};

TEST_F(URLSessionTest, DelegatePinsRootsWithServerTrust) {
  const auto& certs = zvtest::TestCertificates::shared();
  zvtest::TestCertificates otherCA;
  struct Case {
    const char* name;
    std::string pinnedRoot;
    std::optional<zvtest::TestIdentity> identity;
    std::optional<std::int64_t> code;
  };
  // Both refusals end in kURLErrorCancelled and not in an untrusted certificate, because the
  // delegate's answer is what ends the task.
  std::vector<Case> cases = {
      {"pinned root", certs.caCertificatePEM(), std::nullopt, std::nullopt},
      {"pinned root, wrong name", certs.caCertificatePEM(), certs.issue({"elsewhere.test"}),
       kURLErrorCancelled},
      {"other root", otherCA.caCertificatePEM(), std::nullopt, kURLErrorCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer::Options options;
    options.tls = true;
    options.identity = c.identity;
    LoopbackServer server(options);
    server.on("GET", "/", Reply::text("ok"));
    // The configuration names no anchors, so the session does not know the test CA. The first case
    // can pass only because the delegate accepts it.
    auto session = makeSession({}, std::make_shared<PinningDelegate>(c.pinnedRoot));
    Outcome outcome = fetch(session, request(server.localhostURL("/")));
    if (c.code) {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code, *c.code);
    } else {
      EXPECT_FALSE(outcome.error) << outcome.error->toString();
    }
  }
}

// Writes down the calls whose order matters and only adds up the bytes, since the number of pieces
// a body arrives in is not fixed. It does not ask for the decision on a response, so responses
// come through didReceiveResponse with nothing to answer.
class RecordingDelegate : public URLSessionDelegate {
 public:
  void didReceiveResponse(URLSessionDataTask&, const HTTPURLResponse& response) override {
    events.push_back("response " + std::to_string(response.statusCode()));
  }
  void didReceiveData(URLSessionDataTask&, const Data& data) override { bytes += data.size(); }
  void didWriteData(URLSessionDownloadTask&, std::int64_t, std::int64_t total,
                    std::int64_t expected) override {
    lastWritten = total;
    lastExpected = expected;
  }
  void didFinishDownloadingToURL(URLSessionDownloadTask&, const URL& location) override {
    std::error_code ec;
    // Measured inside the call, while the file is there. With the error code a missing file gives
    // the largest possible number instead of an exception, which no size check would accept.
    downloadedSize = std::filesystem::file_size(location.path(), ec);
    downloadedPath = location.path();
    events.push_back("finished");
  }
  void didCompleteWithError(URLSessionTask&, const OptionalError& error) override {
    events.push_back(error ? "failed" : "complete");
  }
  void didResumeAtOffset(URLSessionDownloadTask&, std::int64_t offset,
                         std::int64_t expected) override {
    events.push_back("resumed at " + std::to_string(offset) + " of " + std::to_string(expected));
  }
  std::vector<std::string> events;
  std::size_t bytes = 0;
  std::int64_t lastWritten = 0, lastExpected = 0;
  std::uintmax_t downloadedSize = 0;
  std::string downloadedPath;
};

TEST_F(URLSessionTest, DelegateSeesTheDataAndDownloadEventsInOrder) {
  LoopbackServer server;
  Reply big;
  // Three mebibytes and seven bytes: not a whole number of round buffers, so a lost last piece
  // would show in the total.
  big.generatedBodySize = 3 * 1024 * 1024 + 7;
  server.on("GET", "/big", big);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = makeSession({}, delegate);

  session->dataTaskWithURL(*URL::fromString(server.url("/big")))->resume();
  // Data calls add no event, so the second event is the end of the task.
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return delegate->events.size() == 2; }, zvtest::kHangSeconds));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"response 200", "complete"}));
  EXPECT_EQ(delegate->bytes, *big.generatedBodySize);

  delegate->events.clear();
  session->downloadTaskWithURL(*URL::fromString(server.url("/big")))->resume();
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return delegate->events.size() == 2; }, zvtest::kHangSeconds));
  // A download reports no response to the delegate; the finished file comes first, and the
  // completion must follow it.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"finished", "complete"}));
  EXPECT_EQ(delegate->downloadedSize, *big.generatedBodySize);
  // The running total of the last didWriteData call has to reach the full size, so progress does
  // not stop short of the end.
  EXPECT_EQ(delegate->lastWritten, static_cast<std::int64_t>(*big.generatedBodySize));
  EXPECT_EQ(delegate->lastExpected, static_cast<std::int64_t>(*big.generatedBodySize));
  EXPECT_TRUE(delegate->downloadedPath.rfind(home_.path(), 0) == 0);
  // The size above was read during the callback, so the file existed then and was removed after
  // it.
  EXPECT_FALSE(std::filesystem::exists(delegate->downloadedPath));
}

TEST_F(URLSessionTest, DownloadHandsOverAFileAndRemovesIt) {
  LoopbackServer server;
  server.on("GET", "/tone.m4r", Reply::text("RINGTONE"));
  auto session = makeSession();
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::int64_t> code;
    // The failure reason the error names.
    std::string reason = {};
    // A file stands where the downloads go (last: it stays).
    bool folderBlocked = false;
  };
  std::vector<Case> cases = {
      {"remote file", server.url("/tone.m4r"), std::nullopt},
      {"a file of the device is never copied",
       URL::fileURLWithPath(home_.path() + "/secret.txt").absoluteString(),
       kURLErrorUnsupportedURL},
      {"a file that cannot be written says why", server.url("/tone.m4r"),
       kURLErrorCannotWriteToFile, "Not a directory", true},
  };
  {
    // The file exists and can be read, so the second case fails because of its URL scheme and not
    // because there is nothing to open.
    std::ofstream secret(home_.path() + "/secret.txt");
    secret << "SECRET";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folderBlocked) {
      const std::string folder = Sandbox::tmp() + "/" + SessionEngine::kDownloadFolder;
      // Earlier cases may have made the folder. It has to go before a plain file can take its
      // name, and every path below that file then fails with "Not a directory".
      std::filesystem::remove_all(folder);
      zvtest::writeFile(folder, "not a folder");
    }
    bool done = false;
    std::string contents, path;
    OptionalError error;
    auto task = session->downloadTaskWithRequest(
        request(c.url), [&](std::optional<URL> location, ResponsePtr, OptionalError e) {
          done = true;
          error = e;
          // After a failure there is no file to read, and the checks below look at the error
          // alone.
          if (!location) return;
          path = location->path();
          std::ifstream in(path);
          std::getline(in, contents);
        });
    task->resume();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
    if (c.code) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, *c.code);
      EXPECT_EQ(error->localizedFailureReason().value_or(""), c.reason);
    } else {
      ASSERT_FALSE(error) << error->toString();
      EXPECT_EQ(contents, "RINGTONE");
      // The handler has returned by now. It read the file without moving it, so nothing may be
      // left at the path.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST_F(URLSessionTest, RepliesOverTheLimitFailAfterDecodingAndLeaveNoFile) {
  // 65536 bytes. /big is four times as long, while /fits has exactly this length and must pass:
  // the limit is the largest size allowed.
  constexpr std::uint64_t kLimit = 64 * 1024;
  LoopbackServer server;
  Reply big;
  big.generatedBodySize = 4 * kLimit;
  server.on("GET", "/big", big);
  Reply fits;
  fits.generatedBodySize = kLimit;
  server.on("GET", "/fits", fits);
  // A few kilobytes on the wire that decode to far more than the limit.
  Reply bomb = Reply::text(Compression::gzip(std::string(64 * kLimit, '\0'))->toString());
  bomb.headers.emplace_back("Content-Encoding", "gzip");
  // If the compressed body were over the limit itself, the case would pass without anything having
  // been decoded. It unpacks to 64 times the limit, which is 4 MiB.
  ASSERT_LT(bomb.body.size(), kLimit);
  server.on("GET", "/bomb", bomb);

  URLSessionConfiguration configuration;
  configuration.maximumResponseBodyLength = kLimit;
  auto session = makeSession(configuration);
  const std::string downloads = Sandbox::tmp() + "/" + SessionEngine::kDownloadFolder;
  struct Case {
    const char* path;
    bool download;
    std::optional<std::int64_t> code;
  };
  // Each path is fetched as data and as a download, since one collects the body in memory and the
  // other writes it to a file, and both must stop at the limit.
  std::vector<Case> cases = {
      {"/big", false, kURLErrorDataLengthExceedsMaximum},
      {"/bomb", false, kURLErrorDataLengthExceedsMaximum},
      {"/big", true, kURLErrorDataLengthExceedsMaximum},
      {"/bomb", true, kURLErrorDataLengthExceedsMaximum},
      {"/fits", true, std::nullopt},
      {"/fits", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.download ? " download" : " data"));
    OptionalError error;
    std::uint64_t size = 0;
    if (c.download) {
      bool done = false;
      session
          ->downloadTaskWithRequest(request(server.url(c.path)),
                                    [&](std::optional<URL> location, ResponsePtr, OptionalError e) {
                                      done = true;
                                      error = e;
                                      // The size is taken inside the handler, before the file is
                                      // removed.
                                      if (location)
                                        size = std::filesystem::file_size(location->path());
                                    })
          ->resume();
      ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
    } else {
      Outcome outcome = fetch(session, request(server.url(c.path)));
      error = outcome.error;
      if (outcome.data) size = outcome.data->size();
    }
    if (c.code) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, *c.code);
      // The message names the limit in digits, here 65536, so that a log shows which bound was
      // hit.
      EXPECT_NE(error->localizedDescription().find(std::to_string(kLimit)), std::string::npos);
    } else {
      ASSERT_FALSE(error) << error->toString();
      EXPECT_EQ(size, kLimit);
    }
    std::error_code ec;
    // Also true when the folder was never made, as a data case leaves it: the call then reports an
    // error code, and that counts as no file left.
    EXPECT_TRUE(std::filesystem::is_empty(downloads, ec) || ec);
  }
}

// A file of `size` generated bytes with the validator "v1": a request for a range of it with
// that validator gets the rest (unless `honourRange` is off); a request without a range stalls
// after `stallAfter` bytes.
Reply resumableFileReply(const zvtest::RecordedRequest& req, std::uint64_t size,
                         std::uint64_t stallAfter, bool honourRange = true) {
  Reply reply;
  reply.headers.emplace_back("ETag", "\"v1\"");
  std::string range = req.header("Range");
  // The rest is sent only when the validator still matches. Otherwise the whole file goes out, as
  // HTTP asks of If-Range, so a client can never join two versions of a file.
  if (honourRange && range.rfind("bytes=", 0) == 0 && req.header("If-Range") == "\"v1\"") {
    // Skips the six characters of "bytes=" and reads up to the dash, so "bytes=300000-" gives
    // 300000.
    std::uint64_t from = std::stoull(range.substr(6));
    reply.status = 206;
    reply.generatedBodyStart = from;
    reply.generatedBodySize = size - from;
    // The last position is inclusive. For a file of 1048576 bytes resumed at 300000, 748576 bytes
    // follow and the field reads bytes 300000-1048575/1048576.
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                    std::to_string(size - 1) + "/" +
                                                    std::to_string(size));
  } else {
    reply.generatedBodySize = size;
    // Only a first request stalls. A request with a range that is not honoured gets the whole file
    // to its end, so that a resumed download can finish.
    if (range.empty()) reply.stallAfterBytes = stallAfter;
  }
  return reply;
}

TEST_F(URLSessionTest, CancelledDownloadResumesWhereItStopped) {
  constexpr std::uint64_t kSize = 1 << 20, kFirst = 300'000;
  LoopbackServer server;
  server.on("GET", "/big.bin", [&](const zvtest::RecordedRequest& req) {
    return resumableFileReply(req, kSize, kFirst);
  });
  auto session = makeSession();
  OptionalError firstError;
  bool firstDone = false;
  auto task = session->downloadTaskWithRequest(
      request(server.url("/big.bin")), [&](std::optional<URL>, ResponsePtr, OptionalError e) {
        firstDone = true;
        firstError = e;
      });
  task->resume();
  // The server stops after 300000 bytes, so the count comes to rest there and the place to resume
  // from is known exactly.
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] { return task->countOfBytesReceived() == static_cast<std::int64_t>(kFirst); },
      zvtest::kHangSeconds));
  std::optional<Data> resumeData;
  bool handed = false;
  task->cancelByProducingResumeData([&](std::optional<Data> data) {
    handed = true;
    resumeData = data;
  });
  // Two separate calls are due, one with the resume data and one that ends the task as cancelled;
  // the test does not rely on which comes first.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return handed && firstDone; }, zvtest::kHangSeconds));
  server.releaseHeldReplies();
  ASSERT_TRUE(resumeData);
  ASSERT_TRUE(firstError);
  EXPECT_EQ(firstError->code, kURLErrorCancelled);
  // The cancellation error carries the same data, so code that has only the completion handler can
  // resume as well.
  EXPECT_EQ(*firstError->userInfo[kURLSessionDownloadTaskResumeData].data(), *resumeData);

  struct Case {
    const char* name;
    Data resumeData;
    std::optional<std::int64_t> code;
  };
  // Well-formed resume data that names a file the session did not write. It must be refused, not
  // taken as a partial download to go on with.
  std::string outside = R"({"url":")" + server.url("/big.bin") +
                        R"(","file":"/etc/passwd","received":10,"validator":"x"})";
  std::vector<Case> cases = {
      {"resume", *resumeData, std::nullopt},
      {"foreign file", Data::fromString(outside), kURLErrorCannotOpenFile},
      {"garbage", Data::fromString("{]"), kURLErrorCannotOpenFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool done = false;
    std::string contents;
    OptionalError error;
    session
        ->downloadTaskWithResumeData(
            c.resumeData,
            [&](std::optional<URL> location, ResponsePtr, OptionalError e) {
              done = true;
              error = e;
              if (!location) return;
              std::ifstream in(location->path(), std::ios::binary);
              contents.assign(std::istreambuf_iterator<char>(in), {});
            })
        ->resume();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
    // A refused resume still ends through the handler with an error; the task is made and started
    // like any other.
    if (c.code) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, *c.code);
      continue;
    }
    ASSERT_FALSE(error) << error->toString();
    ASSERT_EQ(contents.size(), kSize);
    // Looks at both ends and at both sides of the join. Byte 299999 must be 'l' (299999 % 26 = 11)
    // and byte 300000 'm'; a gap or an overlap would shift the letters after it.
    for (std::uint64_t i : {std::uint64_t{0}, kFirst - 1, kFirst, kSize - 1})
      EXPECT_EQ(contents[i], static_cast<char>('a' + i % 26)) << i;
    // The range starts at the first missing byte, as counting begins at 0, and has no end, so the
    // server sends all that is left.
    EXPECT_EQ(server.lastRequest().header("Range"), "bytes=300000-");
  }
}

TEST_F(URLSessionTest, AResumedDownloadTellsTheDelegateWhereItsFileGoesOn) {
  constexpr std::int64_t kSize = 100'000, kFirst = 30'000;
  LoopbackServer server;
  // Set by the test while the reply function may read it on another thread.
  std::atomic<bool> honourRange = true;
  server.on("GET", "/file.bin", [&](const zvtest::RecordedRequest& req) {
    return resumableFileReply(req, kSize, kFirst, honourRange);
  });
  for (bool honour : {true, false}) {
    SCOPED_TRACE(honour ? "the rest" : "the whole file again");
    honourRange = honour;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = makeSession({}, delegate);
    auto first = session->downloadTaskWithRequest(request(server.url("/file.bin")));
    first->resume();
    // The first download stalls at 30000 bytes, which fixes the offset the delegate is to hear of.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return first->countOfBytesReceived() == kFirst; },
                                         zvtest::kHangSeconds));
    std::optional<Data> resumeData;
    first->cancelByProducingResumeData([&](std::optional<Data> data) { resumeData = data; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->events.size() == 1; },
                                         zvtest::kHangSeconds));
    server.releaseHeldReplies();
    ASSERT_TRUE(resumeData);
    // Clears the cancelled download's failure, so that the next wait counts only the three events
    // of the resumed one.
    delegate->events.clear();
    session->downloadTaskWithResumeData(*resumeData)->resume();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->events.size() == 3; },
                                         zvtest::kHangSeconds));
    // If the server sends the whole file after all, the part already there cannot be used. The
    // delegate then hears offset 0, still ahead of the finished file.
    std::string resumed = honour ? "resumed at 30000 of 100000" : "resumed at 0 of 100000";
    EXPECT_EQ(delegate->events, (std::vector<std::string>{resumed, "finished", "complete"}));
    // 100000 in both turns: 30000 kept and 70000 fetched, or everything fetched again. Appending
    // the whole file to the old part would give 130000.
    EXPECT_EQ(delegate->downloadedSize, static_cast<std::uintmax_t>(kSize));
  }
}

TEST_F(URLSessionTest, UploadsStreamFromFileWithProgress) {
  LoopbackServer server;
  server.on("PUT", "/up", Reply::text("stored", 201));
  std::string path = home_.path() + "/body.bin";
  {
    std::ofstream out(path, std::ios::binary);
    // The bytes run from 0 to 250 and over again, so the body holds zeros and line breaks that
    // would cut it short if it were handled as text.
    for (int i = 0; i < 300'000; ++i) out.put(static_cast<char>(i % 251));
  }
  auto session = makeSession();
  URLRequest req = request(server.url("/up"));
  req.setHTTPMethod("PUT");
  bool done = false;
  std::int64_t progressSeen = 0;
  OptionalError error;
  auto task = session->uploadTaskWithRequest(
      req, path, [&](std::optional<Data>, ResponsePtr, OptionalError e) {
        done = true;
        error = e;
      });
  task->setUploadProgressHandler([&](URLSessionTask& t) { progressSeen = t.countOfBytesSent(); });
  task->resume();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
  ASSERT_FALSE(error);
  EXPECT_EQ(server.lastRequest().bodySize, 300'000u);
  // The length comes from the file and is sent ahead of the body, so the server knows the size
  // before the first byte.
  EXPECT_EQ(server.lastRequest().header("Content-Length"), "300000");
  // Progress calls are not queued one for each piece, so the handler may see only some of the
  // steps. The exact total is checked on the task itself.
  EXPECT_GT(progressSeen, 0);
  EXPECT_EQ(task->countOfBytesSent(), 300'000);
  EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
}

TEST_F(URLSessionTest, CookiesAreKeptOnlyWhenAsked) {
  LoopbackServer server;
  Reply setCookie = Reply::text("ok");
  setCookie.headers.emplace_back("Set-Cookie", "sid=42; Path=/");
  server.on("GET", "/login", setCookie);
  server.on("GET", "/me", Reply::text("me"));
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    URLSessionConfiguration configuration;
    configuration.HTTPShouldSetCookies = asked;
    auto session = makeSession(configuration);
    // What these two return does not matter; the check is on the Cookie field the server sees with
    // the second request.
    fetch(session, request(server.url("/login")));
    fetch(session, request(server.url("/me")));
    EXPECT_EQ(server.lastRequest().header("Cookie"), asked ? "sid=42" : "");
  }
}

TEST_F(URLSessionTest, SynchronousRequestBlocksOnlyItsCaller) {
  LoopbackServer server;
  server.on("POST", "/report", Reply::text("accepted", 202));
  URLRequest req = request(server.url("/report"));
  req.setHTTPMethod("POST");
  req.setHTTPBody(Data::fromString("crash"));
  // The main run loop does not turn during this call. If the result had to come through the main
  // queue, the call would never return.
  auto result = URLSession::sendSynchronousRequest(req);  // on the main thread
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.response->statusCode(), 202);
  EXPECT_EQ(result.data->toString(), "accepted");
  EXPECT_EQ(server.lastRequest().body, "crash");
}

// A task's answer hook runs where its transfer ends, before the outcome is queued: it is heard
// while the delegate queue (the main queue here, not run) holds the handler back, whatever the
// answer, and for a failure without one; a synchronous request's hook is heard before it returns.
TEST_F(URLSessionTest, TheAnswerHookIsHeardBeforeTheDelegateQueueRuns) {
  LoopbackServer server;
  server.on("POST", "/taken", Reply::text("taken", 202));
  server.on("POST", "/busy", Reply::text("busy", 503));
  // Keeps a port number for the whole test, so that no other server can take it; a connection to
  // it is refused, as the last case needs.
  const zvtest::HeldPort closed;
  ASSERT_NE(closed.port(), 0);
  struct Case {
    const char* name;
    std::string url;
    int status;  // 0: no answer
  };
  const Case cases[] = {
      {"accepted", server.url("/taken"), 202},
      {"not ready", server.url("/busy"), 503},
      {"refused connection", "http://127.0.0.1:" + std::to_string(closed.port()) + "/", 0},
  };
  // Filled by the hook on the network thread and read by the test under the mutex. Each hook holds
  // a share in it, so it outlives the test's frame if a failed check leaves the test early.
  struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    bool hook = false;
    int status = 0;
    bool failed = false;
    bool onMainThread = false;
  };
  const auto hookOf = [](const std::shared_ptr<Heard>& heard) {
    return [heard](const ResponsePtr& response, const OptionalError& error) {
      std::lock_guard lock(heard->mutex);
      heard->hook = true;
      heard->status = response ? response->statusCode() : 0;
      heard->failed = error.has_value();
      heard->onMainThread = RunLoop::isMainThread();
      heard->changed.notify_all();
    };
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    URLRequest upload = request(c.url);
    upload.setHTTPMethod("POST");
    auto heard = std::make_shared<Heard>();
    bool handled = false;
    // The session is not kept here: the task holds it until it completes.
    auto task = makeSession()->uploadTaskWithRequest(
        upload, Data::fromString("report"),
        [&](std::optional<Data>, ResponsePtr, OptionalError) { handled = true; });
    // Set before resume(), because the transfer may end, and the hook be due, at any moment after
    // it.
    task->setAnswerHook(hookOf(heard));
    task->resume();
    {
      std::unique_lock lock(heard->mutex);
      // Blocks the main thread on purpose instead of turning its run loop. The main queue stands
      // still meanwhile, so the hook can only have been called from elsewhere.
      ASSERT_TRUE(heard->changed.wait_for(lock, zvtest::kHangLimit, [&] { return heard->hook; }));
      EXPECT_EQ(heard->status, c.status);
      // A 503 is an answer, so the hook gets a response and no error; only the refused connection
      // counts as a failure.
      EXPECT_EQ(heard->failed, c.status == 0);
      EXPECT_FALSE(heard->onMainThread);
    }
    // Needs no lock: `handled` is written on the main queue, and that has not run yet.
    EXPECT_FALSE(handled);
    // The handler writes to a local of this turn, so it must have run before the turn ends.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return handled; }, zvtest::kHangSeconds));
  }
  URLRequest synchronous = request(server.url("/taken"));
  synchronous.setHTTPMethod("POST");
  auto heard = std::make_shared<Heard>();
  auto result = URLSession::sendSynchronousRequest(synchronous, hookOf(heard));
  ASSERT_TRUE(result.response);
  std::lock_guard lock(heard->mutex);
  EXPECT_TRUE(heard->hook);
  EXPECT_EQ(heard->status, 202);
}

TEST_F(URLSessionTest, SuspendedTransferDoesNotTimeOut) {
  LoopbackServer server;
  Reply held = Reply::text("finally");
  held.hold = true;
  server.on("GET", "/slow", held);
  zvtest::FakeClockScope clock;
  auto session = makeSession();
  // A transfer left running beside it times out once the network thread has seen the clock move.
  OptionalError besideError;
  bool besideDone = false;
  auto beside = session->dataTaskWithRequest(
      request(server.url("/slow")), [&](std::optional<Data>, ResponsePtr, OptionalError error) {
        besideError = error;
        besideDone = true;
      });
  Outcome outcome = fetch(session, request(server.url("/slow")), [&](URLSessionTask& task) {
    beside->resume();
    // Its own request and the one beside it. Both transfers must be under way before the clock
    // moves.
    ASSERT_TRUE(server.waitForRequests(2));
    task.suspend();
    EXPECT_EQ(task.state(), URLSessionTaskState::Suspended);
    // Ten minutes, far more than the time-out that ends the transfer beside it.
    clock.clock().advance(600);
    // Waiting here matters: if the task were resumed before the network thread had looked at the
    // clock, the test would pass without the suspended time ever having been weighed.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return besideDone; }, zvtest::kHangSeconds));
    ASSERT_TRUE(besideError);
    EXPECT_EQ(besideError->code, kURLErrorTimedOut);
    // Resumed before the reply is let go, so the ten minutes must not be counted against the
    // transfer afterwards either.
    task.resume();
    server.releaseHeldReplies();
  });
  ASSERT_FALSE(outcome.error) << outcome.error->toString();
  EXPECT_EQ(outcome.data->toString(), "finally");
}

TEST_F(URLSessionTest, ARequestsDeadlineEndsATransferThatKeepsProgressing) {
  LoopbackServer server;
  // The reply starts only when the test lets it, then stalls after a few bytes: one drip.
  std::promise<void> drip;
  // The reply function captures this by copy, which a plain future would not allow, as it can only
  // be moved.
  std::shared_future<void> dripped = drip.get_future().share();
  server.on("GET", "/drip", [dripped](const zvtest::RecordedRequest&) {
    dripped.wait();
    Reply reply;
    reply.generatedBodySize = 100;
    reply.stallAfterBytes = 10;
    return reply;
  });
  zvtest::FakeClockScope clock;
  auto session = makeSession();
  URLRequest dripping = request(server.url("/drip"));
  // The first limit is for time without progress, the second for the whole transfer. The test
  // stays below 10 seconds between bytes and goes past 15 in all, so only the second can end the
  // task.
  dripping.setTimeoutInterval(10);
  dripping.setTimeoutIntervalForResource(15);
  Outcome outcome = fetch(session, dripping, [&](URLSessionTask& task) {
    ASSERT_TRUE(server.waitForRequests(1));
    clock.clock().advance(8);
    drip.set_value();
    // The ten bytes must have been received before the clock moves again, because they start the
    // count without progress anew. Otherwise 16 idle seconds would pass and the first limit would
    // end the task.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return task.countOfBytesReceived() >= 10; },
                                         zvtest::kHangSeconds));
    // Eight seconds after the drip but sixteen after the start: only the deadline has passed.
    clock.clock().advance(8);
  });
  server.releaseHeldReplies();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, kURLErrorTimedOut);
}

TEST_F(URLSessionTest, SuspendedTaskWaitsAndInvalidationCancels) {
  LoopbackServer server;
  server.on("GET", "/a", Reply::text("a"));
  auto session = makeSession();
  Outcome outcome;
  auto task = session->dataTaskWithRequest(
      request(server.url("/a")), [&](std::optional<Data>, ResponsePtr, OptionalError error) {
        outcome.done = true;
        outcome.error = error;
      });
  EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
  session->invalidateAndCancel();
  // The session is already invalidated, so this may only bring the cancellation to the handler;
  // the request count of 0 below shows that nothing was sent.
  task->resume();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return outcome.done; }, zvtest::kHangSeconds));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, kURLErrorCancelled);
  EXPECT_EQ(server.requestCount(), 0u);
}

// Threads of this process with the given name.
int threadsNamed(const std::string& name) {
  int count = 0;
  std::error_code ec;
  // Linux keeps a folder for each thread here, with its name in the file comm, cut to 15
  // characters. If the listing cannot be opened, the loop has no entries and the count is 0.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    // A thread that ends between the listing and the read gives no line and is not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST_F(URLSessionTest, SessionsShareOneNetworkThreadAndEachOthersIdleConnections) {
  LoopbackServer server;
  server.on("GET", "/a", Reply::text("a"));
  // An earlier test in this process may have started the thread already, so the difference is
  // checked and not the number.
  const int threadsBefore = threadsNamed("URLSession");
  std::vector<std::shared_ptr<URLSession>> sessions;
  // Each fetch ends before the next session starts, so the connection is idle and can be taken
  // over.
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(makeSession());
    Outcome outcome = fetch(sessions.back(), request(server.url("/a")));
    ASSERT_FALSE(outcome.error) << outcome.error->toString();
  }
  EXPECT_EQ(server.connectionCount(), 1u);
  // The shared thread, if no earlier session started it.
  EXPECT_LE(threadsNamed("URLSession") - threadsBefore, 1);

  // A session that keeps cookies itself has connections of its own, and its cookies stay in it.
  Reply setCookie = Reply::text("set");
  setCookie.headers.emplace_back("Set-Cookie", "jar=one; Path=/");
  server.on("GET", "/set", setCookie);
  URLSessionConfiguration keepsCookies;
  keepsCookies.HTTPShouldSetCookies = true;
  auto jar = makeSession(keepsCookies);
  auto otherJar = makeSession(keepsCookies);
  ASSERT_FALSE(fetch(jar, request(server.url("/set"))).error);
  ASSERT_FALSE(fetch(jar, request(server.url("/a"))).error);
  EXPECT_EQ(server.lastRequest().header("Cookie"), "jar=one");
  // Set up just like the first jar, yet it must send no cookie: equal settings do not make two
  // sessions share what they keep.
  ASSERT_FALSE(fetch(otherJar, request(server.url("/a"))).error);
  EXPECT_FALSE(server.lastRequest().hasHeader("Cookie"));
  ASSERT_FALSE(fetch(sessions[0], request(server.url("/a"))).error);
  EXPECT_FALSE(server.lastRequest().hasHeader("Cookie"));
  // One connection for the three plain sessions and one for each of the two that keep cookies. The
  // last fetch went over the shared one again.
  EXPECT_EQ(server.connectionCount(), 3u);
}

TEST_F(URLSessionTest, AServerTrustedInOneSessionsOwnWayIsNotTrustedByAnotherThroughIt) {
  LoopbackServer::Options options;
  options.tls = true;
  LoopbackServer server(options);
  server.on("GET", "/hello", Reply::text("hi"));
  const URLRequest hello = request(server.localhostURL("/hello"));

  // Extra roots on top of the system's, then none: the second session may not ride on the
  // first one's connection or TLS session.
  URLSessionConfiguration withAnchors;
  withAnchors.trustAnchorsPEM = {zvtest::TestCertificates::shared().caCertificatePEM()};
  auto anchored = makeSession(withAnchors);
  ASSERT_FALSE(fetch(anchored, hello).error);
  // This session does not know the test CA. On the connection left open by the first one there
  // would be no handshake, so no check, and the request would succeed.
  Outcome plain = fetch(makeSession(), hello);
  ASSERT_TRUE(plain.error);
  EXPECT_EQ(plain.error->code, kURLErrorServerCertificateUntrusted);

  // A delegate that accepts, then one that refuses: the second is asked and its answer holds.
  for (bool asChallenge : {false, true}) {
    SCOPED_TRACE(asChallenge ? "as a challenge" : "evaluated at once");
    auto accepting = std::make_shared<TrustDelegate>(TrustDisposition::UseCredential, asChallenge);
    ASSERT_FALSE(fetch(makeSession({}, accepting), hello).error);
    auto refusing = std::make_shared<TrustDelegate>(TrustDisposition::CancelChallenge, asChallenge);
    Outcome refused = fetch(makeSession({}, refusing), hello);
    // That the delegate was asked at all shows a new handshake; over a reused connection the
    // question would not come up.
    EXPECT_TRUE(refusing->seen);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, kURLErrorCancelled);
  }
}

TEST_F(URLSessionTest, ConnectionLimitHoldsPerSessionAndHost) {
  LoopbackServer server;
  Reply held = Reply::text("first");
  held.hold = true;
  // Serves one request, ahead of the reply set for the same path below: the first /slow is held
  // and the second gets "second".
  server.enqueue("GET", "/slow", held);
  server.on("GET", "/slow", Reply::text("second"));
  server.on("GET", "/other", Reply::text("other"));
  URLSessionConfiguration oneAtATime;
  oneAtATime.HTTPMaximumConnectionsPerHost = 1;
  auto session = makeSession(oneAtATime);
  std::vector<std::string> bodies;
  // Both tasks are resumed, but with one connection allowed the second has to wait inside the
  // session until the first has ended.
  for (int i = 0; i < 2; ++i)
    session
        ->dataTaskWithRequest(request(server.url("/slow")),
                              [&](std::optional<Data> data, ResponsePtr, OptionalError error) {
                                bodies.push_back(error ? error->toString() : data->toString());
                              })
        ->resume();
  ASSERT_TRUE(server.waitForRequests(1));
  // Another session is not held up by this one's limit.
  ASSERT_FALSE(fetch(makeSession(oneAtATime), request(server.url("/other"))).error);
  auto requests = server.requests();
  // The first /slow and the other session's request. Had the second /slow been sent in spite of
  // the limit, it would be in this list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/other");
  server.releaseHeldReplies();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return bodies.size() == 2; }, zvtest::kHangSeconds));
  // The order is certain, since the second request goes out only after the held reply has been let
  // go and the first task is through.
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(server.requestCount(), 3u);
}

}  // namespace
}  // namespace platform::net
