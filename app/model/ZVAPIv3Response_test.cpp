/*
 * Checks how replies become envelopes and models, through the response classes and through
 * ZVParser directly. Several tests follow two paths: the whole text is parsed first and mapped
 * afterwards, or a ListMapping's reader maps items while the JSON is read and take then hands the
 * list over. Both paths have to agree on the list. They differ in how they refuse something over a
 * limit: the first gives no list, the second fails the parse itself with a message.
 */
#include "app/model/ZVAPIv3Response.h"

#include <gtest/gtest.h>

#include "app/model/ZVParser.h"
#include "app/model/ZVRingtonesCollection.h"
#include "app/model/ZVZorvikRingtone.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/store/JsonAdapter.h"

namespace {

using platform::Value;

// Bad JSON marks the test as failed and yields a default Value, so the caller goes on without
// reading a missing result.
Value parse(const char* text) {
  auto json = platform::JSON::parse(text);
  EXPECT_TRUE(json.ok()) << text;
  return json.ok() ? json.value() : Value();
}

// A wrong kind in one field must not spoil the others: the third case still reads success from 1
// while its object code falls back to 0 and its number message to nil.
TEST(ZVAPIv3ResponseTest, ReadsTheEnvelopeWhateverThePayload) {
  struct Case {
    const char* json;
    bool success;
    int code;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"success": true, "code": 200, "message": "OK"})", true, 200, "OK"},
      {R"({"success": false, "code": "404"})", false, 404, std::nullopt},
      {R"({"success": 1, "code": {"x": 1}, "message": 5})", true, 0, std::nullopt},
      {R"({"success": "true"})", true, 0, std::nullopt},
      {R"({})", false, 0, std::nullopt},
      {R"([])", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    ZVAPIv3Response response(parse(c.json), &ZVZorvikRingtone::modelClassInfo());
    EXPECT_EQ(response.success(), c.success) << c.json;
    EXPECT_EQ(response.code(), c.code) << c.json;
    EXPECT_EQ(response.message(), c.message) << c.json;
  }
}

// A missing count stands for no list at all, which differs from 0, a list that is there but empty.
// One unmappable item, such as the id "x", loses the whole list and not only that item.
TEST(ZVAPIv3ResponseTest, ItemsResponseMapsTheListUnderDataItems) {
  struct Case {
    const char* json;
    std::optional<std::size_t> count;
  } cases[] = {
      {R"({"success": true, "code": 200, "data": {"items": []}})", 0},
      {R"({"success": true, "code": 200})", std::nullopt},
      {R"({"success": false, "data": {"items": [{"id": 1}, {"id": 2}]}})", 2},
      {R"({"data": {"items": {"id": 1}}})", std::nullopt},
      {R"({"data": {"items": [{"id": 1}, {"id": "x"}]}})", std::nullopt},
      {R"({"data": [1]})", std::nullopt},
      // A repeated key keeps its last list, and an unmappable item of an earlier one is gone.
      {R"({"data": {"items": [{"id": "x"}], "items": [{"id": 1}, {"id": 2}, {"id": 3}]}})", 3},
      {R"({"data": {"other": [[{"id": "x"}]], "items": [{"id": 1, "tags": [[1]]}]}})", 1},
  };
  const auto& cls = ZVZorvikRingtone::modelClassInfo();
  for (const auto& c : cases) {
    ZVAPIv3ItemsResponse response(parse(c.json), &cls);
    auto items = response.parsedResponceOf<ZVZorvikRingtone>();
    EXPECT_EQ(items ? std::optional(items->size()) : std::nullopt, c.count) << c.json;

    // Mapped item by item as the reply is read, the answer is the same.
    auto mapping = ZVParser::ListMapping::make(cls);
    // Each case gets its own mapping, so items of one reply cannot reach the next.
    auto reply = platform::JSON::parse(c.json, "data.items", mapping->reader());
    // An unmappable item still leaves the reply readable here; it shows up later as a missing
    // list.
    ASSERT_TRUE(reply.ok()) << c.json;
    ZVAPIv3ItemsResponse streamed(*reply, *mapping);
    auto streamedItems = streamed.parsedResponceOf<ZVZorvikRingtone>();
    EXPECT_EQ(streamedItems ? std::optional(streamedItems->size()) : std::nullopt, c.count)
        << c.json;
    EXPECT_EQ(streamed.success(), response.success()) << c.json;
  }
  // Without a model class even a valid empty list gives nil, not an empty list.
  ZVAPIv3ItemsResponse withoutClass(parse(R"({"data": {"items": []}})"), nullptr);
  EXPECT_FALSE(withoutClass.parsedResponce());
}

TEST(ZVAPIv3ResponseTest, ItemResponseMapsTheObjectUnderData) {
  ZVAPIv3ItemResponse one(parse(R"({"success": true, "data": {"id": 8, "title": "T"}})"),
                          &ZVZorvikRingtone::modelClassInfo());
  auto ringtone = one.parsedResponceOf<ZVZorvikRingtone>();
  ASSERT_TRUE(ringtone);
  EXPECT_EQ(ringtone->item_id(), 8);

  // The payload is missing, a list, unmappable or null; each leaves parsedResponce null.
  for (const char* json : {R"({"success": true})", R"({"data": [1, 2]})",
                           R"({"data": {"id": "nope"}})", R"({"data": null})"}) {
    ZVAPIv3ItemResponse response(parse(json), &ZVZorvikRingtone::modelClassInfo());
    EXPECT_FALSE(response.parsedResponce()) << json;
  }
  // The class passed in picks the model, and the type asked of parsedResponceOf has to match it,
  // since elements that fail the cast are left out of the list.
  ZVAPIv3ItemsResponse collections(parse(R"({"data": {"items": [{"event_id": 1, "name": "A"}]}})"),
                                   &ZVRingtonesCollection::modelClassInfo());
  auto list = collections.parsedResponceOf<ZVRingtonesCollection>();
  ASSERT_TRUE(list && list->size() == 1);
  EXPECT_EQ((*list)[0]->name(), "A");
}

TEST(ZVParserTest, AListOfMoreItemsThanTheLimitIsRefusedWhole) {
  // Empty items: each costs its model, far more than its three bytes of reply.
  const auto& cls = ZVZorvikRingtone::modelClassInfo();
  // The limit comes from the parser, so the test holds when the number changes.
  const std::size_t limit = ZVParser::listLimits().items;
  // The two counts sit on both sides of the edge: exactly the limit is taken, one more is refused.
  for (std::size_t count : {limit, limit + 1}) {
    std::string text = R"({"data": {"items": [)";
    // No comma goes before the first item, so a count of 3 gives {},{},{}.
    for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
    text += "]}}";
    const bool fits = count <= limit;
    EXPECT_EQ(
        ZVParser::parseEntitiesFromJSON(parse(text.c_str()), "data.items", true, &cls).has_value(),
        fits);
    // Read as the reply comes, a longer list fails the reply, saying why.
    auto mapping = ZVParser::ListMapping::make(cls);
    auto reply = platform::JSON::parse(text, "data.items", mapping->reader());
    ASSERT_EQ(reply.ok(), fits);
    if (!fits) {
      EXPECT_NE(reply.error().localizedDescription().find("a list of more than " +
                                                          std::to_string(limit) + " items"),
                std::string::npos);
      continue;
    }
    auto streamed = mapping->take(*reply, "data.items", false);
    ASSERT_TRUE(streamed);
    // Items without an id still map, so none is missing from the count.
    EXPECT_EQ(streamed->size(), count);
  }
}

// A shown text past the text limit is held cut; an address or identifier is never cut: its item
// fails the reply as it is read, saying which field and the limit.
TEST(ZVParserTest, AnItemWithAnAddressPastTheTextLimitFailsTheReply) {
  const auto& cls = ZVZorvikRingtone::modelClassInfo();
  const std::string longText(5000, 'a');
  const struct {
    const char* name;
    const char* field;
    const char* refusedFor;  // null: the list is taken
  } cases[] = {
      {"a long title", "title", nullptr},
      {"a long audio link", "url_m4r", "\"url_m4r\" is 5008 bytes, over the limit of 4096 bytes"},
      {"a long picture link", "logo", "\"logo\" is 5008 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first item is fine, so the refusal of the second shows that one bad field rejects the
    // whole list.
    const std::string text = R"({"data": {"items": [{"id": 1}, {"id": 2, ")" +
                             std::string(c.field) + R"(": "https://)" + longText + R"("}]}})";
    auto mapping = ZVParser::ListMapping::make(cls);
    auto reply = platform::JSON::parse(text, "data.items", mapping->reader());
    if (c.refusedFor) {
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().localizedDescription().find(c.refusedFor), std::string::npos)
          << reply.error().localizedDescription();
      // Parsed whole, the JSON itself is valid, and the refusal comes from the mapping as a
      // missing list.
      EXPECT_FALSE(ZVParser::parseEntitiesFromJSON(parse(text.c_str()), "data.items", false, &cls));
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.error().toString();
    auto models = mapping->take(*reply, "data.items", false);
    ASSERT_TRUE(models && models->size() == 2);
    EXPECT_EQ(static_cast<ZVZorvikRingtone&>(*models->back()).title()->size(),
              platform::Limits::current().texts.modelTextBytes);
  }
}

TEST(ZVParserTest, KeyPathsReversalAndKinds) {
  Value json = parse(R"({"data": {"ringtone": {"id": 4}, "items": [{"id": 1}, {"id": 2},
      {"id": 3}]}})");
  const auto& cls = ZVZorvikRingtone::modelClassInfo();
  auto reversed = ZVParser::parseEntitiesFromJSON(json, "data.items", true, &cls);
  ASSERT_TRUE(reversed && reversed->size() == 3);
  std::vector<std::int64_t> ids;
  // item_id is optional, and each item of this list has one, so it can be dereferenced.
  for (const auto& m : *reversed) ids.push_back(*static_cast<ZVZorvikRingtone&>(*m).item_id());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1}));

  auto uploaded = ZVParser::parseEntityFromJSON(json, "data.ringtone", &cls);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(static_cast<ZVZorvikRingtone&>(*uploaded).item_id(), 4);
  EXPECT_FALSE(ZVParser::parseEntityFromJSON(json, "data.missing", &cls));
  EXPECT_FALSE(ZVParser::parseEntitiesFromJSON(json, "data.items", false, nullptr));
  // An object where a list is wanted gives nothing; it is not taken as a list of one.
  EXPECT_FALSE(ZVParser::translateCollectionFromJSON(parse(R"({"id": 1})"), cls));

  // A streamed list is reversed as a whole one is; a reply read without the mapping still maps.
  auto mapping = ZVParser::ListMapping::make(cls);
  auto streamed = platform::JSON::parse(R"({"data": {"items": [{"id": 1}, {"id": 2}]}})",
                                        "data.items", mapping->reader());
  ASSERT_TRUE(streamed.ok());
  auto models = mapping->take(*streamed, "data.items", true);
  ASSERT_TRUE(models && models->size() == 2);
  // Reversal turns 1, 2 into 2, 1, so the front is the item with id 2.
  EXPECT_EQ(static_cast<ZVZorvikRingtone&>(*models->front()).item_id(), 2);
  auto whole = ZVParser::ListMapping::make(cls)->take(json, "data.items", true);
  EXPECT_TRUE(whole && whole->size() == 3);
}

}  // namespace
