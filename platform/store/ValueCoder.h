#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform::store {

// The byte format of transformable attributes: a closed set of Value kinds, length-prefixed,
// little-endian. Decoding checks every length and bounds nesting, so a damaged row gives an
// Error instead of a crash. Both take values nested at most Limits' documents.storedValueDepth
// containers deep: encoding refuses a deeper value (an Error), so nothing is written that a
// decode would refuse.
class ValueCoder {
 public:
  static Result<Data> encode(const Value& value);
  static Result<Value> decode(const Data& data);
};

}  // namespace platform::store
