/*
 * Checks the text, code and detail of errors, and how a reply's error object is merged into the
 * detail. It also counts the client events logged on the way, which tells malformed fields from
 * merely absent ones.
 */
#include "ads/core/VVAdError.h"

#include <gtest/gtest.h>

#include "ads/core/VVAdClientEventManager.h"

namespace {

using platform::Value;

// Empties the log as it counts, so each call sees only the events since the last one.
std::size_t drainedErrorEvents() {
  auto json = VVAdClientEventManager::dumpClientEventsToJson();
  std::size_t count = 0;
  // The quotes in the needle keep keys such as "error_msg" out of the count.
  for (auto at = json.find("\"error\""); at != std::string::npos; at = json.find("\"error\"", at + 1)) {
    ++count;
  }
  return count;
}

TEST(VVAdErrorTest, ErrorsCarryTheirCodesTextAndDetail) {
  auto error = VVAdError::getNSError(kVVAdErrorLoadTooFrequently);
  EXPECT_EQ(error.domain, "viz.vavezazi.ads.sdk");
  EXPECT_EQ(error.code, 1002);
  EXPECT_EQ(error.localizedDescription(), "Ad was re-loaded too frequently");
  EXPECT_EQ(error.userInfo[kVVAdErrorDetailKey], Value::map({}));
  EXPECT_EQ(VVAdError::getNSError(2001, "mine").localizedDescription(), "mine");
  const std::pair<int, const char*> texts[] = {
      {1000, "Network Error"}, {1001, "No fill"}, {2000, "Server Error"}, {2001, "Internal Error"}};
  for (const auto& [code, text] : texts) {
    EXPECT_EQ(VVAdError::getNSError(code).localizedDescription(), text);
  }
}

TEST(VVAdErrorTest, ReplyBodiesAddTheirErrorObjectToTheDetail) {
  // Clears events left by earlier tests, which would spoil the first row's count.
  drainedErrorEvents();
  const Value detail = Value::map({{"url", "u"}, {"message", "old"}});
  auto plain = VVAdError::getNSError(2000, std::nullopt, detail);
  struct Case {
    std::optional<std::string> body;
    Value expectedDetail;
    std::size_t events;
  };
  // Bodies that are absent, not JSON or not an object leave the detail alone and log nothing. An
  // "error" of the wrong type logs one event; the numeric code 7 also logs one but is still used,
  // as "7".
  const Case cases[] = {
      {std::nullopt, detail, 0},
      {"[1,2]", detail, 0},
      {"not json", detail, 0},
      {R"({"error":{}})", detail, 0},
      {R"({"error":"text"})", detail, 1},
      {R"({"error":{"message":"m","type":"T","code":7}})",
       Value::map({{"url", "u"}, {"message", "m"}, {"type", "T"}, {"code", "7"}}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.value_or("(none)"));
    std::optional<platform::Data> body;
    if (c.body) body = platform::Data::fromString(*c.body);
    auto error = VVAdError::getErrorFromJSON(body, 2000, std::nullopt, detail);
    EXPECT_EQ(error.code, 2000);
    EXPECT_EQ(error.localizedDescription(), "Server Error");
    EXPECT_EQ(error.userInfo[kVVAdErrorDetailKey], c.expectedDetail);
    EXPECT_EQ(drainedErrorEvents(), c.events);
  }
  // Compares the whole error, not just its parts, with the plain one.
  EXPECT_EQ(VVAdError::getErrorFromJSON(platform::Data::fromString("[]"), 2000, std::nullopt, detail), plain);
}

}  // namespace
