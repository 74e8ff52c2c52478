/*
 * Runs real exports of a generated 12-second song inside a temporary home and reads back the
 * names, files, tags, artwork and loudness. The fixture pins time zone, locale, screen scale and
 * clock, so file names can be compared exactly. An export reports on the main queue, so a test
 * starts it with a recorder and then runs the main loop in waitFor until the outcome is filled in.
 * Names and fade volumes are also checked directly, without an export.
 */
#include "app/editor/AudioTrimmer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/model/AFileManager.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/home/Sandbox.h"
#include "platform/media/AudioReader.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace fs = std::filesystem;
namespace media = platform::media;
using media::ExportStatus;
using media::Time;
using platform::graphics::ImageCodec;
using platform::graphics::ImageFormat;

namespace {

constexpr std::int32_t kNs = AudioTrimmer::kTimeScale;

// The second number is a length, not an end: seconds(2, 8) covers 2 to 10.
media::TimeRange seconds(double start, double length) {
  return {Time::makeWithSeconds(start, kNs), Time::makeWithSeconds(length, kNs)};
}

// 2024-12-30 12:00:00 UTC: already week 1 of 2025 in week-based numbering.
const platform::Date kNewYearsWeek = platform::Date::fromUnix(1'735'560'000);

class AudioTrimmerTest : public ::testing::Test {
 protected:
  // Time zone and locale decide the date text in file names, and screen scale 2 makes the artwork
  // 160 x 2 = 320 pixels a side.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::setenv("ZORVIK_LOCALE", "en_US", 1);
    platform::DeviceFacts::shared().setScreen({320, 568, 2});
    zvtest::AudioFixture spec;
    spec.seconds = 12;
    // Loud enough that the unfaded middle of a ringtone can be required to peak above 0.6.
    spec.amplitude = 0.8;
    // Title and artist both hold characters a file name may not, so the exports also show that the
    // name is cleaned while the tags are not.
    spec.title = "What?";
    spec.artist = "AC/DC";
    item_.assetURL = (fs::path(home_.path()) / "song.m4a").string();
    zvtest::makeAudioFile(item_.assetURL, spec);
    item_.title = spec.title;
    item_.artist = spec.artist;
    // Larger than the 320 pixels expected later, so that size proves the picture was scaled.
    item_.artwork = zvtest::makePNG(600, 600, 0x336699);
  }

  // The flag called tells a handler that never ran from one that reported empty values.
  struct Outcome {
    bool called = false;
    ExportStatus status = ExportStatus::Unknown;
    std::optional<std::string> fileName;
    std::optional<std::string> artworkPath;
    platform::OptionalError error;
  };

  // The handler writes through this reference, so the outcome must live until the handler has run.
  AudioTrimmer::Handler recorder(Outcome& out) {
    return [&out](ExportStatus status, auto name, auto artwork, auto error) {
      out = {true, status, std::move(name), std::move(artwork), std::move(error)};
    };
  }

  // Running the main loop is what lets the handler be delivered. A failed ASSERT leaves only this
  // helper, so the test goes on to its own check of the status.
  void waitFor(const Outcome& out) {
    ASSERT_TRUE(
        platform::RunLoop::main().runUntil([&] { return out.called; }, zvtest::kHangSeconds));
  }

  // Includes hidden files, in no particular order; a caller expecting several names sorts them.
  std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
  }

  zvtest::TempHome home_;
  // Stands still unless moved, so exports within one test fall in the same second and compete for
  // one name.
  zvtest::FakeClockScope clock_{kNewYearsWeek};
  media::MediaItem item_;
};

// Peak magnitude of the first channel over [from, from + length) seconds of the file.
float peak(const std::string& path, double from, double length) {
  // Times count from the start of the given file, so in a trimmed ringtone 0 is the first moment
  // of the range.
  auto asset = media::Asset::assetWithURL(path);
  media::AudioReader::Options options;
  options.format = {media::SampleFormat::Float32, 44100, 1};
  options.timeRange = {Time::makeWithSeconds(from, 44100), Time::makeWithSeconds(length, 44100)};
  auto reader =
      media::AudioReader::create(asset->tracksWithMediaType(media::MediaType::Audio), options);
  EXPECT_TRUE(reader.ok());
  float top = 0;
  while (true) {
    auto buffer = reader.value()->nextBuffer();
    // Ends on a read error as well as at the end of the data; the peak found so far is returned.
    if (!buffer || !buffer.value()) break;
    // With one channel requested, a frame is a single sample and the frame number can index the
    // samples.
    for (std::int64_t i = 0; i < buffer.value()->frameCount; ++i) {
      top = std::max(top, std::fabs(buffer.value()->floatSamples()[i]));
    }
  }
  return top;
}

TEST_F(AudioTrimmerTest, NamesDropForbiddenCharactersAndUseTheCalendarYear) {
  struct Case {
    std::string artist, title, clean;
  };
  // The cases cover each forbidden character, both placeholders, and accented letters, which must
  // pass unchanged.
  const Case cases[] = {{"AC/DC", "What?", "ACDC - What"},
                        {"", "", "Unknown - Unknown"},
                        {"a:b\\c", "d*e\"f<g>h|i", "abc - defghi"},
                        {"Sigur Rós", "Hoppípolla", "Sigur Rós - Hoppípolla"}};
  for (const auto& c : cases) EXPECT_EQ(AudioTrimmer::cleanName(c.artist, c.title), c.clean);
  EXPECT_EQ(AudioTrimmer::fileName("", "", kNewYearsWeek),
            "Unknown - Unknown 30 December 2024 12-00-00.m4r");
  // The cleaned name is ".. - ."; losing its leading dots leaves " - .", so the file is not a
  // hidden one.
  EXPECT_EQ(AudioTrimmer::fileName("..", ".", kNewYearsWeek), " - . 30 December 2024 12-00-00.m4r");
  // Long tags are cut to leave room for the date, a counter and the artwork's ".png".
  const std::string name =
      AudioTrimmer::fileName(std::string(200, 'a'), std::string(200, 't'), kNewYearsWeek);
  // The uncut name would have 200 + 3 + 200 bytes before the 30 of date and extension, so it has
  // to be cut and fills the limit exactly. The checks below show that the cut takes the end of the
  // title.
  EXPECT_EQ(name.size(), platform::Sandbox::kMaxFileNameBytes - 10);
  EXPECT_TRUE(name.starts_with(std::string(200, 'a') + " - tt")) << name;
  EXPECT_TRUE(name.ends_with("ttt 30 December 2024 12-00-00.m4r")) << name;
}

TEST_F(AudioTrimmerTest, FadesRampOverTheFirstAndLastTwoSecondsOfTheRange) {
  struct Case {
    bool fadeIn, fadeOut;
    double at;
    float volume;
  };
  // The range runs from 10 to 40, so 11 and 39 are halfway through the ramps and expect 0.5. At 0,
  // before the range, a fade-in already means silence. With one fade only, the other end of the
  // range stays at full volume.
  const Case cases[] = {
      {true, true, 0, 0},    {true, true, 10, 0},    {true, true, 11, 0.5f}, {true, true, 12, 1},
      {true, true, 38, 1},   {true, true, 39, 0.5f}, {true, true, 40, 0},    {false, false, 0, 1},
      {false, false, 10, 1}, {false, false, 40, 1},  {false, true, 10, 1},   {true, false, 40, 1},
  };
  for (const auto& c : cases) {
    auto mix = AudioTrimmer::fadeMix(7, seconds(10, 30), c.fadeIn, c.fadeOut);
    ASSERT_EQ(mix.inputParameters.size(), 1u);
    EXPECT_EQ(mix.inputParameters[0].trackID(), 7);
    EXPECT_NEAR(mix.inputParameters[0].volumeAt(c.at), c.volume, 1e-4)
        << c.fadeIn << c.fadeOut << " at " << c.at;
  }
}

TEST_F(AudioTrimmerTest, WritesATaggedFadedRingtoneAndItsArtwork) {
  Outcome out;
  // Takes 2 to 10 of the 12 seconds, so both ends of the range are real cuts.
  auto session = AudioTrimmer::exportMediaItem(item_, seconds(2, 8), true, true, recorder(out));
  ASSERT_TRUE(session);
  waitFor(out);

  ASSERT_EQ(out.status, ExportStatus::Completed) << (out.error ? out.error->toString() : "");
  ASSERT_EQ(out.fileName, "ACDC - What 30 December 2024 12-00-00.m4r");
  const std::string path = platform::Sandbox::documents() + "/" + *out.fileName;
  // Named only once kept.
  EXPECT_FALSE(fs::exists(path));
  ASSERT_FALSE(AudioTrimmer::keepExportedFile(*out.fileName));
  // Compares the whole folder, so the temporary file must be gone as well.
  EXPECT_EQ(filesIn(platform::Sandbox::documents()), std::vector<std::string>{*out.fileName});
  auto asset = media::Asset::assetWithURL(path);
  ASSERT_TRUE(asset->isReadable());
  ASSERT_EQ(asset->tracks().size(), 1u);
  EXPECT_EQ(asset->tracks()[0].codec, "aac");
  // The tolerance is one AAC frame of 1024 samples, about 0.023 seconds at 44100 Hz.
  EXPECT_NEAR(asset->duration().seconds(), 8.0, 1024.0 / 44100);
  EXPECT_EQ(asset->metadata().title, "What?");
  EXPECT_EQ(asset->metadata().artist, "AC/DC");
  EXPECT_FALSE(asset->metadata().album);
  ASSERT_TRUE(asset->metadata().artwork);
  EXPECT_EQ(ImageCodec::sniff(*asset->metadata().artwork), ImageFormat::PNG);
  EXPECT_EQ(ImageCodec::decode(*asset->metadata().artwork).value().width(), 320);

  ASSERT_TRUE(out.artworkPath);
  EXPECT_EQ(*out.artworkPath,
            *AFileManager::artworksDirectoryPath() + "/" + *out.fileName + ".png");
  const auto jpeg = zvtest::readFile(*out.artworkPath);
  EXPECT_EQ(ImageCodec::sniff(platform::Data::fromString(jpeg)), ImageFormat::JPEG);

  // The ramps leave the first and last 100 ms nearly silent.
  const float middle = peak(path, 3, 2);
  EXPECT_GT(middle, 0.6f);
  // After 0.1 of 2 seconds a linear ramp has reached 5 percent; the limit of 6 leaves a little
  // room for coding.
  EXPECT_LT(peak(path, 0, 0.1), middle * 0.06f);
  EXPECT_LT(peak(path, 7.9, 0.1), middle * 0.06f);
}

// A made ringtone is named only once kept (its ringtone stored), so a process ended before
// leaves only a partial file; nothing is written through a link where its file or artwork goes.
TEST_F(AudioTrimmerTest, AMadeRingtoneIsNamedOnceKeptAndNeverThroughALink) {
  // Lies beside the temporary home, not in it, and is therefore removed by hand at the end. Any
  // write through a link would change its text.
  const std::string outside = zvtest::writeFile(home_.path() + ".outside", "OUTSIDE");
  const std::string documents = platform::Sandbox::documents();
  const std::string name = "ACDC - What 30 December 2024 12-00-00.m4r";
  const std::string next = "ACDC - What 30 December 2024 12-00-00 2.m4r";
  struct Case {
    const char* name;
    bool links;  // at the ringtone's name and at the next name's artwork
    bool keep;
  };
  for (const Case& c : {Case{"kept", false, true}, Case{"discarded", false, false},
                        Case{"links in the way", true, true}}) {
    SCOPED_TRACE(c.name);
    // The cases share one home and one frozen clock, so a ringtone kept by an earlier case would
    // push the next one to the name with " 2". Removing a link this way leaves its target alone.
    for (const auto& entry : fs::directory_iterator(documents)) fs::remove_all(entry);
    // The link at the ringtone's first name moves the export to the second, so the artwork link
    // has to wait at that one. Without links nothing is written there, and the checks at the end
    // expect no file.
    const std::string artwork = *AFileManager::artworksDirectoryPath() + "/" + next + ".png";
    fs::remove(artwork);
    if (c.links) {
      // A link counts as a taken name, whatever it points to.
      fs::create_symlink(outside, documents + "/" + name);
      fs::create_symlink(outside, artwork);
    }
    Outcome out;
    // The returned session is dropped here; the handler keeps it alive until the export ends.
    AudioTrimmer::exportMediaItem(item_, seconds(0, 8), false, false, recorder(out));
    waitFor(out);
    ASSERT_EQ(out.status, ExportStatus::Completed);
    ASSERT_EQ(out.fileName, c.links ? next : name);
    // Until it is kept, only a hidden partial file is there.
    std::vector<std::string> expected;
    if (c.links) expected.push_back(name);
    for (const std::string& file : filesIn(documents)) {
      if (file == name && c.links) continue;
      EXPECT_TRUE(file.starts_with(".") && file.ends_with(".partial")) << file;
    }
    if (c.keep) {
      ASSERT_FALSE(AudioTrimmer::keepExportedFile(*out.fileName));
      EXPECT_TRUE(media::Asset::assetWithURL(documents + "/" + *out.fileName)->isReadable());
      expected.push_back(*out.fileName);
    } else {
      AudioTrimmer::discardExportedFile(*out.fileName);
    }
    auto names = filesIn(documents);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // A link at the artwork's name is left as it is: the artwork is not kept through it.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(artwork)));
    // Still a link in the links case, and absent in the others, whose artwork went under the first
    // name.
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(artwork)), c.links);
    EXPECT_EQ(zvtest::readFile(outside), "OUTSIDE");
  }
  fs::remove(outside);
}

TEST_F(AudioTrimmerTest, TwoExportsInTheSameSecondGetTwoFiles) {
  Outcome first, second;
  // Both start before the main loop runs, so neither ringtone has its final name on disk and only
  // the first export's reservation can make the second choose " 2".
  AudioTrimmer::exportMediaItem(item_, seconds(0, 8), false, false, recorder(first));
  AudioTrimmer::exportMediaItem(item_, seconds(0, 8), false, false, recorder(second));
  waitFor(first);
  waitFor(second);
  ASSERT_EQ(first.status, ExportStatus::Completed);
  ASSERT_EQ(second.status, ExportStatus::Completed);
  EXPECT_EQ(*first.fileName, "ACDC - What 30 December 2024 12-00-00.m4r");
  EXPECT_EQ(*second.fileName, "ACDC - What 30 December 2024 12-00-00 2.m4r");
  EXPECT_NE(*first.artworkPath, *second.artworkPath);
}

TEST_F(AudioTrimmerTest, FailedAndCancelledExportsLeaveNoFilesAndSaySo) {
  Outcome failed;
  // The range starts after the song's end.
  ASSERT_TRUE(AudioTrimmer::exportMediaItem(item_, seconds(60, 8), true, true, recorder(failed)));
  waitFor(failed);
  EXPECT_EQ(failed.status, ExportStatus::Failed);
  EXPECT_TRUE(failed.error);
  EXPECT_FALSE(failed.fileName);
  EXPECT_FALSE(failed.artworkPath);

  Outcome cancelled;
  auto session =
      AudioTrimmer::exportMediaItem(item_, seconds(0, 8), true, true, recorder(cancelled));
  ASSERT_TRUE(session);
  // The main loop has not run since the start, so the handler is still to come and must report the
  // cancellation.
  session->cancelExport();
  waitFor(cancelled);
  EXPECT_EQ(cancelled.status, ExportStatus::Cancelled);
  EXPECT_FALSE(cancelled.fileName);

  EXPECT_TRUE(filesIn(platform::Sandbox::documents()).empty());
  // Artwork is written before an export starts, so an empty folder shows that both endings removed
  // it.
  EXPECT_TRUE(filesIn(*AFileManager::artworksDirectoryPath()).empty());
}

TEST_F(AudioTrimmerTest, ASongWithoutAudioFailsAtOnce) {
  const auto clip = fs::path(home_.path()) / "clip.mp4";
  zvtest::makeVideoClip(clip, {});
  struct Case {
    std::string url;
  };
  // A clip without sound, an empty address and a missing file each have to end in an early return.
  const Case cases[] = {{clip.string()}, {""}, {(fs::path(home_.path()) / "gone.m4a").string()}};
  for (const auto& c : cases) {
    item_.assetURL = c.url;
    Outcome out;
    // No waitFor here: the handler has to run inside the call, and null is returned.
    EXPECT_FALSE(AudioTrimmer::exportMediaItem(item_, seconds(0, 8), false, false, recorder(out)));
    EXPECT_TRUE(out.called) << c.url;  // before the call returned
    EXPECT_EQ(out.status, ExportStatus::Failed);
    EXPECT_TRUE(out.error);
  }
  EXPECT_TRUE(filesIn(platform::Sandbox::documents()).empty());
}

}  // namespace
