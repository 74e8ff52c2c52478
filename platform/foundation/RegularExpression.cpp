/*
 * Wraps ICU regular expressions behind UTF-8 strings and Result errors. compile() checks and
 * converts the pattern once and keeps the ICU object; firstMatch() then builds a new matcher on
 * each call, applies the limits and the progress callback, and copies the groups out as UTF-8.
 * matches() reduces that answer to a bool.
 */
#include "platform/foundation/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/foundation/UTF8.h"

namespace platform {

// Owns the ICU pattern. A matcher refers to it without owning it, so it must outlive every matcher
// made from it.
struct RegularExpression::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

Error regexError(std::int64_t code, const std::string& message) {
  return Error::withDescription(RegularExpression::kErrorDomain, code, message);
}

// The engine's steps between two calls of its match callback.
constexpr std::int64_t kStepsPerMatchCallback = 10'000;

// The callbacks of the matcher, reporting to Options::progress.
UBool U_CALLCONV stepsTaken(const void* context, int32_t) {
  // The context must point to exactly this std::function type, as firstMatch() passes it. The
  // amounts reported are increments, not totals, and returning false makes ICU stop the search.
  const auto& progress = *static_cast<const std::function<bool(std::int64_t)>*>(context);
  return progress(kStepsPerMatchCallback);
}

UBool U_CALLCONV positionTaken(const void* context, int64_t) {
  const auto& progress = *static_cast<const std::function<bool(std::int64_t)>*>(context);
  return progress(1);
}

}  // namespace

Result<RegularExpression> RegularExpression::compile(std::string_view pattern, Options options) {
  // Checked before converting, because fromUTF8 replaces malformed bytes with U+FFFD and a
  // different pattern would be compiled.
  if (!isValidUTF8(pattern)) return regexError(kInvalidPatternError, "The pattern is not UTF-8");
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), pattern.size())),
      options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !compiled->pattern) {
    return regexError(kInvalidPatternError, std::string("Invalid pattern: ") + u_errorName(status));
  }
  return RegularExpression(std::string(pattern), options, std::move(compiled));
}

Result<std::optional<RegularExpression::Match>> RegularExpression::firstMatch(
    std::string_view text) const {
  if (!isValidUTF8(text)) return regexError(kInvalidTextError, "The text is not UTF-8");
  UErrorCode status = U_ZERO_ERROR;
  // The matcher keeps a reference to this string, so it must be a named local declared before the
  // matcher and thus destroyed after it.
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return regexError(kMatchError, u_errorName(status));
  // ICU calls do nothing once status holds a failure, so one check after the setters covers them
  // all.
  matcher->setTimeLimit(options_.timeLimit, status);
  matcher->setStackLimit(options_.stackLimit, status);
  if (options_.progress) {
    matcher->setMatchCallback(stepsTaken, &options_.progress, status);
    matcher->setFindProgressCallback(positionTaken, &options_.progress, status);
  }
  if (U_FAILURE(status)) return regexError(kMatchError, u_errorName(status));

  const bool found = matcher->find(status);
  // These come before the test of found, since find() also returns false on an error and a stopped
  // search would pass for no match. The specific codes precede U_FAILURE, which is true for them
  // too.
  if (status == U_REGEX_TIME_OUT) return regexError(kTimeLimitError, "Time limit exceeded");
  if (status == U_REGEX_STACK_OVERFLOW) return regexError(kStackLimitError, "Stack limit exceeded");
  if (status == U_REGEX_STOPPED_BY_CALLER) return regexError(kStoppedError, "Stopped");
  if (U_FAILURE(status)) return regexError(kMatchError, u_errorName(status));
  if (!found) return std::optional<Match>{};

  Match match;
  // groupCount() leaves out group 0, the whole match, hence <=. For (a)|(b) on "b" the groups are
  // "b", nothing, "b": a negative start marks a group that took no part, unlike one that matched
  // empty text.
  for (std::int32_t group = 0; group <= matcher->groupCount(); ++group) {
    const std::int32_t start = matcher->start(group, status);
    if (U_FAILURE(status)) return regexError(kMatchError, u_errorName(status));
    if (start < 0) {
      match.groups.emplace_back();
      continue;
    }
    std::string groupText;
    input.tempSubStringBetween(start, matcher->end(group, status)).toUTF8String(groupText);
    match.groups.emplace_back(std::move(groupText));
  }
  return std::optional<Match>{std::move(match)};
}

// True when the pattern is found anywhere in the text, so b matches "abc". A search that failed is
// passed on as an error, never as false.
Result<bool> RegularExpression::matches(std::string_view text) const {
  auto match = firstMatch(text);
  if (!match.ok()) return match.error();
  return match.value().has_value();
}

}  // namespace platform
