#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

// Generic-password items (service, account -> secret bytes) kept in one file that only the user
// may read (mode 0600 in a 0700 folder), replaced by write-and-rename on every change. Secrets
// never reach the log. Thread-safe.
//
// A keychain file of the app's that no longer reads is kept aside under a name of its own
// ("<path>.corrupt", "<path>.corrupt-2", ...). While such a copy lies there and no file has
// taken the keychain's place, the keychain counts as damaged: it refuses every change, so that
// a fresh identity is never stored in place of the lost one, until the user puts a good file
// back or removes the copies.
class Keychain {
 public:
  static constexpr const char* kErrorDomain = "NSOSStatusErrorDomain";
  // Codes of the kErrorDomain errors below.
  static constexpr std::int64_t kItemNotFound = -25300;
  static constexpr std::int64_t kParameterError = -50;
  static constexpr std::int64_t kDecodeError = -26275;
  static constexpr std::int64_t kDataTooLarge = -25302;

  // "<home>/Library/Keychains/generic-passwords.plist"; follows the sandbox home.
  static std::shared_ptr<Keychain> defaultKeychain();
  // Forgets the shared instances; the next defaultKeychain() reads its file again.
  static void resetDefaultKeychains();

  // Items kept in the given file. A file that cannot be read is kept aside (and logged).
  explicit Keychain(std::string path);

  const std::string& path() const { return path_; }
  // When the file in the keychain's place is not the app's to read (another user's, a link, a
  // FIFO, a hard link it cannot tell for its own, an unreadable one): the refusal that names it
  // and what to do (HomeRefusal). The keychain then holds no item and refuses every change, so
  // that nothing is written over the user's file.
  std::optional<Error> refusal() const;
  // When the keychain is damaged (its file gone and a copy kept aside): the kept copies' paths,
  // the newest first ("keys.plist.corrupt-2" before "keys.plist.corrupt"); else none.
  std::vector<std::string> damagedCopies() const;
  // The newest of them.
  std::optional<std::string> damagedCopy() const;

  // The secret, or none when there is no such item.
  std::optional<Data> passwordData(const std::string& service, const std::string& account) const;
  std::optional<std::string> password(const std::string& service, const std::string& account) const;
  // Adds or replaces the item. Service and account must not be empty. Refused with
  // kDecodeError while the keychain is damaged, and with kDataTooLarge when the file would
  // outgrow the largest keychain file read (Limits' files.keychainBytes), so the keychain never
  // writes what it would not read back; a refused change leaves the items and their file as
  // they were.
  OptionalError setPasswordData(const Data& secret, const std::string& service,
                                const std::string& account);
  OptionalError setPassword(const std::string& secret, const std::string& service,
                            const std::string& account) {
    return setPasswordData(Data::fromString(secret), service, account);
  }
  // kItemNotFound when there is no such item; kDecodeError while the keychain is damaged.
  OptionalError deletePassword(const std::string& service, const std::string& account);
  // The accounts that hold an item of the service, in the order they were added.
  std::vector<std::string> accounts(const std::string& service) const;

 private:
  struct Item {
    std::string service;
    std::string account;
    Data secret;
  };
  void load();
  // Writes the items, unless the keychain is damaged.
  OptionalError saveLocked();
  Item* findLocked(const std::string& service, const std::string& account);
  const Item* findLocked(const std::string& service, const std::string& account) const;

  std::string path_;
  // Guards items_, refusal_ and their file.
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::optional<Error> refusal_;
};

}  // namespace platform
