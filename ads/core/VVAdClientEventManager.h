#pragma once

#include <optional>
#include <string>

#include "ads/core/VVAdClientEvent.h"
#include "platform/foundation/Exception.h"

// The process-wide log of client events. Events accumulate until the next ad request drains them
// into its "CLIENT_EVENTS" parameter; each goes out at most once. Thread-safe.
class VVAdClientEventManager {
 public:
  static void addClientEvent(VVAdClientEventPtr event);
  // Empties the log into a compact JSON array of event dictionaries in the order added; "" when
  // the log is empty.
  static std::string dumpClientEventsToJson();

  // Events stamped with the Clock's current time in whole seconds. They are not logged: pass
  // them to addClientEvent().
  static VVAdClientEventPtr createEventName(std::string name, platform::Value data,
                                            std::optional<std::string> requestId = std::nullopt);
  // "error" with {"error_msg": message}.
  static VVAdClientEventPtr createErrorEventWithMessage(std::string message);
  // "error" with {"ex": name, "ex_msg": "<reason> <user info as JSON, or (null)>"}.
  static VVAdClientEventPtr createErrorEventWithException(const platform::Exception& exception);
};
