#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Data.h"

namespace platform {

// An immutable byte sequence made of shared segments. Concatenation and sub-ranges share the
// segments instead of copying them, so a large body can be cut into parts cheaply. Values are
// safe to hand to other threads; the bytes live as long as any value refers to them.
class DispatchData {
 public:
  DispatchData() = default;
  // Takes the bytes as one segment.
  explicit DispatchData(Data data);
  DispatchData(const void* bytes, std::size_t size) : DispatchData(Data(bytes, size)) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The number of contiguous ranges applyRanges visits.
  std::size_t rangeCount() const { return ranges_.size(); }

  static DispatchData concat(const DispatchData& first, const DispatchData& second);
  // The bytes [offset, offset + length), clamped to the data; shares the segments.
  DispatchData subrange(std::size_t offset, std::size_t length) const;

  // Visits the contiguous ranges in order with their absolute offset; the visitor answers false
  // to stop early. Answers whether every range was visited.
  using RangeVisitor =
      std::function<bool(std::size_t offset, const std::uint8_t* bytes, std::size_t size)>;
  bool applyRanges(const RangeVisitor& visitor) const;

  // The bytes copied into one block.
  Data toData() const;

  friend bool operator==(const DispatchData& a, const DispatchData& b);

 private:
  struct Range {
    std::shared_ptr<const Data> segment;
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Range> ranges_;
  std::size_t size_ = 0;
};

}  // namespace platform
