#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolbox/TBXABPerson.h"
#include "toolbox/TBXABRecord.h"

// A group of people of the contacts database. Its one property is its name.
class TBXABGroup : public TBXABRecord {
 public:
  // Null for a null record.
  static std::shared_ptr<TBXABGroup> recordWithRecord(
      std::shared_ptr<platform::ContactRecord> record);
  // A new group of that name; null when the name cannot be set.
  static std::shared_ptr<TBXABGroup> groupNamed(const std::string& name);
  // A new empty group, in no database yet.
  TBXABGroup();
  explicit TBXABGroup(std::shared_ptr<platform::ContactRecord> record)
      : TBXABRecord(std::move(record)) {}

  std::vector<std::shared_ptr<TBXABPerson>> members() const;
  // Both answer false for no person. Members are people of the group's address book.
  bool addMember(const TBXABPerson* person);
  bool removeMember(const TBXABPerson* person);

  // "TBXABGroup <name> <record id>".
  std::string description() const override;
  platform::ContactPropertyType propertyTypeOf(
      platform::ContactPropertyID property) const override {
    return typeOfProperty(property);
  }

  // A string for the name property, invalid (0) for any other.
  static platform::ContactPropertyType typeOfProperty(platform::ContactPropertyID property);
  // The main bundle's "Name" of the "TBXABAddressBook" table for the name property,
  // "UNKNOWN_PROPERTY" for any other.
  static std::string localizedPropertyName(platform::ContactPropertyID property);
};
