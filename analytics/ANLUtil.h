#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Value.h"

// Value conversions shared by the builders and the e-commerce classes.
class ANLUtil {
 public:
  ANLUtil() = delete;
  // The string, or the null marker when there is none.
  static platform::Value valueForString(const std::optional<std::string>& value);
  // A number's decimal text ("5", "1.5", "1" for true), else the null marker.
  static platform::Value valueForNumber(const platform::Value& value);
  // The exception's name and up to 150 characters of trace; nothing without an exception.
  static std::optional<std::string> descriptionFromException(const platform::Exception* exception);
  // "<domain> <code>: <localized description>"; nothing without an error.
  static std::optional<std::string> descriptionFromError(const platform::OptionalError& error);
  // A short name of the value's kind, for warnings ("number", "list", ...).
  static std::string typeName(const platform::Value& value);
};
