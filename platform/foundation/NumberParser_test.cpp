/*
 * Checks number parsing against a table of locales and texts, refusals included, and the order in
 * which Locale compares texts.
 */
#include "platform/foundation/NumberParser.h"

#include <gtest/gtest.h>

#include "platform/foundation/Locale.h"

namespace platform {
namespace {

TEST(NumberParserTest, ReadsWholeNumbersInTheLocalesDecimalStyle) {
  struct Case {
    const char* locale;
    const char* text;
    std::optional<Value> number;
  };
  const Case cases[] = {
      {"en_US", "15", Value(15)},          {"en_US", "-2", Value(-2)},
      {"en_US", "1.5", Value(1.5)},        {"en_US", "1,234.5", Value(1234.5)},
      {"de_DE", "1,5", Value(1.5)},        {"en_US", "abc", std::nullopt},
      {"en_US", "12x", std::nullopt},      {"en_US", "", std::nullopt},
  };
  // "1,5" is 1.5 only because de_DE uses the comma as its decimal mark, and "12x" must fail
  // although it starts with a number.
  for (const auto& c : cases) {
    EXPECT_EQ(NumberParser(c.locale).parse(c.text), c.number) << c.locale << " " << c.text;
  }
}

TEST(LocaleTest, ComparesTextsAsItsUsersExpect) {
  Locale locale("en_US");
  EXPECT_LT(locale.compare("IDFA_FLAG", "locale"), 0);
  // A byte comparison would put "MAKE" first, as 'M' is 77 and 'l' is 108.
  EXPECT_LT(locale.compare("locale", "MAKE"), 0);
  EXPECT_EQ(locale.compare("a", "a"), 0);
  EXPECT_GT(locale.compare("b", "A"), 0);
}

}  // namespace
}  // namespace platform
