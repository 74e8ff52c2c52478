/*
 * Exercises the re-encoding export session together with the composition builder and session
 * factory of VideoTone. The fixture generates small media files below a temporary home, a test
 * starts a session on them and waits on a completion counter, and the written file is then opened
 * again to check tracks, codecs and duration. Further cases cover starts that are refused at once,
 * a source cut in half, a cancelled export and a delegate that paints the frames itself.
 */
#include "app/editor/ZVReencodeExportSession.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/editor/VideoTone.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoFrameReader.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace fs = std::filesystem;
namespace media = platform::media;
using media::ExportStatus;
using media::MediaType;
using media::Time;

namespace {

// Counts completions, which arrive on the session's queue.
class Completion {
 public:
  // The returned closure holds this object by plain pointer, so the Completion has to outlive the
  // last call the session can make.
  std::function<void()> block() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++calls_;
      // Notifying while the mutex is held means a waiter cannot return, and destroy the condition
      // variable, before notify_all is through with it.
      done_.notify_all();
    };
  }
  // Returns false when the hang limit passes without a completion. The predicate is tested before
  // sleeping, so a completion that came before the wait is not lost.
  bool wait() {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, zvtest::kHangLimit, [this] { return calls_ > 0; });
  }
  // Takes the lock because the count is written from another thread. Tests compare it with 1, so a
  // second completion shows up as a failure.
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int calls_ = 0;
};

class ReencodeTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return (fs::path(home_.path()) / name).string(); }

  // Calls that keep the default name share one path, so a test that needs two tones at once has to
  // name them.
  std::shared_ptr<const media::Asset> audio(double seconds, const char* name = "tone.wav") {
    zvtest::AudioFixture spec;
    spec.seconds = seconds;
    spec.container = zvtest::AudioContainer::WAV;
    zvtest::makeAudioFile(path(name), spec);
    return media::Asset::assetWithURL(path(name));
  }
  std::shared_ptr<const media::Asset> clip(double seconds, const char* name = "clip.mp4") {
    zvtest::VideoFixture spec;
    spec.seconds = seconds;
    zvtest::makeVideoClip(path(name), spec);
    return media::Asset::assetWithURL(path(name));
  }
  // Writes tone.wav and clip.mp4 under their default names, then lays the clip under the audio.
  // The audio length comes first in the arguments, the clip length second.
  std::shared_ptr<media::Composition> videoTone(double audioSeconds, double clipSeconds) {
    auto made = VideoTone::compositionFromAudioAsset(*audio(audioSeconds), *clip(clipSeconds));
    EXPECT_TRUE(made.ok());
    return made.value();
  }

  zvtest::TempHome home_;
};

TEST_F(ReencodeTest, TheClipLoopsExactlyToTheEndOfTheAudio) {
  struct Case {
    double audio, clip;
    std::vector<std::pair<double, double>> segments;  // start, length
  };
  // Thirty seconds over a 4 s clip take seven whole passes up to 28 s and a last one of 2 s. A
  // clip longer than the audio is cut to 3 s, and 8 over 4 ends on a clip boundary, where no empty
  // third segment may follow.
  const Case cases[] = {
      {30, 4, {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 2}}},
      {3, 5, {{0, 3}}},
      {8, 4, {{0, 4}, {4, 4}}},
  };
  for (const auto& c : cases) {
    auto composition = videoTone(c.audio, c.clip);
    auto video = composition->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(video.size(), 1u);
    // Asserted and not merely expected, because the loop below indexes the real segments with the
    // expected count.
    ASSERT_EQ(video[0].segments.size(), c.segments.size()) << c.audio << " over " << c.clip;
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      // targetStart is the place in the composition, while the source range's duration tells how
      // much of the clip that pass uses.
      EXPECT_NEAR(video[0].segments[i].targetStart.seconds(), c.segments[i].first, 1e-3);
      EXPECT_NEAR(video[0].segments[i].sourceRange.duration.seconds(), c.segments[i].second, 1e-3);
    }
    EXPECT_NEAR(composition->duration().seconds(), c.audio, 1e-3);
  }
}

TEST_F(ReencodeTest, ACompositionNeedsAudioAndAClipWithALength) {
  auto sound = audio(2);
  auto picture = clip(1);
  EXPECT_FALSE(VideoTone::compositionFromAudioAsset(*picture, *picture).ok());  // no audio
  EXPECT_FALSE(VideoTone::compositionFromAudioAsset(*sound, *sound).ok());      // no video
  // Nothing writes missing.mp4, so this asset stands on a path without a file and the builder has
  // to report that as a failed result.
  auto missing = media::Asset::assetWithURL(path("missing.mp4"));
  EXPECT_FALSE(VideoTone::compositionFromAudioAsset(*sound, *missing).ok());
}

TEST_F(ReencodeTest, WritesASmallH264AndStereoAACVideoAsLongAsTheAudio) {
  // Six seconds over a 4 s clip need a whole pass and a partial one of 2 s, so the export crosses
  // a loop seam.
  auto composition = videoTone(6, 4);
  auto session = VideoTone::exportSession(composition, path("tone.mp4"));
  Completion done;
  session->exportAsynchronouslyWithCompletionHandler(done.block());
  ASSERT_TRUE(done.wait());

  // The checks below open the written file, so a failed export ends the test here and prints the
  // session's own error.
  ASSERT_EQ(session->status(), ExportStatus::Completed)
      << (session->error() ? session->error()->toString() : "");
  EXPECT_FALSE(session->error());
  EXPECT_FLOAT_EQ(session->progress(), 1.0f);
  auto out = media::Asset::assetWithURL(path("tone.mp4"));
  ASSERT_TRUE(out->isReadable());
  auto video = out->tracksWithMediaType(MediaType::Video);
  auto sound = out->tracksWithMediaType(MediaType::Audio);
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(sound.size(), 1u);
  EXPECT_EQ(video[0].codec, "h264");
  EXPECT_EQ(video[0].naturalSize, (media::PixelSize{200, 200}));
  EXPECT_EQ(sound[0].codec, "aac");
  EXPECT_EQ(sound[0].channelCount, 2);
  EXPECT_EQ(sound[0].sampleRate, 44100);
  EXPECT_NEAR(out->duration().seconds(), 6.0, 0.1);  // one frame of the 10 fps clip
  // AAC packs 1024 samples into a packet, so at 44100 Hz the length may be off by one packet,
  // about 0.023 s.
  EXPECT_NEAR(sound[0].timeRange.duration.seconds(), 6.0, 1024.0 / 44100);
  // Counted last, so that a second completion arriving during the checks above is still noticed.
  EXPECT_EQ(done.calls(), 1);
}

// Re-encodes the asset's audio into an M4A file at path; answers the session after its end.
std::shared_ptr<ZVReencodeExportSession> reencodeAudio(std::shared_ptr<const media::Asset> asset,
                                                       const std::string& path) {
  auto session = ZVReencodeExportSession::exportSessionWithAsset(std::move(asset));
  session->setOutputFileType(media::FileType::M4A);
  session->setOutputURL(path);
  session->setAudioSettings(VideoTone::audioSettings());
  Completion done;
  session->exportAsynchronouslyWithCompletionHandler(done.block());
  // The wait has to come before the return: done is a local of this function and the completion
  // writes into it.
  EXPECT_TRUE(done.wait());
  return session;
}

TEST_F(ReencodeTest, AudioOnlyAssetsWriteAudioOnly) {
  auto session = reencodeAudio(audio(2), path("out.m4a"));
  ASSERT_EQ(session->status(), ExportStatus::Completed);
  auto out = media::Asset::assetWithURL(path("out.m4a"));
  EXPECT_EQ(out->tracksWithMediaType(MediaType::Video).size(), 0u);
  EXPECT_NEAR(out->duration().seconds(), 2.0, 1024.0 / 44100);
}

TEST_F(ReencodeTest, ASourceThatBreaksOffFailsInsteadOfWritingAShortFile) {
  // The uncut file is exported first to make a valid M4A source for the cut below.
  ASSERT_EQ(reencodeAudio(audio(4), path("whole.m4a"))->status(), ExportStatus::Completed);
  const std::string bytes = zvtest::readFile(path("whole.m4a"));
  // Keeping the first half of the bytes leaves a file that begins properly and then runs out of
  // data.
  zvtest::writeFile(path("cut.m4a"), bytes.substr(0, bytes.size() / 2));
  auto cut = media::Asset::assetWithURL(path("cut.m4a"));
  // The cut file must still open, so that the failure comes while samples are decoded and not from
  // a source without tracks.
  ASSERT_TRUE(cut->isReadable());

  auto session = reencodeAudio(cut, path("out.m4a"));
  EXPECT_EQ(session->status(), ExportStatus::Failed);
  ASSERT_TRUE(session->error());
  EXPECT_EQ(session->error()->code, media::kMediaErrorDecodeFailed);
  // A failed export has to take its output away, or a caller could find a shortened file and use
  // it.
  EXPECT_FALSE(fs::exists(path("out.m4a")));
}

TEST_F(ReencodeTest, StartsThatCannotWorkAnswerAtOnceAndTouchNothing) {
  auto composition = videoTone(2, 1);
  zvtest::writeFile(path("taken.mp4"), "someone else's file");
  struct Case {
    const char* name;
    std::string output;
    bool setType;
    std::shared_ptr<const media::Asset> asset;
    // Zero means that the case demands an error but accepts whichever code it carries.
    std::int64_t code;
  };
  // The first two cases leave out one setting, the third uses a path that nothing wrote, and the
  // last aims at a file that already exists.
  const Case cases[] = {
      {"no output", "", true, composition, media::kMediaErrorExportFailed},
      {"no type", path("a.mp4"), false, composition, media::kMediaErrorExportFailed},
      {"no tracks", path("b.mp4"), true, media::Asset::assetWithURL(path("none.mp4")),
       media::kMediaErrorNoSourceTrack},
      {"file exists", path("taken.mp4"), true, composition, 0},
  };
  for (const auto& c : cases) {
    auto session = ZVReencodeExportSession::exportSessionWithAsset(c.asset);
    session->setOutputURL(c.output);
    if (c.setType) session->setOutputFileType(media::FileType::MPEG4);
    // A plain int will do, as the completion is expected on this thread, inside the call that
    // starts the export.
    int calls = 0;
    session->exportAsynchronouslyWithCompletionHandler([&calls] { ++calls; });
    EXPECT_EQ(calls, 1) << c.name;  // before the start returned
    // A refused start leaves the status at Unknown, which tells it apart from an export that ran
    // and ended as Failed.
    EXPECT_EQ(session->status(), ExportStatus::Unknown) << c.name;
    ASSERT_TRUE(session->error()) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(session->error()->code, c.code) << c.name;
    }
  }
  // The refusal must come before the output is opened or removed, so the old contents have to be
  // intact.
  EXPECT_EQ(zvtest::readFile(path("taken.mp4")), "someone else's file");
  EXPECT_FALSE(fs::exists(path("a.mp4")));
  EXPECT_FALSE(fs::exists(path("b.mp4")));
}

TEST_F(ReencodeTest, CancellingRemovesThePartialFileAndCompletesOnce) {
  // Thirty seconds of material give the immediate cancel below time to land before the export is
  // over; a finished export would leave tone.mp4 in place.
  auto session = VideoTone::exportSession(videoTone(30, 4), path("tone.mp4"));
  Completion done;
  session->exportAsynchronouslyWithCompletionHandler(done.block());
  session->cancelExport();
  ASSERT_TRUE(done.wait());
  // The queued cancellation has run and reset the session by the time a second one is heard.
  session->cancelExport();
  Completion later;
  auto again = VideoTone::exportSession(videoTone(1, 1), path("second.mp4"));
  again->exportAsynchronouslyWithCompletionHandler(later.block());
  // Running another export to its end gives a stray second completion of the first session time to
  // arrive before the calls are counted.
  ASSERT_TRUE(later.wait());

  EXPECT_EQ(done.calls(), 1);
  EXPECT_FALSE(fs::exists(path("tone.mp4")));
  // After a cancel the session looks like one that was not started: status Unknown and no error.
  EXPECT_EQ(session->status(), ExportStatus::Unknown);
  EXPECT_FALSE(session->error());
}

// Paints every frame white and counts the frames it was given.
class WhitePainter : public ZVReencodeExportSessionDelegate {
 public:
  bool respondsToRenderFrame() const override { return true; }
  void exportSession(ZVReencodeExportSession&, const media::PixelBuffer& frame, Time,
                     media::PixelBuffer& destination) override {
    ++frames;
    sourceSize = {frame.width(), frame.height()};
    // The fill covers whole rows, including any padding beyond the visible width, so it needs no
    // step from pixel to pixel.
    std::fill(destination.baseAddress(),
              destination.baseAddress() + destination.bytesPerRow() * destination.height(), 0xFF);
  }
  // Atomic because frames are painted while the test's thread is elsewhere; sourceSize can stay
  // plain since it is read after the completion was waited for.
  std::atomic<int> frames{0};
  media::PixelSize sourceSize;
};

TEST_F(ReencodeTest, TheDrawingHookDecidesWhatIsEncoded) {
  auto painter = std::make_shared<WhitePainter>();
  auto session = VideoTone::exportSession(videoTone(2, 1), path("tone.mp4"));
  session->setDelegate(painter);
  Completion done;
  session->exportAsynchronouslyWithCompletionHandler(done.block());
  ASSERT_TRUE(done.wait());
  ASSERT_EQ(session->status(), ExportStatus::Completed);
  // Two seconds at 10 fps make 20 frames; one may be missing at the end.
  EXPECT_GE(painter->frames.load(), 19);  // 2 s of a 10 fps clip
  EXPECT_EQ(painter->sourceSize, (media::PixelSize{200, 200}));

  auto out = media::Asset::assetWithURL(path("tone.mp4"));
  auto reader = media::VideoFrameReader::create(out->tracksWithMediaType(MediaType::Video)[0], {});
  ASSERT_TRUE(reader.ok());
  auto frame = reader.value()->nextFrame();
  ASSERT_TRUE(frame.ok() && frame.value());
  // H.264 is lossy, so white need not come back as exactly 255. The centre pixel is far from the
  // edges.
  EXPECT_GT(frame.value()->buffer->pixel(100, 100)[0], 240);  // white, not the clip's grey
}

}  // namespace
