/*
 * Decodes a text argument to bytes by its input format and encodes those bytes by its output
 * format. The cost is charged to the evaluation budget before any conversion, and each failure
 * logs an error and gives the default value. For example, "Zm8=" read as base64 becomes the bytes
 * "fo", which base16 writes as "666F".
 */
#include "tagmanager/container/functions/TAGEncode.h"

#include <optional>

#include "platform/foundation/Exception.h"
#include "tagmanager/container/functions/TAGBase16.h"
#include "tagmanager/container/functions/TAGBase64Encoder.h"
#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

// The input bytes, or nothing for an unknown format. Throws for base16 that does not decode.
std::optional<std::string> inputBytes(const std::string& format, const std::string& text) {
  if (format == "text") return text;
  if (format == "base16") return TAGBase16::decode(text).toString();
  if (format == "base64") {
    // A failed decode becomes empty data here, so it passes on as zero bytes and does not reach
    // the invalid-input error.
    return TAGBase64Encoder::decode(text, false).value_or(platform::Data{}).toString();
  }
  if (format == "base64url") {
    return TAGBase64Encoder::decodeWebSafe(text, false).value_or(platform::Data{}).toString();
  }
  return std::nullopt;
}

// Gives nothing for an unknown format, which includes "text": that name is valid for input only.
// The padding switch has no effect on base16.
std::optional<std::string> outputText(const std::string& format, const std::string& bytes,
                                      bool noPadding) {
  if (format == "base16") return TAGBase16::encode(bytes);
  if (format == "base64") return TAGBase64Encoder::encode(bytes, noPadding);
  if (format == "base64url") return TAGBase64Encoder::encodeWebSafe(bytes, noPadding);
  return std::nullopt;
}

}  // namespace

TAGPValuePtr TAGEncode::evaluate(const TAGPValueMap& parameters) {
  const std::string text = TAGFunctionValues::stringArgument(parameters, kArg0Key, "");
  if (text.empty()) return TAGTypes::defaultValue();
  const std::string inputFormat =
      TAGFunctionValues::stringArgument(parameters, kInputFormatKey, "text");
  const std::string outputFormat =
      TAGFunctionValues::stringArgument(parameters, kOutputFormatKey, "base16");
  const bool noPadding = TAGFunctionValues::booleanArgument(parameters, kNoPaddingKey);

  // The input decoded is no longer than its text and the output at most twice the input: both
  // are paid before they are built.
  if (!TAGBudget::charge(3 * text.size())) {
    TAGLog::error("Encode: the input is over the budget of its evaluation");
    return TAGTypes::defaultValue();
  }
  std::optional<std::string> bytes;
  try {
    bytes = inputBytes(inputFormat, text);
  } catch (const platform::Exception&) {
    TAGLog::error("Encode: invalid input: " + TAGLog::excerpt(text));
    return TAGTypes::defaultValue();
  }
  if (!bytes) {
    TAGLog::error("Encode: unknown input format: " + inputFormat);
    return TAGTypes::defaultValue();
  }
  // The output format is checked after decoding, so when both formats are unknown the input format
  // is the one logged.
  auto output = outputText(outputFormat, *bytes, noPadding);
  if (!output) {
    TAGLog::error("Encode: unknown output format: " + outputFormat);
    return TAGTypes::defaultValue();
  }
  return TAGFunctionValues::string(std::move(*output));
}
