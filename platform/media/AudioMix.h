#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/Time.h"

namespace platform::media {

// Volume over time for one audio track: set points and linear ramps in the track's time. Before
// the first entry the volume is 1; after a ramp it holds the ramp's end value.
class AudioMixInputParameters {
 public:
  explicit AudioMixInputParameters(std::int32_t trackID = 0) : trackID_(trackID) {}

  std::int32_t trackID() const { return trackID_; }
  void setVolume(float volume, Time at);
  void setVolumeRamp(float startVolume, float endVolume, TimeRange range);
  // The volume at a time in seconds.
  float volumeAt(double seconds) const;
  // volumeAt's value for every time from `from` to `to` (seconds) when it is the same for all of
  // them; nothing when the volume changes in between (a ramp or a set point).
  std::optional<float> steadyVolume(double from, double to) const;

 private:
  struct Entry {
    double start;
    double end;  // == start for a set point
    float from;
    float to;
  };
  std::int32_t trackID_;
  std::vector<Entry> entries_;  // ordered by start
  void add(Entry entry);
  // The first entry that starts after `seconds`.
  std::vector<Entry>::const_iterator after(double seconds) const;
};

// The volume parameters of the tracks of a mix (tracks without parameters play at volume 1).
struct AudioMix {
  std::vector<AudioMixInputParameters> inputParameters;
  const AudioMixInputParameters* parametersForTrack(std::int32_t trackID) const;
};

}  // namespace platform::media
