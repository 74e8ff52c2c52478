/*
 * Makes, compares and archives the value model's booleans; parsing and unarchiving answer null,
 * not false, when the input holds no boolean.
 */
#include "tagmanager/core/TAGBoolean.h"

#include <strings.h>

#include <string>

const std::shared_ptr<const TAGBoolean>& TAGBoolean::yes() {
  // The pointer is to const, so a holder cannot flip the shared instance with setBoolValue.
  static const std::shared_ptr<const TAGBoolean> instance = std::make_shared<TAGBoolean>(true);
  return instance;
}

const std::shared_ptr<const TAGBoolean>& TAGBoolean::no() {
  static const std::shared_ptr<const TAGBoolean> instance = std::make_shared<TAGBoolean>(false);
  return instance;
}

std::shared_ptr<TAGBoolean> TAGBoolean::booleanWithBool(bool value) {
  return std::make_shared<TAGBoolean>(value);
}

std::shared_ptr<TAGBoolean> TAGBoolean::booleanWithString(std::string_view text) {
  std::string s(text);
  // The size is tested as well because strcasecmp stops at a NUL byte: "true" followed by a NUL
  // and more text would otherwise read as true.
  if (s.size() == 4 && strcasecmp(s.c_str(), "true") == 0) return booleanWithBool(true);
  if (s.size() == 5 && strcasecmp(s.c_str(), "false") == 0) return booleanWithBool(false);
  return nullptr;
}

bool TAGBoolean::isEqual(const TAGObject& other) const {
  const auto* b = other.as<TAGBoolean>();
  return b && b->value_ == value_;
}

platform::Value TAGBoolean::archive() const { return platform::Value::map({{"value", value_}}); }

std::shared_ptr<TAGBoolean> TAGBoolean::unarchive(const platform::Value& archived) {
  auto flag = archived["value"].boolean();
  return flag ? booleanWithBool(*flag) : nullptr;
}
