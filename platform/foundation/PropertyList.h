#pragma once

#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform {

enum class PropertyListFormat { XML, Binary };

// Property lists (XML and binary) to and from Value. Integers, reals, booleans, dates, data,
// strings, arrays and dictionaries keep their kinds and dictionaries their key order. A null
// value, a string that is not UTF-8 or holds NUL has no property-list form and makes writing
// fail. Dates must lie within about +-68 years of 2001; binary keeps them to the microsecond,
// XML to the second.
//
// Errors are in the Cocoa domain: kPropertyListReadCorruptError for input that is not a property
// list, kPropertyListWriteInvalidError for values that cannot be written.
class PropertyList {
 public:
  static constexpr std::int64_t kPropertyListReadCorruptError = 3840;
  static constexpr std::int64_t kPropertyListWriteInvalidError = 3851;

  // Reads either format (binary is told by its header). `format`, when given, receives the
  // format that was read.
  static Result<Value> read(const Data& data, PropertyListFormat* format = nullptr);
  static Result<Data> write(const Value& value, PropertyListFormat format);
};

}  // namespace platform
