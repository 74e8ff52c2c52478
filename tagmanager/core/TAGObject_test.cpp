/*
 * Pins down the equality, hashing and conversion rules of the dynamic objects. The tests keep two
 * questions apart: EXPECT_EQ on pointers asks for the same instance, isEqual for the same content.
 * Numbers, booleans and maps are checked first on objects built by hand, then a parsed JSON
 * document goes through the conversion in both directions.
 */
#include "tagmanager/core/TAGObject.h"

#include <gtest/gtest.h>

#include "platform/foundation/JSON.h"
#include "tagmanager/core/TAGBoolean.h"
#include "tagmanager/core/TAGDistinctZero.h"

namespace {

TEST(TAGBooleanTest, EqualityHashTextParsingAndArchive) {
  auto made = TAGBoolean::booleanWithBool(true);
  EXPECT_NE(made, TAGBoolean::yes());
  EXPECT_TRUE(made->isEqual(*TAGBoolean::yes()));
  EXPECT_EQ(made->hash(), 123u);
  EXPECT_EQ(TAGBoolean::no()->hash(), 838u);
  // Checked from both sides, since each class has its own isEqual: the two kinds must stay unequal
  // whichever object is asked.
  EXPECT_FALSE(TAGBoolean::yes()->isEqual(*TAGNumber::withBool(true)));
  EXPECT_FALSE(TAGNumber::withInt64(1)->isEqual(*TAGBoolean::yes()));
  EXPECT_EQ(TAGBoolean::no()->description(), "false");

  EXPECT_TRUE(TAGBoolean::booleanWithString("tRuE")->boolValue());
  EXPECT_FALSE(TAGBoolean::booleanWithString("FALSE")->boolValue());
  EXPECT_EQ(TAGBoolean::booleanWithString(" true"), nullptr);
  EXPECT_EQ(TAGBoolean::booleanWithString("yes"), nullptr);

  auto archived = TAGBoolean::booleanWithBool(false)->archive();
  auto back = TAGBoolean::unarchive(archived);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->boolValue());
}

TEST(TAGObjectTest, NumbersCompareByValueAcrossStorageKinds) {
  EXPECT_TRUE(TAGNumber::withInt64(2)->isEqual(*TAGNumber::withDouble(2.0)));
  EXPECT_EQ(TAGNumber::withInt64(2)->hash(), TAGNumber::withDouble(2.0)->hash());
  // Both read as -1 through int64Value, so only the sign check in isEqual separates them.
  EXPECT_FALSE(TAGNumber::withInt64(-1)->isEqual(*TAGNumber::withUnsigned(UINT64_MAX)));
  auto a = TAGDistinctZero::distinctZero();
  auto b = TAGDistinctZero::distinctZero();
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_TRUE(a->isEqual(*TAGNumber::withInt64(0)));
  EXPECT_EQ(a->stringValue(), "0");
}

TEST(TAGObjectTest, MapsKeepOneEntryPerKeyAndLookUpByContent) {
  // Four entries make three: the second "a" overwrites the value of the first and leaves it at
  // position 0.
  auto map = TAGMap::make({{TAGString::make("a"), TAGNumber::withInt64(1)},
                           {TAGNumber::withInt64(2), TAGString::make("two")},
                           {TAGString::make("a"), TAGNumber::withInt64(3)},
                           {TAGString::make("n"), nullptr}});
  ASSERT_EQ(map->size(), 3u);
  EXPECT_EQ(map->entries()[0].second->description(), "3");
  // The key was stored as the integer 2; the lookup with 2.0 works because both hash alike and
  // compare equal.
  EXPECT_EQ(map->objectForKey(TAGNumber::withDouble(2.0))->description(), "two");
  EXPECT_EQ(map->objectForKey("n"), TAGNull::null());
  EXPECT_EQ(map->objectForKey("missing"), nullptr);

  auto same = TAGMap::withStringKeys({{"n", TAGNull::null()}, {"a", TAGNumber::withInt64(3)}});
  // Fails on size alone, 3 against 2. The next check passes despite another order and 3 stored as
  // a double.
  EXPECT_FALSE(map->isEqual(*same));
  EXPECT_TRUE(same->isEqual(
      *TAGMap::withStringKeys({{"a", TAGNumber::withDouble(3)}, {"n", TAGNull::null()}})));
}

TEST(TAGObjectTest, PlatformValuesMapOntoObjectsAndBack) {
  auto json = platform::JSON::parse(R"({"s":"x","i":3,"d":2.5,"b":true,"n":null,"l":[1,"a"]})");
  ASSERT_TRUE(json.ok());
  auto object = TAGObject::fromPlatformValue(json.value());
  const auto* map = object->as<TAGMap>();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->objectForKey("b")->as<TAGNumber>()->storage(), TAGNumber::Storage::Boolean);
  EXPECT_EQ(map->objectForKey("n"), TAGNull::null());
  EXPECT_EQ(map->objectForKey("l")->as<TAGList>()->size(), 2u);
  // The round trip holds for "b" because its Boolean storage turns it back into a platform bool.
  EXPECT_EQ(TAGObject::toPlatformValue(object), json.value());
  EXPECT_EQ(TAGObject::toPlatformValue(nullptr), platform::Value());
}

}  // namespace
