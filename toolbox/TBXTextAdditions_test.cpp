/*
 * Checks the tables, the HTML and XML conversions and the JSON scanner against literal UTF-8 text.
 * Most tests run a list of cases through one or two functions and print the input on failure.
 * Larger inputs and a round trip cover how references next to each other are handled, and the
 * scanner cases also check where the location ends up.
 */
#include "toolbox/TBXTextAdditions.h"

#include <gtest/gtest.h>

namespace {

TEST(TBXTextAdditionsTest, TablesAreSortedByCodeUnit) {
  for (bool full : {true, false}) {
    std::size_t count = 0;
    const TBXHTMLEscapeMap* table =
        full ? TBXHTMLEscapeFullTable(&count) : TBXHTMLEscapeShortTable(&count);
    EXPECT_EQ(count, full ? 253u : 33u);
    // Strictly rising units also rule out duplicates, which the binary search used in escaping
    // could not tell apart.
    for (std::size_t i = 1; i < count; ++i) EXPECT_LT(table[i - 1].uchar, table[i].uchar);
  }
}

TEST(TBXTextAdditionsTest, HTMLEscaping) {
  struct Case {
    const char* text;
    const char* html;
    const char* ascii;
  } cases[] = {
      {"caf\xc3\xa9 <b>", "caf\xc3\xa9 &lt;b&gt;", "caf&eacute; &lt;b&gt;"},
      {"\xe4\xb8\xad", "\xe4\xb8\xad", "&#20013;"},
      {"\"it's\" & \xe2\x82\xac", "&quot;it&apos;s&quot; &amp; &euro;",
       "&quot;it&apos;s&quot; &amp; &euro;"},
      {"\xc2\xa9\xe2\x80\x94", "\xc2\xa9&mdash;", "&copy;&mdash;"},
      {"\xf0\x9f\x99\x82", "\xf0\x9f\x99\x82", "&#55357;&#56898;"},
      {"", "", ""},
  };
  // The two columns differ in the table and in the treatment of other characters: é is copied by
  // the first function and becomes "&eacute;" in the second, and U+4E2D has no name and becomes
  // "&#20013;".
  for (const auto& c : cases) {
    EXPECT_EQ(tbx_stringByEscapingForHTML(c.text), c.html) << c.text;
    EXPECT_EQ(tbx_stringByEscapingForAsciiHTML(c.text), c.ascii) << c.text;
  }
}

TEST(TBXTextAdditionsTest, HTMLUnescaping) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"&#x41;&#X42;&#66;&lt;", "ABB<"},
      {"&#0;&#65535;&#x;&bogus;&#12a;", "&#0;&#65535;&#x;&bogus;&#12a;"},
      {"&thetasym;", "\xcf\x91"},
      {"&thetasymm;", "&thetasymm;"},  // 11 characters
      {"&amp;lt;", "&lt;"},            // decoded once
      {"a & b; &amp", "a & b; &amp"},
      {"&lt&gt;", "&lt>"},  // the first ";" lies past the next "&"
      {"&AElig;&aelig;&Aelig;", "\xc3\x86\xc3\xa6&Aelig;"},
      {"plain", "plain"},
      {"&#20013;&euro;", "\xe4\xb8\xad\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(tbx_stringByUnescapingFromHTML(c.html), c.text) << c.html;
  std::string text = "x < y & \"z\" \xe2\x80\x94 \xe4\xb8\xad";
  EXPECT_EQ(tbx_stringByUnescapingFromHTML(tbx_stringByEscapingForAsciiHTML(text)), text);
}

TEST(TBXTextAdditionsTest, HTMLUnescapingLongTextsWithManyAmpersands) {
  // Each "&" looks for its ";" only up to the next "&": hundreds of thousands of them, with and
  // without references between them, unescape in a blink.
  const std::string bare(200'000, '&');
  EXPECT_EQ(tbx_stringByUnescapingFromHTML(bare), bare);
  // Just the last "&" reaches the ";", so 199,999 stay as they are and one turns into "<".
  EXPECT_EQ(tbx_stringByUnescapingFromHTML(bare + "lt;"), std::string(199'999, '&') + "<");
  std::string references, text;
  for (int i = 0; i < 100'000; ++i) {
    references += "&amp;&lt;& ";
    text += "&<& ";
  }
  // The third "&" of each group meets the next group's "&" before any ";", so it stays literal.
  EXPECT_EQ(tbx_stringByUnescapingFromHTML(references), text);
}

TEST(TBXTextAdditionsTest, XMLCleaning) {
  // The explicit length of 26 bytes keeps the text after the embedded NUL. The literal is split
  // after \x0b and \x0c because a following "b" or "c" would be read as another hex digit.
  std::string text("a\x0b" "b\x0c" "c\0d\te\nf\rg<&>'\"\xf0\x9f\x99\x82h\xef\xbf\xbe", 26);
  EXPECT_EQ(tbx_stringBySanitizingToXMLSpec(text), "abcd\te\nf\rg<&>'\"h");
  EXPECT_EQ(tbx_stringBySanitizingAndEscapingForXML(text),
            "abcd\te\nf\rg&lt;&amp;&gt;&apos;&quot;h");
  // U+FFFD and U+E000 are the two ends of the upper allowed range and have to survive.
  EXPECT_EQ(tbx_stringBySanitizingToXMLSpec("\xef\xbf\xbd\xee\x80\x80"), "\xef\xbf\xbd\xee\x80\x80");
}

// Locations count UTF-16 units: é is two bytes but one unit, so that object ends at 8, not 9. In
// the unclosed case the depth goes 1, 2, 1 and scanning stops at the text's length, 10.
TEST(TBXTextAdditionsTest, JSONScanning) {
  struct Case {
    const char* text;
    bool array;
    bool found;
    const char* json;
    std::size_t location;  // in UTF-16 code units
  } cases[] = {
      {"  \n{\"a\": {\"b\": \"}{\\\"\"}} tail", false, true, "{\"a\": {\"b\": \"}{\\\"\"}}", 23},
      {"x{}", false, false, "", 0},
      {" {\"a\": {1}", false, false, "", 10},
      {" {\"a\": [1, 2}", false, true, "{\"a\": [1, 2}", 13},  // brackets not counted
      {"[1, [2, \"]\"], 3] ]", true, true, "[1, [2, \"]\"], 3]", 16},
      {"{\"\xc3\xa9\": 1}", false, true, "{\"\xc3\xa9\": 1}", 8},
      {"", false, false, "", 0},
  };
  for (const auto& c : cases) {
    TBXScanner scanner(c.text);
    std::string json;
    bool found = c.array ? scanner.tbx_scanJSONArrayString(&json)
                         : scanner.tbx_scanJSONObjectString(&json);
    EXPECT_EQ(found, c.found) << c.text;
    EXPECT_EQ(json, c.json) << c.text;
    EXPECT_EQ(scanner.scanLocation(), c.location) << c.text;
  }
  TBXScanner twice("{} {\"k\": 1}");
  std::string json;
  ASSERT_TRUE(twice.tbx_scanJSONObjectString(&json));
  // The second scan starts at location 2, left by the first, and skips the space there.
  ASSERT_TRUE(twice.tbx_scanJSONObjectString(&json));
  EXPECT_EQ(json, "{\"k\": 1}");
  TBXScanner noSkip(" {}");
  // An empty function turns skipping off, so the leading space itself makes the scan fail.
  noSkip.setCharactersToBeSkipped(nullptr);
  EXPECT_FALSE(noSkip.tbx_scanJSONObjectString(nullptr));
}

}  // namespace
