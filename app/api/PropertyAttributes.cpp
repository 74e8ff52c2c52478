/*
 * Splits a property attribute string into a type and a list of flags. skipType walks the type
 * encoding recursively and only finds where it ends, because a type may itself contain commas and
 * quotes. copyPropertyAttributes cuts the type out there and reads the comma-separated flags one
 * letter at a time. Accessor names are derived last, once it is known that no flag gave them. A
 * failure returns null at once and drops what was parsed so far.
 */
#include "app/api/PropertyAttributes.h"

#include <cctype>

#include "platform/foundation/Log.h"

namespace {

constexpr std::string_view kQualifiers = "rnNoORVAj";
constexpr std::string_view kSimpleTypes = "cislqCISLQfdDBv*#:?";

// The end of the type encoding that starts at `pos`: `pos` itself when nothing there is a type,
// nullopt when the encoding breaks off.
std::optional<std::size_t> skipType(std::string_view s, std::size_t pos, int depth = 0) {
  // Bounds the recursion on nested types: 64 '^' in front of an i still parse, 65 count as broken
  // off.
  if (depth > 64) return std::nullopt;
  while (pos < s.size() && kQualifiers.find(s[pos]) != std::string_view::npos) ++pos;
  // For "T" alone this returns the start, 1, which the caller reports as an invalid type.
  if (pos >= s.size()) return pos;
  const char c = s[pos];
  auto digits = [&](std::size_t p) {
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
    return p;
  };
  if (c == '@') {
    ++pos;
    if (pos < s.size() && s[pos] == '?') return pos + 1;
    if (pos < s.size() && s[pos] == '"') {
      // An unclosed name runs to the end of the string instead of failing, so that the caller can
      // report an unreadable class name.
      auto close = s.find('"', pos + 1);
      return close == std::string_view::npos ? s.size() : close + 1;
    }
    return pos;
  }
  if (kSimpleTypes.find(c) != std::string_view::npos) return pos + 1;
  if (c == 'b') {
    // A bit field needs its width: b3 ends after the digit, a bare b breaks off.
    auto end = digits(pos + 1);
    return end == pos + 1 ? std::nullopt : std::optional(end);
  }
  if (c == '^') {
    auto end = skipType(s, pos + 1, depth + 1);
    // An end equal to the start means that no type follows the '^'.
    return !end || *end == pos + 1 ? std::nullopt : end;
  }
  if (c == '[') {
    // For [12i] the digits are skipped first, then i, and the ']' must come right behind it.
    auto p = skipType(s, digits(pos + 1), depth + 1);
    if (!p || *p >= s.size() || s[*p] != ']') return std::nullopt;
    return *p + 1;
  }
  if (c == '{' || c == '(') {
    const char close = c == '{' ? '}' : ')';
    // A name without '=' is accepted as it is, as in {opaque}. With '=' the members follow up to
    // the closing bracket, and {opaque=} has none.
    std::size_t p = pos + 1;
    while (p < s.size() && s[p] != '=' && s[p] != close) ++p;
    if (p < s.size() && s[p] == '=') {
      ++p;
      while (p < s.size() && s[p] != close) {
        if (s[p] == '"') {  // a named field
          auto q = s.find('"', p + 1);
          if (q == std::string_view::npos) return std::nullopt;
          p = q + 1;
          continue;
        }
        auto end = skipType(s, p, depth + 1);
        // A member that moves nothing forward would keep this loop running forever, so it breaks
        // the encoding off.
        if (!end || *end == p) return std::nullopt;
        p = *end;
      }
    }
    if (p >= s.size()) return std::nullopt;
    return p + 1;
  }
  return pos;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::unique_ptr<mtl_moa_propertyAttributes> copyPropertyAttributes(
    const std::optional<std::string>& attributeString, std::string_view propertyName) {
  const std::string name(propertyName);
  if (!attributeString) {
    platform::Log::error("ERROR: Could not get attribute string from property " + name);
    return nullptr;
  }
  const std::string_view s = *attributeString;
  const std::string where = quoted(s) + " for property " + name;
  auto fail = [&](const std::string& what) {
    platform::Log::error("ERROR: " + what + " in attribute string " + where);
    return nullptr;
  };
  if (s.empty() || s[0] != 'T')
    return platform::Log::error("ERROR: Expected attribute string " + where + " to start with 'T'"),
           nullptr;

  auto typeEnd = skipType(s, 1);
  if (!typeEnd) return fail("Could not read past type");
  if (*typeEnd == 1) return fail("Invalid type");

  auto attributes = std::make_unique<mtl_moa_propertyAttributes>();
  attributes->type = std::string(s.substr(1, *typeEnd - 1));
  // In T@"NSString" the name starts at index 3 and the closing quote is at 11, so 8 characters are
  // taken. An empty name, @"", leaves valueClass unset.
  if (s.size() > 2 && s[1] == '@' && s[2] == '"') {
    auto close = s.find('"', 3);
    if (close == std::string_view::npos || close >= *typeEnd)
      return fail("Could not read class name");
    if (close > 3) attributes->valueClass = std::string(s.substr(3, close - 3));
  }

  std::size_t pos = *typeEnd;
  while (pos < s.size() && s[pos] == ',') {
    ++pos;
    if (pos >= s.size()) break;
    const char flag = s[pos++];
    // Leaves pos on the comma, where the loop expects it for the next flag.
    auto untilComma = [&] {
      auto comma = s.find(',', pos);
      auto end = comma == std::string_view::npos ? s.size() : comma;
      std::string_view value = s.substr(pos, end - pos);
      pos = end;
      return value;
    };
    switch (flag) {
      case 'R':
        attributes->readonly = true;
        break;
      case 'N':
        attributes->nonatomic = true;
        break;
      case 'W':
        attributes->weak = true;
        break;
      case 'P':
        attributes->collectable = true;
        break;
      case 'D':
        attributes->dynamic = true;
        break;
      case '&':
        attributes->memoryPolicy = mtl_moa_propertyAttributes::MemoryPolicy::Retain;
        break;
      case 'C':
        attributes->memoryPolicy = mtl_moa_propertyAttributes::MemoryPolicy::Copy;
        break;
      case 'G':
      case 'S': {
        auto selector = untilComma();
        if (selector.empty()) return fail("Found zero length selector name");
        (flag == 'G' ? attributes->getter : attributes->setter) = std::string(selector);
        break;
      }
      // The name takes all the remaining text, commas included, so a flag placed after V would
      // become part of it.
      case 'V':
        if (pos < s.size()) attributes->ivar = std::string(s.substr(pos));
        pos = s.size();
        break;
      case 't':
        platform::Log::error("ERROR: Old-style type encoding is unsupported in attribute string " +
                             where);
        untilComma();
        break;
      default:
        return fail(std::string("Unrecognized attribute string flag '") + flag + "'");
    }
  }
  // Reached when something other than a comma follows the type or a flag.
  if (pos < s.size())
    platform::Log::warning("Warning: Unparsed data " + quoted(s.substr(pos)) +
                           " in attribute string " + where);
  if (attributes->dynamic) attributes->ivar.reset();

  if (attributes->getter.empty()) attributes->getter = name;
  // Only the first letter changes, so title gives setTitle:. A readonly property gets a setter
  // name too, and an empty property name leaves it empty.
  if (attributes->setter.empty() && !name.empty()) {
    std::string capitalized = name;
    capitalized[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalized[0])));
    attributes->setter = "set" + capitalized + ":";
  }
  return attributes;
}
