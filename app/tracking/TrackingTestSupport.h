#pragma once

#include <string>
#include <vector>

#include "app/tracking/ZVAnalyticsChannel.h"
#include "platform/foundation/JSON.h"
#include "platform/social/VVSDKAppEvents.h"

namespace trackingtest {

// Hits and app events as one readable line each, in the order they were sent:
// "S <screen>" (screen view, with the screen name the tracker held), "E cat|action|label" (label
// "-" when absent), "F name {json parameters}"; "cd=<name>" marks a screen name left set.
struct Recorder : ZVAnalyticsChannel, platform::AppEventsSink {
  std::vector<std::string> lines;
  std::optional<std::string> screenName;
  std::vector<std::string> setUp;

  void setTrackUncaughtExceptions(bool track) override {
    setUp.push_back(std::string("uncaught=") + (track ? "yes" : "no"));
  }
  void setDispatchInterval(double seconds) override {
    setUp.push_back("interval=" + std::to_string(static_cast<int>(seconds)));
  }
  void trackerWithTrackingId(const std::string& id) override { setUp.push_back("tracker=" + id); }
  void setScreenName(const std::optional<std::string>& name) override { screenName = name; }
  void sendScreenView() override { lines.push_back("S " + screenName.value_or("<none>")); }
  void sendEvent(const std::string& category, const std::string& action,
                 const std::optional<std::string>& label) override {
    lines.push_back("E " + category + "|" + action + "|" + label.value_or("-") +
                    (screenName ? " cd=" + *screenName : ""));
  }
  void logEvent(const std::string& name, const platform::ValueMap& parameters) override {
    lines.push_back("F " + name +
                    (parameters.empty() ? "" : " " + platform::JSON::serialize(parameters)));
  }
};

}  // namespace trackingtest
