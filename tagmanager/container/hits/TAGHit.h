#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/store/ManagedObject.h"

// One stored hit: a record of the entity "TAGHit" in the hit store. A handle on the store's
// object; use it on the hit thread only, like the store itself.
class TAGHit {
 public:
  static constexpr const char* kEntityName = "TAGHit";
  static constexpr const char* kDispatchURL = "dispatchURL";
  static constexpr const char* kTimestamp = "timestamp";
  static constexpr const char* kDispatchTime = "dispatchTime";
  static constexpr const char* kRetryCount = "retryCount";
  static constexpr const char* kLastDispatchTime = "lastDispatchTime";

  explicit TAGHit(platform::store::ManagedObjectPtr object) : object_(std::move(object)) {}

  const platform::store::ManagedObjectPtr& object() const { return object_; }

  // The complete URL to request.
  std::optional<std::string> dispatchURL() const;
  // When the hit was stored.
  std::optional<platform::Date> timestamp() const;
  // When its first failed attempt happened; none until then.
  std::optional<platform::Date> dispatchTime() const;
  // When its latest failed attempt happened; none until then.
  std::optional<platform::Date> lastDispatchTime() const;

  void setDispatchURL(const std::string& url);
  void setTimestamp(platform::Date date);
  void setDispatchTime(platform::Date date);
  void setLastDispatchTime(platform::Date date);

 private:
  std::optional<platform::Date> date(const char* key) const;
  platform::store::ManagedObjectPtr object_;
};
