/*
 * Tests AudioPlayer against generated sound files while a fake clock stands in for time, so
 * position, looping and the end of playback can be checked at exact instants. The fixture makes
 * the file, the player and a recording delegate, and each test then advances the clock and reads
 * the player's state. Decoding still happens for real on the player's own queue. Tests that depend
 * on decoded audio or on a decode error therefore also run the main run loop until the result
 * arrives or a limit passes.
 */
#include "platform/media/AudioPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "platform/dispatch/RunLoop.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

struct RecordingDelegate : AudioPlayerDelegate {
  void audioPlayerDidFinishPlaying(AudioPlayer&, bool successfully) override {
    ++finished;
    EXPECT_TRUE(successfully);
  }
  void audioPlayerDecodeErrorDidOccur(AudioPlayer&, const Error& error) override {
    errors.push_back(error);
  }
  int finished = 0;
  std::vector<Error> errors;
};

// Keeps the loudest sample it was given.
struct PeakOutput : AudioOutput {
  // Called from the player's decode queue while the test thread reads the totals, hence the lock.
  // The peak covers every channel's samples, but total counts frames, so it compares directly with
  // seconds times sample rate.
  void write(const float* samples, std::int64_t frames, int channels, int) override {
    std::lock_guard lock(mutex);
    for (std::int64_t i = 0; i < frames * channels; ++i)
      peak = std::max(peak, std::fabs(samples[i]));
    total += frames;
  }
  std::mutex mutex;
  float peak = 0;
  std::int64_t total = 0;
};

class AudioPlayerTest : public ::testing::Test {
 protected:
  std::shared_ptr<AudioPlayer> player(
      double seconds, zvtest::AudioContainer container = zvtest::AudioContainer::WAV) {
    zvtest::AudioFixture spec;
    spec.seconds = seconds;
    spec.container = container;
    // The counter gives each player its own file, as one test may ask for several.
    std::string path = home_.path() + "/s" + std::to_string(++count_);
    zvtest::makeAudioFile(path, spec);
    auto made = AudioPlayer::withContentsOfURL(path);
    EXPECT_TRUE(made.ok());
    made.value()->setDelegate(delegate_);
    return made.value();
  }
  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  // The player holds its delegate weakly, so the fixture has to own it for callbacks to arrive.
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  int count_ = 0;
};

TEST_F(AudioPlayerTest, PositionFollowsTheClockAndStopsAtTheEnd) {
  auto p = player(3);
  EXPECT_NEAR(p->duration(), 3.0, 1e-6);
  EXPECT_TRUE(p->play());
  clock_.advance(1.0);
  EXPECT_NEAR(p->currentTime(), 1.0, 1e-9);
  p->pause();
  clock_.advance(5.0);
  EXPECT_NEAR(p->currentTime(), 1.0, 1e-9);
  EXPECT_FALSE(p->isPlaying());
  p->play();
  clock_.advance(1.5);
  EXPECT_NEAR(p->currentTime(), 2.5, 1e-9);
  EXPECT_EQ(delegate_->finished, 0);
  // 2.5 s plus 0.6 s passes the 3 s end, which stops the player, reports once and rewinds to 0.
  clock_.advance(0.6);
  EXPECT_EQ(delegate_->finished, 1);
  EXPECT_FALSE(p->isPlaying());
  EXPECT_EQ(p->currentTime(), 0.0);
}

TEST_F(AudioPlayerTest, LoopsRepeatTheSound) {
  struct Case {
    int loops;
    double advance;
    bool playing;
    double position;
  };
  const Case cases[] = {
      {2, 2.5, true, 0.5},   // third of three plays
      {2, 3.1, false, 0.0},  // all three done
      {-1, 10.25, true, 0.25},
      {0, 0.75, true, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loops);
    auto p = player(1);
    p->setNumberOfLoops(c.loops);
    p->play();
    // Advances in quarter seconds with a trimmed last step: 3.1 takes twelve full steps and one of
    // 0.1. The 1e-9 margin keeps rounding error from adding a tiny extra step.
    for (double t = 0; t < c.advance - 1e-9; t += 0.25)
      clock_.advance(std::min(0.25, c.advance - t));
    EXPECT_EQ(p->isPlaying(), c.playing);
    EXPECT_NEAR(p->currentTime(), c.position, 1e-6);
    p->stop();
  }
}

TEST_F(AudioPlayerTest, DecodesAheadOfThePositionWithTheVolume) {
  auto p = player(4);
  auto output = std::make_shared<PeakOutput>();
  p->setOutput(output);
  p->setVolume(0.5f);
  p->setCurrentTime(1.0);
  p->play();
  clock_.advance(1.0);
  auto decoded = [&] {
    std::lock_guard lock(output->mutex);
    return output->total;
  };
  // 1 s played from 1 s on, and half a second ahead.
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return decoded() >= 44100 * 3 / 2; }, zvtest::kHangSeconds));
  std::lock_guard lock(output->mutex);
  EXPECT_NEAR(output->peak, 0.25, 0.01);  // a 0.5 sine at half volume
  // The upper bound shows that decoding is paced: the 3 s left after the seek would be 132300
  // frames, well over these 88200.
  EXPECT_LE(output->total, 44100 * 2);
}

TEST_F(AudioPlayerTest, UnplayableInputsFailToLoad) {
  zvtest::writeFile(home_.path() + "/text.mp3", "not a song");
  EXPECT_FALSE(AudioPlayer::withContentsOfURL(home_.path() + "/text.mp3").ok());
  EXPECT_FALSE(AudioPlayer::withContentsOfURL(home_.path() + "/missing.m4a").ok());
  // Carries the WAV markers but ends before any format fields or samples.
  EXPECT_FALSE(AudioPlayer::withData(Data::fromString("RIFF....WAVEfmt ")).ok());
  zvtest::VideoFixture video;
  zvtest::makeGif(home_.path() + "/a.gif", video);
  EXPECT_FALSE(AudioPlayer::withContentsOfURL(home_.path() + "/a.gif").ok());
}

TEST_F(AudioPlayerTest, CorruptDataDuringPlaybackReportsADecodeError) {
  zvtest::AudioFixture spec;
  spec.seconds = 6;
  spec.container = zvtest::AudioContainer::M4A;
  std::string path = home_.path() + "/broken.m4a";
  zvtest::makeAudioFile(path, spec);
  std::string bytes = zvtest::readFile(path);
  // Overwrite the middle of the sound data (the index, at the end, stays intact).
  for (size_t i = bytes.size() / 4; i < bytes.size() / 2; ++i)
    bytes[i] = static_cast<char>(i * 7919 % 251);
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // player opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  auto made = AudioPlayer::withContentsOfURL(path);
  ASSERT_TRUE(made.ok());
  auto p = made.value();
  p->setDelegate(delegate_);
  p->play();
  // 24 steps of 0.25 s cover the whole 6 s sound. Each step also gives the decode queue up to 0.2
  // s to deliver its error through the run loop.
  for (int i = 0; i < 24 && delegate_->errors.empty(); ++i) {
    clock_.advance(0.25);
    RunLoop::main().runUntil([&] { return !delegate_->errors.empty(); }, 0.2);
  }
  ASSERT_EQ(delegate_->errors.size(), 1u);
  EXPECT_FALSE(p->isPlaying());
  EXPECT_EQ(delegate_->finished, 0);
}

}  // namespace
}  // namespace platform::media
