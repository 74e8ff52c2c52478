/*
 * Checks the generated bytes exactly, the choice of boundary, the search across range edges and
 * the parsing of bodies, both generated and handwritten. Fixed seeds make the drawn boundaries
 * predictable, so the expected names can be written out. The helpers build data of one or several
 * ranges and join generated blocks into one string. The stream tests depend on the registry of
 * classes, which is shared by the process, so the test that removes the stream class loads it
 * again.
 */
#include "toolbox/TBXMIMEDocument.h"

#include <gtest/gtest.h>

#include "platform/app/ClassRegistry.h"
#include "toolbox/TBXGatherInputStream.h"

namespace {

using platform::Data;
using platform::DispatchData;
using Headers = TBXMIMEDocumentPart::Headers;

DispatchData bytes(std::string_view text) { return DispatchData(Data::fromString(text)); }

// Data made of several ranges, cut where the texts end.
DispatchData pieces(std::initializer_list<std::string_view> texts) {
  // The empty start value adds no range of its own: the search test counts the first text as range
  // 0.
  DispatchData data;
  for (std::string_view text : texts) data = DispatchData::concat(data, bytes(text));
  return data;
}

// Besides joining the blocks, it checks on each call that the reported length equals the bytes
// produced.
std::string generated(TBXMIMEDocument& document, std::string* boundary = nullptr) {
  std::vector<Data> blocks;
  std::uint64_t length = 0;
  document.generateDataArray(&blocks, &length, boundary);
  std::string text;
  for (const Data& block : blocks) text += block.toString();
  EXPECT_EQ(length, text.size());
  return text;
}

TEST(TBXMIMEDocumentTest, GeneratesPartsBetweenBoundaries) {
  auto document = TBXMIMEDocument::MIMEDocument();
  document->addPartWithHeaders(Headers{{"b", "2"}, {"A", "1"}}, bytes("hello"));
  // Empty headers and an empty body still take up the opening boundary and the "\r\n" that ends
  // the header block.
  document->addPartWithHeaders(Headers{}, bytes(""));
  std::string boundary;
  EXPECT_EQ(generated(*document, &boundary),
            "\r\n--END_OF_PART\r\nA: 1\r\nb: 2\r\n\r\nhello"
            "\r\n--END_OF_PART\r\n\r\n"
            "\r\n--END_OF_PART--\r\n");
  EXPECT_EQ(boundary, "END_OF_PART");
  // Two lines of 6 bytes, "A: 1\r\n" and "b: 2\r\n", and the final "\r\n" make 14.
  EXPECT_EQ(TBXMIMEDocument::dataWithHeaders(Headers{{"b", "2"}, {"A", "1"}}).size(), 14u);

  auto empty = TBXMIMEDocument::MIMEDocument();
  EXPECT_EQ(generated(*empty), "\r\n--END_OF_PART--\r\n");
  // Only the closing boundary remains: 2 + 2 + 11 + 2 + 2 = 19 bytes.
  EXPECT_EQ(generated(*empty).size(), 19u);
}

TEST(TBXMIMEDocumentTest, BoundaryAvoidsWhatThePartsHold) {
  auto document = TBXMIMEDocument::MIMEDocument();
  document->addPartWithHeaders(Headers{}, bytes("x END_OF_PART y"));
  document->seedRandomWith(1);
  // The bare stem occurs in the body, so the first draw, 1, supplies the suffix.
  EXPECT_EQ(document->boundary(), "END_OF_PART_00000001");
  // Also in a header, and across a range edge of the body.
  document->addPartWithHeaders(Headers{{"Note", "END_OF_PART_00000001"}},
                               pieces({"END_OF_PA", "RT_00000002"}));
  // Seeding again restarts the count at 1. The stem is in the first body, 1 is in the new header
  // and 2 is split over the new body's ranges, so 3 is the first one free.
  document->seedRandomWith(1);
  EXPECT_EQ(document->boundary(), "END_OF_PART_00000003");
  // The boundary is kept until a part is added; the seed moves on with each draw.
  document->seedRandomWith(7);
  EXPECT_EQ(document->boundary(), "END_OF_PART_00000007");
  document->setBoundary("mine");
  EXPECT_EQ(document->boundary(), "mine");
  // Even a part without headers or body drops the boundary set by hand. The draw of 7 left the
  // seed at 8, and setting "mine" drew nothing, so 8 comes next.
  document->addPartWithHeaders(std::nullopt, std::nullopt);
  EXPECT_EQ(document->boundary(), "END_OF_PART_00000008");
}

// The body holds the stem and the candidates for draws 1 to 9, ten names in all. The tenth
// collision still draws 10, which is dropped, so the result is made of 11 and 12, written 0b and
// 0c.
TEST(TBXMIMEDocumentTest, TenCollisionsGiveTheUncheckedLastResortBoundary) {
  std::string body = "END_OF_PART";
  for (std::uint32_t i = 1; i <= 9; ++i) {
    char candidate[32];
    std::snprintf(candidate, sizeof candidate, " END_OF_PART_%08x", i);
    body += candidate;
  }
  auto document = TBXMIMEDocument::MIMEDocument();
  document->addPartWithHeaders(Headers{}, bytes(body));
  document->seedRandomWith(1);
  EXPECT_EQ(document->boundary(), "0000000b_lastresort_0000000c");
}

TEST(TBXMIMEDocumentTest, GeneratesAsStreamAndAsDispatchData) {
  auto document = TBXMIMEDocument::MIMEDocument();
  document->addPartWithHeaders(Headers{{"Content-Type", "text/plain"}}, bytes("body"));
  // Generated first, so the boundary is already chosen and the stream and the dispatch data below
  // must repeat it.
  std::string expected = generated(*document);

  // The stream class is looked up by name when a stream is made, so it has to be registered before
  // that.
  TBXGatherInputStream::load();
  std::shared_ptr<platform::net::InputStream> stream;
  std::uint64_t length = 0;
  document->generateInputStream(&stream, &length, nullptr);
  ASSERT_TRUE(stream);
  stream->open();
  // Ten bytes more than expected, so that surplus output would show up in the comparison. A single
  // read has to cross all the blocks.
  std::string streamed(expected.size() + 10, '\0');
  long n = stream->read(reinterpret_cast<std::uint8_t*>(streamed.data()), streamed.size());
  streamed.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(streamed, expected);
  EXPECT_EQ(length, expected.size());

  std::optional<DispatchData> data;
  document->generateDispatchData(&data, nullptr, nullptr);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->toData().toString(), expected);
  // The blocks are joined as separate ranges and not copied into one.
  EXPECT_GT(data->rangeCount(), 1u);

  // Without an object wanted, only the length and boundary.
  std::string boundary;
  // Cleared, because the length left by the stream call would otherwise satisfy the check below.
  length = 0;
  document->generateDispatchData(nullptr, &length, &boundary);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(boundary, "END_OF_PART");
}

TEST(TBXMIMEDocumentTest, GatherStreamMustBeLoaded) {
  platform::ClassRegistry::shared().remove("TBXGatherInputStream");
  auto document = TBXMIMEDocument::MIMEDocument();
  std::shared_ptr<platform::net::InputStream> stream;
  // In a debug build the call runs in a child process that must die with this message. With NDEBUG
  // it runs right here and has to leave the stream null.
  EXPECT_DEBUG_DEATH(document->generateInputStream(&stream, nullptr, nullptr),
                     "TBXGatherInputStream not available.");
  EXPECT_FALSE(stream);
  // Registers the class again for tests that run later in the same process.
  TBXGatherInputStream::load();
}

TEST(TBXFindBytesTest, WholeMatchesAndPrefixesAtTheEnd) {
  struct Case {
    std::string_view needle, haystack;
    std::size_t matched, offset;
  };
  // In "xxab" and "ab" the haystack ends inside the needle, so the length is 2 and not 3. In
  // "abxabc" the early "ab" is no such prefix, because an "x" follows it.
  for (const Case& c :
       {Case{"abc", "xxabcxx", 3, 2}, Case{"abc", "xxab", 2, 2}, Case{"abc", "abxabc", 3, 3},
        Case{"abc", "xyz", 0, 0}, Case{"abc", "", 0, 0}, Case{"abc", "ab", 2, 0}}) {
    SCOPED_TRACE(std::string(c.needle) + " in " + std::string(c.haystack));
    // A value no row expects, which proves that the offset is set to 0 even when nothing matches.
    std::size_t offset = 99;
    auto u = [](std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
    EXPECT_EQ(TBXFindBytes(u(c.needle), c.needle.size(), u(c.haystack), c.haystack.size(), &offset),
              c.matched);
    EXPECT_EQ(offset, c.offset);
  }
}

TEST(TBXMIMEDocumentTest, SearchFindsNeedlesAcrossRangesWithTheirFirstBlock) {
  struct Case {
    std::initializer_list<std::string_view> ranges;
    std::vector<std::uint64_t> offsets;
    std::vector<std::int64_t> blocks;
    std::string needle = "BOUNDARY";
  };
  // In the first row "BOUN" at offset 2 is completed by the next range but counts for block 0,
  // where it began. The search then goes on behind "DARY" and finds the second match at 6 + 6 =
  // 12. In the third row the "x" breaks the match, so only the whole needle at 8 is found.
  const Case cases[] = {
      {{"xxBOUN", "DARYyyBOUNDARY"}, {2, 12}, {0, 1}},
      {{"BOU", "ND", "ARY", "BOUNDARY"}, {0, 8}, {0, 3}},
      {{"BOUN", "xARY", "BOUNDARY"}, {8}, {2}},
      {{"BOUNDARYBOUNDARY"}, {0, 8}, {0, 0}},
      {{"nothing", "here"}, {}, {}},
      // A needle that repeats its own beginning: a match may begin anywhere in what a range
      // ended with, not only where the first partial match did.
      {{"B", "BBB", "BBBOUNDARY"}, {4}, {2}, "BBBOUNDARY"},
      {{"BB", "B", "BOUNDARY"}, {1}, {0}, "BBBOUNDARY"},
      {{"xB", "BB", "B", "OUNDARY"}, {2}, {1}, "BBBOUNDARY"},
      {{"xBB", "BOUNDARYBBBOUNDARY"}, {1, 11}, {0, 1}, "BBBOUNDARY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offsets.empty() ? 0 : c.offsets[0]);
    std::vector<std::uint64_t> offsets;
    std::vector<std::int64_t> blocks;
    const std::string& needle = c.needle;
    TBXMIMEDocument::searchData(pieces(c.ranges),
                                reinterpret_cast<const std::uint8_t*>(needle.data()), needle.size(),
                                &offsets, &blocks);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(blocks, c.blocks);
  }
}

// The cases pin down what ends the reading: a value keeps its trailing blank, a repeated name
// takes the last value, and an empty value or a line without a colon hides what follows. Empty
// text gives an empty map, while bad UTF-8 gives nothing.
TEST(TBXMIMEDocumentTest, HeaderBlocksParseUntilALineCannotBeRead) {
  struct Case {
    std::string_view text;
    std::optional<Headers> headers;
  };
  const Case cases[] = {
      {"A: 1\r\nb:  two words \r\n", Headers{{"A", "1"}, {"b", "two words "}}},
      {"A: 1\r\nA: 2\r\n", Headers{{"A", "2"}}},
      {"A: 1\r\nEmpty:\r\nB: 2\r\n", Headers{{"A", "1"}}},
      {"A: 1\r\nno colon here", Headers{{"A", "1"}}},
      {"", Headers{}},
      {"A: \xff\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TBXMIMEDocument::headersWithData(c.text), c.headers);
  }
}

TEST(TBXMIMEDocumentTest, ParsesWhatItGenerates) {
  auto document = TBXMIMEDocument::MIMEDocument();
  document->addPartWithHeaders(Headers{{"Content-Type", "text/plain"}, {"X-Id", "7"}},
                               bytes("first body\r\nwith lines"));
  // This body contains the bare stem, so the document must draw a suffix. Parsing with the stem
  // alone would find an extra boundary inside the body.
  document->addPartWithHeaders(Headers{{"Name", "second"}}, bytes("END_OF_PART inside"));
  std::optional<DispatchData> data;
  std::string boundary;
  document->generateDispatchData(&data, nullptr, &boundary);
  auto parts = TBXMIMEDocument::MIMEPartsWithBoundary(boundary, *data);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  // Compares headers and bodies by content, so the parsed parts need not be the same objects as
  // the originals.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(*(*parts)[i], *document->parts()[i]) << i;
}

TEST(TBXMIMEDocumentTest, ParsingOddStretches) {
  // One boundary: nothing to cut.
  EXPECT_FALSE(TBXMIMEDocument::MIMEPartsWithBoundary("B", bytes("\r\n--B\r\nA: 1\r\n\r\nx")));
  // A stretch under 2 bytes makes no part; one starting with a line end has no headers; one
  // without an empty line has neither headers nor body.
  auto parts = TBXMIMEDocument::MIMEPartsWithBoundary(
      "B", bytes("\r\n--B\r\nx\r\n--B\r\n\r\nbody\r\n--B\r\nA: 1 no end\r\n--B--\r\n"));
  ASSERT_TRUE(parts);
  // The four boundaries enclose three stretches. The first, "x", is one byte long and is dropped,
  // so index 0 is the stretch with "body".
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_FALSE((*parts)[0]->headers());
  EXPECT_EQ((*parts)[0]->body()->toData().toString(), "body");
  // The stretch "A: 1 no end" looks like a header but has no empty line after it, so it is not
  // read as one. It still counts as a part.
  EXPECT_FALSE((*parts)[1]->headers());
  EXPECT_FALSE((*parts)[1]->body());
  // Only short stretches: no parts at all.
  EXPECT_FALSE(TBXMIMEDocument::MIMEPartsWithBoundary("B", bytes("\r\n--B\r\n\r\n--B--\r\n")));
}

}  // namespace
