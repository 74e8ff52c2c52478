/*
 * Converts text, numbers and query strings to and from the forms that hits use. The query decoder
 * runs names and values through percentDecode, which shares the platform's form encoding with
 * percentEncode, so one treatment of "+" and escapes covers them. decodeParametersFromUrl only
 * locates the query and hands it to decodeParametersFromQuery. Nothing is kept between calls.
 */
#include "analytics/ANLStringUtil.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/URL.h"

std::string ANLStringUtil::percentEncode(std::string_view text) {
  return platform::PercentEncoding::encodeForm(text);
}

std::optional<std::string> ANLStringUtil::percentDecode(std::string_view text) {
  return platform::PercentEncoding::decodeForm(text);
}

std::string ANLStringUtil::stripLeadingAmpersand(std::string_view text) {
  if (!text.empty() && text.front() == '&') text.remove_prefix(1);
  return std::string(text);
}

std::string ANLStringUtil::trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

std::string ANLStringUtil::intString(std::int64_t value) { return std::to_string(value); }

std::string ANLStringUtil::uintString(std::uint64_t value) { return std::to_string(value); }

std::string ANLStringUtil::urlParams(std::string_view url) {
  auto mark = url.find('?');
  return mark == std::string_view::npos ? "" : std::string(url.substr(mark + 1));
}

platform::ValueMap ANLStringUtil::decodeParametersFromQuery(std::string_view query) {
  platform::ValueMap parameters;
  std::size_t start = 0;
  // The last piece sets end to the size, so start becomes size + 1 and the loop stops. Splitting
  // comes before decoding, so an escaped "%26" stays inside its value.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    auto equals = piece.find('=');
    // Without "=", equals is npos and substr takes the whole piece. Only the first "=" splits:
    // "a=b=c" gives "b=c".
    auto name = percentDecode(piece.substr(0, equals));
    auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                  : percentDecode(piece.substr(equals + 1));
    if (name && value) parameters.set(*name, *value);
    start = end + 1;
  }
  return parameters;
}

std::optional<platform::ValueMap> ANLStringUtil::decodeParametersFromUrl(std::string_view url) {
  auto parsed = platform::URL::fromString(url);
  if (!parsed) return std::nullopt;
  auto components = platform::URLComponents::parse(url);
  // The query must be passed on still encoded, because decodeParametersFromQuery does the decoding
  // itself.
  if (components && components->percentEncodedQuery() &&
      !components->percentEncodedQuery()->empty())
    return decodeParametersFromQuery(*components->percentEncodedQuery());
  return platform::ValueMap();
}

std::string ANLStringUtil::decimalString(double value, int decimals) {
  // This call only measures; the length leaves out the closing null, hence the extra byte below.
  int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
  std::string text(buffer.data());
  // With no decimals there is no point, and stripping zeros would turn "100" into "1".
  if (text.rfind('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string ANLStringUtil::currencyMicrosString(std::int64_t micros) {
  const char* sign = micros < 0 ? "-" : "";
  // The magnitude as unsigned, so the most negative amount does not overflow.
  std::uint64_t amount =
      micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
  std::uint64_t whole = amount / 1'000'000;
  std::uint64_t rest = amount % 1'000'000;
  // Past this return rest is not zero, so the loop that strips zeros below stops at a digit before
  // fraction is empty.
  if (rest == 0) return sign + std::to_string(whole);
  char digits[8];
  // Padding to six digits keeps the place value: 12000345 leaves rest 345, written "000345",
  // giving "12.000345".
  std::snprintf(digits, sizeof digits, "%06" PRIu64, rest);
  std::string fraction(digits);
  while (fraction.back() == '0') fraction.pop_back();
  if (whole == 0) return std::string(sign) + "." + fraction;
  return sign + std::to_string(whole) + "." + fraction;
}
