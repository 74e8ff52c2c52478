/*
 * Drives the detector with a fake clock and a simulated silent switch, so that seconds of checking
 * pass without real waiting. The fixture writes a short sound file, collects each reported result
 * in results_ and moves time in small steps. The tests cover the muted and audible results,
 * rescheduling, pausing in the background, and the time-out of a detector that has no sound.
 */
#include "app/editor/ZVMuteSwitchDetector.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/SystemSound.h"
#include "testing/FakeClockScope.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

using platform::media::SystemSound;

namespace {

class MuteSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvtest::AudioFixture spec;
    // Half a second lies well above kMutedBelow and well below the 2 s time-out, so a full play
    // gives a definite "not silent".
    spec.seconds = 0.5;
    spec.container = zvtest::AudioContainer::WAV;
    soundPath_ = home_.path() + "/mute.caf";
    zvtest::makeAudioFile(soundPath_, spec);
  }
  // The switch is set through a static call and outlives the fixture, so it is put back for the
  // next test.
  void TearDown() override { SystemSound::setSilentSwitchOn(false); }

  std::shared_ptr<ZVMuteSwitchDetector> detector(bool withSound = true) {
    auto made = ZVMuteSwitchDetector::make(withSound ? std::optional(soundPath_) : std::nullopt);
    made->setSilentNotify([this](std::optional<bool> silent) { results_.push_back(silent); });
    return made;
  }
  // Moves the fake clock in small steps, running the run loop.
  void advance(double seconds) {
    platform::RunLoop::current().drain();
    // Adding 0.05 repeatedly is inexact; the 1e-9 margin keeps rounding from causing an extra
    // step, so advance(0.3) makes six.
    for (double done = 0; done < seconds - 1e-9; done += 0.05) clock_.advance(0.05);
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  std::string soundPath_;
  std::vector<std::optional<bool>> results_;
};

TEST_F(MuteSwitchTest, AQuickEndMeansSilent) {
  struct Case {
    bool silentSwitch;
    bool reported;
  };
  const Case cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SystemSound::setSilentSwitchOn(c.silentSwitch);
    results_.clear();
    auto mute = detector();
    mute->scheduleCall();
    // The check starts at 1 s; with the switch off the sound ends at about 1.5 s, inside these 2
    // s.
    advance(2);
    ASSERT_EQ(results_.size(), 1u) << c.silentSwitch;
    EXPECT_EQ(results_[0], c.reported);
    EXPECT_EQ(mute->isMute(), c.reported);
    EXPECT_FALSE(mute->isPlaying());
  }
}

TEST_F(MuteSwitchTest, ScheduleCallReplacesTheCheckAlreadyScheduled) {
  auto mute = detector();
  mute->setSilentNotify(nullptr);  // setting the block starts nothing
  int played = 0;
  mute->setSilentNotify([&](auto) { ++played; });
  advance(3);
  EXPECT_EQ(played, 0);

  mute->scheduleCall();
  advance(0.5);
  // Moves the check from 1 s to 1.5 s after the first call. The test then looks at 1.25 s, before
  // it is due, and at 1.55 s, while the sound plays.
  mute->scheduleCall();
  advance(0.75);  // 1.25 s after the first call: not due any more
  EXPECT_FALSE(mute->isPlaying());
  advance(0.3);
  EXPECT_TRUE(mute->isPlaying());
  advance(1);
  EXPECT_EQ(played, 1);
}

TEST_F(MuteSwitchTest, PausedChecksWaitForTheForeground) {
  SystemSound::setSilentSwitchOn(true);
  auto mute = detector();
  mute->setCheckingSchedled(true);
  mute->scheduleCall();
  // The request still fires at 1 s, but loopCheck() returns at once while paused, so there is no
  // report and no next round.
  mute->didEnterBackground();
  advance(3);
  EXPECT_TRUE(results_.empty());

  mute->willReturnToForeground();
  advance(3.2);  // and then it keeps checking every second by itself
  EXPECT_GE(results_.size(), 3u);
  for (const auto& r : results_) EXPECT_EQ(r, true);
}

TEST_F(MuteSwitchTest, ASoundThatNeverEndsReportsUnknownAndCheckingGoesOn) {
  zvtest::LogCapture log;
  auto mute = detector(/*withSound=*/false);
  EXPECT_FALSE(mute->hasSound());
  EXPECT_TRUE(log.contains("mute.caf is missing"));
  mute->setCheckingSchedled(true);
  mute->scheduleCall();
  // 1 s of delay and 2 s of waiting put the reports at 3 s and 6 s; the test looks at 3.1 s and
  // 6.3 s.
  advance(1 + ZVMuteSwitchDetector::kDefaultCheckTimeout + 0.1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0], std::nullopt);
  EXPECT_FALSE(mute->isPlaying());

  advance(1 + ZVMuteSwitchDetector::kDefaultCheckTimeout + 0.2);
  EXPECT_EQ(results_.size(), 2u);

  // A completion after the time-out changes nothing.
  mute->complete();
  EXPECT_EQ(results_.size(), 2u);
}

}  // namespace
