/*
 * Checks the terminal text functions against exact bytes: which characters are replaced, where a
 * long error line is cut, and which characters JSON escapes. The inputs are spelled as UTF-8
 * bytes, so a case can hold broken sequences as well as whole characters. The error line cases run
 * first under the default limits, then under small ones set through an environment scope.
 */
#include "cli/TerminalText.h"

#include <gtest/gtest.h>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"

namespace {

using namespace std::string_literals;

// U+FFFD, the replacement character, in UTF-8.
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(TerminalTextTest, ControlsAndBrokenUtf8AreReplacedAndTextStays) {
  struct Case {
    std::string text;
    bool keepTabs;
    std::string expected;
  };
  // A control character gives one replacement however many bytes it has (C2 9B gives one), while
  // broken UTF-8 gives one for each byte: the two bytes of the cut-off euro sign give two. The
  // case with \x00 needs its s suffix, or the text would end at the NUL.
  const Case cases[] = {
      {"Sigur R\xC3\xB3s \xE2\x82\xAC \xF0\x9F\x8E\xB5", false,
       "Sigur R\xC3\xB3s \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"a\tb\nc\rd\ve\ff", false, "a b c d e f"},
      {"a\tb\nc", true, "a\tb c"},
      {"\x1b[31mred\x07\x00!"s, false, kFFFD + "[31mred" + kFFFD + kFFFD + "!"},
      {"del\x7f c1\xC2\x9b\xC2\x85", false, "del" + kFFFD + " c1" + kFFFD + kFFFD},
      {"\xFF\xC0\xAF\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
      {"cut \xE2\x82", false, "cut " + kFFFD + kFFFD},
      // Bidirectional embeddings, overrides (U+202A-U+202E) and isolates (U+2066-U+2069) go;
      // their neighbours (U+2029, U+202F, U+2065, U+206A) stay.
      {"a\xE2\x80\xAA\xE2\x80\xAEgpj.exe\xE2\x81\xA6\xE2\x81\xA9", false,
       "a" + kFFFD + kFFFD + "gpj.exe" + kFFFD + kFFFD},
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", false,
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText::clean(c.text, c.keepTabs), c.expected);
}

TEST(TerminalTextTest, ErrorLinesAreOneLineAndLoseTheirMiddleBetweenCharacters) {
  EXPECT_EQ(TerminalText::errorLine("refused\r\nby server\n"), "refused  by server");
  std::string wide;
  // Characters of two bytes make it possible for a cut to land inside one, which the ASCII path
  // cannot show.
  for (int i = 0; i < 2500; ++i) wide += "\xC3\xA9";  // two bytes each
  const std::string longPath = "/tmp/" + std::string(5000, 'x') + "/song.m4a";
  struct Case {
    std::string text, start, end;
  };
  const Case cases[] = {
      {longPath + ": No such file or directory", "/tmp/xxx",
       "xxx/song.m4a: No such file or directory"},
      {"the folder " + wide + " cannot be made: Not a directory", "the folder \xC3\xA9",
       "\xC3\xA9 cannot be made: Not a directory"},
  };
  for (const auto& c : cases) {
    const std::string line = TerminalText::errorLine(c.text);
    EXPECT_LE(line.size(), platform::Limits{}.texts.errorLineBytes);
    EXPECT_TRUE(line.starts_with(c.start)) << line;
    EXPECT_TRUE(line.ends_with(c.end)) << line;
    EXPECT_NE(line.find("..."), std::string::npos) << line;
    // Half a character would be malformed UTF-8, which a second cleaning would replace, so an
    // unchanged line proves both cuts fell between characters.
    EXPECT_EQ(TerminalText::clean(line), line) << "a character was split";
  }
  // The limit in force decides; one with no room for the cut keeps the start alone.
  platform::Limits limits;
  limits.texts.errorLineBytes = 3;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  // Three bytes would end inside the second character, so the prefix stops after the first, at two
  // bytes.
  EXPECT_EQ(TerminalText::errorLine("\xC3\xA9\xC3\xA9"), "\xC3\xA9");
  limits.texts.errorLineBytes = 12;
  environment.setLimits(limits);
  // The text has 22 bytes. Of the 12 allowed, 3 go to the dots, 3 to the start and 6 to the end,
  // which begins at byte 16, the colon.
  EXPECT_EQ(TerminalText::errorLine("/tmp/folder/song: gone"), "/tm...: gone");
}

TEST(TerminalTextTest, JsonKeepsItsMeaningWithC1DelAndBidiControlsEscaped) {
  // The literal is split after \x9b because the b that follows would be read as another hex digit.
  // The accented letter and the dash (U+2014) are not controls and pass through raw.
  EXPECT_EQ(TerminalText::escapeJSONControls("{\"t\":\"a\xC2\x9b"
                                             "b\x7f\xC3\xA9\xE2\x80\xAE\xE2\x81\xA9\xE2\x80\x94\"}"),
            "{\"t\":\"a\\u009bb\\u007f\xC3\xA9\\u202e\\u2069\xE2\x80\x94\"}");
}

}  // namespace
