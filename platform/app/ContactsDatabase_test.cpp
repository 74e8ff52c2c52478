/*
 * Checks the contacts database through its public interface: records and labelled lists are built
 * in memory, added, saved to a property list, and read back by a second database object. Each test
 * that opens a database makes a TempHome first, because the file's path follows the sandbox home.
 * Methods that answer an OptionalError are true when they refuse, so ASSERT_FALSE around them
 * means the call worked and EXPECT_TRUE means it was refused. Damaged files, values of the wrong
 * kind, group membership and name search are covered as well.
 */
#include "platform/app/ContactsDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/foundation/PropertyList.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

std::shared_ptr<ContactsDatabase> openContacts() {
  auto database = ContactsDatabase::open();
  EXPECT_TRUE(database.ok());
  return database.ok() ? *database : nullptr;
}

// Leaves two entries, the first labelled and the last without a label, with a gap in their
// identifiers where the middle one was. The gap lets the tests see that identifiers are kept as
// they are and not counted afresh from the index.
std::shared_ptr<ContactMutableMultiValue> phoneList() {
  auto phones = std::make_shared<ContactMutableMultiValue>(kContactMultiValueMask |
                                                           kContactStringPropertyType);
  phones->addValue(Value("+1 555 0100"), std::string(kContactHomeLabel));
  phones->addValue(Value("+1 555 0101"), std::string("pager"));
  phones->addValue(Value("+1 555 0102"), std::nullopt);
  phones->removeValueAndLabel(1);  // its identifier is never given again
  return phones;
}

TEST(ContactsDatabaseTest, SavedContactsReadBackInTheSameHomeOnly) {
  zvtest::TempHome home;
  auto database = openContacts();
  ASSERT_TRUE(database);
  auto person = ContactRecord::createPerson();
  ASSERT_FALSE(person->setValue(kPersonFirstNameProperty, Value("Ada")));
  // This date lies about 146 years before 1970, further back than a signed 32-bit count of seconds
  // reaches (-2147483648), so it tests both the sign and the range of stored dates.
  ASSERT_FALSE(person->setValue(kPersonBirthdayProperty, Value(Date::fromUnix(-4600000000.0))));
  ASSERT_FALSE(person->setValue(kPersonKindProperty, Value(0)));
  auto phones = phoneList();
  ASSERT_FALSE(person->setMultiValue(kPersonPhoneProperty, *phones));
  auto addresses = std::make_shared<ContactMutableMultiValue>(kContactMultiValueMask |
                                                              kContactDictionaryPropertyType);
  addresses->addValue(Value::map({{"City", "London"}}), std::string(kContactWorkLabel));
  ASSERT_FALSE(person->setMultiValue(kPersonAddressProperty, *addresses));
  ASSERT_FALSE(person->setImageData(Data::fromString("picture bytes")));
  auto group = ContactRecord::createGroup();
  ASSERT_FALSE(group->setValue(kGroupNameProperty, Value("Friends")));
  // The edits so far were made on records that belong to no database, so they must not mark this
  // one as changed.
  EXPECT_FALSE(database->hasUnsavedChanges());
  ASSERT_FALSE(database->addRecord(person));
  ASSERT_FALSE(database->addRecord(group));
  // Both records have to be in the database before this call; a group or a person outside it is
  // refused.
  ASSERT_FALSE(group->addMember(person));
  EXPECT_TRUE(database->hasUnsavedChanges());
  auto saved = database->save();
  // The message is evaluated only when the assertion fails, that is, when there is an error to
  // read.
  ASSERT_FALSE(saved) << saved->toString();
  EXPECT_FALSE(database->hasUnsavedChanges());
  struct stat st {};
  ASSERT_EQ(::stat(ContactsDatabase::defaultPath().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must let only the owner
  // read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto reopened = openContacts();
  ASSERT_EQ(reopened->people().size(), 1u);
  auto read = reopened->people()[0];
  EXPECT_EQ(read->recordID(), person->recordID());
  for (ContactPropertyID property :
       {kPersonFirstNameProperty, kPersonBirthdayProperty, kPersonKindProperty})
    EXPECT_EQ(read->copyValue(property), person->copyValue(property)) << property;
  // Entries compare by identifier, label and value together, so this also checks the identifier
  // gap and the missing label.
  EXPECT_EQ(read->copyMultiValue(kPersonPhoneProperty)->entries(), phones->entries());
  EXPECT_EQ(read->copyMultiValue(kPersonAddressProperty)->entries(), addresses->entries());
  auto readPhones = read->copyMultiValue(kPersonPhoneProperty)->mutableCopy();
  // A stored list cannot change, so a mutable copy takes the new entry. Its identifier must be the
  // one the original list would have given next, which shows that the numbering carries on after a
  // reload.
  EXPECT_EQ(readPhones->addValue(Value("+1 555 0103"), std::nullopt), phones->nextIdentifier());
  EXPECT_EQ(read->imageData(), Data::fromString("picture bytes"));
  ASSERT_EQ(reopened->groups().size(), 1u);
  ASSERT_EQ(reopened->groups()[0]->members().size(), 1u);
  // This compares pointers: a member is the same object that people() gives, not a second copy of
  // the person.
  EXPECT_EQ(reopened->groups()[0]->members()[0], read);
  EXPECT_EQ(reopened->groupWithRecordID(group->recordID()), reopened->groups()[0]);
  EXPECT_FALSE(reopened->personWithRecordID(group->recordID()));
  // A record added later takes a new identifier.
  auto later = ContactRecord::createPerson();
  ASSERT_FALSE(reopened->addRecord(later));
  EXPECT_GT(later->recordID(), group->recordID());

  // A second home has no contacts file yet, which must open as an empty database and not as an
  // error.
  zvtest::TempHome fresh;
  EXPECT_TRUE(openContacts()->people().empty());
}

TEST(ContactsDatabaseTest, DamagedFilesAreKeptAsideAndTheContactsStartEmpty) {
  // Builds one record as it stands in the file. The identifier is fixed at 1, so two of these in
  // one file clash.
  auto record = [](Value properties) {
    return Value::map({{"ID", 1}, {"Kind", "Person"}, {"Properties", std::move(properties)}});
  };
  auto plist = [](Value root) {
    return PropertyList::write(root, PropertyListFormat::Binary)->toString();
  };
  // In order: text that is no property list, a root that is a list and not a map, the number 7
  // under a string property, two records sharing identifier 1, and a record of an unknown kind.
  const std::string cases[] = {
      "not a property list",
      plist(Value::list({})),
      plist(Value::map({{"Records", Value::list({record(Value::list(
                                        {Value::map({{"Property", 0}, {"Value", 7}})}))})}})),
      plist(Value::map(
          {{"Records", Value::list({record(Value::list({})), record(Value::list({}))})}})),
      plist(Value::map({{"Records", Value::list({Value::map({{"ID", 1}, {"Kind", "Robot"}})})}})),
  };
  for (const std::string& contents : cases) {
    // Each case gets its own home, so a copy kept by an earlier case cannot satisfy the checks.
    // The log capture has to exist before the database is opened, since the loading is what logs.
    zvtest::TempHome home;
    zvtest::LogCapture log;
    std::string path = zvtest::writeFile(ContactsDatabase::defaultPath(), contents);
    auto database = openContacts();
    EXPECT_TRUE(database->people().empty());
    EXPECT_EQ(zvtest::readFile(path + ".corrupt"), contents);
    EXPECT_TRUE(log.contains(path)) << contents;
    // What is saved now does not replace the kept copy.
    ASSERT_FALSE(database->addRecord(ContactRecord::createPerson()));
    ASSERT_FALSE(database->save());
    EXPECT_EQ(zvtest::readFile(path + ".corrupt"), contents);
  }
}

TEST(ContactsDatabaseTest, RecordsRefuseValuesThatDoNotFitTheirProperties) {
  auto person = ContactRecord::createPerson();
  EXPECT_TRUE(person->setValue(kPersonFirstNameProperty, Value(3)));
  EXPECT_TRUE(person->setValue(kGroupNameProperty, Value("Friends")));
  EXPECT_TRUE(person->setValue(kPersonPhoneProperty, Value("+1 555 0100")));
  ContactMutableMultiValue dates(kContactMultiValueMask | kContactDateTimePropertyType);
  EXPECT_TRUE(person->setMultiValue(kPersonPhoneProperty, dates));
  EXPECT_FALSE(dates.addValue(Value("not a date"), std::nullopt));
  // The refused add left the list empty, so only index 0 could take an entry; index 1 is past the
  // end. Here a false result means that no identifier was given.
  EXPECT_FALSE(dates.insertValue(Value(Date::fromUnix(0)), std::nullopt, 1));
  // The note was never set, and removing an unset property is an error.
  EXPECT_TRUE(person->removeValue(kPersonNoteProperty));
  EXPECT_TRUE(ContactRecord::createGroup()->setImageData(Data::fromString("x")));

  // A stored list is a copy: changing the caller's list later changes nothing stored.
  auto phones = phoneList();
  ASSERT_FALSE(person->setMultiValue(kPersonPhoneProperty, *phones));
  phones->replaceValue(0, Value("changed"));
  EXPECT_EQ(person->copyMultiValue(kPersonPhoneProperty)->valueAtIndex(0), Value("+1 555 0100"));
}

TEST(ContactsDatabaseTest, MembershipAndNameSearch) {
  zvtest::TempHome home;
  auto database = openContacts();
  auto named = [&](const char* first, const char* last) {
    auto person = ContactRecord::createPerson();
    person->setValue(kPersonFirstNameProperty, Value(first));
    person->setValue(kPersonLastNameProperty, Value(last));
    EXPECT_FALSE(database->addRecord(person));
    return person;
  };
  auto zoe = named("Zoë", "Ångström");
  auto ann = named("Ann", "Lee");
  EXPECT_EQ(zoe->compositeName(), "Zoë Ångström");

  using People = std::vector<std::shared_ptr<ContactRecord>>;
  EXPECT_EQ(database->peopleWithName("ang"), People{zoe});
  // Each word of the text must begin some word of the name: "ZOE" finds "Zoë" and "ang" finds
  // "Ångström", whatever the case and accents.
  EXPECT_EQ(database->peopleWithName("ZOE ang"), People{zoe});
  EXPECT_EQ(database->peopleWithName("ee"), People{});  // words are matched at their start
  EXPECT_EQ(database->peopleWithName(" "), (People{zoe, ann}));

  auto group = ContactRecord::createGroup();
  EXPECT_TRUE(group->addMember(zoe));  // the group is in no database yet
  ASSERT_FALSE(database->addRecord(group));
  EXPECT_TRUE(group->addMember(ContactRecord::createPerson()));
  ASSERT_FALSE(group->addMember(zoe));
  ASSERT_FALSE(group->addMember(ann));
  // Adding a member again succeeds but changes nothing: she keeps her first place, ahead of the
  // other member.
  ASSERT_FALSE(group->addMember(zoe));
  EXPECT_EQ(group->members(), (People{zoe, ann}));
  EXPECT_TRUE(database->addRecord(zoe));  // added already
  ASSERT_FALSE(database->removeRecord(zoe));
  EXPECT_EQ(group->members(), People{ann});
  // Removal gives the record its invalid identifier back, and a second removal is refused because
  // the record is no longer in the database.
  EXPECT_EQ(zoe->recordID(), kContactInvalidRecordID);
  EXPECT_TRUE(database->removeRecord(zoe));
}

}  // namespace
}  // namespace platform
