#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform {

// The device's contacts: people and groups whose properties are strings, numbers, dates,
// dictionaries or labelled lists of those (multi-values). The database is one property-list
// file under the app's Library; changes stay in memory until save(). Records, multi-values and
// the database belong to the thread that opened the database; nothing here locks.

using ContactRecordID = std::int32_t;
using ContactPropertyID = std::int32_t;
using ContactPropertyType = std::uint32_t;
using ContactMultiValueIdentifier = std::int32_t;

// Domain and codes of the errors of this database (a file error keeps its own domain).
inline constexpr const char* kContactsErrorDomain = "ContactsErrorDomain";
inline constexpr std::int64_t kContactsInvalidValueError = 1;   // no such property, wrong kind
inline constexpr std::int64_t kContactsInvalidRecordError = 2;  // not in this database, wrong kind

inline constexpr ContactPropertyType kContactInvalidPropertyType = 0;
inline constexpr ContactPropertyType kContactStringPropertyType = 1;
inline constexpr ContactPropertyType kContactIntegerPropertyType = 2;
inline constexpr ContactPropertyType kContactRealPropertyType = 3;
inline constexpr ContactPropertyType kContactDateTimePropertyType = 4;
inline constexpr ContactPropertyType kContactDictionaryPropertyType = 5;
// Set on the type of a property that holds a multi-value of the base type.
inline constexpr ContactPropertyType kContactMultiValueMask = 0x100;

inline constexpr ContactRecordID kContactInvalidRecordID = -1;
inline constexpr ContactMultiValueIdentifier kContactInvalidMultiValueIdentifier = -1;
// The index of nothing, as the platform's searches answer it.
inline constexpr std::size_t kContactNotFoundIndex = 0x7FFFFFFF;

// Person properties.
inline constexpr ContactPropertyID kPersonFirstNameProperty = 0;
inline constexpr ContactPropertyID kPersonLastNameProperty = 1;
inline constexpr ContactPropertyID kPersonMiddleNameProperty = 2;
inline constexpr ContactPropertyID kPersonNicknameProperty = 3;
inline constexpr ContactPropertyID kPersonOrganizationProperty = 4;
inline constexpr ContactPropertyID kPersonJobTitleProperty = 5;
inline constexpr ContactPropertyID kPersonNoteProperty = 6;
inline constexpr ContactPropertyID kPersonBirthdayProperty = 7;  // date
inline constexpr ContactPropertyID kPersonKindProperty = 8;    // integer: 0 person, 1 organization
inline constexpr ContactPropertyID kPersonEmailProperty = 9;   // multi-string
inline constexpr ContactPropertyID kPersonPhoneProperty = 10;  // multi-string
inline constexpr ContactPropertyID kPersonURLProperty = 11;    // multi-string
inline constexpr ContactPropertyID kPersonAddressProperty = 12;  // multi-dictionary
inline constexpr ContactPropertyID kPersonDateProperty = 13;     // multi-date
// Group property.
inline constexpr ContactPropertyID kGroupNameProperty = 100;

// Labels the platform knows and localizes; any other text is a label of its own.
inline constexpr const char* kContactHomeLabel = "_$Home$_";
inline constexpr const char* kContactWorkLabel = "_$Work$_";
inline constexpr const char* kContactOtherLabel = "_$Other$_";
inline constexpr const char* kContactMobileLabel = "_$Mobile$_";

// Composite name formats.
inline constexpr int kContactFirstNameFirstFormat = 0;
inline constexpr int kContactLastNameFirstFormat = 1;

class ContactsDatabase;
class ContactMutableMultiValue;

// A labelled list of values of one base type; each entry has an identifier that stays with it
// while the list changes. This form cannot change.
class ContactMultiValue {
 public:
  struct Entry {
    ContactMultiValueIdentifier identifier = kContactInvalidMultiValueIdentifier;
    std::optional<std::string> label;
    Value value;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  ContactMultiValue(ContactPropertyType type, std::vector<Entry> entries,
                    ContactMultiValueIdentifier nextIdentifier);
  virtual ~ContactMultiValue() = default;

  // The multi-valued type (kContactMultiValueMask set).
  ContactPropertyType propertyType() const { return type_; }
  std::size_t count() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // Null values, no label and kContactInvalidMultiValueIdentifier past the end.
  const Value& valueAtIndex(std::size_t index) const;
  std::optional<std::string> labelAtIndex(std::size_t index) const;
  ContactMultiValueIdentifier identifierAtIndex(std::size_t index) const;
  // kContactNotFoundIndex for an unknown identifier.
  std::size_t indexForIdentifier(ContactMultiValueIdentifier identifier) const;
  // The identifier the next added entry takes.
  ContactMultiValueIdentifier nextIdentifier() const { return nextIdentifier_; }

  // Whether a value can be an entry of a multi-value of the type.
  static bool acceptsValue(ContactPropertyType type, const Value& value);

  std::shared_ptr<ContactMultiValue> copy() const;
  std::shared_ptr<ContactMutableMultiValue> mutableCopy() const;

 protected:
  ContactPropertyType type_;
  std::vector<Entry> entries_;
  ContactMultiValueIdentifier nextIdentifier_;
};

// A multi-value that changes. Each change answers whether it was made: a value of another kind
// than the list's, or an index past the end, changes nothing.
class ContactMutableMultiValue : public ContactMultiValue {
 public:
  // A new empty list of the multi-valued type.
  explicit ContactMutableMultiValue(ContactPropertyType type);
  ContactMutableMultiValue(ContactPropertyType type, std::vector<Entry> entries,
                           ContactMultiValueIdentifier nextIdentifier)
      : ContactMultiValue(type, std::move(entries), nextIdentifier) {}

  // The new entry's identifier, or none.
  std::optional<ContactMultiValueIdentifier> addValue(Value value,
                                                      std::optional<std::string> label);
  // Index up to count() (the end appends).
  std::optional<ContactMultiValueIdentifier> insertValue(Value value,
                                                         std::optional<std::string> label,
                                                         std::size_t index);
  bool removeValueAndLabel(std::size_t index);
  bool replaceValue(std::size_t index, Value value);
  bool replaceLabel(std::size_t index, std::optional<std::string> label);
};

enum class ContactRecordType { Person, Group };

// A person or a group. A record made on its own belongs to no database until it is added; its
// identifier is kContactInvalidRecordID until then.
class ContactRecord {
 public:
  static std::shared_ptr<ContactRecord> createPerson();
  static std::shared_ptr<ContactRecord> createGroup();
  explicit ContactRecord(ContactRecordType type) : type_(type) {}

  ContactRecordType recordType() const { return type_; }
  ContactRecordID recordID() const { return id_; }

  // The property's type for a record of this kind; kContactInvalidPropertyType for a property
  // such records do not have.
  static ContactPropertyType typeOfProperty(ContactRecordType type, ContactPropertyID property);
  // "First", "Phone", ...; "" for a property that is not a person's.
  static std::string localizedPersonPropertyName(ContactPropertyID property);
  // How people's composite names are formed (kContactFirstNameFirstFormat).
  static int personCompositeNameFormat() { return kContactFirstNameFirstFormat; }

  // A single value (a null value when unset or multi-valued) or a multi-value (null when unset).
  Value copyValue(ContactPropertyID property) const;
  std::shared_ptr<ContactMultiValue> copyMultiValue(ContactPropertyID property) const;
  bool hasValue(ContactPropertyID property) const;
  // A string property's value, when it has one.
  std::optional<std::string> stringValue(ContactPropertyID property) const;
  // Refuses a property the record does not have and a value of another kind than the
  // property's. A multi-value is copied, so later changes of the caller's list stay out.
  OptionalError setValue(ContactPropertyID property, Value value);
  OptionalError setMultiValue(ContactPropertyID property, const ContactMultiValue& value);
  OptionalError removeValue(ContactPropertyID property);

  // A person's names in the composite name format (else the organization), a group's name;
  // none when there is nothing to show.
  std::optional<std::string> compositeName() const;

  // A person's picture as the caller stored it; none removes it. Groups have none.
  const std::optional<Data>& imageData() const { return image_; }
  OptionalError setImageData(std::optional<Data> data);

  // A group's members, in the order they were added. Members are people of the group's
  // database; adding one twice keeps one.
  std::vector<std::shared_ptr<ContactRecord>> members() const;
  OptionalError addMember(const std::shared_ptr<ContactRecord>& person);
  OptionalError removeMember(const std::shared_ptr<ContactRecord>& person);

 private:
  friend class ContactsDatabase;
  using Stored = std::variant<Value, std::shared_ptr<ContactMultiValue>>;
  struct Property {
    ContactPropertyID id;
    Stored value;
  };
  const Stored* find(ContactPropertyID property) const;
  OptionalError store(ContactPropertyID property, Stored value);
  void changed();

  ContactRecordType type_;
  ContactRecordID id_ = kContactInvalidRecordID;
  std::weak_ptr<ContactsDatabase> database_;
  std::vector<Property> properties_;
  std::optional<Data> image_;
  std::vector<ContactRecordID> members_;
};

// The database of contacts: "<home>/Library/Contacts/contacts.plist" (mode 0600), read when
// opened and written whole, by write-and-rename, on save(). A file that cannot be read is kept
// aside ("<path>.corrupt") and the database opens empty.
class ContactsDatabase : public std::enable_shared_from_this<ContactsDatabase> {
 public:
  static Result<std::shared_ptr<ContactsDatabase>> open();
  // The file's path; follows the sandbox home.
  static std::string defaultPath();

  // Whether a change was made since it was opened or last saved.
  bool hasUnsavedChanges() const { return unsaved_; }
  OptionalError save();

  // Adds a record made on its own, which takes the next identifier. A record of another
  // database, or added already, is refused.
  OptionalError addRecord(const std::shared_ptr<ContactRecord>& record);
  // Removes the record (a person leaves its groups too).
  OptionalError removeRecord(const std::shared_ptr<ContactRecord>& record);

  // The records of a kind in the order they were added.
  std::vector<std::shared_ptr<ContactRecord>> people() const;
  std::vector<std::shared_ptr<ContactRecord>> groups() const;
  // The record of the identifier, when it is of the kind.
  std::shared_ptr<ContactRecord> personWithRecordID(ContactRecordID id) const;
  std::shared_ptr<ContactRecord> groupWithRecordID(ContactRecordID id) const;
  std::shared_ptr<ContactRecord> recordWithID(ContactRecordID id) const;
  // The people with a name (first, middle, last, nickname or organization) word that begins
  // with each word of the text, ignoring case, accents and width; every person for a text
  // without words.
  std::vector<std::shared_ptr<ContactRecord>> peopleWithName(const std::string& text) const;

  // The text the user sees for a label: "home", "work", "other", "mobile" for the known ones,
  // the label itself for any other.
  static std::string localizedLabel(const std::string& label);

  explicit ContactsDatabase(std::string path) : path_(std::move(path)) {}

 private:
  friend class ContactRecord;
  void load();
  // A record of the file, or null when the entry is damaged.
  static std::shared_ptr<ContactRecord> recordFromPlist(const Value& item);
  std::vector<std::shared_ptr<ContactRecord>> recordsOf(ContactRecordType type) const;

  std::string path_;
  std::vector<std::shared_ptr<ContactRecord>> records_;
  ContactRecordID nextRecordID_ = 1;
  bool unsaved_ = false;
};

}  // namespace platform
