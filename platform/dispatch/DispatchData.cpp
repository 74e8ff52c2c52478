/*
 * Represents bytes as a list of ranges, each pointing into a shared segment. Joining and cutting
 * build new range lists over the same segments, while toData and operator== copy the bytes out
 * through applyRanges. size_ stays the sum of the range sizes, and no stored range is empty.
 */
#include "platform/dispatch/DispatchData.h"

#include <algorithm>

namespace platform {

DispatchData::DispatchData(Data data) {
  if (data.empty()) return;
  size_ = data.size();
  ranges_.push_back({std::make_shared<const Data>(std::move(data)), 0, size_});
}

DispatchData DispatchData::concat(const DispatchData& first, const DispatchData& second) {
  DispatchData result = first;
  result.ranges_.insert(result.ranges_.end(), second.ranges_.begin(), second.ranges_.end());
  result.size_ += second.size_;
  return result;
}

DispatchData DispatchData::subrange(std::size_t offset, std::size_t length) const {
  DispatchData result;
  if (offset >= size_) return result;
  // Subtracting cannot wrap after the check above, whereas offset + length could overflow for a
  // huge length.
  length = std::min(length, size_ - offset);
  std::size_t start = 0;
  for (const Range& range : ranges_) {
    if (length == 0) break;
    std::size_t end = start + range.size;
    if (offset < end) {
      // After the first cut, offset equals the next range's start, so inside becomes 0. On "abc" +
      // "defg", subrange(2, 3) takes 1 byte at 2, then 2 bytes at 0.
      std::size_t inside = offset - start;
      std::size_t take = std::min(length, range.size - inside);
      result.ranges_.push_back({range.segment, range.offset + inside, take});
      result.size_ += take;
      offset += take;
      length -= take;
    }
    start = end;
  }
  return result;
}

bool DispatchData::applyRanges(const RangeVisitor& visitor) const {
  std::size_t offset = 0;
  for (const Range& range : ranges_) {
    if (!visitor(offset, range.segment->bytes() + range.offset, range.size)) return false;
    offset += range.size;
  }
  return true;
}

Data DispatchData::toData() const {
  Data result;
  result.vector().reserve(size_);
  applyRanges([&](std::size_t, const std::uint8_t* bytes, std::size_t size) {
    result.append(bytes, size);
    return true;
  });
  return result;
}

bool operator==(const DispatchData& a, const DispatchData& b) {
  return a.size_ == b.size_ && a.toData() == b.toData();
}

}  // namespace platform
