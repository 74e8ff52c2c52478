/*
 * Checks the waveform and the song copy end to end, on audio and video files made for each test in
 * a temporary home. Most tests start both jobs and run the main loop until the single answer
 * arrives; others call the synchronous drawing steps directly and look at pixels. Replacement
 * importers stand in for a copy that hangs, fails or must not start, and a fake clock lets the
 * timeout pass without real waiting.
 */
#include "app/editor/ZVAudioFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/editor/WaveformColumns.h"
#include "app/model/AFileManager.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace fs = std::filesystem;
using platform::RunLoop;
using platform::graphics::Size;

namespace {

// What the success block delivered; called tells an answer that reports failure from no answer at
// all.
struct Outcome {
  bool called = false;
  ZVAudioFile::WaveView waveView;
  platform::ui::ImagePtr overview;
  bool finished = false;
  platform::OptionalError error;
};

class ZVAudioFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed scale of 2 decides the pixel sizes expected below. The fresh application makes the
    // count of open background tasks start anew for each test.
    platform::DeviceFacts::shared().setScreen({320, 568, 2});
    platform::Application::resetSharedApplication();
  }

  std::string makeSong(const char* name, zvtest::AudioFixture spec) {
    const auto path = fs::path(home_.path()) / name;
    zvtest::makeAudioFile(path, spec);
    return path.string();
  }

  // Starts the waveform of a 300 x 100 point area and runs the main loop until it answers.
  Outcome draw(const std::shared_ptr<ZVAudioFile>& file,
               std::atomic<float>* lastProgress = nullptr) {
    // The callbacks write to this local by reference, which works because the loop below runs
    // until the answer has come. Progress arrives on a background queue, hence the atomic.
    Outcome out;
    file->getWaveFormForViewSize(
        Size{300, 100}, 30.0f,
        [&out](auto view, auto overview, bool finished, auto error) {
          out = {true, std::move(view), std::move(overview), finished, std::move(error)};
        },
        [lastProgress](float share) {
          if (lastProgress) *lastProgress = share;
        });
    // The limit turns a missing answer into a failed expectation instead of a hanging test.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return out.called; }, zvtest::kHangSeconds));
    return out;
  }

  zvtest::TempHome home_;
};

TEST_F(ZVAudioFileTest, DrawsTheWaveAtThirtySecondsPerScreenAndCopiesTheSong) {
  zvtest::AudioFixture spec;
  spec.seconds = 90;
  spec.channels = 1;
  spec.container = zvtest::AudioContainer::WAV;
  auto file = ZVAudioFile::initWithURL(makeSong("song.wav", spec));
  std::atomic<float> progress{0};

  Outcome out = draw(file, &progress);

  ASSERT_TRUE(out.finished) << (out.error ? out.error->toString() : "");
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.waveView->frame().size, (Size{900, 50}));
  const auto& wave = out.waveView->image()->bitmap();
  // One column of slack allows for the whole number of frames per column.
  EXPECT_NEAR(wave.width(), 900 * 2 * 3, 1);  // three columns per point at 2x
  EXPECT_EQ(wave.height(), 100);
  EXPECT_EQ(out.overview->bitmap().width(), wave.width() / 3);
  EXPECT_EQ(out.overview->bitmap().height(), 25);
  // The last share reported is 1, sent when reading ends.
  EXPECT_FLOAT_EQ(progress.load(), 1.0f);
  EXPECT_TRUE(fs::exists(AFileManager::exportedAudioPath()));
  // The task ends in the same main-queue block that calls the success callback, so the count is
  // back to zero by the time draw returns.
  EXPECT_EQ(platform::Application::sharedApplication()->openBackgroundTaskCount(), 0u);
}

// A mono 16-bit PCM WAV file at 6 kHz: `quiet` seconds of silence, then `loud` seconds of a
// full-scale square wave.
void writeQuietThenLoud(const std::string& path, int quiet, int loud) {
  constexpr std::uint32_t kRate = 6000;
  std::vector<std::int16_t> samples(kRate * (quiet + loud), 0);
  // The sign flips at each sample but the magnitude stays at 32767, so every loud column averages
  // 0 dB.
  for (std::size_t i = kRate * quiet; i < samples.size(); ++i) samples[i] = i % 2 ? 32767 : -32767;
  // These copy the bytes as they lie in memory, which gives WAV's little-endian order on a
  // little-endian machine.
  const auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
  const auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  // The RIFF size counts what follows it: 4 bytes of form type, 24 of format chunk and 8 of data
  // header make 36, plus the samples. Four seconds hold 24,000 samples or 48,000 bytes, so the
  // field reads 48,036.
  std::ofstream(path, std::ios::binary)
      << "RIFF" << u32(36 + bytes) << "WAVEfmt " << u32(16) << u16(1) << u16(1) << u32(kRate)
      << u32(kRate * 2) << u16(2) << u16(16) << "data" << u32(bytes)
      << std::string(reinterpret_cast<const char*>(samples.data()), bytes);
}

TEST_F(ZVAudioFileTest, ASongTooLongForTheWidestWaveIsDrawnWhole) {
  // Four seconds, the last one loud, over 600 columns (200 points at 1x, three a point).
  const std::string path = (fs::path(home_.path()) / "long.wav").string();
  writeQuietThenLoud(path, 3, 1);
  struct Case {
    std::int32_t maximumColumns;
    int width;
  };
  // The 24,000 frames make 600 columns of 40 frames when the limit allows it, and 100 columns of
  // 240 when it does not.
  const Case cases[] = {{1000, 600}, {100, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maximumColumns);
    auto file = ZVAudioFile::initWithURL(path);
    file->setMaximumColumns(c.maximumColumns);
    auto images = file->renderPNGAudioWaveFormWithSize(Size{200, 50}, 1, {}, false);
    ASSERT_TRUE(images) << images.error().toString();
    const auto wave = images.value().wave->image();
    ASSERT_EQ(wave.width(), c.width);
    // Columns between the white bar gaps (every 8th): the loud end reaches the top edge, the
    // quiet start has no height.
    const int loud = (c.width - 8) / 8 * 8 + 4;
    // For widths 600 and 100 the loud probe is column 596 or 92, inside the last quarter, which
    // begins at 450 or 75; the quiet probe is 204 or 36. If a long song were cut off instead of
    // squeezed, the loud end would be missing.
    const int quiet = c.width / 3 / 8 * 8 + 4;
    EXPECT_GT(wave.pixel(loud, 0).a, 0) << loud;
    EXPECT_EQ(wave.pixel(quiet, 0).a, 0) << quiet;
  }
}

TEST_F(ZVAudioFileTest, PlotsTheLoudestColumnEdgeToEdgeAndSilenceFlat) {
  // Columns 1 and 3 are the loudest; the others lie at the floor.
  const float levels[] = {-38, -10, -38, -10, -38, -38};
  // The levels span 28 dB over a half height of 20 pixels, so the loudest columns reach 20 rows up
  // and down from the middle, from row 0 to row 39.
  const auto loud = ZVAudioFile::plotLogGraph(levels, -10, -38, 6, 40).wave->image();
  ASSERT_EQ(loud.width(), 6);
  ASSERT_EQ(loud.height(), 40);
  EXPECT_GT(loud.pixel(3, 0).a, 0);   // reaches the top edge
  EXPECT_GT(loud.pixel(3, 39).a, 0);  // and the bottom edge
  EXPECT_EQ(loud.pixel(5, 0).a, 0);   // a floor column has no height

  const float silent[] = {-38, -38, -38, -38, -38, -38};
  const auto flat = ZVAudioFile::plotLogGraph(silent, -38, -38, 6, 40).wave->image();
  ASSERT_EQ(flat.width(), 6);
  for (int x = 1; x < 6; ++x) {  // column 0 carries a white bar gap
    EXPECT_EQ(flat.pixel(x, 0).a, 0) << x;
    EXPECT_EQ(flat.pixel(x, 39).a, 0) << x;
  }
  // Half of 40 is row 20; with no bars to draw, only the centre line can colour it.
  EXPECT_GT(flat.pixel(5, 20).a, 0);  // the centre line

  // Zero columns give no canvas.
  EXPECT_FALSE(ZVAudioFile::plotLogGraph(levels, -10, -38, 0, 40).wave);
}

TEST_F(ZVAudioFileTest, SongsWithoutUsableAudioEndWithAClearError) {
  zvtest::AudioFixture silence;
  silence.seconds = 3;
  silence.waveform = zvtest::Waveform::Silence;
  silence.container = zvtest::AudioContainer::WAV;
  const std::string silentSong = makeSong("silent.wav", silence);

  const auto clip = fs::path(home_.path()) / "clip.mp4";
  zvtest::makeVideoClip(clip, {});  // no audio track
  const auto text = fs::path(home_.path()) / "notes.mp3";
  { std::ofstream(text) << "not a song"; }

  // With each level at the floor the scale factor is 0, yet silence still counts as a successful
  // drawing.
  auto quiet = draw(ZVAudioFile::initWithURL(silentSong));
  EXPECT_TRUE(quiet.finished);  // a flat waveform
  ASSERT_TRUE(quiet.waveView->image());

  struct Case {
    std::string path;
    std::int64_t code;
  };
  // All three end at the check for audio tracks, before a reader is created. A copy that fails as
  // well does not show, since the drawing error is reported first.
  const Case cases[] = {
      {clip.string(), ZVAudioFile::kErrorNoAudioTrack},
      {text.string(), ZVAudioFile::kErrorNoAudioTrack},
      {(fs::path(home_.path()) / "missing.m4a").string(), ZVAudioFile::kErrorNoAudioTrack}};
  for (const auto& c : cases) {
    auto out = draw(ZVAudioFile::initWithURL(c.path));
    EXPECT_FALSE(out.finished) << c.path;
    ASSERT_TRUE(out.error) << c.path;
    EXPECT_EQ(out.error->domain, ZVAudioFile::kErrorDomain);
    EXPECT_EQ(out.error->code, c.code) << c.path;
    // The view itself is still delivered, only without a picture.
    EXPECT_FALSE(out.waveView->image()) << c.path;
  }
}

TEST_F(ZVAudioFileTest, ACopyThatNeverEndsTimesOutAndIsReported) {
  zvtest::AudioFixture spec;
  spec.container = zvtest::AudioContainer::WAV;
  auto file = ZVAudioFile::initWithURL(makeSong("song.wav", spec));
  file->setImporter([](auto&, auto&, auto) {});  // never calls back
  file->setImportTimeout(60);
  // In place before the jobs start, so the copy's wait is measured on this clock from its
  // beginning.
  zvtest::FakeClockScope clock;

  Outcome out;
  file->getWaveFormForViewSize(
      Size{300, 100}, 30.0f,
      [&out](auto view, auto overview, bool finished, auto error) {
        out = {true, std::move(view), std::move(overview), finished, std::move(error)};
      },
      nullptr);
  // The copy job waits on the fake clock: move it on until the wait gives up.
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        // Advanced on every pass, because the copy job may begin its wait only after an earlier
        // step; a single jump could come too soon. Each step of 61 s exceeds the timeout of 60 s.
        clock.clock().advance(61);
        return out.called;
      },
      zvtest::kHangSeconds));
  EXPECT_FALSE(out.finished);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, ZVAudioFile::kErrorImportTimedOut);
  // A failed copy does not discard the finished wave.
  EXPECT_TRUE(out.waveView->image());  // the drawing itself succeeded
}

TEST_F(ZVAudioFileTest, AFailedCopyIsReported) {
  zvtest::AudioFixture spec;
  spec.container = zvtest::AudioContainer::WAV;
  auto file = ZVAudioFile::initWithURL(makeSong("song.wav", spec));
  // Completes before the importer returns, so the semaphore is already signalled when the wait
  // begins.
  file->setImporter([](auto&, auto&, auto completion) {
    completion(platform::Error::withDescription("test", 1, "disk full"));
  });
  auto out = draw(file);
  EXPECT_FALSE(out.finished);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, ZVAudioFile::kErrorImportFailed);
}

TEST_F(ZVAudioFileTest, StoppedBeforeTheJobsStartSkipsTheCopyAndNeverAnswers) {
  zvtest::AudioFixture spec;
  spec.container = zvtest::AudioContainer::WAV;
  auto file = ZVAudioFile::initWithURL(makeSong("song.wav", spec));
  std::atomic<bool> imported{false};
  file->setImporter([&imported](auto&, auto&, auto completion) {
    imported = true;
    completion(std::nullopt);
  });
  // Set before the call, so the copy job returns at its first check and the drawing stops before
  // it reads a buffer.
  file->setIsStopped(true);
  bool called = false;
  file->getWaveFormForViewSize(
      Size{300, 100}, 30.0f, [&](auto, auto, bool, auto) { called = true; }, nullptr);
  auto app = platform::Application::sharedApplication();
  // No answer will come, so the end of the background task is the sign that the final block has
  // run.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return app->openBackgroundTaskCount() == 0; },
                                       zvtest::kHangSeconds));
  // Conclusive by now: the final block ends the task after the place where it would have called
  // back.
  EXPECT_FALSE(called);
  EXPECT_FALSE(imported.load());
}

}  // namespace
