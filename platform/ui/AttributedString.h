#pragma once

#include <string>
#include <utility>

#include "platform/foundation/Value.h"

namespace platform::ui {

// Text with attributes that apply to all of it (attribute name -> value). Nothing here draws it;
// labels take their font and colour from their own properties.
class AttributedString {
 public:
  AttributedString() = default;
  explicit AttributedString(std::string string, Value attributes = Value(Value::Map()))
      : string_(std::move(string)), attributes_(std::move(attributes)) {}

  const std::string& string() const { return string_; }
  const Value& attributes() const { return attributes_; }

  friend bool operator==(const AttributedString&, const AttributedString&) = default;

 private:
  std::string string_;
  Value attributes_ = Value(Value::Map());
};

}  // namespace platform::ui
