#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform {

inline constexpr const char* kJSONErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t kJSONReadCorruptError = 3840;

// JSON reading and writing. Integers, doubles and bools keep their kinds and maps keep key
// order through a round trip.
class JSON {
 public:
  // Parses a whole document; bad input answers an Error (code 3840) naming the problem.
  static Result<Value> parse(std::string_view text);
  static Result<Value> parse(const Data& data) { return parse(data.view()); }
  // Writes compact JSON (or indented with pretty). Data is written as base64 text and dates as
  // seconds since 1970, since JSON has neither.
  static std::string serialize(const Value& value, bool pretty = false);
};

}  // namespace platform
