/*
 * Checks how Composition edits its segment lists, using source tracks described in memory, so no
 * media file is opened. One test follows an insertion that splits a segment, the other goes
 * through insertions that must be refused.
 */
#include "platform/media/Composition.h"

#include <gtest/gtest.h>

namespace platform::media {
namespace {

// A track of a file, as an asset would describe it, without touching any file.
AssetTrack sourceTrack(MediaType type, double seconds) {
  AssetTrack track;
  track.trackID = 1;
  track.mediaType = type;
  track.timeRange = {Time::make(0, 600), Time::makeWithSeconds(seconds, 600)};
  // One segment covers the whole track with source and target times equal, so a segment's source
  // start can be read directly as a time in the song.
  track.segments.push_back({MediaSource::file("/x"), 0, track.timeRange, Time::make(0, 600)});
  return track;
}

TEST(CompositionTest, InsertingInsideASegmentSplitsItAndMovesTheRest) {
  auto composition = Composition::make();
  auto id = composition->addMutableTrack(MediaType::Audio);
  AssetTrack song = sourceTrack(MediaType::Audio, 10);
  // Times count 600 to the second, so this places the song's first 4 s at the start.
  ASSERT_FALSE(composition->insertTimeRange(id, {Time::make(0, 600), Time::make(2400, 600)}, song,
                                            Time::zero()));
  // 1 s of the song's 8 s mark placed at 2 s: 0-2 s, then 8-9 s, then 2-4 s.
  ASSERT_FALSE(composition->insertTimeRange(id, {Time::make(4800, 600), Time::make(600, 600)}, song,
                                            Time::make(1200, 600)));
  const auto& segments = composition->tracks()[0].segments;
  ASSERT_EQ(segments.size(), 3u);
  struct Expect {
    double target, source, length;
  };
  // Seconds. The last segment is the split-off tail: it resumes the song at 2 s, where the head
  // stopped, but plays at 3 s because 1 s was inserted. The total is 4 + 1 = 5 s.
  const Expect expected[] = {{0, 0, 2}, {2, 8, 1}, {3, 2, 2}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(segments[i].targetStart.seconds(), expected[i].target) << i;
    EXPECT_DOUBLE_EQ(segments[i].sourceRange.start.seconds(), expected[i].source) << i;
    EXPECT_DOUBLE_EQ(segments[i].sourceRange.duration.seconds(), expected[i].length) << i;
  }
  EXPECT_DOUBLE_EQ(composition->duration().seconds(), 5);
}

TEST(CompositionTest, RefusesInsertionsThatCannotBePlaced) {
  auto composition = Composition::make();
  auto audio = composition->addMutableTrack(MediaType::Audio, 7);
  EXPECT_EQ(audio, 7);
  EXPECT_EQ(composition->addMutableTrack(MediaType::Video, 7), 0);  // taken
  AssetTrack song = sourceTrack(MediaType::Audio, 3);
  AssetTrack clip = sourceTrack(MediaType::Video, 3);
  const TimeRange second{Time::make(0, 600), Time::make(600, 600)};
  struct Case {
    const char* name;
    std::int32_t track;
    TimeRange range;
    // A reference, so the tracks must outlive the table; both are locals declared above it.
    const AssetTrack& source;
    Time at;
  };
  // Each row breaks one condition and is otherwise valid. The third asks for 2 to 4 s of a 3 s
  // track.
  const Case cases[] = {
      {"unknown track", 99, second, song, Time::zero()},
      {"other media type", audio, second, clip, Time::zero()},
      {"past the source's end",
       audio,
       {Time::make(1200, 600), Time::make(1200, 600)},
       song,
       Time::zero()},
      {"infinite range", audio, TimeRange::all(), song, Time::zero()},
      {"negative time", audio, second, song, Time::make(-1, 600)},
  };
  for (const auto& c : cases) {
    // The result holds a value only when there is an error, so true means refused.
    EXPECT_TRUE(composition->insertTimeRange(c.track, c.range, c.source, c.at)) << c.name;
  }
  // A refusal must leave the track untouched.
  EXPECT_TRUE(composition->trackWithID(audio)->segments.empty());
}

}  // namespace
}  // namespace platform::media
