/*
 * Feeds the strings table small texts and checks the entries, their order and the line named in
 * errors. The same content is also read as UTF-16 in both byte orders, and a table built by hand
 * is written out and parsed again.
 */
#include "platform/foundation/StringsTable.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(StringsTableTest, ParsesEntriesEscapesAndComments) {
  // A raw string, so the backslashes reach the parser as written and its own escapes are tested.
  const char* text = R"(/* Screen titles
   span lines */
"title" = "Ringtones";   // trailing comment
"quote" = "say \"hi\"\\now";
"lines"="a\nb\tc";
"unicode" = "caf\U00e9 \u2764 \UD83D\UDE00";
bare_key = "bare";
"self";
"title" = "Charts";
)";
  auto table = StringsTable::parse(std::string_view(text));
  ASSERT_TRUE(table.ok()) << table.error().toString();
  struct Case {
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"title", "Charts"},  // the later entry wins
      {"quote", "say \"hi\"\\now"},
      {"lines", "a\nb\tc"},
      {"unicode", "caf\xc3\xa9 \xe2\x9d\xa4 \xf0\x9f\x98\x80"},
      {"bare_key", "bare"},
      {"self", "self"},
  };
  for (const auto& c : cases) {
    const std::string* value = table->find(c.key);
    // Stops the test before a null pointer is read below.
    ASSERT_NE(value, nullptr) << c.key;
    EXPECT_EQ(*value, c.value) << c.key;
  }
  // "title" is set twice but listed once, at its first place.
  EXPECT_EQ(table->keys(),
            (std::vector<std::string>{"title", "quote", "lines", "unicode", "bare_key", "self"}));
  EXPECT_EQ(table->lookup("missing", "missing"), "missing");
}

TEST(StringsTableTest, BadTextNamesTheLine) {
  struct Case {
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"\"a\" = \"b\"\n\"c\" = \"d\";", 2},  // missing ';' found at the next key
      {"\"a\" = \"b\";\n\n\"c\" \"d\";", 3},
      {"\"a\" = \"b\";\n\"c\" = \"unterminated;\n", 2},
      {"\"a\" = \"b\";\n/* open comment", 2},
      {"\"a\" = \"\\U12\";", 1},
      {"\"a\" = ;", 1},
      {"\"a\" = \"b\"", 1},
  };
  for (const auto& c : cases) {
    auto table = StringsTable::parse(std::string_view(c.text));
    ASSERT_FALSE(table.ok()) << c.text;
    EXPECT_EQ(table.error().userInfo["line"], Value(c.line)) << c.text;
    EXPECT_NE(table.error().localizedDescription().find("line " + std::to_string(c.line)),
              std::string::npos)
        << table.error().localizedDescription();
  }
}

TEST(StringsTableTest, ReadsUtf16WithByteOrderMark) {
  const std::string text = "\"k\" = \"v\xc3\xa9\";";  // ASCII plus one BMP character
  std::u16string units = u"\"k\" = \"v\u00e9\";";
  for (bool little : {true, false}) {
    Data data;
    std::uint8_t bom[2] = {static_cast<std::uint8_t>(little ? 0xFF : 0xFE),
                           static_cast<std::uint8_t>(little ? 0xFE : 0xFF)};
    data.append(bom, 2);
    for (char16_t u : units) {
      // Splits each unit by byte order: é is E9 00 in little and 00 E9 in big.
      std::uint8_t pair[2] = {static_cast<std::uint8_t>(little ? u & 0xFF : u >> 8),
                              static_cast<std::uint8_t>(little ? u >> 8 : u & 0xFF)};
      data.append(pair, 2);
    }
    auto table = StringsTable::parse(data);
    ASSERT_TRUE(table.ok()) << table.error().toString();
    EXPECT_EQ(table->lookup("k", ""), "v\xc3\xa9");
  }
  // A UTF-8 mark is not UTF-16, so this takes the other path, where the three bytes are dropped.
  EXPECT_TRUE(StringsTable::parse(Data::fromString("\xEF\xBB\xBF" + text)).ok());
}

TEST(StringsTableTest, SerializeReadsBack) {
  StringsTable table;
  table.set("plain", "text");
  table.set("tricky \"key\"", "line\nbreak\t\\ \"q\"");
  // The serialized text lives only until this statement ends, which is enough because the parsed
  // table owns its strings.
  auto back = StringsTable::parse(std::string_view(table.serialize()));
  ASSERT_TRUE(back.ok()) << back.error().toString();
  // Compares the order of the keys as well as the keys themselves.
  EXPECT_EQ(back->keys(), table.keys());
  for (const auto& key : table.keys()) EXPECT_EQ(*back->find(key), *table.find(key));
}

}  // namespace
}  // namespace platform
