#pragma once

// The tag manager's hit store: the file "TAG.sql" in the Library folder, holding at most 2000 hits
// and none older than 30 days, and no more bytes of their addresses than the limits'
// tagStores.hitBytes: a hit that would pass it is refused with a log line, and what is stored
// stays. Hits are written first and fetched later in batches; a delivered
// hit is deleted, a failed one marked with the times of its first and latest failed attempts.
//
// Every operation hands its work to the hit thread without waiting (the exit save waits), in the
// order called; completions run on the hit thread. Nothing is reported: a store that cannot be
// opened at all leaves the object without a context, and then inserts, deletes and marks do
// nothing and fetches deliver no list. A change whose save failed stays pending and goes out with
// the next save. Each task runs under an exception guard that drops what it throws.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/Result.h"
#include "platform/store/ObjectContext.h"
#include "tagmanager/container/hits/TAGHit.h"

class TAGDataProvider : public std::enable_shared_from_this<TAGDataProvider> {
 public:
  static constexpr const char* kStoreFileName = "TAG.sql";
  static constexpr double kDefaultMaxHitAge = 2'592'000;  // 30 days
  // A hit attempted less than this many seconds ago is not fetched for sending.
  static constexpr double kRetryDelay = 120;

  // The list of hits, or none when the fetch failed or there is no store.
  using FetchCompletion = std::function<void(std::optional<std::vector<TAGHit>>)>;

  // Sets the limits, saves on the application's will-resign-active and will-terminate
  // notifications, and queues the opening of the file on the hit thread.
  static std::shared_ptr<TAGDataProvider> create();
  ~TAGDataProvider();
  TAGDataProvider(const TAGDataProvider&) = delete;
  TAGDataProvider& operator=(const TAGDataProvider&) = delete;

  // Whether the store is taken to hold hits: false until the opening has run, then true; after
  // that every save with changes and every fetch set it to whether hits remain (also those a
  // filtered fetch left out). Changes are announced on the hit thread.
  platform::Observable<bool>& hasHits() { return hasHits_; }

  // 0 switches the count limit off.
  std::uint32_t maxHitCount() const { return maxHitCount_.load(); }
  void setMaxHitCount(std::uint32_t count) { maxHitCount_.store(count); }
  // Seconds; 0 switches the age limit off.
  double maxHitAge() const { return maxHitAge_.load(); }
  void setMaxHitAge(double seconds) { maxHitAge_.store(seconds); }
  // The context all store work runs through; none before the opening or when it failed. Hit
  // thread only.
  const platform::store::ObjectContextPtr& context() const { return context_; }

  // Stores a hit for the URL, stamped now, unless the store's bytes would pass maxHitBytes().
  void addHitWithURLString(std::string url);
  std::uint64_t maxHitBytes() const { return maxHitBytes_; }
  // Up to `limit` hits never attempted or last attempted at least kRetryDelay seconds ago,
  // oldest stored first.
  void fetchNotRecentlyAttemptedHitsWithLimit(std::size_t limit, FetchCompletion completion);
  // Up to `limit` hits (0: all), oldest stored first.
  void fetchHitsWithLimit(std::size_t limit, FetchCompletion completion);
  void deleteHits(std::vector<TAGHit> hits);
  // Stamps each hit's latest failed attempt now, and its first one when it has none yet.
  void updateFailedHits(std::vector<TAGHit> hits);
  // Saves on the hit thread and waits for it.
  void onExit();

 private:
  TAGDataProvider();
  // Runs the task on the hit thread under the exception guard, keeping the store alive.
  void perform(std::function<void(TAGDataProvider&)> task, bool wait = false);
  void fetch(platform::store::FetchRequest request, FetchCompletion completion);

  // Hit thread only. A save that finds no change does nothing; otherwise it applies the limits,
  // writes, and counts what remains into hasHits.
  void save();
  platform::OptionalError deleteExcessHits();
  platform::Result<std::size_t> hitCount();
  // The bytes of the addresses held, unsaved changes included: counted once, then kept up as hits
  // are added and deleted.
  platform::Result<std::uint64_t> storedBytes();
  // Deletes the hit, and its bytes from the count.
  void forget(const platform::store::ManagedObjectPtr& object);
  platform::OptionalError deleteRequest(const platform::store::FetchRequest& request);

  platform::Observable<bool> hasHits_{false};
  // Limits' tagStores.hits in force when the provider is made.
  std::atomic<std::uint32_t> maxHitCount_{
      static_cast<std::uint32_t>(platform::Limits::current().tagStores.hits)};
  std::atomic<double> maxHitAge_{kDefaultMaxHitAge};
  const std::uint64_t maxHitBytes_ = platform::Limits::current().tagStores.hitBytes;
  // What storedBytes() counted; none until it counts (again). Hit thread only.
  std::optional<std::uint64_t> storedBytes_;
  platform::store::ObjectContextPtr context_;
};
