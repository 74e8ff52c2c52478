#pragma once

#include <cstdint>
#include <vector>

// Turns 16-bit PCM into a waveform's columns: each sample of the first channel becomes a level
// in decibels of full scale, clamped to [kNoiseFloor, 0], and every samplesPerColumn levels are
// averaged into one column. Levels left over at the end (less than one column) are dropped.
// Memory grows with the number of columns only.
class WaveformColumns {
 public:
  static constexpr float kNoiseFloor = -38.0f;
  static constexpr double kFullScale = 32767.0;
  // Share of the expected columns that makes a complete waveform.
  static constexpr double kCompleteness = 0.99;

  // samplesPerColumn below 1 counts as 1.
  WaveformColumns(std::int64_t samplesPerColumn, std::int64_t expectedColumns);

  // Frames per column for a song of totalFrames drawn over columnTarget columns, at least 1, and
  // enough that the whole song fits in maxColumns: a song too long for the target is drawn whole
  // with fewer columns a second.
  static std::int64_t samplesPerColumnFor(std::int64_t totalFrames, double columnTarget,
                                          std::int64_t maxColumns);
  // The clamped level of one sample.
  static float levelOfSample(std::int16_t sample);

  // Interleaved frames of `channels` samples each (at least 1); only the first is measured.
  void process(const std::int16_t* samples, std::int64_t frames, int channels);

  const std::vector<float>& levels() const { return levels_; }
  // The loudest column, kNoiseFloor when there is none.
  float maximum() const { return maximum_; }
  std::int64_t samplesPerColumn() const { return samplesPerColumn_; }
  std::int64_t expectedColumns() const { return expectedColumns_; }
  // Columns made over columns expected, 0 when none are expected.
  double progress() const;
  // At least kCompleteness of the expected columns were made (never when none are expected).
  bool isComplete() const;

 private:
  std::int64_t samplesPerColumn_;
  std::int64_t expectedColumns_;
  std::vector<float> levels_;
  float maximum_ = kNoiseFloor;
  double sum_ = 0;
  std::int64_t count_ = 0;
};
