/*
 * Puts a saved copy on disk, as a message or as raw bytes, loads it back in the background, and
 * checks the message or failure code, the log lines and what is left at the path. The fixture's
 * load() makes a new storage object for each call, so a save reaches a later load only through the
 * file. Its Callback keeps the outcome until the waiting test reads it. The table-driven tests
 * reset the path and the log before every case, so no case sees what an earlier one left.
 */
#include "tagmanager/container/TAGResourceStorageImpl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/foundation/Exception.h"
#include "platform/home/FileIO.h"
#include "tagmanager/container/TAGContainerTestSupport.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"

namespace {

using tagtest::constantResource;

class TAGResourceStorageImplTest : public tagtest::ContainerTest {
 protected:
  // Message and failure both stay unset until the load ends, and load() waits on exactly that. The
  // optional tells "no failure yet" from any failure code.
  struct Callback : TAGResourceStorage::LoadCallback {
    void startLoad() override { ++starts; }
    void onSuccess(std::shared_ptr<const TAGPResourceWithMetadata> m) override { message = m; }
    void onFailure(int f) override { failure = f; }
    int starts = 0;
    std::shared_ptr<const TAGPResourceWithMetadata> message;
    std::optional<int> failure;
  };

  // The start must be reported once, even when the load fails. On a timeout the expectation fails
  // but the callback still comes back with nothing set, so callers check the message before using
  // it.
  std::shared_ptr<Callback> load(const std::string& id = kId) {
    auto storage = std::make_shared<TAGResourceStorageImpl>(id);
    auto callback = std::make_shared<Callback>();
    storage->setLoadCallback(callback);
    storage->loadResourceFromDiskInBackground();
    EXPECT_TRUE(
        runUntil([&] { return callback->message || callback->failure; }, zvtest::kHangSeconds));
    EXPECT_EQ(callback->starts, 1);
    return callback;
  }

  static TAGPResourceWithMetadata saved(std::int64_t stamp, const std::string& value) {
    TAGPResourceWithMetadata m;
    m.set_time_stamp(stamp);
    // Calling the mutable accessor marks the field as present though it stays empty; the values go
    // into the supplemented resource below.
    m.mutable_resource();
    *m.mutable_supplemented_resource()->mutable_resource() = constantResource({{"k", value}}, "1");
    return m;
  }
};

TEST_F(TAGResourceStorageImplTest, SavedCopyIsReplacedWholeByRename) {
  auto storage = std::make_shared<TAGResourceStorageImpl>(kId);
  EXPECT_EQ(storage->resourceFilename(), savedPath());
  ASSERT_TRUE(storage->saveResourceToDisk(saved(1, "first")));
  // Between the flushed write and the rename the old copy is still whole.
  std::string seenDuringWrite;
  platform::EnvironmentScope environment;
  // Set after the first save, so the hook runs only for the second one and reads the path while
  // the new bytes are not yet there.
  environment.setBeforeRename(
      [&] { seenDuringWrite = platform::FileIO::read(savedPath())->toString(); });
  ASSERT_TRUE(storage->saveResourceToDisk(saved(2, "second")));
  EXPECT_EQ(seenDuringWrite, TAGPBMessage::data(saved(1, "first")).toString());

  auto callback = load();
  ASSERT_TRUE(callback->message);
  EXPECT_EQ(callback->message->time_stamp(), 2);
  EXPECT_TRUE(TAGPBMessage::isEqual(*callback->message, saved(2, "second")));
  // One entry in the folder means that neither save left its temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(
                              std::filesystem::path(savedPath()).parent_path()),
                          {}),
            1);
}

TEST_F(TAGResourceStorageImplTest, UnreadableSavedCopiesAreLoadFailures) {
  TAGPResourceWithMetadata withoutResource;
  withoutResource.set_time_stamp(5);
  struct Case {
    const char* name;
    // Nothing here means no file at all, which is failure 1; an empty string makes a file of zero
    // bytes, which is failure 2.
    std::optional<std::string> bytes;
    int failure;
    const char* line;
  };
  const Case cases[] = {
      {"missing", std::nullopt, kTAGLoadFailureNotAvailable, "D Resource not on disk"},
      {"empty", std::string(), kTAGLoadFailureIOError,
       "W Resource from disk refused: Resource from disk not initialized."},
      {"no resource", TAGPBMessage::data(withoutResource).toString(), kTAGLoadFailureIOError,
       "W Resource from disk refused: Resource from disk not initialized."},
      {"not a message", std::string("\x0a\xff\xff\xff\xff\x0f", 6), kTAGLoadFailureIOError,
       "W Resource from disk refused: Resource from disk could not be decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(savedPath());
    if (c.bytes) writeSavedBytes(*c.bytes);
    log_.clear();
    auto callback = load();
    EXPECT_EQ(callback->failure, c.failure);
    EXPECT_TRUE(log_.contains(c.line)) << ::testing::PrintToString(log_.lines());
    // What does not read is set aside: no launch reads it again.
    EXPECT_FALSE(std::filesystem::exists(savedPath()));
  }
}

TEST_F(TAGResourceStorageImplTest, OnlyARegularFileWithinTheFetchLimitIsRead) {
  const std::string path = savedPath();
  const std::string elsewhere = home_.path() + "/elsewhere";
  // Neither symlink() nor mkfifo() creates parent folders.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  zvtest::writeFile(elsewhere, TAGPBMessage::data(saved(1, "linked")).toString());
  struct Case {
    const char* name;
    std::function<void()> make;
    // What is not the app's stays, said; a copy of the app's too large is kept aside, so that
    // the next save takes its place.
    bool stays;
  };
  // Opening a FIFO that has no writer can block, so a load that did so would run into the time
  // limit in load().
  const Case cases[] = {
      {"a link to a good copy", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0); },
       true},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true},
      {"a folder", [&] { zvtest::writeFile(path + "/inside", "x"); }, true},
      {"a file over the limit",
       [&] {
         // The file starts as a good copy and is then stretched to one byte over the limit.
         writeSavedBytes(TAGPBMessage::data(saved(1, "big")).toString());
         ASSERT_EQ(::truncate(path.c_str(), TAGResourceStorage::maximumSavedBytes() + 1), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder case leaves a file inside, which a plain remove() would refuse; for a link, only
    // the link goes, not its target.
    std::filesystem::remove_all(path);
    std::filesystem::remove(path + ".corrupt");
    c.make();
    log_.clear();
    auto callback = load();
    EXPECT_FALSE(callback->message);
    EXPECT_TRUE(said_.contains("the tag manager's saved container " + path));
    // symlink_status() looks at the link itself, where exists() on the path would follow it to the
    // target.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), c.stays);
  }
  EXPECT_EQ(zvtest::readFile(elsewhere), TAGPBMessage::data(saved(1, "linked")).toString());
}

TEST_F(TAGResourceStorageImplTest, IdsThatCannotNameAFileAreRefused) {
  auto storage = std::make_shared<TAGResourceStorageImpl>("../x");
  auto callback = load("../x");
  EXPECT_EQ(callback->failure, kTAGLoadFailureIOError);
  // Loading reports the bad id through the callback, while a direct save throws to its caller.
  EXPECT_THROW(storage->saveResourceToDisk(saved(1, "x")), platform::Exception);
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/Library/Application Support/x"));
}

TEST_F(TAGResourceStorageImplTest, PreviewedContainerReadsNoSavedCopy) {
  // The saved copy is a good one, so the failure below comes from the preview and not from a
  // missing file.
  writeSaved(constantResource({{"k", "saved"}}, "1"), 60);
  ASSERT_TRUE(TAGPreviewManager::instance().generatePreviewDataForUrl(*platform::URL::fromString(
      "tagmanager.c.app://preview/p?id=TAG-TEST&tm_auth=a&tm_preview=1")));
  EXPECT_EQ(load()->failure, kTAGLoadFailureNotAvailable);
}

}  // namespace
