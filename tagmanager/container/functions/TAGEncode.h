#pragma once

#include "tagmanager/container/functions/TAGMacro.h"

// "_enc": re-encodes "arg0" from "input_format" ("text", "base16", "base64" or "base64url";
// "text" by default) to "output_format" ("base16", "base64" or "base64url"; "base16" by default),
// leaving base64 padding out when "no_padding" is true. Base64 input that does not decode counts
// as no bytes.
class TAGEncode final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_enc";
  static constexpr const char* kArg0Key = "arg0";
  static constexpr const char* kInputFormatKey = "input_format";
  static constexpr const char* kOutputFormatKey = "output_format";
  static constexpr const char* kNoPaddingKey = "no_padding";

  TAGEncode() : TAGMacro(kFunctionId, {kArg0Key}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};
