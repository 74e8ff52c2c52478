/*
 * Reads and writes the attributes of one hit by key on the store's object, keeping no copy, so a
 * change made through one handle is seen by others on the same object.
 */
#include "tagmanager/container/hits/TAGHit.h"

std::optional<std::string> TAGHit::dispatchURL() const {
  // A missing value, or one that is not a string, comes back as no URL.
  auto value = object_->valueForKey(kDispatchURL);
  if (!value.string()) return std::nullopt;
  return *value.string();
}

std::optional<platform::Date> TAGHit::date(const char* key) const {
  // An attribute never set yields no date, which is how an untried hit is told from a failed one.
  return object_->valueForKey(key).date();
}

std::optional<platform::Date> TAGHit::timestamp() const { return date(kTimestamp); }
std::optional<platform::Date> TAGHit::dispatchTime() const { return date(kDispatchTime); }
std::optional<platform::Date> TAGHit::lastDispatchTime() const { return date(kLastDispatchTime); }

// The values are of the attributes' own types, so the store accepts every one of them.
void TAGHit::setDispatchURL(const std::string& url) {
  object_->setValueForKey(platform::Value(url), kDispatchURL);
}
void TAGHit::setTimestamp(platform::Date date) { object_->setValueForKey(date, kTimestamp); }
void TAGHit::setDispatchTime(platform::Date date) { object_->setValueForKey(date, kDispatchTime); }
void TAGHit::setLastDispatchTime(platform::Date date) {
  object_->setValueForKey(date, kLastDispatchTime);
}
