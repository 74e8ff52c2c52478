#include "platform/foundation/UTF8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UTF8Test, DecodesWellFormedCharactersAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::size_t length;  // 0: not a character
    char32_t point;
  };
  const Case cases[] = {
      {"A!", 1, U'A'},
      {"\xC3\xA9x", 2, U'\u00E9'},
      {"\xE2\x82\xAC", 3, U'\u20AC'},
      {"\xF0\x9F\x8E\xB5", 4, U'\U0001F3B5'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"", 0, 0},
      {"\x80", 0, 0},              // stray continuation byte
      {"\xC0\xAF", 0, 0},          // overlong "/"
      {"\xE0\x80\xAF", 0, 0},      // overlong "/"
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\xE2(\xAC", 0, 0},         // a continuation byte missing
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t point = 0;
    EXPECT_EQ(platform::decodeUTF8(c.text, point), c.length) << c.text;
    if (c.length) {
      EXPECT_EQ(point, c.point) << c.text;
    }
    // A text is valid when every character in it is.
    EXPECT_EQ(platform::isValidUTF8(c.text + "ok"), c.length || c.text.empty()) << c.text;
  }
}

TEST(UTF8Test, LossyTextReplacesEachBadByte) {
  EXPECT_EQ(platform::lossyUTF8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(platform::lossyUTF8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(platform::lossyUTF8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(platform::lossyUTF8(""), "");
}

}  // namespace
