/*
 * Answers which volume applies at a given time from a list of set points and ramps. The list is
 * kept ordered by start, which the binary search in after() relies on; the entry just before its
 * result is the one in force.
 */
#include "platform/media/AudioMix.h"

#include <algorithm>

namespace platform::media {

// Goes behind entries with the same start, so the later call wins.
void AudioMixInputParameters::add(Entry entry) {
  auto at = std::upper_bound(entries_.begin(), entries_.end(), entry.start,
                             [](double start, const Entry& e) { return start < e.start; });
  entries_.insert(at, entry);
}

void AudioMixInputParameters::setVolume(float volume, Time at) {
  double t = at.seconds();
  if (!(t == t)) return;  // NaN: not a time
  add(Entry{t, t, volume, volume});
}

void AudioMixInputParameters::setVolumeRamp(float startVolume, float endVolume, TimeRange range) {
  double start = range.start.seconds();
  double end = range.end().seconds();
  // Refuses NaN and ranges that run backwards. An empty range passes and acts as a set point at
  // its end value.
  if (!(start == start) || !(end == end) || end < start) return;
  add(Entry{start, end, startVolume, endVolume});
}

std::vector<AudioMixInputParameters::Entry>::const_iterator AudioMixInputParameters::after(
    double seconds) const {
  return std::upper_bound(entries_.begin(), entries_.end(), seconds,
                          [](double t, const Entry& e) { return t < e.start; });
}

// For a ramp from 0 to 1 between 3 s and 5 s, 4 s gives 0.5 and 6 s gives 1. A later entry takes
// over at its start, even inside an unfinished ramp.
float AudioMixInputParameters::volumeAt(double seconds) const {
  auto next = after(seconds);
  if (next == entries_.begin()) return 1.0f;
  const Entry& e = *std::prev(next);
  if (seconds >= e.end || e.end <= e.start) return e.to;
  double fraction = (seconds - e.start) / (e.end - e.start);
  return static_cast<float>(e.from + (e.to - e.from) * fraction);
}

// With that same ramp alone, 5.5 to 6 gives 1, while 4 to 6 gives nothing.
std::optional<float> AudioMixInputParameters::steadyVolume(double from, double to) const {
  auto next = after(from);
  if (after(to) != next) return std::nullopt;  // an entry starts in between
  if (next == entries_.begin()) return 1.0f;
  const Entry& e = *std::prev(next);
  if (from >= e.end || e.end <= e.start) return e.to;
  return std::nullopt;  // within a ramp
}

// The first match wins. The pointer leads into the vector and holds only while that is unchanged.
const AudioMixInputParameters* AudioMix::parametersForTrack(std::int32_t trackID) const {
  auto it = std::find_if(inputParameters.begin(), inputParameters.end(),
                         [&](const AudioMixInputParameters& p) { return p.trackID() == trackID; });
  return it == inputParameters.end() ? nullptr : &*it;
}

}  // namespace platform::media
