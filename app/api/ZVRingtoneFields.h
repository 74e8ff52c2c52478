#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The fields of a ringtone that the server clients send: its server id, and for uploads of a
// ringtone made on the device, the cut's numbers, the file's checksum and where the file is.
struct ZVRingtoneFields {
  std::optional<std::int64_t> itemID;
  std::optional<double> ringtoneLength;
  std::optional<double> startPosition;
  std::optional<double> trackLength;
  std::optional<std::string> ringtoneChecksum;
  std::optional<std::string> pathToLocalAudio;
  std::optional<std::string> localAudioFileName;
};
