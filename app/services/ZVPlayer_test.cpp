/*
 * Plays generated WAV sounds under a fake clock, so progress ticks come from advancing the time
 * and not from waiting. The blocks given to the player append to vectors, and the tests compare
 * those with the expected order and number of calls.
 */
#include "app/services/ZVPlayer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/home/FileIO.h"
#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace {

class PlayerTest : public testing::Test {
 protected:
  platform::Data sound(double seconds) {
    zvtest::AudioFixture spec;
    spec.seconds = seconds;
    spec.container = zvtest::AudioContainer::WAV;
    // The counter gives each sound its own file, so a second load does not write over the first.
    std::string path = home_.path() + "/sound" + std::to_string(++count_) + ".wav";
    zvtest::makeAudioFile(path, spec);
    return platform::FileIO::read(path).value();
  }
  void load(double seconds) {
    player_.setDataForPlaying(
        sound(seconds), [this](float p) { progress_.push_back(p); },
        [this](std::uint64_t s) { states_.push_back(s); },
        [this](const platform::Error& e) { failures_.push_back(e); });
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  // Declared after the clock and the folder, so the player and its timer are destroyed while both
  // still exist.
  ZVPlayer player_;
  std::vector<float> progress_;
  std::vector<std::uint64_t> states_;
  std::vector<platform::Error> failures_;
  int count_ = 0;
};

TEST_F(PlayerTest, ReportsStatesAndProgressAndLoopsPastTheEnd) {
  load(1.0);
  EXPECT_EQ(states_, std::vector<std::uint64_t>{ZVPlayer::kReady});
  clock_.advance(0.5);
  EXPECT_TRUE(progress_.empty());  // no progress before play

  player_.resumePlay();
  EXPECT_TRUE(player_.isPlaingNow());
  // Advanced one timer period at a time, for one report per step: five steps reach 0.5 s of a 1 s
  // sound.
  for (int i = 0; i < 5; ++i) clock_.advance(0.1);
  ASSERT_EQ(progress_.size(), 5u);
  EXPECT_NEAR(progress_.back(), 0.5, 0.02);

  for (int i = 0; i < 10; ++i) clock_.advance(0.1);  // past the end: the sound repeats
  EXPECT_TRUE(player_.isPlaingNow());
  // After 1.5 s of a 1 s sound the fraction is back near 0.5, which it could not be without the
  // repeat.
  EXPECT_LT(progress_.back(), 0.6f);

  player_.pause();
  size_t ticks = progress_.size();
  clock_.advance(1.0);
  EXPECT_EQ(progress_.size(), ticks);
  player_.stop();
  EXPECT_EQ(states_, (std::vector<std::uint64_t>{ZVPlayer::kReady, ZVPlayer::kPlaying,
                                                 ZVPlayer::kPaused, ZVPlayer::kStopped}));
  EXPECT_TRUE(failures_.empty());
}

TEST_F(PlayerTest, LoadingTwiceLeavesOneTimerAndKeepsAnEarlierProgressBlock) {
  load(2.0);
  // The empty blocks leave those of the first load in force. Two ticks then give two entries; a
  // timer left over from the first load would make it four.
  player_.setDataForPlaying(sound(2.0), nullptr, nullptr, nullptr);
  player_.resumePlay();
  clock_.advance(0.1);
  clock_.advance(0.1);
  EXPECT_EQ(progress_.size(), 2u);
  EXPECT_EQ(states_.back(), ZVPlayer::kPlaying);
}

TEST_F(PlayerTest, ControlsWithoutAPlayerReportNothing) {
  player_.resumePlay();
  player_.pause();
  player_.stop();
  EXPECT_TRUE(states_.empty());
  EXPECT_TRUE(player_.isTerminated());

  load(1.0);
  player_.resumePlay();
  player_.terminate();
  EXPECT_FALSE(player_.isPlaingNow());
  EXPECT_TRUE(player_.isTerminated());
  player_.resumePlay();
  clock_.advance(0.3);
  EXPECT_EQ(states_.size(), 2u);  // ready and playing, nothing after terminate
}

TEST_F(PlayerTest, BytesThatAreNotAudioCallTheFailureBlockAtOnce) {
  load(1.0);
  player_.setDataForPlaying(platform::Data::fromString("not audio at all"), nullptr, nullptr,
                            [this](const platform::Error& e) { failures_.push_back(e); });
  // The stored failure block from load() appends to the same vector, so a count of 1 also shows
  // that only the block given here was called.
  EXPECT_EQ(failures_.size(), 1u);
  EXPECT_TRUE(player_.isTerminated());
  // The one kReady is from the first load; the failed one reports no state.
  EXPECT_EQ(states_, std::vector<std::uint64_t>{ZVPlayer::kReady});
}

}  // namespace
