/*
 * Writes small media files into a temporary home, opens them as assets and compares tracks,
 * durations, tags and load errors with what was put in. The tests share no state: a test has its
 * own home and builds its files from a fixture description before opening them. Good input must
 * give readable assets with exact track facts, while broken input must give an error and an empty
 * track list.
 */
#include "platform/media/Asset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/FFmpegSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSource.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

using zvtest::AudioContainer;
using zvtest::AudioFixture;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AssetTest, AudioTracksCountTimeInSampleFrames) {
  zvtest::TempHome home;
  struct Case {
    AudioContainer container;
    int rate;
    int channels;
    double seconds;
    const char* codec;
    std::int64_t slack;  // frames the container may add or drop (codec frames, padding)
  };
  // The expected value is seconds times rate: 48000 for the WAV, which must match exactly, 88200
  // give or take 1024 for the M4A and 66150 give or take 1152 for the MP3. The slacks are one
  // codec frame: 1024 samples in AAC, 1152 being the MP3 figure used here.
  const Case cases[] = {
      {AudioContainer::WAV, 48000, 1, 1.0, "pcm_s16le", 0},
      {AudioContainer::M4A, 44100, 2, 2.0, "aac", 1024},
      {AudioContainer::MP3, 22050, 2, 3.0, "mp3", 1152},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    // The codec name serves as the extension, so the PCM file is called "song.pcm_s16le" rather
    // than .wav.
    std::string path = home.path() + "/song." + c.codec;
    AudioFixture spec;
    spec.container = c.container;
    spec.sampleRate = c.rate;
    spec.channels = c.channels;
    spec.seconds = c.seconds;
    zvtest::makeAudioFile(path, spec);

    auto asset = Asset::assetWithURL(path);
    // The text after << is evaluated only on failure, so the empty error of a good asset is not
    // dereferenced.
    ASSERT_FALSE(asset->loadError()) << asset->loadError()->toString();
    auto audio = asset->tracksWithMediaType(MediaType::Audio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_TRUE(asset->tracksWithMediaType(MediaType::Video).empty());
    EXPECT_EQ(audio[0].codec, c.codec);
    EXPECT_EQ(audio[0].sampleRate, c.rate);
    EXPECT_EQ(audio[0].channelCount, c.channels);
    // The timescale is the sample rate, which makes the duration's value a plain count of sample
    // frames.
    EXPECT_EQ(asset->duration().timescale, c.rate);
    EXPECT_NEAR(asset->duration().value, c.seconds * c.rate, c.slack);
  }
}

TEST(AssetTest, ReadsTagsAndCoverArt) {
  zvtest::TempHome home;
  Data cover = zvtest::makePNG(8, 8, 0xff0000);
  for (auto container : {AudioContainer::M4A, AudioContainer::MP3}) {
    std::string path = home.path() + (container == AudioContainer::M4A ? "/t.m4a" : "/t.mp3");
    AudioFixture spec;
    spec.container = container;
    // The letters outside ASCII show that the text encoding survives both tag formats.
    spec.title = "Song ÄÖ";
    spec.artist = "Band";
    spec.album = "Record";
    spec.artwork = cover;
    zvtest::makeAudioFile(path, spec);
    auto asset = Asset::assetWithURL(path);
    ASSERT_TRUE(asset->isReadable());
    EXPECT_EQ(asset->metadata().title, "Song ÄÖ");
    EXPECT_EQ(asset->metadata().artist, "Band");
    EXPECT_EQ(asset->metadata().album, "Record");
    // Compares the picture's bytes, so a cover that was decoded and encoded again would fail.
    EXPECT_EQ(asset->metadata().artwork, cover);
    // The cover is metadata, not a video track.
    EXPECT_TRUE(asset->tracksWithMediaType(MediaType::Video).empty());
    // Probing keeps the cover as its bytes and never decodes it (which would happen at full
    // size, however large the picture).
    auto input = detail::InputFile::open(MediaSource::file(path));
    // Opens the file one layer below Asset, because the raw stream parameters are needed here.
    ASSERT_TRUE(input.ok());
    AVFormatContext* format = input.value()->format();
    int covers = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      // FFmpeg presents a cover as a video stream with this flag; the audio stream is skipped.
      if (!(format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
      ++covers;
      EXPECT_EQ(format->streams[i]->codecpar->width, 0);
    }
    // Without this count the loop would also pass when no cover stream was found.
    EXPECT_EQ(covers, 1);
  }
}

TEST(AssetTest, RecognisesContentNotFileNames) {
  zvtest::TempHome home;
  AudioFixture spec;
  spec.container = AudioContainer::M4A;
  zvtest::makeAudioFile(home.path() + "/real.m4a", spec);
  // The same AAC bytes under a wrong extension and under none: the codec must come out as "aac"
  // both times, so the name cannot be what decides.
  std::filesystem::copy_file(home.path() + "/real.m4a", home.path() + "/named.mp3");
  std::filesystem::copy_file(home.path() + "/real.m4a", home.path() + "/noextension");
  for (const char* name : {"/named.mp3", "/noextension"}) {
    auto asset = Asset::assetWithURL(home.path() + name);
    ASSERT_TRUE(asset->isReadable()) << name;
    EXPECT_EQ(asset->tracks()[0].codec, "aac");
  }
  auto fromData = Asset::assetWithData(Data::fromString(readAll(home.path() + "/real.m4a")));
  ASSERT_TRUE(fromData->isReadable());
  EXPECT_EQ(fromData->tracks()[0].sampleRate, 44100);
  // An asset made from memory has no path to report.
  EXPECT_TRUE(fromData->url().empty());
}

TEST(AssetTest, UnreadableInputsGiveAnErrorAndNoTracks) {
  zvtest::TempHome home;
  AudioFixture spec;
  spec.container = AudioContainer::M4A;
  spec.seconds = 2;
  zvtest::makeAudioFile(home.path() + "/real.m4a", spec);
  std::string whole = readAll(home.path() + "/real.m4a");
  // The index of this layout sits at the end: a cut file has none.
  zvtest::writeFile(home.path() + "/cut.m4a", whole.substr(0, whole.size() / 2));
  zvtest::writeFile(home.path() + "/text.m4a", "just some words, not a song at all\n");
  zvtest::writeFile(home.path() + "/empty.mp3", "");
  // An indirection playlist must not be followed to other files.
  zvtest::writeFile(home.path() + "/list.m4a", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                                   home.path() + "/real.m4a\n#EXT-X-ENDLIST\n");
  // The last name is not written by this test, so it stands for a file that does not exist.
  for (const char* name : {"/cut.m4a", "/text.m4a", "/empty.mp3", "/list.m4a", "/missing.m4a"}) {
    SCOPED_TRACE(name);
    auto asset = Asset::assetWithURL(home.path() + name);
    EXPECT_FALSE(asset->isReadable());
    // Stops here when there is no error, since the next line dereferences it.
    ASSERT_TRUE(asset->loadError());
    EXPECT_FALSE(asset->loadError()->localizedDescription().empty());
    EXPECT_TRUE(asset->tracks().empty());
  }
  // Cut input must be refused from memory as well as from a file.
  EXPECT_FALSE(Asset::assetWithData(Data::fromString(whole.substr(0, 100)))->isReadable());
}

TEST(AssetTest, VideoClipsAndGifsHaveVideoTracks) {
  zvtest::TempHome home;
  zvtest::VideoFixture spec;
  spec.seconds = 2;
  spec.width = 64;
  spec.height = 48;
  // Ten frames a second for 2 s gives 20 frames of 0.1 s. The duration checks allow 0.11 s, just
  // over one frame.
  spec.framesPerSecond = 10;
  spec.withAudio = true;
  zvtest::makeVideoClip(home.path() + "/clip.mp4", spec);
  // Made before the loop below sets a rotation, so the GIF comes from the unturned description.
  zvtest::makeGif(home.path() + "/anim.gif", spec);

  auto clip = Asset::assetWithURL(home.path() + "/clip.mp4");
  ASSERT_TRUE(clip->isReadable());
  auto video = clip->tracksWithMediaType(MediaType::Video);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].codec, "h264");
  EXPECT_EQ(video[0].naturalSize, (PixelSize{64, 48}));
  EXPECT_NEAR(video[0].nominalFrameRate, 10, 0.01);
  EXPECT_NEAR(video[0].timeRange.duration.seconds(), 2.0, 0.11);
  EXPECT_EQ(clip->tracksWithMediaType(MediaType::Audio).size(), 1u);
  EXPECT_EQ(video[0].preferredRotation, 0);
  // Both 90 and -90 are tried so that a lost sign or a swapped direction fails. The passes write
  // to the same path, one file replacing the last.
  for (int turn : {90, -90, 180}) {
    spec.rotation = turn;
    zvtest::makeVideoClip(home.path() + "/turned.mp4", spec);
    auto turned = Asset::assetWithURL(home.path() + "/turned.mp4");
    EXPECT_NEAR(turned->tracksWithMediaType(MediaType::Video)[0].preferredRotation, turn, 1e-6)
        << turn;
  }

  auto gif = Asset::assetWithURL(home.path() + "/anim.gif");
  ASSERT_TRUE(gif->isReadable());
  // Must hold before tracks()[0] is read, as an empty list has no first element.
  ASSERT_EQ(gif->tracksWithMediaType(MediaType::Video).size(), 1u);
  EXPECT_EQ(gif->tracks()[0].codec, "gif");
  EXPECT_NEAR(gif->duration().seconds(), 2.0, 0.11);
}

}  // namespace
}  // namespace platform::media
