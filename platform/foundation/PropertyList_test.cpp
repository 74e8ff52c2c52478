/*
 * Checks property-list reading and writing with values written and read back, XML typed by hand,
 * and binary lists assembled byte by byte. The round trips share sample(), which builds a fresh
 * value on each call, so no state passes from one test to the next. binaryChain() makes arrays
 * that nest deeply, refer back to the first one or share a child many times, to reach the reader's
 * failure paths. Results are asserted ok before they are dereferenced, because the following lines
 * use the contained value directly.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

Value sample() {
  ValueMap nested{{"z", 1}, {"a", 2}};
  return Value::map({
      {"zeta", "last-first"},
      {"count", 42},
      {"negative", -7},
      {"big", static_cast<long long>(1) << 40},
      {"ratio", 0.25},
      {"whole", 3.0},
      {"on", true},
      {"off", false},
      {"when", Date::fromReference(123456)},
      {"before", Date::fromReference(-3600)},
      {"blob", Data::fromString(std::string("\x00\x01\xff", 3))},
      {"text", "caf\xc3\xa9 & <tags> \"quoted\""},
      {"empty", ""},
      {"items", Value::list({1, "two", Value::list({}), Value::map({})})},
      {"nested", Value(nested)},
  });
}

TEST(PropertyListTest, RoundTripKeepsKindsAndKeyOrderInBothFormats) {
  for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
    auto data = PropertyList::write(sample(), format);
    ASSERT_TRUE(data.ok()) << data.error().toString();
    PropertyListFormat seen{};
    auto back = PropertyList::read(*data, &seen);
    ASSERT_TRUE(back.ok()) << back.error().toString();
    EXPECT_EQ(seen, format);
    EXPECT_EQ(*back, sample()) << back->description();
    // Key order has its own check, so the test does not rely on Value equality looking at order.
    EXPECT_EQ(back->asMap()->keys(), sample().asMap()->keys());
    // Kinds are asked for directly, so a 3.0 that came back as 3 is caught however the two
    // compare.
    EXPECT_TRUE((*back)["whole"].isDouble());
    EXPECT_TRUE((*back)["count"].isInteger());
    EXPECT_TRUE((*back)["on"].isBool());
  }
}

TEST(PropertyListTest, BinaryKeepsFractionalSecondsOfDates) {
  // These fractions are exact in a double and whole in microseconds (0.125 s is 125000), so no
  // rounding is expected; -3600.25 covers a fraction before the reference date.
  for (double seconds : {123456.5, -3600.25, 0.125}) {
    auto data =
        PropertyList::write(Value(Date::fromReference(seconds)), PropertyListFormat::Binary);
    ASSERT_TRUE(data.ok());
    auto back = PropertyList::read(*data);
    ASSERT_TRUE(back.ok());
    EXPECT_DOUBLE_EQ(back->date()->timeIntervalSinceReferenceDate(), seconds);
  }
}

TEST(PropertyListTest, ReadsHandWrittenXml) {
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleVersion</key><string>1.2</string>
  <key>Level</key><integer>-3</integer>
  <key>Scale</key><real>2.5</real>
  <key>Enabled</key><true/>
  <key>Since</key><date>2001-01-02T00:00:00Z</date>
  <key>Blob</key><data>AAE=</data>
  <key>Schemes</key><array><string>a</string><string>b</string></array>
</dict>
</plist>)";
  auto value = PropertyList::read(Data::fromString(xml));
  ASSERT_TRUE(value.ok()) << value.error().toString();
  EXPECT_EQ((*value)["CFBundleVersion"], Value("1.2"));
  EXPECT_EQ((*value)["Level"], Value(-3));
  EXPECT_EQ((*value)["Scale"], Value(2.5));
  EXPECT_EQ((*value)["Enabled"], Value(true));
  // The reference date is 2001-01-01T00:00:00Z, so midnight one day later is 24 * 3600 = 86400
  // seconds.
  EXPECT_EQ((*value)["Since"], Value(Date::fromReference(86400)));
  EXPECT_EQ((*value)["Blob"], Value(Data::fromString(std::string("\x00\x01", 2))));
  EXPECT_EQ((*value)["Schemes"], Value::list({"a", "b"}));
}

// XML lists in the plain form (strings, keys, integers, booleans, data, dates, dictionaries and
// arrays) read as the general parser reads them: here, the same document with a comment, which
// only that parser takes. The values are compared as values and through their binary form (kinds
// too). Documents that parser corrects (duplicate keys, entities, control characters, short base64,
// dates out of range) read the same.
TEST(PropertyListTest, PlainXmlReadsAsTheGeneralParserReadsIt) {
  const std::string declaration =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  // Bodies only; the loop wraps them in the plist element. The integers run up to
  // 9223372036854775807, the largest signed 64-bit value. In QR== the last four bits of R are left
  // over and dropped, giving the single byte 0x41.
  const std::vector<std::string> bodies = {
      "<dict>\n\t<key>CFBundleName</key>\n\t<string>Zorvik</string>\n</dict>",
      "<dict>\r\n<key>k</key>\r\n<string>v</string>\r\n</dict>",
      "<dict><key> spaced\tkey </key><string>  two\nlines  </string><key></key><true/></dict>",
      "<dict><key>caf\xc3\xa9</key><string>\xe2\x82\xac 5</string></dict>",
      "<array><integer>0</integer><integer>-0</integer><integer>007</integer>"
      "<integer>-42</integer><integer>999999999999999999</integer>"
      "<integer>-999999999999999999</integer><integer>9223372036854775807</integer></array>",
      "<array><string/><string></string><dict/><array/><true/><false/><dict></dict></array>",
      "<dict><key>z</key><integer>1</integer><key>a</key><dict><key>in</key><array>"
      "<string>x</string><array><false/></array></array></dict></dict>",
      "<string>a>b</string>",
      "<array><string>a\x7fz</string><string>x\r\ny</string></array>",
      "<dict><key>blob</key><data>\n\tQUJD\n\tREVG\n\t</data><key>empty</key><data></data>"
      "<key>short</key><data>QR==</data><key>at</key><date>2026-12-14T13:27:05Z</date>"
      "<key>epoch</key><date>1970-01-01T00:00:00Z</date><key>leap</key>"
      "<date>2024-02-29T23:59:59Z</date><key>end</key><date>2037-12-31T23:59:59Z</date></dict>",
      // Corrected by the general parser, one correction a document.
      "<dict><key>a</key><string>1</string><key>b</key><string>2</string><key>a</key>"
      "<string>3</string></dict>",
      "<string>a&amp;b&#65;</string>",
      "<string>a\x01z</string>",
      "<integer>+5</integer>",
      "<integer> 5</integer>",
      "<integer>12a</integer>",
      "<data>QUJ</data>",
      "<data>QU=J</data>",
      "<date>2026-02-30T00:00:00Z</date>",
      "<date>2026-12-14T13:27:60Z</date>",
      "<date>2026-12-14T13:27:05.5Z</date>",
      "<date>1969-12-31T23:59:59Z</date>",
  };
  for (const auto& body : bodies) {
    for (const std::string& header : {declaration, std::string()}) {
      SCOPED_TRACE(header + body);
      auto plain = PropertyList::read(
          Data::fromString(header + "<plist version=\"1.0\">\n" + body + "\n</plist>\n"));
      // The comment is the only difference between the two documents, so a mismatch can come only
      // from how they were read.
      auto general = PropertyList::read(Data::fromString(
          header + "<plist version=\"1.0\">\n<!-- a comment -->" + body + "\n</plist>\n"));
      // The general result is the yardstick, so it is asserted first: a failure here points at the
      // test document, not at the plain reading.
      ASSERT_TRUE(general.ok()) << general.error().toString();
      ASSERT_TRUE(plain.ok()) << plain.error().toString();
      EXPECT_EQ(*plain, *general);
      auto plainBytes = PropertyList::write(*plain, PropertyListFormat::Binary);
      auto generalBytes = PropertyList::write(*general, PropertyListFormat::Binary);
      ASSERT_TRUE(plainBytes.ok() && generalBytes.ok());
      EXPECT_EQ(plainBytes->toString(), generalBytes->toString()) << plain->description();
    }
  }
}

// A binary list of `levels` arrays where array i holds `width` references to array i + 1 (the
// last one is empty), or to array 0 when `cycle` is set.
std::string binaryChain(int levels, int width, bool cycle = false) {
  // Offsets count from the start of the file, so with this 8-byte header array 0 lies at offset 8.
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (int i = 0; i < levels; ++i) {
    offsets.push_back(out.size());
    bool last = i == levels - 1;
    int items = last && !cycle ? 0 : width;
    // The low four bits of an array marker hold its count, and 15 there announces a separate
    // length, so width must stay below 15.
    out += static_cast<char>(0xA0 | items);
    for (int k = 0; k < items; ++k) {
      // References are two bytes, high byte first, matching the size in the trailer: array 299
      // points to 300, written as 01 2C.
      int ref = last ? 0 : i + 1;
      out += static_cast<char>(ref >> 8);
      out += static_cast<char>(ref & 0xFF);
    }
  }
  // Taken before the offsets are appended, because the trailer must give the place where the table
  // begins.
  std::size_t table = out.size();
  for (auto offset : offsets) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(offset >> shift);
  }
  // Bytes 8 to 15 hold the object count, 16 to 23 the top object and 24 to 31 the table's offset,
  // all big-endian. The top object stays zero, which makes array 0 the root.
  std::string trailer(32, '\0');
  trailer[6] = 4;  // offset size
  trailer[7] = 2;  // reference size
  for (int k = 0; k < 8; ++k) {
    // Widening to 64 bits comes first because shifting a 32-bit int by 56 is undefined.
    trailer[8 + k] = static_cast<char>(static_cast<std::uint64_t>(levels) >> (56 - 8 * k));
    trailer[24 + k] = static_cast<char>(static_cast<std::uint64_t>(table) >> (56 - 8 * k));
  }
  return out + trailer;
}

TEST(PropertyListTest, BadInputAnswersReadError) {
  std::string deepXml = "<plist>";
  for (int i = 0; i < 600; ++i) deepXml += "<array>";
  for (int i = 0; i < 600; ++i) deepXml += "</array>";
  deepXml += "</plist>";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // With 40 levels of width 2 the list takes under 400 bytes, yet 2^39 paths lead to the last
  // array, so a reader that expands each reference anew would not finish.
  std::vector<Case> cases = {
      {"empty", ""},
      {"plain text", "hello world"},
      {"json", R"({"a": 1})"},
      {"unclosed xml", "<plist><dict><key>a</key><string>b</string>"},
      {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
      {"deep xml", deepXml},
      {"deep binary", binaryChain(600, 1)},
      {"circular binary", binaryChain(3, 1, true)},
      {"exponential binary", binaryChain(40, 2)},
  };
  // A chain of 100 reads, which shows that the helper's layout is valid and that the 600-level
  // chain is refused for its depth.
  ASSERT_TRUE(PropertyList::read(Data::fromString(binaryChain(100, 1))).ok());
  // A valid binary list cut short must not read either.
  auto whole = PropertyList::write(sample(), PropertyListFormat::Binary);
  ASSERT_TRUE(whole.ok());
  cases.push_back({"cut binary", whole->toString().substr(0, whole->size() / 2)});
  // A dictionary key holding NUL (the reader's key accessor would abort on it).
  auto keyed = PropertyList::write(Value::map({{"kXy", 1}}), PropertyListFormat::Binary);
  ASSERT_TRUE(keyed.ok());
  // Overwriting one character keeps the key's length, so all offsets and counts stay right and the
  // NUL is the only defect.
  std::string nulKey = keyed->toString();
  nulKey[nulKey.find("kXy") + 1] = '\0';
  cases.push_back({"key with NUL", nulKey});
  for (const auto& c : cases) {
    auto result = PropertyList::read(Data::fromString(c.bytes));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().domain, kCocoaErrorDomain) << c.name;
    EXPECT_EQ(result.error().code, PropertyList::kPropertyListReadCorruptError) << c.name;
  }
}

TEST(PropertyListTest, UnwritableValuesAnswerWriteError) {
  // A null is tried both alone and buried in a list inside a dictionary, and bad UTF-8 both as a
  // value and as a key. The explicit length 10 keeps the text after the NUL. 1e12 seconds is over
  // 31,000 years, far outside the range for dates.
  const Value cases[] = {
      Value(),
      Value::map({{"a", Value::list({Value()})}}),
      Value(std::string("nul\0inside", 10)),
      Value("\xff\xfe not UTF-8"),
      Value::map({{"\xc0\xaf", 1}}),
      Value(Date::fromReference(1e12)),
  };
  for (const auto& value : cases) {
    auto result = PropertyList::write(value, PropertyListFormat::XML);
    ASSERT_FALSE(result.ok()) << value.description();
    EXPECT_EQ(result.error().code, PropertyList::kPropertyListWriteInvalidError);
  }
}

}  // namespace
}  // namespace platform
