/*
 * Reads small generated clips, a GIF and an MP4, through the reader and checks the time and grey
 * level of each frame. The grey level tells which source frame was decoded, so a skipped, repeated
 * or misplaced frame shows up. Further tests cover a looped composition, a range with a render
 * size, and the picture limits, where a refused video must name the limit it exceeded.
 */
#include "platform/media/VideoFrameReader.h"

#include <gtest/gtest.h>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

struct Seen {
  double seconds;
  int level;  // the grey level in the middle of the picture
};

// Reads until the end or the first error. It returns a value, so it uses EXPECT checks with
// explicit exits; the ASSERT macros work only in functions returning void. If `size` is given, it
// receives the size of the last picture read.
std::vector<Seen> readAll(const AssetTrack& track, VideoFrameReader::Options options,
                          PixelSize* size = nullptr) {
  auto reader = VideoFrameReader::create(track, options);
  EXPECT_TRUE(reader.ok());
  std::vector<Seen> seen;
  if (!reader.ok()) return seen;
  while (true) {
    auto frame = reader.value()->nextFrame();
    EXPECT_TRUE(frame.ok());
    if (!frame.ok() || !frame.value()) break;
    const PixelBuffer& b = *frame.value()->buffer;
    if (size) *size = {b.width(), b.height()};
    // Byte 1 of a BGRA pixel is green, which for a grey picture equals the other two colours.
    seen.push_back(
        {frame.value()->presentationTime.seconds(), b.pixel(b.width() / 2, b.height() / 2)[1]});
  }
  return seen;
}

class VideoFrameReaderTest : public ::testing::Test {
 protected:
  // One second at 10 frames a second gives ten frames, 0.1 s apart; the counts and times in the
  // tests below follow from this.
  void SetUp() override {
    zvtest::VideoFixture spec;
    spec.seconds = 1.0;
    spec.width = 40;
    spec.height = 20;
    spec.framesPerSecond = 10;
    zvtest::makeGif(home_.path() + "/a.gif", spec);
    zvtest::makeVideoClip(home_.path() + "/a.mp4", spec);
  }
  zvtest::TempHome home_;
};

TEST_F(VideoFrameReaderTest, DecodesEveryFrameInOrderAsBGRA) {
  for (const char* name : {"/a.gif", "/a.mp4"}) {
    SCOPED_TRACE(name);
    auto asset = Asset::assetWithURL(home_.path() + name);
    ASSERT_TRUE(asset->isReadable());
    PixelSize size;
    auto seen = readAll(asset->tracksWithMediaType(MediaType::Video)[0], {}, &size);
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(size, (PixelSize{40, 20}));
    for (int i = 0; i < 10; ++i) {
      EXPECT_NEAR(seen[i].seconds, i * 0.1, 0.002);
      // The decoded level may be a little off the drawn one, so a difference of up to 4 is
      // accepted.
      EXPECT_NEAR(seen[i].level, zvtest::frameLevel(i), 4) << i;
    }
  }
}

TEST_F(VideoFrameReaderTest, LoopsOfACompositionRestartTheClip) {
  auto gif = Asset::assetWithURL(home_.path() + "/a.gif");
  const AssetTrack& source = gif->tracks()[0];
  auto composition = Composition::make();
  auto id = composition->addMutableTrack(MediaType::Video);
  // 1 s clip under 2.5 s: two whole loops and half a third.
  for (int i = 0; i < 3; ++i) {
    // At 600 units a second the pieces are 1 s, 1 s and 0.5 s long, placed at 0, 1 and 2 s.
    Time length = Time::make(i < 2 ? 600 : 300, 600);
    ASSERT_FALSE(composition->insertTimeRange(id, TimeRange{Time::zero(), length}, source,
                                              Time::make(600 * i, 600)));
  }
  EXPECT_EQ(composition->duration(), Time::make(1500, 600));
  auto seen = readAll(composition->tracks()[0], {});
  // Ten frames from each whole loop and five from the half one; the frame at 0.5 s into the third
  // loop lies on its end and is left out.
  ASSERT_EQ(seen.size(), 25u);
  for (int i = 0; i < 25; ++i) {
    EXPECT_NEAR(seen[i].seconds, i * 0.1, 0.002);
    // The level starts over every ten frames while the time keeps rising: frame 12 shows source
    // frame 2 at 1.2 s.
    EXPECT_NEAR(seen[i].level, zvtest::frameLevel(i % 10), 4) << i;
  }
}

TEST_F(VideoFrameReaderTest, RangeStartsWithTheFrameOnScreenAndFillsTheRenderSize) {
  auto gif = Asset::assetWithURL(home_.path() + "/a.gif");
  VideoFrameReader::Options options;
  options.timeRange = TimeRange{Time::make(150, 600), Time::make(300, 600)};  // 0.25 .. 0.75 s
  // A square from a 40 x 20 picture, so the sides are cut and the middle 20 x 20 is scaled down.
  options.renderSize = PixelSize{16, 16};
  PixelSize size;
  auto seen = readAll(gif->tracks()[0], options, &size);
  EXPECT_EQ(size, (PixelSize{16, 16}));
  ASSERT_EQ(seen.size(), 6u);  // frame 2 (on screen at 0.25 s), then 3..7
  // The first frame began at 0.2 s in the clip but is reported at the start of the range.
  EXPECT_NEAR(seen[0].seconds, 0.25, 0.002);
  EXPECT_NEAR(seen[0].level, zvtest::frameLevel(2), 4);
  EXPECT_NEAR(seen[1].seconds, 0.3, 0.002);
}

// A video is held to the limits of pictures in force: its declared size is checked before
// anything is decoded, the pictures of each pass over it by count and by pixels in all.
TEST_F(VideoFrameReaderTest, AVideoOverItsBudgetFailsSayingWhy) {
  struct Case {
    const char* name;
    std::uint64_t picturePixels;
    std::uint64_t animationFrames;
    std::uint64_t animationPixels;
    std::uint64_t decodeBytes;
    const char* refusal;  // nullptr: read whole
  };
  const std::uint64_t frame = 40 * 20;
  const std::uint64_t bytes = 3 * 4 * frame;  // decoded, copied and made, at four bytes a pixel
  // Each of the first four rows sets one limit just below what the clip needs and leaves the
  // others sufficient, so the message must come from that limit. The last row sets the limits to
  // exactly what is needed, 10 pictures, 8000 pixels and 9600 bytes, which shows that reaching a
  // limit is allowed.
  const Case cases[] = {
      {"larger pictures", frame - 1, 100, 100 * frame, bytes,
       "pictures are 40 x 20 pixels, more than"},
      {"more pictures", frame, 9, 100 * frame, bytes, "more than 9 pictures"},
      {"more pixels in all", frame, 100, 9 * frame, bytes, "or 7200 pixels in all"},
      {"more bytes at once", frame, 100, 100 * frame, bytes - 1,
       "take 9600 bytes at once, more than the 9599"},
      {"within", frame, 10, 10 * frame, bytes, nullptr},
  };
  for (const char* file : {"/a.gif", "/a.mp4"}) {
    auto asset = Asset::assetWithURL(home_.path() + file);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(file) + " " + c.name);
      // Starts from the limits in force, so those outside the picture budget stay as they are.
      Limits limits = Limits::current();
      limits.pictures.picturePixels = c.picturePixels;
      limits.pictures.animationFrames = c.animationFrames;
      limits.pictures.animationPixels = c.animationPixels;
      limits.pictures.decodeBytes = c.decodeBytes;
      EnvironmentScope environment;
      // The reader takes its copy of the limits in create(), so they have to be set before it.
      environment.setLimits(limits);
      auto reader = VideoFrameReader::create(asset->tracksWithMediaType(MediaType::Video)[0], {});
      std::optional<Error> error;
      int frames = 0;
      // The declared size and the byte budget are refused by create(), the totals only while
      // frames are read. Both kinds of failure end up in `error`, so the checks below serve
      // either.
      if (!reader) error = reader.error();
      while (reader && !error) {
        auto next = reader.value()->nextFrame();
        if (!next) error = next.error();
        if (!next || !next.value()) break;
        ++frames;
      }
      if (!c.refusal) {
        EXPECT_FALSE(error) << error->localizedDescription();
        EXPECT_EQ(frames, 10);
        continue;
      }
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain, kMediaErrorDomain);
      EXPECT_NE(error->localizedDescription().find(c.refusal), std::string::npos)
          << error->localizedDescription();
    }
  }
}

}  // namespace
}  // namespace platform::media
