#pragma once

#include <regex.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"

// Options of TBXRegex (bits).
enum : std::uint32_t {
  kTBXRegexOptionIgnoreCase = 1,
  // The line feed is an ordinary character: "." matches it and "^", "$" match only at the ends.
  kTBXRegexOptionSupressNewlineSupport = 2,
};

inline constexpr const char* kTBXRegexErrorDomain = "viz.toolbox.RegexDomain";
inline constexpr std::int64_t kTBXRegexPatternParseFailedError = -100;
inline constexpr const char* kTBXRegexPatternErrorPattern = "pattern";
inline constexpr const char* kTBXRegexPatternErrorErrorString = "patternError";

class TBXRegexEnumerator;

// A POSIX extended regular expression run over the UTF-8 bytes of strings; offsets are byte
// offsets.
class TBXRegex : public std::enable_shared_from_this<TBXRegex> {
 public:
  // Null for an empty pattern (error cleared) or one that does not compile (error -100 with the
  // pattern and the library's message).
  static std::shared_ptr<TBXRegex> regexWithPattern(std::string_view pattern,
                                                    std::uint32_t options = 0,
                                                    platform::OptionalError* error = nullptr);
  ~TBXRegex();
  TBXRegex(const TBXRegex&) = delete;
  TBXRegex& operator=(const TBXRegex&) = delete;

  // Each of $ ( ) * + . ? [ \ ^ { | behind a backslash.
  static std::string escapedPatternForString(std::string_view text);

  std::size_t subPatternCount() const { return regexData_.re_nsub; }
  // Whether the whole string matches.
  bool matchesString(std::string_view text) const;
  // On a whole-string match: the whole match, then each sub-pattern (null when it took no part).
  std::optional<std::vector<std::optional<std::string>>> subPatternsOfString(
      std::string_view text) const;
  std::optional<std::string> firstSubStringMatchedInString(std::string_view text) const;
  bool matchesSubStringInString(std::string_view text) const;

  // Matching and non-matching stretches in turn / matches only.
  std::shared_ptr<TBXRegexEnumerator> segmentEnumeratorForString(std::string_view text);
  std::shared_ptr<TBXRegexEnumerator> matchSegmentEnumeratorForString(std::string_view text);

  // Each match replaced by the replacement, in which a backslash and a number stand for that
  // sub-pattern of the match; an empty replacement removes matches.
  std::string stringByReplacingMatchesInString(std::string_view text,
                                               std::string_view replacement);

  std::string errorMessage(int errorCode) const;
  // Runs over the bytes from pmatch[0].rm_so to pmatch[0].rm_eo of utf8, which is taken as the
  // start of the string; false for a missing string or no match.
  bool runRegexOnUTF8(const char* utf8, std::size_t nmatch, regmatch_t* pmatch, int flags) const;

  std::string description() const;

 private:
  TBXRegex(std::string pattern, std::uint32_t options) : pattern_(std::move(pattern)), options_(options) {}
  // The first match's ranges within the whole text (size sub-pattern count + 1), if any.
  std::optional<std::vector<regmatch_t>> firstMatch(std::string_view text) const;

  std::string pattern_;
  std::uint32_t options_;
  regex_t regexData_{};
  bool compiled_ = false;
};

// One stretch of an enumerated string: a match with its sub-patterns, or the text between.
class TBXRegexStringSegment {
 public:
  // A pair of byte offsets; -1, -1 for a sub-pattern that took no part.
  struct Range {
    std::int64_t start;
    std::int64_t end;
  };
  TBXRegexStringSegment(std::shared_ptr<const std::string> utf8StrBuf,
                        std::vector<Range> regMatches, std::size_t numRegMatches, bool isMatch)
      : utf8StrBuf_(std::move(utf8StrBuf)),
        regMatches_(std::move(regMatches)),
        numRegMatches_(numRegMatches),
        isMatch_(isMatch) {}

  bool isMatch() const { return isMatch_; }
  std::string string() const { return subPatternString(0).value_or(std::string()); }
  // Null past the sub-pattern count or for a sub-pattern that took no part.
  std::optional<std::string> subPatternString(std::size_t index) const;

 private:
  std::shared_ptr<const std::string> utf8StrBuf_;
  std::vector<Range> regMatches_;
  std::size_t numRegMatches_;
  bool isMatch_;
};

// Walks a string's matches (and, with all segments, the stretches between them). Every
// enumeration ends: after a match of no length the search goes on one character further.
class TBXRegexEnumerator {
 public:
  TBXRegexEnumerator(std::shared_ptr<TBXRegex> regex, std::shared_ptr<const std::string> utf8,
                     bool allSegments)
      : regex_(std::move(regex)), utf8StrBuf_(std::move(utf8)), allSegments_(allSegments) {}

  // "^" may match at the start of every search, not only at the start of the string.
  void treatStartOfNewSegmentAsBeginningOfString(bool flag) {
    treatStartOfNewSegmentAsBeginningOfString_ = flag;
  }
  // Null at the end.
  std::shared_ptr<TBXRegexStringSegment> nextObject();
  std::vector<std::shared_ptr<TBXRegexStringSegment>> allObjects();
  std::string description() const;

 private:
  std::shared_ptr<TBXRegexStringSegment> segment(std::vector<TBXRegexStringSegment::Range> ranges,
                                                 bool isMatch) const;
  std::shared_ptr<TBXRegexStringSegment> nonMatch(std::int64_t start, std::int64_t end) const;

  std::shared_ptr<TBXRegex> regex_;
  std::shared_ptr<const std::string> utf8StrBuf_;
  bool allSegments_;
  bool treatStartOfNewSegmentAsBeginningOfString_ = false;
  // Where the next segment starts.
  std::int64_t curParseIndex_ = 0;
  // Where the next search starts: one character past curParseIndex_ after a match of no length.
  std::int64_t searchIndex_ = 0;
  std::optional<std::vector<TBXRegexStringSegment::Range>> savedRegMatches_;
};

// The same services with the string as subject and default options.
bool tbx_matchesPattern(std::string_view text, std::string_view pattern);
std::optional<std::vector<std::optional<std::string>>> tbx_subPatternsOfPattern(
    std::string_view text, std::string_view pattern);
std::optional<std::string> tbx_firstSubStringMatchedByPattern(std::string_view text,
                                                              std::string_view pattern);
bool tbx_subStringMatchesPattern(std::string_view text, std::string_view pattern);
std::vector<std::string> tbx_allSubstringsMatchedByPattern(std::string_view text,
                                                           std::string_view pattern);
std::shared_ptr<TBXRegexEnumerator> tbx_segmentEnumeratorForPattern(std::string_view text,
                                                                    std::string_view pattern);
std::shared_ptr<TBXRegexEnumerator> tbx_matchSegmentEnumeratorForPattern(std::string_view text,
                                                                         std::string_view pattern);
std::optional<std::string> tbx_stringByReplacingMatchesOfPattern(std::string_view text,
                                                                 std::string_view pattern,
                                                                 std::string_view replacement);
