#include "platform/ui/ImageLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ImageView.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace platform::ui {
namespace {

std::string pngBytes(std::uint8_t red) {
  return graphics::ImageCodec::encodePNG(graphics::Bitmap(3, 2, {red, 0, 0, 255}))
      .value()
      .toString();
}

zvtest::Reply png(std::uint8_t red) {
  zvtest::Reply reply;
  reply.body = pngBytes(red);
  reply.contentType = "image/png";
  return reply;
}

struct Outcome {
  ImagePtr image;
  OptionalError error;
  std::optional<ImageCacheType> type;
};

class ImageLoaderTest : public ::testing::Test {
 protected:
  URL url(const std::string& path) { return *URL::fromString(server_.url(path)); }

  Outcome load(const URL& at) {
    Outcome outcome;
    loader_->loadImage(at, [&](const ImagePtr& image, const OptionalError& error,
                               ImageCacheType type, const URL&) {
      outcome = {image, error, type};
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return outcome.type.has_value(); }));
    return outcome;
  }

  zvtest::TempHome home_;
  zvtest::LoopbackServer server_;
  std::shared_ptr<ImageLoader> loader_ = ImageLoader::create();
};

TEST_F(ImageLoaderTest, LoadsOnceThenAnswersFromMemoryThenFromDisk) {
  server_.on("GET", "/a.png", png(200));
  auto first = load(url("/a.png"));
  ASSERT_TRUE(first.image) << first.error->toString();
  EXPECT_EQ(first.type, ImageCacheType::None);
  EXPECT_EQ(first.image->bitmap().width(), 3);
  EXPECT_EQ(first.image->bitmap().pixel(0, 0).r, 200);

  // The memory cache answers before the call returns.
  bool answered = false;
  loader_->loadImage(url("/a.png"), [&](const ImagePtr& image, const OptionalError&,
                                        ImageCacheType type, const URL&) {
    answered = true;
    EXPECT_EQ(image, first.image);
    EXPECT_EQ(type, ImageCacheType::Memory);
  });
  EXPECT_TRUE(answered);

  loader_->clearMemory();
  auto fromDisk = load(url("/a.png"));
  EXPECT_EQ(fromDisk.type, ImageCacheType::Disk);
  EXPECT_EQ(fromDisk.image->bitmap().pixel(0, 0).r, 200);
  EXPECT_EQ(server_.requestCount(), 1u);

  // Another loader (the next launch) finds the disk copy; clearing the disk forgets it.
  loader_ = ImageLoader::create();
  EXPECT_EQ(load(url("/a.png")).type, ImageCacheType::Disk);
  EXPECT_FALSE(loader_->clearDisk());
  loader_->clearMemory();
  EXPECT_EQ(load(url("/a.png")).type, ImageCacheType::None);
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(ImageLoaderTest, SimultaneousLoadsOfOneURLShareOneDownload) {
  auto held = png(10);
  held.hold = true;
  server_.on("GET", "/b.png", held);
  int answers = 0;
  for (int i = 0; i < 3; ++i)
    loader_->loadImage(url("/b.png"),
                       [&](const ImagePtr& image, const OptionalError&, ImageCacheType,
                           const URL&) { answers += image ? 1 : 0; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return server_.requestCount() == 1; }));
  server_.releaseHeldReplies();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return answers == 3; }));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(loader_->pendingLoadCount(), 0u);
}

TEST_F(ImageLoaderTest, FailuresAnswerAnErrorAndKeepNothing) {
  struct Case {
    const char* path;
    zvtest::Reply reply;
    std::int64_t code;
  };
  const Case cases[] = {
      {"/missing.png", zvtest::Reply::text("no", 404), kURLErrorBadServerResponse},
      {"/text.png", zvtest::Reply::text("not a picture"), kURLErrorCannotDecodeContentData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server_.on("GET", c.path, c.reply);
    auto outcome = load(url(c.path));
    EXPECT_FALSE(outcome.image);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, c.code);
    EXPECT_FALSE(std::filesystem::exists(ImageLoader::diskCachePath(url(c.path))));
  }
  // A disk copy that no longer decodes is dropped and fetched again.
  server_.on("GET", "/c.png", png(5));
  std::filesystem::create_directories(
      std::filesystem::path(ImageLoader::diskCachePath(url("/c.png"))).parent_path());
  std::ofstream(ImageLoader::diskCachePath(url("/c.png"))) << "garbage";
  auto outcome = load(url("/c.png"));
  EXPECT_EQ(outcome.type, ImageCacheType::None);
  EXPECT_EQ(outcome.image->bitmap().pixel(0, 0).r, 5);
}

TEST_F(ImageLoaderTest, AReusedImageViewShowsOnlyItsLatestURL) {
  auto slow = png(1);
  slow.hold = true;
  server_.on("GET", "/old.png", slow);
  server_.on("GET", "/new.png", png(2));
  auto placeholder = Image::withBitmap(graphics::Bitmap(1, 1, {9, 9, 9, 255}));
  auto view = std::make_shared<ImageView>();

  loader_->setImage(view, url("/old.png"), placeholder);
  EXPECT_EQ(view->image(), placeholder);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return server_.requestCount() == 1; }));
  bool shown = false;
  loader_->setImage(
      view, url("/new.png"), placeholder,
      [&](const ImagePtr&, const OptionalError&, ImageCacheType, const URL&) { shown = true; });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return shown; }));
  EXPECT_EQ(view->image()->bitmap().pixel(0, 0).r, 2);
  EXPECT_EQ(loader_->imageURL(*view)->absoluteString(), server_.url("/new.png"));

  // The old reply arrives late and is kept, but the view stays on its latest picture.
  server_.releaseHeldReplies();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return loader_->pendingLoadCount() == 0; }));
  EXPECT_EQ(view->image()->bitmap().pixel(0, 0).r, 2);
  EXPECT_TRUE(loader_->imageFromMemoryCache(url("/old.png")));

  // A failed picture keeps the placeholder; no URL answers a bad-URL error at once.
  server_.on("GET", "/gone.png", zvtest::Reply::text("", 500));
  bool failed = false;
  loader_->setImage(view, url("/gone.png"), placeholder,
                    [&](const ImagePtr& image, const OptionalError& error, ImageCacheType,
                        const URL&) { failed = !image && error; });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return failed; }));
  EXPECT_EQ(view->image(), placeholder);
  std::optional<std::int64_t> code;
  loader_->setImage(view, std::nullopt, nullptr,
                    [&](const ImagePtr&, const OptionalError& error, ImageCacheType, const URL&) {
                      code = error->code;
                    });
  EXPECT_EQ(code, kURLErrorBadURL);
  EXPECT_FALSE(view->image());
}

TEST_F(ImageLoaderTest, LoadsStillWaitingWhenTheLoaderGoesAwayAreAnsweredAsCancelled) {
  auto held = png(3);
  held.hold = true;
  server_.on("GET", "/late.png", held);
  Outcome outcome;
  loader_->loadImage(url("/late.png"), [&](const ImagePtr& image, const OptionalError& error,
                                           ImageCacheType type, const URL&) {
    outcome = {image, error, type};
  });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return server_.requestCount() == 1; }));
  loader_.reset();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return outcome.type.has_value(); }));
  EXPECT_FALSE(outcome.image);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, kURLErrorCancelled);
  server_.releaseHeldReplies();
}

}  // namespace
}  // namespace platform::ui
