/*
 * Holds people and groups in memory as records with typed properties, and stores them in one
 * property list. A record's setters check a value against the type of its property, then mark the
 * owning database unsaved through a weak pointer. addRecord gives a record its ID and that
 * pointer, and removeRecord takes both away. open loads the file before it hands the database out;
 * later edits reach the disk only through save. Loading rebuilds the records with the same type
 * checks and takes either the whole file or none of it.
 */
#include "platform/app/ContactsDatabase.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <sstream>

#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SearchFolding.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"

namespace platform {

namespace {

struct PersonProperty {
  ContactPropertyID id;
  ContactPropertyType type;
  const char* name;
};

// A multi-valued type is the mask combined with the type of one entry, so clearing the mask gives
// the type to check an entry against.
constexpr ContactPropertyType kMultiString = kContactMultiValueMask | kContactStringPropertyType;

// The type here decides which setter takes a property and how it is written to the file. Changing
// a type makes files that hold the old kind of value fail to load: a string saved under a property
// that now expects a number is refused by valueFromPlist, and with it the whole file.
constexpr std::array<PersonProperty, 14> kPersonProperties{{
    {kPersonFirstNameProperty, kContactStringPropertyType, "First"},
    {kPersonLastNameProperty, kContactStringPropertyType, "Last"},
    {kPersonMiddleNameProperty, kContactStringPropertyType, "Middle"},
    {kPersonNicknameProperty, kContactStringPropertyType, "Nickname"},
    {kPersonOrganizationProperty, kContactStringPropertyType, "Company"},
    {kPersonJobTitleProperty, kContactStringPropertyType, "Job Title"},
    {kPersonNoteProperty, kContactStringPropertyType, "Notes"},
    {kPersonBirthdayProperty, kContactDateTimePropertyType, "Birthday"},
    {kPersonKindProperty, kContactIntegerPropertyType, "Kind"},
    {kPersonEmailProperty, kMultiString, "Email"},
    {kPersonPhoneProperty, kMultiString, "Phone"},
    {kPersonURLProperty, kMultiString, "URL"},
    {kPersonAddressProperty, kContactMultiValueMask | kContactDictionaryPropertyType, "Address"},
    {kPersonDateProperty, kContactMultiValueMask | kContactDateTimePropertyType, "Date"},
}};

// The name properties the name search looks in.
constexpr std::array<ContactPropertyID, 5> kSearchedNames{
    kPersonFirstNameProperty, kPersonMiddleNameProperty, kPersonLastNameProperty,
    kPersonNicknameProperty, kPersonOrganizationProperty};

Error contactsError(std::int64_t code, const std::string& description) {
  return Error::withDescription(kContactsErrorDomain, code, description);
}

bool isMultiValued(ContactPropertyType type) { return (type & kContactMultiValueMask) != 0; }

// Splits at white space. Runs of spaces give no empty words, and blank text gives an empty list.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(std::move(word));
  return out;
}

// The file's layout.
constexpr const char* kNextRecordIDKey = "NextRecordID";
// Both save and load use these keys, and existing files contain them. Under a new name for this
// one, load would find no list of records and treat an older file as damaged.
constexpr const char* kRecordsKey = "Records";
constexpr const char* kIDKey = "ID";
constexpr const char* kKindKey = "Kind";
constexpr const char* kPersonKind = "Person";
constexpr const char* kGroupKind = "Group";
constexpr const char* kPropertiesKey = "Properties";
constexpr const char* kPropertyKey = "Property";
constexpr const char* kValueKey = "Value";
constexpr const char* kEntriesKey = "Entries";
constexpr const char* kNextIdentifierKey = "NextIdentifier";
constexpr const char* kIdentifierKey = "Identifier";
constexpr const char* kLabelKey = "Label";
constexpr const char* kImageKey = "Image";
constexpr const char* kMembersKey = "Members";

}  // namespace

// ---- Multi-values

ContactMultiValue::ContactMultiValue(ContactPropertyType type, std::vector<Entry> entries,
                                     ContactMultiValueIdentifier nextIdentifier)
    : type_(type), entries_(std::move(entries)), nextIdentifier_(nextIdentifier) {}

// For an index in range the reference points into entries_, so adding or removing entries can
// leave it dangling.
const Value& ContactMultiValue::valueAtIndex(std::size_t index) const {
  return index < entries_.size() ? entries_[index].value : Value::null();
}

std::optional<std::string> ContactMultiValue::labelAtIndex(std::size_t index) const {
  if (index >= entries_.size()) return std::nullopt;
  return entries_[index].label;
}

ContactMultiValueIdentifier ContactMultiValue::identifierAtIndex(std::size_t index) const {
  return index < entries_.size() ? entries_[index].identifier : kContactInvalidMultiValueIdentifier;
}

// Indexes shift when entries are inserted or removed while identifiers stay, so an identifier is
// the thing to hold on to and this search turns it back into an index.
std::size_t ContactMultiValue::indexForIdentifier(ContactMultiValueIdentifier identifier) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].identifier == identifier) return i;
  return kContactNotFoundIndex;
}

bool ContactMultiValue::acceptsValue(ContactPropertyType type, const Value& value) {
  // The mask is cleared, so this checks one entry of a multi-valued property as well as a plain
  // value. It says nothing about whether the property takes a list; the setters of ContactRecord
  // test that themselves.
  switch (type & ~kContactMultiValueMask) {
    case kContactStringPropertyType:
      return value.isString();
    case kContactIntegerPropertyType:
    case kContactRealPropertyType:
      return value.isNumber();
    case kContactDateTimePropertyType:
      return value.isDate();
    case kContactDictionaryPropertyType:
      return value.isMap();
    default:
      return false;
  }
}

std::shared_ptr<ContactMultiValue> ContactMultiValue::copy() const {
  // The next identifier goes along with the entries, so a copy that is added to later does not
  // give out an identifier its entries already use, or one that was removed before the copy.
  return std::make_shared<ContactMultiValue>(type_, entries_, nextIdentifier_);
}

std::shared_ptr<ContactMutableMultiValue> ContactMultiValue::mutableCopy() const {
  return std::make_shared<ContactMutableMultiValue>(type_, entries_, nextIdentifier_);
}

ContactMutableMultiValue::ContactMutableMultiValue(ContactPropertyType type)
    : ContactMultiValue(type, {}, 0) {}

std::optional<ContactMultiValueIdentifier> ContactMutableMultiValue::addValue(
    Value value, std::optional<std::string> label) {
  return insertValue(std::move(value), std::move(label), entries_.size());
}

std::optional<ContactMultiValueIdentifier> ContactMutableMultiValue::insertValue(
    Value value, std::optional<std::string> label, std::size_t index) {
  // An index equal to the size appends. The check comes before an identifier is taken, so a
  // refused value uses none up.
  if (index > entries_.size() || !acceptsValue(type_, value)) return std::nullopt;
  // Identifiers count up and are not reused: after adding three values (0, 1, 2) and removing the
  // one at index 1, the next value gets identifier 3 at index 2.
  ContactMultiValueIdentifier identifier = nextIdentifier_++;
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(index),
                  Entry{identifier, std::move(label), std::move(value)});
  return identifier;
}

bool ContactMutableMultiValue::removeValueAndLabel(std::size_t index) {
  if (index >= entries_.size()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool ContactMutableMultiValue::replaceValue(std::size_t index, Value value) {
  if (index >= entries_.size() || !acceptsValue(type_, value)) return false;
  // Only the value changes; the entry keeps its identifier and label, so an identifier held
  // elsewhere still finds it.
  entries_[index].value = std::move(value);
  return true;
}

bool ContactMutableMultiValue::replaceLabel(std::size_t index, std::optional<std::string> label) {
  if (index >= entries_.size()) return false;
  entries_[index].label = std::move(label);
  return true;
}

// ---- Records

std::shared_ptr<ContactRecord> ContactRecord::createPerson() {
  return std::make_shared<ContactRecord>(ContactRecordType::Person);
}

std::shared_ptr<ContactRecord> ContactRecord::createGroup() {
  return std::make_shared<ContactRecord>(ContactRecordType::Group);
}

ContactPropertyType ContactRecord::typeOfProperty(ContactRecordType type,
                                                  ContactPropertyID property) {
  // A group has the name as its single property. Any other ID is invalid for it, even one that is
  // valid for a person.
  if (type == ContactRecordType::Group)
    return property == kGroupNameProperty ? kContactStringPropertyType
                                          : kContactInvalidPropertyType;
  for (const PersonProperty& p : kPersonProperties)
    if (p.id == property) return p.type;
  return kContactInvalidPropertyType;
}

std::string ContactRecord::localizedPersonPropertyName(ContactPropertyID property) {
  for (const PersonProperty& p : kPersonProperties)
    if (p.id == property) return p.name;
  return "";
}

// The pointer leads into properties_ and is good only until a property is added or removed.
const ContactRecord::Stored* ContactRecord::find(ContactPropertyID property) const {
  for (const Property& p : properties_)
    if (p.id == property) return &p.value;
  return nullptr;
}

// Gives a null value both for a property that is not set and for one that holds a list;
// copyMultiValue reads the lists.
Value ContactRecord::copyValue(ContactPropertyID property) const {
  const Stored* stored = find(property);
  const Value* value = stored ? std::get_if<Value>(stored) : nullptr;
  return value ? *value : Value();
}

std::shared_ptr<ContactMultiValue> ContactRecord::copyMultiValue(ContactPropertyID property) const {
  const Stored* stored = find(property);
  const auto* value = stored ? std::get_if<std::shared_ptr<ContactMultiValue>>(stored) : nullptr;
  // Hands out the stored list itself, not a copy. That works because the type offers no changes,
  // and a later setMultiValue puts a new list in place of this one without altering it.
  return value ? *value : nullptr;
}

bool ContactRecord::hasValue(ContactPropertyID property) const { return find(property) != nullptr; }

OptionalError ContactRecord::setValue(ContactPropertyID property, Value value) {
  ContactPropertyType type = typeOfProperty(type_, property);
  // Multi-valued properties are refused separately, because acceptsValue ignores the mask: a plain
  // string for the email property would pass it and be stored where a list belongs.
  if (type == kContactInvalidPropertyType || isMultiValued(type) ||
      !ContactMultiValue::acceptsValue(type, value)) {
    return contactsError(kContactsInvalidValueError,
                         "The value does not fit property " + std::to_string(property));
  }
  return store(property, std::move(value));
}

OptionalError ContactRecord::setMultiValue(ContactPropertyID property,
                                           const ContactMultiValue& value) {
  ContactPropertyType type = typeOfProperty(type_, property);
  if (!isMultiValued(type) || value.propertyType() != type) {
    return contactsError(kContactsInvalidValueError,
                         "The list does not fit property " + std::to_string(property));
  }
  // copy builds a plain ContactMultiValue even from a mutable one, so the caller can go on editing
  // its list without changing the record behind changed()'s back.
  return store(property, value.copy());
}

// Expects a value the setters have already checked. A property has at most one place in
// properties_: a new value replaces the old one there, which keeps the order, and find can stop at
// the first match.
OptionalError ContactRecord::store(ContactPropertyID property, Stored value) {
  auto found = std::find_if(properties_.begin(), properties_.end(),
                            [&](const Property& p) { return p.id == property; });
  if (found != properties_.end()) {
    found->value = std::move(value);
  } else {
    properties_.push_back({property, std::move(value)});
  }
  changed();
  return std::nullopt;
}

OptionalError ContactRecord::removeValue(ContactPropertyID property) {
  if (std::erase_if(properties_, [&](const Property& p) { return p.id == property; }) == 0) {
    return contactsError(kContactsInvalidValueError,
                         "Property " + std::to_string(property) + " has no value");
  }
  changed();
  return std::nullopt;
}

std::optional<std::string> ContactRecord::stringValue(ContactPropertyID property) const {
  const Stored* stored = find(property);
  const Value* value = stored ? std::get_if<Value>(stored) : nullptr;
  // A value that is not a string gives none here, as a missing one does.
  const std::string* text = value ? value->string() : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> ContactRecord::compositeName() const {
  if (type_ == ContactRecordType::Group) return stringValue(kGroupNameProperty);
  // With first name Ann, no middle name and last name Lee this gives "Ann Lee", or "Lee Ann" when
  // the last name comes first. Empty parts are skipped together with their space.
  std::vector<ContactPropertyID> order{kPersonFirstNameProperty, kPersonMiddleNameProperty,
                                       kPersonLastNameProperty};
  if (personCompositeNameFormat() == kContactLastNameFirstFormat)
    order = {kPersonLastNameProperty, kPersonFirstNameProperty, kPersonMiddleNameProperty};
  std::string name;
  for (ContactPropertyID property : order) {
    std::string part = stringValue(property).value_or("");
    if (part.empty()) continue;
    if (!name.empty()) name += ' ';
    name += part;
  }
  // The organization stands in only when all three name parts are empty; it is not added to a
  // person's name.
  if (name.empty()) name = stringValue(kPersonOrganizationProperty).value_or("");
  if (name.empty()) return std::nullopt;
  return name;
}

OptionalError ContactRecord::setImageData(std::optional<Data> data) {
  if (type_ != ContactRecordType::Person)
    return contactsError(kContactsInvalidRecordError, "Only people have pictures");
  // Passing none removes the picture.
  image_ = std::move(data);
  changed();
  return std::nullopt;
}

std::vector<std::shared_ptr<ContactRecord>> ContactRecord::members() const {
  std::vector<std::shared_ptr<ContactRecord>> out;
  auto database = database_.lock();
  if (!database) return out;
  // A group keeps IDs, not pointers, so they are looked up at each call. An ID that names no
  // person of this database is left out, which also covers such IDs read from a file, since
  // loading checks only their range.
  for (ContactRecordID id : members_)
    if (auto person = database->personWithRecordID(id)) out.push_back(std::move(person));
  return out;
}

OptionalError ContactRecord::addMember(const std::shared_ptr<ContactRecord>& person) {
  // Both must already be in the same living database: a group stores just the ID, and an ID has a
  // meaning only within one database. So addRecord comes before addMember for the person and for
  // the group.
  auto database = database_.lock();
  if (type_ != ContactRecordType::Group || !person ||
      person->recordType() != ContactRecordType::Person || !database ||
      person->database_.lock() != database) {
    return contactsError(kContactsInvalidRecordError,
                         "Only a person of the group's database can join it");
  }
  // Adding a member again succeeds, but changes nothing and leaves the database's unsaved mark as
  // it was.
  if (std::find(members_.begin(), members_.end(), person->id_) == members_.end()) {
    members_.push_back(person->id_);
    changed();
  }
  return std::nullopt;
}

OptionalError ContactRecord::removeMember(const std::shared_ptr<ContactRecord>& person) {
  if (!person || std::erase(members_, person->id_) == 0)
    return contactsError(kContactsInvalidRecordError, "The person is not a member of the group");
  changed();
  return std::nullopt;
}

void ContactRecord::changed() {
  // A record outside a database has nothing to mark; addRecord sets the mark when it joins one.
  if (auto database = database_.lock()) database->unsaved_ = true;
}

// ---- The database

std::string ContactsDatabase::defaultPath() {
  return Sandbox::library() + "/Contacts/contacts.plist";
}

Result<std::shared_ptr<ContactsDatabase>> ContactsDatabase::open() {
  std::string path = defaultPath();
  // The path up to its last slash: the folder has to exist before save can write the file into it.
  std::string folder = path.substr(0, path.rfind('/'));
  if (auto error = Sandbox::makeFolder(folder)) return *error;
  auto database = std::make_shared<ContactsDatabase>(std::move(path));
  // Called once the shared pointer exists and not from a constructor, because load gives the
  // records weak_from_this(), which is empty until then.
  database->load();
  return database;
}

OptionalError ContactsDatabase::addRecord(const std::shared_ptr<ContactRecord>& record) {
  // Refusing a record that has an ID or a living database keeps it from being in two databases at
  // once, where the second would overwrite the ID that the groups of the first refer to.
  if (!record || record->id_ != kContactInvalidRecordID || !record->database_.expired())
    return contactsError(kContactsInvalidRecordError, "The record belongs to a database already");
  // The counter goes into the file too, so an ID is not handed out again after its record is
  // removed: once 7 is gone, the next record still gets 8.
  record->id_ = nextRecordID_++;
  record->database_ = weak_from_this();
  records_.push_back(record);
  unsaved_ = true;
  return std::nullopt;
}

OptionalError ContactsDatabase::removeRecord(const std::shared_ptr<ContactRecord>& record) {
  if (!record || std::erase(records_, record) == 0)
    return contactsError(kContactsInvalidRecordError, "The record is not in this database");
  if (record->type_ == ContactRecordType::Person)
    for (const auto& group : records_) std::erase(group->members_, record->id_);
  record->database_.reset();
  // Without an ID and a database the record counts as new, so addRecord takes it again, under
  // another ID.
  record->id_ = kContactInvalidRecordID;
  unsaved_ = true;
  return std::nullopt;
}

std::vector<std::shared_ptr<ContactRecord>> ContactsDatabase::recordsOf(
    ContactRecordType type) const {
  std::vector<std::shared_ptr<ContactRecord>> out;
  for (const auto& record : records_)
    if (record->type_ == type) out.push_back(record);
  return out;
}

std::vector<std::shared_ptr<ContactRecord>> ContactsDatabase::people() const {
  return recordsOf(ContactRecordType::Person);
}

std::vector<std::shared_ptr<ContactRecord>> ContactsDatabase::groups() const {
  return recordsOf(ContactRecordType::Group);
}

std::shared_ptr<ContactRecord> ContactsDatabase::recordWithID(ContactRecordID id) const {
  for (const auto& record : records_)
    if (record->id_ == id) return record;
  return nullptr;
}

std::shared_ptr<ContactRecord> ContactsDatabase::personWithRecordID(ContactRecordID id) const {
  auto record = recordWithID(id);
  // IDs are shared between people and groups, so a group's ID gives null here rather than the
  // group.
  return record && record->type_ == ContactRecordType::Person ? record : nullptr;
}

std::shared_ptr<ContactRecord> ContactsDatabase::groupWithRecordID(ContactRecordID id) const {
  auto record = recordWithID(id);
  return record && record->type_ == ContactRecordType::Group ? record : nullptr;
}

std::vector<std::shared_ptr<ContactRecord>> ContactsDatabase::peopleWithName(
    const std::string& text) const {
  // Each word of the text must begin some word of the person's names, in any order: "Jo Sm" and
  // "Sm Jo" both find John Smith. Two words of the text may match the same name.
  const std::vector<std::string> wanted = words(text);
  std::vector<std::shared_ptr<ContactRecord>> out;
  for (const auto& person : recordsOf(ContactRecordType::Person)) {
    std::vector<std::string> names;
    for (ContactPropertyID property : kSearchedNames)
      for (std::string& word : words(person->stringValue(property).value_or("")))
        names.push_back(std::move(word));
    // With no words to look for, this is true for everyone, so blank text answers all people.
    bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& word) {
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& name) { return hasSearchPrefix(name, word); });
    });
    if (all) out.push_back(person);
  }
  return out;
}

std::string ContactsDatabase::localizedLabel(const std::string& label) {
  static const std::pair<const char*, const char*> kLabels[] = {{kContactHomeLabel, "home"},
                                                                {kContactWorkLabel, "work"},
                                                                {kContactOtherLabel, "other"},
                                                                {kContactMobileLabel, "mobile"}};
  for (const auto& [known, text] : kLabels)
    if (label == known) return text;
  // A label that is not in the table, such as one the user made up, is shown as it is.
  return label;
}

// ---- The file

namespace {

// Dates are kept as seconds since the reference date: the file format's own dates span only the
// years 1933 to 2069, too few for birthdays.
bool holdsDates(ContactPropertyType type) {
  return (type & ~kContactMultiValueMask) == kContactDateTimePropertyType;
}

Value valueToPlist(ContactPropertyType type, const Value& value) {
  // The date is read without a check, so a value under a date type must have passed acceptsValue
  // before it got here.
  return holdsDates(type) ? Value(value.date()->timeIntervalSinceReferenceDate()) : value;
}

// None for a value of another kind than the type's.
std::optional<Value> valueFromPlist(ContactPropertyType type, const Value& plist) {
  Value value = plist;
  if (holdsDates(type)) {
    if (!plist.isNumber()) return std::nullopt;
    value = Value(Date::fromReference(*plist.number()));
  }
  // Checked after the conversion, so dates and other values pass the same test as in the setters.
  if (!ContactMultiValue::acceptsValue(type, value)) return std::nullopt;
  return value;
}

Value storedToPlist(ContactPropertyType type,
                    const std::variant<Value, std::shared_ptr<ContactMultiValue>>& stored) {
  // A plain value is written directly; a list becomes a map of its entries and its next
  // identifier. multiValueFromPlist reads that second form back.
  if (const Value* value = std::get_if<Value>(&stored)) return valueToPlist(type, *value);
  const ContactMultiValue& multiValue = *std::get<std::shared_ptr<ContactMultiValue>>(stored);
  Value::List entries;
  for (const ContactMultiValue::Entry& entry : multiValue.entries()) {
    Value item = Value::map(
        {{kIdentifierKey, entry.identifier}, {kValueKey, valueToPlist(type, entry.value)}});
    // The key is left out when there is no label, which keeps "no label" apart from an empty one
    // when the file is read.
    if (entry.label) item.set(kLabelKey, *entry.label);
    entries.push_back(std::move(item));
  }
  // The next identifier is kept, so that a removed entry's identifier is never given again.
  return Value::map(
      {{kNextIdentifierKey, multiValue.nextIdentifier()}, {kEntriesKey, std::move(entries)}});
}

// Gives null at the first thing that does not fit, and the caller then refuses the whole record.
std::shared_ptr<ContactMultiValue> multiValueFromPlist(ContactPropertyType type,
                                                       const Value& plist) {
  const Value::List* list = plist[kEntriesKey].asList();
  auto next = plist[kNextIdentifierKey].integer();
  if (!list || !next) return nullptr;
  std::vector<ContactMultiValue::Entry> entries;
  std::set<std::int64_t> seen;
  for (const Value& item : *list) {
    auto identifier = item[kIdentifierKey].integer();
    auto value = valueFromPlist(type, item[kValueKey]);
    const Value& label = item[kLabelKey];
    // Identifiers must be unique and below the next one. With a next identifier of 3 only 0, 1 and
    // 2 are allowed: an entry numbered 3 would share its identifier with the next value added.
    if (!identifier || *identifier < 0 || *identifier >= *next ||
        !seen.insert(*identifier).second || !value || !(label.isNull() || label.isString()))
      return nullptr;
    entries.push_back({static_cast<ContactMultiValueIdentifier>(*identifier),
                       label.string() ? std::optional<std::string>(*label.string()) : std::nullopt,
                       std::move(*value)});
  }
  // This bound covers the narrowing of the identifiers above too, as they are all below next; a
  // list that exceeds it is thrown away whole.
  if (*next > INT32_MAX) return nullptr;
  return std::make_shared<ContactMultiValue>(type, std::move(entries),
                                             static_cast<ContactMultiValueIdentifier>(*next));
}

}  // namespace

// Builds the whole tree first and writes it in one call, in the order of records_, which load
// restores.
OptionalError ContactsDatabase::save() {
  Value::List records;
  for (const auto& record : records_) {
    Value::List properties;
    for (const ContactRecord::Property& property : record->properties_)
      properties.push_back(Value::map(
          {{kPropertyKey, property.id},
           {kValueKey, storedToPlist(ContactRecord::typeOfProperty(record->type_, property.id),
                                     property.value)}}));
    bool person = record->type_ == ContactRecordType::Person;
    Value item = Value::map({{kIDKey, record->id_},
                             {kKindKey, person ? kPersonKind : kGroupKind},
                             {kPropertiesKey, std::move(properties)}});
    if (record->image_) item.set(kImageKey, *record->image_);
    // Written for groups only, even when empty: recordFromPlist refuses a person that has this
    // key.
    if (!person) {
      Value::List members(record->members_.begin(), record->members_.end());
      item.set(kMembersKey, std::move(members));
    }
    records.push_back(std::move(item));
  }
  Value root = Value::map({{kNextRecordIDKey, nextRecordID_}, {kRecordsKey, std::move(records)}});
  if (auto error = FileIO::writeStoreFile(path_, root, Limits::current().files.contactsBytes))
    return error;
  // Cleared only after the write succeeded, so after a failure the changes still count as unsaved
  // and save can be called again.
  unsaved_ = false;
  return std::nullopt;
}

std::shared_ptr<ContactRecord> ContactsDatabase::recordFromPlist(const Value& item) {
  auto id = item[kIDKey].integer();
  const std::string* kind = item[kKindKey].string();
  const Value::List* properties = item[kPropertiesKey].asList();
  // IDs run from 1 to INT32_MAX - 1. The top value is left out so that the highest ID plus one,
  // which load uses for the next record, still fits in 32 bits.
  if (!id || *id <= 0 || *id >= INT32_MAX || !kind || !properties) return nullptr;
  ContactRecordType type;
  if (*kind == kPersonKind) {
    type = ContactRecordType::Person;
  } else if (*kind == kGroupKind) {
    type = ContactRecordType::Group;
  } else {
    return nullptr;
  }
  auto record = std::make_shared<ContactRecord>(type);
  record->id_ = static_cast<ContactRecordID>(*id);
  for (const Value& entry : *properties) {
    auto property = entry[kPropertyKey].integer();
    // The range is checked before the cast, which could otherwise turn a large number into the ID
    // of a real property.
    if (!property || *property < INT32_MIN || *property > INT32_MAX) return nullptr;
    auto id32 = static_cast<ContactPropertyID>(*property);
    ContactPropertyType propertyType = ContactRecord::typeOfProperty(type, id32);
    const Value& value = entry[kValueKey];
    // A property given twice is refused, as find would see only the first of the two.
    if (record->hasValue(id32)) return nullptr;
    if (isMultiValued(propertyType)) {
      auto multiValue = multiValueFromPlist(propertyType, value);
      if (!multiValue) return nullptr;
      record->properties_.push_back({id32, std::move(multiValue)});
    } else if (auto plain = valueFromPlist(propertyType, value)) {
      record->properties_.push_back({id32, std::move(*plain)});
    } else {
      return nullptr;
    }
  }
  const Value& image = item[kImageKey];
  // A missing key reads as null and means no picture. A picture on a group is refused, as in
  // setImageData.
  if (!image.isNull()) {
    if (!image.data() || type != ContactRecordType::Person) return nullptr;
    record->image_ = *image.data();
  }
  const Value& members = item[kMembersKey];
  if (!members.isNull()) {
    if (!members.asList() || type != ContactRecordType::Group) return nullptr;
    for (const Value& member : *members.asList()) {
      auto memberID = member.integer();
      if (!memberID || *memberID <= 0 || *memberID >= INT32_MAX) return nullptr;
      record->members_.push_back(static_cast<ContactRecordID>(*memberID));
    }
  }
  return record;
}

void ContactsDatabase::load() {
  auto root = FileIO::readStoreFile(path_, Value::Type::Map, Limits::current().files.contactsBytes);
  // Without a readable map the database stays as it was constructed, with no records.
  if (!root) return;
  // Collected here and moved into records_ only when the whole file has passed, so a fault in the
  // last record does not leave the earlier ones loaded.
  std::vector<std::shared_ptr<ContactRecord>> records;
  std::set<ContactRecordID> ids;
  bool damaged = !(*root)[kRecordsKey].asList();
  if (!damaged) {
    for (const Value& item : *(*root)[kRecordsKey].asList()) {
      auto record = recordFromPlist(item);
      // A repeated ID counts as damage: lookups by ID would find only the first record, and group
      // members could not be told apart.
      if (!record || !ids.insert(record->id_).second) {
        damaged = true;
        break;
      }
      record->database_ = weak_from_this();
      records.push_back(std::move(record));
    }
  }
  if (damaged) {
    // Set aside before the empty database is used, since the next save writes to the same path and
    // would replace the contacts in it.
    auto aside = FileIO::keepAside(path_);
    Log::error(
        "Contacts file " + path_ + " is damaged; " +
        (aside ? "kept as " + *aside : "could not keep it aside: " + aside.error().toString()) +
        "; the contacts start empty");
    return;
  }
  records_ = std::move(records);
  std::int64_t next = (*root)[kNextRecordIDKey].intOr(1);
  // The set is sorted, so its last element is the highest ID. If the file says 5 but holds a
  // record 9, the next ID is 10; if it says 12, it stays 12, which keeps removed IDs out of use.
  if (!ids.empty()) next = std::max<std::int64_t>(next, *ids.rbegin() + 1);
  // Brings a stored counter below 1 or beyond 32 bits into range before the cast.
  nextRecordID_ = static_cast<ContactRecordID>(std::clamp<std::int64_t>(next, 1, INT32_MAX));
}

}  // namespace platform
