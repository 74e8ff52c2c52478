/*
 * Reads, inserts and deletes ringtone records in the local store, and removes the files that
 * belong to them. Single lookups run synchronously on the context chosen for the calling thread,
 * while list reads fetch on a global worker and are then handed to their context in the order they
 * were requested. That order comes from one process-wide ticket sequence, shared by list reads and
 * by answers that must follow them. Inserting through the current context only changes that
 * context, so a separate save has to follow; appending an entity converts and saves in one step.
 * Most paths rely on the stack being set up, and report an error or return null when no context
 * exists.
 */
#include "app/store/ZVDBHelper.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/store/ZVManagedObjectAdapter.h"
#include "app/store/ZVStoreModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/store/Stack.h"

using platform::OptionalError;
using platform::Value;
using platform::store::FetchRequest;
using platform::store::ManagedObjectPtr;
using platform::store::ObjectContext;
using platform::store::ObjectContextPtr;
using platform::store::Predicate;
using platform::store::PredicatePtr;
using platform::store::SortDescriptor;

namespace {

platform::Error notSetUpError() {
  return platform::Error::withDescription("viz.vesk.Zorvik.ZVDBHelper", -1,
                                          "The store is not set up.");
}

// Returns null when there is no context or the lookup fails; a failure is only logged, so callers
// can't tell the two apart. The sort direction decides which match wins: with creation times 10
// and 20, ascending yields the record from 10, descending the one from 20.
ManagedObjectPtr findFirst(const ObjectContextPtr& context, const PredicatePtr& predicate,
                           bool ascending) {
  if (!context) return nullptr;
  ManagedObjectPtr found;
  context->performAndWait([&] {
    auto result =
        context->findFirst(ZVStoreModel::kRingtoneEntity, predicate,
                           SortDescriptor{ZVStoreModel::kCreationTimeStampAttribute, ascending});
    if (result) {
      found = result.value();
    } else {
      platform::Log::error("Ringtone lookup failed: " + result.error().toString());
    }
  });
  return found;
}

// Hands the answers of reads to their contexts in the order the reads were asked for. Reads run
// side by side on the global workers, so one asked for first can end last: delivered as it ended,
// a list read before a save would land after, and on top of, the list read after it.
class ReadOrder {
 public:
  static ReadOrder& shared() {
    static ReadOrder order;
    return order;
  }

  // Must be taken on the requesting thread before any work is dispatched, since the number fixes
  // the place in line. Each ticket needs exactly one deliver call: a ticket never delivered holds
  // back all later ones.
  std::uint64_t ticket() {
    std::lock_guard lock(mutex_);
    return issued_++;
  }

  // Keeps the ticket's answer; hands over every answer whose turn has come, one caller at a time.
  void deliver(std::uint64_t ticket, std::function<void()> answer) {
    std::unique_lock lock(mutex_);
    ready_.emplace(ticket, std::move(answer));
    // Another caller is already draining the map and will find this answer on its next lookup,
    // because it searches again under the lock before it stops.
    if (delivering_) return;
    delivering_ = true;
    // If ticket 1 arrives first, the lookup for 0 finds nothing and 1 stays parked. When 0
    // arrives, the loop hands over 0, then 1, and leaves delivered_ at 2.
    for (auto next = ready_.find(delivered_); next != ready_.end();
         next = ready_.find(delivered_)) {
      auto handOver = std::move(next->second);
      ready_.erase(next);
      ++delivered_;
      // The answer runs unlocked so that other workers can park theirs meanwhile, and so that an
      // answer which itself takes a ticket or delivers doesn't deadlock on the mutex.
      lock.unlock();
      handOver();
      lock.lock();
    }
    delivering_ = false;
  }

 private:
  std::mutex mutex_;
  std::uint64_t issued_ = 0;
  std::uint64_t delivered_ = 0;
  bool delivering_ = false;
  std::map<std::uint64_t, std::function<void()>> ready_;
};

}  // namespace

// Takes a ticket now and delivers at once, so the answer is posted to the main queue only after
// all earlier reads have been handed to their contexts.
void ZVDBHelper::answerAfterReadsAskedSoFar(std::function<void()> answer) {
  auto& order = ReadOrder::shared();
  order.deliver(order.ticket(), [answer = std::move(answer)]() mutable {
    platform::dispatchMain(std::move(answer));
  });
}

FetchRequest ZVDBHelper::backgroundFetchRequestForEntityName(
    const std::string& name, const std::vector<SortDescriptor>& sortDescriptors,
    const PredicatePtr& predicate) {
  return FetchRequest(name, predicate, sortDescriptors);
}

// The context must not be null, as the worker uses it unchecked. On success visit gets the objects
// and done then receives nullopt; on a failed fetch visit is never called and done receives the
// error.
void ZVDBHelper::visitFetchRequest(const ObjectContextPtr& context, FetchRequest request,
                                   std::function<void(platform::store::ManagedObjectPtr)> visit,
                                   std::function<void(OptionalError)> done) {
  const std::uint64_t ticket = ReadOrder::shared().ticket();
  platform::dispatchGlobal([ticket, context, request = std::move(request), visit = std::move(visit),
                            done = std::move(done)]() mutable {
    // Read on this worker; the context takes the rows up on its own queue without reading them
    // again, in the order the reads were asked for.
    auto rows = std::make_shared<platform::Result<platform::store::StoredRows>>(
        ObjectContext::fetchStoredRows(context->persistentStore(), request));
    // Delivered even when the fetch failed, since a skipped ticket would block the reads behind
    // it.
    ReadOrder::shared().deliver(
        ticket, [context, rows, visit = std::move(visit), done = std::move(done)]() mutable {
          context->perform([context, rows, visit = std::move(visit), done = std::move(done)] {
            if (!*rows) return done(rows->error());
            context->forEachObjectWithStoredRows(std::move(rows->value()), visit);
            done(std::nullopt);
          });
        });
  });
}

void ZVDBHelper::appendEntity(const platform::store::ModelPtr& entity,
                              platform::store::SaveCompletion completion) {
  auto& stack = ZVStoreModel::stack();
  if (!stack.isSetUp()) {
    platform::dispatchMain([completion] { completion(false, notSetUpError()); });
    return;
  }
  // Shared by the two closures below, so that a conversion failure in the save block reaches the
  // completion.
  auto insertError = std::make_shared<OptionalError>();
  stack.saveWithBlock(
      [entity, insertError](ObjectContext& localContext) {
        auto object =
            ZVManagedObjectAdapter::managedObjectFromModel(entity, localContext.shared_from_this());
        if (!object) {
          *insertError = object.error();
          // Discards what a failed conversion may have left in the context, so that the save
          // doesn't store it.
          localContext.rollback();
        }
      },
      [insertError, completion](bool success, OptionalError error) {
        // Checked first, because the save after a rollback can succeed although nothing was
        // inserted.
        if (*insertError) {
          completion(false, *insertError);
        } else {
          completion(success, error);
        }
      });
}

ManagedObjectPtr ZVDBHelper::getLastManagedObjectWithPredicate(const PredicatePtr& predicate,
                                                               bool ascending) {
  return findFirst(getCurrentContext(), predicate, ascending);
}

// Ascending order makes this the earliest created record with that item ID.
ManagedObjectPtr ZVDBHelper::getLastRingtoneManagedObjectByItemID(std::int64_t itemID) {
  return getLastManagedObjectWithPredicate(
      Predicate::equal(ZVStoreModel::kItemIDAttribute, platform::Value(itemID)), true);
}

// An item ID of 0 is what marks a record as not uploaded here.
ManagedObjectPtr ZVDBHelper::getlastUnuploadedRingtoneManagedObject() {
  return getLastRingtoneManagedObjectByItemID(0);
}

ManagedObjectPtr ZVDBHelper::getLastDeletedRingtoneManagedObject() {
  return getLastManagedObjectWithPredicate(
      Predicate::equal(ZVStoreModel::kIsRingtoneDeletedAttribute, platform::Value(true)), false);
}

// Leaves the new object unsaved in the current context; saveChangesWithCompletion has to be called
// afterwards to store it. Returns nullopt on success.
OptionalError ZVDBHelper::insertNewRingtone(const ZVZorvikRingtonePtr& ringtone) {
  auto context = getCurrentContext();
  if (!context) return notSetUpError();
  OptionalError error;
  context->performAndWait([&] {
    auto object = ZVManagedObjectAdapter::managedObjectFromModel(ringtone, context);
    if (!object) error = object.error();
  });
  return error;
}

void ZVDBHelper::deleteDBRingtone(const ManagedObjectPtr& object) {
  if (!object) return;
  auto context = object->managedObjectContext();
  std::optional<std::string> fileName;
  std::optional<std::string> imagePath;
  // Copies both values out before anything is deleted, on the object's own context if it still has
  // one. A value that isn't a string leaves its optional empty, and that file is skipped.
  auto read = [&] {
    Value name = object->valueForKey(ZVStoreModel::kLocalAudioFileNameAttribute);
    Value path = object->valueForKey("imagePath");
    if (name.isString()) fileName = *name.string();
    if (path.isString()) imagePath = *path.string();
  };
  if (context) {
    context->performAndWait(read);
  } else {
    read();
  }
  if (fileName) {
    // The audio copies live under the bare file name in Documents and in the ringtone cache.
    ZVZorvikRingtone files;
    files.setLocalAudioFileName(*fileName);
    // The name comes from the stored record, so it must pass as a bare file name before it is used
    // to delete anything.
    if (platform::Sandbox::isSafeFileName(*fileName)) {
      files.deleteAudioFiles();
    } else {
      platform::Log::warning("Refusing to delete the ringtone file \"" + *fileName + "\"");
    }
  }
  if (imagePath && !imagePath->empty()) deleteOwnFileAtPath(*imagePath);
  auto current = getCurrentContext();
  if (!current) return;
  current->performAndWait([&] { current->deleteObject(object); });
}

void ZVDBHelper::deleteEntity(const ManagedObjectPtr& object) {
  if (!object) return;
  auto context = object->managedObjectContext();
  if (!context) return;
  context->performAndWait([&] { context->deleteObject(object); });
}

// Without a context the completion still fires, later on the main queue, with false and the set-up
// error.
void ZVDBHelper::saveChangesWithCompletion(platform::store::SaveCompletion completion) {
  auto context = getCurrentContext();
  if (!context) {
    platform::dispatchMain([completion] { completion(false, notSetUpError()); });
    return;
  }
  context->saveToPersistentStore(std::move(completion));
}

// The context depends on the calling thread, so an insert and the save meant to store it belong on
// the same thread.
ObjectContextPtr ZVDBHelper::getCurrentContext() {
  return ZVStoreModel::stack().contextForCurrentThread();
}

// Returns true only if a plain file was actually removed; refusals are logged, while a missing
// file or a directory gives a silent false.
bool ZVDBHelper::deleteOwnFileAtPath(const std::string& path) {
  auto refuse = [&](const char* why) {
    platform::Log::warning("Refusing to delete \"" + path + "\": " + why);
    return false;
  };
  if (path.find("://") != std::string::npos) return refuse("not a local path");
  auto checked = platform::Sandbox::checkedPath(path);
  if (!checked) return refuse("outside the app home");
  bool inOwnFolder = false;
  for (auto folder : {platform::SandboxFolder::Documents, platform::SandboxFolder::Caches,
                      platform::SandboxFolder::Tmp}) {
    auto root = platform::Sandbox::checkedPath(platform::Sandbox::path(folder));
    // The added slash keeps the match to whole folder names: with root /app/Documents,
    // /app/Documents/a.png passes, but /app/Documents2/a.png and the root itself don't.
    if (root && checked.value().starts_with(root.value() + "/")) inOwnFolder = true;
  }
  if (!inOwnFolder) return refuse("not in the app's own folders");
  // checkedPath resolved any link: this is the file itself.
  auto file = platform::FileIO::isFile(checked.value());
  if (!file || !*file) return false;  // nothing there, or not a plain file
  auto removed = platform::FileIO::remove(checked.value());
  return removed && *removed;
}
