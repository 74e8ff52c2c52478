/*
 * Exports short generated songs to real files in a temporary home and checks the status, the error
 * and the file that comes out. A test makes a source with song(), sets up a session and waits
 * either through run() or on the main run loop itself. Handlers are asked for on the main queue,
 * so they cannot run until the test turns that loop; this is also why the handlers may write to
 * plain local variables without a lock.
 */
#include "platform/media/AssetExportSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MediaError.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

using zvtest::AudioContainer;
using zvtest::AudioFixture;

// One AAC frame holds 1024 samples, about 0.023 s at 44.1 kHz. AAC is coded in whole frames, so a
// duration may be off by up to this much.
constexpr double kAACFrame = 1024.0 / 44100.0;

class AssetExportSessionTest : public ::testing::Test {
 protected:
  // The container's number is part of the file name, so a loop over containers gets a separate
  // source for each one.
  std::shared_ptr<Asset> song(AudioContainer container, double seconds = 12) {
    AudioFixture spec;
    spec.container = container;
    spec.seconds = seconds;
    spec.title = "Source title";
    std::string path = home_.path() + "/song" + std::to_string(static_cast<int>(container));
    zvtest::makeAudioFile(path, spec);
    return Asset::assetWithURL(path);
  }

  // Runs the export and waits on the main run loop for its handler.
  void run(const std::shared_ptr<AssetExportSession>& session) {
    bool called = false;
    session->exportAsynchronously(
        [&] {
          EXPECT_TRUE(RunLoop::isMainThread());
          called = true;
        },
        DispatchQueue::main());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return called; }, zvtest::kHangSeconds));
  }

  zvtest::TempHome home_;
};

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (auto i = from; i < to; ++i) sum += s[i] * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST_F(AssetExportSessionTest, ExportsARangeAsTaggedFadedM4A) {
  const Data cover = zvtest::makePNG(16, 16, 0x00ff00);
  for (auto container : {AudioContainer::M4A, AudioContainer::MP3}) {
    SCOPED_TRACE(static_cast<int>(container));
    auto source = song(container);
    auto session = AssetExportSession::make(source, kExportPresetM4A);
    ASSERT_TRUE(session);
    std::string out = home_.path() + "/tone" + std::to_string(static_cast<int>(container)) + ".m4r";
    session->setOutputURL(out);
    // A range is a start and a duration: 3 s plus 8 s takes the source from 3 s to 11 s, inside
    // its 12 s. The volume entries below are in the source's time as well, so the fades fall at 0
    // to 2 s and 6 to 8 s of the output.
    session->setTimeRange(
        {Time::make(3'000'000'000, 1'000'000'000), Time::make(8'000'000'000, 1'000'000'000)});
    auto mix = std::make_shared<AudioMix>();
    AudioMixInputParameters fade(source->tracks()[0].trackID);
    // Without this entry the volume before the first ramp would be 1.
    fade.setVolume(0, Time::make(0, 1'000'000'000));
    fade.setVolumeRamp(
        0, 1, {Time::make(3'000'000'000, 1'000'000'000), Time::make(2'000'000'000, 1'000'000'000)});
    // From 5 s to 9 s no entry starts, so the first ramp's end value of 1 holds.
    fade.setVolumeRamp(
        1, 0, {Time::make(9'000'000'000, 1'000'000'000), Time::make(2'000'000'000, 1'000'000'000)});
    mix->inputParameters.push_back(fade);
    session->setAudioMix(mix);
    // The source is tagged "Source title", so the title check below also shows that the session's
    // metadata wins over the source's. The album is left unset.
    session->setMetadata({"Ringtone", "Artist", std::nullopt, cover});
    run(session);
    // The message is built only when the assertion fails, so a completed export without an error
    // does not reach the dereference.
    ASSERT_EQ(session->status(), ExportStatus::Completed) << session->error()->toString();
    EXPECT_FLOAT_EQ(session->progress(), 1.0f);

    // An MPEG-4 file starts with a four-byte size and "ftyp"; the major brand follows at byte 8.
    EXPECT_EQ(zvtest::readFile(out).substr(8, 4), "M4A ");
    auto result = Asset::assetWithURL(out);
    ASSERT_TRUE(result->isReadable());
    ASSERT_EQ(result->tracks().size(), 1u);
    EXPECT_EQ(result->tracks()[0].codec, "aac");
    EXPECT_NEAR(result->duration().seconds(), 8.0, kAACFrame);
    EXPECT_EQ(result->metadata().title, "Ringtone");
    EXPECT_EQ(result->metadata().artist, "Artist");
    EXPECT_EQ(result->metadata().artwork, cover);

    AudioReader::Options options;
    // With one channel at 44100 Hz a sample's index is its time times 44100, so 4410 samples are
    // 0.1 s.
    options.format = {SampleFormat::Float32, 44100, 1};
    auto reader = AudioReader::create(result->tracks(), options);
    ASSERT_TRUE(reader.ok());
    std::vector<float> samples;
    while (auto buffer = reader.value()->nextBuffer()) {
      // A null buffer marks the end. A read error ends the loop too, and then shows up as too few
      // samples below.
      if (!buffer.value()) break;
      samples.insert(samples.end(), buffer.value()->floatSamples(),
                     buffer.value()->floatSamples() + buffer.value()->frameCount);
    }
    // Guards the fixed indexes below, which reach up to 5 s.
    ASSERT_GT(samples.size(), 44100u * 7);
    // After 0.1 s of a 2 s ramp the volume has reached only 0.05, so the start must be almost
    // silent.
    EXPECT_LT(rms(samples, 0, 4410), 0.03);
    // Seconds 3 to 5 of the output are seconds 6 to 8 of the source, between the ramps at full
    // volume.
    EXPECT_NEAR(rms(samples, 44100 * 3, 44100 * 5), 0.354, 0.03);
    EXPECT_LT(rms(samples, samples.size() - 4410, samples.size()), 0.03);
  }
}

TEST_F(AssetExportSessionTest, FailuresLeaveStoredFilesAlone) {
  auto source = song(AudioContainer::WAV, 2);
  struct Case {
    const char* name;
    std::string output;
    TimeRange range;
  };
  // Known content in the way of the export: reading it back at the end shows that the refused
  // export neither replaced nor removed it.
  zvtest::writeFile(home_.path() + "/taken.m4r", "keep me");
  const Case cases[] = {
      {"no output", "", TimeRange::all()},
      {"file exists", home_.path() + "/taken.m4r", TimeRange::all()},
      {"range after the end", home_.path() + "/late.m4r", {Time::make(5, 1), Time::make(1, 1)}},
      {"no folder", home_.path() + "/missing/x.m4r", TimeRange::all()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = AssetExportSession::make(source, kExportPresetM4A);
    session->setOutputURL(c.output);
    session->setTimeRange(c.range);
    // The wait ends for failures too, because the handler runs however the export ends.
    run(session);
    EXPECT_EQ(session->status(), ExportStatus::Failed);
    ASSERT_TRUE(session->error());
    EXPECT_EQ(session->error()->domain, kMediaErrorDomain);
  }
  EXPECT_EQ(zvtest::readFile(home_.path() + "/taken.m4r"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/late.m4r"));

  // The output setter is not called at all here, and the error's code and text are checked, which
  // the table above leaves out.
  auto noURL = AssetExportSession::make(source, kExportPresetM4A);
  run(noURL);
  EXPECT_EQ(noURL->error()->code, kMediaErrorExportFailed);
  EXPECT_EQ(noURL->error()->localizedDescription(), "Output URL not set");
}

TEST_F(AssetExportSessionTest, CancelledExportLeavesNoFile) {
  // A minute of sound makes it unlikely that the export is finished before the cancel two calls
  // later.
  auto source = song(AudioContainer::M4A, 60);
  auto session = AssetExportSession::make(source, kExportPresetM4A);
  std::string out = home_.path() + "/cancelled.m4r";
  session->setOutputURL(out);
  bool called = false;
  session->exportAsynchronously([&] { called = true; }, DispatchQueue::main());
  session->cancelExport();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return called; }, zvtest::kHangSeconds));
  EXPECT_EQ(session->status(), ExportStatus::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(AssetExportSessionTest, HandlersGivenToARunningOrEndedExportRunOnceAfterItEnded) {
  auto session = AssetExportSession::make(song(AudioContainer::M4A, 60), kExportPresetM4A);
  session->setOutputURL(home_.path() + "/once.m4r");
  std::vector<ExportStatus> seen;
  auto handler = [&] { seen.push_back(session->status()); };
  session->exportAsynchronously(handler, DispatchQueue::main());
  session->exportAsynchronously(handler, DispatchQueue::main());
  session->cancelExport();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return seen.size() == 2; }, zvtest::kHangSeconds));
  // This call comes after the export has ended; its handler must still run, without a new export
  // changing the status.
  session->exportAsynchronously(handler, DispatchQueue::main());
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return seen.size() == 3; }, zvtest::kHangSeconds));
  // Lets anything still queued run, so that a handler called twice would show as a fourth entry.
  RunLoop::main().drain();
  EXPECT_EQ(seen, std::vector<ExportStatus>(3, ExportStatus::Cancelled));
}

TEST_F(AssetExportSessionTest, NoSessionWithoutAudioOrForUnknownPresets) {
  zvtest::VideoFixture spec;
  zvtest::makeGif(home_.path() + "/a.gif", spec);
  EXPECT_FALSE(
      AssetExportSession::make(Asset::assetWithURL(home_.path() + "/a.gif"), kExportPresetM4A));
  EXPECT_FALSE(
      AssetExportSession::make(Asset::assetWithURL(home_.path() + "/none.m4a"), kExportPresetM4A));
  // This source does hold audio, so the preset name is the one reason left to refuse it.
  EXPECT_FALSE(AssetExportSession::make(song(AudioContainer::WAV, 1), "Passthrough"));
}

}  // namespace
}  // namespace platform::media
