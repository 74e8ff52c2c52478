#pragma once

#include <memory>
#include <optional>
#include <string>

// What the app tracker drives of the analytics tracker: its set-up and the hits sent on its
// default tracker. The app installs the analytics tracker's channel at launch; until then hits
// go nowhere. Tests install a recording one. Main thread.
class ZVAnalyticsChannel {
 public:
  virtual ~ZVAnalyticsChannel() = default;

  virtual void setTrackUncaughtExceptions(bool track) {}
  virtual void setDispatchInterval(double seconds) {}
  // Makes the tracker for the id; the first one made becomes the default tracker.
  virtual void trackerWithTrackingId(const std::string& trackingId) {}

  // On the default tracker: sets the screen name field "&cd" (nullopt clears it).
  virtual void setScreenName(const std::optional<std::string>& name) {}
  // On the default tracker: a screen view hit, and an event hit without value.
  virtual void sendScreenView() {}
  virtual void sendEvent(const std::string& category, const std::string& action,
                         const std::optional<std::string>& label) {}

  // Never null.
  static std::shared_ptr<ZVAnalyticsChannel> current();
  // nullptr restores the one that sends nothing.
  static void setCurrent(std::shared_ptr<ZVAnalyticsChannel> channel);
};
