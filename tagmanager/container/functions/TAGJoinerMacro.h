#pragma once

#include "tagmanager/container/functions/TAGMacro.h"

// "_jn": a list's items, or a map's key-value pairs in the map's order, joined into one string
// with "item_separator" (default "") and "key_value_separator" (default "="); any other "arg0" is
// its text. With "escape" "url" each key, value and item is URL-encoded; with "backslash" each
// backslash is doubled and each character of the separators gets a backslash before it. The
// separators themselves are never escaped.
class TAGJoinerMacro final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_jn";
  static constexpr const char* kArg0Key = "arg0";
  static constexpr const char* kItemSeparatorKey = "item_separator";
  static constexpr const char* kKeyValueSeparatorKey = "key_value_separator";
  static constexpr const char* kEscapeKey = "escape";

  TAGJoinerMacro() : TAGMacro(kFunctionId, {kArg0Key}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};
