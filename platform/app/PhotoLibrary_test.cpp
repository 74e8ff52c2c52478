/*
 * Tests the access decision and the saving of pictures and videos, each test in a temporary home
 * of its own. The library answers asynchronously, so request and waitForSave start an operation
 * and run the main run loop until its callback has come or the time limit passes. The tests can
 * then read as plain sequences of calls and results.
 */
#include "platform/app/PhotoLibrary.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/RunLoop.h"
#include "platform/home/FileIO.h"
#include "testing/HangLimit.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

using Status = PhotoLibraryAuthorizationStatus;

const Data kPNG = Data::fromString(std::string("\x89PNG\r\n\x1a\n", 8) + "rest");

Status request() {
  // The statuses run from 0 to 3, so -1 marks that no answer has come. Atomic because the handler
  // runs on a global queue while this thread polls.
  std::atomic<int> answer{-1};
  PhotoLibrary::requestAuthorization([&](Status status) { answer = static_cast<int>(status); });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return answer >= 0; }, zvtest::kHangSeconds));
  return static_cast<Status>(answer.load());
}

struct Saved {
  std::optional<URL> url;
  OptionalError error;
  bool done = false;
};

// The completion runs on the main queue, which is served by the wait below, so the plain `done`
// flag needs no lock.
Saved waitForSave(const std::function<void(PhotoLibrary::SaveCompletion)>& start) {
  Saved saved;
  start([&](const auto& url, const auto& error) { saved = {url, error, true}; });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return saved.done; }, zvtest::kHangSeconds));
  return saved;
}

Saved save(const Data& data, const std::string& album) {
  return waitForSave([&](auto done) { PhotoLibrary().saveImageData(data, album, done); });
}

TEST(PhotoLibraryTest, TheFirstRequestAsksAndADefiniteAnswerIsKept) {
  zvtest::TempHome home;
  // The prompt is static and the ones set below refer to a local counter, so it must not outlive
  // this test.
  zvtest::ScopeExit restore([] { PhotoLibrary::setPrompt(nullptr); });
  EXPECT_EQ(PhotoLibrary::authorizationStatus(), Status::NotDetermined);
  int asked = 0;
  PhotoLibrary::setPrompt([&] { return ++asked, Status::NotDetermined; });
  EXPECT_EQ(request(), Status::NotDetermined);  // dismissed: asked again next time
  PhotoLibrary::setPrompt([&] { return ++asked, Status::Denied; });
  EXPECT_EQ(request(), Status::Denied);
  EXPECT_EQ(request(), Status::Denied);
  // The third request was answered from the stored Denied without running the prompt.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(PhotoLibrary::authorizationStatus(), Status::Denied);

  PhotoLibrary::setPrompt(nullptr);
  // Storing NotDetermined undoes the earlier denial, so that the next request asks again.
  EXPECT_FALSE(PhotoLibrary::setAuthorizationStatus(Status::NotDetermined));
  EXPECT_EQ(request(), Status::Authorized);  // the default answer grants
}

TEST(PhotoLibraryTest, SavesIntoTheAlbumFolderOnlyWithAccess) {
  zvtest::TempHome home;
  EXPECT_FALSE(save(kPNG, "Zorvik").url);  // no decision yet
  ASSERT_FALSE(PhotoLibrary::setAuthorizationStatus(Status::Authorized));
  auto first = save(kPNG, "Zorvik");
  ASSERT_TRUE(first.url) << first.error->toString();
  EXPECT_EQ(first.url->path(), PhotoLibrary::folder() + "/Zorvik/IMG_0001.png");
  // The JPEG gets number 2 although no IMG_0001.jpg exists, because both picture extensions share
  // one numbering.
  auto second = save(Data::fromString("\xff\xd8\xff\xe0jpeg"), "Zorvik");
  ASSERT_TRUE(second.url);
  EXPECT_EQ(PhotoLibrary::picturesInAlbum("Zorvik"),
            (std::vector<std::string>{"IMG_0001.png", "IMG_0002.jpg"}));

  for (const std::string album : {"..", "a/b", ""}) EXPECT_TRUE(save(kPNG, album).error) << album;
  EXPECT_TRUE(save(Data::fromString("text"), "Zorvik").error);
  EXPECT_EQ(PhotoLibrary::picturesInAlbum("Zorvik").size(), 2u);
}

TEST(PhotoLibraryTest, SavesVideosBesidePictures) {
  zvtest::TempHome home;
  const std::string clip = home.path() + "/tone.MP4";
  ASSERT_FALSE(FileIO::writeAtomically(clip, Data::fromString("mp4 bytes")));
  auto saveVideo = [](const std::string& path) {
    return waitForSave([&](auto done) {
      PhotoLibrary().saveVideoAtPath(path, PhotoLibrary::kSavedPhotosAlbum, done);
    });
  };
  EXPECT_TRUE(saveVideo(clip).error);  // no access yet
  ASSERT_FALSE(PhotoLibrary::setAuthorizationStatus(Status::Authorized));
  ASSERT_FALSE(save(kPNG, PhotoLibrary::kSavedPhotosAlbum).error);
  auto saved = saveVideo(clip);
  ASSERT_TRUE(saved.url) << saved.error->toString();
  EXPECT_EQ(FileIO::read(saved.url->path())->toString(), "mp4 bytes");
  // Numbers are counted for each prefix, so the first video is 1 beside a picture that is also 1.
  EXPECT_EQ(PhotoLibrary::picturesInAlbum(PhotoLibrary::kSavedPhotosAlbum),
            (std::vector<std::string>{"IMG_0001.png", "VID_0001.mp4"}));
  // The missing clip has an accepted extension and fails when it is read; the text file is refused
  // by its extension before any read.
  EXPECT_TRUE(saveVideo(home.path() + "/missing.mp4").error);
  EXPECT_TRUE(saveVideo(home.path() + "/notes.txt").error);
}

}  // namespace
}  // namespace platform
