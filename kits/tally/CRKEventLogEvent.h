#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

class CRKTallyEvent;

// One line of a log file: "<timestamp>\t<key>[\t<payload length>\t<payload>]\n", with no other
// escaping (the length tells where the payload ends).
class CRKEventLogEvent {
 public:
  CRKEventLogEvent(std::uint32_t priority, std::uint64_t timestamp, std::string key,
                   std::optional<platform::Data> payload = std::nullopt);
  virtual ~CRKEventLogEvent() = default;

  std::uint32_t priority() const { return priority_; }
  std::uint64_t timestamp() const { return timestamp_; }
  const std::string& key() const { return key_; }
  const std::optional<platform::Data>& payload() const { return payload_; }
  platform::Data eventData() const;

  // Same priority, timestamp, key and payload.
  bool isEqual(const CRKEventLogEvent& other) const;
  // 2 * timestamp + priority + 4 * hash(key) + 8 * hash(payload), wrapping in 32 bits.
  std::uint32_t hash() const;

 private:
  std::uint32_t priority_;
  std::uint64_t timestamp_;
  std::string key_;
  std::optional<platform::Data> payload_;
};

// An event whose payload is the compact JSON of its values plus "eventId".
class CRKAnalyticsEvent : public CRKEventLogEvent {
 public:
  // None when the values cannot be written as JSON (a number that is not finite).
  static std::shared_ptr<CRKAnalyticsEvent> make(std::uint32_t priority, std::uint64_t timestamp,
                                                 std::string key, std::string eventIdentifier,
                                                 platform::ValueMap payloadValues = {});
  // An app event: priority 2, the event's key and payload dictionary.
  static std::shared_ptr<CRKAnalyticsEvent> withTallyEvent(const CRKTallyEvent& event,
                                                           std::uint64_t timestamp,
                                                           std::string eventIdentifier);

  const std::string& eventIdentifier() const { return eventIdentifier_; }
  const platform::ValueMap& stringPayloadValueDict() const { return values_; }
  std::string description() const;

 protected:
  CRKAnalyticsEvent(std::uint32_t priority, std::uint64_t timestamp, std::string key,
                    platform::Data payload, std::string eventIdentifier,
                    platform::ValueMap values);

 private:
  std::string eventIdentifier_;
  platform::ValueMap values_;
};

// Lifecycle events of the app ("app_installed", "app_launched", "app_crashed" and one per
// application notification).
class CRKAnalyticsApplicationLifecycleEvent {
 public:
  // The event of an application notification; none for a notification the kit does not log.
  // "app_became_inactive" is of priority 0 when highPriorityEventOnBackground.
  static std::shared_ptr<CRKAnalyticsEvent> withNotificationName(
      const std::string& name, std::uint64_t timestamp, std::string eventIdentifier,
      bool highPriorityEventOnBackground);
  static std::shared_ptr<CRKAnalyticsEvent> installed(std::uint64_t timestamp,
                                                      std::string eventIdentifier);
  static std::shared_ptr<CRKAnalyticsEvent> launched(std::uint64_t timestamp,
                                                     std::string eventIdentifier);
  static std::shared_ptr<CRKAnalyticsEvent> crashed(std::uint64_t timestamp,
                                                    std::string eventIdentifier);
};

// "view_controller_appeared" and "view_controller_disappeared" of priority 2.
class CRKAnalyticsViewControllerEvent {
 public:
  static std::shared_ptr<CRKAnalyticsEvent> make(const std::string& className,
                                                 const std::string& title, const std::string& key,
                                                 std::uint64_t timestamp,
                                                 std::string eventIdentifier);
};

// The "metadata" line that opens every log file; its payload is the metadata JSON as given.
class CRKAnalyticsMetadataEvent : public CRKEventLogEvent {
 public:
  CRKAnalyticsMetadataEvent(std::uint32_t priority, std::uint64_t timestamp,
                            std::optional<platform::Data> metadataJSONData)
      : CRKEventLogEvent(priority, timestamp, "metadata", std::move(metadataJSONData)) {}
  const std::optional<platform::Data>& metadataJSONData() const { return payload(); }
};

// Sampling: an installation keeps its lifecycle events when the hash of its installation ID is a
// multiple of the settings' "sampling_rate".
class CRKAnalyticsEventFilter {
 public:
  static bool shouldDiscardEvent(const CRKEventLogEvent* event,
                                 const std::optional<std::string>& betaToken,
                                 const std::optional<std::string>& installationID,
                                 std::int32_t factor);
  static bool samplingEnabledForEventType(const std::string& key);
  static bool shouldDiscardEventWithInstallationID(const std::optional<std::string>& installationID,
                                                   std::int32_t factor);
  // h = 31 h + unit over the UTF-16 units, wrapping in signed 32 bits.
  static std::int32_t javaHashCodeForString(const std::string& text);
};

class CRKAnalyticsIdentifierGenerator {
 public:
  virtual ~CRKAnalyticsIdentifierGenerator() = default;
  // A new random UUID, upper-case 8-4-4-4-12.
  virtual std::string generateSessionFragmentIdentifier();
  virtual std::string generateEventIdentifier();
};

class CRKAnalyticsTimestampGenerator {
 public:
  virtual ~CRKAnalyticsTimestampGenerator() = default;
  // Milliseconds since 1970 on the Clock, rounded down.
  virtual std::uint64_t generateAnalyticsTimestamp();
};
