/*
 * Looks up a published property by its key path and passes registration or removal on to it
 * through the functions publish() stored.
 */
#include "platform/foundation/KeyValueObserving.h"

namespace platform {

KeyValueObservable::Token KeyValueObservable::addObserverForKeyPath(const std::string& keyPath,
                                                                    unsigned options,
                                                                    ChangeHandler handler) {
  // Copied out so that the call runs after the lock is released: publicationsMutex_ is not
  // recursive, and a handler coming back to this object would block on it.
  std::function<Token(unsigned, ChangeHandler)> observe;
  {
    std::lock_guard lock(publicationsMutex_);
    auto found = publications_.find(keyPath);
    if (found == publications_.end()) return 0;
    observe = found->second.observe;
  }
  return observe(options, std::move(handler));  // Observable's tokens start at 1
}

void KeyValueObservable::removeObserverForKeyPath(const std::string& keyPath, Token token) {
  if (token == 0) return;
  std::function<void(Token)> remove;
  {
    std::lock_guard lock(publicationsMutex_);
    auto found = publications_.find(keyPath);
    if (found == publications_.end()) return;
    remove = found->second.remove;
  }
  remove(token);
}

}  // namespace platform
