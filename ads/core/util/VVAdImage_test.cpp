/*
 * Runs image loads against a local HTTP server, so that the number of requests shows what was
 * downloaded and what came from the cache. The first test covers single loads, the second a batch
 * with its blurring. Answers that arrive later need the main run loop to turn, so the tests run it
 * until a condition holds or the time limit ends the wait.
 */
#include "ads/core/util/VVAdImage.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"

namespace {

// A served PNG of the given size and colour.
zvtest::Reply adImagePNG(int width, int height, platform::graphics::Pixel fill) {
  zvtest::Reply reply;
  reply.body = std::string(
      platform::graphics::ImageCodec::encodePNG(platform::graphics::Bitmap(width, height, fill))
          .value()
          .view());
  reply.contentType = "image/png";
  return reply;
}

class VVAdImageTest : public ::testing::Test {
 protected:
  // Makes a new object on every call, so whatever two images of one path share must come from
  // their URL and not from the object.
  std::shared_ptr<VVAdImage> image(const std::string& path, std::int32_t type) {
    auto made = std::make_shared<VVAdImage>(platform::URL::fromString(server_.url(path)), 60, 30);
    made->setType(type);
    return made;
  }
  zvtest::LoopbackServer server_;
};

TEST_F(VVAdImageTest, ImagesOfOneURLShareOneDownloadAndACachedOneAnswersAtOnce) {
  zvtest::Reply held = adImagePNG(60, 30, {200, 40, 40, 255});
  // The reply is held back until both loads have been asked for; otherwise the first could finish
  // early and the second would merely test the cache.
  held.hold = true;
  server_.on("GET", "/icon.png", held);
  auto first = image("/icon.png", 2), second = image("/icon.png", 2);
  platform::ui::ImagePtr a, b;
  int answers = 0;
  first->loadImageAsyncWithBlock([&](platform::ui::ImagePtr got) { a = got, ++answers; });
  second->loadImageAsyncWithBlock([&](platform::ui::ImagePtr got) { b = got, ++answers; });
  ASSERT_TRUE(server_.waitForRequests(1));
  server_.releaseHeldReplies();
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return answers == 2; }, zvtest::kHangSeconds));
  ASSERT_TRUE(a);
  // Compares pointers: both callers get the very same image object, not two equal copies.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->bitmap().width(), 60);
  EXPECT_EQ(server_.requestCount(), 1u);

  // Cached: answered before the call returns, without another download.
  platform::ui::ImagePtr again;
  // Nothing turns the run loop between this call and the check, so only an answer given inside the
  // call can set the variable.
  image("/icon.png", 0)->loadImageAsyncWithBlock([&](platform::ui::ImagePtr got) { again = got; });
  EXPECT_EQ(again, a);
  EXPECT_EQ(server_.requestCount(), 1u);
}

// The two covers differ in width, 60 and 90, so the test can tell which of them stays in the map
// by type.
TEST_F(VVAdImageTest, ABatchGivesTheImagesByTypeAndBlursEveryCover) {
  server_.on("GET", "/icon.png", adImagePNG(24, 24, {40, 200, 40, 255}));
  server_.on("GET", "/cover-a.png", adImagePNG(60, 30, {200, 40, 40, 255}));
  server_.on("GET", "/cover-b.png", adImagePNG(90, 30, {40, 40, 200, 255}));
  server_.on("GET", "/gone.png", zvtest::Reply::text("", 404));
  // Empty until the block runs, which tells "not answered yet" from an answer with empty maps.
  std::optional<std::pair<VVAdImage::ImagesByType, VVAdImage::ImagesByURL>> answer;
  VVAdImage::loadBlurredImagesAsync(
      {image("/icon.png", 2), image("/cover-a.png", 1), image("/cover-b.png", 1),
       image("/gone.png", 0)},
      [&](VVAdImage::ImagesByType byType, VVAdImage::ImagesByURL blurred) {
        answer.emplace(std::move(byType), std::move(blurred));
      });
  EXPECT_FALSE(answer);  // never before the call returns
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return answer.has_value(); }, zvtest::kHangSeconds));
  const auto& [byType, blurred] = *answer;
  ASSERT_EQ(byType.size(), 2u);  // the failed image has no entry
  EXPECT_EQ(byType.at(2)->bitmap().width(), 24);
  EXPECT_EQ(byType.at(1)->bitmap().width(), 90);  // the later cover
  // Both covers appear here although the map by type holds one of them, because this map is keyed
  // by URL.
  ASSERT_EQ(blurred.size(), 2u);
  for (const char* cover : {"/cover-a.png", "/cover-b.png"}) {
    ASSERT_TRUE(blurred.contains(server_.url(cover))) << cover;
  }
  // Blurring must yield a new image and leave the loaded one in place.
  EXPECT_NE(blurred.at(server_.url("/cover-b.png")), byType.at(1));

  // A batch without a block still fills the cache.
  server_.on("GET", "/late.png", adImagePNG(10, 10, {0, 0, 0, 255}));
  VVAdImage::loadBlurredImagesAsync({image("/late.png", 1)}, nullptr);
  // Four requests from the first batch, the failed one included, and one for the late image.
  ASSERT_TRUE(server_.waitForRequests(5));
  platform::ui::ImagePtr cached;
  // The server sees the request before the image is in the cache, so the load is asked for again
  // on each check until an image has come back.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] {
        image("/late.png", 1)->loadImageAsyncWithBlock([&](platform::ui::ImagePtr got) {
          cached = got;
        });
        return cached != nullptr;
      },
      zvtest::kHangSeconds));
  // Still five: the repeated loads joined the running download or used the cache, and none started
  // another.
  EXPECT_EQ(server_.requestCount(), 5u);
}

}  // namespace
