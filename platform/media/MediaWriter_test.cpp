/*
 * Runs the writer against real files in a temporary home and checks the results by reading them
 * back. The first test encodes pictures and a tone past the session end, then checks codecs, track
 * lengths, frame times and picture content. The second follows the folder's contents through
 * cancelling, failing, a name conflict, success and a swapped home folder. Grey levels from
 * frameLevel identify the frames, so a missing or reordered one shows up.
 */
#include "platform/media/MediaWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/app/PartialFile.h"
#include "platform/home/HomeClaim.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoFrameReader.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

// Paints an opaque grey. Equal colour channels carry no chroma, so the level survives the trip
// through YUV and H.264 closely enough to compare.
void fill(PixelBuffer& buffer, int level) {
  for (int y = 0; y < buffer.height(); ++y) {
    for (int x = 0; x < buffer.width(); ++x) {
      std::uint8_t* p = buffer.pixel(x, y);
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(level);
      p[3] = 255;
    }
  }
}

// Mono 16-bit samples at two bytes each, unlike the stereo input the first test asks for, so the
// writer has to convert them. The sine advances 0.06 radians per sample, about 421 Hz, and
// restarts in each buffer.
AudioBuffer tone(Time at, std::int64_t frames) {
  AudioBuffer buffer;
  buffer.format = {SampleFormat::Int16, 44100, 1};
  buffer.frameCount = frames;
  buffer.presentationTime = at;
  buffer.bytes.resize(static_cast<size_t>(frames) * 2);
  auto* s = reinterpret_cast<std::int16_t*>(buffer.bytes.data());
  for (std::int64_t i = 0; i < frames; ++i)
    s[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.06));
  return buffer;
}

TEST(MediaWriterTest, WritesH264AndAACCutExactlyAtTheSessionEnd) {
  zvtest::TempHome home;
  std::string path = home.path() + "/tone.mp4";
  auto created = MediaWriter::create(path, FileType::MPEG4);
  ASSERT_TRUE(created.ok());
  MediaWriter& writer = *created.value();
  writer.addVideoInput({32, 32, 200000, 10, "high"});
  writer.addAudioInput({44100, 2, 0});
  ASSERT_TRUE(writer.startWriting()) << writer.error()->toString();
  const Time start = Time::make(600, 600);  // source times begin at 1 s
  writer.startSession(start);
  auto pool = writer.pixelBufferPool();
  ASSERT_TRUE(pool);
  for (int i = 0; i < 20; ++i) {  // 2 s at 10 frames a second, more than the session keeps
    auto buffer = pool->createPixelBuffer();
    fill(*buffer, zvtest::frameLevel(i));
    ASSERT_TRUE(writer.appendPixelBuffer(*buffer, start + Time::make(60 * i, 600)));
  }
  // 25 buffers of 0.1 s starting at 1 s give 2.5 s of sound, so the audio also runs past the
  // session end.
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(writer.appendAudio(tone(Time::make(44100 + i * 4410, 44100), 4410)));
  writer.endSession(start + Time::make(1130, 600));  // 1.8833 s long
  ASSERT_TRUE(writer.finishWriting()) << writer.error()->toString();
  EXPECT_EQ(writer.status(), WriterStatus::Completed);

  auto asset = Asset::assetWithURL(path);
  ASSERT_TRUE(asset->isReadable());
  auto video = asset->tracksWithMediaType(MediaType::Video);
  auto audio = asset->tracksWithMediaType(MediaType::Audio);
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(video[0].codec, "h264");
  EXPECT_EQ(audio[0].codec, "aac");
  EXPECT_EQ(audio[0].channelCount, 2);
  // Frame 18 starts at 1.8 s and must be stretched to the end at 1.8833 s rather than keep a full
  // 0.1 s.
  EXPECT_NEAR(video[0].timeRange.duration.seconds(), 1130 / 600.0, 0.002);
  EXPECT_NEAR(audio[0].timeRange.duration.seconds(), 1130 / 600.0, 0.001);

  auto reader = VideoFrameReader::create(video[0], {});
  ASSERT_TRUE(reader.ok());
  int count = 0;
  while (auto frame = reader.value()->nextFrame()) {
    // A good result without a frame marks the end of the track.
    if (!frame.value()) break;
    const PixelBuffer& b = *frame.value()->buffer;
    // H.264 is lossy, so the middle pixel may differ a little from the level painted.
    EXPECT_NEAR(b.pixel(16, 16)[1], zvtest::frameLevel(count), 6) << count;
    EXPECT_NEAR(frame.value()->presentationTime.seconds(), count * 0.1, 0.002);
    ++count;
  }
  EXPECT_EQ(count, 19);  // frames at 0 .. 1.8 s
}

TEST(MediaWriterTest, TheFileAppearsOnlyWhenFinishedAndCancelOrFailureLeavesNothing) {
  zvtest::TempHome home;
  // claim returns an error on failure, so false means that the home is now held.
  ASSERT_FALSE(HomeClaim::claim());  // held as the app holds it, for the swap at the end
  const std::string folder = home.path() + "/out";
  std::filesystem::create_directories(folder);
  // Lists all names in the output folder, hidden ones included, so a forgotten partial file would
  // be seen.
  auto entries = [&] {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename());
    return names;
  };
  // Brings a writer to the point where one frame has been appended and the partial file exists.
  auto started = [&](const std::string& path) {
    auto writer = MediaWriter::create(path, FileType::MPEG4);
    writer.value()->addVideoInput({32, 32});
    EXPECT_TRUE(writer.value()->startWriting());
    auto buffer = writer.value()->pixelBufferPool()->createPixelBuffer();
    writer.value()->appendPixelBuffer(*buffer, Time::zero());
    return std::move(writer.value());
  };

  // While it is written the file has a hidden temporary name beside its own.
  const std::string path = folder + "/tone.mp4";
  auto writer = started(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_TRUE(PartialFile::isPartialName(entries()[0]));
  EXPECT_EQ(entries()[0][0], '.');
  writer->cancelWriting();
  EXPECT_EQ(writer->status(), WriterStatus::Cancelled);
  EXPECT_TRUE(entries().empty());

  // An odd width is refused before the file is opened, so the folder stays empty.
  auto odd = MediaWriter::create(folder + "/odd.mp4", FileType::MPEG4);
  odd.value()->addVideoInput({33, 32});
  EXPECT_FALSE(odd.value()->startWriting());
  EXPECT_EQ(odd.value()->status(), WriterStatus::Failed);
  EXPECT_TRUE(entries().empty());

  // A file that took the name meanwhile is kept.
  writer = started(path);
  // The name is free when the writer is created and taken before it finishes, so the conflict is
  // found at the commit.
  zvtest::writeFile(path, "someone else's");
  EXPECT_FALSE(writer->finishWriting());
  EXPECT_EQ(writer->error()->code, kMediaErrorFileAlreadyExists);
  EXPECT_EQ(zvtest::readFile(path), "someone else's");
  EXPECT_EQ(entries(), std::vector<std::string>{"tone.mp4"});

  writer = started(folder + "/done.mp4");
  EXPECT_TRUE(writer->finishWriting());
  // The foreign tone.mp4 from the step before and the new done.mp4.
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_TRUE(Asset::assetWithURL(folder + "/done.mp4")->isReadable());

  // A home whose path is swapped for a link while the app runs: the file is made, written and
  // named in the folder the app holds, nothing in the one the link leads to.
  const std::string users = home.path() + "-users";
  const std::string real = home.path() + ".real";
  std::filesystem::create_directories(users + "/out");
  // The real folder moves aside and a link to another folder takes its path, while the claim made
  // at the start still refers to the real one.
  std::filesystem::rename(home.path(), real);
  std::filesystem::create_symlink(users, home.path());
  writer = started(folder + "/swapped.mp4");
  EXPECT_TRUE(writer->finishWriting());
  EXPECT_TRUE(std::filesystem::is_regular_file(real + "/out/swapped.mp4"));
  EXPECT_TRUE(std::filesystem::is_empty(users + "/out"));
  // Removes the link, not the folder it leads to, and puts the real home back at its path.
  std::filesystem::remove(home.path());
  std::filesystem::rename(real, home.path());
  std::filesystem::remove_all(users);
}

}  // namespace
}  // namespace platform::media
