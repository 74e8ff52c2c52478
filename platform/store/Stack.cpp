/*
 * Owns one open store and the two contexts built on it, all swapped together under a single mutex.
 * Setting up opens the store, then makes the root context and its child. Cleaning up drops them,
 * and both steps raise a generation number that tells per-thread cached contexts they are out of
 * date. Background saves run in a fresh child of the root.
 */
#include "platform/store/Stack.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/store/StoreError.h"

namespace platform::store {

namespace {

constexpr const char* kRootQueueLabel = "store.rootSavingContext";

}  // namespace

Stack::~Stack() { cleanUp(); }

Stack& Stack::defaultStack() {
  static Stack* stack = new Stack();  // lives for the whole process
  return *stack;
}

OptionalError Stack::setupAutoMigratingStack(DataModel model, const std::string& path,
                                             StoreOptions options) {
  std::lock_guard lock(mutex_);
  if (store_) return storeError(kCoreDataError, "The store stack is already set up");
  auto store = SqliteStore::open(std::move(model), path, std::move(options));
  if (!store) return store.error();
  store_ = store.value();
  // The root must exist before the default context, which is created as its child.
  root_ = ObjectContext::create(ConcurrencyType::PrivateQueue, store_, kRootQueueLabel);
  default_ = ObjectContext::createChild(ConcurrencyType::MainQueue, root_, "store.default");
  ++generation_;
  return std::nullopt;
}

// Moving store_ out leaves it null, so a second call finds nothing to close and the stack can be
// set up again.
void Stack::cleanUp() {
  std::shared_ptr<SqliteStore> store;
  {
    std::lock_guard lock(mutex_);
    store = std::move(store_);
    root_.reset();
    default_.reset();
    ++generation_;
  }
  // Closed after the lock is released, so other threads calling the accessors do not wait for the
  // close.
  if (store) store->close();
}

bool Stack::isSetUp() const {
  std::lock_guard lock(mutex_);
  return store_ != nullptr;
}

ObjectContextPtr Stack::rootSavingContext() const {
  std::lock_guard lock(mutex_);
  return root_;
}

ObjectContextPtr Stack::defaultContext() const {
  std::lock_guard lock(mutex_);
  return default_;
}

ObjectContextPtr Stack::contextForCurrentThread() const {
  // This must come before the lock below: defaultContext() takes mutex_ itself, and a std::mutex
  // cannot be locked twice by one thread.
  if (RunLoop::isMainThread()) return defaultContext();
  struct ThreadContext {
    const Stack* stack = nullptr;
    std::uint64_t generation = 0;
    ObjectContextPtr context;
  };
  // One slot per thread, shared by all Stack objects, which is why it records the stack it belongs
  // to.
  thread_local ThreadContext cached;
  std::lock_guard lock(mutex_);
  if (!root_) return nullptr;
  // A set-up, clean-up and new set-up take the generation from 0 to 1, 2 and 3, so a context
  // cached at 1 is replaced instead of being used with a closed store.
  if (cached.stack != this || cached.generation != generation_ || !cached.context) {
    cached = {this, generation_,
              ObjectContext::createChild(ConcurrencyType::Confinement, root_, "store.thread")};
  }
  return cached.context;
}

void Stack::saveWithBlock(std::function<void(ObjectContext& localContext)> block,
                          SaveCompletion completion) {
  auto root = rootSavingContext();
  if (!root) {
    // The failure is also delivered through the main queue, so the completion does not run inside
    // this call.
    dispatchMain([completion = std::move(completion)] {
      if (completion) {
        completion(false, storeError(kCoreDataError, "The store stack is not set up"));
      }
    });
    return;
  }
  // Capturing root by shared pointer keeps that context alive until the block has run, even if
  // cleanUp() drops the stack's own reference meanwhile.
  dispatchGlobal([root, block = std::move(block), completion = std::move(completion)]() mutable {
    auto local = ObjectContext::createChild(ConcurrencyType::Confinement, root, "store.local");
    if (block) block(*local);
    local->saveToPersistentStore(std::move(completion));
  });
}

}  // namespace platform::store
