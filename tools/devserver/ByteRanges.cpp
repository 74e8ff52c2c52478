#include "tools/devserver/ByteRanges.h"

#include <algorithm>
#include <limits>

#include "platform/foundation/Text.h"

namespace devserver {

namespace {

constexpr std::uint64_t kBeyondAnyFile = std::numeric_limits<std::uint64_t>::max();

// The decimal number `text` holds (digits only), kBeyondAnyFile when it is larger; nullopt when it
// is empty or holds anything else.
std::optional<std::uint64_t> numberOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kBeyondAnyFile - digit) / 10 ? kBeyondAnyFile : value * 10 + digit;
  }
  return value;
}

}  // namespace

RangeAnswer answerRanges(std::string_view header, std::uint64_t length, std::size_t maximumRanges) {
  RangeAnswer whole;
  header = platform::trimmedWhitespace(header);
  const std::size_t equals = header.find('=');
  if (equals == std::string_view::npos ||
      !platform::equalsIgnoringASCIICase(platform::trimmedWhitespace(header.substr(0, equals)),
                                         "bytes"))
    return whole;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  bool any = false;
  for (std::string_view rest = header.substr(equals + 1);;) {
    const std::size_t comma = rest.find(',');
    const std::string_view spec = platform::trimmedWhitespace(rest.substr(0, comma));
    // Empty elements of the list are allowed and stand for nothing.
    if (!spec.empty()) {
      const std::size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return whole;
      const auto first = numberOf(spec.substr(0, dash));
      const auto last = numberOf(spec.substr(dash + 1));
      if (first && last && *first > *last) return whole;
      if (!first && (!last || !spec.substr(0, dash).empty())) return whole;
      if (first && !last && dash + 1 != spec.size()) return whole;
      any = true;
      if (!first) {
        // The last N bytes; none of an empty file, and "-0" asks for nothing.
        if (*last > 0 && length > 0)
          ranges.emplace_back(length - std::min(*last, length), length - 1);
      } else if (*first < length) {
        ranges.emplace_back(*first, std::min(last.value_or(kBeyondAnyFile), length - 1));
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!any) return whole;
  if (ranges.empty()) return {RangeAnswer::Kind::Unsatisfiable, {}};
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged{ranges.front()};
  for (auto it = ranges.begin() + 1; it != ranges.end(); ++it) {
    auto& back = merged.back();
    // Both lie within the file: back.second + 1 cannot overflow.
    if (it->first <= back.second + 1) {
      back.second = std::max(back.second, it->second);
    } else {
      merged.push_back(*it);
    }
  }
  if (merged.size() > maximumRanges) return whole;
  return {RangeAnswer::Kind::Ranges, std::move(merged)};
}

}  // namespace devserver
