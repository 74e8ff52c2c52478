/*
 * Builds the size limit and content check that a download must pass before it is kept. Both kinds
 * share one check, which opens the file as a media asset and looks for a track of the wanted type;
 * an unreadable file and a readable one without such a track are refused with the same error code.
 */
#include "app/services/ZVExpectedDownload.h"

#include <algorithm>

#include "app/api/ZVServiceSettings.h"
#include "platform/foundation/Limits.h"
#include "platform/media/Asset.h"

namespace {

// The check keeps `what` as a bare pointer and reads it after this function has returned, so the
// text must outlive the result; both callers pass string literals.
ZVTransport::ExpectedFile expectedMedia(std::uint64_t maximumBytes, platform::media::MediaType type,
                                        const char* what) {
  ZVTransport::ExpectedFile expected;
  expected.maximumBytes = maximumBytes;
  expected.check = [type, what](const std::string& path) -> platform::OptionalError {
    auto asset = platform::media::Asset::assetWithURL(path);
    if (!asset->tracksWithMediaType(type).empty()) return std::nullopt;
    std::string reason = asset->loadError() ? asset->loadError()->localizedDescription()
                                            : std::string("no such track");
    // The reason names the download's temporary file, which is the app's own business.
    for (auto at = reason.find(path); at != std::string::npos; at = reason.find(path, at))
      reason.replace(at, path.size(), "the file");
    return platform::Error::withDescription(
        platform::kURLErrorDomain, platform::kURLErrorCannotDecodeContentData,
        std::string("The server did not send ") + what + " (" + reason + ").");
  };
  return expected;
}

}  // namespace

ZVTransport::ExpectedFile ZVExpectedDownload::ringtone() {
  // Never more than the ringtone's own reader takes, whatever the bundle's setting says.
  return expectedMedia(std::min(ZVServiceSettings::maximumRingtoneBytes(),
                                platform::Limits::current().replies.audioBytes),
                       platform::media::MediaType::Audio, "a ringtone's audio");
}

ZVTransport::ExpectedFile ZVExpectedDownload::gifClip() {
  return expectedMedia(ZVServiceSettings::maximumGifClipBytes(), platform::media::MediaType::Video,
                       "a GIF's video");
}
