/*
 * Checks how a background upload comes back after its process has ended. What it needs to go on
 * (file, length, location, chunk size, offset) travels as JSON in the session identifier of its
 * chunk fetcher; the tests either hand such metadata straight to TBXSessionUploadFetcher or leave
 * identifiers in the user defaults and call load(). The fixture supplies a home with the 100-byte
 * file that the metadata describes. The list of background uploads belongs to the process, so the
 * fixture notes what it held beforehand and the checks look at newcomers alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UUID.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/ResumableUploadServer.h"
#include "testing/TempHome.h"
#include "toolbox/fetcher/TBXSessionUploadFetcher.h"

namespace {

using platform::RunLoop;
using platform::Value;
using platform::ValueMap;

// The identifier a chunk fetcher of a background upload carries.
std::string chunkIdentifier(const ValueMap& metadata) {
  // The fresh UUID keeps two identifiers apart even when their metadata are equal.
  return std::string(kTBXSessionFetcherIdentifierPrefix) + "_" + platform::UUID().UUIDString() +
         "_" + platform::JSON::serialize(Value(metadata));
}

class TBXSessionUploadFetcherBackgroundTest : public ::testing::Test {
 protected:
  // A record that is accepted as it stands: _upFileLen matches the file the fixture writes, so
  // offsets 0 to 100 fit. Tests then change the entries they are about.
  ValueMap metadata(std::int64_t offset = 0) const {
    return ValueMap{{"_upChunk", true},
                    {"_upFileURL", "file://" + home_.path() + "/Documents/song.m4a"},
                    {"_upFileLen", 100},
                    {"_upLocURL", "https://uploads.test/session/7"},
                    {"_uploadMIME", "audio/mp4"},
                    {"_upChSize", 10},
                    {"_upOffset", offset}};
  }
  // The background uploads that were not there before the test (others may still live on in
  // the process).
  std::vector<std::shared_ptr<TBXSessionUploadFetcher>> newUploads() const {
    std::vector<std::shared_ptr<TBXSessionUploadFetcher>> out;
    for (auto& upload : TBXSessionUploadFetcher::uploadFetchersForBackgroundSessions())
      if (std::find(earlier_.begin(), earlier_.end(), upload) == earlier_.end())
        out.push_back(upload);
    return out;
  }
  // Looks at the weak list itself, so an entry whose upload has been released counts as nothing.
  std::size_t listedCount() const {
    std::size_t count = 0;
    for (auto& weak : TBXSessionUploadFetcher::uploadFetcherPointerArrayForBackgroundSessions())
      count += !weak.expired() &&
               std::find(earlier_.begin(), earlier_.end(), weak.lock()) == earlier_.end();
    return count;
  }
  // Plays the part of an earlier run that left these sessions behind. It has to come before
  // load(), which restores fetchers from this key.
  void remember(const std::vector<std::string>& identifiers) {
    TBXSessionFetcher::fetcherUserDefaults()->setObject(
        Value(Value::List(identifiers.begin(), identifiers.end())),
        kTBXSessionFetcherPersistedDownloadsKey);
  }

  // The order of the members matters: the home must exist before the song is written into it, and
  // it is destroyed last.
  zvtest::TempHome home_;
  // The file the remembered uploads name: a record is judged against what is there.
  const bool songWritten_ =
      (zvtest::writeFile(home_.path() + "/Documents/song.m4a", std::string(100, 's')), true);
  // These are strong references: while they live, a new upload cannot get the address of an
  // earlier one and be mistaken for it.
  const std::vector<std::shared_ptr<TBXSessionUploadFetcher>> earlier_ =
      TBXSessionUploadFetcher::uploadFetchersForBackgroundSessions();
  // Restored fetchers find no task here; the clock never lets them give up.
  zvtest::FakeClockScope clock_;
};

TEST_F(TBXSessionUploadFetcherBackgroundTest, MetadataRebuildsTheUpload) {
  constexpr std::int64_t kRest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::function<void(ValueMap&)> change;
    bool rebuilt;
    std::int64_t chunkSize;
  };
  // Offset 100 of 100 is still a valid position, 101 is not. Without a file or its length no
  // upload comes back, while a missing, zero or negative chunk size merely turns into the largest
  // value there is, so that the size sets no cut.
  const Case cases[] = {
      {"complete", [](ValueMap&) {}, true, 10},
      {"no chunk size", [](ValueMap& m) { m.erase("_upChSize"); }, true, kRest},
      {"chunk size 0", [](ValueMap& m) { m.set("_upChSize", 0); }, true, kRest},
      {"negative chunk size", [](ValueMap& m) { m.set("_upChSize", -4); }, true, kRest},
      {"offset at the end", [](ValueMap& m) { m.set("_upOffset", 100); }, true, 10},
      {"offset beyond the file", [](ValueMap& m) { m.set("_upOffset", 101); }, false, 0},
      {"no file length", [](ValueMap& m) { m.erase("_upFileLen"); }, false, 0},
      {"no file", [](ValueMap& m) { m.erase("_upFileURL"); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Offset 20 differs from metadata()'s default of 0, so the check of currentOffset() shows that
    // the record was really read.
    ValueMap described = metadata(20);
    c.change(described);
    auto upload = TBXSessionUploadFetcher::uploadFetcherForSessionIdentifierMetadata(described);
    ASSERT_EQ(upload != nullptr, c.rebuilt);
    if (!upload) continue;
    EXPECT_EQ(upload->chunkSize(), c.chunkSize);
    EXPECT_TRUE(upload->isRestartedUpload());
    EXPECT_EQ(upload->uploadLocationURL()->absoluteString(), "https://uploads.test/session/7");
    EXPECT_EQ(upload->uploadMIMEType(), "audio/mp4");
    EXPECT_EQ(upload->fullUploadLength(), 100);
    EXPECT_EQ(upload->uploadFileURL()->components().path(), home_.path() + "/Documents/song.m4a");
    EXPECT_EQ(upload->currentOffset(), described.find("_upOffset")->intOr(-1));
    EXPECT_TRUE(upload->useBackgroundSession());
    EXPECT_EQ(upload->allowedInsecureSchemes(), std::vector<std::string>{"http"});
  }
}

// A remembered upload names its file, and the record lies in the home: it is judged before any
// request is made from it. Only a regular file of the home is sent (one with a second name too: it
// is the user's own); a record naming one elsewhere, of another home, or a link or FIFO in the
// home makes no request at all (not even the query of how much the server holds).
TEST_F(TBXSessionUploadFetcherBackgroundTest, ARememberedUploadSendsOnlyAFileOfTheHome) {
  zvtest::LoopbackServer server;
  zvtest::ResumableUploadServer uploads(server);
  // Long enough to go in chunks, each read from the file as it is sent.
  std::string secret;
  while (secret.size() < 6000) secret += "bytes of a file that is not the app's; ";
  // Both foreign directories are siblings whose paths begin with the home's own path, so a prefix
  // comparison that ignored the separator would take them for parts of the home.
  const std::string outside = home_.path() + ".outside";
  const std::string other = zvtest::TempHome::makeMarkedHome(home_.path() + ".other");
  const std::string documents = home_.path() + "/Documents";
  zvtest::writeFile(outside + "/secret", secret);
  zvtest::writeFile(other + "/Documents/song.m4a", secret);
  zvtest::writeFile(documents + "/own.m4a", secret);
  std::filesystem::create_symlink(outside + "/secret", documents + "/link.m4a");
  std::filesystem::create_hard_link(outside + "/secret", documents + "/hard.m4a");
  // Opening a FIFO for reading normally blocks until a writer comes, so a record naming one has to
  // be refused before its contents are read.
  ASSERT_EQ(::mkfifo((documents + "/fifo.m4a").c_str(), 0600), 0);
  struct Case {
    std::string file;
    bool sent;
  };
  // The "/../../" path starts in Documents, climbs to the parent of the home and comes down in the
  // outside directory. The last case names a file that is accepted under its plain path; the
  // doubled slash alone gets it refused.
  const Case cases[] = {
      {documents + "/own.m4a", true},
      {outside + "/secret", false},
      {other + "/Documents/song.m4a", false},
      {documents + "/../../" + std::filesystem::path(outside).filename().string() + "/secret",
       false},
      {documents + "/./link.m4a", false},
      {documents + "/link.m4a", false},
      {documents + "/hard.m4a", true},
      {documents + "/fifo.m4a", false},
      {documents + "//own.m4a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The case's index gives it an endpoint of its own ("/upload-0", "/upload-1"), so what one
    // case sends cannot be counted in another.
    zvtest::ResumableUploadServer endpoint(server, "/upload-" + std::to_string(&c - cases));
    ValueMap described = metadata();
    described.set("_upFileURL", "file://" + c.file);
    described.set("_upFileLen", static_cast<std::int64_t>(secret.size()));
    described.set("_upLocURL", endpoint.uploadURL());
    described.set("_upChSize", 1000);
    auto upload = TBXSessionUploadFetcher::uploadFetcherForSessionIdentifierMetadata(described);
    EXPECT_EQ(upload != nullptr, c.sent);
    if (upload) {
      bool done = false;
      upload->beginFetchWithCompletionHandler(
          [&](std::optional<platform::Data>, platform::OptionalError) { done = true; });
      ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
    }
    EXPECT_TRUE(endpoint.received() == (c.sent ? secret : ""));
    EXPECT_EQ(endpoint.commands().empty(), !c.sent);
  }
  std::filesystem::remove_all(outside);
  std::filesystem::remove_all(other);
}

TEST_F(TBXSessionUploadFetcherBackgroundTest, RestoredChunkFetchersGetTheirUploadBackOnce) {
  ValueMap notAChunk = metadata();
  notAChunk.set("_upChunk", false);
  const std::string chunk = chunkIdentifier(metadata(20));
  const std::string plain = chunkIdentifier(notAChunk);
  const std::string broken = chunkIdentifier(metadata(101));
  remember({chunk, plain, broken});

  TBXSessionFetcher::load();
  auto uploads = newUploads();
  ASSERT_EQ(uploads.size(), 1u);
  auto restored = TBXSessionFetcher::fetcherWithSessionIdentifier(chunk);
  // The rebuilt upload adopts the restored fetcher object itself, as its chunk and as the request
  // in flight, instead of making a new one.
  EXPECT_EQ(uploads[0]->chunkFetcher(), restored);
  EXPECT_EQ(uploads[0]->fetcherInFlight(), restored);
  EXPECT_EQ(uploads[0]->currentOffset(), 20);
  EXPECT_TRUE(TBXSessionFetcher::fetcherWithSessionIdentifier(plain)->isFetching());  // left alone
  EXPECT_TRUE(TBXSessionFetcher::fetcherWithSessionIdentifier(broken)->userStoppedFetching());

  // The live upload owns its chunk: asking again rebuilds nothing.
  auto again = newUploads();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], uploads[0]);
  EXPECT_EQ(TBXSessionUploadFetcher::uploadFetcherForSessionIdentifier(chunk), uploads[0]);
}

TEST_F(TBXSessionUploadFetcherBackgroundTest, ListOfBackgroundUploadsHoldsThemWeakly) {
  // Background use is on without being asked for, so this upload is listed from the start; holding
  // it keeps its entry live.
  auto kept = TBXSessionUploadFetcher::uploadFetcherWithRequest(std::nullopt);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) (void)TBXSessionUploadFetcher::uploadFetcherPointerArrayForBackgroundSessions();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([] {
      // Of the 200 uploads a thread makes, the 100 with odd i leave the list through the setter,
      // the other 100 just by being released.
      for (int i = 0; i < 200; ++i) {
        auto upload = TBXSessionUploadFetcher::uploadFetcherWithRequest(std::nullopt);
        if (i % 2) upload->setUseBackgroundSession(false);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  stop = true;
  reader.join();

  auto uploads = newUploads();
  ASSERT_EQ(uploads.size(), 1u);  // the released ones are gone
  EXPECT_EQ(uploads[0], kept);
  EXPECT_EQ(listedCount(), 1u);
  // The upload is still alive here, so its entry has to go because of the setter and not because
  // it expired.
  kept->setUseBackgroundSession(false);
  EXPECT_EQ(listedCount(), 0u);
}

using TBXSessionUploadFetcherBackgroundDeathTest = TBXSessionUploadFetcherBackgroundTest;

// GoogleTest runs suites whose names end in DeathTest ahead of the others. The statement in
// EXPECT_EXIT runs in a child process, so its fetchers vanish with it and the parent can go only
// by what was stored outside the child's memory.
TEST_F(TBXSessionUploadFetcherBackgroundDeathTest, UploadCutOffByTheEndOfAProcessGoesOnAtLaunch) {
  zvtest::LoopbackServer server;
  zvtest::ResumableUploadServer uploads(server);
  std::string body(2'500'000, '\0');
  // The pattern repeats after 23 bytes and 1,000,000 leaves a remainder of 6, so a chunk stored
  // one place too early or too late changes the contents.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 23);
  const std::string file = zvtest::writeFile(home_.path() + "/Documents/long.m4a", body);
  // With its reply held back the first chunk cannot complete, so the child ends in the middle of
  // the upload.
  uploads.holdNextChunk();
  const std::string start = uploads.startURL();
  EXPECT_EXIT(
      {
        auto request = *platform::net::URLRequest::fromString(start);
        auto upload =
            TBXSessionUploadFetcher::uploadFetcherWithRequest(request, "audio/mp4", 1'000'000);
        upload->setUploadFileURL(platform::URL::fileURLWithPath(file));
        upload->beginFetchWithCompletionHandler(nullptr);
        bool sent = RunLoop::main().runUntil(
            [&] {
              // There is no chunk until the start request has been answered. At 1,000,000 bytes
              // sent, the whole first chunk has left the child; _exit then skips destructors and
              // exit handlers, so nothing is tidied up. Exit code 3 marks a timeout.
              auto chunk = upload->chunkFetcher();
              auto task = chunk ? chunk->sessionTask() : nullptr;
              return task && task->countOfBytesSent() >= 1'000'000;
            },
            zvtest::kHangSeconds);
        ::_exit(sent ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  server.releaseHeldReplies();

  // The next launch.
  platform::UserDefaults::resetStandardUserDefaults();
  // Uploads are rebuilt around restored chunk fetchers, so the fetchers are loaded first.
  TBXSessionFetcher::load();
  TBXSessionUploadFetcher::load();
  auto rebuilt = newUploads();
  ASSERT_EQ(rebuilt.size(), 1u);
  // (The ended process's chunk may not have reached the server: then the fault holds the
  // restored one, which is let go here.)
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        server.releaseHeldReplies();
        return uploads.finalized();
      },
      zvtest::kHangSeconds));
  EXPECT_TRUE(uploads.received() == body);
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
