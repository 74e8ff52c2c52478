#include "app/editor/WaveformColumns.h"

#include <gtest/gtest.h>

#include <vector>

TEST(WaveformColumnsTest, SampleLevelsAreDecibelsOfFullScaleClampedToTheFloor) {
  struct Case {
    std::int16_t sample;
    float level;
  };
  const Case cases[] = {
      {32767, 0.0f},     {-32767, 0.0f},     {-32768, 0.0f},  // full scale, and beyond it
      {0, -38.0f},       {1, -38.0f},        {-1, -38.0f},    // silence and the smallest step
      {16384, -6.0206f}, {-3277, -19.9996f}, {412, -38.0f}    // -38.01 dB lies below the floor
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(WaveformColumns::levelOfSample(c.sample), c.level, 1e-3) << c.sample;
  }
}

TEST(WaveformColumnsTest, AveragesTheFirstChannelIntoColumnsAndDropsTheRest) {
  // Stereo frames: the left channel alternates full scale and silence, the right is full scale
  // throughout and must not count.
  std::vector<std::int16_t> frames;
  for (int i = 0; i < 9; ++i) {
    frames.push_back(i % 2 == 0 ? 32767 : 0);
    frames.push_back(32767);
  }
  WaveformColumns columns(4, 2);
  columns.process(frames.data(), 5, 2);  // a column completes across two calls
  columns.process(frames.data() + 10, 4, 2);
  ASSERT_EQ(columns.levels().size(), 2u);  // the ninth frame is left over
  EXPECT_FLOAT_EQ(columns.levels()[0], -19.0f);
  EXPECT_FLOAT_EQ(columns.levels()[1], -19.0f);
  EXPECT_FLOAT_EQ(columns.maximum(), -19.0f);
  EXPECT_TRUE(columns.isComplete());
}

TEST(WaveformColumnsTest, SilenceStaysAtTheFloor) {
  std::vector<std::int16_t> silence(1000, 0);
  WaveformColumns columns(100, 10);
  columns.process(silence.data(), 1000, 1);
  ASSERT_EQ(columns.levels().size(), 10u);
  EXPECT_FLOAT_EQ(columns.maximum(), WaveformColumns::kNoiseFloor);
  for (float level : columns.levels()) EXPECT_FLOAT_EQ(level, WaveformColumns::kNoiseFloor);
}

TEST(WaveformColumnsTest, CompleteOnlyFromNinetyNinePercentOfTheExpectedColumns) {
  struct Case {
    std::int64_t expected;
    std::int64_t made;
    bool complete;
  };
  const Case cases[] = {{100, 100, true}, {100, 99, true}, {100, 98, false},
                        {100, 0, false},  {0, 0, false},   {1, 1, true}};
  for (const auto& c : cases) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(c.made), 100);
    WaveformColumns columns(1, c.expected);
    columns.process(samples.data(), c.made, 1);
    EXPECT_EQ(columns.isComplete(), c.complete) << c.made << " of " << c.expected;
  }
}

TEST(WaveformColumnsTest, SamplesPerColumnFollowTheSongLengthAndNeverDropBelowOne) {
  struct Case {
    std::int64_t frames;
    double target;
    std::int64_t perColumn;
  };
  const std::int64_t kMaxColumns = 32767;
  const Case cases[] = {
      {3'969'000, 5400, 735},  // 90 s at 44.1 kHz over 900 points at 2x
      {1000, 5400, 1},         // shorter than one column target
      {0, 5400, 1},
      {1000, 0, 1000},  // no width: everything in one column
      // 700 s at 44.1 kHz over 64 columns a second: 942 frames a column would make 32770
      // columns; 943 fit the whole song.
      {30'870'000, 44800, 943},
  };
  for (const auto& c : cases) {
    const std::int64_t perColumn =
        WaveformColumns::samplesPerColumnFor(c.frames, c.target, kMaxColumns);
    EXPECT_EQ(perColumn, c.perColumn) << c.frames;
    EXPECT_LE(c.frames / perColumn, kMaxColumns) << c.frames;
  }
}
