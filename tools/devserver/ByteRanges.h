#pragma once

#include <httplib.h>

#include <cstddef>

namespace devserver {

// Parts a multipart range reply may have: each costs its framing.
inline constexpr std::size_t kMaximumRanges = 16;

// The byte ranges a request asks for, made fit to answer: overlapping and adjacent ones are
// merged (they are sorted by their start), suffix ranges ("-N") stand for the largest of them,
// and a set the reply could not send within the file and its framing (suffix and other ranges
// together, whose overlap only the file's length would tell, or more than `maximumRanges` after
// merging) is dropped, so the whole file is answered (200). Each range is {first, last}, -1
// where the request left it out, as the HTTP library parses them.
void fitRanges(httplib::Ranges& ranges, std::size_t maximumRanges = kMaximumRanges);

}  // namespace devserver
