#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/Keychain.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

// Data items of one namespace in the platform keychain: the item of key K is the generic
// password whose service is the namespace and whose account is "<namespace>.<K>". Thread-safe.
class CFGKeychain {
 public:
  // Which items a call concerns: one account, or (without one) every item of the namespace.
  struct Query {
    std::string service;
    std::optional<std::string> account;
  };

  // The shared keychain, in the namespace "CFGKeychain".
  static std::shared_ptr<CFGKeychain> sharedInstance();
  explicit CFGKeychain(std::string itemNamespace,
                       std::shared_ptr<platform::Keychain> keychain = nullptr);

  const std::string& itemNamespace() const { return namespace_; }
  Query baseGenericPasswordQuery() const { return {namespace_, std::nullopt}; }
  Query genericPasswordQueryWithKey(const std::string& key) const;

  // Adds the item or replaces its data.
  platform::OptionalError setData(const platform::Data& data, const std::string& key);
  platform::OptionalError setItemWithQuery(const Query& query, const platform::Data& data);
  // The data of the matching items in the order they were added (at most `limit`, 0: all);
  // nothing when none matches.
  std::optional<std::vector<platform::Data>> itemsWithQuery(const Query& query, std::size_t limit);
  std::optional<std::vector<platform::Data>> allItems() {
    return itemsWithQuery(baseGenericPasswordQuery(), 0);
  }
  std::optional<platform::Data> dataForKey(const std::string& key);
  void removeDataForKey(const std::string& key);
  void removeAllItems();
  void deleteItemWithQuery(const Query& query);

 private:
  // The given keychain, else the app's (which follows the sandbox home).
  std::shared_ptr<platform::Keychain> keychain() const;
  std::vector<std::string> accountsLocked(const Query& query) const;

  std::string namespace_;
  std::shared_ptr<platform::Keychain> keychain_;
  // Serialises this namespace's keychain reads and writes.
  std::mutex mutex_;
};
