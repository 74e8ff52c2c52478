/*
 * Merges fixed and repeating ad positions into one ascending walk, used both to place ads and to
 * estimate how many a list could take. The row translations search the rows stored by the last
 * update, so update must run again when the list or the ad supply changes.
 */
#include "platform/mediation/MPAdPlacementMap.h"

#include <algorithm>

namespace platform {

template <class Keep>
void MPAdPlacementMap::walkPositions(Keep keep) const {
  std::size_t placed = 0;
  std::size_t last = 0;
  for (std::size_t position : fixed_) {
    if (!keep(position, placed)) return;
    ++placed;
    last = position;
  }
  if (interval_ == 0) return;
  // Fixed positions 1 and 4 with interval 3 go on at 7 and 10; without fixed ones the walk starts
  // at 2. Only keep ends this loop.
  std::size_t position = fixed_.empty() ? interval_ - 1 : last + interval_;
  while (keep(position, placed)) {
    ++placed;
    position += interval_;
  }
}

void MPAdPlacementMap::update(std::size_t contentCount, std::size_t adCount) {
  contentCount_ = contentCount;
  adRows_.clear();
  // Position minus ads placed is the count of own rows ahead: with 3 rows and interval 2, ads take
  // 1 and 3, then 5 - 2 = 3 stops the walk.
  walkPositions([&](std::size_t position, std::size_t placed) {
    // A row of the list's own must come at or after the position.
    if (placed >= adCount || position < placed || position - placed >= contentCount) return false;
    adRows_.push_back(position);
    return true;
  });
}

std::size_t MPAdPlacementMap::adSlotsFor(std::size_t contentCount) const {
  std::size_t slots = 0;
  walkPositions([&](std::size_t position, std::size_t placed) {
    if (position < placed || position - placed >= contentCount) return false;
    ++slots;
    return true;
  });
  return slots;
}

std::optional<std::size_t> MPAdPlacementMap::adIndexAtRow(std::size_t row) const {
  auto it = std::lower_bound(adRows_.begin(), adRows_.end(), row);
  if (it == adRows_.end() || *it != row) return std::nullopt;
  return static_cast<std::size_t>(it - adRows_.begin());
}

std::optional<std::size_t> MPAdPlacementMap::originalRow(std::size_t row) const {
  if (row >= adjustedCount() || adIndexAtRow(row)) return std::nullopt;
  const auto adsBefore = static_cast<std::size_t>(
      std::lower_bound(adRows_.begin(), adRows_.end(), row) - adRows_.begin());
  return row - adsBefore;
}

std::size_t MPAdPlacementMap::adjustedRow(std::size_t originalRow) const {
  std::size_t row = originalRow;
  // The shifted row is what meets the next ad: with ads on 1 and 3, own row 2 becomes 3, then 4.
  for (std::size_t adRow : adRows_) {
    if (adRow > row) break;
    ++row;
  }
  return row;
}

}  // namespace platform
