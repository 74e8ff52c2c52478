/*
 * Compares the encoder's output with the exact bytes expected and checks that its length follows
 * what the stream took. The tests write to memory streams, one of them with a limit that forces a
 * short write. A fixed boundary is passed where the whole text or a length is compared, and a
 * generated one is read back from the encoder. The last test goes through populateRequest and
 * looks at the finished request.
 */
#include "kits/core/DZDMultipartMimeStreamEncoder.h"

#include <gtest/gtest.h>

#include "testing/LogCapture.h"

namespace {

using platform::net::MemoryOutputStream;

TEST(DZDMultipartMimeStreamEncoderTest, EmptyBodyIsHeaderAndClosingLine) {
  auto stream = std::make_shared<MemoryOutputStream>();
  auto encoder = DZDMultipartMimeStreamEncoder::encoderWithStream(stream);
  // An empty function is allowed and adds no parts.
  encoder->encode({});
  const std::string& boundary = encoder->boundary();
  EXPECT_EQ(boundary.size(), 36u);
  EXPECT_EQ(stream->data().toString(), "MIME-Version: 1.0\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(encoder->length(), 61u);
  EXPECT_EQ(encoder->contentLengthHTTPHeaderValue(), "61");
  EXPECT_EQ(encoder->contentTypeHTTPHeaderValue(), "multipart/form-data; boundary=" + boundary);
}

TEST(DZDMultipartMimeStreamEncoderTest, PartsAreWrittenByteForByte) {
  auto stream = std::make_shared<MemoryOutputStream>();
  auto encoder = DZDMultipartMimeStreamEncoder::encoderWithStream(stream, "B");
  encoder->encode([&] {
    encoder->addValue(4, "n");
    // The null value and the empty name must leave no trace, so the expected text goes straight
    // from the part for 4 to the PNG part.
    encoder->addValue(platform::Value(), "skipped");
    encoder->addValue("x", "");
    encoder->addFileData(platform::Data::fromString("PNG"), "icon.png", "image/png", "f");
    encoder->addFileData(platform::Data::fromString("raw"), "a.bin", std::nullopt, "g");
  });
  EXPECT_EQ(stream->data().toString(),
            "MIME-Version: 1.0\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"n\"\r\n"
            "Content-Type: text/plain\r\n\r\n4\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"icon.png\"\r\n"
            "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\nPNG\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"g\"; filename=\"a.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nraw\r\n"
            "--B--\r\n");
  // The two agree because this stream took each write whole.
  EXPECT_EQ(encoder->length(), stream->data().size());
}

TEST(DZDMultipartMimeStreamEncoderTest, AShortWriteIsLoggedAndNotCounted) {
  // The header line uses 19 of the 30 bytes. The part's first piece needs 50 and finds 11 left, so
  // it fails and the length stays at 19.
  auto stream = std::make_shared<MemoryOutputStream>(std::size_t{30});
  auto encoder = DZDMultipartMimeStreamEncoder::encoderWithStream(stream, "B");
  zvtest::LogCapture log;
  encoder->encode([&] { encoder->addValue("value", "name"); });
  EXPECT_TRUE(log.contains("[Dazudi] Failed to write data to stream"));
  EXPECT_EQ(encoder->length(), 19u);  // only the header line was taken whole
  // The failure is also visible in the result here, whereas writeData reports it through the log
  // alone.
  EXPECT_FALSE(encoder->writeBytes("more", 4));
  EXPECT_TRUE(log.contains("[Dazudi] Failed to write bytes to stream"));
}

TEST(DZDMultipartMimeStreamEncoderTest, PopulatesARequest) {
  platform::net::URLRequest request;
  DZDMultipartMimeStreamEncoder::populateRequest(
      request, [](DZDMultipartMimeStreamEncoder& encoder) { encoder.addValue("v", "k"); });
  auto type = request.valueForHTTPHeaderField("Content-Type");
  ASSERT_TRUE(type);
  // Searching backwards from position 0 can match just at the start, so this tests the prefix and
  // leaves the random boundary out.
  EXPECT_EQ(type->rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"),
            std::to_string(request.HTTPBody()->size()));
}

}  // namespace
