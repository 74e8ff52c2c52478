/*
 * Builds analytics events, writes them as text records and decides which are dropped by sampling.
 * The factories for tally, lifecycle and view controller events choose a key and a priority and go
 * through CRKAnalyticsEvent::make, which encodes the values as JSON and passes the result to the
 * base class as payload. eventData later writes that payload into a record. The filter works apart
 * from this, on an event's key and the installation ID, and the generators supply identifiers and
 * millisecond timestamps.
 */
#include "kits/tally/CRKEventLogEvent.h"

#include <cmath>
#include <functional>
#include <set>

#include "kits/core/DZDLog.h"
#include "kits/tally/CRKTallyEvent.h"
#include "kits/tally/CRKUTF16.h"
#include "platform/app/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UUID.h"

namespace {

// Keeps the low 32 bits on a 64-bit platform. std::hash may differ between library implementations
// and runs, so the result suits in-memory use and must not be stored.
std::uint32_t hashBytes(std::string_view bytes) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(bytes));
}

// JSON has no form for a number that is not finite.
bool encodable(const platform::Value& value) {
  // Lists and maps are searched to any depth, so one NaN or infinity inside a nested list rejects
  // the whole document.
  if (value.isDouble()) return std::isfinite(*value.number());
  if (const auto* list = value.asList()) {
    for (const auto& item : *list)
      if (!encodable(item)) return false;
  }
  if (const auto* map = value.asMap()) {
    for (const auto& [key, item] : *map)
      if (!encodable(item)) return false;
  }
  return true;
}

}  // namespace

CRKEventLogEvent::CRKEventLogEvent(std::uint32_t priority, std::uint64_t timestamp,
                                   std::string key, std::optional<platform::Data> payload)
    : priority_(priority), timestamp_(timestamp), key_(std::move(key)), payload_(std::move(payload)) {}

// Timestamp 5, key "k" and payload "ab" give 5, k, 2 and ab, split by tabs and ended by a newline;
// without a payload the line ends after the key. The byte count lets a reader take a payload that
// itself holds tabs or newlines. The priority is not written.
platform::Data CRKEventLogEvent::eventData() const {
  std::string line = std::to_string(static_cast<long long>(timestamp_)) + "\t" + key_;
  if (payload_) {
    line += "\t" + std::to_string(payload_->size()) + "\t";
    line += payload_->view();
  }
  line += "\n";
  return platform::Data::fromString(line);
}

// Comparing has_value first makes the later dereference of the other payload valid, and keeps a
// missing payload distinct from an empty one.
bool CRKEventLogEvent::isEqual(const CRKEventLogEvent& other) const {
  return priority_ == other.priority_ && timestamp_ == other.timestamp_ && key_ == other.key_ &&
         payload_.has_value() == other.payload_.has_value() &&
         (!payload_ || payload_->view() == other.payload_->view());
}

// Uses the same four fields as isEqual, so equal events hash alike; a field added to one must be
// added to the other. The arithmetic is unsigned, so overflow wraps.
std::uint32_t CRKEventLogEvent::hash() const {
  std::uint32_t payloadHash = payload_ ? hashBytes(payload_->view()) : 0;
  return 2u * static_cast<std::uint32_t>(timestamp_) + priority_ + 4u * hashBytes(key_) +
         8u * payloadHash;
}

CRKAnalyticsEvent::CRKAnalyticsEvent(std::uint32_t priority, std::uint64_t timestamp,
                                     std::string key, platform::Data payload,
                                     std::string eventIdentifier, platform::ValueMap values)
    : CRKEventLogEvent(priority, timestamp, std::move(key), std::move(payload)),
      eventIdentifier_(std::move(eventIdentifier)),
      values_(std::move(values)) {}

std::shared_ptr<CRKAnalyticsEvent> CRKAnalyticsEvent::make(std::uint32_t priority,
                                                           std::uint64_t timestamp,
                                                           std::string key,
                                                           std::string eventIdentifier,
                                                           platform::ValueMap payloadValues) {
  // The identifier goes into a copy, so the payload carries "eventId" while the values kept in the
  // event, which description prints, stay as the caller gave them.
  platform::ValueMap withIdentifier = payloadValues;
  withIdentifier.set("eventId", eventIdentifier);
  platform::Value document(std::move(withIdentifier));
  if (!encodable(document)) {
    DZDLogDebug(
        "[Vovudivirez:Tally] CRKAnalyticsEvent unable to JSON-encode payloadValueDictionary "
        "{error: a number is not finite}");
    // Callers must expect null here: one number that cannot be encoded costs the whole event, not
    // just its entry.
    return nullptr;
  }
  auto payload = platform::Data::fromString(platform::JSON::serialize(document));
  return std::shared_ptr<CRKAnalyticsEvent>(
      new CRKAnalyticsEvent(priority, timestamp, std::move(key), std::move(payload),
                            std::move(eventIdentifier), std::move(payloadValues)));
}

std::shared_ptr<CRKAnalyticsEvent> CRKAnalyticsEvent::withTallyEvent(const CRKTallyEvent& event,
                                                                     std::uint64_t timestamp,
                                                                     std::string eventIdentifier) {
  // Priority 2 is shared with the view controller events; lifecycle events use 0 or 1.
  return make(2, timestamp, event.key(), std::move(eventIdentifier), event.payloadDictionary());
}

std::string CRKAnalyticsEvent::description() const {
  return "CRKAnalyticsEvent {id=" + eventIdentifier_ + ", key=" + key() +
         ", stringPayloadValueDict=" + platform::Value(values_).description() + "}";
}

std::shared_ptr<CRKAnalyticsEvent> CRKAnalyticsApplicationLifecycleEvent::withNotificationName(
    const std::string& name, std::uint64_t timestamp, std::string eventIdentifier,
    bool highPriorityEventOnBackground) {
  struct Row {
    const char* notification;
    const char* key;
    std::uint32_t priority;
  };
  // The rows pair a platform notification with the key written to the log and its usual priority.
  // A new key that should be sampled must also be added to samplingEnabledForEventType.
  static const Row kRows[] = {
      {platform::kApplicationWillTerminateNotification, "app_terminated", 1},
      {platform::kApplicationDidReceiveMemoryWarningNotification, "app_memory_warning", 1},
      {platform::kApplicationDidEnterBackgroundNotification, "app_entered_background", 1},
      {platform::kApplicationWillEnterForegroundNotification, "app_entered_foreground", 1},
      {platform::kApplicationWillResignActiveNotification, "app_became_inactive", 1},
      {platform::kApplicationDidBecomeActiveNotification, "app_became_active", 0},
  };
  for (const Row& row : kRows) {
    if (name != row.notification) continue;
    std::uint32_t priority = row.priority;
    // The flag affects this one notification, moving "app_became_inactive" from priority 1 to 0,
    // the value "app_became_active" already has.
    if (name == platform::kApplicationWillResignActiveNotification && highPriorityEventOnBackground)
      priority = 0;
    return CRKAnalyticsEvent::make(priority, timestamp, row.key, std::move(eventIdentifier));
  }
  // A notification outside the table makes no event.
  return nullptr;
}

std::shared_ptr<CRKAnalyticsEvent> CRKAnalyticsApplicationLifecycleEvent::installed(
    std::uint64_t timestamp, std::string eventIdentifier) {
  return CRKAnalyticsEvent::make(0, timestamp, "app_installed", std::move(eventIdentifier));
}

std::shared_ptr<CRKAnalyticsEvent> CRKAnalyticsApplicationLifecycleEvent::launched(
    std::uint64_t timestamp, std::string eventIdentifier) {
  return CRKAnalyticsEvent::make(1, timestamp, "app_launched", std::move(eventIdentifier));
}

std::shared_ptr<CRKAnalyticsEvent> CRKAnalyticsApplicationLifecycleEvent::crashed(
    std::uint64_t timestamp, std::string eventIdentifier) {
  return CRKAnalyticsEvent::make(1, timestamp, "app_crashed", std::move(eventIdentifier));
}

std::shared_ptr<CRKAnalyticsEvent> CRKAnalyticsViewControllerEvent::make(
    const std::string& className, const std::string& title, const std::string& key,
    std::uint64_t timestamp, std::string eventIdentifier) {
  return CRKAnalyticsEvent::make(
      2, timestamp, key, std::move(eventIdentifier),
      {{"view_controller_class", className}, {"view_controller_title", title}});
}

// The order of the tests matters: a missing event is dropped first, then a beta token keeps the
// event whatever its key or factor, then unsampled keys are kept, and just what remains is decided
// by the installation ID.
bool CRKAnalyticsEventFilter::shouldDiscardEvent(const CRKEventLogEvent* event,
                                                 const std::optional<std::string>& betaToken,
                                                 const std::optional<std::string>& installationID,
                                                 std::int32_t factor) {
  if (!event) return true;
  if (betaToken) return false;
  if (!samplingEnabledForEventType(event->key())) return false;
  return shouldDiscardEventWithInstallationID(installationID, factor);
}

bool CRKAnalyticsEventFilter::samplingEnabledForEventType(const std::string& key) {
  // "app_installed" is not listed, so an install event is kept whatever the factor.
  static const std::set<std::string> kSampled = {
      "app_launched",           "app_terminated",         "app_crashed",
      "app_memory_warning",     "app_entered_background", "app_entered_foreground",
      "app_became_inactive",    "app_became_active"};
  return kSampled.contains(key);
}

bool CRKAnalyticsEventFilter::shouldDiscardEventWithInstallationID(
    const std::optional<std::string>& installationID, std::int32_t factor) {
  // A factor below 2 turns sampling off, which also keeps zero out of the remainder below.
  if (!installationID || factor < 2) return false;
  // The choice depends on the ID alone, so an installation's sampled events are kept or dropped
  // together. ID "ab" hashes to 3105: factor 5 leaves 0 and keeps them, factor 10 leaves 5 and
  // drops them. A negative hash works too, as just a zero remainder is tested.
  return javaHashCodeForString(*installationID) % factor != 0;
}

// Follows Java's String.hashCode, which runs over UTF-16 units, not bytes. "ab" gives 97, then 31
// * 97 + 98 = 3105. The sum is unsigned because it must wrap at 32 bits, where signed overflow
// would be undefined.
std::int32_t CRKAnalyticsEventFilter::javaHashCodeForString(const std::string& text) {
  std::uint32_t h = 0;
  for (char16_t unit : CRKUTF16(text)) h = 31u * h + unit;
  return static_cast<std::int32_t>(h);
}

std::string CRKAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier() {
  return platform::UUID().UUIDString();
}

std::string CRKAnalyticsIdentifierGenerator::generateEventIdentifier() {
  return platform::UUID().UUIDString();
}

std::uint64_t CRKAnalyticsTimestampGenerator::generateAnalyticsTimestamp() {
  double seconds = platform::Clock::current()->now().timeIntervalSince1970();
  // Whole milliseconds since 1970, rounded down: 1.2345 seconds becomes 1234. Events within one
  // millisecond get equal timestamps, so the timestamp cannot serve as a unique key.
  return static_cast<std::uint64_t>(std::floor(seconds * 1000.0));
}
