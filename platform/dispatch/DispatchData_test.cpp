/*
 * Checks that joining, cutting and visiting ranges keep the right bytes and the expected number of
 * ranges.
 */
#include "platform/dispatch/DispatchData.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DispatchDataTest, ConcatenatesAndCutsWithoutLosingBytes) {
  DispatchData data = DispatchData::concat(
      DispatchData::concat(DispatchData(Data::fromString("abc")), DispatchData()),
      DispatchData(Data::fromString("defg")));
  EXPECT_EQ(data.size(), 7u);
  // The empty middle operand adds no range.
  EXPECT_EQ(data.rangeCount(), 2u);
  struct Case {
    std::size_t offset, length;
    const char* bytes;
    std::size_t ranges;
  };
  // {2, 3} crosses the seam, so it needs both segments. {3, 100} starts exactly on the seam and is
  // clamped to 4 bytes. Offsets 7 and 9, at and past the end, give empty data.
  for (const Case& c : {Case{0, 7, "abcdefg", 2}, Case{2, 3, "cde", 2}, Case{3, 100, "defg", 1},
                        Case{1, 1, "b", 1}, Case{7, 1, "", 0}, Case{9, 1, "", 0}}) {
    SCOPED_TRACE(c.offset);
    DispatchData cut = data.subrange(c.offset, c.length);
    EXPECT_EQ(cut.toData().toString(), c.bytes);
    EXPECT_EQ(cut.rangeCount(), c.ranges);
  }
  std::vector<std::size_t> offsets;
  EXPECT_FALSE(data.applyRanges([&](std::size_t offset, const std::uint8_t*, std::size_t) {
    offsets.push_back(offset);
    return false;
  }));
  EXPECT_EQ(offsets, std::vector<std::size_t>{0});
  // Equality ignores the layout: the left side is "bc" + "def", the right a single range.
  EXPECT_EQ(data.subrange(1, 5), DispatchData(Data::fromString("bcdef")));
}

}  // namespace
}  // namespace platform
