/*
 * Runs real transfers against a loopback server with a delegate that writes down the name of each
 * change, in order, and the identifier of the task it came with. The identifiers let a test tell a
 * former data task from the download that took its place, and the order shows that nothing came
 * early or twice. Sessions deliver on the main queue, so the recorder is filled only while
 * runUntilDone() turns the main run loop, and it can be read without a lock afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/net/URLErrors.h"
#include "platform/net/URLSession.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

// How a task changes under its delegate: a data task that becomes a download, a body stream
// asked for again.
namespace platform::net {
namespace {

using zvtest::LoopbackServer;
using zvtest::Reply;

// Records every call that the changes bring, in order.
class ChangeRecorder : public URLSessionDelegate {
 public:
  // Without a disposition the delegate does not ask for the decision, so the method below is not
  // meant to meet an empty optional when it reads the value.
  bool wantsResponseDisposition() const override { return disposition.has_value(); }
  void didReceiveResponseWithDisposition(URLSessionDataTask&, const HTTPURLResponse&,
                                         std::function<void(ResponseDisposition)> answer) override {
    answer(*disposition);
  }
  void didReceiveData(URLSessionDataTask&, const Data& data) override { received.append(data); }
  void didBecomeDownloadTask(URLSessionDataTask& dataTask,
                             URLSessionDownloadTask& downloadTask) override {
    events.push_back("became download");
    formerTask = dataTask.taskIdentifier();
    // Takes a share in the new task. The test made only the data task, so this is its way to look
    // at the download's kind and response after the end.
    download = std::static_pointer_cast<URLSessionDownloadTask>(downloadTask.shared_from_this());
  }
  void needNewBodyStream(URLSessionTask& task, BodyStreamAnswer answer) override {
    events.push_back("new stream");
    // Hands the question to the base class by its qualified name; a plain call would come back to
    // this method.
    if (!streamBody) return URLSessionDelegate::needNewBodyStream(task, std::move(answer));
    // Empty data is answered with a null stream, not with a stream of no bytes, which is how a
    // test says that it has no new body to give.
    answer(streamBody->empty() ? nullptr : std::make_unique<DataInputStream>(*streamBody));
  }
  void didWriteData(URLSessionDownloadTask& task, std::int64_t, std::int64_t total,
                    std::int64_t) override {
    writtenBy = task.taskIdentifier();
    written = total;
  }
  void didFinishDownloadingToURL(URLSessionDownloadTask& task, const URL& location) override {
    events.push_back("finished");
    // Read inside the call, because the downloaded file is not there for long after it.
    std::ifstream in(location.path(), std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
    finishedBy = task.taskIdentifier();
  }
  void didCompleteWithError(URLSessionTask& task, const OptionalError& e) override {
    events.push_back(e ? "failed " + std::to_string(e->code) : "complete");
    completedBy = task.taskIdentifier();
    error = e;
  }
  bool done() const {
    // Both texts come from didCompleteWithError alone, so a run stops at a task's end and not
    // already at "finished".
    return !events.empty() &&
           (events.back() == "complete" || events.back().rfind("failed", 0) == 0);
  }

  std::optional<ResponseDisposition> disposition;
  // The body of each new stream; empty answers none. Unset keeps the default answer.
  std::optional<Data> streamBody;
  std::vector<std::string> events;
  Data received;
  std::string file;
  std::shared_ptr<URLSessionDownloadTask> download;
  std::uint64_t formerTask = 0, writtenBy = 0, finishedBy = 0, completedBy = 0;
  std::int64_t written = 0;
  OptionalError error;
};

class URLSessionTaskChangeTest : public ::testing::Test {
 protected:
  std::shared_ptr<URLSession> sessionFor(std::shared_ptr<ChangeRecorder> recorder) {
    return URLSession::sessionWithConfiguration({}, std::move(recorder), DispatchQueue::main());
  }
  static bool runUntilDone(const ChangeRecorder& recorder) {
    return RunLoop::main().runUntil([&] { return recorder.done(); }, zvtest::kHangSeconds);
  }
  zvtest::TempHome home_;
};

TEST_F(URLSessionTaskChangeTest, ADataTaskBecomesADownloadWhoseFileIsHandedOver) {
  LoopbackServer server;
  Reply big;
  // 204800 bytes, enough for the body to be more than what arrives together with the headers.
  big.generatedBodySize = 200 * 1024;
  server.on("GET", "/big", big);
  auto recorder = std::make_shared<ChangeRecorder>();
  recorder->disposition = ResponseDisposition::BecomeDownload;
  auto session = sessionFor(recorder);
  auto task = session->dataTaskWithRequest(*URLRequest::fromString(server.url("/big")));
  task->resume();
  ASSERT_TRUE(runUntilDone(*recorder));
  // The list has one completion, and completedBy below shows it to be the download's. A completion
  // call for the data task on the way would stand here as an extra entry.
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"became download", "finished", "complete"}));
  ASSERT_TRUE(recorder->download);
  std::uint64_t downloadId = recorder->download->taskIdentifier();
  EXPECT_EQ(recorder->formerTask, task->taskIdentifier());
  EXPECT_NE(downloadId, task->taskIdentifier());
  EXPECT_EQ(recorder->download->kind(), URLSessionTask::Kind::Download);
  EXPECT_EQ(recorder->download->response()->statusCode(), 200);
  // The old task counts as completed although its transfer went on under the new identifier.
  EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
  // None of the body went to didReceiveData: the bytes held back until the answer belong to the
  // file as well.
  EXPECT_TRUE(recorder->received.empty());
  EXPECT_EQ(recorder->writtenBy, downloadId);
  EXPECT_EQ(recorder->written, 200 * 1024);
  EXPECT_EQ(recorder->finishedBy, downloadId);
  EXPECT_EQ(recorder->completedBy, downloadId);
  ASSERT_EQ(recorder->file.size(), 200u * 1024);
  // Generated bodies repeat the alphabet, byte i being 'a' + i % 26. For 27 that is 'a' + 1, so
  // the file holds the body from its very start.
  EXPECT_EQ(recorder->file[27], 'b');
  EXPECT_TRUE(session->allTasks().empty());
}

TEST_F(URLSessionTaskChangeTest, ARedirectThatKeepsAStreamedBodyAsksForANewStream) {
  LoopbackServer server;
  server.on("POST", "/keep", Reply::redirect("/final", 307));
  server.on("POST", "/permanent", Reply::redirect("/final", 308));
  server.on("POST", "/other", Reply::redirect("/final", 303));
  server.on("POST", "/final", Reply::text("stored"));
  // A redirect followed with GET would land here, so a wrongly dropped body would show as a second
  // request instead of an error from the server.
  server.on("GET", "/final", Reply::text("looked"));
  struct Case {
    const char* path;
    std::optional<Data> streamBody;  // what the delegate answers; unset: the default answer
    bool asked;
    std::string finalBody;  // "" when the final request carries none
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {"/keep", std::nullopt, true, "original body", std::nullopt},
      {"/permanent", Data::fromString("fresh body"), true, "fresh body", std::nullopt},
      {"/keep", Data(), true, "", kURLErrorRequestBodyStreamExhausted},
      // The body would be dropped: the redirect ends the task.
      {"/other", Data::fromString("fresh body"), false, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto recorder = std::make_shared<ChangeRecorder>();
    recorder->streamBody = c.streamBody;
    auto session = sessionFor(recorder);
    URLRequest request = *URLRequest::fromString(server.url(c.path));
    request.setHTTPMethod("POST");
    // A function that makes streams, not one stream: each call gives a new one at its start, so
    // the default answer can send the same body a second time.
    request.setHTTPBodyStream(
        [] { return std::make_unique<DataInputStream>(Data::fromString("original body")); });
    // The server serves all four cases, so requests are counted from here.
    std::size_t before = server.requestCount();
    auto task = session->uploadTaskWithStreamedRequest(request);
    task->resume();
    ASSERT_TRUE(runUntilDone(*recorder));
    // Exactly one question: being asked twice would read as false and fail the cases that expect
    // it.
    bool asked = std::count(recorder->events.begin(), recorder->events.end(), "new stream") == 1;
    EXPECT_EQ(asked, c.asked);
    if (c.code) {
      ASSERT_TRUE(recorder->error);
      EXPECT_EQ(recorder->error->code, *c.code);
      // Only the redirecting request was sent; with no stream to send, the task ends without going
      // to /final.
      EXPECT_EQ(server.requestCount(), before + 1);
      continue;
    }
    ASSERT_FALSE(recorder->error) << recorder->error->toString();
    if (std::string(c.path) == "/other") {
      EXPECT_EQ(server.requestCount(), before + 1);
      // The 303 itself is what the task answers with, as a response and not as an error.
      EXPECT_EQ(task->response()->statusCode(), 303);
      continue;
    }
    // One request to the redirecting path and one to /final.
    ASSERT_EQ(server.requestCount(), before + 2);
    EXPECT_EQ(server.lastRequest().path, "/final");
    EXPECT_EQ(server.lastRequest().body, c.finalBody);
  }
}

}  // namespace
}  // namespace platform::net
