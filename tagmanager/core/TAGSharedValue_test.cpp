#include "tagmanager/core/TAGSharedValue.h"

#include <gtest/gtest.h>

#include <limits>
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
    auto copied = repeated(type, repeated(type, kib, 3, false), 3, false);
    auto small = repeated(type, repeated(type, kib, 3, true), 3, true);
    // The same wire form as a copy, and a deep copy of it is an ordinary value.
    EXPECT_TRUE(TAGPBMessage::isEqual(*small, *copied));
    const TAGPValue deep(*small);
    EXPECT_TRUE(TAGPBMessage::isEqual(deep, *copied));
  }
}

// One rule for every size: what a shared value unfolds to is what its deep copy holds, and its
// wire length is the copy's serialized length, whatever is shared and however deep.
TEST(TAGSharedValueTest, EverySizeOfAValueComesFromTheSameRule) {
  const auto leaf = text(std::string(100, 'y'));
  const auto mixed = [&] {
    TAGPValue shell;
    shell.set_type(TAGPValue::List);
    TAGSharedValue list(shell);
    list.addListItem(leaf);
    list.addListItem(repeated(TAGPValue::Map, leaf, 4, true));
    list.addListItem(leaf);
    list.value().set_string("kept");
    return list.build();
  }();
  struct Case {
    const char* name;
    TAGPValuePtr value;
  };
  const Case cases[] = {
      {"a leaf", leaf},
      {"a copied list", repeated(TAGPValue::List, leaf, 5, false)},
      {"a shared list", repeated(TAGPValue::List, leaf, 5, true)},
      {"a shared map of shared lists",
       repeated(TAGPValue::Map, repeated(TAGPValue::List, leaf, 7, true), 5, true)},
      {"a template three deep",
       repeated(TAGPValue::Template, repeated(TAGPValue::List, mixed, 3, true), 2, true)},
      {"a composite that names one value in several ways", mixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TAGPValue copy(*c.value);
    const TAGValueSize size = TAGSharedValue::sizeOf(*c.value);
    const TAGValueSize copied = TAGSharedValue::sizeOf(copy);
    EXPECT_EQ(size.unfolded, copied.held);
    EXPECT_EQ(copied.unfolded, copied.held);
    EXPECT_EQ(size.wire, copy.ByteSizeLong());
    EXPECT_EQ(copied.wire, copy.ByteSizeLong());
    EXPECT_LE(size.held, size.unfolded);
  }
}

TEST(TAGSharedValueTest, AValueThatUnfoldsPastTheBudgetIsRefusedWithoutUnfoldingIt) {
  const auto kib = text(std::string(1024, 'x'));
  // Six levels of a thousand places: 10^18 KiB unfolded, held as one KiB and 6,000 pointers.
  auto shared = kib;
  for (int level = 0; level < 6; ++level) shared = repeated(TAGPValue::List, shared, 1000, true);
  const TAGValueSize size = TAGSharedValue::sizeOf(*shared);
  EXPECT_LT(size.held, std::size_t{200} * 1024);
  EXPECT_EQ(size.wire, std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(size.unfolded, std::numeric_limits<std::size_t>::max());
  TAGBudget holding({1 << 20, 600, 0});
  EXPECT_TRUE(holding.spend(*shared));
  TAGBudget walking({1 << 20, 600, 0});
  EXPECT_FALSE(walking.spendUnfolded(*shared));
}

}  // namespace
