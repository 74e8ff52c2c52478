#pragma once

#include <cstdint>

// A page of a list: the offset of its first item and the number of items.
struct ZVRange {
  std::int32_t offset = 0;
  std::int32_t limit = 0;
};
