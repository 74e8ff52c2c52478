#include "platform/app/PhotoLibrary.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/RunLoop.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

using Status = PhotoLibraryAuthorizationStatus;

const Data kPNG = Data::fromString(std::string("\x89PNG\r\n\x1a\n", 8) + "rest");

Status request() {
  std::atomic<int> answer{-1};
  PhotoLibrary::requestAuthorization([&](Status status) { answer = static_cast<int>(status); });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return answer >= 0; }));
  return static_cast<Status>(answer.load());
}

struct Saved {
  std::optional<URL> url;
  OptionalError error;
  bool done = false;
};

Saved save(const Data& data, const std::string& album) {
  Saved saved;
  PhotoLibrary().saveImageData(data, album, [&](const auto& url, const auto& error) {
    saved = {url, error, true};
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return saved.done; }));
  return saved;
}

TEST(PhotoLibraryTest, TheFirstRequestAsksAndADefiniteAnswerIsKept) {
  zvtest::TempHome home;
  zvtest::ScopeExit restore([] { PhotoLibrary::setPrompt(nullptr); });
  EXPECT_EQ(PhotoLibrary::authorizationStatus(), Status::NotDetermined);
  int asked = 0;
  PhotoLibrary::setPrompt([&] { return ++asked, Status::NotDetermined; });
  EXPECT_EQ(request(), Status::NotDetermined);  // dismissed: asked again next time
  PhotoLibrary::setPrompt([&] { return ++asked, Status::Denied; });
  EXPECT_EQ(request(), Status::Denied);
  EXPECT_EQ(request(), Status::Denied);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(PhotoLibrary::authorizationStatus(), Status::Denied);

  PhotoLibrary::setPrompt(nullptr);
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
  auto second = save(Data::fromString("\xff\xd8\xff\xe0jpeg"), "Zorvik");
  ASSERT_TRUE(second.url);
  EXPECT_EQ(PhotoLibrary::picturesInAlbum("Zorvik"),
            (std::vector<std::string>{"IMG_0001.png", "IMG_0002.jpg"}));

  for (const std::string album : {"..", "a/b", ""}) EXPECT_TRUE(save(kPNG, album).error) << album;
  EXPECT_TRUE(save(Data::fromString("text"), "Zorvik").error);
  EXPECT_EQ(PhotoLibrary::picturesInAlbum("Zorvik").size(), 2u);
}

}  // namespace
}  // namespace platform
