#include "platform/foundation/SearchFolding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SearchFoldingTest, CaseAccentsAndWidthFoldAway) {
  struct Case {
    std::string_view text;
    std::string_view prefix;
    bool matches;
  };
  const Case cases[] = {
      {"Äbc", "ab", true},         // capital A with diaeresis
      {"A\u0308bc", "ä", true},    // decomposed and composed forms meet
      {"ＡBC", "abc", true},       // full-width capital A
      {"Straße", "STRASS", true},  // sharp s folds to ss
      {"Abc", "", true},           // every text begins with nothing
      {"Abc", "bc", false},        // anchored at the start
      {"Ab", "abc", false},        // the prefix is longer
  };
  for (const Case& c : cases)
    EXPECT_EQ(hasSearchPrefix(c.text, c.prefix), c.matches) << c.text << " / " << c.prefix;
  EXPECT_EQ(searchFolded("Été"), "ete");
}

}  // namespace
}  // namespace platform
