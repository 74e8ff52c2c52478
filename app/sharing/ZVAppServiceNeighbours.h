#pragma once

#include "app/services/ZVServiceNeighbours.h"

// The services' neighbours as the app has them: the push installation through ParseUtil, usage
// tracking through ZVAppTracker (on the main queue) and shares through MessangerShareManager (on
// the main queue). install() makes it the current one.
class ZVAppServiceNeighbours : public ZVServiceNeighbours {
 public:
  void addEmail(const std::optional<std::string>& email) override;
  void setDeviceToken(const std::optional<std::string>& token) override;
  void trackUploadingRingtoneFailWithReason(const std::optional<std::string>& reason) override;
  void shareAudio(const platform::Data& audio, const std::string& metaData) override;

  static void install();
};
