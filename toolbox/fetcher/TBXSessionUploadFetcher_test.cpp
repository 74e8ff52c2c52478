/*
 * Runs resumable uploads against a server on the loopback interface and compares what the server
 * recorded with what the fetcher reported. A fetcher first sends a start request, learns the
 * upload location from the reply, then sends chunks there, and asks for the server's offset when
 * it has lost track. The tests set a fault or a granularity on the endpoint, start the upload with
 * begin(), run() or runPassingWaits(), and then look at the commands, the chunks and the bytes
 * received. The endpoint's records add up within a test, so loops over cases note the counts
 * before each run. Completions arrive through the main run loop, which the tests must keep
 * turning.
 */
#include "toolbox/fetcher/TBXSessionUploadFetcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/Sandbox.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/ResumableUploadServer.h"
#include "testing/TempHome.h"
#include "toolbox/fetcher/TBXSessionFetcherService.h"

namespace {

using platform::Data;
using platform::OptionalError;
using platform::RunLoop;
using platform::URL;

// Letters that depend on the position: 'a', 'h', 'o', 'v', 'c' and so on. As 7 and 26 share no
// factor, all 26 letters appear before the pattern repeats, so most misplaced or lost ranges make
// the comparison fail.
std::string uploadBody(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}

// While done is false the completion has not run, and an empty error then says nothing about
// success.
struct UploadOutcome {
  bool done = false;
  std::optional<Data> data;
  OptionalError error;
};

class TBXSessionUploadFetcherTest : public ::testing::Test {
 protected:
  TBXSessionUploadFetcherTest() : server_(serverOptions()), uploads_(server_) {}

  // One case sends 25,000,000 bytes in a single request; the limit of 33,554,432 leaves room for
  // it. The function is static because the constructor calls it before any member exists.
  static zvtest::LoopbackServer::Options serverOptions() {
    zvtest::LoopbackServer::Options options;
    options.bodyRecordLimit = 32 * 1024 * 1024;
    return options;
  }

  std::shared_ptr<TBXSessionUploadFetcher> fetcherFor(std::int64_t chunkSize,
                                                      std::string method = "POST") {
    auto request = *platform::net::URLRequest::fromString(uploads_.startURL());
    request.setHTTPMethod(std::move(method));
    return TBXSessionUploadFetcher::uploadFetcherWithRequest(request, "audio/mp4", chunkSize);
  }

  // Starts the upload; the outcome fills in when the completion runs.
  std::shared_ptr<UploadOutcome> begin(const std::shared_ptr<TBXSessionUploadFetcher>& fetcher) {
    // The completion shares ownership of the outcome, so it can still write there if it runs after
    // the caller has let go of its copy.
    auto outcome = std::make_shared<UploadOutcome>();
    fetcher->beginFetchWithCompletionHandler([outcome](std::optional<Data> data, OptionalError e) {
      *outcome = {true, std::move(data), std::move(e)};
    });
    return outcome;
  }

  // ASSERT macros need a function returning void, so a timeout is recorded with EXPECT and the
  // outcome comes back with done still false.
  std::shared_ptr<UploadOutcome> run(const std::shared_ptr<TBXSessionUploadFetcher>& fetcher) {
    auto outcome = begin(fetcher);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return outcome->done; }, zvtest::kHangSeconds));
    return outcome;
  }

  // Runs the upload while the fake clock passes each wait between its requests at once (time
  // moves only while no request is on its way); stops an upload that has not ended after a
  // hundred steps.
  std::shared_ptr<UploadOutcome> runPassingWaits(
      const std::shared_ptr<TBXSessionUploadFetcher>& fetcher, zvtest::FakeClockScope& clock) {
    auto outcome = begin(fetcher);
    // A hundred steps of 8.5 seconds cover up to 850 seconds of fake time, while the real time
    // spent is just that of the requests.
    for (int i = 0; i < 100 && !outcome->done; ++i) {
      RunLoop::main().runUntil([&] { return outcome->done || !fetcher->fetcherInFlight(); },
                               zvtest::kHangSeconds);
      // Callbacks already queued may end the upload or start its next request, so they run before
      // the clock is touched and the state is checked again. Moving time under a request on its
      // way could make it time out. The second drain runs what the new time has made due.
      RunLoop::main().drain();
      if (!outcome->done && !fetcher->fetcherInFlight()) clock.advance(8.5);
      RunLoop::main().drain();
    }
    // Stopping does not call the completion, so done stays false and the caller's own check
    // reports the failure.
    if (!outcome->done) fetcher->stopFetching();
    return outcome;
  }

  zvtest::TempHome home_;
  zvtest::LoopbackServer server_;
  zvtest::ResumableUploadServer uploads_;
};

TEST_F(TBXSessionUploadFetcherTest, BodiesAreCutIntoChunksByTheChunkPlan) {
  using Chunks = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* name;
    bool fromFile;
    std::size_t size;
    std::int64_t chunkSize;
    std::int64_t granularity;
    Chunks chunks;
    const char* lastCommand;
  };
  // Chunks are pairs of offset and length. Data in memory is cut at 10,485,760 bytes even when the
  // chunk size is larger, which leaves 25,000,000 - 20,971,520 = 4,028,480 for the third; a file
  // is not cut that way. In the third case a cut at 1,000,000 would leave a tail of 2,000 bytes,
  // so it goes along with the first chunk. With a granularity of 262,144, a chunk size of
  // 1,000,000 is rounded down to 3 * 262,144 = 786,432, and the last chunk takes the remaining
  // 427,136.
  const Case cases[] = {
      {"memory, cut at 10 MiB",
       false,
       25'000'000,
       25'000'000,
       0,
       {{0, 10'485'760}, {10'485'760, 10'485'760}, {20'971'520, 4'028'480}},
       "upload, finalize"},
      {"a whole file from its start",
       true,
       25'000'000,
       25'000'000,
       0,
       {{0, 25'000'000}},
       "upload, finalize"},
      {"a tail under the closing margin",
       false,
       1'002'000,
       1'000'000,
       0,
       {{0, 1'002'000}},
       "upload, finalize"},
      {"granularity",
       true,
       2'000'000,
       1'000'000,
       262'144,
       {{0, 786'432}, {786'432, 786'432}, {1'572'864, 427'136}},
       "upload, finalize"},
      {"nothing to send", false, 0, 1'000, 0, {{0, 0}}, "finalize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The endpoint is shared by the cases, so a case without a granularity has to set it back to
    // 0.
    uploads_.setGranularity(c.granularity);
    const std::string body = uploadBody(c.size);
    auto fetcher = fetcherFor(c.chunkSize);
    std::string file;
    if (c.fromFile) {
      file = zvtest::writeFile(home_.path() + "/Documents/upload.bin", body);
      fetcher->setUploadFileURL(URL::fileURLWithPath(file));
    } else {
      fetcher->setUploadData(Data::fromString(body));
    }
    // The endpoint still lists the chunks of earlier cases; this count is used to cut them off
    // before the comparison.
    const std::size_t before = uploads_.chunks().size();
    auto outcome = run(fetcher);
    ASSERT_FALSE(outcome->error) << outcome->error->toString();
    EXPECT_EQ(outcome->data->toString(), "stored " + std::to_string(c.size));
    Chunks chunks = uploads_.chunks();
    chunks.erase(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(uploads_.commands().back(), c.lastCommand);
    EXPECT_TRUE(uploads_.received() == body);
    EXPECT_EQ(fetcher->uploadLocationURL(), std::nullopt);  // given up once final
    if (c.fromFile) {
      // Chunk files were removed as their fetchers ended; the upload's own file stays.
      EXPECT_TRUE(std::filesystem::exists(file));
      // rfind with position 0 can match nowhere but at the start of the name, so npos means that
      // the name does not begin with the prefix.
      for (const auto& entry : std::filesystem::directory_iterator(platform::Sandbox::tmp()))
        EXPECT_EQ(entry.path().filename().string().rfind("TBXUpload_temp_", 0), std::string::npos)
            << entry.path();
    }
  }
}

TEST_F(TBXSessionUploadFetcherTest, EachChunkCarriesItsOwnOffsetForARestore) {
  // A chunk cut short with its process is rebuilt from what its fetcher carries; it must name the
  // offset that chunk sends from, also when the server's answer to a query chose it.
  const std::string body = uploadBody(2'500'000);
  const std::string file = zvtest::writeFile(home_.path() + "/Documents/upload.bin", body);
  using Offsets = std::vector<std::pair<std::int64_t, std::string>>;
  struct Case {
    const char* name;
    bool resumed;
    Offsets carried;
  };
  // The server holds 300,000 bytes, which rounds down to 262,144. Chunks of 786,432 then start at
  // 262,144, 1,048,576 and 1,835,008. The pairs set the offset in the fetcher's metadata beside
  // the one in its request header, and the two must agree.
  const Case cases[] = {
      {"resumed at the server's size on the granularity",
       true,
       {{262'144, "262144"}, {1'048'576, "1048576"}, {1'835'008, "1835008"}}},
      {"chunks in a row", false, {{0, "0"}, {1'000'000, "1000000"}, {2'000'000, "2000000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Offsets carried;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto token = center.addObserverForName(
        kTBXSessionFetcherStartedNotification, nullptr, nullptr,
        [&carried](const platform::Notification& notification) {
          auto fetcher = notification.objectAs<TBXSessionFetcher>();
          auto metadata = fetcher ? fetcher->sessionIdentifierMetadata() : std::nullopt;
          // Start and query requests post this notification too; the chunk marker in the metadata
          // tells the chunks from them.
          if (!metadata || !metadata->find("_upChunk")) return;
          const platform::Value* offset = metadata->find("_upOffset");
          carried.emplace_back(
              offset ? offset->intOr(-1) : -1,
              fetcher->request()->valueForHTTPHeaderField("X-Goog-Upload-Offset").value_or(""));
        });
    std::shared_ptr<TBXSessionUploadFetcher> fetcher;
    if (c.resumed) {
      uploads_.setReceived(body.substr(0, 300'000));
      uploads_.setGranularity(262'144);
      fetcher = TBXSessionUploadFetcher::uploadFetcherWithLocation(
          URL::fromString(uploads_.uploadURL()), "audio/mp4", 1'000'000);
    } else {
      // Undoes the granularity of the case before, which would otherwise round these chunks down
      // as well.
      uploads_.setGranularity(0);
      fetcher = fetcherFor(1'000'000);
    }
    fetcher->setUploadFileURL(URL::fileURLWithPath(file));
    auto outcome = run(fetcher);
    // The observer writes to a local of this loop by reference, so it is removed before an ASSERT
    // can leave the function.
    center.removeObserver(token);
    ASSERT_FALSE(outcome->error) << outcome->error->toString();
    EXPECT_EQ(carried, c.carried);
  }
}

TEST_F(TBXSessionUploadFetcherTest, StartRequestAnnouncesTheUpload) {
  const std::string standard =
      TBXFetcherStandardUserAgentStringWithBundle(platform::Bundle::mainBundle());
  struct Case {
    const char* method;
    const char* userAgent;
    const char* sentMethod;
    std::string sentAgent;
  };
  // The start request goes out as POST unless the caller chose a method that can carry it: "get"
  // is replaced, PUT is kept. The suffix "(TBXSUF/1)" is added to the user agent once, and an
  // agent that already ends in it stays as it is.
  const Case cases[] = {
      {"get", "", "POST", standard + " (TBXSUF/1)"},
      {"PUT", "Tones/2", "PUT", "Tones/2 (TBXSUF/1)"},
      {"POST", "Tones/2 (TBXSUF/1)", "POST", "Tones/2 (TBXSUF/1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Forgets the requests of the case before, so that index 0 below is this case's start and
    // index 1 its one chunk.
    server_.clearRequests();
    auto request = *platform::net::URLRequest::fromString(uploads_.startURL());
    request.setHTTPMethod(c.method);
    if (*c.userAgent) request.setValue(c.userAgent, "User-Agent");
    auto fetcher = TBXSessionUploadFetcher::uploadFetcherWithRequest(request, "audio/mp4", 1000);
    fetcher->setUploadData(Data::fromString("0123456789"));
    auto outcome = run(fetcher);
    ASSERT_FALSE(outcome->error) << outcome->error->toString();
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& start = requests[0];
    EXPECT_EQ(start.method, c.sentMethod);
    EXPECT_EQ(start.header("User-Agent"), c.sentAgent);
    EXPECT_EQ(start.header("X-Goog-Upload-Protocol"), "resumable");
    EXPECT_EQ(start.header("X-Goog-Upload-Command"), "start");
    EXPECT_EQ(start.header("X-Goog-Upload-Content-Type"), "audio/mp4");
    EXPECT_EQ(start.header("X-Goog-Upload-Content-Length"), "10");
    const auto& chunk = requests[1];
    EXPECT_EQ(chunk.method, "PUT");
    EXPECT_EQ(chunk.header("User-Agent"), c.sentAgent);
    EXPECT_EQ(chunk.header("X-Goog-Upload-Offset"), "0");
    EXPECT_EQ(chunk.body, "0123456789");
  }
}

TEST_F(TBXSessionUploadFetcherTest, ServerAnswersDecideBetweenEndingAndAskingForTheOffset) {
  struct Case {
    const char* name;
    std::function<void(zvtest::ResumableUploadServer&)> fault;
    bool retry;
    std::optional<std::int64_t> errorCode;  // none: the whole body arrives
    bool keepsLocation;
    bool queries;
  };
  // A 404 for a chunk ends the upload with that code but keeps the location. After 400 or 416 the
  // fetcher asks the server for its offset and goes on, even with retry off; the dropped
  // connection is tried with retry on. A start answered as "final" ends with 501 and no chunk is
  // sent. The field keepsLocation is checked for the failing cases alone, since a finished upload
  // gives its location up anyway.
  const Case cases[] = {
      {"start already final", [](auto& s) { s.answerStartWithStatus("final"); }, false, 501, false,
       false},
      {"chunk not found", [](auto& s) { s.answerNextChunkWith(404); }, false, 404, true, false},
      {"chunk refused", [](auto& s) { s.answerNextChunkWith(400); }, false, std::nullopt, false,
       true},
      {"chunk out of range", [](auto& s) { s.answerNextChunkWith(416); }, false, std::nullopt,
       false, true},
      {"chunk dropped, retry on", [](auto& s) { s.dropNextChunk(); }, true, std::nullopt, false,
       true},
  };
  const std::string body = uploadBody(2'500'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the endpoint answering starts with "final", so the normal answer is
    // put back before the next fault is set.
    uploads_.answerStartWithStatus("active");
    c.fault(uploads_);
    const std::size_t before = uploads_.commands().size();
    auto fetcher = fetcherFor(1'000'000);
    fetcher->setUploadData(Data::fromString(body));
    fetcher->setRetryEnabled(c.retry);
    auto outcome = run(fetcher);
    std::vector<std::string> commands = uploads_.commands();
    commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.errorCode) {
      ASSERT_TRUE(outcome->error);
      EXPECT_EQ(outcome->error->domain, kTBXSessionFetcherStatusDomain);
      EXPECT_EQ(outcome->error->code, *c.errorCode);
      EXPECT_EQ(fetcher->uploadLocationURL().has_value(), c.keepsLocation);
    } else {
      ASSERT_FALSE(outcome->error) << outcome->error->toString();
      EXPECT_TRUE(uploads_.received() == body);
    }
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "query") > 0, c.queries);
    if (c.errorCode == 501) {
      EXPECT_EQ(commands, std::vector<std::string>{"start"});  // no chunk went out
    }
  }
}

// The server holds 300,000 bytes, but the upload resumes at 262,144, the nearest lower multiple of
// the granularity, and sends the 37,856 bytes in between again. The remaining 737,856 fit in one
// chunk, so there is one query, one finalizing chunk and no start.
TEST_F(TBXSessionUploadFetcherTest, ResumedUploadStartsAtTheServersSizeOnTheGranularity) {
  const std::string body = uploadBody(1'000'000);
  uploads_.setReceived(body.substr(0, 300'000));
  uploads_.setGranularity(262'144);
  auto fetcher = TBXSessionUploadFetcher::uploadFetcherWithLocation(
      URL::fromString(uploads_.uploadURL()), "audio/mp4", 1'000'000);
  fetcher->setUploadData(Data::fromString(body));
  EXPECT_TRUE(fetcher->isRestartedUpload());
  auto outcome = run(fetcher);
  ASSERT_FALSE(outcome->error) << outcome->error->toString();
  EXPECT_EQ(uploads_.commands(), (std::vector<std::string>{"query", "upload, finalize"}));
  EXPECT_EQ(uploads_.chunks(),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{262'144, 737'856}}));
  EXPECT_TRUE(uploads_.received() == body);
}

TEST_F(TBXSessionUploadFetcherTest, PauseStopsTheChunkAndResumeAsksForTheOffset) {
  const std::string body = uploadBody(3'000'000);
  auto fetcher = fetcherFor(1'000'000);
  fetcher->setUploadData(Data::fromString(body));
  auto outcome = begin(fetcher);
  // A chunk fetcher appears once the start has been answered, so the pause hits a chunk and not
  // the start request.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return fetcher->chunkFetcher() != nullptr; },
                                       zvtest::kHangSeconds));
  // The range in the comment includes both ends: 1,000,000 bytes are 0 to 999999.
  EXPECT_EQ(fetcher->chunkFetcher()->comment(), "upload (0-999999)");
  fetcher->pauseFetching();
  EXPECT_TRUE(fetcher->isPaused());
  EXPECT_FALSE(fetcher->fetcherInFlight());
  RunLoop::main().drain();
  const std::size_t atResume = uploads_.commands().size();
  fetcher->resumeFetching();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return outcome->done; }, zvtest::kHangSeconds));
  ASSERT_FALSE(outcome->error) << outcome->error->toString();
  // The paused chunk's request may still reach the server after the pause, at any point: it is
  // not the resumed upload's, which begins by asking for the offset.
  const std::vector<std::string> commands = uploads_.commands();
  const auto resumeAt = commands.begin() + static_cast<std::ptrdiff_t>(atResume);
  std::vector<std::string> resumed(resumeAt, commands.end());
  // If no "upload" was recorded before the resume, the paused chunk may have come in after it,
  // perhaps even ahead of the query, so the first "upload" found later is dropped. Should that one
  // belong to the resumed upload instead, nothing is lost: it comes after the query, and only the
  // front of the list is checked.
  if (std::find(commands.begin(), resumeAt, "upload") == resumeAt) {
    if (auto late = std::find(resumed.begin(), resumed.end(), "upload"); late != resumed.end())
      resumed.erase(late);
  }
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed.front(), "query");
  EXPECT_TRUE(uploads_.received() == body);
}

TEST_F(TBXSessionUploadFetcherTest, StopCancelsTheUploadOnTheServerAndCallsNothing) {
  auto fetcher = fetcherFor(1'000'000);
  fetcher->setUploadData(Data::fromString(uploadBody(3'000'000)));
  auto outcome = begin(fetcher);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return fetcher->chunkFetcher() != nullptr; },
                                       zvtest::kHangSeconds));
  fetcher->stopFetching();
  EXPECT_FALSE(fetcher->uploadLocationURL());
  // The fetcher forgets the location at once, while the cancel request is still on its way; hence
  // the wait for the server to see it.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return uploads_.cancelled(); }, zvtest::kHangSeconds));
  RunLoop::main().drain();
  EXPECT_FALSE(outcome->done);
  EXPECT_TRUE(fetcher->waitForCompletionWithTimeout(zvtest::kHangSeconds));
}

// The refused chunk makes the fetcher ask for the offset. The server answers 2,000,000, the full
// length, yet does not call the upload final, so there is neither a byte to send nor an end, and
// the fetcher can only ask again. After the fifth query it fails with its own code instead of an
// HTTP status, and keeps the location.
TEST_F(TBXSessionUploadFetcherTest, OffsetQueriesThatFindNothingToSendGiveUpAfterFive) {
  zvtest::FakeClockScope clock;
  const std::string body = uploadBody(2'000'000);
  uploads_.answerNextChunkWith(400);
  uploads_.setStuckReceivedSize(2'000'000);  // "active" while holding everything
  auto fetcher = fetcherFor(1'000'000);
  fetcher->setUploadData(Data::fromString(body));
  auto outcome = runPassingWaits(fetcher, clock);
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->domain, kTBXSessionFetcherStatusDomain);
  EXPECT_EQ(outcome->error->code, kTBXSessionFetcherStatusUploadFailed);
  auto commands = uploads_.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "query"), 5);
  EXPECT_TRUE(fetcher->uploadLocationURL());
}

// An upload endpoint at "/flaky" whose chunks are refused with `status` ("active") whenever
// `refuses` says so for the chunk's attempt number; queries answer the bytes it holds. The
// server's handlers share the state, so requests that come late find it.
class FlakyUploadServer {
 public:
  // The handlers capture the shared state, the location, the status and the predicate by value,
  // because the server may call them after this object is gone.
  FlakyUploadServer(zvtest::LoopbackServer& server, int status, std::function<bool(int)> refuses)
      : state_(std::make_shared<State>()) {
    std::string location = server.url("/flaky/session");
    server.on("POST", "/flaky", [location](const zvtest::RecordedRequest&) {
      zvtest::Reply reply = zvtest::Reply::text("");
      reply.headers = {{"X-Goog-Upload-Status", "active"}, {"X-Goog-Upload-URL", location}};
      return reply;
    });
    // The attempt count goes up inside the condition, before refuses() is asked, so attempts are
    // numbered from 1 and refused ones count too. A refused chunk leaves the stored bytes alone;
    // queries and cancels are not counted as chunks.
    server.on("PUT", "/flaky/session", [state = state_, status, refuses](const auto& request) {
      std::lock_guard lock(state->mutex);
      std::string command = request.header("X-Goog-Upload-Command");
      zvtest::Reply reply = zvtest::Reply::text("");
      reply.headers = {{"X-Goog-Upload-Status", "active"}};
      if (command == "query") {
        ++state->queries;
        reply.headers.emplace_back("X-Goog-Upload-Size-Received",
                                   std::to_string(state->received.size()));
      } else if (command != "cancel" && refuses(++state->chunks)) {
        reply.status = status;
      } else if (command != "cancel") {
        // Cutting back to the chunk's offset lets bytes sent again replace the old ones instead of
        // being appended twice. An offset past the end would leave zero bytes in the gap, which
        // the comparison with an all-letter body would reveal.
        state->received.resize(std::stoul(request.header("X-Goog-Upload-Offset")));
        state->received += request.body;
        if (command.find("finalize") != std::string::npos)
          reply.headers = {{"X-Goog-Upload-Status", "final"}};
      }
      return reply;
    });
  }
  // The getters take the same lock as the handlers, since a request may still be served while the
  // test reads.
  int chunks() const {
    std::lock_guard lock(state_->mutex);
    return state_->chunks;
  }
  int queries() const {
    std::lock_guard lock(state_->mutex);
    return state_->queries;
  }
  std::string received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
  }

 private:
  struct State {
    std::mutex mutex;
    std::string received;
    int chunks = 0;
    int queries = 0;
  };
  std::shared_ptr<State> state_;
};

TEST_F(TBXSessionUploadFetcherTest, AnUploadThatGetsNowhereBacksOffAndEnds) {
  struct Case {
    const char* name;
    int status;
    bool retry;
    std::function<bool(int attempt)> refuses;
    std::optional<std::int64_t> errorCode;  // none: the whole body arrives
    int chunks, queries;
  };
  // In the first two cases nothing gets through: the first chunk and five more, each after a
  // query, make 6 chunks and 5 queries before the last status is reported. In the third, 600,000
  // bytes make six chunks of 100,000, and odd attempts are refused, so there are 12 attempts and 6
  // queries. Progress between the failures keeps them from adding up to the limit.
  const Case cases[] = {
      {"chunks refused for good", 400, false, [](int) { return true; }, 400, 6, 5},
      {"a server busy for good", 503, true, [](int) { return true; }, 503, 6, 5},
      // Six failures in all, but every query is followed by a chunk the server takes.
      {"every chunk taken at its second try", 503, true, [](int n) { return n % 2 == 1; },
       std::nullopt, 12, 6},
  };
  const std::string body = uploadBody(600'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is set up before the fetcher, so the waits between its attempts run on fake time
    // from the first one on.
    zvtest::FakeClockScope clock;
    FlakyUploadServer flaky(server_, c.status, c.refuses);
    auto fetcher = TBXSessionUploadFetcher::uploadFetcherWithRequest(
        platform::net::URLRequest::fromString(server_.url("/flaky")), "audio/mp4", 100'000);
    fetcher->setUploadData(Data::fromString(body));
    fetcher->setRetryEnabled(c.retry);
    auto outcome = runPassingWaits(fetcher, clock);
    ASSERT_TRUE(outcome->done);
    if (c.errorCode) {
      ASSERT_TRUE(outcome->error);
      EXPECT_EQ(outcome->error->domain, kTBXSessionFetcherStatusDomain);
      EXPECT_EQ(outcome->error->code, *c.errorCode);
      // Giving up keeps the location, unlike success or a stop.
      EXPECT_TRUE(fetcher->uploadLocationURL());
    } else {
      EXPECT_FALSE(outcome->error) << outcome->error->toString();
      EXPECT_TRUE(flaky.received() == body);
    }
    EXPECT_EQ(flaky.chunks(), c.chunks);
    EXPECT_EQ(flaky.queries(), c.queries);
  }
}

// Ten bytes from offset 5 would end at 15, beyond the 10 bytes there are. The range is refused as
// a whole; the five bytes that do exist are not handed over.
TEST_F(TBXSessionUploadFetcherTest, RangesBeyondTheDataAreUnavailable) {
  auto fetcher = TBXSessionUploadFetcher::uploadFetcherWithLocation(
      URL::fromString(uploads_.uploadURL()), "audio/mp4", 100);
  fetcher->setUploadData(Data::fromString("0123456789"));
  OptionalError error;
  std::optional<Data> data;
  // The results are read right after the call without turning the run loop, so for this refusal
  // the handler has to run before the call returns.
  fetcher->generateChunkSubdataWithOffset(5, 10, [&](std::optional<Data> d, OptionalError e) {
    data = std::move(d);
    error = std::move(e);
  });
  EXPECT_FALSE(data);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kTBXSessionFetcherErrorDomain);
  EXPECT_EQ(error->code, kTBXSessionFetcherErrorUploadChunkUnavailable);
  EXPECT_EQ(error->userInfo["description"].stringOr(""),
            "Range invalid for upload data.  offset: 5\tlength: 10\tdataLength: 10");
}

}  // namespace
