#include "platform/webengine/PageHostWire.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::webengine::wire {
namespace {

TEST(PageHostWireTest, FramesRoundTripInPiecesAndWhatCannotBeReadIsRefused) {
  Writer writer(Kind::Load);
  writer.number(-7).text("http://a/").flag(true).texts({"x", ""});
  const std::string frame = writer.frame();
  // Fed a byte at a time, the frame comes out whole once its last byte is in, and only then.
  FrameBuffer buffer;
  bool unreadable = false;
  std::optional<std::string> body;
  const std::string bytes = frame + frame.substr(0, 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    buffer.append(&bytes[i], 1);
    auto next = buffer.next(unreadable);
    EXPECT_EQ(next.has_value(), i == frame.size() - 1) << i;
    if (next) body = next;
  }
  ASSERT_TRUE(body);
  EXPECT_FALSE(unreadable);
  Reader reader(*body);
  EXPECT_EQ(reader.kind(), Kind::Load);
  EXPECT_EQ(reader.number(), -7);
  EXPECT_EQ(reader.text(), "http://a/");
  EXPECT_EQ(reader.flag(), true);
  EXPECT_EQ(reader.texts(), (std::vector<std::string>{"x", ""}));
  EXPECT_TRUE(reader.whole());

  // Bodies whose fields do not fit them.
  const std::string kind(1, static_cast<char>(Kind::Log));
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"a flag that is neither 0 nor 1", kind + '\2' + std::string("\0\0\0\0", 4)},
      {"a text longer than the frame", kind + '\1' + std::string("\xff\xff\xff\x7f", 4) + "ab"},
      {"a field missing", kind + '\1'},
      {"bytes left over", kind + '\1' + std::string("\0\0\0\0", 4) + "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.body);
    r.kind();
    r.flag();
    r.text();
    EXPECT_FALSE(r.whole());
  }
  Reader lists(kind + std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8));
  lists.kind();
  EXPECT_FALSE(lists.texts());

  // A frame that says it is longer than any may be, or empty, is never waited for.
  for (const std::string& head : {std::string("\xff\xff\xff\xff", 4), std::string(4, '\0')}) {
    FrameBuffer over;
    over.append(head.data(), head.size());
    EXPECT_FALSE(over.next(unreadable));
    EXPECT_TRUE(unreadable);
  }
}

}  // namespace
}  // namespace platform::webengine::wire
