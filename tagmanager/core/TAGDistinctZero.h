#pragma once

#include <memory>

#include "tagmanager/core/TAGObject.h"

// A number that is always the integer zero, with an identity of its own: every distinctZero() is
// a new object, numerically equal to 0 and to every other distinct zero, and callers tell them
// apart (and from a real zero) by pointer. TAGTypes uses three of them as numeric fallbacks.
class TAGDistinctZero final : public TAGNumber {
 public:
  TAGDistinctZero() : TAGNumber(Storage::Integer, std::int64_t{0}) {}
  static std::shared_ptr<const TAGDistinctZero> distinctZero() {
    return std::make_shared<const TAGDistinctZero>();
  }
};
