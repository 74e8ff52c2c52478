#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

// Where logged app events go.
class AppEventsSink {
 public:
  virtual ~AppEventsSink() = default;
  virtual void logEvent(const std::string& name, const ValueMap& parameters) = 0;
};

// The social SDK's app events: named events with string parameters. By default each event is
// appended as one JSON line ({"event": name, "parameters": {...}, "time": seconds}) to
// Library/AppEvents/events.log under the app home; a write that fails is logged and the event
// dropped. Thread-safe.
class VVSDKAppEvents {
 public:
  static void logEvent(const std::string& name);
  static void logEvent(const std::string& name, const ValueMap& parameters);
  // The app came to the foreground: logged as the event "activate_app".
  static void activateApp();

  // The file the default sink appends to.
  static std::string eventLogPath();
  // nullptr restores the default file sink.
  static void setSink(std::shared_ptr<AppEventsSink> sink);
};

}  // namespace platform
