#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/media/Asset.h"

namespace platform::media {

// An asset assembled from time ranges of other assets' tracks, each placed at a time of the
// composition's timeline. Build it on one thread, then hand it to readers and export sessions.
class Composition : public Asset {
 public:
  static std::shared_ptr<Composition> make();

  // Adds an empty track and answers its id: preferredTrackID when it is free and not 0 (the
  // invalid id), else the next free id. Answers 0 when the id is taken.
  std::int32_t addMutableTrack(MediaType type, std::int32_t preferredTrackID = 0);
  // Places sourceRange of the source track (its time) at `at` on the track `trackID`. Later media
  // of the track moves later by the inserted length. Fails for unknown tracks, kinds that do not
  // match, and ranges outside the source track.
  OptionalError insertTimeRange(std::int32_t trackID, TimeRange sourceRange,
                                const AssetTrack& sourceTrack, Time at);

  Time duration() const override;

 private:
  Composition() = default;
};

}  // namespace platform::media
