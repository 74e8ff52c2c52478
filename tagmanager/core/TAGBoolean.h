#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/Value.h"
#include "tagmanager/core/TAGObject.h"

// The boolean of the tag manager's value model. It is not a number: conversions never read a
// number as a boolean or a boolean as a number.
class TAGBoolean final : public TAGObject {
 public:
  static constexpr Kind kKind = Kind::Boolean;

  explicit TAGBoolean(bool value) : TAGObject(kKind), value_(value) {}

  // Two shared instances made once; conversions never rely on them.
  static const std::shared_ptr<const TAGBoolean>& yes();
  static const std::shared_ptr<const TAGBoolean>& no();
  // A new instance on every call.
  static std::shared_ptr<TAGBoolean> booleanWithBool(bool value);
  // "true" or "false" in any letter case (no trimming) gives a new instance; other text nothing.
  static std::shared_ptr<TAGBoolean> booleanWithString(std::string_view text);

  bool boolValue() const { return value_; }
  // Only while the instance is still its maker's own (see TAGObject.h).
  void setBoolValue(bool value) { value_ = value; }

  std::string description() const override { return value_ ? "true" : "false"; }
  std::string typeName() const override { return "boolean"; }
  bool isEqual(const TAGObject& other) const override;
  std::size_t hash() const override { return value_ ? 123 : 838; }

  // The archived form: the flag under "value".
  platform::Value archive() const;
  static std::shared_ptr<TAGBoolean> unarchive(const platform::Value& archived);

 private:
  bool value_;
};
using TAGBooleanPtr = std::shared_ptr<const TAGBoolean>;
