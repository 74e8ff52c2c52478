#include "cli/TerminalText.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(TerminalTextTest, ControlsAndBrokenUtf8AreReplacedAndTextStays) {
  struct Case {
    std::string text;
    bool keepTabs;
    std::string expected;
  };
  const Case cases[] = {
      {"Sigur R\xC3\xB3s \xE2\x82\xAC \xF0\x9F\x8E\xB5", false,
       "Sigur R\xC3\xB3s \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"a\tb\nc\rd\ve\ff", false, "a b c d e f"},
      {"a\tb\nc", true, "a\tb c"},
      {"\x1b[31mred\x07\x00!"s, false, kFFFD + "[31mred" + kFFFD + kFFFD + "!"},
      {"del\x7f c1\xC2\x9b\xC2\x85", false, "del" + kFFFD + " c1" + kFFFD + kFFFD},
      {"\xFF\xC0\xAF\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
      {"cut \xE2\x82", false, "cut " + kFFFD + kFFFD},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText::clean(c.text, c.keepTabs), c.expected);
}

TEST(TerminalTextTest, ErrorLinesAreOneLineAndCutBetweenCharacters) {
  EXPECT_EQ(TerminalText::errorLine("refused\r\nby server\n"), "refused  by server");
  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "\xC3\xA9";  // two bytes each
  const std::string line = TerminalText::errorLine(longText);
  EXPECT_LE(line.size(), TerminalText::kMaxErrorLineBytes);
  ASSERT_TRUE(line.ends_with("..."));
  EXPECT_EQ((line.size() - 3) % 2, 0u) << "a character was split";
}

TEST(TerminalTextTest, JsonKeepsItsMeaningWithC1AndDelEscaped) {
  EXPECT_EQ(TerminalText::escapeJSONControls("{\"t\":\"a\xC2\x9b"
                                             "b\x7f\xC3\xA9\"}"),
            "{\"t\":\"a\\u009bb\\u007f\xC3\xA9\"}");
}

}  // namespace
