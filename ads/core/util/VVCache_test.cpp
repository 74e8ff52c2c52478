/*
 * Runs the cache and the image batch helpers against a loopback HTTP server, pumping the main run
 * loop wherever an answer is due there. The tests check who is answered, on which thread and after
 * how many requests, and also what expiry, memory warnings and limits remove. Images are compared
 * by pointer, so equality means the very same object came back, not an equal picture. Expiry is
 * driven by a fake clock, and the queue must have recorded an entry before that clock moves.
 */
#include "ads/core/util/VVCache.h"

#include <gtest/gtest.h>

#include <thread>

#include "ads/core/util/VVAdUtility.h"
#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/graphics/ImageCodec.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"

namespace {

using platform::ui::ImagePtr;

std::string png(int width, int height, platform::graphics::Pixel fill = {200, 40, 40, 255}) {
  return std::string(
      platform::graphics::ImageCodec::encodePNG(platform::graphics::Bitmap(width, height, fill))
          .value()
          .view());
}

zvtest::Reply pngReply(int width = 4, int height = 4) {
  zvtest::Reply reply;
  reply.body = png(width, height);
  reply.contentType = "image/png";
  return reply;
}

// Dereferences the parse result unchecked, so the text must be a valid URL.
platform::URL resourceURL(const std::string& text) { return *platform::URL::fromString(text); }

// Each test gets a new fixture and thus an empty cache and a server with no replies or counted
// requests.
class VVCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<VVCache> cache_ = VVCache::make();
  zvtest::LoopbackServer server_;

  // Loads the image and runs the main loop until its block ran.
  std::optional<ImagePtr> load(const std::string& address) {
    // The optional tells "not answered yet" from "answered with a null image", which is how a
    // failed download shows.
    std::optional<ImagePtr> result;
    cache_->imageForURL(resourceURL(address), [&](ImagePtr image) { result = std::move(image); });
    platform::RunLoop::main().runUntil([&] { return result.has_value(); }, zvtest::kHangSeconds);
    return result;
  }
};

TEST_F(VVCacheTest, RequestsForOneURLShareOneDownload) {
  zvtest::Reply held = pngReply();
  // Holding the reply keeps the download open, so the second request is bound to meet the
  // placeholder.
  held.hold = true;
  server_.on("GET", "/a.png", held);
  std::vector<std::pair<int, ImagePtr>> answers;
  bool onMain = true;
  for (int i = 0; i < 2; ++i) {
    cache_->imageForURL(resourceURL(server_.url("/a.png")), [&, i](ImagePtr image) {
      onMain = onMain && platform::RunLoop::isMainThread();
      answers.emplace_back(i, std::move(image));
    });
  }
  ASSERT_TRUE(server_.waitForRequests(1));
  // While downloading, the key holds a placeholder.
  EXPECT_FALSE(cache_->objectForKey(server_.url("/a.png")));
  // The same lookup with the filter off shows what the previous line hid.
  EXPECT_TRUE(cache_->objectForKey(server_.url("/a.png"), false).as<VVPlaceholderObject>());
  server_.releaseHeldReplies();
  platform::RunLoop::main().runUntil([&] { return answers.size() == 2; }, zvtest::kHangSeconds);
  ASSERT_EQ(answers.size(), 2u);
  // Blocks are answered in the order they were added, so request 0 comes first.
  EXPECT_EQ(answers[0].first, 0);
  ASSERT_TRUE(answers[0].second);
  // Equal pointers show that the image was decoded once and shared.
  EXPECT_EQ(answers[0].second, answers[1].second);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(cache_->imageForURL(resourceURL(server_.url("/a.png"))), answers[0].second);
}

TEST_F(VVCacheTest, AHitOnTheMainThreadAnswersBeforeTheCallReturns) {
  auto image = platform::ui::Image::withBitmap(platform::graphics::Bitmap(2, 2));
  cache_->setImage(image, resourceURL("https://ads.example/i.png"));
  ImagePtr got;
  // No run loop is pumped before the check, so the block must have run inside the call.
  cache_->imageForURL(resourceURL("https://ads.example/i.png"), [&](ImagePtr i) { got = i; });
  EXPECT_EQ(got, image);

  ImagePtr later;
  bool onMain = false;
  // Off the main thread the same hit is posted instead. Joining the thread does not run the main
  // loop, so later is still null afterwards, without a race.
  std::thread([&] {
    cache_->imageForURL(resourceURL("https://ads.example/i.png"), [&](ImagePtr i) {
      onMain = platform::RunLoop::isMainThread();
      later = i;
    });
  }).join();
  EXPECT_FALSE(later);
  platform::RunLoop::main().runUntil([&] { return later != nullptr; }, zvtest::kHangSeconds);
  EXPECT_EQ(later, image);
  EXPECT_TRUE(onMain);
}

TEST_F(VVCacheTest, FailedDownloadsAnswerNothingAndAreTriedAgain) {
  // The cases fail at different points: a 404 by its status, the text with status 200 at image
  // decoding, and the 17 MiB body by being larger than the download limit. The last address does
  // not name an HTTP resource at all.
  server_.on("GET", "/missing.png", zvtest::Reply::text("no", 404));
  server_.on("GET", "/text.png", zvtest::Reply::text("not a picture"));
  zvtest::Reply huge;
  huge.generatedBodySize = 17u * 1024 * 1024;
  server_.on("GET", "/huge.png", huge);
  for (const std::string& address : {server_.url("/missing.png"), server_.url("/text.png"),
                                     server_.url("/huge.png"), std::string("FILE:///dev/zero")}) {
    SCOPED_TRACE(address);
    auto first = load(address);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, nullptr);
    // The unfiltered lookup proves the placeholder itself is gone; a leftover would make later
    // requests wait on a download that has ended.
    EXPECT_FALSE(cache_->objectForKey(address, false));
  }
  const auto requests = server_.requestCount();
  EXPECT_EQ(*load(server_.url("/missing.png")), nullptr);
  // Exactly one more request: the failure was not remembered, and the retry reached the server.
  EXPECT_EQ(server_.requestCount(), requests + 1);
}

TEST_F(VVCacheTest, DataURLsAreDecodedInPlace) {
  // The 3 x 2 size differs from the 4 x 4 default of pngReply, so the width shows that this
  // payload was decoded.
  auto image = load("data:image/png;base64," +
                    platform::Base64::encode(platform::Data::fromString(png(3, 2))));
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->size().width, 3);
}

TEST_F(VVCacheTest, ExpiredEntriesGoAtTheNextSweep) {
  zvtest::FakeClockScope clock;
  // Made after the fake clock is in place; the fixture's own cache was created before it.
  auto cache = VVCache::make();
  auto value = std::make_shared<int>(7);
  cache->setObject(value, "k", clock.now().addingTimeInterval(1));
  EXPECT_EQ(cache->expiringCount(), 1u);
  // Five seconds is past the expiry at 1 but short of the 10 s timer, so the entry is overdue yet
  // still readable until sweepNow().
  clock.advance(5);
  EXPECT_EQ(cache->objectForKey("k").as<int>(), value);
  cache->sweepNow();
  EXPECT_FALSE(cache->objectForKey("k"));
  EXPECT_EQ(cache->expiringCount(), 0u);

  // The timer sweeps every 10 s.
  cache->setObject(value, "t", clock.now().addingTimeInterval(1));
  // Called for its wait, not its result: it returns after the posted insert has run, so the record
  // is in the table before the clock jumps.
  cache->expiringCount();
  // Moves the time from 5 to 15, past both the expiry at 6 and the timer's first turn at 10.
  clock.advance(10);
  // The sweep runs on the expiration queue once its thread sees the clock move.
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !cache->objectForKey("t"); },
                                                 zvtest::kHangSeconds));
  EXPECT_EQ(cache->expiringCount(), 0u);
}

TEST_F(VVCacheTest, AMemoryWarningEmptiesTheCache) {
  cache_->setObject(std::make_shared<int>(1), "a");
  // The date lies decades ahead, so expiry cannot be what removes this entry.
  cache_->setObject(std::make_shared<int>(2), "b", platform::Date::fromUnix(4e9));
  EXPECT_EQ(cache_->expiringCount(), 1u);
  platform::Application::sharedApplication()->receiveMemoryWarning();
  platform::RunLoop::main().drain();
  EXPECT_EQ(cache_->count(), 0u);
  // The warning clears just the cache; the table's record lapses because its wrapper is destroyed
  // with the entry.
  EXPECT_EQ(cache_->expiringCount(), 0u);
}

TEST_F(VVCacheTest, ImagesCostTheirAlignedBitmapAndLimitsEvict) {
  auto image = [](int pixelsWide, int pixelsHigh, double scale) {
    return platform::ui::Image::withBitmap(platform::graphics::Bitmap(pixelsWide, pixelsHigh),
                                           scale);
  };
  // 100.5 is cut to 100, a row takes 400 bytes, already a multiple of 16, and 20 rows make 8000.
  EXPECT_EQ(VVCache::bytesForImage(image(201, 40, 2)), 8000u);  // 100.5 x 20 points
  // A row of 12 bytes is rounded up to 16, and three rows make 48.
  EXPECT_EQ(VVCache::bytesForImage(image(3, 3, 1)), 48u);
  EXPECT_EQ(VVCache::bytesForImage(nullptr), 0u);

  // One object more than the default limit of 100, so the oldest, "0", has to go.
  for (int i = 0; i < 101; ++i) cache_->setObject(std::make_shared<int>(i), std::to_string(i));
  EXPECT_EQ(cache_->count(), 100u);
  EXPECT_FALSE(cache_->objectForKey("0"));
  {
    // Smaller limits in force hold the cache from the next object stored.
    platform::Limits limits;
    limits.ads.cacheObjects = 3;
    limits.ads.cacheBytes = 100;
    platform::EnvironmentScope environment;
    environment.setLimits(limits);
    // The new limits act on this store and cut the count from 100 to 3.
    cache_->setObject(std::make_shared<int>(101), "101", 60);
    EXPECT_EQ(cache_->count(), 3u);
    // Two objects of cost 60 make 120, above the 100 allowed, so the older one is evicted although
    // the count alone would permit both.
    cache_->setObject(std::make_shared<int>(102), "102", 60);
    EXPECT_FALSE(cache_->objectForKey("101"));
    EXPECT_TRUE(cache_->objectForKey("102"));
  }

  auto blurred = image(2, 2, 1);
  cache_->setBlurredImage(blurred, resourceURL("https://ads.example/c.png"));
  EXPECT_EQ(cache_->blurredImageForURL(resourceURL("https://ads.example/c.png")), blurred);
  // The blurred copy must not be found under the plain URL key.
  EXPECT_FALSE(cache_->imageForURL(resourceURL("https://ads.example/c.png")));
  // The addresses of two locals serve as identities; the key needs nothing else from them.
  int scrollView = 0, manager = 0;
  auto ads =
      std::make_shared<const VVCache::NativeAds>(VVCache::NativeAds{std::make_shared<int>(1)});
  cache_->setNativeAds(ads, &scrollView, &manager);
  EXPECT_EQ(cache_->nativeAdsForScrollView(&scrollView, &manager), ads);
  // Replacing one address by the other changes the sum, and with it the key.
  EXPECT_FALSE(cache_->nativeAdsForScrollView(&manager, &manager));
}

TEST_F(VVCacheTest, ALookupWithoutObjectOrURLCallsNothing) {
  bool called = false;
  cache_->objectForKey("nothing", [&](VVCacheObject) { called = true; });
  // Lets anything posted to the main loop run, so a late call would be caught too.
  platform::RunLoop::main().drain();
  EXPECT_FALSE(called);
}

class VVAdUtilityImagesTest : public ::testing::Test {
 protected:
  zvtest::LoopbackServer server_;
};

TEST_F(VVAdUtilityImagesTest, EmptyBatchesAnswerOnceOnTheMainQueue) {
  int calls = 0;
  VVAdUtility::loadRemoteImagesWithURLs(
      {}, [&](VVAdUtility::ImagesByURL images) { calls += images.empty(); }, true);
  VVAdUtility::addGaussianBlurToImages(
      {}, [&](VVAdUtility::ImagesByURL images) { calls += images.empty(); });
  // Even on the main thread the helpers must not answer before they return.
  EXPECT_EQ(calls, 0);
  platform::RunLoop::main().runUntil([&] { return calls == 2; }, zvtest::kHangSeconds);
  EXPECT_EQ(calls, 2);
}

TEST_F(VVAdUtilityImagesTest, BatchesLeaveOutFailedURLsAndBlurOnce) {
  // Red on the left half, blue on the right: the blur (radius 600 / 30) shows at the seam.
  platform::graphics::Bitmap halves(600, 30, {200, 40, 40, 255});
  for (int y = 0; y < 30; ++y) {
    // Columns 300 to 599 turn blue, which puts the seam between columns 299 and 300.
    for (int x = 300; x < 600; ++x) halves.setPixel(x, y, {40, 40, 200, 255});
  }
  zvtest::Reply twoColours;
  twoColours.body = std::string(platform::graphics::ImageCodec::encodePNG(halves).value().view());
  twoColours.contentType = "image/png";
  server_.on("GET", "/w.png", twoColours);
  server_.on("GET", "/gone.png", zvtest::Reply::text("", 404));
  std::optional<VVAdUtility::ImagesByURL> loaded;
  VVAdUtility::loadRemoteImagesWithURLs(
      {resourceURL(server_.url("/w.png")), resourceURL(server_.url("/gone.png"))},
      [&](VVAdUtility::ImagesByURL images) { loaded = images; }, true);
  platform::RunLoop::main().runUntil([&] { return loaded.has_value(); }, zvtest::kHangSeconds);
  ASSERT_TRUE(loaded);
  // The URL answered with 404 is left out instead of appearing with a null image, and it does not
  // hold up the batch.
  ASSERT_EQ(loaded->size(), 1u);
  ASSERT_TRUE(loaded->contains(server_.url("/w.png")));

  std::optional<VVAdUtility::ImagesByURL> blurred;
  VVAdUtility::addGaussianBlurToImages(*loaded,
                                       [&](VVAdUtility::ImagesByURL images) { blurred = images; });
  platform::RunLoop::main().runUntil([&] { return blurred.has_value(); }, zvtest::kHangSeconds);
  ASSERT_EQ(blurred->size(), 1u);
  auto first = blurred->begin()->second;
  const auto& bitmap = first->bitmap();
  ASSERT_EQ(bitmap.width(), 600);
  // Far from the seam each half keeps its colour, the picture's edges included.
  EXPECT_EQ(bitmap.pixel(0, 15), (platform::graphics::Pixel{200, 40, 40, 255}));
  EXPECT_EQ(bitmap.pixel(599, 15), (platform::graphics::Pixel{40, 40, 200, 255}));
  // At the seam the two meet half-way; a little off it, mostly one of them.
  const auto seam = bitmap.pixel(299, 15), near = bitmap.pixel(280, 15);
  // Half-way between 200 and 40 is 120; the tolerance accepts 108 to 132.
  EXPECT_NEAR(seam.r, 120, 12);
  EXPECT_NEAR(seam.b, 120, 12);
  // Column 280 is 20 pixels from the seam: red still leads, but blue must have risen above its
  // original 40, which proves the blur reaches this far.
  EXPECT_GT(near.r, near.b);
  EXPECT_GT(near.b, 40);

  std::optional<VVAdUtility::ImagesByURL> again;
  VVAdUtility::addGaussianBlurToImages(*loaded,
                                       [&](VVAdUtility::ImagesByURL images) { again = images; });
  platform::RunLoop::main().runUntil([&] { return again.has_value(); }, zvtest::kHangSeconds);
  // Pointer equality rules out a second blur, which would have produced a new image object.
  EXPECT_EQ(again->begin()->second, first);  // from the cache
}

}  // namespace
