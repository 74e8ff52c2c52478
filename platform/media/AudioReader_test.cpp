/*
 * Runs AudioReader from end to end on small audio files that each test writes into a temporary
 * home and opens as an Asset. Most reader tests go through readAll, which drains a reader into one
 * float vector, and then check frame counts and the level that rms finds in a window of seconds.
 * The tests on sample extremes, decode errors and refused tracks drive the reader directly,
 * because they look at single buffers or at failures. The volume test needs no file: it asks the
 * mix parameters for their values.
 */
#include "platform/media/AudioReader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaWriter.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

using zvtest::AudioContainer;
using zvtest::AudioFixture;
using zvtest::Waveform;

// What readAll gathers. Samples are floats whatever format was read, and there are frames times
// channels of them, so an index in seconds must be scaled by both rate and channels.
struct Decoded {
  std::vector<float> samples;  // interleaved
  std::int64_t frames = 0;
  std::size_t largestBuffer = 0;
  Time firstTime;
  int channels = 0;
};

// Reads until the range ends or an error comes. When the reader cannot be created, the test is
// marked failed and an empty result with 0 channels comes back, for which rms answers 0 instead of
// reading out of bounds.
Decoded readAll(const std::vector<AssetTrack>& tracks, AudioReader::Options options) {
  auto reader = AudioReader::create(tracks, options);
  EXPECT_TRUE(reader.ok()) << (reader.ok() ? "" : reader.error().toString());
  Decoded out;
  if (!reader.ok()) return out;
  out.channels = reader.value()->format().channels;
  while (true) {
    auto buffer = reader.value()->nextBuffer();
    EXPECT_TRUE(buffer.ok());
    // An error and the end of the range both leave the loop, but only the error fails the
    // expectation above. The buffer may be dereferenced only after this line.
    if (!buffer.ok() || !buffer.value()) break;
    const AudioBuffer& b = *buffer.value();
    // The frame count is still 0 only until the first buffer with frames has been added, so this
    // must stay ahead of the addition at the end of the loop.
    if (out.frames == 0) out.firstTime = b.presentationTime;
    out.largestBuffer = std::max(out.largestBuffer, b.bytes.size());
    std::size_t n = static_cast<std::size_t>(b.frameCount * b.format.channels);
    for (std::size_t i = 0; i < n; ++i) {
      // Int16 samples are divided by 32767, so positive full scale becomes exactly 1.0 and both
      // formats can be held to the same expected levels.
      out.samples.push_back(b.format.sampleFormat == SampleFormat::Float32
                                ? b.floatSamples()[i]
                                : b.int16Samples()[i] / 32767.0f);
    }
    out.frames += b.frameCount;
  }
  return out;
}

// Root mean square over a window, all channels together. Seconds become whole frames before the
// channel count is applied, so a window starts on a frame: 0.5 s of stereo at 44100 Hz starts at
// sample 22050 * 2 = 44100. The end is clamped to the data. An empty window answers 0, just as
// silence does, so a check for silence needs a check of the frame count beside it.
double rms(const Decoded& d, double fromSeconds, double toSeconds, int rate) {
  auto from = static_cast<std::size_t>(fromSeconds * rate) * d.channels;
  auto to = std::min(d.samples.size(), static_cast<std::size_t>(toSeconds * rate) * d.channels);
  double sum = 0;
  for (auto i = from; i < to; ++i) sum += d.samples[i] * d.samples[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

// GoogleTest builds a new fixture object for each test, so each has its own home_ and file names
// cannot clash between tests.
class AudioReaderTest : public ::testing::Test {
 protected:
  // Writes the fixture and opens it. An unreadable file marks the test failed here, but the asset
  // is returned all the same.
  std::shared_ptr<Asset> make(const std::string& name, AudioFixture spec) {
    zvtest::makeAudioFile(home_.path() + "/" + name, spec);
    auto asset = Asset::assetWithURL(home_.path() + "/" + name);
    EXPECT_TRUE(asset->isReadable());
    return asset;
  }
  zvtest::TempHome home_;
};

TEST_F(AudioReaderTest, StreamsWholeSongsInBoundedBuffersAtTheAskedFormat) {
  struct Case {
    AudioContainer container;
    int sourceRate, sourceChannels;
    AudioFormat asked;
    int expectRate, expectChannels;
  };
  // The first case asks for the source's own rate and channels with zeros, the second halves the
  // rate and folds stereo to mono, and the third doubles the rate and spreads mono to stereo.
  const Case cases[] = {
      {AudioContainer::WAV, 44100, 1, {SampleFormat::Int16, 0, 0}, 44100, 1},
      {AudioContainer::M4A, 44100, 2, {SampleFormat::Float32, 22050, 1}, 22050, 1},
      {AudioContainer::MP3, 22050, 1, {SampleFormat::Int16, 44100, 2}, 44100, 2},
  };
  for (const auto& c : cases) {
    AudioFixture spec;
    spec.container = c.container;
    spec.sampleRate = c.sourceRate;
    spec.channels = c.sourceChannels;
    spec.seconds = 4;
    spec.amplitude = 0.5;
    auto asset = make("s" + std::to_string(static_cast<int>(c.container)), spec);
    AudioReader::Options options;
    options.format = c.asked;
    options.framesPerBuffer = 2048;
    Decoded d = readAll(asset->tracksWithMediaType(MediaType::Audio), options);
    EXPECT_EQ(d.channels, c.expectChannels);
    // The length is taken from the asset, not from the 4 s asked for, since compressed audio is
    // stored in whole codec frames. For 4 s at 22050 Hz that is 88200 frames, with 2 to spare for
    // rounding in the rate conversion.
    EXPECT_NEAR(static_cast<double>(d.frames), asset->duration().seconds() * c.expectRate, 2);
    // Four bytes is the size of the larger sample type, so mono may take 2048 * 4 = 8192 bytes.
    // For Int16 the bound is twice what a full buffer needs.
    EXPECT_LE(d.largestBuffer, 2048u * c.expectChannels * 4);
    // A sine of amplitude 0.5 has an RMS of 0.354, whatever the conversions.
    EXPECT_NEAR(rms(d, 0.5, 3.5, c.expectRate), 0.354, 0.02);
  }
}

TEST_F(AudioReaderTest, FullScaleSquareReachesTheInt16Extremes) {
  AudioFixture spec;
  spec.container = AudioContainer::WAV;
  spec.waveform = Waveform::Square;
  spec.frequency = 100;
  auto asset = make("square.wav", spec);
  auto reader = AudioReader::create(asset->tracks(), {});
  ASSERT_TRUE(reader.ok());
  auto buffer = reader.value()->nextBuffer();
  ASSERT_TRUE(buffer.ok() && buffer.value());
  const auto& b = *buffer.value();
  // One buffer is enough: at 44100 Hz the default 4096 frames last about 93 ms, some nine periods
  // of a 100 Hz wave. The end pointer counts two samples to a frame, so it holds for stereo only.
  auto [lo, hi] = std::minmax_element(b.int16Samples(), b.int16Samples() + b.frameCount * 2);
  EXPECT_EQ(*hi, 32767);
  // Int16 reaches one step further down than up, so both -32767 and -32768 count as full scale
  // here.
  EXPECT_LE(*lo, -32767);
}

// A 16-bit stereo WAV file whose left channel holds `left` and whose right one is silent.
void writeLeftOnlyWav(const std::string& path, std::int16_t left, int frames) {
  // Appends the low `bytes` bytes of v, lowest first, as RIFF files store numbers. The shift binds
  // tighter than the mask, so each pass picks out one byte.
  auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  };
  // A frame is two channels of two bytes, so 44100 frames make 176400 bytes.
  const std::uint32_t data = static_cast<std::uint32_t>(frames) * 4;
  std::string file = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 bytes of "WAVE", 24 of the format chunk and
  // 8 of the data chunk's header make 36, and the samples follow.
  le(file, 36 + data, 4);
  file += "WAVEfmt ";
  // Chunk size, PCM tag, channels, frame rate and bytes per second, then on the next line bytes
  // per frame and bits per sample. The order and widths are fixed by the format.
  le(file, 16, 4), le(file, 1, 2), le(file, 2, 2), le(file, 44100, 4), le(file, 44100 * 4, 4);
  le(file, 4, 2), le(file, 16, 2);
  file += "data";
  le(file, data, 4);
  for (int i = 0; i < frames; ++i) le(file, static_cast<std::uint16_t>(left), 2), le(file, 0, 2);
  zvtest::writeFile(path, file);
}

TEST_F(AudioReaderTest, MonoIsTheChannelsAverageOrTheFirstChannelAlone) {
  const std::string path = home_.path() + "/left.wav";
  writeLeftOnlyWav(path, 16000, 44100);
  auto asset = Asset::assetWithURL(path);
  ASSERT_TRUE(asset->isReadable());
  for (const bool firstOnly : {false, true}) {
    AudioReader::Options options;
    // With firstChannelOnly the channel count stays 0, and the reader itself must report one
    // channel. Otherwise mono is asked for outright.
    options.format = {SampleFormat::Int16, 0, firstOnly ? 0 : 1};
    options.firstChannelOnly = firstOnly;
    Decoded d = readAll(asset->tracksWithMediaType(MediaType::Audio), options);
    ASSERT_EQ(d.channels, 1);
    ASSERT_EQ(d.frames, 44100);
    // The average of 16000 and 0 is 8000, while the left channel alone keeps its 16000. Dividing
    // by the same 32767 as readAll lets every sample be compared, not just a level.
    const float expected = (firstOnly ? 16000 : 8000) / 32767.0f;
    for (float sample : d.samples) ASSERT_FLOAT_EQ(sample, expected) << firstOnly;
  }
}

TEST_F(AudioReaderTest, ReadsATimeRangeWithVolumeRamps) {
  AudioFixture spec;
  spec.container = AudioContainer::M4A;
  spec.seconds = 10;
  spec.channels = 1;
  auto asset = make("ten.m4a", spec);
  auto track = asset->tracks()[0];
  auto mix = std::make_shared<AudioMix>();
  AudioMixInputParameters params(track.trackID);
  // In asset time the volume is 0 up to 3 s, rises to 1 at 5 s, holds until 6 s and falls back to
  // 0 at 8 s.
  params.setVolume(0, Time::zero());
  params.setVolumeRamp(0, 1,
                       TimeRange{Time::makeWithSeconds(3, 1000), Time::makeWithSeconds(2, 1000)});
  params.setVolumeRamp(1, 0,
                       TimeRange{Time::makeWithSeconds(6, 1000), Time::makeWithSeconds(2, 1000)});
  mix->inputParameters.push_back(params);

  AudioReader::Options options;
  options.format = {SampleFormat::Float32, 44100, 1};
  // Reading starts at 3 s, so the windows below lie 3 s earlier than asset time: 2.2 to 2.8 s of
  // output is 5.2 to 5.8 s of the asset. The first and last tenth of a second stay at or under a
  // volume of 0.05, which puts their RMS near 0.01.
  options.timeRange = TimeRange{Time::makeWithSeconds(3, 1000), Time::makeWithSeconds(5, 1000)};
  options.audioMix = mix;
  Decoded d = readAll({track}, options);
  EXPECT_EQ(d.frames, 5 * 44100);
  EXPECT_EQ(d.firstTime, Time::make(3 * 44100, 44100));  // times stay those of the asset
  EXPECT_LT(rms(d, 0, 0.1, 44100), 0.02);
  EXPECT_NEAR(rms(d, 2.2, 2.8, 44100), 0.354, 0.02);  // between the ramps: full volume
  EXPECT_LT(rms(d, 4.9, 5.0, 44100), 0.02);
}

// A window of time has one volume only where no ramp or set point falls in it.
TEST(AudioMixTest, SteadyVolumeOnlyWhereNothingChanges) {
  AudioMixInputParameters params(1);
  params.setVolume(0.5f, Time::makeWithSeconds(1, 1000));
  params.setVolumeRamp(0, 1,
                       TimeRange{Time::makeWithSeconds(3, 1000), Time::makeWithSeconds(2, 1000)});
  params.setVolumeRamp(1, 0,
                       TimeRange{Time::makeWithSeconds(8, 1000), Time::makeWithSeconds(2, 1000)});
  struct Case {
    double from, to;
    std::optional<float> steady;
  };
  // A window may touch a change with its edge and still be steady: 1 to 2.9 starts on the set
  // point, and 5 to 7.9 starts where the ramp ends. Before the first entry the volume is 1.
  const Case cases[] = {
      {0, 0.9, 1.0f},            // before the first entry
      {0.5, 1.5, std::nullopt},  // across the set point
      {1, 2.9, 0.5f},            // from the set point up to the ramp
      {2.5, 3.5, std::nullopt},  // into a ramp
      {3.5, 4, std::nullopt},    // inside a ramp
      {4.9, 5.1, std::nullopt},  // out of a ramp
      {5, 7.9, 1.0f},            // between the ramps
      {10, 12, 0.0f},            // after the last ramp
  };
  for (const auto& c : cases) {
    EXPECT_EQ(params.steadyVolume(c.from, c.to), c.steady) << c.from << "-" << c.to;
    if (!c.steady) continue;
    // Where a steady volume is claimed, volumeAt must give that same value at both ends and in the
    // middle, which ties the two methods together.
    for (double t : {c.from, (c.from + c.to) / 2, c.to})
      EXPECT_EQ(params.volumeAt(t), *c.steady) << t;
  }
}

TEST_F(AudioReaderTest, CompositionGapsReadAsSilence) {
  AudioFixture spec;
  spec.container = AudioContainer::WAV;
  spec.seconds = 2;
  spec.channels = 1;
  auto asset = make("two.wav", spec);
  auto composition = Composition::make();
  auto id = composition->addMutableTrack(MediaType::Audio);
  // Source 0.5..1.5 s placed at 1 s: silence 0..1 s, tone 1..2 s.
  ASSERT_FALSE(composition->insertTimeRange(id,
                                            TimeRange{Time::make(300, 600), Time::make(600, 600)},
                                            asset->tracks()[0], Time::make(600, 600)));
  EXPECT_EQ(composition->duration(), Time::make(1200, 600));
  AudioReader::Options options;
  options.format = {SampleFormat::Float32, 44100, 1};
  Decoded d = readAll(composition->tracks(), options);
  EXPECT_EQ(d.frames, 2 * 44100);
  // Exactly zero, not just quiet: nothing may leak into the gap. Both windows keep 10 ms away from
  // the edge at 1 s.
  EXPECT_EQ(rms(d, 0, 0.99, 44100), 0.0);
  EXPECT_NEAR(rms(d, 1.01, 2, 44100), 0.354, 0.01);
}

TEST_F(AudioReaderTest, TruncatedDataIsAnErrorNotSilence) {
  // An index-first file (as exports write them) cut in half still opens, but its data stops early.
  AudioFixture spec;
  spec.container = AudioContainer::WAV;
  spec.seconds = 10;
  auto source = make("ten.wav", spec);
  std::string whole = home_.path() + "/whole.m4a";
  {
    // The inner block destroys the writer and the reader before the file's bytes are read back.
    auto writer = MediaWriter::create(whole, FileType::M4A);
    writer.value()->addAudioInput({44100, 2, 0});
    ASSERT_TRUE(writer.value()->startWriting());
    auto reader = AudioReader::create(source->tracks(), {});
    // The loop condition tests for an error, the line below for the end of the range.
    while (auto buffer = reader.value()->nextBuffer()) {
      if (!buffer.value()) break;
      writer.value()->appendAudio(*buffer.value());
    }
    ASSERT_TRUE(writer.value()->finishWriting());
  }
  std::string bytes = zvtest::readFile(whole);
  zvtest::writeFile(home_.path() + "/cut.m4a", bytes.substr(0, bytes.size() / 2));
  auto cut = Asset::assetWithURL(home_.path() + "/cut.m4a");
  ASSERT_TRUE(cut->isReadable());
  auto reader = AudioReader::create(cut->tracks(), {});
  ASSERT_TRUE(reader.ok());
  std::optional<Error> error;
  // Reaching the end without an error leaves `error` empty, and the assertion after the loop then
  // fails.
  while (true) {
    auto buffer = reader.value()->nextBuffer();
    if (!buffer) {
      error = buffer.error();
      break;
    }
    if (!buffer.value()) break;
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kMediaErrorDecodeFailed);
  // After the error the reader answers the plain end of the range, not the error again.
  auto after = reader.value()->nextBuffer();  // the reader stays done
  EXPECT_TRUE(after.ok() && !after.value());
}

TEST_F(AudioReaderTest, RefusesTracksThatAreNotAudio) {
  zvtest::VideoFixture spec;
  zvtest::makeGif(home_.path() + "/a.gif", spec);
  auto gif = Asset::assetWithURL(home_.path() + "/a.gif");
  // The GIF's tracks are refused for their type. The empty list below is refused as well.
  EXPECT_FALSE(AudioReader::create(gif->tracks(), {}).ok());
  EXPECT_FALSE(AudioReader::create({}, {}).ok());
}

}  // namespace
}  // namespace platform::media
