#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "app/api/ZVServiceSettings.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/services/ZVExpectedDownload.h"
#include "app/services/ZVGiffEntityService.h"
#include "platform/app/Bundle.h"
#include "platform/app/CacheFolder.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/ui/ImageLoader.h"
#include "testing/Fixtures.h"
#include "testing/LimitScope.h"
#include "testing/TempHome.h"

namespace {

// A main bundle whose "ZorvikServiceKeys" are these.
std::shared_ptr<platform::Bundle> bundleWithSettings(platform::Value settings) {
  return platform::Bundle::withInfo(platform::Value::map(
      {{"CFBundleIdentifier", "viz.vesk.Zorvik"}, {"ZorvikServiceKeys", std::move(settings)}}));
}

// Whatever the app takes in or writes under one limit is read back whole under another: each
// write limit is within its read limit, whether the bundle's settings are left out (the limits
// in force) or set far above the limits. The relations between platform::Limits' own fields are
// checked where it is declared; these involve the bundle's settings too.
TEST(LimitAgreementTest, EachWriteLimitIsWithinItsReadLimit) {
  const std::int64_t far = std::int64_t{4} << 30;
  const struct {
    const char* name;
    platform::Value settings;
  } bundles[] = {
      {"no settings", platform::Value::map({})},
      {"settings far above the limits",
       platform::Value::map({{"MaximumRingtoneBytes", far}, {"MaximumGifClipBytes", far}})},
  };
  for (const auto& bundle : bundles) {
    SCOPED_TRACE(bundle.name);
    platform::EnvironmentScope environment;
    environment.setBundle(bundleWithSettings(bundle.settings));
    const std::uint64_t ringtone = ZVExpectedDownload::ringtone().maximumBytes.value_or(UINT64_MAX);
    const struct {
      const char* name;
      std::uint64_t written;
      std::uint64_t read;
    } cases[] = {
        {"a ringtone downloaded / the audio file read whole", ringtone,
         platform::Limits::current().replies.audioBytes},
        {"a ringtone downloaded / the cached copies kept", ringtone,
         ZVZorvikRingtone::cachedAudioFolder().budget().bytes},
        {"a GIF's video downloaded / the videos kept",
         ZVExpectedDownload::gifClip().maximumBytes.value_or(UINT64_MAX),
         ZVGiffEntityService::cachedVideoFolder().budget().bytes},
    };
    for (const auto& c : cases) EXPECT_LE(c.written, c.read) << c.name;
  }
}

// Each disk cache keeps to the budget in force (30 bytes and 2 files here) as files are written,
// and each setting the bundle leaves out is the limit in force.
TEST(LimitAgreementTest, TheDiskCachesAndTheSettingsTakeTheLimitsInForce) {
  zvtest::TempHome home;
  platform::EnvironmentScope environment;
  environment.setBundle(bundleWithSettings(platform::Value::map({})));
  constexpr std::uint64_t kBytes = 30;
  constexpr std::uint64_t kEntries = 2;
  // Writes a, b and c of 10 bytes, then d of 25, into a folder the cache counts: the files kept
  // after each write ("a | a b | b c | d" within both budgets).
  auto written = [&](platform::CacheFolder& cache) {
    const std::string folder = home.path() + "/Library/Caches/counted";
    std::filesystem::remove_all(folder);
    std::string kept;
    const std::pair<const char*, std::size_t> files[] = {
        {"a", 10}, {"b", 10}, {"c", 10}, {"d", 25}};
    for (const auto& [name, bytes] : files) {
      zvtest::writeFile(folder + "/" + name, std::string(bytes, 'x'));
      cache.added(folder, name);
      std::set<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
      std::string step;
      for (const auto& n : names) step += (step.empty() ? "" : " ") + n;
      kept += (kept.empty() ? "" : " | ") + step;
    }
    return kept;
  };
  struct Case {
    const char* name;
    std::function<void(platform::Limits&)> set;
    std::function<std::string()> held;
    std::string expected;
  };
  const Case cases[] = {
      {"pictures on disk",
       [](platform::Limits& limits) {
         limits.diskCaches.pictureBytes = kBytes;
         limits.diskCaches.pictureEntries = kEntries;
       },
       [&] { return written(platform::ui::ImageLoader::diskCacheFolder()); }, "a | a b | b c | d"},
      {"ringtones' cached audio",
       [](platform::Limits& limits) {
         limits.diskCaches.audioBytes = kBytes;
         limits.diskCaches.audioEntries = kEntries;
       },
       [&] { return written(ZVZorvikRingtone::cachedAudioFolder()); }, "a | a b | b c | d"},
      {"GIF videos: clips of the longest download",
       [](platform::Limits& limits) {
         limits.diskCaches.videoClips = 2;
         limits.replies.gifClipBytes = kBytes / 2;
         limits.diskCaches.videoEntries = kEntries;
       },
       [&] { return written(ZVGiffEntityService::cachedVideoFolder()); }, "a | a b | b c | d"},
      {"the ringtone download's setting",
       [](platform::Limits& limits) { limits.replies.audioBytes = 1234; },
       [] { return std::to_string(ZVServiceSettings::maximumRingtoneBytes()); }, "1234"},
      {"the GIF clip download's setting",
       [](platform::Limits& limits) { limits.replies.gifClipBytes = 1234; },
       [] { return std::to_string(ZVServiceSettings::maximumGifClipBytes()); }, "1234"},
      {"the API reply's setting, in the clients' session",
       [](platform::Limits& limits) { limits.replies.apiReplyBytes = 1234; },
       [] {
         return std::to_string(
             ZVServiceSettings::replySessionConfiguration().maximumResponseBodyLength.value_or(0));
       },
       "1234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::LimitScope limits(c.set);
    EXPECT_EQ(c.held(), c.expected);
  }
}

}  // namespace
