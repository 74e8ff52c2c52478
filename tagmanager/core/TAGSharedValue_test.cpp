#include "tagmanager/core/TAGSharedValue.h"

#include <gtest/gtest.h>

#include <string>

#include "tagmanager/core/TAGBudget.h"

namespace {

TAGPValuePtr text(const std::string& s) {
  auto value = std::make_shared<TAGPValue>();
  value->set_type(TAGPValue::String);
  value->set_string(s);
  return value;
}

// A value of the type holding `count` times the item, shared or copied.
TAGPValuePtr repeated(TAGPValue::Type type, const TAGPValuePtr& item, int count, bool share) {
  TAGPValue shell;
  shell.set_type(type);
  shell.add_escaping(TAGPValue::EscapeUri);
  if (!share) {
    auto copy = std::make_shared<TAGPValue>(shell);
    for (int i = 0; i < count; ++i) {
      if (type == TAGPValue::Map) {
        *copy->add_map_key() = *item;
        *copy->add_map_value() = *item;
      } else {
        *(type == TAGPValue::List ? copy->add_list_item() : copy->add_template_token()) = *item;
      }
    }
    return copy;
  }
  TAGSharedValue shared(shell);
  for (int i = 0; i < count; ++i) {
    if (type == TAGPValue::Map) {
      shared.addMapEntry(item, item);
    } else {
      type == TAGPValue::List ? shared.addListItem(item) : shared.addTemplateToken(item);
    }
  }
  return shared.build();
}

TEST(TAGSharedValueTest, ASharedValueReadsAsItsCopyAndHoldsEachPartOnce) {
  const auto kib = text(std::string(1024, 'x'));
  for (auto type : {TAGPValue::List, TAGPValue::Map, TAGPValue::Template}) {
    SCOPED_TRACE(type);
    // Two levels: a thousand places of a value of a thousand places of one KiB.
    auto shared = repeated(type, repeated(type, kib, 1000, true), 1000, true);
    auto copied = repeated(type, repeated(type, kib, 3, false), 3, false);
    auto small = repeated(type, repeated(type, kib, 3, true), 3, true);
    // The same wire form as a copy, and a deep copy of it is an ordinary value.
    EXPECT_TRUE(TAGPBMessage::isEqual(*small, *copied));
    const TAGPValue deep(*small);
    EXPECT_TRUE(TAGPBMessage::isEqual(deep, *copied));
    EXPECT_EQ(TAGSharedValue::wireLength(*small), copied->ByteSizeLong());
    // A million KiB unfolded, held as one KiB and two thousand pointers.
    EXPECT_GT(TAGSharedValue::wireLength(*shared), std::size_t{1000} * 1000 * 1024);
    EXPECT_LT(TAGBudget::heldBytes(*shared), std::size_t{200} * 1024);
    // Paying for it unfolded stops at the budget.
    TAGBudget budget({1 << 20, 600, 0});
    EXPECT_FALSE(budget.spendUnfolded(*shared));
    EXPECT_LE(budget.spent(), std::size_t{(1 << 20) + 1});
  }
}

}  // namespace
