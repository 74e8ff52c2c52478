/*
 * Decides whether an ad request comes too soon after the last one and keeps responses for reuse.
 * Load times, refresh thresholds and cached responses are all filed under one text key built from
 * the environment, so requests that agree in its parts share them. The throttle check combines a
 * forced answer, the retry flag, the last load time and the threshold. The two maps and the forced
 * answer live for the whole process, each behind its own mutex.
 */
#include "ads/core/server/VVAdConnectionUtility.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVCache.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Exception.h"

namespace {

// Hold mutex for any access to values, including the use of an iterator into it.
template <class T>
struct LockedMap {
  std::mutex mutex;
  std::map<std::string, T> values;
};

// Created on first use and not freed, so threads still running at exit can go on using it.
LockedMap<platform::Date>& sharedLastLoadTimeMap() {
  static auto* map = new LockedMap<platform::Date>;
  return *map;
}

LockedMap<std::int64_t>& sharedLastRefreshThresholdMap() {
  static auto* map = new LockedMap<std::int64_t>;
  return *map;
}

// An empty value means that nothing is forced and the normal checks decide.
struct Force {
  std::mutex mutex;
  std::optional<bool> value;
};

Force& force() {
  static auto* f = new Force;
  return *f;
}

std::string describe(const void* object) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", object);
  return text;
}

}  // namespace

// Height comes before width, and both lose their fraction. Type 1, placement "abc", pod position
// 0, template 5, a size of 320 x 50.5 and 1 ad give "1:abc:0:5:50:320:1". A change to this format
// affects load times, thresholds and cached responses together.
std::string VVAdEnvironmentDataCacheKey(const VVAdEnvironmentData& environment) {
  auto size = environment.adSize().size;
  return std::to_string(environment.placementType()) + ":" +
         environment.placementID().value_or("(null)") + ":" +
         std::to_string(environment.podPosition()) + ":" + std::to_string(environment.templateId()) +
         ":" + std::to_string(static_cast<long>(std::trunc(size.height))) + ":" +
         std::to_string(static_cast<long>(std::trunc(size.width))) + ":" +
         std::to_string(static_cast<long>(environment.numAdsRequested()));
}

std::optional<bool> VVAdConnectionUtility::forceThrottle() {
  std::lock_guard lock(force().mutex);
  return force().value;
}

void VVAdConnectionUtility::setForceThrottle(std::optional<bool> value) {
  std::lock_guard lock(force().mutex);
  force().value = value;
}

bool VVAdConnectionUtility::shouldThrottleFrequentLoadForEnvironmentData(
    const VVAdEnvironmentData& environment) {
  // A forced answer wins over everything, and a forced false lets the load through just as a
  // forced true holds it back.
  if (auto forced = forceThrottle()) return *forced;
  // Retries pass before any time is compared.
  if (environment.retryForPodPosition()) return false;
  auto last = getLastLoadTimeForEnvironmentData(environment);
  // Without a recorded load there is nothing to measure from, so the request passes.
  if (!last) return false;
  double elapsed = platform::Clock::current()->now().timeIntervalSince(*last);
  auto threshold = static_cast<double>(getLastRefreshThresholdForEnvironmentData(environment));
  // With a threshold of 20, a load after 19.9 s is throttled and one after exactly 20 s is not. A
  // threshold of -1 lets loads through as long as the clock has not gone backwards.
  return elapsed < threshold;
}

void VVAdConnectionUtility::setLastLoadTime(platform::Date date,
                                            const VVAdEnvironmentData& environment) {
  auto& map = sharedLastLoadTimeMap();
  std::lock_guard lock(map.mutex);
  map.values[VVAdEnvironmentDataCacheKey(environment)] = date;
}

std::optional<platform::Date> VVAdConnectionUtility::getLastLoadTimeForEnvironmentData(
    const VVAdEnvironmentData& environment) {
  auto& map = sharedLastLoadTimeMap();
  std::lock_guard lock(map.mutex);
  auto it = map.values.find(VVAdEnvironmentDataCacheKey(environment));
  if (it == map.values.end()) return std::nullopt;
  return it->second;
}

void VVAdConnectionUtility::setLastRefreshThreshold(std::int64_t seconds,
                                                    const VVAdEnvironmentData& environment) {
  auto& map = sharedLastRefreshThresholdMap();
  std::lock_guard lock(map.mutex);
  map.values[VVAdEnvironmentDataCacheKey(environment)] = seconds;
}

std::int64_t VVAdConnectionUtility::getLastRefreshThresholdForEnvironmentData(
    const VVAdEnvironmentData& environment) {
  {
    // The lock ends with this block, so the defaults below are chosen without holding it.
    auto& map = sharedLastRefreshThresholdMap();
    std::lock_guard lock(map.mutex);
    auto it = map.values.find(VVAdEnvironmentDataCacheKey(environment));
    if (it != map.values.end()) return it->second;
  }
  // Defaults for a key with no stored threshold. A stored one is returned first, so the exception
  // for other placement types arises just when none was set.
  switch (environment.placementType()) {
    case 1: return 20;
    case 0:
    case 2:
    case 3: return -1;
    default:
      throw platform::Exception("NSInternalInconsistencyException",
                                "[VVAdConnectionUtility getLastRefreshThresholdForEnvironmentData:] "
                                "not implemented.");
  }
}

std::shared_ptr<VVAdProviderResponse> VVAdConnectionUtility::cachedResponseForEnvironmentData(
    const VVAdEnvironmentData& environment) {
  const std::string key = VVAdEnvironmentDataCacheKey(environment);
  auto cached = VVCache::sharedCache()->objectForKey(key).as<VVAdProviderResponse>();
  VVAdLog(6, "returning cached response key " + key + " for response " +
                 (cached ? describe(cached.get()) : std::string("(null)")));
  // The cast drops const without copying: the caller shares the object that cached points to, so
  // changes made through the result show wherever it is shared.
  return std::const_pointer_cast<VVAdProviderResponse>(cached);
}

void VVAdConnectionUtility::setCachedResponse(const std::shared_ptr<VVAdProviderResponse>& response,
                                              const VVAdEnvironmentData& environment) {
  auto ads = std::dynamic_pointer_cast<VVAdProviderResponseAds>(response);
  // Worth keeping are ads responses with at least one candidate and a definition that allows
  // caching; anything else returns without touching an entry already stored under the key.
  if (!ads || ads->type != 2 || !ads->adPlacement || ads->adPlacement->adCandidates().empty() ||
      !ads->adPlacement->definition() || !ads->adPlacement->definition()->isCacheable()) {
    return;
  }
  const std::string key = VVAdEnvironmentDataCacheKey(environment);
  VVAdLog(6, "setting cached response key " + key + " for response " + describe(response.get()));
  const auto ttl = ads->adPlacement->definition()->refreshThreshold();
  // The threshold doubles as the lifetime in seconds: 30 makes the entry expire 30 s from now.
  // Zero or less would already be expired, so nothing is stored.
  if (ttl <= 0) return;
  // Stored as the base type, which is what readers ask for.
  VVCache::sharedCache()->setObject(
      VVCacheObject(std::static_pointer_cast<VVAdProviderResponse>(ads)), key,
      platform::Clock::current()->now().addingTimeInterval(ttl));
}
