/*
 * Plays a half-second sound under a clock advanced by hand and measures when its completion runs,
 * for combinations of the silent switch and the user-interface setting. A second test checks that
 * a text file and an absent file give no sound.
 */
#include "platform/media/SystemSound.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

TEST(SystemSoundTest, UserInterfaceSoundsEndAtOnceWhenSilent) {
  zvtest::TempHome home;
  zvtest::FakeClockScope clock;
  zvtest::AudioFixture spec;
  spec.seconds = 0.5;
  spec.container = zvtest::AudioContainer::WAV;
  zvtest::makeAudioFile(home.path() + "/mute.caf", spec);
  auto made = SystemSound::create(home.path() + "/mute.caf");
  ASSERT_TRUE(made.ok());
  auto sound = made.value();
  EXPECT_NEAR(sound->duration(), 0.5, 1e-6);

  struct Case {
    bool userInterface;
    bool silent;
    double endsAfter;
  };
  // Both must be on for the sound to end at once, so the third row still lasts its full 0.5 s.
  const Case cases[] = {{true, true, 0.0}, {true, false, 0.5}, {false, true, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.userInterface << c.silent);
    SystemSound::setSilentSwitchOn(c.silent);
    sound->setUserInterfaceSound(c.userInterface);
    double endedAt = -1;
    double start = Clock::current()->uptime();
    sound->setCompletion([&] { endedAt = Clock::current()->uptime() - start; });
    sound->play();
    RunLoop::current().drain();
    // Goes up to 1 s in steps of 0.05 s, so an end is seen at most about one step late, hence the
    // 0.051 tolerance.
    for (int i = 0; i < 20 && endedAt < 0; ++i) clock.advance(0.05);
    EXPECT_NEAR(endedAt, c.endsAfter, 0.051);
  }
  // The switch is static and the last case leaves it on, so it would carry over into later tests.
  SystemSound::setSilentSwitchOn(false);
}

TEST(SystemSoundTest, FilesThatAreNotSoundAreRefused) {
  zvtest::TempHome home;
  zvtest::writeFile(home.path() + "/mute.caf", "nothing here");
  EXPECT_FALSE(SystemSound::create(home.path() + "/mute.caf").ok());
  EXPECT_FALSE(SystemSound::create(home.path() + "/absent.caf").ok());
}

}  // namespace
}  // namespace platform::media
