#include "tools/devserver/ByteRanges.h"

#include <algorithm>

namespace devserver {

void fitRanges(httplib::Ranges& ranges, std::size_t maximumRanges) {
  if (ranges.size() < 2) return;
  const auto suffix = [](const httplib::Range& range) { return range.first < 0; };
  const auto suffixes = std::count_if(ranges.begin(), ranges.end(), suffix);
  if (suffixes == static_cast<std::ptrdiff_t>(ranges.size())) {
    // Every suffix ends at the file's end: the longest holds the others.
    ranges = {*std::max_element(ranges.begin(), ranges.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })};
    return;
  }
  if (suffixes > 0) return ranges.clear();
  std::sort(ranges.begin(), ranges.end());
  httplib::Ranges merged{ranges.front()};
  for (auto it = ranges.begin() + 1; it != ranges.end(); ++it) {
    auto& last = merged.back();
    // An open end (-1) runs to the file's end and holds every later start.
    if (last.second < 0 || it->first <= last.second + 1) {
      if (last.second >= 0) last.second = it->second < 0 ? -1 : std::max(last.second, it->second);
      continue;
    }
    merged.push_back(*it);
  }
  if (merged.size() > maximumRanges) return ranges.clear();
  ranges = std::move(merged);
}

}  // namespace devserver
