/*
 * Exercises the session managers and serializers against a loopback HTTP server, checking both
 * what the server received and what the caller was told. Most requests write their result into a
 * CallOutcome on the test's stack while the test spins the main run loop until that outcome is
 * done. Routes must be registered before the request is sent, and outcomes must outlive their
 * calls because the closures hold them by reference. The upload and download tests also work on
 * real files below the fixture's temporary home.
 */
#include "platform/net/HTTPSessionManager.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/net/URLErrors.h"
#include "platform/net/UnfinishedTasks.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

using zvtest::LoopbackServer;
using zvtest::RecordedRequest;
using zvtest::Reply;

// What one call reported. The waits poll done, so object and error mean nothing until it is true;
// after that, an empty error marks success.
struct CallOutcome {
  bool done = false;
  bool onMain = false;
  Value object;
  OptionalError error;
};

// gtest builds a new fixture for each test, so routes, recorded requests and files do not carry
// over from one test to the next.
class HTTPSessionManagerTest : public ::testing::Test {
 protected:
  // The closure replaces the whole outcome at once, which also clears any error left from an
  // earlier call.
  HTTPSessionManager::Success succeed(CallOutcome& outcome) {
    return [&outcome](URLSessionDataTask*, const Value& object) {
      outcome = {true, RunLoop::isMainThread(), object, std::nullopt};
    };
  }
  // Resets object to a default Value, so nothing from an earlier success stays beside the error.
  HTTPSessionManager::Failure fail(CallOutcome& outcome) {
    return [&outcome](URLSessionDataTask*, const Error& error) {
      outcome = {true, RunLoop::isMainThread(), Value(), error};
    };
  }
  // Runs the main loop instead of blocking, since completions meant for the main thread could not
  // run on a blocked one. A timeout records a fatal failure but returns only from this helper, so
  // the caller's next line still runs.
  void wait(const CallOutcome& outcome, double seconds = zvtest::kHangSeconds) {
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return outcome.done; }, seconds));
  }

  zvtest::TempHome home_;
  LoopbackServer server_;
};

TEST_F(HTTPSessionManagerTest, SerializersShapeQueryFormAndJSONRequests) {
  // One route answers GET, DELETE and POST alike, so the cases differ only in what the client
  // sends.
  server_.on("*", "/api/v3/ringtones/top", Reply::json(R"({"success":true})"));
  // The base has no trailing slash, yet "ringtones/top" must land below /api/v3; plain relative
  // URL resolution would replace "v3".
  auto manager = std::make_shared<HTTPSessionManager>(URL::fromString(server_.url("/api/v3")));
  manager->requestSerializer()->setValue("312", "version");
  // offset is a string and limit a number. The form encoding writes both bare and sorted by key,
  // while the JSON body keeps "0" quoted, 50 unquoted and the order given here.
  Value params = Value::map({{"offset", "0"}, {"limit", 50}, {"q", "a b&c"}});
  struct Case {
    const char* name;
    std::function<void(CallOutcome&)> call;
    std::string method, query, contentType, body;
  };
  // The value "a b&c" must become a%20b%26c: the space is %20 rather than a plus sign, and the
  // escaped ampersand cannot pass for a separator between pairs. GET and DELETE put the pairs in
  // the query and send no body, while the form POST sends the same text as its body with an empty
  // query.
  std::vector<Case> cases = {
      {"GET query",
       [&](CallOutcome& o) { manager->GET("ringtones/top", params, nullptr, succeed(o), fail(o)); },
       "GET", "limit=50&offset=0&q=a%20b%26c", "", ""},
      {"DELETE query",
       [&](CallOutcome& o) {
         manager->DELETE("ringtones/top", Value::map({{"id", 7}}), succeed(o), fail(o));
       },
       "DELETE", "id=7", "", ""},
      {"POST form",
       [&](CallOutcome& o) {
         manager->POST("ringtones/top", params, nullptr, succeed(o), fail(o));
       },
       "POST", "", "application/x-www-form-urlencoded", "limit=50&offset=0&q=a%20b%26c"},
      {"POST JSON",
       [&](CallOutcome& o) {
         // JSON encoding is set on a second manager, leaving the shared one on forms. This pointer
         // is gone when the lambda returns, so the request must finish without its caller holding
         // the manager.
         auto json = std::make_shared<HTTPSessionManager>(URL::fromString(server_.url("/api/v3/")));
         json->setRequestSerializer(JSONRequestSerializer::serializer());
         // The absolute URL must be used as it stands; appending it to the base would give a
         // different path.
         json->POST(server_.url("/api/v3/ringtones/top"), params, nullptr, succeed(o), fail(o));
       },
       "POST", "", "application/json", R"({"offset":"0","limit":50,"q":"a b&c"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallOutcome outcome;
    c.call(outcome);
    wait(outcome);
    ASSERT_FALSE(outcome.error) << outcome.error->toString();
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(outcome.object["success"].boolOr(false), true);
    // Read after the wait, so the last request recorded is the one this case sent.
    RecordedRequest seen = server_.lastRequest();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, "/api/v3/ringtones/top");
    EXPECT_EQ(seen.query, c.query);
    EXPECT_EQ(seen.header("Content-Type"), c.contentType);
    EXPECT_EQ(seen.body, c.body);
  }
  // Request 0 is the GET case, sent by the manager whose serializer was given this header.
  EXPECT_EQ(server_.requests()[0].header("version"), "312");
}

TEST_F(HTTPSessionManagerTest, QueryStringsNestAndSortLikeForms) {
  struct Case {
    Value parameters;
    std::string query;
  };
  // Nested maps become user[age] and lists repeat tags[] once per item, with the brackets
  // percent-encoded. True is written as 1, null leaves a bare key without an equals sign, and the
  // two UTF-8 bytes C3 A9 are escaped one by one. Pairs are sorted, so age comes before name
  // although name was given first, while list items keep their order.
  std::vector<Case> cases = {
      {Value::map({{"b", 2}, {"a", true}}), "a=1&b=2"},
      {Value::map({{"tags", Value::list({"x", "y z"})}}), "tags%5B%5D=x&tags%5B%5D=y%20z"},
      {Value::map({{"user", Value::map({{"name", "Ann"}, {"age", 3}})}}),
       "user%5Bage%5D=3&user%5Bname%5D=Ann"},
      {Value::map({{"empty", nullptr}, {"u", "\xC3\xA9/?"}}), "empty&u=%C3%A9%2F%3F"},
  };
  for (const auto& c : cases) EXPECT_EQ(HTTPRequestSerializer::queryString(c.parameters), c.query);
}

TEST_F(HTTPSessionManagerTest, ErrorStatusesAndBadJSONFail) {
  server_.on("GET", "/gone", Reply::json(R"({"message":"no such ringtone"})", 404));
  server_.on("GET", "/broken", Reply::json("{not json"));
  // A 204 without a body must count as success with a null object, not as corrupt JSON.
  server_.on("GET", "/empty", Reply::text("", 204));
  // Valid JSON with two items, one more than the limit of 1 given to this path's reader below.
  server_.on("GET", "/long", Reply::json(R"({"items":[1,2]})"));
  auto manager = HTTPSessionManager::manager();
  // An empty code means the call must succeed; domain is then not compared.
  struct Case {
    std::string path;
    std::optional<std::int64_t> code;
    std::string domain;
    std::shared_ptr<HTTPResponseSerializer> serializer;
  };
  std::vector<Case> cases = {
      {"/gone", kURLErrorBadServerResponse, kURLErrorDomain, nullptr},
      {"/broken", kJSONReadCorruptError, kJSONErrorDomain, nullptr},
      {"/empty", std::nullopt, "", nullptr},
      // A list longer than its reader takes.
      {"/long", kJSONReadCorruptError, kJSONErrorDomain,
       JSONResponseSerializer::serializer("items", {[](std::size_t, Value) {}, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CallOutcome outcome;
    // Taken before the request starts, so the failures of earlier rows are not mistaken for this
    // one's.
    const auto mark = taskStartMark();
    manager->GET(server_.url(c.path), Value(), nullptr, succeed(outcome), fail(outcome),
                 c.serializer);
    wait(outcome);
    // A reply its reader refuses fails the task, as a failed transfer does.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return unfinishedTaskCount(mark) == 0; },
                                         zvtest::kHangSeconds));
    // Read only once the unfinished count is zero, because the caller's closure having run does
    // not prove that the task's own end is recorded.
    auto taskFailure = lastTaskFailure(mark);
    if (!c.code) {
      EXPECT_FALSE(outcome.error);
      EXPECT_TRUE(outcome.object.isNull());
      EXPECT_FALSE(taskFailure);
      continue;
    }
    ASSERT_TRUE(outcome.error);
    ASSERT_TRUE(taskFailure);
    EXPECT_EQ(taskFailure->error.code, *c.code);
    EXPECT_EQ(outcome.error->domain, c.domain);
    EXPECT_EQ(outcome.error->code, *c.code);
    // The failing URL must be attached to JSON errors as well as to the bad status.
    EXPECT_EQ(outcome.error->userInfo[kURLErrorFailingURLStringErrorKey].stringOr(""),
              server_.url(c.path));
  }
  // Fetches /gone again for details the table leaves out: userInfo must carry both the 404 and the
  // parsed JSON body, so that a caller can show the server's own message.
  CallOutcome gone;
  manager->GET(server_.url("/gone"), Value(), nullptr, succeed(gone), fail(gone));
  wait(gone);
  EXPECT_EQ(gone.error->userInfo[kURLErrorHTTPStatusCodeKey].intOr(0), 404);
  EXPECT_EQ(gone.error->userInfo[kJSONResponseErrorKey]["message"].stringOr(""),
            "no such ringtone");
}

TEST_F(HTTPSessionManagerTest, BadURLFailsWithoutATask) {
  CallOutcome outcome;
  // No request can be made from this string, so GET returns null, yet the caller must still hear
  // of it through the failure closure.
  auto task = HTTPSessionManager::manager()->GET("not a url", Value(), nullptr, succeed(outcome),
                                                 fail(outcome));
  EXPECT_EQ(task, nullptr);
  wait(outcome);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, kURLErrorBadURL);
}

// Hashes in blocks of 1 MiB, so a large file is not loaded whole. The loop ends on 0 and on -1
// alike, so a read that fails midway gives the digest of the bytes before it.
std::string sha256OfStream(InputStream& stream) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  std::vector<std::uint8_t> buffer(1 << 20);
  long n;
  while ((n = stream.read(buffer.data(), buffer.size())) > 0)
    EVP_DigestUpdate(md, buffer.data(), static_cast<size_t>(n));
  unsigned char digest[32];
  unsigned size = 0;
  EVP_DigestFinal_ex(md, digest, &size);
  EVP_MD_CTX_free(md);
  return Data(digest, size).hexString();
}

// Finds the line that starts with the field, colon included, and parses the number behind it; atol
// skips the padding and stops at the unit. Answers -1 when no line matches, which the check on the
// starting value turns into a test failure.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

TEST_F(HTTPSessionManagerTest, MultipartUploadStreamsALargeFileInFlatMemory) {
  LoopbackServer::Options options;
  // Only the first 64 KiB of the body are kept, since a 50 MiB copy in this process would distort
  // the memory measurement. Size and digest are still compared for the whole body.
  options.bodyRecordLimit = 64 * 1024;
  LoopbackServer server(options);
  server.on("POST", "/api/v3/ringtones", Reply::json(R"({"data":{"item_id":9}})"));
  std::string path = home_.path() + "/Documents/Artist - Title.m4r";
  std::filesystem::create_directories(home_.path() + "/Documents");
  constexpr std::size_t kSize = 50u << 20;
  {
    // The inner scope closes the file, so all 50 blocks of 1 MiB are flushed before the upload
    // measures its size.
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Since 7 is odd, the low byte runs through all 256 values (0, 7, 14 and so on) before
    // repeating, so bytes shifted by a few places change the digest.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    for (std::size_t written = 0; written < kSize; written += block.size()) out << block;
  }
  auto manager = std::make_shared<HTTPSessionManager>(URL::fromString(server.url("/")));
  manager->requestSerializer()->setValue("Bearer t0k", "Authorization");
  auto request = manager->requestSerializer()->multipartFormRequestWithMethod(
      "POST", server.url("/api/v3/ringtones"), Value::map({{"title", "Title"}}),
      [&](MultipartFormData& form) {
        return form.appendPartWithFileURL(path, "item", "Artist - Title.m4r", "audio/x-m4r");
      });
  ASSERT_TRUE(request.ok());

  // Peak resident memory is reset here and read after the upload.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Measured after the file is written and the request built, so neither counts as growth.
  long before = statusKiB("VmRSS:");
  CallOutcome outcome;
  auto uploader = std::make_shared<URLSessionManager>();
  uploader
      ->uploadTaskWithStreamedRequest(request.value(), nullptr,
                                      [&](ResponsePtr, Value object, OptionalError error) {
                                        outcome = {true, RunLoop::isMainThread(), object, error};
                                      })
      ->resume();
  uploader.reset();  // the running task keeps what it needs
  wait(outcome, 60);
  long peak = statusKiB("VmHWM:");
  ASSERT_FALSE(outcome.error) << outcome.error->toString();
  EXPECT_EQ(outcome.object["data"]["item_id"].intOr(0), 9);
  ASSERT_GT(before, 0);
  // The limit is 24 MiB, under half of the 50 MiB file, so holding the whole body in memory even
  // once would exceed it.
  EXPECT_LT(peak - before, 24 * 1024) << "KiB grown";

  RecordedRequest seen = server.lastRequest();
  EXPECT_EQ(seen.header("Authorization"), "Bearer t0k");
  std::string contentType = seen.header("Content-Type");
  ASSERT_EQ(contentType.rfind("multipart/form-data; boundary=", 0), 0u);
  // The boundary differs from form to form, so the expected body is rebuilt with the one received.
  // The prefix check above ensures that the first equals sign is the one right before it.
  MultipartFormData expected(contentType.substr(contentType.find('=') + 1));
  // The title must come first, as in the request: part order changes the bytes and so the digest.
  expected.appendPartWithFormData(Data::fromString("Title"), "title");
  ASSERT_FALSE(expected.appendPartWithFileURL(path, "item", "Artist - Title.m4r", "audio/x-m4r"));
  EXPECT_EQ(seen.bodySize, expected.contentLength());
  EXPECT_EQ(seen.bodySHA256, sha256OfStream(*expected.makeStream()));
  EXPECT_NE(seen.body.find("name=\"item\"; filename=\"Artist - Title.m4r\""), std::string::npos);
}

TEST_F(HTTPSessionManagerTest, MultipartPartsAreParsedAndNamesCannotBreakHeaders) {
  server_.on("POST", "/up", Reply::json("{}"));
  auto manager = HTTPSessionManager::manager();
  CallOutcome outcome;
  manager->POST(
      server_.url("/up"), Value::map({{"title", "T"}}),
      [](MultipartFormData& form) -> OptionalError {
        // The file name tries to close its quotes and start a header. The quote must arrive as %22
        // and the line break must vanish, leaving one file name in one part.
        form.appendPartWithFileData(Data::fromString("BYTES"), "item", "a\"b\r\nX-Evil: 1.m4r",
                                    "audio/x-m4r");
        return std::nullopt;
      },
      nullptr, succeed(outcome), fail(outcome));
  wait(outcome);
  ASSERT_FALSE(outcome.error);
  RecordedRequest seen = server_.lastRequest();
  ASSERT_EQ(seen.parts.size(), 2u);
  EXPECT_EQ(seen.part("title")->content, "T");
  EXPECT_EQ(seen.part("item")->content, "BYTES");
  EXPECT_EQ(seen.part("item")->filename, "a%22bX-Evil: 1.m4r");

  CallOutcome missing;
  auto task = manager->POST(
      server_.url("/up"), Value(),
      [&](MultipartFormData& form) {
        // The file does not exist, so the closure returns an error; POST must then make no task
        // and pass that error to the failure closure.
        return form.appendPartWithFileURL(home_.path() + "/none.m4r", "item", "n", "audio/x-m4r");
      },
      nullptr, succeed(missing), fail(missing));
  EXPECT_EQ(task, nullptr);
  wait(missing);
  ASSERT_TRUE(missing.error);
  // The code MultipartFormData gives when a file cannot be opened.
  EXPECT_EQ(missing.error->code, 260);
}

TEST_F(HTTPSessionManagerTest, DownloadMovesTheFileOnlyOnSuccessAndInsideTheHome) {
  server_.on("GET", "/tone.m4r", Reply::text("AUDIO"));
  server_.on("GET", "/expired.m4r", Reply::text("<html>expired</html>", 404));
  server_.on("GET", "/error.m4r", Reply::text("<html>oops</html>", 500));
  std::string documents = home_.path() + "/Documents";
  std::filesystem::create_directories(documents);
  struct Case {
    const char* name;
    std::string path;
    std::string target;
    std::optional<std::int64_t> code;
  };
  // A 404 and a 500 must give different codes, and neither error page may appear at its target.
  // The last case gets a good reply and fails only because its target lies outside the home.
  std::vector<Case> cases = {
      {"ok", "/tone.m4r", documents + "/tone.m4r", std::nullopt},
      {"missing remote file", "/expired.m4r", documents + "/expired.m4r",
       kURLErrorFileDoesNotExist},
      {"server error", "/error.m4r", documents + "/error.m4r", kURLErrorBadServerResponse},
      {"outside the home", "/tone.m4r", "/tmp/zorvik-escape.m4r", kURLErrorCannotCreateFile},
  };
  URLSessionManager manager;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool done = false;
    std::optional<URL> file;
    OptionalError error;
    manager
        .downloadTaskWithRequest(
            *URLRequest::fromString(server_.url(c.path)), nullptr,
            [&](const URL&, const HTTPURLResponse&) { return URL::fileURLWithPath(c.target); },
            [&](ResponsePtr, std::optional<URL> f, OptionalError e) {
              // A completion on another thread leaves done false, so the wait times out. On the
              // main thread the loop cannot poll done before file and error are stored too.
              done = RunLoop::isMainThread();
              file = f;
              error = e;
            })
        ->resume();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
    if (c.code) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, *c.code);
      EXPECT_FALSE(std::filesystem::exists(c.target));
      continue;
    }
    ASSERT_FALSE(error) << error->toString();
    ASSERT_TRUE(file);
    std::ifstream in(file->path());
    std::string contents;
    std::getline(in, contents);
    EXPECT_EQ(contents, "AUDIO");
  }
  // Temporary files go once the session's handlers are done with them.
  EXPECT_TRUE(RunLoop::main().runUntil(
      [&] { return std::filesystem::is_empty(home_.path() + "/tmp/URLSessionDownloads"); },
      zvtest::kHangSeconds));
}

TEST_F(HTTPSessionManagerTest, CompletionQueueCanBeChanged) {
  server_.on("GET", "/x", Reply::json("[1]"));
  auto manager = HTTPSessionManager::manager();
  manager->setCompletionQueue(DispatchQueue::serial("test completions"));
  // Atomic because the closure runs on the test queue while the main thread polls. The label is
  // written first, so it can be read once done is seen as true.
  std::atomic<bool> done{false};
  std::string label;
  manager->GET(
      server_.url("/x"), Value(), nullptr,
      [&](URLSessionDataTask*, const Value&) {
        label = DispatchQueue::currentLabel();
        done = true;
      },
      nullptr);
  // With no failure closure, a failed request shows up here as a timeout.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, zvtest::kHangSeconds));
  EXPECT_EQ(label, "test completions");
}

}  // namespace
}  // namespace platform::net
