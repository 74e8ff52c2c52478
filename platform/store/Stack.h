#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/store/DataModel.h"
#include "platform/store/ObjectContext.h"
#include "platform/store/SqliteStore.h"

namespace platform::store {

// The app's store set-up: one store file, a root saving context on its own serial queue attached
// to the store, and a default context on the main queue whose parent is the root.
class Stack {
 public:
  Stack() = default;
  ~Stack();
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // The process's stack, made on first use.
  static Stack& defaultStack();

  // Opens (creating or migrating) the store at path for the model with the options (its size
  // limit, say) and builds both contexts. Calling it again on a set-up stack answers an error
  // and changes nothing.
  OptionalError setupAutoMigratingStack(DataModel model, const std::string& path,
                                        StoreOptions options = {});
  // Saves nothing; drops the contexts and closes the store. Safe to call when not set up.
  void cleanUp();
  bool isSetUp() const;

  // Null until set up.
  ObjectContextPtr rootSavingContext() const;
  ObjectContextPtr defaultContext() const;
  // The default context on the main thread; elsewhere a confinement context whose parent is the
  // root saving context, one per thread.
  ObjectContextPtr contextForCurrentThread() const;

  // Runs the block with a fresh child of the root saving context off the main thread, saves it
  // through to the store, then calls the completion on the main queue.
  void saveWithBlock(std::function<void(ObjectContext& localContext)> block,
                     SaveCompletion completion);

 private:
  // Guards store_, root_, default_ and generation_.
  mutable std::mutex mutex_;
  std::shared_ptr<SqliteStore> store_;
  ObjectContextPtr root_;
  ObjectContextPtr default_;
  std::uint64_t generation_ = 0;
};

}  // namespace platform::store
