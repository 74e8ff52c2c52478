#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/ANLClientIdStore.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Value.h"
#include "platform/store/ObjectContext.h"

// A stored hit as fetched: its time, its parameters (wire names with "&", plus "useSecure" and
// "anlVersion" for hits of the old file) and the identity a delete takes back.
struct ANLStoredHit {
  platform::Date timestamp;
  platform::ValueMap parameters;
  platform::store::ObjectIDPtr objectID;
  // Where an older release meant to send the hit (hits of the old file only).
  std::optional<std::string> dispatchUrl;
};

// Keeps every hit on disk from the moment the dispatcher accepts it until the collection
// endpoint took it, plus the client id and advertising-id bookkeeping of the trackers.
//
// Two files in the Library folder: "analytics-v3.sql" holds the current hits; the older
// "analytics-v2.sql" holds the four stored values and hits an older release left behind. While
// the old file holds hits, fetches and deletes work on it (its hits converted to the current
// form); the first save that finds it empty switches them to the current file for good. New hits
// always go to the current file. A file that cannot be opened is removed and created anew.
//
// The current file holds no more bytes of hit parameters (as kept) than the limits'
// analytics.hitBytes: a hit that would pass it is refused with a log line and an error, and the
// stored hits stay; a hit larger than the limit is refused before anything is written. The count
// is read from the file (with the unsaved hits on top) when first needed and kept up as hits are
// added; a save that deletes, prunes or changes hits has it read again for the next hit.
//
// All store work runs on "ANLThread": calls from other threads wait for it, calls on it run at
// once (so operations nest). Errors go to the caller's error slot, or are logged when it passes
// none.
class ANLDataStore : public ANLClientIdStore, public std::enable_shared_from_this<ANLDataStore> {
 public:
  static constexpr const char* kFileName = "analytics-v3.sql";
  static constexpr const char* kOldFileName = "analytics-v2.sql";
  static constexpr double kStaleHitAge = 2'592'000.0;  // 30 days
  static constexpr const char* kSQLiteErrorDomain = "NSSQLiteErrorDomain";

  // A new store (not a singleton); its set-up is queued on "ANLThread". Its connection keeps the
  // current file to itself until the store closes it: while one store of a home is open, ask
  // that one (the dispatcher's), not a new one.
  static std::shared_ptr<ANLDataStore> dataStore();
  // The file's path in the Library folder; nullopt for a name that is not a plain file name.
  static std::optional<std::string> databaseFullPath(const std::string& fileName);
  // Removes a database file with its journal files (which SQLite would otherwise replay into a
  // new file of the same name); missing files are no error.
  static void removeDatabaseFiles(const std::string& path);
  static platform::Thread& thread();

  ~ANLDataStore() override;
  ANLDataStore(const ANLDataStore&) = delete;
  ANLDataStore& operator=(const ANLDataStore&) = delete;

  // Inserts a hit: "timestamp" (Date; now when absent) and "parameters" (map). Not saved.
  void addHit(const platform::ValueMap& hit);
  // Up to `limit` hits (0: all), oldest first, unsaved ones included, after skipping the
  // `offset` oldest. Empty when the fetch failed (with the error), nullopt when the store could
  // not run it at all.
  std::optional<std::vector<ANLStoredHit>> fetchHitsWithLimit(
      std::uint32_t limit, platform::OptionalError* error = nullptr, std::uint32_t offset = 0);
  // Not saved. Answers whether no error arose.
  bool deleteHitsWithIds(const std::vector<platform::store::ObjectIDPtr>& ids,
                         platform::OptionalError* error = nullptr);
  // Replaces the stored parameters of fetched hits (hits of the old file move to the current
  // one). Not saved.
  bool updateHits(const std::vector<ANLStoredHit>& hits, platform::OptionalError* error = nullptr);
  bool deleteAllHits(platform::OptionalError* error = nullptr);
  // Hits of both files, counted without reading them; -1 when counting failed.
  std::int64_t hitCount(platform::OptionalError* error = nullptr);
  // Prunes to maxHitCount and writes both files (the current file in one transaction).
  bool save(platform::OptionalError* error = nullptr);
  // addHit() then save(), in one pass: the hit goes to the current file in the save's transaction
  // without first becoming an object of the store.
  bool saveHit(const platform::ValueMap& hit, platform::OptionalError* error = nullptr);
  bool deleteExcessHits(platform::OptionalError* error = nullptr);

  // ANLClientIdStore.
  std::string clientId() override;
  void setClientId(const std::string& clientId) override;
  std::optional<std::string> hashedIdfa() override;
  void setHashedIdfa(const std::string& hashed) override;
  std::int64_t idfaChangeCount() override;
  void setIdfaChangeCount(std::int64_t count) override;
  double lastChangeTimeStamp() override;
  void setLastChangeTimeStamp(double seconds) override;

  // 0 turns pruning off.
  std::uint32_t maxHitCount() const { return maxHitCount_; }
  void setMaxHitCount(std::uint32_t count) { maxHitCount_ = count; }

  // Saves (errors are logged); run on resign-active.
  void onExit();
  // Saves and, when everything is saved, closes both files: closing folds each file's
  // write-ahead log into it, which nothing else does as the process ends without destructors.
  // The next operation opens the files again. Run on terminate.
  void onTerminate();

 private:
  ANLDataStore();
  bool setUpCoreData();
  // Runs the block on "ANLThread" with the current context set up; nullopt when it could not
  // run. An exception thrown by the block becomes an error in kSQLiteErrorDomain.
  template <class T>
  std::optional<T> performBlockAndWait(const std::function<T(platform::OptionalError&)>& block,
                                       platform::OptionalError* error);
  // `writeAheadLog` off: the file keeps a rollback journal (the old file, read at every start
  // and written only when a stored value changes).
  static platform::store::ObjectContextPtr contextWithModel(platform::store::DataModel model,
                                                            const std::string& path,
                                                            bool writeAheadLog);
  // Stored and unsaved hits of the context.
  std::int64_t countHits(const platform::store::ObjectContextPtr& context,
                         platform::OptionalError& error);
  bool removeStaleHits(const platform::store::ObjectContextPtr& context,
                       platform::OptionalError& error);
  // save(), with `hit` (when given) added first.
  bool saveAdding(const platform::ValueMap* hit, platform::OptionalError* error);
  std::optional<ANLStoredHit> oldHitDescription(const platform::store::ManagedObjectPtr& record);
  platform::store::ManagedObjectPtr propertyWithName(const std::string& name);
  void setProperty(const std::string& name, const platform::Value& value, const char* attribute);
  // Counts the hit's bytes in when they fit the limit; else logs, fills the error and answers
  // false. On "ANLThread" with the current file open.
  bool admitHit(const platform::ValueMap& hit, platform::OptionalError& error);
  // Inserts the hit into the current file's context, unsaved. On "ANLThread".
  bool insertHit(const platform::ValueMap& hit, platform::OptionalError& error);
  // Waits until the queued set-up has run.
  void waitForSetUp();

  bool setUp_ = false;
  // While setUpCoreData runs: what it calls through performBlockAndWait does not start it again.
  bool settingUp_ = false;
  // Guards the client id, the hashed ad id and its change count and time.
  mutable std::mutex valuesMutex_;
  std::string clientId_;
  std::optional<std::string> hashedIdfa_;
  double lastChangeTimeStamp_ = 0;
  std::int64_t idfaChangeCount_ = 0;
  // Limits' analytics.storedHits in force when the store is made.
  std::uint32_t maxHitCount_ =
      static_cast<std::uint32_t>(platform::Limits::current().analytics.storedHits);
  // Limits' analytics.hitBytes in force when the store is made.
  const std::uint64_t maxHitBytes_ = platform::Limits::current().analytics.hitBytes;
  // The bytes of the current file's hits, saved and unsaved; nullopt until counted again.
  std::optional<std::uint64_t> storedHitBytes_;
  platform::store::ObjectContextPtr oldContext_;
  platform::store::ObjectContextPtr context_;
  platform::store::ObjectContextPtr currentContext_;
};
