/*
 * Builds a timeline by editing lists of segments, each of which maps a stretch of some source to a
 * time on a track. Inserting copies the matching parts of the source track's segments, opens a
 * hole of the inserted length in the target track and puts the copies there, without reading any
 * media. Afterwards the segments are sorted by target time, and the track's range runs from 0 to
 * the latest end, from which the composition's duration is taken.
 */
#include "platform/media/Composition.h"

#include <algorithm>

#include "platform/media/MediaError.h"

namespace platform::media {

// The constructor is private, so std::make_shared could not call it.
std::shared_ptr<Composition> Composition::make() {
  return std::shared_ptr<Composition>(new Composition());
}

std::int32_t Composition::addMutableTrack(MediaType type, std::int32_t preferredTrackID) {
  std::int32_t id = preferredTrackID;
  if (id == 0) {
    // One above the highest id in use, so tracks 3 and 7 lead to 8 and a first track gets 1.
    for (const auto& track : tracks_) id = std::max(id, track.trackID);
    ++id;
  } else if (trackWithID(id)) {
    return 0;
  }
  AssetTrack track;
  track.trackID = id;
  track.mediaType = type;
  track.naturalTimeScale = 600;
  track.timeRange = TimeRange{Time::make(0, 600), Time::make(0, 600)};
  tracks_.push_back(std::move(track));
  return id;
}

OptionalError Composition::insertTimeRange(std::int32_t trackID, TimeRange sourceRange,
                                           const AssetTrack& sourceTrack, Time at) {
  auto it = std::find_if(tracks_.begin(), tracks_.end(),
                         [&](const AssetTrack& t) { return t.trackID == trackID; });
  if (it == tracks_.end()) {
    return mediaError(kMediaErrorOperationNotAllowed,
                      "No composition track " + std::to_string(trackID));
  }
  AssetTrack& track = *it;
  if (sourceTrack.mediaType != track.mediaType) {
    return mediaError(kMediaErrorOperationNotAllowed, "The source track is of another media type");
  }
  if (!sourceRange.start.isNumeric() || !sourceRange.duration.isNumeric() ||
      sourceRange.duration.value < 0 || !at.isNumeric() || at < Time::zero()) {
    return mediaError(kMediaErrorOperationNotAllowed, "The time range is not a finite range");
  }
  if (sourceRange.start < sourceTrack.timeRange.start ||
      sourceRange.end() > sourceTrack.timeRange.end()) {
    return mediaError(kMediaErrorOperationNotAllowed,
                      "The time range lies outside the source track");
  }
  // An empty range succeeds and changes nothing, but only after it has passed the checks above.
  if (sourceRange.isEmpty()) return std::nullopt;
  // The first source inserted sets each property that is still unset; later sources do not
  // override it.
  if (track.sampleRate == 0) track.sampleRate = sourceTrack.sampleRate;
  if (track.channelCount == 0) track.channelCount = sourceTrack.channelCount;
  if (track.naturalSize.width == 0) track.naturalSize = sourceTrack.naturalSize;
  if (track.nominalFrameRate == 0) track.nominalFrameRate = sourceTrack.nominalFrameRate;
  if (track.codec.empty()) track.codec = sourceTrack.codec;

  // Split the source track's own segments to the range and place each piece.
  std::vector<TrackSegment> pieces;
  for (const auto& segment : sourceTrack.segments) {
    // Where the segment lies on the source track's timeline, which is the time sourceRange is
    // given in.
    TimeRange placed{segment.targetStart, segment.sourceRange.duration};
    TimeRange overlap = placed.intersection(sourceRange);
    if (overlap.isEmpty()) continue;
    TrackSegment piece = segment;
    // For a segment placed at 2 s that plays its source from 10 s for 4 s, the range 3 to 5 s
    // gives a piece from 11 s, 2 s long. Gaps between source segments stay gaps, since each piece
    // keeps its offset in the range.
    piece.sourceRange =
        TimeRange{segment.sourceRange.start + (overlap.start - placed.start), overlap.duration};
    piece.targetStart = at + (overlap.start - sourceRange.start);
    pieces.push_back(std::move(piece));
  }
  // A segment that spans `at` is split there; everything from `at` on moves later.
  std::vector<TrackSegment> tails;
  for (auto& segment : track.segments) {
    Time end = segment.targetStart + segment.sourceRange.duration;
    // Both comparisons are strict, so a segment that starts or ends exactly at `at` stays whole
    // and no empty piece arises.
    if (segment.targetStart < at && at < end) {
      TrackSegment tail = segment;
      Time head = at - segment.targetStart;
      tail.sourceRange = TimeRange{segment.sourceRange.start + head, end - at};
      tail.targetStart = at;
      segment.sourceRange.duration = head;
      // Kept aside because growing track.segments inside this loop would invalidate its iterators.
      tails.push_back(std::move(tail));
    }
  }
  // The tails must join before the shift below so that they move too, and the new pieces only
  // after it so that they stay at `at`.
  track.segments.insert(track.segments.end(), tails.begin(), tails.end());
  Time length = sourceRange.duration;
  for (auto& segment : track.segments) {
    if (segment.targetStart >= at) segment.targetStart = segment.targetStart + length;
  }
  track.segments.insert(track.segments.end(), pieces.begin(), pieces.end());
  std::stable_sort(
      track.segments.begin(), track.segments.end(),
      [](const TrackSegment& a, const TrackSegment& b) { return a.targetStart < b.targetStart; });
  Time end = Time::zero();
  for (const auto& segment : track.segments) {
    end = std::max(end, segment.targetStart + segment.sourceRange.duration);
  }
  track.timeRange = TimeRange{Time::make(0, 600), end};
  return std::nullopt;
}

Time Composition::duration() const {
  Time end = Time::make(0, 600);
  for (const auto& track : tracks_) end = std::max(end, track.timeRange.end());
  return end;
}

}  // namespace platform::media
