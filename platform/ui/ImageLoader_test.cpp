/*
 * Runs ImageLoader against a loopback HTTP server and a temporary home, and tells where a picture
 * came from by the cache type it reports and by the number of requests the server saw. Downloads,
 * disk reads and decoding end off the main thread, so the tests run the main loop until a
 * completion has set a captured variable. Held replies keep a download in flight while a test acts
 * on the loader. The red value of a picture marks its source, so one pixel shows which bytes were
 * decoded.
 */
#include "platform/ui/ImageLoader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string_view>

#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace platform::ui {
namespace {

// Encodes a picture of one colour. The same arguments are expected to give the same bytes, since
// tests work out their limits and the expected file sizes by calling this again.
std::string pngBytes(std::uint8_t red, int width = 3, int height = 2) {
  return graphics::ImageCodec::encodePNG(graphics::Bitmap(width, height, {red, 0, 0, 255}))
      .value()
      .toString();
}

zvtest::Reply png(std::uint8_t red, int width = 3, int height = 2) {
  zvtest::Reply reply;
  reply.body = pngBytes(red, width, height);
  reply.contentType = "image/png";
  return reply;
}

// What a completion was given. The type is optional because it also says whether the completion
// has run: image and error alone could not tell an unanswered load from an answered one.
struct Outcome {
  ImagePtr image;
  OptionalError error;
  std::optional<ImageCacheType> type;
};

class ImageLoaderTest : public ::testing::Test {
 protected:
  URL url(const std::string& path) { return *URL::fromString(server_.url(path)); }

  // Loads a picture and runs the main loop until it is answered. A picture in memory is answered
  // inside loadImage, so the condition already holds when the wait begins.
  Outcome load(const URL& at) {
    Outcome outcome;
    loader_->loadImage(at, [&](const ImagePtr& image, const OptionalError& error,
                               ImageCacheType type, const URL&) {
      outcome = {image, error, type};
    });
    EXPECT_TRUE(
        RunLoop::main().runUntil([&] { return outcome.type.has_value(); }, zvtest::kHangSeconds));
    return outcome;
  }

  // Limits taken by the loaders made next (and the disk cache's next count).
  void setLimits(const std::function<void(Limits&)>& set) {
    // Starts from the limits in force, so a test changes only the fields it names.
    Limits limits = Limits::current();
    set(limits);
    environment_.setLimits(limits);
  }

  // Members are made in this order and destroyed in reverse: the loader comes last, so it is made
  // once the home, the environment and the server exist and lets go of them first.
  zvtest::TempHome home_;
  EnvironmentScope environment_;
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
  // The main loop is not run between this call and the check of the flag, so the flag can be set
  // only if the completion ran inside the call.
  loader_->loadImage(url("/a.png"), [&](const ImagePtr& image, const OptionalError&,
                                        ImageCacheType type, const URL&) {
    answered = true;
    // The pointers are compared, not the pixels: memory hands out the same decoded image again.
    EXPECT_EQ(image, first.image);
    EXPECT_EQ(type, ImageCacheType::Memory);
  });
  EXPECT_TRUE(answered);

  // Only memory is emptied, which leaves the file written by the first load to answer.
  loader_->clearMemory();
  auto fromDisk = load(url("/a.png"));
  EXPECT_EQ(fromDisk.type, ImageCacheType::Disk);
  EXPECT_EQ(fromDisk.image->bitmap().pixel(0, 0).r, 200);
  // Still the one request from the first load; neither the memory nor the disk answer went to the
  // server.
  EXPECT_EQ(server_.requestCount(), 1u);

  // Another loader (the next launch) finds the disk copy; clearing the disk forgets it.
  loader_ = ImageLoader::create();
  EXPECT_EQ(load(url("/a.png")).type, ImageCacheType::Disk);
  // No error is the good result here. The load just above also put the picture in this loader's
  // memory, so memory has to be cleared too, or the next answer would be Memory.
  EXPECT_FALSE(loader_->clearDisk());
  loader_->clearMemory();
  EXPECT_EQ(load(url("/a.png")).type, ImageCacheType::None);
  EXPECT_EQ(server_.requestCount(), 2u);
}

// A picture that arrives once the app's end closed its background time is shown and kept nowhere:
// the home it would be written into was let go (or is another launch's by then).
TEST_F(ImageLoaderTest, APictureArrivingAfterTheAppsEndIsShownAndNotKept) {
  // The application is shared by the whole process, so the test starts from a new one and resets
  // it again at the end; otherwise the closed state would reach the tests that follow.
  Application::resetSharedApplication();
  Application::sharedApplication()->closeBackgroundTasks(std::numeric_limits<std::size_t>::max());
  server_.on("GET", "/late.png", png(90));
  auto late = load(url("/late.png"));
  ASSERT_TRUE(late.image);
  EXPECT_EQ(late.image->bitmap().pixel(0, 0).r, 90);
  loader_->clearMemory();
  // With memory cleared, a file on disk would have answered as Disk. None and a second request
  // show that the first load wrote nothing.
  EXPECT_EQ(load(url("/late.png")).type, ImageCacheType::None);
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_FALSE(std::filesystem::exists(ImageLoader::diskCachePath(url("/late.png"))));
  Application::resetSharedApplication();
}

// Pictures written to disk past its budget push the oldest out; every picture still loads, and
// the ones kept answer from disk.
TEST_F(ImageLoaderTest, TheDiskCacheStaysWithinItsBudget) {
  // All six pictures have the same colour and size and so the same byte count, which makes a
  // budget of three times that count hold exactly three files. The entry limit of 100 is far above
  // six, so the byte budget alone decides.
  const std::uint64_t pictureBytes = pngBytes(7).size();
  setLimits([&](Limits& limits) {
    limits.diskCaches.pictureBytes = 3 * pictureBytes;
    limits.diskCaches.pictureEntries = 100;
  });
  std::vector<URL> urls;
  for (int i = 0; i < 6; ++i) {
    const std::string path = "/p" + std::to_string(i) + ".png";
    server_.on("GET", path, png(7));
    urls.push_back(url(path));
    // Each load ends before the next begins, so the pictures are written in the order of their
    // numbers and the oldest is known.
    ASSERT_TRUE(load(urls.back()).image) << path;
  }
  std::uint64_t bytes = 0;
  std::size_t entries = 0;
  // The files of all URLs lie side by side in one folder, so the parent of any one path is the
  // whole cache.
  const auto folder = std::filesystem::path(ImageLoader::diskCachePath(urls[0])).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    bytes += entry.file_size();
    ++entries;
  }
  EXPECT_LE(bytes, 3 * pictureBytes);
  EXPECT_EQ(entries, 3u);
  loader_->clearMemory();
  // The picture written last is still on disk, while the first one, written longest ago, was
  // removed and has to be downloaded again.
  EXPECT_EQ(load(urls.back()).type, ImageCacheType::Disk);
  EXPECT_EQ(load(urls.front()).type, ImageCacheType::None);
}

// The limits in force when a loader is made hold for it: a download past replies.pictureBytes
// fails, one at it loads; the decoded pictures past pictures.memoryCacheBytes leave memory, the
// least recently used first. Each row loads two pictures: those loaded | those kept in memory.
TEST_F(ImageLoaderTest, TheLimitsInForceWhenALoaderIsMadeHoldForIt) {
  const std::uint64_t downloaded = pngBytes(9).size();
  // A decoded picture takes 3 x 2 pixels of 4 bytes, 24 bytes. Two fit a limit of 48; at 47 the
  // second pushes out the first, which was used longer ago, so only "two" stays.
  const std::uint64_t decoded = 3 * 2 * 4;
  struct Case {
    const char* name;
    std::function<void(Limits&)> set;
    std::string expected;
  };
  const Case cases[] = {
      {"downloads at the limit", [&](Limits& l) { l.replies.pictureBytes = downloaded; },
       "one two | one two"},
      {"downloads past the limit", [&](Limits& l) { l.replies.pictureBytes = downloaded - 1; },
       " | "},
      {"memory for both", [&](Limits& l) { l.pictures.memoryCacheBytes = 2 * decoded; },
       "one two | one two"},
      {"memory for one", [&](Limits& l) { l.pictures.memoryCacheBytes = 2 * decoded - 1; },
       "one two | two"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own scope so that its limits end with it. The download limit of the second
    // row, one byte too small, would otherwise fail both loads in the rows after it.
    EnvironmentScope scope;
    Limits limits = Limits::current();
    c.set(limits);
    scope.setLimits(limits);
    // Made after the limits are set, and with an empty memory, so nothing kept in an earlier row
    // is counted.
    loader_ = ImageLoader::create();
    std::string loaded, kept;
    for (const char* name : {"one", "two"}) {
      // The row number gives each row its own URLs. The disk cache outlasts the loaders, and with
      // shared URLs it could answer a later row without a download.
      const std::string path = "/" + std::to_string(row) + name + ".png";
      server_.on("GET", path, png(9));
      if (load(url(path)).image) loaded += (loaded.empty() ? "" : " ") + std::string(name);
    }
    for (const char* name : {"one", "two"}) {
      // Looks in memory only, after both loads are over, so a picture pushed out by the second
      // load is missing here although it did load.
      if (loader_->imageFromMemoryCache(url("/" + std::to_string(row) + name + ".png")))
        kept += (kept.empty() ? "" : " ") + std::string(name);
    }
    EXPECT_EQ(loaded + " | " + kept, c.expected);
    ++row;
  }
}

TEST_F(ImageLoaderTest, SimultaneousLoadsOfOneURLShareOneDownload) {
  // The reply is held so that the download is still unanswered while the second and third loads
  // are made.
  auto held = png(10);
  held.hold = true;
  server_.on("GET", "/b.png", held);
  int answers = 0;
  for (int i = 0; i < 3; ++i)
    loader_->loadImage(url("/b.png"),
                       [&](const ImagePtr& image, const OptionalError&, ImageCacheType,
                           const URL&) { answers += image ? 1 : 0; });
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return server_.requestCount() == 1; }, zvtest::kHangSeconds));
  server_.releaseHeldReplies();
  // Only completions that were given an image count, so three means that each load got the
  // picture, not just an answer.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return answers == 3; }, zvtest::kHangSeconds));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(loader_->pendingLoadCount(), 0u);
}

TEST_F(ImageLoaderTest, FailuresAnswerAnErrorAndKeepNothing) {
  struct Case {
    const char* path;
    zvtest::Reply reply;
    std::int64_t code;
  };
  // The two ways a reply can fail: the first by its HTTP status, before its body matters, the
  // second with a good status but a body that no decoder takes.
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
  // The stream below does not create folders, so the cache folder is made first, as neither failed
  // load left a file.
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
  // Checked without running the main loop: the placeholder is in place as soon as setImage
  // returns.
  EXPECT_EQ(view->image(), placeholder);
  // Waits until the old request has reached the server, so the view changes its URL while that
  // download is truly under way.
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return server_.requestCount() == 1; }, zvtest::kHangSeconds));
  bool shown = false;
  loader_->setImage(
      view, url("/new.png"), placeholder,
      [&](const ImagePtr&, const OptionalError&, ImageCacheType, const URL&) { shown = true; });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return shown; }, zvtest::kHangSeconds));
  EXPECT_EQ(view->image()->bitmap().pixel(0, 0).r, 2);
  EXPECT_EQ(loader_->imageURL(*view)->absoluteString(), server_.url("/new.png"));

  // The old reply arrives late and is kept, but the view stays on its latest picture.
  server_.releaseHeldReplies();
  // The old URL is still being loaded although no view waits for it; no pending loads means its
  // late reply has been handled as well.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return loader_->pendingLoadCount() == 0; },
                                       zvtest::kHangSeconds));
  // A red of 1 here would mean that the late reply had replaced the newer picture.
  EXPECT_EQ(view->image()->bitmap().pixel(0, 0).r, 2);
  EXPECT_TRUE(loader_->imageFromMemoryCache(url("/old.png")));

  // A failed picture keeps the placeholder; no URL answers a bad-URL error at once.
  server_.on("GET", "/gone.png", zvtest::Reply::text("", 500));
  bool failed = false;
  loader_->setImage(view, url("/gone.png"), placeholder,
                    [&](const ImagePtr& image, const OptionalError& error, ImageCacheType,
                        const URL&) { failed = !image && error; });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return failed; }, zvtest::kHangSeconds));
  EXPECT_EQ(view->image(), placeholder);
  std::optional<std::int64_t> code;
  // The completion runs inside the call, so the code is checked without running the loop. With no
  // placeholder given, the view ends up empty.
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
  // The reply is held, so the only thing that can answer this load is the loader going away.
  loader_->loadImage(url("/late.png"), [&](const ImagePtr& image, const OptionalError& error,
                                           ImageCacheType type, const URL&) {
    outcome = {image, error, type};
  });
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return server_.requestCount() == 1; }, zvtest::kHangSeconds));
  // Drops the fixture's reference to the loader. The cancelled answer comes through the main queue
  // rather than inside this call, hence the wait that follows.
  loader_.reset();
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return outcome.type.has_value(); }, zvtest::kHangSeconds));
  EXPECT_FALSE(outcome.image);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, kURLErrorCancelled);
  server_.releaseHeldReplies();
}

TEST_F(ImageLoaderTest, HostileCacheEntriesAreDroppedAndFetchedAgain) {
  // The limits sit between the planted entries and the real pictures. The 2 GiB file is over the 1
  // MiB download limit, and 300 x 300 pixels at 4 bytes are 360,000 bytes, over the 262,144
  // allowed for decoding, while a 3 x 2 picture needs 24.
  setLimits([](Limits& limits) {
    limits.replies.pictureBytes = 1 << 20;
    limits.pictures.decodeBytes = 256 << 10;
  });
  // A picture outside the home that a link in the cache names: it must be neither shown nor
  // touched.
  const auto outside = std::filesystem::path(home_.path()).parent_path() /
                       ("outside-" + std::to_string(::getpid()) + ".png");
  // A red of 77 is used by no server reply in this test, so seeing it would mean that the loader
  // had read through a link. The process number in the name keeps test runs side by side apart.
  std::ofstream(outside) << pngBytes(77);
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
  };
  // Each row puts something else where the loader expects its file. Setting the length makes the
  // huge file without writing its bytes. Opening a FIFO to read can block until something opens it
  // to write, so a loader that simply opened it would hang.
  const Case cases[] = {
      {"a 2 GiB sparse file",
       [](const std::string& path) {
         int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
         ASSERT_EQ(::ftruncate(fd, std::int64_t{2} << 30), 0);
         ::close(fd);
       }},
      {"a link to a picture outside the home",
       [&](const std::string& path) { std::filesystem::create_symlink(outside, path); }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a folder",
       [](const std::string& path) { std::filesystem::create_directories(path + "/inside"); }},
      {"bytes that do not decode", [](const std::string& path) { std::ofstream(path) << "junk"; }},
      {"a picture over the decoding budget",
       [](const std::string& path) { std::ofstream(path) << pngBytes(1, 300, 300); }},
  };
  // Names the URL and colours the reply of each row. It runs from 10 to 15 for the six rows and is
  // 16 for the linked folder, so it never meets the planted reds of 1 and 77.
  std::uint8_t red = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/entry-" + std::to_string(red) + ".png";
    server_.on("GET", path, png(red));
    const std::string entry = ImageLoader::diskCachePath(url(path));
    std::filesystem::create_directories(std::filesystem::path(entry).parent_path());
    c.plant(entry);
    // Counted just before the load, so that exactly one more request proves the planted entry did
    // not answer.
    const std::size_t requests = server_.requestCount();
    zvtest::LogCapture log;
    auto outcome = load(url(path));
    ASSERT_TRUE(outcome.image) << outcome.error->toString();
    EXPECT_EQ(outcome.type, ImageCacheType::None);
    EXPECT_EQ(outcome.image->bitmap().pixel(0, 0).r, red);
    EXPECT_EQ(server_.requestCount(), requests + 1);
    // A link in the cache is the user's: it stays, and the picture is shown without being kept.
    if (std::string_view(c.name) == "a link to a picture outside the home") {
      // symlink_status looks at the link itself, where status would follow it and report on the
      // file outside.
      EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(entry)));
      // The size is unchanged, so the new picture was not written through the link.
      EXPECT_EQ(std::filesystem::file_size(outside), pngBytes(77).size());
    } else {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry)));
      // The size of the downloaded bytes shows that the planted entry was replaced by the new
      // picture.
      EXPECT_EQ(std::filesystem::file_size(entry), pngBytes(red).size());
    }
    ++red;
  }
  // The cache folder itself made a link to a folder outside holding a copy: not read, and the
  // picture still comes.
  const auto outsideFolder =
      outside.parent_path() / ("outside-cache-" + std::to_string(::getpid()));
  std::filesystem::create_directories(outsideFolder);
  const std::string entry = ImageLoader::diskCachePath(url("/linked.png"));
  // The copy gets the very file name the loader looks for, so a loader that followed the folder
  // link would find a picture that decodes and show red 77.
  std::filesystem::copy_file(outside, outsideFolder / std::filesystem::path(entry).filename());
  const auto folder = std::filesystem::path(entry).parent_path();
  // The real folder has to go first, because a link cannot be made at a path that exists.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory_symlink(outsideFolder, folder);
  server_.on("GET", "/linked.png", png(red));
  auto outcome = load(url("/linked.png"));
  ASSERT_TRUE(outcome.image) << outcome.error->toString();
  EXPECT_EQ(outcome.image->bitmap().pixel(0, 0).r, red);
  // Only the planted copy is there: the new picture was not written through the folder link.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outsideFolder), {}), 1);

  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), pngBytes(77));
  // These lie beside the temporary home, not in it, so the test removes them itself.
  std::filesystem::remove(outside);
  std::filesystem::remove_all(outsideFolder);
}

TEST_F(ImageLoaderTest, PicturesAreDecodedAtTheirDrawnSizeAndOnesOverTheLimitRefused) {
  // The limit is 10,000 pixels. The first picture has 200 x 200, or 40,000, and is refused; the
  // second has 80 x 60, or 4,800, and is let through.
  setLimits([](Limits& limits) { limits.pictures.picturePixels = 100 * 100; });
  const double scale = Screen::main().scale();

  // Over the limit: one log line, nothing kept, the view keeps its placeholder.
  server_.on("GET", "/bomb.png", png(1, 200, 200));
  auto placeholder = Image::withBitmap(graphics::Bitmap(1, 1, {9, 9, 9, 255}));
  // The box is only 10 by 10 points, yet the picture is refused: a small drawn size does not bring
  // a picture under the pixel limit.
  auto view = std::make_shared<ImageView>(Rect(0, 0, 10, 10));
  zvtest::LogCapture log;
  std::optional<std::int64_t> code;
  loader_->setImage(view, url("/bomb.png"), placeholder,
                    [&](const ImagePtr&, const OptionalError& error, ImageCacheType, const URL&) {
                      // A load without an error gives 0 instead of leaving the code empty, so it
                      // ends the wait and fails the comparison.
                      code = error ? error->code : 0;
                    });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return code.has_value(); }, zvtest::kHangSeconds));
  EXPECT_EQ(code, kURLErrorCannotDecodeContentData);
  EXPECT_EQ(view->image(), placeholder);
  EXPECT_FALSE(std::filesystem::exists(ImageLoader::diskCachePath(url("/bomb.png"))));
  // Asked again, it fails at once, without a download or another line.
  auto again = load(url("/bomb.png"));
  EXPECT_FALSE(again.image);
  EXPECT_EQ(again.error->code, kURLErrorCannotDecodeContentData);
  EXPECT_EQ(server_.requestCount(), 1u);
  // One line for both loads, as the capture began before the first.
  EXPECT_EQ(log.count("refused"), 1u);

  // Decoded for the view's box, keeping its size in points.
  server_.on("GET", "/photo.png", png(2, 80, 60));
  view = std::make_shared<ImageView>(Rect(0, 0, 20, 15));
  bool shown = false;
  loader_->setImage(
      view, url("/photo.png"), nullptr,
      [&](const ImagePtr&, const OptionalError&, ImageCacheType, const URL&) { shown = true; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return shown; }, zvtest::kHangSeconds));
  const auto& small = view->image()->bitmap();
  // The width is that of the box in pixels, but no more than the picture has: at scale 2 it is 40,
  // and from scale 4 on it stays 80.
  EXPECT_EQ(small.width(), std::min(80, static_cast<int>(std::ceil(20 * scale))));
  EXPECT_EQ(view->image()->size(), (Size{80, 60}));

  // A larger box is decoded again from the disk copy; a smaller one takes the memory copy.
  auto large = Outcome();
  // The copy in memory was decoded for a box of 20 by 15 points, too small for this one, so the
  // bytes on disk are decoded again, without a request.
  loader_->loadImage(
      url("/photo.png"), Size{80, 60},
      [&](const ImagePtr& image, const OptionalError& error, ImageCacheType type, const URL&) {
        large = {image, error, type};
      });
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return large.type.has_value(); }, zvtest::kHangSeconds));
  EXPECT_EQ(large.type, ImageCacheType::Disk);
  EXPECT_EQ(large.image->bitmap().width(), 80);
  std::optional<ImageCacheType> smaller;
  // The decode for 80 by 60 points is now in memory and covers this smaller box, so the answer
  // comes inside the call.
  loader_->loadImage(url("/photo.png"), Size{20, 15},
                     [&](const ImagePtr&, const OptionalError&, ImageCacheType type, const URL&) {
                       smaller = type;
                     });
  EXPECT_EQ(smaller, ImageCacheType::Memory);
  // One request for each of the two URLs; the larger decode and the repeated refusal added none.
  EXPECT_EQ(server_.requestCount(), 2u);
}

}  // namespace
}  // namespace platform::ui
