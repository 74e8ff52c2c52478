/*
 * Wraps POSIX regcomp and regexec and builds matching, enumeration and replacement on them.
 * regexWithPattern compiles the pattern once, and searches then go through runRegexOnUTF8, which
 * takes its bounds from the first match slot. An enumerator holds the position of a walk and keeps
 * the regex and a copy of the text alive; its segments share that copy. Replacement combines two
 * walks, one over the replacement for its references and one over the text for its matches. The
 * free functions at the end compile their pattern anew on each call.
 */
#include "toolbox/TBXRegex.h"

#include <cstdio>
#include <cstdlib>

#include "platform/foundation/UTF8.h"

namespace {

constexpr std::string_view kSpecialCharacters = "$()*+.?[\\^{|";

// A backslash and decimal digits, after the start or a character other than a backslash and
// any number of backslash pairs: group 1 is what precedes the reference, group 5 its number.
constexpr const char* kBackReferencePattern = R"(((^|[^\\])(\\\\)*)(\\([0-9]+)))";

}  // namespace

std::shared_ptr<TBXRegex> TBXRegex::regexWithPattern(std::string_view pattern,
                                                     std::uint32_t options,
                                                     platform::OptionalError* error) {
  // Cleared first, so that a null result without an error means an empty pattern and one with an
  // error means a failed compile.
  if (error) error->reset();
  if (pattern.empty()) return nullptr;
  // The private constructor rules out make_shared. The regex must still be owned by a shared_ptr,
  // because the enumerator methods call shared_from_this.
  std::shared_ptr<TBXRegex> regex(new TBXRegex(std::string(pattern), options));
  int flags = REG_EXTENDED;
  if (options & kTBXRegexOptionIgnoreCase) flags |= REG_ICASE;
  // Newline support is the default: "." and negated brackets then stop at a line feed, and "^" and
  // "$" also match at line boundaries.
  if (!(options & kTBXRegexOptionSupressNewlineSupport)) flags |= REG_NEWLINE;
  int status = ::regcomp(&regex->regexData_, regex->pattern_.c_str(), flags);
  if (status != 0) {
    // The message has to be fetched before regexData_ is cleared, since regerror is given the same
    // structure.
    std::string message = regex->errorMessage(status);
    regex->regexData_ = {};
    if (error)
      *error = platform::Error(kTBXRegexErrorDomain, kTBXRegexPatternParseFailedError,
                               platform::Value::map({{kTBXRegexPatternErrorPattern, regex->pattern_},
                                                     {kTBXRegexPatternErrorErrorString, message}}));
    return nullptr;
  }
  regex->compiled_ = true;
  return regex;
}

TBXRegex::~TBXRegex() {
  // regfree may only be given what regcomp filled successfully; after a failed compile compiled_
  // is still false.
  if (compiled_) ::regfree(&regexData_);
}

// "]" and "}" are left alone because they are ordinary once the opening character is escaped:
// "[a]" becomes "\[a]".
std::string TBXRegex::escapedPatternForString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpecialCharacters.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string TBXRegex::errorMessage(int errorCode) const {
  char buffer[512];
  // regerror cuts the message to fit and ends it with a zero byte, so a message of more than 511
  // bytes is shortened rather than overrunning the buffer.
  std::size_t length = ::regerror(errorCode, &regexData_, buffer, sizeof buffer);
  if (length == 0) return "internal error";
  return buffer;
}

bool TBXRegex::runRegexOnUTF8(const char* utf8, std::size_t nmatch, regmatch_t* pmatch,
                              int flags) const {
  // An empty string_view may carry a null pointer; such a text counts as no match, even for a
  // pattern that could match nothing.
  if (!utf8) return false;
  // REG_STARTEND makes regexec read the range from pmatch[0], so the text needs no terminating
  // zero and pmatch must have at least one slot, filled in beforehand. Any non-zero status, not
  // just REG_NOMATCH, comes back as false.
  return ::regexec(&regexData_, utf8, nmatch, pmatch, flags | REG_STARTEND) == 0;
}

std::optional<std::vector<regmatch_t>> TBXRegex::firstMatch(std::string_view text) const {
  // Slot 0 is for the whole match, hence one more than the sub-patterns. It carries the search
  // bounds in and the match out.
  std::vector<regmatch_t> matches(subPatternCount() + 1);
  matches[0].rm_so = 0;
  matches[0].rm_eo = static_cast<regoff_t>(text.size());
  if (!runRegexOnUTF8(text.data(), matches.size(), matches.data(), 0)) return std::nullopt;
  return matches;
}

// Checking the first match is enough: POSIX picks the leftmost match and, there, the longest.
// "a|ab" on "ab" gives 0 to 2 and passes, while "b" on "ab" gives 1 to 2 and fails.
bool TBXRegex::matchesString(std::string_view text) const {
  auto match = firstMatch(text);
  return match && (*match)[0].rm_so == 0 &&
         static_cast<std::size_t>((*match)[0].rm_eo) == text.size();
}

std::optional<std::vector<std::optional<std::string>>> TBXRegex::subPatternsOfString(
    std::string_view text) const {
  auto match = firstMatch(text);
  if (!match || (*match)[0].rm_so != 0 || static_cast<std::size_t>((*match)[0].rm_eo) != text.size())
    return std::nullopt;
  std::vector<std::optional<std::string>> out;
  for (const regmatch_t& range : *match) {
    // A group that took no part has offset -1 and becomes null; one that matched nothing becomes
    // an empty string.
    if (range.rm_so < 0)
      out.emplace_back(std::nullopt);
    else
      out.emplace_back(std::string(text.substr(range.rm_so, range.rm_eo - range.rm_so)));
  }
  return out;
}

std::optional<std::string> TBXRegex::firstSubStringMatchedInString(std::string_view text) const {
  auto match = firstMatch(text);
  if (!match) return std::nullopt;
  return std::string(text.substr((*match)[0].rm_so, (*match)[0].rm_eo - (*match)[0].rm_so));
}

bool TBXRegex::matchesSubStringInString(std::string_view text) const {
  return firstMatch(text).has_value();
}

// The text is copied, so the enumerator and its segments may outlive the caller's view.
std::shared_ptr<TBXRegexEnumerator> TBXRegex::segmentEnumeratorForString(std::string_view text) {
  return std::make_shared<TBXRegexEnumerator>(
      shared_from_this(), std::make_shared<const std::string>(text), true);
}

std::shared_ptr<TBXRegexEnumerator> TBXRegex::matchSegmentEnumeratorForString(
    std::string_view text) {
  return std::make_shared<TBXRegexEnumerator>(
      shared_from_this(), std::make_shared<const std::string>(text), false);
}

// Splits the replacement once into literal pieces and references, then reuses the pieces for each
// match. With "(b)(c)" on "abcd" and the replacement "\2\1", the segments are "a", "bc" and "d",
// and "bc" turns into "c" followed by "b", giving "acbd".
std::string TBXRegex::stringByReplacingMatchesInString(std::string_view text,
                                                       std::string_view replacement) {
  std::vector<std::shared_ptr<TBXRegexStringSegment>> pieces;
  if (!replacement.empty()) {
    // Built on the first call with a non-empty replacement and shared by later calls.
    static const auto references =
        regexWithPattern(kBackReferencePattern, kTBXRegexOptionSupressNewlineSupport);
    auto enumerator = references->segmentEnumeratorForString(replacement);
    // Needed for references that touch: in "\2\1" the first match uses up the "2", so nothing is
    // left to precede "\1" unless "^" holds again at that point.
    enumerator->treatStartOfNewSegmentAsBeginningOfString(true);
    pieces = enumerator->allObjects();
  }
  std::string out;
  auto segments = segmentEnumeratorForString(text);
  while (auto segment = segments->nextObject()) {
    if (!segment->isMatch()) {
      out += segment->string();
      continue;
    }
    for (const auto& piece : pieces) {
      if (!piece->isMatch()) {
        out += piece->string();
        continue;
      }
      // The match took in the character before the reference and any backslash pairs, so they are
      // put back unchanged; for "<\7" this is the "<".
      out += piece->subPatternString(1).value_or(std::string());
      std::string number = piece->subPatternString(5).value_or(std::string());
      char* end = nullptr;
      unsigned long index = std::strtoul(number.c_str(), &end, 10);
      // Number 0 is the whole match. A number beyond the sub-patterns, or a group that took no
      // part, adds nothing. All digits count, so "\12" means group 12, not group 1 and a "2".
      if (auto value = segment->subPatternString(index)) out += *value;
    }
  }
  return out;
}

std::string TBXRegex::description() const {
  std::string text = "{(TBXRegex " + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                     ") pattern=\"" + pattern_ + "\", subPatterns=" +
                     std::to_string(subPatternCount()) + ", options=(";
  if (options_ & kTBXRegexOptionIgnoreCase) text += " IgnoreCase";
  if (options_ & kTBXRegexOptionSupressNewlineSupport) text += " NoNewlineSupport";
  if (options_ == 0) text += " None(Default)";
  return text + " ) }";
}

// MARK: Segments

std::optional<std::string> TBXRegexStringSegment::subPatternString(std::size_t index) const {
  // numRegMatches_ counts sub-patterns without the whole match, so an index equal to it is still
  // valid.
  if (index > numRegMatches_ || index >= regMatches_.size()) return std::nullopt;
  const Range& range = regMatches_[index];
  if (range.start < 0 || range.end < range.start) return std::nullopt;
  return utf8StrBuf_->substr(static_cast<std::size_t>(range.start),
                             static_cast<std::size_t>(range.end - range.start));
}

// MARK: Enumerator

std::shared_ptr<TBXRegexStringSegment> TBXRegexEnumerator::segment(
    std::vector<TBXRegexStringSegment::Range> ranges, bool isMatch) const {
  return std::make_shared<TBXRegexStringSegment>(utf8StrBuf_, std::move(ranges),
                                                 regex_->subPatternCount(), isMatch);
}

std::shared_ptr<TBXRegexStringSegment> TBXRegexEnumerator::nonMatch(std::int64_t start,
                                                                    std::int64_t end) const {
  // Only slot 0 is set: string() returns the stretch, while its sub-patterns read as null.
  std::vector<TBXRegexStringSegment::Range> ranges(regex_->subPatternCount() + 1, {-1, -1});
  ranges[0] = {start, end};
  return segment(std::move(ranges), false);
}

// Returns one segment per call. When text lies before a match and all segments are wanted, that
// text is returned first and the match is held for the next call.
std::shared_ptr<TBXRegexStringSegment> TBXRegexEnumerator::nextObject() {
  // This has to come before the end check: curParseIndex_ already lies behind the held match, so a
  // match at the end of the text would be lost otherwise.
  if (savedRegMatches_) {
    auto held = segment(std::move(*savedRegMatches_), true);
    savedRegMatches_.reset();
    return held;
  }
  const auto length = static_cast<std::int64_t>(utf8StrBuf_->size());
  // An empty text ends here without a search, so even "x*" yields no segment for it.
  if (curParseIndex_ >= length) return nullptr;

  // The search runs over the whole subject from the search index, so the anchors see the
  // character before it (a "^" matches after a line feed, not after anything else). Only when a
  // new segment counts as the beginning of the string does the subject start at the index.
  const std::int64_t origin = treatStartOfNewSegmentAsBeginningOfString_ ? searchIndex_ : 0;
  std::vector<regmatch_t> matches(regex_->subPatternCount() + 1);
  matches[0].rm_so = static_cast<regoff_t>(searchIndex_ - origin);
  matches[0].rm_eo = static_cast<regoff_t>(length - origin);
  bool found = searchIndex_ <= length && regex_->runRegexOnUTF8(utf8StrBuf_->data() + origin,
                                                                matches.size(), matches.data(), 0);
  // The rest of the text is the last segment, or is dropped when only matches are wanted. Both
  // indices move to the end, so later calls return null.
  if (!found) {
    std::int64_t start = curParseIndex_;
    curParseIndex_ = searchIndex_ = length;
    return allSegments_ ? nonMatch(start, length) : nullptr;
  }

  std::vector<TBXRegexStringSegment::Range> ranges;
  for (const regmatch_t& m : matches)
    ranges.push_back(m.rm_so < 0
                         ? TBXRegexStringSegment::Range{-1, -1}
                         : TBXRegexStringSegment::Range{origin + m.rm_so, origin + m.rm_eo});
  std::int64_t matchStart = ranges[0].start;
  std::int64_t matchEnd = ranges[0].end;
  std::int64_t segmentStart = curParseIndex_;
  curParseIndex_ = searchIndex_ = matchEnd;
  if (matchStart == matchEnd) {
    // A match of no length: the next search starts one character on, so the walk ends.
    char32_t point = 0;
    // Steps over a whole UTF-8 character, so that the next search does not start inside one: after
    // an empty match at 0 in front of a two-byte character it starts at 2. curParseIndex_ stays at
    // 0, so the skipped character still shows up in a later segment.
    std::size_t step = platform::decodeUTF8(
        std::string_view(*utf8StrBuf_).substr(static_cast<std::size_t>(matchEnd)), point);
    searchIndex_ = matchEnd + static_cast<std::int64_t>(step == 0 ? 1 : step);
  }
  // Matches that touch have no text between them, and no empty segment is made for it.
  if (allSegments_ && matchStart > segmentStart) {
    savedRegMatches_ = std::move(ranges);
    return nonMatch(segmentStart, matchStart);
  }
  return segment(std::move(ranges), true);
}

std::vector<std::shared_ptr<TBXRegexStringSegment>> TBXRegexEnumerator::allObjects() {
  std::vector<std::shared_ptr<TBXRegexStringSegment>> out;
  while (auto next = nextObject()) out.push_back(std::move(next));
  return out;
}

std::string TBXRegexEnumerator::description() const {
  return "{(TBXRegexEnumerator " + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
         ") regex=\"" + regex_->description() + "\", allSegments=" +
         (allSegments_ ? "YES" : "NO") + ", buffer=\"" + utf8StrBuf_->substr(0, 20) + "...\" }";
}

// MARK: String additions

bool tbx_matchesPattern(std::string_view text, std::string_view pattern) {
  // An empty or invalid pattern gives the same false as a text that does not match.
  auto regex = TBXRegex::regexWithPattern(pattern);
  return regex && regex->matchesString(text);
}

std::optional<std::vector<std::optional<std::string>>> tbx_subPatternsOfPattern(
    std::string_view text, std::string_view pattern) {
  auto regex = TBXRegex::regexWithPattern(pattern);
  return regex ? regex->subPatternsOfString(text) : std::nullopt;
}

std::optional<std::string> tbx_firstSubStringMatchedByPattern(std::string_view text,
                                                              std::string_view pattern) {
  auto regex = TBXRegex::regexWithPattern(pattern);
  return regex ? regex->firstSubStringMatchedInString(text) : std::nullopt;
}

bool tbx_subStringMatchesPattern(std::string_view text, std::string_view pattern) {
  auto regex = TBXRegex::regexWithPattern(pattern);
  return regex && regex->matchesSubStringInString(text);
}

std::vector<std::string> tbx_allSubstringsMatchedByPattern(std::string_view text,
                                                           std::string_view pattern) {
  std::vector<std::string> out;
  // An unusable pattern gives no enumerator and thus an empty list.
  if (auto enumerator = tbx_matchSegmentEnumeratorForPattern(text, pattern))
    while (auto segment = enumerator->nextObject()) out.push_back(segment->string());
  return out;
}

std::shared_ptr<TBXRegexEnumerator> tbx_segmentEnumeratorForPattern(std::string_view text,
                                                                    std::string_view pattern) {
  auto regex = TBXRegex::regexWithPattern(pattern);
  // The local regex may go out of scope here, since the enumerator holds its own reference.
  return regex ? regex->segmentEnumeratorForString(text) : nullptr;
}

std::shared_ptr<TBXRegexEnumerator> tbx_matchSegmentEnumeratorForPattern(std::string_view text,
                                                                         std::string_view pattern) {
  auto regex = TBXRegex::regexWithPattern(pattern);
  return regex ? regex->matchSegmentEnumeratorForString(text) : nullptr;
}

std::optional<std::string> tbx_stringByReplacingMatchesOfPattern(std::string_view text,
                                                                 std::string_view pattern,
                                                                 std::string_view replacement) {
  auto regex = TBXRegex::regexWithPattern(pattern);
  // Null marks an unusable pattern; a text without a match comes back unchanged instead.
  if (!regex) return std::nullopt;
  return regex->stringByReplacingMatchesInString(text, replacement);
}
