#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::media {

// The media layer's error domain and codes, numbered as the platform numbers them.
inline constexpr const char* kMediaErrorDomain = "AVFoundationErrorDomain";

enum MediaErrorCode : std::int64_t {
  kMediaErrorUnknown = -11800,
  kMediaErrorOutOfMemory = -11801,
  kMediaErrorExportFailed = -11820,
  kMediaErrorDecodeFailed = -11821,
  kMediaErrorFileAlreadyExists = -11823,
  kMediaErrorInvalidSourceMedia = -11822,
  kMediaErrorFileFormatNotRecognized = -11828,
  kMediaErrorFileFailedToParse = -11829,
  kMediaErrorEncoderNotFound = -11834,
  kMediaErrorOperationNotAllowed = -11862,
  kMediaErrorNoSourceTrack = -11838,
};

// An error of the media domain carrying a localized description.
Error mediaError(std::int64_t code, std::string description);

}  // namespace platform::media
