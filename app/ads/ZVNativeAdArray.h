#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class MPNativeAdRequest;
namespace ui {
class TableView;
}
}  // namespace platform

// A screen's own data array with native ads mixed in: an element that holds a
// std::shared_ptr<platform::MPNativeAd> is an ad (exactly that type; anything else is the
// screen's). No screen uses these yet.
using ZVNativeAdArray = std::vector<std::any>;

// Whether the row lies inside the array and holds an ad.
bool shouldShowAdAtRow(std::int64_t row, const ZVNativeAdArray& array);
// Whether the row `period` rows further lies inside the array and holds no ad.
bool shouldLoadNextAdForRow(std::int64_t row, std::int64_t period, const ZVNativeAdArray& array);
// The number of ads in the array times the period.
std::int64_t getIndexForAdInArray(const ZVNativeAdArray& array, std::int64_t period);
// Starts the request; an ad it answers without an error goes into the array at
// getIndexForAdInArray, then the table reloads on the main queue. An error, or an index past
// the end of the array, changes nothing. Main thread.
void loadNativeBannersForTableView(const std::shared_ptr<platform::ui::TableView>& tableView,
                                   const std::shared_ptr<platform::MPNativeAdRequest>& request,
                                   const std::shared_ptr<ZVNativeAdArray>& array,
                                   std::int64_t period);
