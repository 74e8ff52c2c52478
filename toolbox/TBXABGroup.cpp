/*
 * Wraps a contact record as a group whose members come out as person wrappers. A group starts
 * either from an existing record or from a new one that belongs to no database until an address
 * book adds it. Membership lives in the record, not in the wrapper, so wrappers of the same record
 * see the same members.
 */
#include "toolbox/TBXABGroup.h"

#include "platform/app/Bundle.h"

std::shared_ptr<TBXABGroup> TBXABGroup::recordWithRecord(
    std::shared_ptr<platform::ContactRecord> record) {
  if (!record) return nullptr;
  return std::make_shared<TBXABGroup>(std::move(record));
}

TBXABGroup::TBXABGroup() : TBXABRecord(platform::ContactRecord::createGroup()) {}

std::shared_ptr<TBXABGroup> TBXABGroup::groupNamed(const std::string& name) {
  auto group = std::make_shared<TBXABGroup>();
  // Goes through the checked setter, which compares the value with the type that typeOfProperty
  // gives for the name.
  if (!group->setValue(platform::Value(name), platform::kGroupNameProperty)) return nullptr;
  return group;
}

std::vector<std::shared_ptr<TBXABPerson>> TBXABGroup::members() const {
  std::vector<std::shared_ptr<TBXABPerson>> out;
  for (auto& member : record_->members()) out.push_back(TBXABPerson::recordWithRecord(member));
  return out;
}

bool TBXABGroup::addMember(const TBXABPerson* person) {
  // The record answers with an error when it fails, so no error becomes true; a null person stops
  // before the record is touched.
  return person && !record_->addMember(person->recordRef());
}

bool TBXABGroup::removeMember(const TBXABPerson* person) {
  return person && !record_->removeMember(person->recordRef());
}

std::string TBXABGroup::description() const {
  // For a new group named Friends this gives "TBXABGroup Friends -1".
  return "TBXABGroup " + compositeName().value_or("(null)") + " " + std::to_string(recordID());
}

platform::ContactPropertyType TBXABGroup::typeOfProperty(platform::ContactPropertyID property) {
  return property == platform::kGroupNameProperty ? platform::kContactStringPropertyType
                                                  : platform::kContactInvalidPropertyType;
}

std::string TBXABGroup::localizedPropertyName(platform::ContactPropertyID property) {
  if (property != platform::kGroupNameProperty) return "UNKNOWN_PROPERTY";
  return platform::Bundle::mainBundle()->localizedString("Name", "", "TBXABAddressBook");
}
