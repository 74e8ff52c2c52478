#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

// Reads numbers written in a locale's decimal style ("1,5" in de_DE, "1,234.5" in en_US). The
// whole text must be the number. Thread-safe.
class NumberParser {
 public:
  explicit NumberParser(std::string localeIdentifier);

  // An integer value when the number is whole and fits 64 bits, else a double; none when the
  // text is not a number.
  std::optional<Value> parse(std::string_view text) const;

  const std::string& localeIdentifier() const { return locale_; }

 private:
  std::string locale_;
};

}  // namespace platform
