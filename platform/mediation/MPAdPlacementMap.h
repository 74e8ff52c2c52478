#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace platform {

// Where a placer's ads stand among a list's rows. Ad positions are rows of the list with its
// ads: the fixed ones, then after the last of them (or from the start without any) one every
// `repeatingInterval` rows. An ad takes its position only while an ad is there for it and a row
// of the list's own comes after it, so ads never close a list. Rows of the list's own keep their
// order around the ads. An interval below 2 (ads following ads) repeats nothing.
class MPAdPlacementMap {
 public:
  MPAdPlacementMap() = default;
  MPAdPlacementMap(std::vector<std::size_t> fixedPositions, std::size_t repeatingInterval)
      : fixed_(std::move(fixedPositions)),
        interval_(repeatingInterval >= 2 ? repeatingInterval : 0) {}

  // Places up to `adCount` ads among `contentCount` rows.
  void update(std::size_t contentCount, std::size_t adCount);
  // How many ads a list of that many rows takes when ads are there for every position.
  std::size_t adSlotsFor(std::size_t contentCount) const;

  std::size_t adjustedCount() const { return contentCount_ + adRows_.size(); }
  const std::vector<std::size_t>& adRows() const { return adRows_; }
  // The ad (0 for the first placed) at a row, or nullopt for a row of the list's own.
  std::optional<std::size_t> adIndexAtRow(std::size_t row) const;
  // The list's own row shown at a row, or nullopt for an ad row.
  std::optional<std::size_t> originalRow(std::size_t row) const;
  // The row at which a row of the list's own is shown.
  std::size_t adjustedRow(std::size_t originalRow) const;

 private:
  // The positions in order while `keep` answers true for the position and the ads placed before.
  template <class Keep>
  void walkPositions(Keep keep) const;

  std::vector<std::size_t> fixed_;
  std::size_t interval_ = 0;
  std::size_t contentCount_ = 0;
  std::vector<std::size_t> adRows_;
};

}  // namespace platform
