#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/VVAdEnvironmentData.h"
#include "ads/core/server/VVAdProviderResponse.h"
#include "platform/foundation/Date.h"

// The placement key of an environment: "type:id:pod:template:height:width:count".
std::string VVAdEnvironmentDataCacheKey(const VVAdEnvironmentData& environment);

// The load throttle and the response cache: per placement key, the time of the last answer, the
// refresh threshold the server last gave and the last cacheable ads response (in the shared
// memory cache, until its threshold runs out). Thread-safe.
class VVAdConnectionUtility {
 public:
  VVAdConnectionUtility() = delete;

  static std::optional<bool> forceThrottle();
  static void setForceThrottle(std::optional<bool> force);

  // Whether a load comes sooner after the last answer than the placement's threshold allows.
  // "NSInternalInconsistencyException" for a placement type outside 0 to 3 without a stored
  // threshold.
  static bool shouldThrottleFrequentLoadForEnvironmentData(const VVAdEnvironmentData& environment);
  static void setLastLoadTime(platform::Date date, const VVAdEnvironmentData& environment);
  static std::optional<platform::Date> getLastLoadTimeForEnvironmentData(
      const VVAdEnvironmentData& environment);
  static void setLastRefreshThreshold(std::int64_t seconds, const VVAdEnvironmentData& environment);
  // The stored threshold, else 20 s for banners and -1 (never) for the other types.
  static std::int64_t getLastRefreshThresholdForEnvironmentData(
      const VVAdEnvironmentData& environment);
  static std::shared_ptr<VVAdProviderResponse> cachedResponseForEnvironmentData(
      const VVAdEnvironmentData& environment);
  // Keeps an ads response with candidates whose definition is cacheable, for its refresh
  // threshold (when above 0).
  static void setCachedResponse(const std::shared_ptr<VVAdProviderResponse>& response,
                                const VVAdEnvironmentData& environment);
};
