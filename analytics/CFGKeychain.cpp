/*
 * Stores, lists and deletes data items under one namespace of a platform keychain. The key-based
 * calls build a Query and pass it to the query-based ones, which take the mutex and talk to the
 * keychain. A query without an account stands for the whole namespace when reading or deleting,
 * but is refused when writing.
 */
#include "analytics/CFGKeychain.h"

std::shared_ptr<CFGKeychain> CFGKeychain::sharedInstance() {
  static const std::shared_ptr<CFGKeychain> shared = std::make_shared<CFGKeychain>("CFGKeychain");
  return shared;
}

CFGKeychain::CFGKeychain(std::string itemNamespace, std::shared_ptr<platform::Keychain> keychain)
    : namespace_(std::move(itemNamespace)), keychain_(std::move(keychain)) {}

// The default keychain is looked up on each call instead of being stored, so a change of the
// sandbox home takes effect on an existing object.
std::shared_ptr<platform::Keychain> CFGKeychain::keychain() const {
  return keychain_ ? keychain_ : platform::Keychain::defaultKeychain();
}

CFGKeychain::Query CFGKeychain::genericPasswordQueryWithKey(const std::string& key) const {
  return {namespace_, namespace_ + "." + key};
}

platform::OptionalError CFGKeychain::setData(const platform::Data& data, const std::string& key) {
  return setItemWithQuery(genericPasswordQueryWithKey(key), data);
}

platform::OptionalError CFGKeychain::setItemWithQuery(const Query& query,
                                                      const platform::Data& data) {
  // A write has to name one item, so the query from baseGenericPasswordQuery() is rejected before
  // the lock is taken.
  if (!query.account) {
    return platform::Error("NSOSStatusErrorDomain", platform::Keychain::kParameterError);
  }
  std::lock_guard lock(mutex_);
  return keychain()->setPasswordData(data, query.service, *query.account);
}

// The caller must already hold mutex_. Locking it here again would deadlock, as the mutex is not
// recursive.
std::vector<std::string> CFGKeychain::accountsLocked(const Query& query) const {
  if (query.account) return {*query.account};
  return keychain()->accounts(query.service);
}

std::optional<std::vector<platform::Data>> CFGKeychain::itemsWithQuery(const Query& query,
                                                                       std::size_t limit) {
  std::lock_guard lock(mutex_);
  auto store = keychain();
  std::vector<platform::Data> items;
  for (const auto& account : accountsLocked(query)) {
    // The limit counts items found, not accounts visited: an account without data is skipped and
    // uses up none of it.
    if (limit != 0 && items.size() == limit) break;
    if (auto data = store->passwordData(query.service, account)) items.push_back(*data);
  }
  if (items.empty()) return std::nullopt;
  return items;
}

std::optional<platform::Data> CFGKeychain::dataForKey(const std::string& key) {
  auto items = itemsWithQuery(genericPasswordQueryWithKey(key), 1);
  if (!items) return std::nullopt;
  // The list is never empty here, because itemsWithQuery() returns nullopt when it found nothing.
  return items->front();
}

void CFGKeychain::removeDataForKey(const std::string& key) {
  deleteItemWithQuery(genericPasswordQueryWithKey(key));
}

void CFGKeychain::removeAllItems() { deleteItemWithQuery(baseGenericPasswordQuery()); }

void CFGKeychain::deleteItemWithQuery(const Query& query) {
  std::lock_guard lock(mutex_);
  auto store = keychain();
  // The accounts are a separate list taken before the first deletion, so deleting does not disturb
  // the loop.
  for (const auto& account : accountsLocked(query)) store->deletePassword(query.service, account);
}
