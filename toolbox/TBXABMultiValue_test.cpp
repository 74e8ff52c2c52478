/*
 * Checks multi-values and their enumerators on small lists, most of them built by one helper. The
 * tests cover accepted and refused changes, failed lookups, equality and copying, and walks that
 * are resumed or broken by a change. Several expectations rest on the mutation counter, which
 * moves by one for each change made, the helper's own additions included.
 */
#include "toolbox/TBXABMultiValue.h"

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "toolbox/TBXABMultiValueEnumerator.h"

namespace {

using platform::Value;

// The mask makes the string type multi-valued: 1 becomes 257 in the numbers TBXABRecord.h gives.
constexpr platform::ContactPropertyType kMultiStringType =
    platform::kContactMultiValueMask | platform::kContactStringPropertyType;

// Entries are label first, value second, the reverse of addValue()'s arguments. Each accepted
// entry counts as a change, so a list of two starts with its counter at 2.
std::shared_ptr<TBXABMutableMultiValue> stringList(
    std::initializer_list<std::pair<const char*, const char*>> entries) {
  auto list = TBXABMutableMultiValue::valueWithPropertyType(kMultiStringType);
  for (const auto& [label, value] : entries) list->addValue(Value(value), std::string(label));
  return list;
}

std::vector<Value> walkContactValues(TBXABMultiValueEnumerator& enumerator) {
  std::vector<Value> out;
  for (const Value& value : enumerator) out.push_back(value);
  return out;
}

TEST(TBXABMultiValueTest, ChangesCheckLabelIndexAndKindAndCountOnlyWhenMade) {
  auto list = stringList({{"home", "a"}});
  // This points at the list's own counter, so later reads through it see the current number while
  // the list lives.
  const std::uint64_t* mutations = list->mutations();
  EXPECT_EQ(*mutations, 1u);
  // An index equal to count() appends: with one entry present, the new one lands at index 1.
  auto appended = list->insertValue(Value("b"), std::string("work"), list->count());
  EXPECT_NE(appended, -1);
  EXPECT_EQ(list->valueAtIndex(1), Value("b"));
  EXPECT_EQ(list->identifierAtIndex(1), appended);
  EXPECT_EQ(*mutations, 2u);

  struct Refused {
    const char* what;
    platform::ContactMultiValueIdentifier identifier;
  };
  // All four attempts are made while the array is built, before the first check runs. The list
  // holds two entries, so index 3 is past the end, whereas 2 would append.
  for (const Refused& refused : {
           Refused{"no label", list->insertValue(Value("c"), std::nullopt, 0)},
           Refused{"past the end", list->insertValue(Value("c"), std::string("x"), 3)},
           Refused{"a number", list->addValue(Value(7), std::string("x"))},
           Refused{"nothing", list->addValue(Value(), std::string("x"))},
       })
    EXPECT_EQ(refused.identifier, -1) << refused.what;
  // Index 0 exists, so the kind of the value alone causes this refusal.
  EXPECT_FALSE(list->replaceValueAtIndex(0, Value(1.5)));
  // Index 2 equals the count: good for an insertion, but naming no entry to remove or relabel.
  EXPECT_FALSE(list->removeValueAndLabelAtIndex(2));
  EXPECT_FALSE(list->replaceLabelAtIndex(2, std::string("x")));
  EXPECT_EQ(*mutations, 2u);
  EXPECT_EQ(list->count(), 2u);

  EXPECT_TRUE(list->replaceLabelAtIndex(0, std::string("other")));
  EXPECT_TRUE(list->removeValueAndLabelAtIndex(1));
  // Two changes were made since the counter read 2; the seven refusals in between left it alone.
  EXPECT_EQ(*mutations, 4u);
  EXPECT_EQ(list->labelAtIndex(0), "other");

  EXPECT_FALSE(TBXABMutableMultiValue::valueWithPropertyType(0));
  auto dates = TBXABMutableMultiValue::valueWithPropertyType(
      platform::kContactMultiValueMask | platform::kContactDateTimePropertyType);
  EXPECT_TRUE(dates->checkValueType(Value(platform::Date::fromUnix(0))));
  // A string that reads as a date is still a string; the kind is checked and nothing is parsed.
  EXPECT_FALSE(dates->checkValueType(Value("2020-01-01")));
}

TEST(TBXABMultiValueTest, LookupsPastTheEndOrOfUnknownIdentifiersFindNothing) {
  auto list = stringList({{"home", "a"}});
  // The not-found index is a large positive number, so callers must compare with it and not look
  // for -1, which is the answer for identifiers.
  EXPECT_EQ(list->indexForIdentifier(99), 0x7FFFFFFFu);
  EXPECT_EQ(list->valueForIdentifier(99), std::nullopt);
  EXPECT_EQ(list->labelForIdentifier(99), std::nullopt);
  EXPECT_EQ(list->identifierAtIndex(1), -1);
  EXPECT_EQ(list->valueAtIndex(1), std::nullopt);
  auto identifier = list->identifierAtIndex(0);
  EXPECT_EQ(list->valueForIdentifier(identifier), Value("a"));
  EXPECT_EQ(list->labelForIdentifier(identifier), "home");
}

TEST(TBXABMultiValueTest, EqualityFollowsEntriesInOrder) {
  // These are built separately, so equality and hash must come from the entries and not from a
  // shared list.
  auto a = stringList({{"home", "1"}, {"work", "2"}});
  auto b = stringList({{"home", "1"}, {"work", "2"}});
  auto swapped = stringList({{"work", "2"}, {"home", "1"}});
  auto relabelled = stringList({{"home", "1"}, {"mobile", "2"}});
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(swapped.get()));
  EXPECT_FALSE(a->isEqual(relabelled.get()));
  EXPECT_FALSE(a->isEqual(nullptr));
  EXPECT_EQ(stringList({})->hash(), 0u);

  // A copy shares the list; a mutable copy is a list of its own.
  auto shared = a->copy();
  auto duplicate = a->mutableCopy();
  EXPECT_EQ(shared->multiValueRef(), a->multiValueRef());
  EXPECT_NE(duplicate->multiValueRef(), a->multiValueRef());
  EXPECT_TRUE(duplicate->isEqual(a.get()));
  // Only the duplicate grows to three entries; the original still counts two.
  duplicate->addValue(Value("3"), std::string("other"));
  EXPECT_EQ(a->count(), 2u);
  EXPECT_EQ(*shared->mutations(), *shared->copy()->mutations());
}

TEST(TBXABMultiValueTest, EnumeratorsWalkValuesOrLabels) {
  auto list = stringList({{"home", "a"}, {"work", "b"}});
  auto values = list->valueEnumerator();
  EXPECT_EQ(values->nextObject(), Value("a"));
  EXPECT_EQ(walkContactValues(*values), std::vector<Value>{Value("b")});  // goes on from there
  // A finished enumerator keeps answering none and does not start again.
  EXPECT_EQ(values->nextObject(), std::nullopt);
  // The temporary enumerator lives until the whole expression ends, which covers the walk inside
  // the helper.
  EXPECT_EQ(walkContactValues(*list->labelEnumerator()),
            (std::vector<Value>{Value("home"), Value("work")}));
  EXPECT_FALSE(TBXABMultiValueEnumerator::withEnumeree(nullptr, false));
}

TEST(TBXABMultiValueTest, AChangeDuringAWalkRaisesAtTheNextStep) {
  auto list = stringList({{"home", "a"}, {"work", "b"}});
  // The step has to throw; returning normally is reported as a failure. The reason is compared
  // with the description of the list declared above, so each step must walk that same list.
  auto expectMutated = [&](const std::function<void()>& step) {
    try {
      step();
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "NSGenericException");
      EXPECT_EQ(e.reason(),
                "*** Collection <" + list->description() + "> was mutated while being enumerated");
    }
  };
  EXPECT_TRUE(list->description().starts_with("<TBXABMutableMultiValue: 0x"));

  auto labels = list->labelEnumerator();
  EXPECT_EQ(labels->nextObject(), Value("home"));
  // The walk took the counter at 2 and this makes it 3, so the next step raises although no entry
  // was added or removed.
  list->replaceLabelAtIndex(1, std::string("other"));
  expectMutated([&] { labels->nextObject(); });

  std::vector<Value> seen;
  expectMutated([&] {
    auto walk = list->valueEnumerator();  // held: a temporary would end before the loop
    // begin() takes the first step, so the body sees "a"; its addition moves the counter from 2 to
    // 3, and the step to the second entry raises. Hence one value is seen.
    for (const Value& value : *walk) {
      seen.push_back(value);
      list->addValue(Value("c"), std::string("x"));
    }
  });
  EXPECT_EQ(seen, std::vector<Value>{Value("a")});

  // A refused change is no change.
  auto values = list->valueEnumerator();
  values->nextObject();
  // A number does not fit a string list, so the counter stays at 2 and the walk goes on to "b".
  list->addValue(Value(1), std::string("x"));
  EXPECT_EQ(values->nextObject(), Value("b"));
}

}  // namespace
