#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/api/ZVRange.h"
#include "app/model/ZVRingtonesCollection.h"
#include "app/services/ZVEntityService.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Observable.h"

class ZVRingtoneCache;
class ZVRingtonesCollectionCache;

// The server's ringtone collections ("events") kept in the store with their member ringtones,
// and the count of collections the user has not seen. Used on the main thread.
class ZVRingtonesCollectionEntityService : public ZVEntityService {
 public:
  static constexpr const char* kNotificationName = "RCESEntityListChanged";
  static constexpr const char* kLatestUpdateKey = "RCESCollectionsLatestUpdateKey";
  static constexpr double kRefreshInterval = 86'400;

  using Collections = std::vector<std::shared_ptr<ZVRingtonesCollection>>;
  using ErrorCompletion = std::function<void(const platform::OptionalError&)>;

  static std::shared_ptr<ZVRingtonesCollectionEntityService> initWithTransport(
      std::shared_ptr<ZVTransport> transport);

  std::string observerNotificationName() const override { return kNotificationName; }
  std::string className() const override { return "ZVRingtonesCollectionEntityService"; }

  // Made on first use.
  const std::shared_ptr<ZVRingtonesCollectionCache>& cache();
  void setCache(std::shared_ptr<ZVRingtonesCollectionCache> cache) { cache_ = std::move(cache); }
  // Where member ringtones are stored (the ringtone service's cache).
  const std::shared_ptr<ZVRingtoneCache>& ringtoneCache() const { return ringtoneCache_; }
  void setRingtoneCache(std::shared_ptr<ZVRingtoneCache> cache) {
    ringtoneCache_ = std::move(cache);
  }
  bool isSafe() const { return isSafe_; }

  // Newest release first, as last read.
  const Collections& events() const { return events_; }
  // How the last fetch of obtainEventsWithRange ended (nullopt: it succeeded, or none ended yet).
  const platform::OptionalError& fetchError() const { return fetchError_; }
  platform::Observable<int>& numberOfNewEvents() { return numberOfNewEvents_; }

  // Fetches, stores and re-reads the collections. The completion gets nullopt only when the
  // reply was a successful list and both saves succeeded. A successful list sets the update
  // date even when a save fails; a failed reply changes neither the stored copy nor the date.
  // After a successful list the completion runs once the re-read has set events().
  void obtainEventsWithRange(ZVRange range, ErrorCompletion completion);
  // Reads the stored collections, posts the notification and recounts; (false) when the read
  // failed (nothing changes then).
  void fetchUserEntitiesWithCompletion(BoolCompletion completion) override;
  // Fetches when the last successful fetch is kRefreshInterval or more in the past; nothing
  // without a stored date.
  void updateCollectionsIfNeeded();
  void markAllCollectionsAsReaded();
  void updateNewEventsCount();
  void rememberLatestCollectionsUpdateDate();
  std::optional<platform::Date> getLatestCollectionsUpdateDate() const;

 private:
  ZVRingtonesCollectionEntityService() = default;

  std::shared_ptr<ZVRingtonesCollectionCache> cache_;
  std::shared_ptr<ZVRingtoneCache> ringtoneCache_;
  bool isSafe_ = false;
  Collections events_;
  platform::OptionalError fetchError_;
  platform::Observable<int> numberOfNewEvents_{0};
};
