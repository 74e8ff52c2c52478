/*
 * Checks the text helpers with ASCII input, UTF-8 input and the empty or blank texts at their
 * limits.
 */
#include "platform/foundation/Text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextTest, CaseChangesTouchOnlyASCIILetters) {
  EXPECT_EQ(asciiLowercase("HTTPS://Example.COM/Ä"), "https://example.com/Ä");
  // The escaped bytes are "ä" in UTF-8; upper-casing must leave both alone while "get" changes.
  EXPECT_EQ(asciiUppercase("get \xc3\xa4"), "GET \xc3\xa4");
  EXPECT_TRUE(equalsIgnoringASCIICase("Content-Type", "content-TYPE"));
  // One text is a prefix of the other, so only the length tells them apart.
  EXPECT_FALSE(equalsIgnoringASCIICase("Content-Type", "Content-Typ"));
  EXPECT_FALSE(equalsIgnoringASCIICase("\xc3\x84", "\xc3\xa4"));  // not ASCII: exact
}

TEST(TextTest, TrimmingRemovesOnlyOuterWhiteSpace) {
  EXPECT_EQ(trimmedWhitespace(" \t text/html ; a \r\n"), "text/html ; a");
  EXPECT_EQ(trimmedWhitespace(" \t\n"), "");
  EXPECT_EQ(trimmedWhitespace(""), "");
}

TEST(TextTest, SwitchTextIsTrueOnlyForAYesTrueOrNonZeroStart) {
  struct Case {
    std::string_view text;
    bool value;
  };
  // Only the first character after white space decides, which is why "\t1x" is true.
  for (const Case& c : {Case{" yes", true}, Case{"True", true}, Case{"9", true}, Case{"\t1x", true},
                        Case{"no", false}, Case{"", false}, Case{"0", false}, Case{"  ", false},
                        Case{"false", false}}) {
    EXPECT_EQ(textBoolValue(c.text), c.value) << "\"" << c.text << "\"";
  }
}

TEST(TextTest, AUTF8PrefixNeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t maxBytes;
    std::string_view prefix;
  };
  const std::string_view euro = "a\xe2\x82\xac";  // "a€": 1 + 3 bytes
  // The limits run from beyond the text down to 0. Limits 2 and 3 fall inside the euro sign and
  // must give "a"; in the last case no whole character fits, so the prefix is empty.
  for (const Case& c :
       {Case{euro, 10, euro}, Case{euro, 4, euro}, Case{euro, 3, "a"}, Case{euro, 2, "a"},
        Case{euro, 1, "a"}, Case{euro, 0, ""}, Case{"\xe2\x82\xac", 2, ""}}) {
    SCOPED_TRACE(c.maxBytes);
    EXPECT_EQ(utf8Prefix(c.text, c.maxBytes), c.prefix);
  }
}

}  // namespace
}  // namespace platform
