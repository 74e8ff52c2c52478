#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/net/BackgroundTaskStore.h"
#include "platform/net/OAuth2Client.h"
#include "platform/net/URLErrors.h"
#include "platform/net/URLSession.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

using zvtest::LoopbackServer;
using zvtest::Reply;

constexpr const char* kBackgroundIdentifier = "test.background-session";

// Notes what a background session's delegate hears, in order.
class BackgroundRecorder : public URLSessionDelegate {
 public:
  void didCompleteWithError(URLSessionTask& task, const OptionalError& error) override {
    events.push_back("complete " + task.taskDescription() + (error ? " failed" : ""));
    if (auto response = task.response()) statuses[task.taskDescription()] = response->statusCode();
  }
  void didFinishDownloadingToURL(URLSessionDownloadTask& task, const URL& location) override {
    downloaded = zvtest::readFile(location.path());
  }
  void didFinishEventsForBackgroundURLSession(URLSession& session) override {
    events.push_back("events finished");
  }

  std::vector<std::string> events;
  std::map<std::string, int> statuses;
  std::string downloaded;
};

// Ends the process with status 3 at any call: in a process that must end before its delegate
// hears anything.
class EndsTheProcess : public URLSessionDelegate {
 public:
  void didCompleteWithError(URLSessionTask&, const OptionalError&) override { ::_exit(3); }
  void didFinishDownloadingToURL(URLSessionDownloadTask&, const URL&) override { ::_exit(3); }
};

class URLSessionBackgroundDeathTest : public ::testing::Test {
 protected:
  static std::shared_ptr<URLSession> backgroundSession(
      std::shared_ptr<URLSessionDelegate> delegate) {
    return URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
            kBackgroundIdentifier),
        std::move(delegate), DispatchQueue::main());
  }

  // Runs `start` in a child process that ends as soon as it returns, as a process that is ended
  // while its transfers run: nothing it started reports back.
  static void inAnEndedProcess(const std::function<void(URLSession&)>& start) {
    EXPECT_EXIT(
        {
          auto session = backgroundSession(nullptr);
          start(*session);
          ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }

  std::size_t recordCount() const {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(
             BackgroundTaskStore::folder(kBackgroundIdentifier), ec))
      count += entry.path().extension() == ".task";
    return count;
  }

  zvtest::TempHome home_;
};

TEST_F(URLSessionBackgroundDeathTest, UnfinishedTasksOfAnEndedProcessRunInTheNextSession) {
  LoopbackServer server;
  // While the process that ends runs, no reply comes: a transfer that finished before the process
  // ended would take its record with it, and the next session would have less to run.
  const auto script = [&server](bool held) {
    Reply stored = Reply::text("stored");
    Reply file = Reply::text("FILE BYTES");
    stored.hold = file.hold = held;
    server.on("POST", "/upload", stored);
    server.on("GET", "/file", file);
  };
  script(true);
  const std::string package = zvtest::writeFile(home_.path() + "/Library/report.bin", "REPORT");
  const std::string uploadURL = server.url("/upload");
  const std::string fileURL = server.url("/file");
  inAnEndedProcess([&](URLSession& session) {
    URLRequest upload(*URL::fromString(uploadURL));
    upload.setHTTPMethod("POST");
    upload.setValue("token-1", "X-Token");
    auto fromFile = session.uploadTaskWithRequest(upload, package);
    fromFile->setTaskDescription("from-file");
    auto fromData = session.uploadTaskWithRequest(upload, Data::fromString("HELD BYTES"));
    fromData->setTaskDescription("from-data");
    auto download = session.downloadTaskWithURL(*URL::fromString(fileURL));
    download->setTaskDescription("download");
    // Data tasks end with their process.
    auto data = session.dataTaskWithURL(*URL::fromString(fileURL));
    data->setTaskDescription("data");
    for (auto& task :
         std::vector<std::shared_ptr<URLSessionTask>>{fromFile, fromData, download, data})
      task->resume();
  });
  ASSERT_EQ(recordCount(), 3u);
  script(false);
  server.releaseHeldReplies();
  server.clearRequests();

  auto delegate = std::make_shared<BackgroundRecorder>();
  auto session = backgroundSession(delegate);
  std::vector<std::string> descriptions;
  for (auto& task : session->allTasks()) descriptions.push_back(task->taskDescription());
  EXPECT_EQ(descriptions, (std::vector<std::string>{"from-file", "from-data", "download"}));
  std::size_t lists[3] = {9, 9, 9};
  session->getTasks([&](auto data, auto upload, auto download) {
    lists[0] = data.size();
    lists[1] = upload.size();
    lists[2] = download.size();
  });
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return delegate->events.size() == 4; }, zvtest::kHangSeconds));
  EXPECT_EQ(lists[0], 0u);
  EXPECT_EQ(lists[1], 2u);
  EXPECT_EQ(lists[2], 1u);
  std::sort(delegate->events.begin(), delegate->events.begin() + 3);
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"complete download", "complete from-data",
                                                        "complete from-file", "events finished"}));
  EXPECT_EQ(delegate->downloaded, "FILE BYTES");
  // An upload the ended process had under way may have arrived too: whole (hence a set), or cut
  // short when the process ended while sending it (left out).
  std::set<std::string> bodies;
  for (const auto& request : server.requests()) {
    if (request.path != "/upload" ||
        request.header("Content-Length") != std::to_string(request.bodySize))
      continue;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("X-Token"), "token-1");
    bodies.insert(request.body);
  }
  EXPECT_EQ(bodies, (std::set<std::string>{"HELD BYTES", "REPORT"}));
  EXPECT_EQ(recordCount(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(BackgroundTaskStore::folder(kBackgroundIdentifier)));

  // Nothing is left for the session after it.
  auto later = backgroundSession(delegate);
  bool listed = false;
  later->getTasks([&](auto data, auto upload, auto download) {
    listed = data.empty() && upload.empty() && download.empty();
  });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return listed; }, zvtest::kHangSeconds));
  EXPECT_EQ(delegate->events.size(), 4u);
}

TEST_F(URLSessionBackgroundDeathTest, OnlyTasksNobodyRunsOrEndedAreMadeAgain) {
  LoopbackServer server;
  Reply held = Reply::text("late");
  held.hold = true;
  server.on("GET", "/held", held);
  server.on("GET", "/cancelled", held);
  auto first = std::make_shared<BackgroundRecorder>();
  auto session = backgroundSession(first);
  auto running = session->downloadTaskWithURL(*URL::fromString(server.url("/held")));
  running->setTaskDescription("running");
  running->resume();
  auto cancelled = session->downloadTaskWithURL(*URL::fromString(server.url("/cancelled")));
  cancelled->setTaskDescription("cancelled");
  cancelled->resume();
  ASSERT_TRUE(server.waitForRequests(2));
  cancelled->cancel();
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return first->events.size() == 1; }, zvtest::kHangSeconds));
  EXPECT_EQ(first->events[0], "complete cancelled failed");
  EXPECT_EQ(recordCount(), 1u);

  // A record nobody can read is dropped, and so is one that would send a file from outside the
  // home: named as its upload file, through a link in the home, or as its request's body file.
  const std::string folder = BackgroundTaskStore::folder(kBackgroundIdentifier);
  zvtest::writeFile(folder + "/broken.task", "{");
  const std::string outside = home_.path() + "-outside";
  zvtest::ScopeExit removeOutside([&] { std::filesystem::remove_all(outside); });
  const std::string secret = zvtest::writeFile(outside + "/secret", "SECRET");
  std::filesystem::create_symlink(secret, home_.path() + "/Library/link-to-secret");
  auto plant = [&](const std::string& name, const char* kind, Value request, const char* file) {
    request.set("url", server.url("/upload"));
    request.set("method", "POST");
    request.set("headers", Value::List{});
    Value record = Value::map(
        {{"identifier", kBackgroundIdentifier}, {"kind", kind}, {"request", std::move(request)}});
    if (file) record.set("file", file);
    zvtest::writeFile(folder + "/" + name + ".task", JSON::serialize(record));
  };
  plant("file", "upload", Value::map({}), secret.c_str());
  plant("link", "upload", Value::map({}), (home_.path() + "/Library/link-to-secret").c_str());
  plant("body", "download", Value::map({{"bodyFile", secret}}), nullptr);
  zvtest::LogCapture log;
  auto second = backgroundSession(std::make_shared<BackgroundRecorder>());
  EXPECT_TRUE(second->allTasks().empty());  // the running task stays with the first session
  EXPECT_TRUE(log.contains("dropped the unreadable task record"));
  EXPECT_EQ(log.count("whose file to send is refused: Refused the file "), 3);
  EXPECT_EQ(recordCount(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);  // the first session's two

  server.releaseHeldReplies();
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return first->events.size() == 2; }, zvtest::kHangSeconds));
  EXPECT_EQ(first->events[1], "complete running");  // no background events: nothing was remade
  EXPECT_EQ(recordCount(), 0u);
}

// A process that ends once its task's outcome is recorded, before it was handed over (as one
// killed in between would): the next session hands the recorded outcome over once, with the
// server's answer, and sends nothing again.
TEST_F(URLSessionBackgroundDeathTest, AnOutcomeRecordedBeforeTheProcessEndedIsHandedOverOnce) {
  LoopbackServer server;
  server.on("POST", "/upload", Reply::text("accepted", 202));
  server.on("GET", "/file", Reply::text("FILE BYTES"));
  Reply dropped = Reply::text("never whole");
  dropped.dropConnection = true;
  server.on("POST", "/dropped", dropped);
  const std::string package = zvtest::writeFile(home_.path() + "/Library/report.bin", "REPORT");
  const struct {
    const char* path;
    const char* heard;
    int status;
  } cases[] = {
      {"/upload", "complete upload", 202},
      {"/dropped", "complete dropped failed", 200},
      {"/file", "complete file", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = server.url(c.path);
    const std::string identifier = std::string(kBackgroundIdentifier) + c.path;
    const auto ended = [&] {
      BackgroundTaskStore::setOutcomeRecordedHook([](const std::string&) { ::_exit(0); });
      auto session = URLSession::sessionWithConfiguration(
          URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(identifier),
          std::make_shared<EndsTheProcess>(), DispatchQueue::serial("delegate"));
      URLRequest request(*URL::fromString(url));
      std::shared_ptr<URLSessionTask> task;
      if (std::string(c.path) == "/file") {
        task = session->downloadTaskWithRequest(request);
      } else {
        request.setHTTPMethod("POST");
        task = session->uploadTaskWithRequest(request, package);
      }
      task->setTaskDescription(c.path + 1);
      task->resume();
      int never[2];
      EXPECT_EQ(::pipe(never), 0);
      pollfd wait{never[0], POLLIN, 0};
      ::poll(&wait, 1, 20000);
      ::_exit(1);
    };
    EXPECT_EXIT(ended(), ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(server.requestCount(), 1u);
    server.clearRequests();

    auto delegate = std::make_shared<BackgroundRecorder>();
    auto configuration =
        URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(identifier);
    auto session =
        URLSession::sessionWithConfiguration(configuration, delegate, DispatchQueue::main());
    EXPECT_EQ(session->allTasks().size(), 1u);  // listed until handed over
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->events.size() == 2; },
                                         zvtest::kHangSeconds));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{c.heard, "events finished"}));
    EXPECT_EQ(delegate->statuses[c.path + 1], c.status);
    if (std::string(c.path) == "/file") {
      EXPECT_EQ(delegate->downloaded, "FILE BYTES");
    }
    EXPECT_TRUE(session->allTasks().empty());
    EXPECT_TRUE(std::filesystem::is_empty(BackgroundTaskStore::folder(identifier)));

    // Handed over once: nothing is left for the session after it.
    auto later =
        URLSession::sessionWithConfiguration(configuration, delegate, DispatchQueue::main());
    EXPECT_TRUE(later->allTasks().empty());
    RunLoop::main().drain();
    EXPECT_EQ(delegate->events.size(), 2u);
    EXPECT_EQ(server.requestCount(), 0u);
  }
}

// Records left by many earlier runs: the session takes up those whose outcome waits to be handed
// over and then the last written within its limit, drops all others in one step with one line,
// and runs a few of them at a time.
TEST_F(URLSessionBackgroundDeathTest, ManyRecordsAreTakenUpWithinACountAndAPace) {
  struct Case {
    const char* name;
    std::size_t old;
    // Of the oldest, those whose outcome was recorded (their server answered).
    std::size_t ended;
    // Those were moved aside by a trim that a process did not finish.
    bool trimCut = false;
  };
  const Case cases[] = {
      {"a few over the limit", 10, 0},
      {"ten thousand left over", 10'000, 0},
      {"the oldest ones answered", 10, 5},
      {"the answered ones aside, the trim cut short", 10, 5, true},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    Reply held = Reply::text("FILE BYTES");
    held.hold = true;
    server.on("GET", "/file", held);
    const std::string folder = BackgroundTaskStore::folder(kBackgroundIdentifier);
    const auto written = std::filesystem::file_time_type::clock::now();
    const auto request =
        Value::map({{"url", server.url("/file")}, {"method", "GET"}, {"headers", Value::List{}}});
    const std::size_t unfinished = Limits::current().store.unfinishedTransfers;
    const std::size_t toRun = unfinished - c.ended;
    for (std::size_t i = 0; i < c.old + toRun; ++i) {
      const bool old = i < c.old;
      const bool ended = i < c.ended;
      const std::string name = (ended ? "ended-" : old ? "old-" : "new-") + std::to_string(i);
      Value record = Value::map({{"identifier", kBackgroundIdentifier},
                                 {"kind", "download"},
                                 {"description", name},
                                 {"request", request}});
      const std::string at = ended && c.trimCut ? folder + ".kept-cut" : folder;
      if (ended) {
        record.set("outcome", Value::map({{"response", Value::map({{"url", server.url("/file")},
                                                                   {"status", 202},
                                                                   {"headers", Value::List{}}})}}));
        zvtest::writeFile(at + "/" + name + ".ended", "");
      }
      const std::string path =
          zvtest::writeFile(at + "/" + name + ".task", JSON::serialize(record));
      std::filesystem::last_write_time(path, written - std::chrono::hours(old ? 48 : 1));
    }
    zvtest::LogCapture log;
    auto delegate = std::make_shared<BackgroundRecorder>();
    auto session = backgroundSession(delegate);
    EXPECT_EQ(log.count("dropped the " + std::to_string(c.old - c.ended) + " oldest task records"),
              1)
        << c.name;
    EXPECT_EQ(recordCount(), unfinished) << c.name;
    const auto tasks = session->allTasks();
    ASSERT_EQ(tasks.size(), unfinished) << c.name;
    for (const auto& task : tasks)
      EXPECT_NE(task->taskDescription().rfind("old-", 0), 0u) << c.name;
    // The answered ones are handed over at once; of the others, the first few wait for their
    // answers and the rest have not started.
    ASSERT_TRUE(server.waitForRequests(BackgroundTaskStore::kRunAtOnce)) << c.name;
    EXPECT_EQ(std::count_if(
                  tasks.begin(), tasks.end(),
                  [](const auto& task) { return task->state() == URLSessionTaskState::Suspended; }),
              static_cast<long>(toRun - BackgroundTaskStore::kRunAtOnce))
        << c.name;
    server.on("GET", "/file", Reply::text("FILE BYTES"));
    server.releaseHeldReplies();
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return delegate->events.size() == tasks.size() + 1; }, zvtest::kHangSeconds))
        << c.name;
    EXPECT_EQ(delegate->events.back(), "events finished") << c.name;
    EXPECT_EQ(server.requestCount(), toRun) << c.name;
    EXPECT_EQ(recordCount(), 0u) << c.name;
    // The dropped records are removed in the background, their folder with them.
    ASSERT_TRUE(DispatchQueue::waitUntilGlobalIdle(20)) << c.name;
    std::size_t folders = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(folder).parent_path()))
      folders += entry.is_directory();
    EXPECT_EQ(folders, 1u) << c.name;
    session->invalidateAndCancel();
  }
}

// A trim's dropped records are removed in the background while the app's background time is
// held, so the end of a run waits for them: a run ended before their removal began leaves them to
// the next one, which removes them to the end.
TEST_F(URLSessionBackgroundDeathTest, ATrimsDroppedRecordsAreRemovedToTheEndOverRuns) {
  const std::string folder = BackgroundTaskStore::folder(kBackgroundIdentifier);
  const auto request = Value::map(
      {{"url", "http://127.0.0.1:1/file"}, {"method", "GET"}, {"headers", Value::List{}}});
  const std::size_t records = Limits::current().store.unfinishedTransfers + 5'000;
  for (std::size_t i = 0; i < records; ++i) {
    const std::string name = "old-" + std::to_string(i);
    zvtest::writeFile(folder + "/" + name + ".task",
                      JSON::serialize(Value::map({{"identifier", kBackgroundIdentifier},
                                                  {"kind", "download"},
                                                  {"description", name},
                                                  {"request", request}})));
  }
  const auto leftovers = [&] {
    std::size_t found = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(folder).parent_path()))
      found += entry.path().filename().string().find(".dropped-") != std::string::npos;
    return found;
  };
  // A run that ends as soon as its session took up the records: its trim is done, its removal
  // of what it dropped cut short.
  EXPECT_EXIT(
      {
        auto session = backgroundSession(nullptr);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The next run's end waits for the app's background time, as a host's end of a run does.
  auto session = backgroundSession(nullptr);
  auto application = Application::sharedApplication();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return application->openBackgroundTaskCount() == 0; },
                                       zvtest::kHangSeconds));
  EXPECT_EQ(leftovers(), 0u);
  session->invalidateAndCancel();
}

// Sessions made while this process adds task records never take a live record for one an earlier
// run left, nor drop one in a trim: a record is claimed before it is written.
TEST_F(URLSessionBackgroundDeathTest, ASessionMadeWhileRecordsAreAddedLeavesThemToTheirTasks) {
  const std::string folder = BackgroundTaskStore::folder(kBackgroundIdentifier);
  const auto old = Value::map(
      {{"url", "http://127.0.0.1:1/file"}, {"method", "GET"}, {"headers", Value::List{}}});
  // Enough records of earlier runs that every claim trims.
  for (std::size_t i = 0; i < 2 * Limits::current().store.unfinishedTransfers; ++i)
    zvtest::writeFile(folder + "/old-" + std::to_string(i) + ".task",
                      JSON::serialize(Value::map({{"identifier", kBackgroundIdentifier},
                                                  {"kind", "download"},
                                                  {"description", "old"},
                                                  {"request", old}})));
  URLRequest request(*URL::fromString("http://127.0.0.1:1/live"));
  std::vector<std::string> live;
  std::atomic<bool> adding{true};
  std::thread adder([&] {
    for (int i = 0; i < 300; ++i) {
      auto name = BackgroundTaskStore::add(kBackgroundIdentifier, URLSessionTask::Kind::Download,
                                           "live", request, std::nullopt, std::nullopt);
      if (name.ok() && *name) live.push_back(**name);
    }
    adding = false;
  });
  std::size_t claimedLive = 0;
  do {
    for (const auto& record : BackgroundTaskStore::claimUnfinished(kBackgroundIdentifier)) {
      claimedLive += record.description == "live";
      BackgroundTaskStore::remove(kBackgroundIdentifier, record.name);
    }
  } while (adding);
  adder.join();
  EXPECT_EQ(claimedLive, 0u);
  ASSERT_EQ(live.size(), 300u);
  for (const auto& name : live)
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name + ".task")) << name;
  for (const auto& name : live) BackgroundTaskStore::remove(kBackgroundIdentifier, name);
  ASSERT_TRUE(DispatchQueue::waitUntilGlobalIdle(20));
}

// The transfers' limits are the ones in force: a record, a folder of records and a token reply of
// exactly the limit are taken whole, and one a byte (or a record) over it is not. A record of
// exactly the limit is written and read back; one a byte over it is refused before anything is
// written, and the task it is for fails at its start.
TEST(NetLimitsTest, EachLimitIsTheOneInForce) {
  LoopbackServer server;
  const std::string token =
      R"({"access_token":"at1","token_type":"Bearer","pad":")" + std::string(100, 'x') + "\"}";
  server.on("POST", "/oauth/token", Reply::json(token));
  const auto writeRecords = [](std::size_t count) {
    const std::string folder = BackgroundTaskStore::folder(kBackgroundIdentifier);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string path = zvtest::writeFile(
          folder + "/old-" + std::to_string(i) + ".task",
          JSON::serialize(Value::map({{"identifier", kBackgroundIdentifier},
                                      {"kind", "download"},
                                      {"description", "old"},
                                      {"request", Value::map({{"url", "http://127.0.0.1:1/file"},
                                                              {"method", "GET"},
                                                              {"headers", Value::List{}}})}})));
      bytes = std::filesystem::file_size(path);
    }
    return bytes;
  };
  // The records taken up, their claims released.
  const auto claimed = [] {
    const auto records = BackgroundTaskStore::claimUnfinished(kBackgroundIdentifier);
    for (const auto& record : records)
      BackgroundTaskStore::remove(kBackgroundIdentifier, record.name);
    EXPECT_TRUE(DispatchQueue::waitUntilGlobalIdle(20));
    return records.size();
  };
  // The records' folder in the home of the case.
  const auto folder = [] { return BackgroundTaskStore::folder(kBackgroundIdentifier); };
  URLRequest download(*URL::fromString("http://127.0.0.1:1/file"));
  download.setValue(std::string(100, 'p'), "X-Padding");
  // Adds the record of the download at a fixed time: its name, or the error it is refused with.
  const auto add = [&] {
    zvtest::FakeClockScope clock;
    return BackgroundTaskStore::add(kBackgroundIdentifier, URLSessionTask::Kind::Download,
                                    "written", download, std::nullopt, std::nullopt);
  };
  // The size of the record the next add writes: records are numbered one after the other.
  const auto nextRecordBytes = [&] {
    const std::string name = add().value().value();
    const std::string bytes = zvtest::readFile(folder() + "/" + name + ".task");
    BackgroundTaskStore::remove(kBackgroundIdentifier, name);
    const std::int64_t sequence = JSON::parse(bytes).value()["sequence"].intOr(0);
    return std::uint64_t{bytes.size() - std::to_string(sequence).size() +
                         std::to_string(sequence + 1).size()};
  };
  const auto noFiles = [&] {
    std::error_code ec;
    return std::filesystem::is_empty(folder(), ec) || ec;
  };
  // Whether the download's record is written, and read back as a later session takes it up.
  const auto written = [&] {
    auto name = add();
    if (name.ok()) {
      EXPECT_TRUE(name->has_value());
      // What a process that ended would leave: a copy nobody claims.
      std::filesystem::copy_file(folder() + "/" + **name + ".task", folder() + "/copy.task");
      BackgroundTaskStore::remove(kBackgroundIdentifier, **name);
      EXPECT_EQ(claimed(), 1u) << "what is written is read back";
      return true;
    }
    EXPECT_EQ(name.error().code, kURLErrorCannotWriteToFile) << name.error().toString();
    EXPECT_TRUE(noFiles()) << "nothing is written";
    // The task of such a record fails at its start, and its owner hears why.
    auto session = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
            kBackgroundIdentifier),
        nullptr, DispatchQueue::main());
    OptionalError error;
    bool done = false;
    auto task = session->downloadTaskWithRequest(
        download, [&](std::optional<URL>, ResponsePtr, OptionalError failed) {
          error = std::move(failed);
          done = true;
        });
    task->setTaskDescription("written");
    task->resume();
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
    EXPECT_TRUE(error && error->code == kURLErrorCannotWriteToFile)
        << (error ? error->toString() : "no error");
    EXPECT_TRUE(noFiles()) << "nothing is written";
    session->invalidateAndCancel();
    return false;
  };
  struct Case {
    const char* limit;
    std::uint64_t& (*field)(Limits&);
    // Makes the fixture and answers its measure.
    std::function<std::uint64_t()> make;
    // Whether the operation takes the fixture whole.
    std::function<bool()> takes;
  };
  const Case cases[] = {
      {"a transfer's record",
       [](Limits& l) -> std::uint64_t& { return l.files.transferRecordBytes; },
       [&] { return writeRecords(1); }, [&] { return claimed() == 1; }},
      {"a transfer's record written",
       [](Limits& l) -> std::uint64_t& { return l.files.transferRecordBytes; }, nextRecordBytes,
       written},
      {"the unfinished transfers taken up",
       [](Limits& l) -> std::uint64_t& { return l.store.unfinishedTransfers; },
       [&] {
         writeRecords(3);
         return std::uint64_t{3};
       },
       [&] { return claimed() == 3; }},
      {"a token reply", [](Limits& l) -> std::uint64_t& { return l.replies.tokenReplyBytes; },
       [&] { return std::uint64_t{token.size()}; },
       [&] {
         OAuth2Client client(*URL::fromString(server.url("/")), "client", "secret");
         bool done = false, granted = false;
         client.authenticateUsingOAuthWithURLString(
             "oauth/token", Value::map({{"grant_type", "client_credentials"}}),
             [&](const OAuthCredential&) { done = granted = true; },
             [&](const Error& error) {
               done = true;
               EXPECT_EQ(error.code, kURLErrorDataLengthExceedsMaximum) << error.toString();
             });
         EXPECT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
         return granted;
       }},
  };
  for (const Case& c : cases) {
    for (const bool over : {false, true}) {
      SCOPED_TRACE(std::string(c.limit) + (over ? ", over the limit" : ", at the limit"));
      zvtest::TempHome home;
      zvtest::LogCapture log;
      const std::uint64_t measure = c.make();
      Limits limits = Limits::current();
      c.field(limits) = over ? measure - 1 : measure;
      EnvironmentScope environment;
      environment.setLimits(limits);
      EXPECT_EQ(c.takes(), !over);
    }
  }
}

}  // namespace
}  // namespace platform::net
