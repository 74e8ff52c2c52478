#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

inline constexpr const char* kVVAdErrorDomain = "viz.vavezazi.ads.sdk";
inline constexpr const char* kVVAdErrorDetailKey = "VVAdErrorDetailKey";

enum VVAdErrorCode : std::int32_t {
  kVVAdErrorNetwork = 1000,
  kVVAdErrorNoFill = 1001,
  kVVAdErrorLoadTooFrequently = 1002,
  kVVAdErrorServer = 2000,
  kVVAdErrorInternal = 2001,
};

// The errors of every ad failure: the domain "viz.vavezazi.ads.sdk", the code, its text (or the
// caller's description) and a detail map under "VVAdErrorDetailKey". Any thread.
class VVAdError {
 public:
  VVAdError() = delete;

  static platform::Error getNSError(std::int32_t code,
                                    const std::optional<std::string>& description = std::nullopt,
                                    const std::optional<platform::Value>& detail = std::nullopt);
  // The plain error with the reply's "error" object ("message", "type", "code", each as text)
  // merged into the detail; the plain error when the body holds no JSON object.
  static platform::Error getErrorFromJSON(const std::optional<platform::Data>& body,
                                          std::int32_t code,
                                          const std::optional<std::string>& description,
                                          const std::optional<platform::Value>& detail);
  // The text of a code of the table ("Unknown Error" for others).
  static std::string descriptionForCode(std::int32_t code);
};
