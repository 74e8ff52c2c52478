/*
 * Follows a ringtone and a GIF through the layer to a finished video tone: the clip is downloaded,
 * merged with the ringtone's audio and the pair reported to the server. The first tests install an
 * encoder that only joins the bytes of its inputs, so the output shows which files went in. The
 * last test leaves the layer's own encoder in place and inspects the tracks of the file it makes.
 */
#include "app/services/ZVMediaService.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVGiffEntityService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"
#include "testing/Fixtures.h"
#include "testing/media/MediaFixtures.h"

namespace {

using platform::OptionalError;
using zvtest::Reply;

// Writes the inputs' names into the output instead of encoding.
struct RecordingEncoder : ZVVideoToneEncoder {
  void merge(const std::string& audioPath, const std::string& videoPath,
             const std::string& outputPath, Completion completion) override {
    ++merges;
    zvtest::writeFile(outputPath, zvtest::readFile(audioPath) + "+" + zvtest::readFile(videoPath));
    // Posted to keep the interface's promise of a completion on the main queue; the captures are
    // copies because merge() has returned by then.
    platform::dispatchMain([completion, outputPath] {
      completion(std::nullopt, platform::URL::fileURLWithPath(outputPath));
    });
  }
  void cancel() override { ++cancels; }
  int merges = 0;
  int cancels = 0;
};

class VideoToneTest : public zvservicestest::ServicesTest {
 protected:
  // The base class has already built layer_, and encoder_ gets its initial value before this body
  // runs although it is declared further down.
  VideoToneTest() { layer_->mediaService()->setEncoder(encoder_); }

  ZVZorvikRingtonePtr ringtoneWithFile(std::int64_t id) {
    auto r = std::make_shared<ZVZorvikRingtone>();
    r->setItem_id(id);
    r->setTitle("Song");
    r->setArtist("Band");
    r->setIsUserRingtone(true);
    // The content carries the id, so "audio8" in a merged file tells that ringtone 8 supplied the
    // sound.
    zvtest::writeFile(*r->pathToLocalAudio(), "audio" + std::to_string(id));
    return r;
  }
  ZVGiffPtr giff(const std::string& id) {
    auto g = std::make_shared<ZVGiff>();
    g->setItem_id(id);
    g->setVideoPath(server_.url("/media/" + id + ".mp4"));
    return g;
  }
  struct Answer {
    bool done = false;
    std::optional<platform::URL> url;
    OptionalError error;
  };
  // Does not wait, so a test can check for an immediate answer or cancel midway. The answer is
  // held by reference and must outlive the request.
  void request(const ZVZorvikRingtonePtr& r, const ZVGiffPtr& g, Answer& answer) {
    layer_->getVideoToneFromRingtone(r, g, [&answer](const auto& url, const OptionalError& e) {
      answer = {true, url, e};
    });
  }

  std::shared_ptr<RecordingEncoder> encoder_ = std::make_shared<RecordingEncoder>();
};

TEST_F(VideoToneTest, AToneIsMadeOncePerGiffAndItsPairReported) {
  const std::string clip = zvservicestest::clipBytes();
  server_.on("GET", "/media/g1.mp4", Reply::text(clip));
  server_.on("POST", "/api/v3/ringtones/gif", Reply::json(R"({"success":true})"));
  Answer first;
  request(ringtoneWithFile(8), giff("g1"), first);
  ASSERT_TRUE(waitFor([&] { return first.done; }));
  ASSERT_FALSE(first.error);
  ASSERT_TRUE(first.url);
  EXPECT_EQ(zvtest::readFile(first.url->path()), "audio8+" + clip);
  // The two requests are the clip's download and the report of the pair. The report is waited for
  // on its own, since the tone may be handed over before it arrives.
  ASSERT_TRUE(waitFor([&] { return server_.requestCount() == 2; }));
  auto fields = zvapitest::fieldsOf(server_.lastRequest());
  EXPECT_EQ(fields["ringtone_id"], "8");
  EXPECT_EQ(fields["gif_id"], "g1");

  Answer second;  // another ringtone, the same GIF: the first tone comes back unchanged
  request(ringtoneWithFile(9), giff("g1"), second);
  // There is no wait here: a tone that exists already must be answered inside the call. A new
  // merge would have written "audio9+" and raised the count to 2.
  EXPECT_TRUE(second.done);
  EXPECT_EQ(second.url, first.url);
  EXPECT_EQ(encoder_->merges, 1);
}

TEST_F(VideoToneTest, ARingtoneWithoutAudioEndsWithTheDefaultErrorAndNoDownload) {
  // No audio file is written for this ringtone, and the request must end inside the call, before
  // the GIF's link is asked for.
  auto r = std::make_shared<ZVZorvikRingtone>();
  r->setItem_id(3);
  Answer answer;
  request(r, giff("g2"), answer);
  ASSERT_TRUE(answer.done);
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->domain, ZVError::kDefaultDomain);
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(VideoToneTest, CancellingDuringTheDownloadEndsWithNothing) {
  Reply held = Reply::text("video");
  // A held reply keeps the download open, so the cancel surely falls between the request's arrival
  // and its answer.
  held.hold = true;
  server_.on("GET", "/media/g3.mp4", held);
  Answer answer;
  request(ringtoneWithFile(4), giff("g3"), answer);
  ASSERT_TRUE(waitFor([&] { return server_.requestCount() == 1; }));
  layer_->cancelClipMaking();
  ASSERT_TRUE(waitFor([&] { return answer.done; }));
  // Released only after the answer has come, which proves that the cancel ended the request and
  // not the reply.
  server_.releaseHeldReplies();
  // A cancelled request still calls its handler, with neither a file nor an error, so a handler
  // has to expect both to be empty.
  EXPECT_FALSE(answer.url);
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(encoder_->merges, 0);
}

}  // namespace

namespace {

// The layer's own encoder, on real media files.
class RealVideoToneTest : public zvservicestest::ServicesTest {};

TEST_F(RealVideoToneTest, TheLayersEncoderMergesAClipUnderASongAsLongAsTheSong) {
  auto clip = std::filesystem::path(home_.path()) / "clip.mp4";
  zvtest::VideoFixture gif;
  // Shorter than the 4 second song, so the clip must repeat: two full passes make 3 seconds and
  // part of a third fills the rest.
  gif.seconds = 1.5;
  zvtest::makeVideoClip(clip, gif);
  server_.on("GET", "/media/g7.mp4", Reply::text(zvtest::readFile(clip.string())));
  server_.on("POST", "/api/v3/ringtones/gif", Reply::json(R"({"success":true})"));
  auto r = std::make_shared<ZVZorvikRingtone>();
  r->setItem_id(5);
  r->setIsUserRingtone(true);
  zvtest::AudioFixture song;
  song.seconds = 4.0;
  zvtest::makeAudioFile(*r->pathToLocalAudio(), song);
  auto g = std::make_shared<ZVGiff>();
  g->setItem_id("g7");
  g->setVideoPath(server_.url("/media/g7.mp4"));

  bool done = false;
  std::optional<platform::URL> tone;
  OptionalError error;
  layer_->getVideoToneFromRingtone(r, g, [&](const auto& url, const OptionalError& e) {
    done = true;
    tone = url;
    error = e;
  });
  ASSERT_TRUE(waitFor([&] { return done; }));
  ASSERT_FALSE(error) << error->toString();
  ASSERT_TRUE(tone);
  auto out = platform::media::Asset::assetWithURL(tone->path());
  ASSERT_TRUE(out->isReadable());
  auto video = out->tracksWithMediaType(platform::media::MediaType::Video);
  auto sound = out->tracksWithMediaType(platform::media::MediaType::Audio);
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(sound.size(), 1u);
  EXPECT_EQ(video[0].codec, "h264");
  EXPECT_EQ(video[0].naturalSize, (platform::media::PixelSize{200, 200}));
  EXPECT_EQ(sound[0].codec, "aac");
  // Encoded media ends on whole frames, hence the tolerance. The range 3.85 to 4.15 still rules
  // out a tone cut at 3.0 or run on to 4.5, the ends of whole passes of the clip.
  EXPECT_NEAR(out->duration().seconds(), 4.0, 0.15);
}

}  // namespace
