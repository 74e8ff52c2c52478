#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"

// What the services call of the app's upper layers: the push installation, usage tracking and
// the messenger share manager. Those layers sit above the services, so the app installs an
// implementation that forwards to them at launch; until then every call does nothing. Tests
// install a recording one. Thread-safe.
class ZVServiceNeighbours {
 public:
  virtual ~ZVServiceNeighbours() = default;

  // Push installation: the user's e-mail and the push device token (none does nothing).
  virtual void addEmail(const std::optional<std::string>& email) {}
  virtual void setDeviceToken(const std::optional<std::string>& token) {}
  // Usage tracking of a failed upload of a made ringtone.
  virtual void trackUploadingRingtoneFailWithReason(const std::optional<std::string>& reason) {}
  // Hands a ringtone's audio to the messenger (metaData: its server id as decimal text).
  virtual void shareAudio(const platform::Data& audio, const std::string& metaData) {}

  // Never null.
  static std::shared_ptr<ZVServiceNeighbours> current();
  // nullptr restores the one that does nothing.
  static void setCurrent(std::shared_ptr<ZVServiceNeighbours> neighbours);
};
