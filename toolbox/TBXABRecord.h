#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/app/ContactsDatabase.h"
#include "platform/foundation/Value.h"
#include "toolbox/TBXABMultiValue.h"

// What a record property holds: a plain value (string, number, date or dictionary) or, for a
// multi-valued property, a multi-value.
using TBXABPropertyValue = std::variant<platform::Value, std::shared_ptr<TBXABMultiValue>>;

// A person or a group of the contacts database, holding its record. Only the subclasses are
// made. Platform errors are not handed on: changes answer whether they were made. Not
// thread-safe: it belongs to the thread of its address book.
class TBXABRecord {
 public:
  virtual ~TBXABRecord() = default;
  TBXABRecord(const TBXABRecord&) = delete;
  TBXABRecord& operator=(const TBXABRecord&) = delete;

  const std::shared_ptr<platform::ContactRecord>& recordRef() const { return record_; }
  platform::ContactRecordID recordID() const { return record_->recordID(); }
  // Records are equal when they are the same record of the database.
  std::size_t hash() const { return std::hash<const void*>()(record_.get()); }
  bool isEqual(const TBXABRecord* other) const { return other && other->record_ == record_; }

  // The property's value; a multi-valued property's comes as a new multi-value wrapper. None
  // when unset.
  std::optional<TBXABPropertyValue> valueForProperty(platform::ContactPropertyID property) const;
  // Sets a value of the class the property's type takes (string 1, number 2 and 3, date 4,
  // dictionary 5, a multi-value for 257, 259, 260 and 261); any other value or type is refused.
  bool setValue(const std::optional<TBXABPropertyValue>& value,
                platform::ContactPropertyID property);
  // False when the property has no value.
  bool removeValueForProperty(platform::ContactPropertyID property);

  // A person's names as the database composes them, a group's name.
  std::optional<std::string> compositeName() const { return record_->compositeName(); }
  virtual std::string description() const = 0;
  // The type of the property for records of this class (its class's typeOfProperty).
  virtual platform::ContactPropertyType propertyTypeOf(
      platform::ContactPropertyID property) const = 0;

 protected:
  explicit TBXABRecord(std::shared_ptr<platform::ContactRecord> record);

  std::shared_ptr<platform::ContactRecord> record_;
};
