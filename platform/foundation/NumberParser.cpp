/*
 * Reads a number with ICU's format for the stored locale and returns it as an integer or a double
 * Value. Failure at any step, from creating the format to converting the result, ends in nullopt.
 */
#include "platform/foundation/NumberParser.h"

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>

#include <cmath>
#include <memory>

namespace platform {

NumberParser::NumberParser(std::string localeIdentifier) : locale_(std::move(localeIdentifier)) {}

std::optional<Value> NumberParser::parse(std::string_view text) const {
  if (text.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // ICU formats are not safe to share between threads: one per call.
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createInstance(icu::Locale(locale_.c_str()), status));
  if (U_FAILURE(status) || !format) return std::nullopt;
  auto input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::Formattable result;
  icu::ParsePosition position(0);
  format->parse(input, result, position);
  // ICU stops at the first character it can't use and still reports success for the part before
  // it. For "12x" the index is 2 while the length is 3, so the text is refused. Both count UTF-16
  // units.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  status = U_ZERO_ERROR;
  double value = result.getDouble(status);
  if (U_FAILURE(status) || !std::isfinite(value)) return std::nullopt;
  // ICU marks whole numbers that fit as kLong or kInt64. Reading those as int64 keeps digits that
  // a double would round above 2^53.
  if (result.getType() == icu::Formattable::kLong || result.getType() == icu::Formattable::kInt64) {
    status = U_ZERO_ERROR;
    auto whole = result.getInt64(status);
    if (U_SUCCESS(status)) return Value(static_cast<long long>(whole));
  }
  return Value(value);
}

}  // namespace platform
