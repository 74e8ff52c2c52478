#include <gtest/gtest.h>

#include <cstdint>

#include "app/api/ZVServiceSettings.h"
#include "app/model/ZVParser.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/services/ZVExpectedDownload.h"
#include "app/services/ZVGiffEntityService.h"
#include "app/store/ZVStoreModel.h"
#include "platform/ui/ImageLoader.h"

namespace {

// Whatever the app takes in or writes under one limit is read back whole under another: each
// write limit is within its read limit.
TEST(LimitAgreementTest, EachWriteLimitIsWithinItsReadLimit) {
  using platform::ui::ImageLoader;
  const struct {
    const char* name;
    std::uint64_t written;
    std::uint64_t read;
  } cases[] = {
      {"the items of a list taken from a server / the rows a read of a stored list brings",
       ZVParser::ListLimits().items, ZVStoreModel::kMaximumListedRows},
      {"a ringtone downloaded / the audio file read whole",
       ZVExpectedDownload::ringtone().maximumBytes.value_or(UINT64_MAX),
       ZVZorvikRingtone::kMaximumAudioBytes},
      {"a ringtone downloaded / the cached copies kept",
       ZVExpectedDownload::ringtone().maximumBytes.value_or(UINT64_MAX),
       ZVZorvikRingtone::kCachedAudioBudget.bytes},
      {"a picture downloaded / the pictures kept on disk", ImageLoader::kMaximumDownloadBytes,
       ImageLoader::kDiskBudget.bytes},
      {"a GIF's video downloaded / the videos kept", ZVServiceSettings::maximumGifClipBytes(),
       ZVGiffEntityService::videoBudget().bytes},
  };
  for (const auto& c : cases) EXPECT_LE(c.written, c.read) << c.name;
}

}  // namespace
