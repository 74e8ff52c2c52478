/*
 * Tests the regex class and its free functions, largely with tables of patterns, subjects and
 * expected results. The segments helper flattens an enumeration into one string, so that order,
 * kind and extent of the stretches are compared together. The empty-match table runs each pattern
 * through both walks, with and without the text between matches, because they share the same
 * stepping.
 */
#include "toolbox/TBXRegex.h"

#include <gtest/gtest.h>

namespace {

// "x" for a non-match, "=" for a match, then the text: "x:x =:a".
std::string segments(const std::shared_ptr<TBXRegexEnumerator>& enumerator) {
  std::string out;
  int guard = 0;
  while (auto segment = enumerator->nextObject()) {
    if (!out.empty()) out += ' ';
    out += (segment->isMatch() ? "=:" : "x:") + segment->string();
    // Turns an enumeration that does not end into a failed comparison instead of a hanging test.
    if (++guard > 1000) return "(does not end)";
  }
  return out;
}

// The line feed rows come in pairs: by default "." stops at it and "^b$" finds the middle line,
// and suppressing newline support reverses both results. In the last row "." takes one of the two
// bytes of the accented letter, so a byte is left over and the whole-string match fails.
TEST(TBXRegexTest, WholeStringAndSubstringMatches) {
  struct Case {
    const char* pattern;
    std::uint32_t options;
    const char* subject;
    bool whole;
    bool substring;
  } cases[] = {
      {"a", 0, "ab", false, true},
      {"a", 0, "a", true, true},
      {"A", kTBXRegexOptionIgnoreCase, "a", true, true},
      {"A", 0, "a", false, false},
      {"a.b", 0, "a\nb", false, false},
      {"a.b", kTBXRegexOptionSupressNewlineSupport, "a\nb", true, true},
      {"^b$", 0, "a\nb\nc", false, true},
      {"^b$", kTBXRegexOptionSupressNewlineSupport, "a\nb\nc", false, false},
      {"caf.", 0, "caf\xc3\xa9", false, true},  // bytes, not characters
  };
  for (const auto& c : cases) {
    auto regex = TBXRegex::regexWithPattern(c.pattern, c.options);
    ASSERT_NE(regex, nullptr) << c.pattern;
    EXPECT_EQ(regex->matchesString(c.subject), c.whole) << c.pattern << " " << c.subject;
    EXPECT_EQ(regex->matchesSubStringInString(c.subject), c.substring)
        << c.pattern << " " << c.subject;
  }
  EXPECT_TRUE(tbx_matchesPattern("abc", "a.c"));
  EXPECT_EQ(tbx_firstSubStringMatchedByPattern("xxabbby", "ab+"), "abbb");
  EXPECT_EQ(tbx_firstSubStringMatchedByPattern("xy", "ab+"), std::nullopt);
}

TEST(TBXRegexTest, BadAndEmptyPatterns) {
  platform::OptionalError error;
  EXPECT_EQ(TBXRegex::regexWithPattern("a(b", 0, &error), nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "viz.toolbox.RegexDomain");
  EXPECT_EQ(error->code, -100);
  EXPECT_EQ(error->userInfo["pattern"].stringOr(""), "a(b");
  EXPECT_FALSE(error->userInfo["patternError"].stringOr("").empty());

  // The error still holds the failure from above, so finding it empty afterwards shows that the
  // call resets it.
  EXPECT_EQ(TBXRegex::regexWithPattern("", 0, &error), nullptr);
  EXPECT_FALSE(error);  // cleared
  EXPECT_FALSE(tbx_matchesPattern("a", "("));
  EXPECT_EQ(tbx_stringByReplacingMatchesOfPattern("a", "(", "b"), std::nullopt);
}

TEST(TBXRegexTest, SubPatterns) {
  auto regex = TBXRegex::regexWithPattern("(a)(x)?(b+)");
  EXPECT_EQ(regex->subPatternCount(), 3u);
  auto parts = regex->subPatternsOfString("abb");
  ASSERT_TRUE(parts);
  // The optional "(x)" took no part, so its slot is null rather than an empty string.
  std::vector<std::optional<std::string>> want = {"abb", "a", std::nullopt, "bb"};
  EXPECT_EQ(*parts, want);
  EXPECT_FALSE(regex->subPatternsOfString("abbc"));

  // The match "ab" starts at byte 1, which checks that sub-pattern offsets count from the start of
  // the subject. Index 2 took no part and index 4 lies past the three sub-patterns; both read as
  // null.
  auto segment = regex->matchSegmentEnumeratorForString("zab")->nextObject();
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(segment->subPatternString(3), "b");
  EXPECT_EQ(segment->subPatternString(2), std::nullopt);
  EXPECT_EQ(segment->subPatternString(4), std::nullopt);
}

TEST(TBXRegexTest, Segments) {
  auto regex = TBXRegex::regexWithPattern("a");
  EXPECT_EQ(segments(regex->segmentEnumeratorForString("xaay")), "x:x =:a =:a x:y");
  EXPECT_EQ(segments(regex->matchSegmentEnumeratorForString("xaay")), "=:a =:a");
  EXPECT_EQ(segments(regex->segmentEnumeratorForString("")), "");
  EXPECT_EQ(tbx_allSubstringsMatchedByPattern("a1b22c333", "[0-9]+"),
            (std::vector<std::string>{"1", "22", "333"}));
  // "^" holds only at the start of the string unless each segment counts as one.
  EXPECT_EQ(segments(TBXRegex::regexWithPattern("^a")->segmentEnumeratorForString("aab")),
            "=:a x:ab");
  // With the flag set, the second search sees "ab" as a new string and "^a" matches again; the
  // third sees "b" and fails, leaving it as the rest.
  auto restart = TBXRegex::regexWithPattern("^a")->segmentEnumeratorForString("aab");
  restart->treatStartOfNewSegmentAsBeginningOfString(true);
  EXPECT_EQ(segments(restart), "=:a =:a x:b");
  // A line begins after a line feed, also right where the previous match ended.
  struct Case {
    const char* pattern;
    const char* subject;
    const char* all;
  };
  // In the first case the search for "b" starts at byte 2, and "^" matches there because the line
  // feed at byte 1 is still visible to it.
  for (const Case& c : {Case{"\n|^b", "a\nb", "x:a =:\n =:b"}, Case{"^", "a\nb", "=: x:a\n =: x:b"},
                        Case{"^.", "ab\ncd", "=:a x:b\n =:c x:d"}}) {
    EXPECT_EQ(
        segments(TBXRegex::regexWithPattern(c.pattern)->segmentEnumeratorForString(c.subject)),
        c.all)
        << c.pattern;
  }
  EXPECT_EQ(tbx_allSubstringsMatchedByPattern("a\nb", "\n|^b"),
            (std::vector<std::string>{"\n", "b"}));
}

// For "x*" on "axxb" the matches lie at 0, 1 to 3, 3 and 4: an empty match may directly follow
// "xx", and the one at the end is still reported. The row with multi-byte characters checks that
// steps of two and three bytes keep each character whole.
TEST(TBXRegexTest, EmptyMatchesEndAndCoverEachCharacterOnce) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* all;
    const char* matches;
  } cases[] = {
      {"x*", "ab", "=: x:a =: x:b =:", "=: =: =:"},
      {"x*", "axxb", "=: x:a =:xx =: x:b =:", "=: =:xx =: =:"},
      {"x*", "\xc3\xa9\xe4\xb8\xad", "=: x:\xc3\xa9 =: x:\xe4\xb8\xad =:", "=: =: =:"},
      {"^", "ab", "=: x:ab", "=:"},
      {"$", "a\nb", "x:a =: x:\nb =:", "=: =:"},
  };
  for (const auto& c : cases) {
    auto regex = TBXRegex::regexWithPattern(c.pattern);
    EXPECT_EQ(segments(regex->segmentEnumeratorForString(c.subject)), c.all) << c.pattern;
    EXPECT_EQ(segments(regex->matchSegmentEnumeratorForString(c.subject)), c.matches)
        << c.pattern;
  }
  // The empty matches at 0, 1 and 2 each become "-", while "a" and "b" are copied as the text
  // between them.
  EXPECT_EQ(tbx_stringByReplacingMatchesOfPattern("ab", "x*", "-"), "-a-b-");
}

// Covers references in swapped order, a number without a group, a backslash before a letter (kept
// as it is), an empty replacement, "\0" for the whole match, a group that took no part, and a
// digit without a backslash, which is plain text.
TEST(TBXRegexTest, Replacement) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"(b)(c)", "abcd", "\\2\\1", "acbd"},
      {"(b)(c)", "abcd", "<\\7>", "a<>d"},
      {"(b)(c)", "abcd", "\\q\\1", "a\\qbd"},
      {"(b)(c)", "abcd", "", "ad"},
      {"(b)(c)", "abcdbc", "[\\0]", "a[bc]d[bc]"},
      {"(b)(x)?", "ab", "\\2.", "a."},
      {"o", "foo", "0", "f00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tbx_stringByReplacingMatchesOfPattern(c.subject, c.pattern, c.replacement),
              c.result)
        << c.pattern << " " << c.replacement;
}

TEST(TBXRegexTest, EscapedPatternAndDescription) {
  EXPECT_EQ(TBXRegex::escapedPatternForString("a.b"), "a\\.b");
  EXPECT_EQ(TBXRegex::escapedPatternForString("$()*+.?[\\^{|]}x"),
            "\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\^\\{\\|]}x");
  // Unescaped, this text would be read as operators and a group; escaped, it has to match itself
  // in full.
  std::string literal = "1+1=(2)?";
  EXPECT_TRUE(tbx_matchesPattern(literal, TBXRegex::escapedPatternForString(literal)));

  // Only the end is compared, because the description begins with the object's address.
  EXPECT_TRUE(TBXRegex::regexWithPattern("a")->description().ends_with(
      "subPatterns=0, options=( None(Default) ) }"));
  // Option value 3 sets both bits, 1 for ignoring case and 2 for suppressing newline support.
  EXPECT_TRUE(TBXRegex::regexWithPattern("a", 3)->description().ends_with(
      "options=( IgnoreCase NoNewlineSupport ) }"));
}

}  // namespace
