/*
 * Keeps hits in two SQLite files until they are sent. New hits go to the current file, but hits
 * left in the old file are handed out first: currentContext_ points at the old context until a
 * save finds no hits there. The old file also stays in use for the client id and the
 * advertising-id values, which are cached in memory under valuesMutex_. Work on the contexts runs
 * on thread(), mostly through performBlockAndWait, which opens the files when needed and collects
 * errors. Hits added, changed or deleted in a context stay unsaved until a save writes them.
 */
#include "analytics/ANLDataStore.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include "analytics/ANL.h"
#include "analytics/ANLCoreDataUtil.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLHitUtil.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLSqlStore.h"
#include "platform/app/Application.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"
#include "platform/store/Predicate.h"
#include "platform/store/StoreError.h"
#include "platform/store/ValueCoder.h"

using platform::OptionalError;
using platform::Value;
using platform::ValueMap;
using platform::store::FetchRequest;
using platform::store::ObjectContextPtr;
using platform::store::Predicate;

namespace {

constexpr const char* kHitEntity = "ANLHit";
constexpr const char* kPropertyEntity = "ANLProperty";
constexpr const char* kClientIdProperty = "ClientId";
constexpr const char* kIdfaProperty = "idfa";
constexpr const char* kChangeCountProperty = "numChanges";
constexpr const char* kChangeTimeProperty = "changeTS";
constexpr std::size_t kExceptionDescriptionLength = 150;

// Asks for hits oldest first, the order in which they are sent and pruned. deleteAllHits passes a
// limit of 0 to get all of them.
FetchRequest hitRequest(std::size_t limit, std::size_t offset = 0) {
  return FetchRequest(kHitEntity, nullptr, {{kANLHitTimestampKey, true}}, limit, offset);
}

// Passes the error to the caller's slot, or logs it when the caller gave none.
void handOver(const OptionalError& error, OptionalError* out) {
  // The slot is written on success too, which clears an error left there by an earlier call.
  if (out) {
    *out = error;
  } else if (error) {
    ANLLogError("Datastore error: " + error->toString());
  }
}

}  // namespace

std::shared_ptr<ANLDataStore> ANLDataStore::dataStore() {
  std::shared_ptr<ANLDataStore> store(new ANLDataStore());
  // The observers and the queued set-up hold weak pointers. A strong one in the notification
  // center would keep the store alive, and the destructor that removes the observers would not
  // run.
  std::weak_ptr<ANLDataStore> weak = store;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(store.get(), platform::kApplicationWillResignActiveNotification, nullptr,
                     [weak](const platform::Notification&) {
                       if (auto self = weak.lock()) self->onExit();
                     });
  center.addObserver(store.get(), platform::kApplicationWillTerminateNotification, nullptr,
                     [weak](const platform::Notification&) {
                       if (auto self = weak.lock()) self->onTerminate();
                     });
  // Opening the files is left to the thread. A block that gets there first does the set-up itself,
  // and this call then returns early if both files are open.
  thread().perform([weak] {
    if (auto self = weak.lock()) self->setUpCoreData();
  });
  return store;
}

ANLDataStore::ANLDataStore() = default;

ANLDataStore::~ANLDataStore() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

std::optional<std::string> ANLDataStore::databaseFullPath(const std::string& fileName) {
  auto path = platform::Sandbox::file(platform::SandboxFolder::Library, fileName);
  if (!path) return std::nullopt;
  return path.value();
}

// SQLite keeps its log, shared memory and rollback journal beside the database under these
// suffixes. They have to go with it, as a leftover log or journal could be applied to a new file
// of the same name. Results are ignored, since some of the files usually don't exist.
void ANLDataStore::removeDatabaseFiles(const std::string& path) {
  platform::HomeFolder::unlink(path.c_str());
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    platform::HomeFolder::unlink((path + suffix).c_str());
}

platform::Thread& ANLDataStore::thread() { return ANL::thread(); }

// Opens one file and wraps it in a context, or returns null when that fails. Most open errors are
// taken as damage: the file is deleted and opened once more, empty.
ObjectContextPtr ANLDataStore::contextWithModel(platform::store::DataModel model,
                                                const std::string& path, bool writeAheadLog) {
  platform::store::StoreOptions options;
  options.automaticMigration = false;
  options.writeAheadLog = writeAheadLog;
  // The current file is written by every queued hit; one process works in a home at a time and
  // its one store keeps the file for itself.
  options.exclusiveAccess = writeAheadLog;
  // A hit is a row of a few hundred bytes, and a commit appends every page it changed to the log
  // (the hit's, its timestamp index's, the key counter's): small pages keep that append small.
  if (writeAheadLog) options.pageSize = 1024;
  // The model is passed as a copy here because the second attempt may still need it; that one
  // moves it.
  auto store = platform::store::SqliteStore::open(model, path, options);
  // A file whose lock another process kept past the wait is in use, not damaged: it stays, and
  // the next operation tries to open it again.
  // Nor is one the disk had no room to open.
  if (!store && store.error().code != platform::store::kPersistentStoreTimeoutError &&
      store.error().code != platform::store::kPersistentStoreNoSpaceError) {
    // This discards what the file held: unsent hits and, for the old file, the client id and the
    // advertising-id values as well.
    removeDatabaseFiles(path);
    ANLLogWarning("Corrupted database with URL file://" + path + ": " + store.error().toString());
    store = platform::store::SqliteStore::open(std::move(model), path, options);
  }
  if (!store) {
    ANLLogError("Error creating database with URL file://" + path + ": " +
                store.error().toString());
    return nullptr;
  }
  // Confinement ties the context to one thread, which is why the methods that touch it run on
  // thread().
  return platform::store::ObjectContext::create(platform::store::ConcurrencyType::Confinement,
                                                store.value(), "ANLDataStore");
}

// Opens both files, picks the one to read hits from and loads the stored values into memory. It
// must run on thread(), and the contexts have to be in place before the steps that perform blocks
// of their own, such as setClientId.
bool ANLDataStore::setUpCoreData() {
  if (setUp_) return setUp_;
  // Set-up performs blocks itself, through removeStaleHits and setClientId. With the current file
  // not open, those blocks would start set-up again without this flag.
  settingUp_ = true;
  // Both files lie in the Library folder, looked up (and made when missing) once for the two.
  const std::string library = platform::Sandbox::path(platform::SandboxFolder::Library) + "/";
  oldContext_ = contextWithModel(ANLCoreDataUtil::oldModel(), library + kOldFileName,
                                 /*writeAheadLog=*/false);
  context_ =
      contextWithModel(ANLCoreDataUtil::model(), library + kFileName, /*writeAheadLog=*/true);
  currentContext_ = context_;
  // A byte total kept from before belongs to a context that has just been replaced; admitHit
  // measures again when it next needs one.
  storedHitBytes_.reset();

  OptionalError error;
  // A failed count is -1, which also counts as "not empty" here, so old hits aren't passed over
  // because of an error.
  if (oldContext_ && countHits(oldContext_, error) != 0) {
    currentContext_ = oldContext_;
    // This saves what it deletes, and that save already switches to the current file if no old hit
    // is left.
    removeStaleHits(oldContext_, error);
  }
  handOver(error, nullptr);

  // The few stored values are read in one fetch.
  std::vector<platform::store::ManagedObjectPtr> properties;
  if (oldContext_) {
    if (auto all = oldContext_->findAll(kPropertyEntity)) {
      properties = std::move(all.value());
    } else {
      ANLLogError("Datastore error: " + all.error().toString());
    }
  }
  auto propertyNamed = [&](const char* name) -> platform::store::ManagedObjectPtr {
    for (const auto& record : properties)
      if (record->valueForKey("name").stringOr("") == name) return record;
    return nullptr;
  };
  auto clientId = propertyNamed(kClientIdProperty);
  auto stored = clientId ? clientId->valueForKey("string") : Value();
  // An empty stored id is treated like a missing one and replaced.
  if (const std::string* text = stored.string(); text && !text->empty()) {
    std::lock_guard lock(valuesMutex_);
    clientId_ = *text;
  } else {
    // Caches the new id and writes it to the old file. If that file isn't open, the id lives in
    // memory only.
    setClientId(ANLHitUtil::generateClientId());
  }
  {
    auto idfa = propertyNamed(kIdfaProperty);
    auto count = propertyNamed(kChangeCountProperty);
    auto time = propertyNamed(kChangeTimeProperty);
    // Taken after the records are found, and after setClientId above, which locks the same mutex
    // itself.
    std::lock_guard lock(valuesMutex_);
    const Value hashed = idfa ? idfa->valueForKey("string") : Value();
    if (const std::string* text = hashed.string()) hashedIdfa_ = *text;
    idfaChangeCount_ = count ? count->valueForKey("number").intOr(0) : 0;
    lastChangeTimeStamp_ = time ? static_cast<double>(time->valueForKey("number").intOr(0)) : 0.0;
  }
  // Set-up counts as done only with both files open. If just one opened, the store still works
  // with what it has.
  setUp_ = context_ && oldContext_;
  settingUp_ = false;
  if (!setUp_) ANLLogError("Can not setup Core Data stack");
  return setUp_;
}

// Runs a block on thread() and waits, which is why the lambda may capture locals by reference. The
// result is empty when the block threw or there was no current context; an error goes to the
// caller's slot or to the log. Blocks nest, as when save prunes through deleteExcessHits, so
// perform has to run a block in place when already on that thread.
template <class T>
std::optional<T> ANLDataStore::performBlockAndWait(const std::function<T(OptionalError&)>& block,
                                                   OptionalError* error) {
  std::optional<T> result;
  OptionalError local;
  auto run = [&] {
    // Opening is tried again on each block while the current file is missing. If only the old file
    // is missing, it isn't retried here.
    if (!setUp_ && !context_ && !settingUp_) setUpCoreData();
    // No error is set in this case. A caller that must tell "not run" from success has to look at
    // the empty result, as saveAdding does.
    if (!currentContext_) return;
    try {
      result = block(local);
    } catch (const std::exception& exception) {
      // An exception becomes an error with code -1 that carries at most the first 150 bytes of its
      // text.
      result.reset();
      std::string description = exception.what();
      if (description.size() > kExceptionDescriptionLength)
        description.resize(kExceptionDescriptionLength);
      local = platform::Error(kSQLiteErrorDomain, -1, Value::map({{"exception", description}}));
    }
  };
  thread().perform(run, /*waitUntilDone=*/true);
  handOver(local, error);
  return result;
}

namespace {

bool isHit(const platform::store::ManagedObjectPtr& object) {
  return object->entity().name() == kHitEntity;
}

// While old hits are drained, the current file may be one that could not be opened.
platform::Error currentFileNotOpen() {
  return platform::Error(
      ANLDataStore::kSQLiteErrorDomain, -1,
      Value::map({{platform::kLocalizedDescriptionKey, "The current hit file is not open"}}));
}

// The context's unsaved hits: inserted ones, and stored ones it deleted.
std::pair<std::vector<platform::store::ManagedObjectPtr>, std::size_t> pendingHits(
    const ObjectContextPtr& context) {
  auto inserted = context->insertedObjects();
  std::erase_if(inserted, [](const auto& object) { return !isHit(object); });
  auto deleted = context->deletedObjects();
  return {std::move(inserted),
          static_cast<std::size_t>(std::count_if(deleted.begin(), deleted.end(), isHit))};
}

}  // namespace

// The stored rows are counted by the database; the context's unsaved changes are added on top, so
// no row is read.
std::int64_t ANLDataStore::countHits(const ObjectContextPtr& context, OptionalError& error) {
  ZV_DCHECK(thread().isCurrent());
  if (!context) return 0;
  FetchRequest request(kHitEntity);
  // Unsaved changes are left out of the database's count because they are added by hand below;
  // including them would count them twice.
  request.includesPendingChanges = false;
  auto count = context->countForFetchRequest(request);
  if (!count) {
    error = count.error();
    // Failure must not look like an empty file: set-up and saveAdding compare the count with 0 to
    // decide whether the old file is finished.
    return -1;
  }
  const auto [inserted, deleted] = pendingHits(context);
  // With 10 stored rows, 3 unsaved insertions and 2 unsaved deletions, the count is 11.
  return static_cast<std::int64_t>(count.value()) + static_cast<std::int64_t>(inserted.size()) -
         static_cast<std::int64_t>(deleted);
}

bool ANLDataStore::removeStaleHits(const ObjectContextPtr& context, OptionalError& error) {
  ZV_DCHECK(thread().isCurrent());
  // The comparison below includes the cutoff, so a hit exactly kStaleHitAge old is deleted too.
  const platform::Date cutoff = platform::Clock::current()->now().addingTimeInterval(-kStaleHitAge);
  FetchRequest request(kHitEntity, Predicate::lessOrEqual(kANLHitTimestampKey, cutoff),
                       {{kANLHitTimestampKey, true}});
  auto stale = context->executeFetchRequest(request);
  if (!stale) {
    error = stale.error();
    return false;
  }
  for (const auto& record : stale.value()) context->deleteObject(record);
  return save(&error);
}

namespace {

// The bytes of a hit's parameters as the file keeps them (encoded).
platform::Result<std::uint64_t> parameterBytes(const Value& parameters) {
  // A hit without parameters takes 0 bytes and is not encoded.
  if (parameters.isNull()) return std::uint64_t{0};
  auto encoded = platform::store::ValueCoder::encode(parameters);
  if (!encoded) return encoded.error();
  return static_cast<std::uint64_t>(encoded->size());
}

}  // namespace

// Checks a new hit against the byte limit and adds its size to the running total. The total covers
// the current file only; old hits don't use up its room. Callers must have checked that context_
// is set.
bool ANLDataStore::admitHit(const ValueMap& hit, OptionalError& error) {
  ZV_DCHECK(thread().isCurrent());
  const Value* parameters = hit.find(kANLHitParametersKey);
  auto bytes = parameterBytes(parameters ? *parameters : Value());
  if (!bytes) {
    error = bytes.error();
    return false;
  }
  // The total is measured when first needed and after a reset, then carried along from hit to hit,
  // so a run of hits doesn't measure the file each time.
  if (!storedHitBytes_) {
    // The saved hits as the file measures them, and the unsaved ones on top.
    const auto* entity = context_->persistentStore()->model().entity(kHitEntity);
    auto stored = context_->persistentStore()->storedBytes(*entity, kANLHitParametersKey);
    if (!stored) {
      error = stored.error();
      return false;
    }
    // Hits deleted but not yet saved are still in this figure, as only insertions are adjusted
    // for.
    std::uint64_t total = stored.value();
    for (const auto& record : pendingHits(context_).first) {
      auto pending = parameterBytes(record->valueForKey(kANLHitParametersKey));
      if (!pending) {
        error = pending.error();
        return false;
      }
      total += pending.value();
    }
    storedHitBytes_ = total;
  }
  // Taking the minimum first keeps the unsigned subtraction from wrapping. With a limit of 1000
  // and 900 stored, 100 bytes are left and a hit of 150 is refused; with 1200 stored, the room is
  // 0 rather than a huge number.
  if (bytes.value() > maxHitBytes_ - std::min(*storedHitBytes_, maxHitBytes_)) {
    const std::string message = "The analytics hit store refused a hit of " +
                                std::to_string(bytes.value()) + " bytes: it holds " +
                                std::to_string(*storedHitBytes_) + " of its " +
                                std::to_string(maxHitBytes_) + " bytes";
    ANLLogError(message);
    error = platform::Error(kSQLiteErrorDomain, -1,
                            Value::map({{platform::kLocalizedDescriptionKey, message}}));
    return false;
  }
  *storedHitBytes_ += bytes.value();
  // The hit is counted before it is written. When its insertion or save doesn't go as counted,
  // saveAdding drops the total so that it is measured anew.
  return true;
}

bool ANLDataStore::insertHit(const ValueMap& hit, OptionalError& error) {
  ZV_DCHECK(thread().isCurrent());
  auto record = context_->insertNewObject(kHitEntity);
  if (!record) {
    error = record.error();
    return false;
  }
  for (const auto& [key, value] : hit) {
    if (auto failed = record.value()->setValueForKey(value, key)) error = failed;
  }
  // Sending and pruning go by the timestamp, so a hit that brings none gets the time of its
  // insertion.
  if (!hit.contains(kANLHitTimestampKey))
    record.value()->setValueForKey(platform::Clock::current()->now(), kANLHitTimestampKey);
  return !error;
}

// Adds a hit to the current file's context without saving it, even while old hits are still being
// drained. Refusals and errors are only logged; saveHit reports them to the caller.
void ANLDataStore::addHit(const ValueMap& hit) {
  performBlockAndWait<bool>(
      [&](OptionalError& error) {
        if (!context_) {
          error = currentFileNotOpen();
          return false;
        }
        return admitHit(hit, error) && insertHit(hit, error);
      },
      nullptr);
}

// Turns a row of the old file into the form of the current one, or gives nullopt when its archived
// parameters can't be decoded into a map.
std::optional<ANLStoredHit> ANLDataStore::oldHitDescription(
    const platform::store::ManagedObjectPtr& record) {
  ANLStoredHit hit;
  hit.objectID = record->objectID();
  hit.timestamp = record->valueForKey(kANLHitTimestampKey).date().value_or(platform::Date());
  const Value data = record->valueForKey("parametersData");
  auto archive = data.data() ? platform::store::ValueCoder::decode(*data.data())
                             : platform::Result<Value>(platform::Error(kSQLiteErrorDomain, -1));
  if (!archive || !archive->isMap()) return std::nullopt;
  // The old file keeps parameter names without the leading "&", so "cid" becomes "&cid".
  for (const auto& [key, value] : *archive->asMap()) hit.parameters.set("&" + key, value);
  const std::string url = record->valueForKey("dispatchUrl").stringOr("");
  hit.dispatchUrl = url;
  // rfind from position 0 tests for a prefix. "https:" doesn't match, because its fifth character
  // is "s" and not ":".
  if (url.rfind("http:", 0) == 0) hit.parameters.set(kANLUseSecure, "0");
  // Reports the version stored with the hit, replacing any value the archived parameters had for
  // this key.
  hit.parameters.set(kANLSdkVersionKey, record->valueForKey("anlVersion"));
  return hit;
}

// Reads from the current context only, so while the old file is drained no hit of the other file
// is returned. The answer can be shorter than the limit even if more hits exist, since unreadable
// ones are left out.
std::optional<std::vector<ANLStoredHit>> ANLDataStore::fetchHitsWithLimit(std::uint32_t limit,
                                                                          OptionalError* error,
                                                                          std::uint32_t offset) {
  return performBlockAndWait<std::vector<ANLStoredHit>>(
      [&](OptionalError& failure) {
        std::vector<ANLStoredHit> hits;
        auto records = currentContext_->executeFetchRequest(hitRequest(limit, offset));
        if (!records) {
          failure = records.error();
          return hits;
        }
        for (const auto& record : records.value()) {
          // The context tells the row format: current rows hold a parameter map, old ones an
          // archive that has to be converted.
          if (currentContext_ == context_) {
            ANLStoredHit hit;
            hit.objectID = record->objectID();
            hit.timestamp =
                record->valueForKey(kANLHitTimestampKey).date().value_or(platform::Date());
            const Value parameters = record->valueForKey(kANLHitParametersKey);
            if (const ValueMap* map = parameters.asMap()) hit.parameters = *map;
            hits.push_back(std::move(hit));
          } else if (auto hit = oldHitDescription(record)) {
            hits.push_back(std::move(*hit));
          } else {
            // It can never be read, so it could never be sent: it would block every later hit.
            ANLLogError("Deleting a stored hit of " + std::string(kOldFileName) +
                        " whose parameters cannot be read");
            // Like other deletions here, this reaches the file with the next save.
            currentContext_->deleteObject(record);
          }
        }
        return hits;
      },
      error);
}

// Marks hits as deleted in the current context; a save has to follow for the file to change. Null
// ids and ids without a record are skipped and don't count as failures.
bool ANLDataStore::deleteHitsWithIds(const std::vector<platform::store::ObjectIDPtr>& ids,
                                     OptionalError* error) {
  OptionalError failure;
  performBlockAndWait<bool>(
      [&](OptionalError&) {
        for (const auto& id : ids) {
          if (!id) continue;
          if (auto record = currentContext_->objectWithID(id))
            currentContext_->deleteObject(record);
        }
        return true;
      },
      &failure);
  handOver(failure, error);
  return !failure;
}

// Replaces the stored parameters of hits fetched earlier. Hits without an id or whose record is
// gone are skipped, and an error in one doesn't stop the rest. The changes still need a save.
bool ANLDataStore::updateHits(const std::vector<ANLStoredHit>& hits, OptionalError* error) {
  OptionalError failure;
  performBlockAndWait<bool>(
      [&](OptionalError& slot) {
        for (const auto& hit : hits) {
          auto record = hit.objectID ? currentContext_->objectWithID(hit.objectID) : nullptr;
          if (!record) continue;
          if (currentContext_ != context_) {
            // The old file's form cannot hold them: the hit moves to the current file.
            auto moved =
                context_
                    ? context_->insertNewObject(kHitEntity)
                    : platform::Result<platform::store::ManagedObjectPtr>(currentFileNotOpen());
            if (!moved) {
              slot = moved.error();
              continue;
            }
            // Deleted only once the new record exists, so a hit that can't be moved stays in the
            // old file. The timestamp is carried over to keep its place in the order. The move
            // bypasses admitHit; the save that follows resets the byte total.
            currentContext_->deleteObject(record);
            record = moved.value();
            record->setValueForKey(hit.timestamp, kANLHitTimestampKey);
          }
          if (auto failed = record->setValueForKey(Value(hit.parameters), kANLHitParametersKey))
            slot = failed;
        }
        return !slot;
      },
      &failure);
  handOver(failure, error);
  return !failure;
}

// Clears the hits of both files and leaves the stored client id and advertising-id values alone. A
// failure in one file doesn't keep the other from being cleared. The deletions still need a save.
bool ANLDataStore::deleteAllHits(OptionalError* error) {
  OptionalError failure;
  performBlockAndWait<bool>(
      [&](OptionalError& slot) {
        for (const auto& context : {oldContext_, context_}) {
          if (!context) continue;
          auto records = context->executeFetchRequest(hitRequest(0));
          if (!records) {
            slot = records.error();
            continue;
          }
          for (const auto& record : records.value()) context->deleteObject(record);
        }
        return true;
      },
      &failure);
  handOver(failure, error);
  return !failure;
}

std::int64_t ANLDataStore::hitCount(OptionalError* error) {
  OptionalError failure;
  auto count = performBlockAndWait<std::int64_t>(
      [&](OptionalError& slot) {
        std::int64_t total = countHits(context_, slot);
        // While the old file is drained, its hits are added: 5 current and 3 old ones give 8. If
        // either count fails, the answer is -1.
        if (total >= 0 && currentContext_ != context_) {
          const std::int64_t old = countHits(currentContext_, slot);
          total = old < 0 ? -1 : total + old;
        }
        return total;
      },
      &failure);
  handOver(failure, error);
  if (failure) return -1;
  return count.value_or(0);
}

bool ANLDataStore::save(OptionalError* error) { return saveAdding(nullptr, error); }

bool ANLDataStore::saveHit(const ValueMap& hit, OptionalError* error) {
  return saveAdding(&hit, error);
}

// The common path of save and saveHit; a null hit means that only pending changes are written.
// Both contexts are saved, excess hits are pruned, and reading moves on to the current file once
// the old one has no hits.
bool ANLDataStore::saveAdding(const ValueMap* hit, OptionalError* error) {
  OptionalError failure;
  const auto saved = performBlockAndWait<bool>(
      [&](OptionalError& slot) {
        // With a count limit and no old hits left, the new hit is written straight to the file by
        // insertAndSave and never becomes a pending object. Otherwise it goes through insertHit
        // like one from addHit.
        const bool direct = hit && maxHitCount_ != 0 && currentContext_ == context_;
        if (hit) {
          if (!context_) {
            slot = currentFileNotOpen();
            return false;
          }
          if (!admitHit(*hit, slot)) return false;
          if (!direct && !insertHit(*hit, slot)) {
            // admitHit has already counted this hit, so the total no longer matches what is
            // stored.
            storedHitBytes_.reset();
            return false;
          }
        }
        bool changed = direct || (context_ && context_->hasChanges()) ||
                       (oldContext_ && oldContext_->hasChanges());
        // Nothing to write, so no transaction is started.
        if (!changed) return true;
        if (maxHitCount_ != 0 && currentContext_ == context_) {
          // The current file's write prunes its hits in the same transaction: they are counted
          // and the oldest found as they stand when written, without a read before it.
          const platform::store::RowLimit limit{kHitEntity, kANLHitTimestampKey,
                                                static_cast<std::size_t>(maxHitCount_)};
          std::optional<ValueMap> stamped;
          // The direct path bypasses insertHit, which would otherwise fill in the time. The map is
          // copied only when the stamp is missing.
          if (direct && !hit->contains(kANLHitTimestampKey)) {
            stamped = *hit;
            stamped->set(kANLHitTimestampKey, platform::Clock::current()->now());
          }
          auto removed = direct
                             ? context_->insertAndSave(kHitEntity, stamped ? *stamped : *hit, limit)
                             : context_->save(limit);
          if (!removed) {
            slot = removed.error();
          } else if (*removed > 0) {
            ANLLogVerbose("Deleting excess hits.");
          }
          // Only a hit written alone, with none pruned, leaves the count as admitHit kept it.
          if (!direct || !removed || *removed > 0) storedHitBytes_.reset();
        } else {
          storedHitBytes_.reset();
          // Pruning only marks records as deleted, so it has to come before the saves below that
          // write those deletions.
          deleteExcessHits(&slot);
          if (context_)
            if (auto saveError = context_->save()) slot = saveError;
        }
        // The old file is saved second. A hit moved by updateHits is thus in the current file
        // before its old row goes; an interruption between the two saves leaves it in both files
        // rather than in neither.
        if (oldContext_)
          if (auto saveError = oldContext_->save()) slot = saveError;
        // From here on, hits are read from the current file. The old context stays open, as it
        // still holds the property rows.
        if (currentContext_ != context_ && countHits(oldContext_, slot) == 0)
          currentContext_ = context_;
        return !slot;
      },
      &failure);
  handOver(failure, error);
  // No block runs without a current file: nothing was saved.
  return saved.value_or(false) && !failure;
}

// The oldest hits go: the database names its oldest rows (by the timestamp index), and the
// unsaved insertions, few at a time, are weighed against them.
bool ANLDataStore::deleteExcessHits(OptionalError* error) {
  // A limit of 0 means that the number of hits is not limited.
  if (maxHitCount_ == 0) return true;
  OptionalError failure;
  const std::int64_t count = hitCount(&failure);
  if (failure || count < 0) {
    handOver(failure, error);
    return false;
  }
  if (count <= static_cast<std::int64_t>(maxHitCount_)) return true;
  ANLLogVerbose("Deleting excess hits.");
  // With 105 hits and a limit of 100, the 5 oldest must go.
  const auto excess = static_cast<std::size_t>(count - maxHitCount_);
  performBlockAndWait<bool>(
      [&](OptionalError& slot) {
        auto [inserted, deleted] = pendingHits(currentContext_);
        // The database still returns rows whose deletion isn't saved yet. With 5 to remove and 2
        // such rows, 7 are fetched, so that 5 usable ones remain even if both are among the
        // oldest.
        FetchRequest oldest = hitRequest(static_cast<std::uint32_t>(excess + deleted));
        oldest.includesPendingChanges = false;
        auto stored = currentContext_->executeFetchRequest(oldest);
        if (!stored) {
          slot = stored.error();
          return false;
        }
        std::vector<platform::store::ManagedObjectPtr> candidates;
        for (const auto& record : stored.value())
          if (!record->isDeleted()) candidates.push_back(record);
        candidates.insert(candidates.end(), inserted.begin(), inserted.end());
        auto time = [](const platform::store::ManagedObjectPtr& record) {
          return record->valueForKey(kANLHitTimestampKey).date().value_or(platform::Date());
        };
        // Stored rows come first among equal times: they were there before.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](const auto& a, const auto& b) { return time(a) < time(b); });
        // There can be fewer candidates than excess hits: the count covers both files during
        // draining, but only the current context is pruned.
        if (candidates.size() > excess) candidates.resize(excess);
        for (const auto& record : candidates) currentContext_->deleteObject(record);
        return true;
      },
      &failure);
  handOver(failure, error);
  return !failure;
}

// Null stands both for a property that isn't stored and for a lookup that failed; the failure is
// logged.
platform::store::ManagedObjectPtr ANLDataStore::propertyWithName(const std::string& name) {
  ZV_DCHECK(thread().isCurrent());
  if (!oldContext_) return nullptr;
  auto found = oldContext_->findFirst(kPropertyEntity, Predicate::equal("name", name));
  if (!found) {
    ANLLogError("Datastore error: " + found.error().toString());
    return nullptr;
  }
  return found.value();
}

// Updates the named row or creates it, and saves at once, unlike the hit operations. Numbers and
// text share one entity, so the caller names the attribute to fill.
void ANLDataStore::setProperty(const std::string& name, const Value& value, const char* attribute) {
  performBlockAndWait<bool>(
      [&](OptionalError& error) {
        // Without the old file the value isn't stored, and no error is logged; the setter has
        // already put it in memory.
        if (!oldContext_) return false;
        auto record = propertyWithName(name);
        if (!record) {
          auto inserted = oldContext_->insertNewObject(kPropertyEntity);
          if (!inserted) {
            error = inserted.error();
            return false;
          }
          record = inserted.value();
          // Name and version are not optional in the old model, so a new row needs both before it
          // can be saved.
          record->setValueForKey(name, "name");
          record->setValueForKey(kANLSdkVersion, "anlVersion");
        }
        if (auto failed = record->setValueForKey(value, attribute)) error = failed;
        // Saves the old context directly and not through save, so nothing is pruned. Hit changes
        // pending in that context are written along with the property.
        if (auto failed = oldContext_->save()) error = failed;
        return !error;
      },
      nullptr);
}

// The empty block does nothing itself; performing it runs or waits for set-up. Never call this
// while holding valuesMutex_, because set-up locks it on the thread being waited for.
void ANLDataStore::waitForSetUp() {
  performBlockAndWait<bool>([](OptionalError&) { return true; }, nullptr);
}

// Once an id is in memory it is returned without waiting for the thread. An empty string means not
// loaded yet.
std::string ANLDataStore::clientId() {
  {
    std::lock_guard lock(valuesMutex_);
    if (!clientId_.empty()) return clientId_;
  }
  // The lock above has been released by now; waiting with it held could deadlock with set-up.
  waitForSetUp();
  std::lock_guard lock(valuesMutex_);
  return clientId_;
}

// The value is visible to readers before it is stored. The lock ends before setProperty, which
// waits for the thread and may trigger a set-up that needs the mutex.
void ANLDataStore::setClientId(const std::string& clientId) {
  {
    std::lock_guard lock(valuesMutex_);
    clientId_ = clientId;
  }
  setProperty(kClientIdProperty, clientId, "string");
}

std::optional<std::string> ANLDataStore::hashedIdfa() {
  // Waits on each call, unlike clientId: an absent hash is a valid answer and can't be told from
  // one that isn't loaded yet.
  waitForSetUp();
  std::lock_guard lock(valuesMutex_);
  return hashedIdfa_;
}

void ANLDataStore::setHashedIdfa(const std::string& hashed) {
  {
    std::lock_guard lock(valuesMutex_);
    hashedIdfa_ = hashed;
  }
  setProperty(kIdfaProperty, hashed, "string");
}

std::int64_t ANLDataStore::idfaChangeCount() {
  // 0 is a valid count, so memory alone can't show whether the stored one has been loaded.
  waitForSetUp();
  std::lock_guard lock(valuesMutex_);
  return idfaChangeCount_;
}

void ANLDataStore::setIdfaChangeCount(std::int64_t count) {
  {
    std::lock_guard lock(valuesMutex_);
    idfaChangeCount_ = count;
  }
  setProperty(kChangeCountProperty, count, "number");
}

double ANLDataStore::lastChangeTimeStamp() {
  waitForSetUp();
  std::lock_guard lock(valuesMutex_);
  return lastChangeTimeStamp_;
}

// Memory keeps the fraction, but the file stores an integer: 12.7 reads as 12.7 until the values
// are loaded again, and as 12 after that.
void ANLDataStore::setLastChangeTimeStamp(double seconds) {
  {
    std::lock_guard lock(valuesMutex_);
    lastChangeTimeStamp_ = seconds;
  }
  setProperty(kChangeTimeProperty, static_cast<std::int64_t>(seconds), "number");
}

// Runs when the app resigns active. It may come back, so the pending changes are written but the
// files stay open.
void ANLDataStore::onExit() { save(nullptr); }

// Writes what is pending, then closes both files and forgets the contexts. If anything stays
// unsaved, everything is left open and a later save can try again.
void ANLDataStore::onTerminate() {
  performBlockAndWait<bool>(
      [this](OptionalError&) {
        // Unsaved hits keep their files open: closing would drop them.
        if (!save(nullptr) || (context_ && context_->hasChanges()) ||
            (oldContext_ && oldContext_->hasChanges()))
          return false;
        for (const auto& context : {oldContext_, context_})
          if (context) context->persistentStore()->close(ANLSqlStore::kLogLeftAtClose);
        oldContext_.reset();
        context_.reset();
        currentContext_.reset();
        // With this flag cleared and no contexts left, a block performed after this opens the
        // files again through setUpCoreData.
        setUp_ = false;
        return true;
      },
      nullptr);
}
