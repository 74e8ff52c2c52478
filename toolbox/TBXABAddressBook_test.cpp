/*
 * Exercises the contact wrappers against the real platform records. The record tests work on
 * people and groups that belong to no book and check which values are taken, how records describe
 * themselves and how pictures are stored. The address book test goes the whole way: it fills a
 * book in a temporary home, saves it, opens a second book and compares what comes back.
 */
#include "toolbox/TBXABAddressBook.h"

#include <gtest/gtest.h>

#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/graphics/Bitmap.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace {

using platform::Value;

// The number has to be one that TBXABPerson does not handle itself, or the override below would
// hide a real property.
constexpr platform::ContactPropertyID kPersonNumbersProperty = 50;

// A person whose class gives one more property, a list of integers.
class TBXABNumberedPerson : public TBXABPerson {
 public:
  using TBXABPerson::TBXABPerson;
  platform::ContactPropertyType propertyTypeOf(
      platform::ContactPropertyID property) const override {
    if (property == kPersonNumbersProperty)
      return platform::kContactMultiValueMask | platform::kContactIntegerPropertyType;
    // Everything else keeps the ordinary person's types, so one object can serve all the rows of
    // the table below.
    return TBXABPerson::propertyTypeOf(property);
  }
};

// Runs a table of values against one person, then reads the person back to see that accepted
// values stayed and refused ones changed nothing.
TEST(TBXABRecordTest, SettingAPropertyTakesOnlyTheClassItsTypeNames) {
  auto phones = TBXABMutableMultiValue::valueWithPropertyType(platform::kContactMultiValueMask |
                                                              platform::kContactStringPropertyType);
  phones->addValue(Value("+1 555 0100"), std::string(platform::kContactHomeLabel));
  auto integers = TBXABMutableMultiValue::valueWithPropertyType(
      platform::kContactMultiValueMask | platform::kContactIntegerPropertyType);
  TBXABNumberedPerson person;
  struct Case {
    const char* what;
    platform::ContactPropertyID property;
    std::optional<TBXABPropertyValue> value;
    bool set;
  };
  // The rows share one person and run in order: "Ada" is set first, and the refused number and the
  // missing value after it must leave that name in place. The last row is refused even though the
  // list has the very type the class names for the property.
  const Case cases[] = {
      {"string name", platform::kPersonFirstNameProperty, Value("Ada"), true},
      {"number name", platform::kPersonFirstNameProperty, Value(3), false},
      {"nothing", platform::kPersonFirstNameProperty, std::nullopt, false},
      {"date birthday", platform::kPersonBirthdayProperty, Value(platform::Date::fromUnix(0)), true},
      {"string birthday", platform::kPersonBirthdayProperty, Value("1815-12-10"), false},
      {"number kind", platform::kPersonKindProperty, Value(1), true},
      {"phone list", platform::kPersonPhoneProperty, phones, true},
      {"plain phone", platform::kPersonPhoneProperty, Value("+1 555 0100"), false},
      {"dictionary address", platform::kPersonAddressProperty, Value::map({}), false},
      {"unknown property", 99, Value("x"), false},
      {"date into integers", kPersonNumbersProperty, Value(platform::Date::fromUnix(0)), false},
      {"integer list", kPersonNumbersProperty, integers, false},
  };
  // The row's label is printed on failure, since the line number is the same for all rows.
  for (const Case& c : cases) EXPECT_EQ(person.setValue(c.value, c.property), c.set) << c.what;

  auto read = person.valueForProperty(platform::kPersonPhoneProperty);
  ASSERT_TRUE(read);
  // std::get throws if the property came back as a plain value, so this also checks that a phone
  // property is read as a list.
  auto list = std::get<std::shared_ptr<TBXABMultiValue>>(*read);
  EXPECT_TRUE(list->isEqual(phones.get()));
  EXPECT_EQ(person.valueForProperty(platform::kPersonFirstNameProperty),
            std::optional<TBXABPropertyValue>(Value("Ada")));
  EXPECT_EQ(person.valueForProperty(platform::kPersonNoteProperty), std::nullopt);
  // A list property that was never set reads as nothing, not as an empty list.
  EXPECT_EQ(person.valueForProperty(platform::kPersonEmailProperty), std::nullopt);

  EXPECT_TRUE(person.removeValueForProperty(platform::kPersonFirstNameProperty));
  // The second removal answers false because the first one left nothing to remove.
  EXPECT_FALSE(person.removeValueForProperty(platform::kPersonFirstNameProperty));
}

TEST(TBXABRecordTest, PeopleAndGroupsDescribeThemselves) {
  auto empty = TBXABPerson::personWithFirstName(std::nullopt, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->compositeName(), std::nullopt);
  // A record that has not been saved to a book shows -1 as its identifier.
  EXPECT_EQ(empty->description(), "TBXABPerson (null) (null) -1");
  auto ada = TBXABPerson::personWithFirstName("Ada", "Lovelace");
  EXPECT_EQ(ada->compositeName(), "Ada Lovelace");
  EXPECT_EQ(TBXABGroup::groupNamed("Friends")->description(), "TBXABGroup Friends -1");

  EXPECT_EQ(TBXABGroup::typeOfProperty(platform::kGroupNameProperty), 1u);
  EXPECT_EQ(TBXABGroup::typeOfProperty(platform::kPersonFirstNameProperty), 0u);
  EXPECT_EQ(TBXABGroup::localizedPropertyName(platform::kPersonFirstNameProperty),
            "UNKNOWN_PROPERTY");
  // The group name above shows that a string has type 1; 257 is that 1 plus 256, the bit that
  // marks a multi-value property.
  EXPECT_EQ(TBXABPerson::typeOfProperty(platform::kPersonEmailProperty), 257u);
  EXPECT_EQ(TBXABPerson::localizedPropertyName(platform::kPersonEmailProperty), "Email");
  EXPECT_EQ(TBXABAddressBook::localizedLabel(platform::kContactMobileLabel), "mobile");
  EXPECT_EQ(TBXABAddressBook::localizedLabel("pager"), "pager");

  zvtest::TempHome home;
  // The table's file name and its "Name" key must match what TBXABGroup::localizedPropertyName
  // asks for. It is written before the lookup that reads it.
  zvtest::writeFile(home.path() + "/Strings/en.lproj/TBXABAddressBook.strings",
                    "\"Name\" = \"Group name\";\n");
  platform::EnvironmentScope environment;
  environment.setBundle(platform::Bundle::withInfo(
      Value::map({{"CFBundleDevelopmentRegion", "en"}}), home.path() + "/Strings"));
  EXPECT_EQ(TBXABGroup::localizedPropertyName(platform::kGroupNameProperty), "Group name");

  EXPECT_FALSE(TBXABPerson::recordWithRecord(nullptr));
  EXPECT_FALSE(TBXABGroup::recordWithRecord(nullptr));
  // Equality and hash follow the record underneath, so two separate wrappers of one record count
  // as the same.
  EXPECT_TRUE(ada->isEqual(TBXABPerson::recordWithRecord(ada->recordRef()).get()));
  EXPECT_EQ(ada->hash(), TBXABPerson::recordWithRecord(ada->recordRef())->hash());
  EXPECT_FALSE(ada->isEqual(empty.get()));
}

// Checks that refused bytes leave the person without a picture, that an image set as an object is
// stored as its PNG data, and that setting nothing clears it and still counts as success.
TEST(TBXABRecordTest, OnlyImageDataThatDecodesIsStored) {
  TBXABPerson person;
  EXPECT_FALSE(person.setImageData(platform::Data::fromString("not an image")));
  EXPECT_EQ(person.imageData(), std::nullopt);
  auto picture = platform::ui::Image::withBitmap(platform::graphics::Bitmap(4, 2));
  ASSERT_TRUE(person.setImage(picture));
  ASSERT_TRUE(person.image());
  EXPECT_EQ(person.image()->bitmap().width(), 4);
  EXPECT_EQ(person.imageData(), *picture->pngData());
  EXPECT_TRUE(person.setImageData(std::nullopt));
  EXPECT_FALSE(person.image());
}

TEST(TBXABAddressBookTest, RecordsSavedReadBackAndGroupsMatchAFoldedPrefix) {
  // Must come before the book is opened: the counts below, such as exactly one person, hold only
  // if the contacts start out empty.
  zvtest::TempHome home;
  auto book = TBXABAddressBook::addressBook();
  ASSERT_TRUE(book);
  auto ada = TBXABPerson::personWithFirstName("Ada", "Lovelace");
  auto umlaut = TBXABGroup::groupNamed("Äbc");
  auto other = TBXABGroup::groupNamed("Xyz");
  TBXABGroup unnamed;
  // The list's type is spelled out because the pointers are of different classes and no common
  // type would be deduced.
  for (const TBXABRecord* record :
       std::initializer_list<const TBXABRecord*>{ada.get(), umlaut.get(), other.get(), &unnamed})
    ASSERT_TRUE(book->addRecord(record));
  EXPECT_FALSE(book->addRecord(nullptr));
  EXPECT_TRUE(umlaut->addMember(ada.get()));
  EXPECT_FALSE(umlaut->addMember(nullptr));
  EXPECT_TRUE(book->hasUnsavedChanges());
  ASSERT_TRUE(book->save());
  EXPECT_FALSE(book->hasUnsavedChanges());

  // Shows a group without a name as "-", so that it can be told apart in the expected lists.
  auto names = [](const std::vector<std::shared_ptr<TBXABGroup>>& groups) {
    std::vector<std::string> out;
    for (const auto& group : groups) out.push_back(group->compositeName().value_or("-"));
    return out;
  };
  // "Äbc" matches because the accent and case are folded away, "Xyz" does not, and the nameless
  // group is let through.
  EXPECT_EQ(names(book->groupsWithCompositeNameWithPrefix("ab")),
            (std::vector<std::string>{"Äbc", "-"}));

  // A second book is opened so that the checks see what was saved, not the objects still held
  // above.
  auto reopened = TBXABAddressBook::addressBook();
  ASSERT_EQ(reopened->people().size(), 1u);
  EXPECT_TRUE(reopened->people()[0]->compositeName() == "Ada Lovelace");
  auto group = reopened->groupForId(umlaut->recordID());
  ASSERT_TRUE(group);
  ASSERT_EQ(group->members().size(), 1u);
  EXPECT_EQ(group->members()[0]->recordID(), ada->recordID());
  // Groups and people are looked up apart: a group's identifier finds no person.
  EXPECT_FALSE(reopened->personForId(umlaut->recordID()));
  EXPECT_EQ(reopened->peopleWithCompositeNameWithPrefix("love").size(), 1u);
  EXPECT_TRUE(reopened->peopleWithCompositeNameWithPrefix("bab").empty());
  EXPECT_EQ(names(reopened->groups()), (std::vector<std::string>{"Äbc", "Xyz", "-"}));
  EXPECT_TRUE(reopened->removeRecord(reopened->people()[0].get()));
  // The group was fetched before the removal, yet its members are read from the record on each
  // call, so it shows the change without a save.
  EXPECT_TRUE(group->members().empty());
}

}  // namespace
