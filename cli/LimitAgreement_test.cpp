#include <gtest/gtest.h>

#include <cstdint>

#include "app/api/ZVServiceSettings.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/services/ZVExpectedDownload.h"
#include "app/services/ZVGiffEntityService.h"

namespace {

// Whatever the app takes in or writes under one limit is read back whole under another: each
// write limit is within its read limit. The relations between platform::Limits' own fields are
// checked where it is declared; these involve the bundle's settings too.
TEST(LimitAgreementTest, EachWriteLimitIsWithinItsReadLimit) {
  const struct {
    const char* name;
    std::uint64_t written;
    std::uint64_t read;
  } cases[] = {
      {"a ringtone downloaded / the audio file read whole",
       ZVExpectedDownload::ringtone().maximumBytes.value_or(UINT64_MAX),
       ZVZorvikRingtone::kMaximumAudioBytes},
      {"a ringtone downloaded / the cached copies kept",
       ZVExpectedDownload::ringtone().maximumBytes.value_or(UINT64_MAX),
       ZVZorvikRingtone::kCachedAudioBudget.bytes},
      {"a GIF's video downloaded / the videos kept", ZVServiceSettings::maximumGifClipBytes(),
       ZVGiffEntityService::videoBudget().bytes},
  };
  for (const auto& c : cases) EXPECT_LE(c.written, c.read) << c.name;
}

}  // namespace
