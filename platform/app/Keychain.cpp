/*
 * Keeps secrets by service and account, in memory and in one binary property list per keychain.
 * Construction reads the file; after that, lookups use items_ alone, and a change is made in
 * items_ first and then written out whole by saveLocked, with the earlier items put back if that
 * fails. A file refused at load, or a damaged copy with no file in its place, makes saves fail
 * while reads go on. mutex_ guards a keychain's items, gInstancesMutex the table of shared
 * keychains.
 */
#include "platform/app/Keychain.h"

#include <algorithm>
#include <functional>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <utility>

#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"

namespace platform {

namespace {

constexpr const char* kServiceKey = "svce";
constexpr const char* kAccountKey = "acct";
constexpr const char* kSecretKey = "v_Data";

Error keychainError(std::int64_t code, const std::string& description) {
  return Error::withDescription(Keychain::kErrorDomain, code, description);
}

void makeKeychainFolder(const std::string& folder) {
  Sandbox::makeFolder(folder);
  HomeFolder::chmod(folder.c_str(), 0700);  // narrow a folder that was made readable by others
}

// Guards the keychains by path.
std::mutex gInstancesMutex;
// Callers hold gInstancesMutex. The map is allocated and not deleted, so no destructor takes it
// away from code that still runs at exit.
std::map<std::string, std::shared_ptr<Keychain>>& instances() {
  static auto* instances = new std::map<std::string, std::shared_ptr<Keychain>>();
  return *instances;
}

}  // namespace

std::shared_ptr<Keychain> Keychain::defaultKeychain() {
  const std::string folder = Sandbox::pathWithoutMaking(SandboxFolder::Library) + "/Keychains";
  const std::string path = folder + "/generic-passwords.plist";
  std::lock_guard lock(gInstancesMutex);
  // The path is worked out at each call, so another Library folder gets its own keychain. Loading
  // under the lock keeps two threads from building two keychains for one file.
  auto& slot = instances()[path];
  if (!slot) {
    // The folder is made (and narrowed) once per keychain, not at every lookup; a save makes it
    // again if it went away meanwhile.
    makeKeychainFolder(folder);
    slot = std::make_shared<Keychain>(path);
  }
  return slot;
}

// Holders of a keychain keep theirs alive through the shared_ptr; the next lookup builds a new one
// and reads the file again.
void Keychain::resetDefaultKeychains() {
  std::lock_guard lock(gInstancesMutex);
  instances().clear();
}

Keychain::Keychain(std::string path) : path_(std::move(path)) { load(); }

void Keychain::load() {
  // Narrows a file that was made readable by others (never what a link in its place names).
  HomeFolder::chmod(path_.c_str(), 0600);
  auto read = FileIO::readStoreFileOrRefusal(path_, Value::Type::List,
                                             Limits::current().files.keychainBytes,
                                             HomeRefusal::kKeychainFile, /*damageStops=*/true);
  if (!read) {
    // Not read, so never written: a new identity is not stored over the user's keychain.
    refusal_ = read.error();
    Log::error(refusal_->localizedDescription());
    return;
  }
  const std::optional<Value>& list = *read;
  // Without a list the keychain starts empty, and with no refusal_ set, so it may still be
  // written.
  if (!list) return;
  for (const Value& entry : *list->asList()) {
    const std::string* service = entry[kServiceKey].string();
    const std::string* account = entry[kAccountKey].string();
    const Data* secret = entry[kSecretKey].data();
    // An entry that lacks one of the three fields, or has it in another type, is skipped without
    // stopping the load.
    if (service && account && secret) items_.push_back({*service, *account, *secret});
  }
}

// Lists the copies kept aside, newest number first, but only while nothing stands at path_: once a
// file is back there the result is empty and saves work again. Uses just path_ and the disk, so
// saveLocked can call it with mutex_ held.
std::vector<std::string> Keychain::damagedCopies() const {
  struct stat st {};
  if (HomeFolder::lstat(path_.c_str(), &st) == 0 || errno != ENOENT) return {};
  const std::string folder = path_.substr(0, path_.rfind('/'));
  const std::string prefix = FileIO::keptAsidePrefix(path_.substr(folder.size() + 1));
  auto names = FileIO::list(folder);
  // A copy's number: 1 for "<name>.corrupt", N for "<name>.corrupt-N" (kept as the Nth).
  std::vector<std::pair<unsigned long, std::string>> copies;
  for (const auto& name : names ? *names : std::vector<std::string>()) {
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    unsigned long number = 1;
    if (!rest.empty()) {
      // A dash and one to ten digits: "-12" gives 12, while "-" or "-old" gives 0 and sorts behind
      // the numbered copies instead of being dropped. The length cap keeps stoul within a 64-bit
      // unsigned long.
      const bool numbered = rest.size() > 1 && rest.size() < 12 && rest[0] == '-' &&
                            rest.find_first_not_of("0123456789", 1) == std::string::npos;
      number = numbered ? std::stoul(rest.substr(1)) : 0;
    }
    copies.emplace_back(number, folder + "/" + name);
  }
  // Compares numbers, not text, so copy 10 comes before copy 9.
  std::sort(copies.begin(), copies.end(), std::greater<>());
  std::vector<std::string> paths;
  for (auto& copy : copies) paths.push_back(std::move(copy.second));
  return paths;
}

std::optional<std::string> Keychain::damagedCopy() const {
  auto copies = damagedCopies();
  if (copies.empty()) return std::nullopt;
  return copies.front();
}

std::optional<Error> Keychain::refusal() const {
  std::lock_guard lock(mutex_);
  return refusal_;
}

// The caller holds mutex_ and has already changed items_; on an error it must put the old items
// back. refusal_ is read directly because refusal() would lock mutex_ again.
OptionalError Keychain::saveLocked() {
  if (refusal_) return refusal_;
  if (auto copy = damagedCopy()) {
    return keychainError(kDecodeError, "The keychain file " + path_ + " is damaged (kept as " +
                                           *copy + "); nothing is stored until it is restored");
  }
  Value::List list;
  for (const Item& item : items_) {
    list.push_back(Value::map(
        {{kServiceKey, item.service}, {kAccountKey, item.account}, {kSecretKey, item.secret}}));
  }
  auto data = PropertyList::write(Value(std::move(list)), PropertyListFormat::Binary);
  if (!data) return data.error();
  // The same limit that load() passes when reading, so a keychain is not saved at a size that load
  // would then refuse. A size equal to the limit passes.
  if (const std::uint64_t limit = Limits::current().files.keychainBytes; data->size() > limit) {
    return keychainError(kDataTooLarge, "The keychain would grow to " +
                                            std::to_string(data->size()) + " bytes, over its " +
                                            std::to_string(limit) + "; nothing is stored");
  }
  makeKeychainFolder(path_.substr(0, path_.rfind('/')));  // removed since the lookup, perhaps
  return FileIO::writeAtomically(path_, *data, 0600);
}

// The caller holds mutex_, and the pointer points into items_, so it is good only until the vector
// changes. Of duplicates, the first is found.
const Keychain::Item* Keychain::findLocked(const std::string& service,
                                           const std::string& account) const {
  for (const Item& item : items_) {
    if (item.service == service && item.account == account) return &item;
  }
  return nullptr;
}

Keychain::Item* Keychain::findLocked(const std::string& service, const std::string& account) {
  // Casting const away is sound here because this overload runs on a non-const keychain.
  return const_cast<Item*>(std::as_const(*this).findLocked(service, account));
}

std::optional<Data> Keychain::passwordData(const std::string& service,
                                           const std::string& account) const {
  std::lock_guard lock(mutex_);
  if (const Item* item = findLocked(service, account)) {
    // Copied out while the lock is held, so the caller's data does not change with later saves.
    return item->secret;
  }
  return std::nullopt;
}

std::optional<std::string> Keychain::password(const std::string& service,
                                              const std::string& account) const {
  // Takes no lock itself, since passwordData does.
  auto data = passwordData(service, account);
  if (!data) return std::nullopt;
  return data->toString();
}

OptionalError Keychain::setPasswordData(const Data& secret, const std::string& service,
                                        const std::string& account) {
  if (service.empty() || account.empty()) {
    return keychainError(kParameterError, "Keychain items need a service and an account");
  }
  std::lock_guard lock(mutex_);
  // A full copy, because the change below may either overwrite a secret or add an item; restoring
  // it undoes both.
  std::vector<Item> before = items_;
  if (Item* item = findLocked(service, account)) {
    item->secret = secret;
  } else {
    items_.push_back({service, account, secret});
  }
  if (auto error = saveLocked()) {
    items_ = std::move(before);
    Log::error("Cannot store keychain item of service " + service + ": " + error->toString());
    return error;
  }
  return std::nullopt;
}

OptionalError Keychain::deletePassword(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  std::vector<Item> before = items_;
  // Removes every match, so duplicates read from the file go too and no older secret shows up
  // after a delete.
  std::size_t removed = std::erase_if(
      items_, [&](const Item& item) { return item.service == service && item.account == account; });
  // Returns before saving: nothing changed, so the file is not rewritten.
  if (removed == 0) return keychainError(kItemNotFound, "The keychain item was not found");
  if (auto error = saveLocked()) {
    items_ = std::move(before);
    return error;
  }
  return std::nullopt;
}

// Accounts come in the order of items_, and an unknown service gives an empty list.
std::vector<std::string> Keychain::accounts(const std::string& service) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Item& item : items_) {
    if (item.service == service) out.push_back(item.account);
  }
  return out;
}

}  // namespace platform
