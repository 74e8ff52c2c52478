/*
 * Feeds JSON bodies to the parser and checks which handler runs and what it receives. The parse
 * helper records both handlers' results in one Parsed, and placementOf digs the placement out of
 * it. A table covers the kinds of reply, and further tests cover candidate data, messages that are
 * not text, and missing or throwing handlers.
 */
#include "ads/core/server/VVANJSONSchemaParser.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ads/core/VVAdClientEventManager.h"

namespace {

using platform::Value;

// The counter rises in both handlers, so 1 means that exactly one of them ran, once.
struct Parsed {
  std::shared_ptr<VVAdProviderResponse> response;
  std::optional<std::string> error;
  int calls = 0;
};

// The handlers capture the local by reference, which works because the parser calls them before it
// returns.
Parsed parse(const std::string& body) {
  Parsed parsed;
  VVANJSONSchemaParser().parseResponseFromData(
      platform::Data::fromString(body),
      [&](std::shared_ptr<VVAdProviderResponse> r) {
        ++parsed.calls;
        parsed.response = std::move(r);
      },
      [&](const std::string& message) {
        ++parsed.calls;
        parsed.error = message;
      });
  return parsed;
}

// Null when there was no response or it is not an ads response.
std::shared_ptr<VVAdPlacement> placementOf(const Parsed& parsed) {
  auto ads = std::dynamic_pointer_cast<VVAdProviderResponseAds>(parsed.response);
  return ads ? ads->adPlacement : nullptr;
}

TEST(VVANJSONSchemaParserTest, RepliesGiveTheirKindOfResponse) {
  // For type -1 errorPrefix is compared and candidates is ignored; candidates is compared for type
  // 2 alone.
  struct Case {
    std::string body;
    int type;  // -1: the error handler
    std::size_t candidates;
    const char* errorPrefix;
  };
  const std::string guarded = "Unknown error while parsing ad responses: ";
  // The rows on code show its handling: "0" as text gives type 0, true passes as a number, 1 gives
  // a placement without candidates, and 0.7 is cut to 0, so both ads are kept. With two placements
  // just the first one's ad is counted. The last row is balanced brackets nested 600 deep, which
  // the JSON parser must refuse as it refuses an empty body.
  const Case cases[] = {
      {R"({"type":"error"})", 1, 0, nullptr},
      {R"({"type":"ads","code":0,"placements":[{}]})", 2, 0, nullptr},
      {R"({"type":"ads","code":"0","placements":[{}]})", 0, 0, nullptr},
      {R"({"type":"ads","code":true,"placements":[{}]})", 2, 0, nullptr},
      {R"({"type":"ads","code":0,"placements":[]})", 0, 0, nullptr},
      {R"({"type":"ADS","code":0,"placements":[{}]})", 0, 0, nullptr},
      {R"({"code":0,"placements":[{}]})", 0, 0, nullptr},
      {R"({"type":"ads","code":1,"placements":[{"ads":[{"adapter":"AN"}]}]})", 2, 0, nullptr},
      {R"({"type":"ads","code":0,"placements":[{"ads":[{"adapter":"A"}]},{"ads":[]}]})", 2, 1,
       nullptr},
      {R"({"type":"ads","code":0.7,"placements":[{"ads":[{"adapter":"A"},{"adapter":"B"}]}]})", 2,
       2, nullptr},
      {R"({"type":"ads","code":0,"placements":[{"ads":[{"adapter":"A"},{"data":{}}]}]})", -1, 0,
       "Unknown error while parsing ad responses: "},
      {R"({"type":"ads","code":0,"placements":[{"ads":[{"adapter":1}]}]})", -1, 0,
       "Unknown error while parsing ad responses: "},
      {R"({"type":"ads","code":0,"placements":[{"ads":[{"adapter":"A","data":[]}]}]})", -1, 0,
       "Unknown error while parsing ad responses: "},
      {R"({"type":"ads","code":0,"placements":[{"ads":[5]}]})", -1, 0,
       "Unknown error while parsing ad responses: "},
      {R"({"type":"ads","code":0,"placements":[5]})", -1, 0,
       "Unknown error while parsing ad responses: "},
      {"[1]", -1, 0, "Unknown error while parsing ad responses: "},
      {"", -1, 0, "Failed to parse JSON string, code=3840 description="},
      {std::string(600, '[') + std::string(600, ']'), -1, 0,
       "Failed to parse JSON string, code=3840 description="},
  };
  for (const auto& c : cases) {
    // Cuts the 1200-character body to 80 characters in failure output.
    SCOPED_TRACE(c.body.substr(0, 80));
    auto parsed = parse(c.body);
    EXPECT_EQ(parsed.calls, 1);
    if (c.type < 0) {
      ASSERT_TRUE(parsed.error);
      EXPECT_TRUE(parsed.error->starts_with(c.errorPrefix)) << *parsed.error;
      // A detail must follow the prefix, not the prefix alone.
      EXPECT_GT(parsed.error->size(), std::string(c.errorPrefix).size());
      continue;
    }
    ASSERT_TRUE(parsed.response);
    EXPECT_EQ(parsed.response->type, c.type);
    if (c.type == 2) {
      auto placement = placementOf(parsed);
      // No body in the table has a "definition", so this shows that the placement gets a
      // definition object even then.
      ASSERT_TRUE(placement && placement->definition());
      EXPECT_EQ(placement->adCandidates().size(), c.candidates);
    }
  }
}

TEST(VVANJSONSchemaParserTest, CandidatesCarryTheirDataAndTrackers) {
  auto parsed = parse(
      R"({"type":"ads","code":0,"message":"m","placements":[{"ads":[)"
      R"({"adapter":"X","trackers":[{"type":"impression"}]},)"
      R"({"adapter":"Y","data":{"k":1,"trackers":"old"},"trackers":null}]}]})");
  auto placement = placementOf(parsed);
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->code(), 0);
  EXPECT_EQ(placement->message(), "m");
  ASSERT_EQ(placement->adCandidates().size(), 2u);
  EXPECT_EQ(placement->adCandidates()[0]->adapterID(), "X");
  // Without "data" the candidate starts from an empty map, and the trackers are its one entry.
  EXPECT_EQ(placement->adCandidates()[0]->data(),
            Value::map({{"trackers", Value::list({Value::map({{"type", "impression"}})})}}));
  // The explicit null replaces "old" instead of leaving it or removing the key.
  EXPECT_EQ(placement->adCandidates()[1]->data(), Value::map({{"k", 1}, {"trackers", nullptr}}));
}

TEST(VVANJSONSchemaParserTest, MessagesOfAnotherKindLeaveAnEvent) {
  // Empties what earlier tests may have queued, so that the later dumps show events from this
  // test's replies.
  VVAdClientEventManager::dumpClientEventsToJson();
  // The number is still usable as the text "42", while the object below falls back to ""; both
  // leave an event. The final dump is empty because the one before it took the events out.
  auto number = parse(R"({"type":"error","message":42})");
  EXPECT_EQ(std::static_pointer_cast<VVAdProviderResponseError>(number.response)->errorMessage, "42");
  EXPECT_NE(VVAdClientEventManager::dumpClientEventsToJson(), "");
  auto object = parse(R"({"type":"error","message":{}})");
  EXPECT_EQ(std::static_pointer_cast<VVAdProviderResponseError>(object.response)->errorMessage, "");
  EXPECT_NE(VVAdClientEventManager::dumpClientEventsToJson(), "");
  EXPECT_EQ(VVAdClientEventManager::dumpClientEventsToJson(), "");
}

TEST(VVANJSONSchemaParserTest, HandlersMayBeAbsentAndTheirThrowsReachTheCaller) {
  VVANJSONSchemaParser parser;
  // One body fails to parse and the other succeeds, so each of the two handlers is missed once.
  parser.parseResponseFromData(platform::Data::fromString("{"), nullptr, nullptr);
  parser.parseResponseFromData(platform::Data::fromString(R"({"type":"error"})"), nullptr, nullptr);
  bool errorCalled = false;
  // The exception must come out unchanged and must not be routed to the error handler as well.
  EXPECT_THROW(parser.parseResponseFromData(
                   platform::Data::fromString(R"({"type":"error"})"),
                   [](std::shared_ptr<VVAdProviderResponse>) { throw std::runtime_error("x"); },
                   [&](const std::string&) { errorCalled = true; }),
               std::runtime_error);
  EXPECT_FALSE(errorCalled);
}

}  // namespace
