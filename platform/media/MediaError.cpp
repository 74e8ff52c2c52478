/*
 * Stamps a caller's code and text with the media error domain.
 */
#include "platform/media/MediaError.h"

namespace platform::media {

Error mediaError(std::int64_t code, std::string description) {
  return Error::withDescription(kMediaErrorDomain, code, std::move(description));
}

}  // namespace platform::media
