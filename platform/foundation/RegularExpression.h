#pragma once

// Regular expressions in ICU syntax over UTF-8 text (the platform's regular-expression class).
//
// Patterns often come from outside (containers, server settings), so every match runs under a
// time limit and a backtracking-stack limit: a pattern that would backtrack for seconds or grow
// its stack without bound stops with an error instead of holding the thread.
//
// A compiled expression is immutable and may be used from several threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Result.h"

namespace platform {

class RegularExpression {
 public:
  static constexpr const char* kErrorDomain = "RegularExpressionErrorDomain";
  enum ErrorCode : std::int64_t {
    kInvalidPatternError = 1,
    kInvalidTextError = 2,
    kTimeLimitError = 3,
    kStackLimitError = 4,
    kMatchError = 5,
    kStoppedError = 6,
  };

  struct Options {
    bool caseInsensitive = false;
    // Match-engine steps (roughly milliseconds of work) and backtracking-stack bytes.
    std::int32_t timeLimit = 200;
    std::int32_t stackLimit = 1 << 20;
    // Called as a match runs, with the work done since the last call: each position the search
    // moves on to counts one, and the engine calls every few thousand of its steps with those
    // steps. Answering false stops the match with kStoppedError. Lets a caller charge the match
    // to a budget of its own as it runs.
    std::function<bool(std::int64_t work)> progress = nullptr;
  };

  // The first match: one entry per group, 0 being the whole match. A group that took no part in
  // the match has no text.
  struct Match {
    std::vector<std::optional<std::string>> groups;
  };

  // A pattern that does not compile, or is not UTF-8, gives kInvalidPatternError.
  static Result<RegularExpression> compile(std::string_view pattern, Options options);
  static Result<RegularExpression> compile(std::string_view pattern) {
    return compile(pattern, Options{});
  }

  // The first match anywhere in the text, or no match. Text that is not UTF-8, and a search that
  // hits a limit, give an error.
  Result<std::optional<Match>> firstMatch(std::string_view text) const;
  Result<bool> matches(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

 private:
  struct Compiled;
  RegularExpression(std::string pattern, Options options, std::shared_ptr<const Compiled> compiled)
      : pattern_(std::move(pattern)), options_(options), compiled_(std::move(compiled)) {}

  std::string pattern_;
  Options options_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform
