/*
 * Builds multipart bodies from parts and cuts such bodies back into parts. On the way out,
 * boundary() picks a marker by searching the parts, generateDataArray lays out the blocks and
 * their length, and the stream and dispatch data forms wrap those same blocks. On the way in,
 * MIMEPartsWithBoundary finds the markers and cuts the stretches between them. Both directions
 * rest on searchData, which finds a needle even where it is split over several ranges. The chosen
 * boundary and the seed are kept in the document, and adding a part or seeding drops the boundary.
 */
#include "toolbox/TBXMIMEDocument.h"

#include <stdlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/foundation/Check.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"
#include "toolbox/TBXClassLookup.h"
#include "toolbox/TBXGatherInputStream.h"

using platform::Data;
using platform::DispatchData;

namespace {

constexpr const char* kBoundaryStem = "END_OF_PART";
// Candidates checked before the unchecked last-resort boundary.
constexpr int kBoundaryCandidates = 10;

// Eight zero-padded digits plus the terminator fill the nine bytes exactly: 1 gives "00000001".
std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIx32, value);
  return text;
}

std::string pointerText(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// Goes through searchData, so a match split over two ranges counts. An empty needle is never
// found.
bool containsInData(const DispatchData& data, const std::uint8_t* bytes, std::size_t length) {
  std::vector<std::uint64_t> offsets;
  TBXMIMEDocument::searchData(data, bytes, length, &offsets);
  return !offsets.empty();
}

}  // namespace

// Jumps with memchr to each place where the needle's first byte occurs and compares from there.
// Near the end it compares only the bytes that are left, so "abc" in "xxab" gives length 2 at
// offset 2. A result shorter than the needle therefore means that the match touches the end of the
// haystack, which searchData relies on.
std::size_t TBXFindBytes(const std::uint8_t* needle, std::size_t needleLength,
                         const std::uint8_t* haystack, std::size_t haystackLength,
                         std::size_t* foundOffset) {
  // Written before the search, so a caller reads 0 and not an old value when nothing is found.
  if (foundOffset) *foundOffset = 0;
  if (needleLength == 0 || haystackLength == 0) return 0;
  std::size_t position = 0;
  while (position < haystackLength) {
    const void* hit = std::memchr(haystack + position, needle[0], haystackLength - position);
    if (!hit) return 0;
    position = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - haystack);
    std::size_t compared = std::min(haystackLength - position, needleLength);
    if (std::memcmp(haystack + position, needle, compared) == 0) {
      if (foundOffset) *foundOffset = position;
      return compared;
    }
    // Steps on by one byte only, since the real match may begin inside the stretch that just
    // failed.
    ++position;
  }
  return 0;
}

// --- part ---

TBXMIMEDocumentPart::TBXMIMEDocumentPart(std::optional<Headers> headers,
                                         std::optional<DispatchData> body)
    : headers_(std::move(headers)), body_(std::move(body)) {}

std::shared_ptr<TBXMIMEDocumentPart> TBXMIMEDocumentPart::partWithHeaders(
    std::optional<Headers> headers, std::optional<DispatchData> body) {
  return std::make_shared<TBXMIMEDocumentPart>(std::move(headers), std::move(body));
}

// The cache cannot go stale because the headers do not change after construction. It is filled
// from a const method without a lock, so even reading methods such as length() must stay on one
// thread. Absent headers still give a block, the bare "\r\n".
const Data& TBXMIMEDocumentPart::headerData() const {
  if (!headerData_) headerData_ = TBXMIMEDocument::dataWithHeaders(headers_);
  return *headerData_;
}

std::uint64_t TBXMIMEDocumentPart::length() const {
  return headerData().size() + (body_ ? body_->size() : 0);
}

// Header block and body are searched separately. The block ends with "\r\n", so a needle without a
// line end, like the boundaries made here, cannot lie across the two.
bool TBXMIMEDocumentPart::containsBytes(const std::uint8_t* bytes, std::size_t length) const {
  return containsInData(DispatchData(headerData()), bytes, length) ||
         (body_ && containsInData(*body_, bytes, length));
}

std::string TBXMIMEDocumentPart::description() const {
  return "TBXMIMEDocumentPart " + pointerText(this) + " (headers " +
         std::to_string(headers_ ? headers_->size() : 0) + " keys, body " +
         std::to_string(body_ ? body_->size() : 0) + " bytes)";
}

// The cached header block is left out, so a part that has been measured still equals one that has
// not. Absent headers differ from an empty map.
bool operator==(const TBXMIMEDocumentPart& a, const TBXMIMEDocumentPart& b) {
  return &a == &b || (a.headers_ == b.headers_ && a.body_ == b.body_);
}

// --- document ---

std::unique_ptr<TBXMIMEDocument> TBXMIMEDocument::MIMEDocument() {
  return std::make_unique<TBXMIMEDocument>();
}

void TBXMIMEDocument::addPartWithHeaders(std::optional<TBXMIMEDocumentPart::Headers> headers,
                                         std::optional<DispatchData> body) {
  parts_.push_back(TBXMIMEDocumentPart::partWithHeaders(std::move(headers), std::move(body)));
  // The old boundary may occur in the new part, so it is chosen again on next use. This also drops
  // one set by the caller.
  boundary_.reset();
}

void TBXMIMEDocument::seedRandomWith(std::uint32_t seed) {
  randomSeed_ = seed;
  boundary_.reset();
}

// With a seed, the draws simply count up from it: seed 1 gives 1, 2, 3. Should the counter wrap
// round to 0, later draws come from the system source.
std::uint32_t TBXMIMEDocument::random() {
  if (randomSeed_ == 0) return arc4random();
  return randomSeed_++;
}

// Tries the bare stem first, then the stem with a drawn suffix, until no part contains the
// candidate. Each try searches all headers and bodies, which is why the result is kept.
const std::string& TBXMIMEDocument::boundary() {
  if (boundary_) return *boundary_;
  std::string candidate = kBoundaryStem;
  for (int tries = 1;; ++tries) {
    // Taken anew in each round, because assigning the candidate below may move its characters.
    auto bytes = reinterpret_cast<const std::uint8_t*>(candidate.data());
    bool collides = std::any_of(parts_.begin(), parts_.end(), [&](const auto& part) {
      return part->containsBytes(bytes, candidate.size());
    });
    if (!collides) break;
    candidate = std::string(kBoundaryStem) + "_" + hex8(random());
    if (tries == kBoundaryCandidates) {
      // The drawn candidate is dropped: ten in a row collided, so the boundary is made of two
      // further draws and a word of its own, unchecked.
      std::string first = hex8(random());
      // The first draw has its own statement since the operands of + may be evaluated in either
      // order, and a seeded document must give the same text each time. With seed 1, draws 1 to 9
      // are tried, 10 is dropped, and 11 and 12 give "0000000b_lastresort_0000000c".
      candidate = first + "_lastresort_" + hex8(random());
      break;
    }
  }
  boundary_ = std::move(candidate);
  return *boundary_;
}

// Without `blocks` it only adds up sizes and converts no body, which makes it the cheap way to
// learn the length and the boundary.
void TBXMIMEDocument::generateDataArray(std::vector<Data>* blocks, std::uint64_t* length,
                                        std::string* boundaryOut) {
  const std::string& mark = boundary();
  // The leading line end closes the body before it, so bodies need none of their own and the
  // parser must take it off again.
  Data opening = Data::fromString("\r\n--" + mark + "\r\n");
  Data closing = Data::fromString("\r\n--" + mark + "--\r\n");
  std::uint64_t total = closing.size();
  for (const auto& part : parts_) {
    total += opening.size() + part->length();
    if (!blocks) continue;
    blocks->push_back(opening);
    blocks->push_back(part->headerData());
    // An absent body still adds an empty block, so a part is always three blocks: two parts and
    // the closing make seven.
    blocks->push_back(part->body() ? part->body()->toData() : Data());
  }
  if (blocks) blocks->push_back(closing);
  if (length) *length = total;
  if (boundaryOut) *boundaryOut = mark;
}

void TBXMIMEDocument::generateInputStream(std::shared_ptr<platform::net::InputStream>* stream,
                                          std::uint64_t* length, std::string* boundaryOut) {
  if (!stream) return generateDataArray(nullptr, length, boundaryOut);
  std::vector<Data> blocks;
  // Runs before the class is looked up, so length and boundary are set even when no stream can be
  // made.
  generateDataArray(&blocks, length, boundaryOut);
  if (!TBXClassFromPrefixedName("TBXGatherInputStream")) {
#ifndef NDEBUG
    platform::checkFailed("TBXGatherInputStream not available.", __FILE__, __LINE__);
#endif
    stream->reset();
    return;
  }
  *stream = TBXGatherInputStream::streamWithArray(std::move(blocks));
}

void TBXMIMEDocument::generateDispatchData(std::optional<DispatchData>* data, std::uint64_t* length,
                                           std::string* boundaryOut) {
  if (!data) return generateDataArray(nullptr, length, boundaryOut);
  std::vector<Data> blocks;
  generateDataArray(&blocks, length, boundaryOut);
  // Drops what the caller's value held before. It is set again below, as there is at least the
  // closing block.
  data->reset();
  for (Data& block : blocks) {
    // Each block becomes a piece of its own and is joined by concat, so the result can have many
    // ranges and readers must not expect one.
    DispatchData piece(std::move(block));
    *data = *data ? DispatchData::concat(**data, piece) : piece;
  }
}

std::string TBXMIMEDocument::description() const {
  return "TBXMIMEDocument " + pointerText(this) + " (" + std::to_string(parts_.size()) + " parts)";
}

Data TBXMIMEDocument::dataWithHeaders(const std::optional<TBXMIMEDocumentPart::Headers>& headers) {
  std::vector<const TBXMIMEDocumentPart::Headers::value_type*> sorted;
  if (headers)
    for (const auto& entry : *headers) sorted.push_back(&entry);
  // The map orders names by case, so "Z" comes before "a"; here "a" comes first. Names that differ
  // only in case compare equal and keep the map's order, which makes the output repeatable.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return platform::asciiLowercase(a->first) < platform::asciiLowercase(b->first);
  });
  std::string text;
  for (const auto* entry : sorted) text += entry->first + ": " + entry->second + "\r\n";
  text += "\r\n";
  return Data::fromString(text);
}

std::optional<TBXMIMEDocumentPart::Headers> TBXMIMEDocument::headersWithData(
    std::string_view data) {
  // One bad byte anywhere rejects the whole block, including headers before it. Empty data is
  // valid and gives an empty map.
  if (!platform::isValidUTF8(data)) return std::nullopt;
  TBXMIMEDocumentPart::Headers headers;
  auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
  auto skipSpace = [&](std::size_t i, bool lineEnds) {
    while (i < data.size() &&
           (data[i] == ' ' || data[i] == '\t' || (lineEnds && isLineEnd(data[i]))))
      ++i;
    return i;
  };
  std::size_t i = 0;
  while (true) {
    // Passes over any mix of line ends and blanks, so CRLF, a lone CR and a lone LF all separate
    // headers.
    i = skipSpace(i, true);
    std::size_t colon = data.find(':', i);
    if (colon == std::string_view::npos || colon == i) break;
    std::string name(data.substr(i, colon - i));
    // A value that is empty (the line ends after the colon) ends the block.
    i = skipSpace(colon + 1, false);
    std::size_t end = i;
    while (end < data.size() && !isLineEnd(data[end])) ++end;
    if (end == i) break;
    // A repeated name keeps its last value. Blanks at the end of a value stay in it.
    headers[name] = std::string(data.substr(i, end - i));
    i = end;
  }
  return headers;
}

// Walks the ranges in order and searches each one in place. Only an undecided tail is copied, into
// the carry, and joined with the start of the next range. Matches do not overlap, and a carry left
// after the last range is dropped without a record.
void TBXMIMEDocument::searchData(const DispatchData& data, const std::uint8_t* needle,
                                 std::size_t needleLength, std::vector<std::uint64_t>* offsets,
                                 std::vector<std::int64_t>* blockNumbers) {
  if (needleLength == 0) return;
  std::int64_t range = -1;
  // The last bytes of the ranges before (fewer than the needle's), from the first where a match
  // may still begin, with where they start and the range of each.
  std::string carry;
  std::uint64_t carryStart = 0;
  std::vector<std::int64_t> carryRanges;
  auto record = [&](std::uint64_t offset, std::int64_t block) {
    if (offsets) offsets->push_back(offset);
    if (blockNumbers) blockNumbers->push_back(block);
  };
  data.applyRanges([&](std::size_t start, const std::uint8_t* bytes, std::size_t size) {
    ++range;
    std::size_t position = 0;
    if (!carry.empty()) {
      // A match that begins in the carried bytes, the leftmost first.
      std::string joined = carry;
      // At least one byte of a match comes from the carry, so needleLength - 1 bytes of this range
      // are enough to complete it.
      joined.append(reinterpret_cast<const char*>(bytes), std::min(size, needleLength - 1));
      std::size_t i = 0;
      // Stops at the first match or where too few bytes remain for one. For "BOUNDARY", the carry
      // "BOUN" and the range "xARY" fail at 0, and at 1 only seven bytes remain, so "OUNxARY" is
      // carried on.
      for (; i < carry.size() && joined.size() - i >= needleLength; ++i) {
        if (std::memcmp(joined.data() + i, needle, needleLength) == 0) break;
      }
      if (i < carry.size() && joined.size() - i >= needleLength) {
        record(carryStart + i, carryRanges[i]);
        // The first byte after the match within this range: with "BOUN" carried and "DARYyy"
        // following, 0 + 8 - 4 = 4. The carry is shorter than the needle, so this is at least 1.
        position = i + needleLength - carry.size();
      } else if (i < carry.size()) {
        // This range is too short to decide: all of it is carried on with what is left.
        std::vector<std::int64_t> ranges(carryRanges.begin() + static_cast<std::ptrdiff_t>(i),
                                         carryRanges.end());
        // The added entries stand for this range's bytes. The joined text holds the whole range
        // here, as a range of needleLength - 1 bytes or more always allows a decision.
        ranges.resize(joined.size() - i, range);
        carryStart += i;
        carry = joined.substr(i);
        carryRanges = std::move(ranges);
        return true;
      }
      carry.clear();
      carryRanges.clear();
    }
    while (position < size) {
      std::size_t found = 0;
      std::size_t matched =
          TBXFindBytes(needle, needleLength, bytes + position, size - position, &found);
      if (matched == 0) break;
      if (matched < needleLength) {
        // The range ends with the needle's beginning: carried on to the next range.
        carry.assign(reinterpret_cast<const char*>(bytes + position + found), matched);
        carryStart = start + position + found;
        carryRanges.assign(matched, range);
        break;
      }
      record(start + position + found, range);
      // Continues behind the match, so "BOUNDARYBOUNDARY" gives 0 and 8.
      position += found + needleLength;
    }
    return true;
  });
}

// Data before the first boundary and after the last is ignored, and the last one found ends the
// final part.
std::optional<std::vector<std::shared_ptr<TBXMIMEDocumentPart>>>
TBXMIMEDocument::MIMEPartsWithBoundary(std::string_view boundary, const DispatchData& data) {
  std::vector<std::uint64_t> offsets;
  searchData(data, reinterpret_cast<const std::uint8_t*>(boundary.data()), boundary.size(),
             &offsets);
  if (offsets.size() < 2) return std::nullopt;
  static constexpr std::uint8_t kHeaderEnd[] = {'\r', '\n', '\r', '\n'};
  std::vector<std::shared_ptr<TBXMIMEDocumentPart>> parts;
  auto b = static_cast<std::int64_t>(boundary.size());
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    // Skips the boundary and its line end; the 4 below takes off the "\r\n--" before the next one.
    // In "\r\n--B\r\nx\r\n--B" the boundaries are at 4 and 12, so the stretch starts at 7 with
    // length 1.
    auto start = static_cast<std::int64_t>(offsets[i - 1]) + b + 2;
    // Signed on purpose: in "\r\n--B\r\n--B" the two share a line end and the length is 9 - 4 - 7
    // = -2, which the next line skips.
    std::int64_t length = static_cast<std::int64_t>(offsets[i]) - 4 - start;
    if (length < 2) continue;
    DispatchData stretch =
        data.subrange(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    Data opening = stretch.subrange(0, 2).toData();
    std::optional<TBXMIMEDocumentPart::Headers> headers;
    std::optional<DispatchData> body;
    if (opening.view() == "\r\n") {
      body = stretch.subrange(2, stretch.size() - 2);
    } else {
      std::vector<std::uint64_t> ends;
      searchData(stretch, kHeaderEnd, sizeof kHeaderEnd, &ends);
      if (!ends.empty()) {
        // The first empty line ends the headers; later ones belong to the body. The match lies
        // wholly inside the stretch, so h + 4 cannot exceed its size.
        auto h = static_cast<std::size_t>(ends.front());
        headers = headersWithData(stretch.subrange(0, h).toData().view());
        body = stretch.subrange(h + 4, stretch.size() - (h + 4));
      }
    }
    parts.push_back(TBXMIMEDocumentPart::partWithHeaders(std::move(headers), std::move(body)));
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}
