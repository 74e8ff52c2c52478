/*
 * Keeps header fields in a vector and finds them by a linear search that ignores ASCII case.
 * Construction, adding and removing all go through set, so a name is held at most once, whatever
 * its spelling.
 */
#include "platform/net/HTTPHeaders.h"

#include <algorithm>

#include "platform/foundation/Text.h"

namespace platform::net {

// Going through set means that a name repeated in the list keeps its first place but takes the
// last value.
HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
  for (const auto& [name, value] : fields) set(name, value);
}

bool HTTPHeaders::namesEqual(std::string_view a, std::string_view b) {
  return equalsIgnoringASCIICase(a, b);
}

bool HTTPHeaders::isCredential(std::string_view name) {
  const std::string lower = asciiLowercase(name);
  if (lower == "authorization" || lower == "proxy-authorization" || lower == "cookie") return true;
  // The last word of the name, words split at "-" and "_".
  const std::size_t cut = lower.find_last_of("-_");
  // A name without a separator is its own last word. "X-Service-API-Key" leaves "key" and matches,
  // while "X-Key-Id" leaves "id" and does not. The view points into lower, which must outlive it.
  const std::string_view last =
      std::string_view(lower).substr(cut == std::string::npos ? 0 : cut + 1);
  for (std::string_view word : {"key", "apikey", "token", "secret", "password", "signature"})
    if (last == word) return true;
  return false;
}

std::string HTTPHeaders::sanitized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  for (const auto& [key, value] : fields_)
    if (namesEqual(key, name)) return value;
  return std::nullopt;
}

void HTTPHeaders::set(std::string_view name, std::optional<std::string> value) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return namesEqual(f.first, name); });
  if (!value) {
    if (it != fields_.end()) fields_.erase(it);
    return;
  }
  if (it != fields_.end()) {
    it->second = std::move(*value);
  } else {
    fields_.emplace_back(std::string(name), std::move(*value));
  }
}

// The old value is copied out before set replaces it; "a" followed by "b" becomes "a,b", without a
// space.
void HTTPHeaders::add(std::string_view name, std::string_view value) {
  auto existing = this->value(name);
  set(name, existing ? *existing + "," + std::string(value) : std::string(value));
}

}  // namespace platform::net
