#include "app/editor/WaveformColumns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// Levels of every sample magnitude 0...32768, so the hot loop makes no logarithm.
const std::array<float, 32769>& levelTable() {
  static const auto table = [] {
    std::array<float, 32769> t{};
    for (int magnitude = 0; magnitude <= 32768; ++magnitude) {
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
  levels_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(expectedColumns_, 1 << 20)));
}

std::int64_t WaveformColumns::samplesPerColumnFor(std::int64_t totalFrames, double columnTarget,
                                                  std::int64_t maxColumns) {
  if (!(columnTarget >= 1)) return std::max<std::int64_t>(1, totalFrames);
  const double perColumn = std::floor(static_cast<double>(totalFrames) / columnTarget);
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
  for (std::int64_t i = 0; i < frames; ++i) {
    sum_ += table[static_cast<std::size_t>(std::abs(static_cast<int>(samples[i * stride])))];
    if (++count_ == samplesPerColumn_) {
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
