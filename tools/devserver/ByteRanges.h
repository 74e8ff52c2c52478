#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

// What a reply of `length` bytes answers to a request's "Range" header.
struct RangeAnswer {
  enum class Kind {
    // The whole file (200): no header, one that is no byte range set or holds an invalid range,
    // or more ranges than the reply's parts after merging.
    Whole,
    // The ranges (206), each {first, last} within the file, sorted and apart.
    Ranges,
    // None of the ranges lies within the file (416, "bytes */length").
    Unsatisfiable,
  };
  Kind kind = Kind::Whole;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

// Reads the header's byte ranges against the file's length: ends past the file are taken back to
// its last byte (numbers of any length, read as far as the file's length matters), a suffix
// ("-N") is the last N bytes, ranges that start past the file are left out, and overlapping or
// adjacent ones are merged, so that no reply is larger than the file and the framing of a few
// parts: more than `maximumRanges` after merging are answered with the whole file.
RangeAnswer answerRanges(std::string_view header, std::uint64_t length, std::size_t maximumRanges);

}  // namespace devserver
