/*
 * Runs the encoder on a generated song and clip and checks when its completion is called: later
 * and with an error for unusable inputs, never after a cancel, and with the written file for the
 * merge that follows.
 */
#include "app/services/ZVReencodingVideoToneEncoder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dispatch/RunLoop.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace {

using platform::OptionalError;

class ReencodingEncoderTest : public ::testing::Test {
 protected:
  ReencodingEncoderTest() {
    zvtest::AudioFixture song;
    song.seconds = 2.0;
    zvtest::makeAudioFile(path("song.m4a"), song);
    zvtest::makeVideoClip(path("clip.mp4"), zvtest::VideoFixture{});
  }
  std::string path(const std::string& name) const { return home_.path() + "/" + name; }

  // Calls are counted, so a test can tell an answer that never came from one that came empty.
  struct Answer {
    int calls = 0;
    OptionalError error;
    std::optional<platform::URL> output;
  };
  ZVVideoToneEncoder::Completion recordInto(Answer& answer) {
    return [&answer](const OptionalError& error, const std::optional<platform::URL>& output) {
      ++answer.calls;
      answer.error = error;
      answer.output = output;
    };
  }
  static bool waitFor(const std::function<bool()>& condition) {
    // Completions are posted to the main queue, so the main run loop has to turn for them to
    // arrive; the time limit ends a wait that would hang.
    return platform::RunLoop::main().runUntil(condition, zvtest::kHangSeconds);
  }

  zvtest::TempHome home_;
  ZVReencodingVideoToneEncoder encoder_;
};

TEST_F(ReencodingEncoderTest, InputsThatCannotBeComposedAnswerAnErrorLater) {
  struct Case {
    const char* audio;
    const char* video;
  };
  // An audio file that does not exist, a clip given as the sound and a song given as the video.
  const Case cases[] = {
      {"missing.m4a", "clip.mp4"}, {"clip.mp4", "clip.mp4"}, {"song.m4a", "song.m4a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.audio) + " + " + c.video);
    Answer answer;
    encoder_.merge(path(c.audio), path(c.video), path("tone.mp4"), recordInto(answer));
    EXPECT_EQ(answer.calls, 0);  // never inside the call
    ASSERT_TRUE(waitFor([&] { return answer.calls > 0; }));
    EXPECT_TRUE(answer.error);
    EXPECT_FALSE(answer.output);
    EXPECT_FALSE(std::filesystem::exists(path("tone.mp4")));
  }
}

TEST_F(ReencodingEncoderTest, ACancelledMergeNeverAnswersAndTheNextOneStillWorks) {
  Answer cancelled;
  encoder_.merge(path("song.m4a"), path("clip.mp4"), path("first.mp4"), recordInto(cancelled));
  // The run loop has not turned since merge(), so no answer can have been delivered yet, however
  // fast the export was.
  encoder_.cancel();
  Answer next;
  encoder_.merge(path("song.m4a"), path("clip.mp4"), path("second.mp4"), recordInto(next));
  ASSERT_TRUE(waitFor([&] { return next.calls > 0; }));
  // Runs what is still queued, so a late answer from the cancelled merge would be counted before
  // the check.
  platform::RunLoop::main().drain();
  EXPECT_EQ(cancelled.calls, 0);
  ASSERT_FALSE(next.error) << next.error->toString();
  ASSERT_TRUE(next.output);
  EXPECT_EQ(next.output->path(), path("second.mp4"));
  EXPECT_TRUE(std::filesystem::exists(path("second.mp4")));
}

}  // namespace
