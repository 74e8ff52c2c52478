/*
 * Reduces a stream of 16-bit samples to averaged decibel levels, one for each fixed-size group of
 * frames. Buffers may be cut anywhere: the running sum and count carry an unfinished column into
 * the next process call. Finished columns go to levels_, whose size against the expected count
 * gives the progress and the completeness.
 */
#include "app/editor/WaveformColumns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// Levels of every sample magnitude 0...32768, so the hot loop makes no logarithm.
const std::array<float, 32769>& levelTable() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together; after that it is only read.
  static const auto table = [] {
    std::array<float, 32769> t{};
    for (int magnitude = 0; magnitude <= 32768; ++magnitude) {
      // Magnitude 0 gives minus infinity, which the first branch lifts to the floor; 32768 lies
      // just above full scale and is cut to 0.
      auto level = static_cast<float>(20.0 * std::log10(magnitude / WaveformColumns::kFullScale));
      if (level <= WaveformColumns::kNoiseFloor) {
        level = WaveformColumns::kNoiseFloor;
      } else if (level >= 0) {
        level = 0;
      }
      t[magnitude] = level;
    }
    return t;
  }();
  return table;
}

}  // namespace

WaveformColumns::WaveformColumns(std::int64_t samplesPerColumn, std::int64_t expectedColumns)
    : samplesPerColumn_(std::max<std::int64_t>(1, samplesPerColumn)),
      expectedColumns_(std::max<std::int64_t>(0, expectedColumns)) {
  // The cap of 2^20 limits only the memory taken up front; the vector still grows beyond it.
  levels_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(expectedColumns_, 1 << 20)));
}

std::int64_t WaveformColumns::samplesPerColumnFor(std::int64_t totalFrames, double columnTarget,
                                                  std::int64_t maxColumns) {
  // The negated test also sends a NaN target here, before it can reach the division.
  if (!(columnTarget >= 1)) return std::max<std::int64_t>(1, totalFrames);
  const double perColumn = std::floor(static_cast<double>(totalFrames) / columnTarget);
  // Division rounded up: 30,870,000 frames over at most 32,767 columns need 943 frames each,
  // although a target of 44,800 columns asks for just 689.
  const std::int64_t fitting = (totalFrames + std::max<std::int64_t>(1, maxColumns) - 1) /
                               std::max<std::int64_t>(1, maxColumns);
  return std::max({std::int64_t{1}, static_cast<std::int64_t>(perColumn), fitting});
}

float WaveformColumns::levelOfSample(std::int16_t sample) {
  return levelTable()[static_cast<std::size_t>(std::abs(static_cast<int>(sample)))];
}

void WaveformColumns::process(const std::int16_t* samples, std::int64_t frames, int channels) {
  const auto& table = levelTable();
  const std::int64_t stride = std::max(1, channels);
  auto level = [&](std::int64_t i) {
    return table[static_cast<std::size_t>(std::abs(static_cast<int>(samples[i * stride])))];
  };
  for (std::int64_t i = 0; i < frames;) {
    // The rest of the column, or of the buffer, summed in four lanes: the additions do not wait
    // on each other (the sum may differ from one taken in order in its last bits only).
    const std::int64_t end = i + std::min(frames - i, samplesPerColumn_ - count_);
    count_ += end - i;
    double lanes[4] = {0, 0, 0, 0};
    for (; i + 4 <= end; i += 4) {
      lanes[0] += level(i);
      lanes[1] += level(i + 1);
      lanes[2] += level(i + 2);
      lanes[3] += level(i + 3);
    }
    for (; i < end; ++i) lanes[0] += level(i);
    sum_ += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    // end never passes the column's last frame, so count_ meets the column size exactly and cannot
    // jump over it.
    if (count_ == samplesPerColumn_) {
      const auto average = static_cast<float>(sum_ / static_cast<double>(count_));
      levels_.push_back(average);
      maximum_ = std::max(maximum_, average);
      sum_ = 0;
      count_ = 0;
    }
  }
}

double WaveformColumns::progress() const {
  if (expectedColumns_ == 0) return 0;
  return std::min(1.0, static_cast<double>(levels_.size()) / static_cast<double>(expectedColumns_));
}

bool WaveformColumns::isComplete() const {
  return expectedColumns_ > 0 &&
         static_cast<double>(levels_.size()) / static_cast<double>(expectedColumns_) >=
             kCompleteness;
}
