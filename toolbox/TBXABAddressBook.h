#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/app/ContactsDatabase.h"
#include "toolbox/TBXABGroup.h"
#include "toolbox/TBXABPerson.h"
#include "toolbox/TBXABRecord.h"

// The contacts database as objects: its people and groups as record wrappers. Platform errors
// are not handed on: operations answer whether they worked. Not thread-safe: it belongs to the
// thread that made it, and so do the records taken from it.
class TBXABAddressBook {
 public:
  // The device's contacts; null when they cannot be opened.
  static std::shared_ptr<TBXABAddressBook> addressBook();
  explicit TBXABAddressBook(std::shared_ptr<platform::ContactsDatabase> addressBook)
      : addressBook_(std::move(addressBook)) {}

  bool save();
  bool hasUnsavedChanges() const { return addressBook_->hasUnsavedChanges(); }
  // Both answer false for no record.
  bool addRecord(const TBXABRecord* record);
  bool removeRecord(const TBXABRecord* record);
  const std::shared_ptr<platform::ContactsDatabase>& addressBookRef() const { return addressBook_; }

  // New wrappers of every person and group, in the database's order.
  std::vector<std::shared_ptr<TBXABPerson>> people() const;
  std::vector<std::shared_ptr<TBXABGroup>> groups() const;
  // Null when no person (group) has that identifier.
  std::shared_ptr<TBXABPerson> personForId(platform::ContactRecordID id) const;
  std::shared_ptr<TBXABGroup> groupForId(platform::ContactRecordID id) const;

  // The people the database's name search finds for the text.
  std::vector<std::shared_ptr<TBXABPerson>> peopleWithCompositeNameWithPrefix(
      const std::string& prefix) const;
  // The groups whose name begins with the prefix, ignoring case, accents and width; a group
  // without a name is among them.
  std::vector<std::shared_ptr<TBXABGroup>> groupsWithCompositeNameWithPrefix(
      const std::string& prefix) const;

  // The text the user sees for a multi-value label.
  static std::string localizedLabel(const std::string& label);

 private:
  std::shared_ptr<platform::ContactsDatabase> addressBook_;
};
