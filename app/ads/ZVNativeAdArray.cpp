/*
 * Keeps native ads and content rows together in one array of std::any and tells them apart by the
 * type held. A load works out the new ad's index from the number of ads present, inserts it, and
 * then has the table reloaded.
 */
#include "app/ads/ZVNativeAdArray.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/mediation/MPNativeAd.h"
#include "platform/mediation/MPNativeAdRequest.h"
#include "platform/ui/TableView.h"

namespace {

bool holdsAd(const std::any& element) {
  // The pointer form of any_cast gives null for another type and does not throw. It matches the
  // exact type, with no conversion from related pointers.
  return std::any_cast<std::shared_ptr<platform::MPNativeAd>>(&element) != nullptr;
}

bool insideArray(std::int64_t row, const ZVNativeAdArray& array) {
  return row >= 0 && static_cast<std::uint64_t>(row) < array.size();
}

}  // namespace

bool shouldShowAdAtRow(std::int64_t row, const ZVNativeAdArray& array) {
  return insideArray(row, array) && holdsAd(array[static_cast<std::size_t>(row)]);
}

bool shouldLoadNextAdForRow(std::int64_t row, std::int64_t period, const ZVNativeAdArray& array) {
  const std::int64_t next = row + period;
  // The range check has to come first, since it guards the element access after it.
  return insideArray(next, array) && !holdsAd(array[static_cast<std::size_t>(next)]);
}

std::int64_t getIndexForAdInArray(const ZVNativeAdArray& array, std::int64_t period) {
  std::int64_t ads = 0;
  for (const std::any& element : array) ads += holdsAd(element) ? 1 : 0;
  // Counts ads and ignores where they are: two ads with period 2 give 4.
  return ads * period;
}

void loadNativeBannersForTableView(const std::shared_ptr<platform::ui::TableView>& tableView,
                                   const std::shared_ptr<platform::MPNativeAdRequest>& request,
                                   const std::shared_ptr<ZVNativeAdArray>& array,
                                   std::int64_t period) {
  // The handler holds the table weakly, so a slow load does not keep a closed screen's table
  // alive, but it shares ownership of the array.
  std::weak_ptr<platform::ui::TableView> weakTable = tableView;
  request->startWithCompletionHandler(
      [weakTable, array, period](const std::shared_ptr<platform::MPNativeAdRequest>&,
                                 const std::shared_ptr<platform::MPNativeAd>& ad,
                                 const platform::OptionalError& error) {
        if (error || !ad) return;
        // Worked out when the answer arrives, so ads inserted since the request are counted.
        const std::int64_t index = getIndexForAdInArray(*array, period);
        // An index equal to the size is allowed and appends; anything greater would be an invalid
        // position for insert().
        if (index < 0 || static_cast<std::uint64_t>(index) > array->size()) return;
        array->insert(array->begin() + index, std::any(ad));
        // The reload is queued and so runs after the handler has returned; until then the table
        // still shows the rows from before the insert.
        platform::DispatchQueue::main()->async([weakTable] {
          if (auto table = weakTable.lock()) table->reloadData();
        });
      });
}
