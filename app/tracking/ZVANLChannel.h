#pragma once

#include "app/tracking/ZVAnalyticsChannel.h"

// The analytics channel on the analytics tracker: set-up on the shared ANL instance, hits on its
// default tracker (none is sent before a tracker exists). install() makes it the current channel
// for a run on one app home; uninstall() lets go of that home's trackers and dispatcher.
class ZVANLChannel : public ZVAnalyticsChannel {
 public:
  void setTrackUncaughtExceptions(bool track) override;
  void setDispatchInterval(double seconds) override;
  void trackerWithTrackingId(const std::string& trackingId) override;
  void setScreenName(const std::optional<std::string>& name) override;
  void sendScreenView() override;
  void sendEvent(const std::string& category, const std::string& action,
                 const std::optional<std::string>& label) override;

  static void install();
  // Waits until the hits sent so far are stored (the dispatcher sends them at a later run if it
  // has not yet), then drops the trackers and the dispatcher, stops tracking uncaught exceptions
  // and restores the channel that sends nothing.
  static void uninstall();
};
