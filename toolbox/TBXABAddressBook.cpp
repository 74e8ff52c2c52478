/*
 * Puts record wrappers around what the contacts database returns and turns its error results into
 * yes or no answers. The book holds only a shared database handle, so each lookup of people or
 * groups asks the database again and builds fresh wrappers. Added records count as unsaved until
 * save succeeds.
 */
#include "toolbox/TBXABAddressBook.h"

#include "platform/foundation/SearchFolding.h"

namespace {

template <typename Wrapper>
std::vector<std::shared_ptr<Wrapper>> wrapContactRecords(
    const std::vector<std::shared_ptr<platform::ContactRecord>>& records) {
  std::vector<std::shared_ptr<Wrapper>> out;
  out.reserve(records.size());
  for (const auto& record : records) out.push_back(Wrapper::recordWithRecord(record));
  return out;
}

}  // namespace

std::shared_ptr<TBXABAddressBook> TBXABAddressBook::addressBook() {
  auto database = platform::ContactsDatabase::open();
  if (!database) return nullptr;
  return std::make_shared<TBXABAddressBook>(*database);
}

// The database call yields an error when it fails, so the negation answers true for no error;
// addRecord and removeRecord use the same reversal.
bool TBXABAddressBook::save() { return !addressBook_->save(); }

bool TBXABAddressBook::addRecord(const TBXABRecord* record) {
  return record && !addressBook_->addRecord(record->recordRef());
}

bool TBXABAddressBook::removeRecord(const TBXABRecord* record) {
  return record && !addressBook_->removeRecord(record->recordRef());
}

std::vector<std::shared_ptr<TBXABPerson>> TBXABAddressBook::people() const {
  return wrapContactRecords<TBXABPerson>(addressBook_->people());
}

std::vector<std::shared_ptr<TBXABGroup>> TBXABAddressBook::groups() const {
  return wrapContactRecords<TBXABGroup>(addressBook_->groups());
}

// An identifier that finds nobody gives a null record, which recordWithRecord passes on as null.
std::shared_ptr<TBXABPerson> TBXABAddressBook::personForId(platform::ContactRecordID id) const {
  return TBXABPerson::recordWithRecord(addressBook_->personWithRecordID(id));
}

std::shared_ptr<TBXABGroup> TBXABAddressBook::groupForId(platform::ContactRecordID id) const {
  return TBXABGroup::recordWithRecord(addressBook_->groupWithRecordID(id));
}

// The matching is left to the database and is not confined to the start of the full name: "love"
// finds "Ada Lovelace".
std::vector<std::shared_ptr<TBXABPerson>> TBXABAddressBook::peopleWithCompositeNameWithPrefix(
    const std::string& prefix) const {
  return wrapContactRecords<TBXABPerson>(addressBook_->peopleWithName(prefix));
}

std::vector<std::shared_ptr<TBXABGroup>> TBXABAddressBook::groupsWithCompositeNameWithPrefix(
    const std::string& prefix) const {
  std::vector<std::shared_ptr<TBXABGroup>> out;
  for (const auto& group : groups()) {
    auto name = group->compositeName();
    // The missing name is tested first because it must not be dereferenced.
    if (!name || platform::hasSearchPrefix(*name, prefix)) out.push_back(group);
  }
  return out;
}

std::string TBXABAddressBook::localizedLabel(const std::string& label) {
  return platform::ContactsDatabase::localizedLabel(label);
}
