#include "platform/net/TLSLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "platform/dispatch/RunLoop.h"
#include "platform/net/URLErrors.h"
#include "platform/net/URLSession.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "testing/TestCertificates.h"

namespace platform::net {
namespace {

using zvtest::LoopbackServer;
using zvtest::Reply;

// Runs a data task on the main run loop; answers its error, or nothing when it succeeded.
OptionalError fetchForTLSTest(const std::shared_ptr<URLSession>& session, const std::string& url) {
  bool done = false;
  OptionalError failure;
  session
      ->dataTaskWithRequest(*URLRequest::fromString(url),
                            [&](std::optional<Data>, ResponsePtr, OptionalError error) {
                              failure = error;
                              done = true;
                            })
      ->resume();
  if (!RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds))
    return makeURLError(kURLErrorTimedOut, url);
  return failure;
}

// What a fresh process sees: plain HTTP leaves the TLS library unprepared, and secure transfers
// afterwards check servers as always. Answers what went wrong, empty when nothing did.
std::string plainHTTPThenTLSInAFreshProcess() {
  zvtest::TempHome home;
  const auto& certs = zvtest::TestCertificates::shared();
  URLSessionConfiguration configuration;
  configuration.trustAnchorsPEM = {certs.caCertificatePEM()};
  auto session =
      URLSession::sessionWithConfiguration(configuration, nullptr, DispatchQueue::main());
  if (!TLSLibrary::setUpHeldBack()) return "libcurl started with the TLS set-up made";

  LoopbackServer plain;
  plain.on("GET", "/", Reply::text("plain"));
  if (auto error = fetchForTLSTest(session, plain.url("/"))) return "http: " + error->toString();
  if (!TLSLibrary::setUpHeldBack()) return "a plain HTTP transfer prepared the TLS library";

  // TLS spoken to a plain server fails, but the library is prepared before it starts.
  if (!fetchForTLSTest(session, "https://127.0.0.1:" + std::to_string(plain.port()) + "/"))
    return "https to a plain server succeeded";
  if (TLSLibrary::setUpHeldBack()) return "an https transfer left the TLS set-up held back";

  LoopbackServer::Options options;
  options.tls = true;
  LoopbackServer secure(options);
  secure.on("GET", "/", Reply::text("secure"));
  if (auto error = fetchForTLSTest(session, secure.localhostURL("/")))
    return "https with the test CA trusted: " + error->toString();
  auto untrusted =
      fetchForTLSTest(URLSession::sessionWithConfiguration({}, nullptr, DispatchQueue::main()),
                      secure.localhostURL("/"));
  if (!untrusted || untrusted->code != kURLErrorServerCertificateUntrusted)
    return "a server the session does not trust was accepted or failed otherwise";
  return "";
}

TEST(TLSLibraryTest, PlainHTTPLeavesTheTLSSetUpToTheFirstSecureTransfer) {
  // A process of its own: earlier tests of this one prepared the TLS library long ago.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string problem = plainHTTPThenTLSInAFreshProcess();
        std::cerr << problem;
        std::_Exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::net
