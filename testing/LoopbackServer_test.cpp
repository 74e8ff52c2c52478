/*
 * Runs real httplib clients against a LoopbackServer and checks both what the client receives and
 * what the server recorded. Each test starts its own server on its own port, so scripts and
 * records do not carry over from one to the next. Between them they cover scripted and queued
 * replies, multipart parsing, cut bodies, generated and dropped replies, TLS identities and held
 * replies.
 */
#include "testing/LoopbackServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace zvtest {
namespace {

TEST(LoopbackServerTest, RecordsRequestsAndRepliesFromScript) {
  LoopbackServer server;
  server.on("POST", "/items", Reply::json(R"({"ok":true})", 201));
  httplib::Client client("127.0.0.1", server.port());
  auto created = client.Post("/items?a=1&b=x%20y", {{"X-Token", "t1"}}, "name=ring",
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, R"({"ok":true})");
  auto missing = client.Get("/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // The request answered with 404 is recorded too, which makes two.
  ASSERT_EQ(server.requestCount(), 2u);
  RecordedRequest first = server.requests()[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/items");
  EXPECT_EQ(first.query, "a=1&b=x%20y");
  EXPECT_EQ(first.param("b"), "x y");
  EXPECT_EQ(first.header("x-token"), "t1");
  EXPECT_EQ(first.body, "name=ring");
  EXPECT_EQ(first.bodySize, 9u);
  EXPECT_EQ(first.bodySHA256.size(), 64u);
  EXPECT_EQ(server.lastRequest().method, "GET");
}

TEST(LoopbackServerTest, QueuedRepliesComeFirstThenTheScript) {
  LoopbackServer server;
  // The two replies sit under different keys. GET finds the queued one under its own method;
  // DELETE has no key of its own and falls back to "*".
  server.on("*", "/x", Reply::text("steady"));
  server.enqueue("GET", "/x", Reply::text("once", 503));
  httplib::Client client("127.0.0.1", server.port());
  auto a = client.Get("/x");
  auto b = client.Delete("/x");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 503);
  EXPECT_EQ(b->body, "steady");
}

TEST(LoopbackServerTest, ParsesMultipartBodiesAndKeepsThemRaw) {
  LoopbackServer server;
  httplib::Client client("127.0.0.1", server.port());
  // The explicit length of 7 keeps the final NUL byte, and the line break inside the content
  // checks that parts end only at a delimiter.
  httplib::MultipartFormDataItems items = {
      {"title", "Song", "", ""},
      {"item", std::string("ab\r\ncd\0", 7), "tone.m4r", "audio/x-m4r"},
  };
  // Nothing is scripted, so the answer is a 404; the assertion asks only that a reply came.
  ASSERT_TRUE(client.Post("/upload", items));
  RecordedRequest rec = server.lastRequest();
  ASSERT_EQ(rec.parts.size(), 2u);
  EXPECT_EQ(rec.part("title")->content, "Song");
  EXPECT_EQ(rec.part("item")->filename, "tone.m4r");
  EXPECT_EQ(rec.part("item")->contentType, "audio/x-m4r");
  EXPECT_EQ(rec.part("item")->content, std::string("ab\r\ncd\0", 7));
  EXPECT_NE(rec.body.find("tone.m4r"), std::string::npos);
}

TEST(LoopbackServerTest, CutsLongBodiesButKeepsSizeAndDigest) {
  LoopbackServer::Options options;
  options.bodyRecordLimit = 4;
  LoopbackServer server(options);
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(client.Post("/b", "0123456789", "text/plain"));
  RecordedRequest rec = server.lastRequest();
  EXPECT_EQ(rec.body, "0123");
  EXPECT_TRUE(rec.bodyTruncated);
  EXPECT_EQ(rec.bodySize, 10u);
  // sha256("0123456789")
  EXPECT_EQ(rec.bodySHA256, "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882");
}

TEST(LoopbackServerTest, GeneratesLargeBodiesAndDropsConnections) {
  LoopbackServer server;
  Reply big;
  // More than one 65546-byte pattern block, so the body takes several provider calls and the
  // checks reach past the first seam.
  big.generatedBodySize = 100'000;
  server.on("GET", "/big", big);
  Reply drop;
  drop.dropConnection = true;
  server.on("GET", "/drop", drop);
  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Get("/big");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->body.size(), 100'000u);
  EXPECT_EQ(res->body.substr(0, 3), "abc");
  // 99999 % 26 is 3, so the last byte is 'd'.
  EXPECT_EQ(res->body[99'999], static_cast<char>('a' + 99'999 % 26));
  auto dropped = client.Get("/drop");
  // Passes whether the client reports an error or hands back fewer than the 1024 bytes announced.
  EXPECT_FALSE(dropped && dropped->body.size() == 1024);
}

struct TLSCase {
  const char* name;
  // A function, so a case's certificate is made when that case runs.
  std::function<TestIdentity()> identity;
  bool accepted;
};

TEST(LoopbackServerTest, ServesTLSThatOnlyTheTestCAVouchesFor) {
  const auto& certs = TestCertificates::shared();
  // The second case names a host other than the one the client asks for; the third has the right
  // names but signs itself.
  std::vector<TLSCase> cases = {
      {"localhost", [&] { return certs.localhostIdentity(); }, true},
      {"wrong host", [&] { return certs.issue({"elsewhere.test"}); }, false},
      {"self-signed", [] { return TestCertificates::selfSigned({"localhost", "127.0.0.1"}); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer::Options options;
    options.tls = true;
    options.identity = c.identity();
    LoopbackServer server(options);
    server.on("GET", "/hello", Reply::text("hi"));
    // Connects by name, not by address, so "localhost" is what the certificate is checked against.
    httplib::SSLClient client("localhost", server.port());
    BIO* bio = BIO_new_mem_buf(certs.caCertificatePEM().data(),
                               static_cast<int>(certs.caCertificatePEM().size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    // The store keeps its own reference to the certificate. The client takes over the store
    // itself, which is why it is not freed here.
    X509_free(ca);
    client.set_ca_cert_store(store);
    client.enable_server_certificate_verification(true);
    auto res = client.Get("/hello");
    EXPECT_EQ(static_cast<bool>(res), c.accepted);
    if (res) {
      EXPECT_EQ(res->body, "hi");
    }
  }
}

TEST(LoopbackServerTest, HeldRepliesWaitForRelease) {
  LoopbackServer server;
  Reply held = Reply::text("late");
  held.hold = true;
  server.on("GET", "/held", held);
  std::optional<std::string> body;
  // Get blocks until the release, so it needs a thread of its own.
  std::thread caller([&] {
    httplib::Client client("127.0.0.1", server.port());
    if (auto res = client.Get("/held")) body = res->body;
  });
  // Without this wait the release could come before the request is recorded; the reply would then
  // wait for another release and the join would not return.
  ASSERT_TRUE(server.waitForRequests(1));
  server.releaseHeldReplies();
  caller.join();
  // Read only after the join, so body needs no lock.
  EXPECT_EQ(body, "late");
}

}  // namespace
}  // namespace zvtest
