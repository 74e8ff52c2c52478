/*
 * Each getter looks up its key in the main bundle when called and falls back to a built-in value,
 * so a replaced bundle takes effect at the next call. A setting counts only if it is usable: a
 * non-empty string for texts and hosts, a positive integer for byte limits.
 */
#include "app/api/ZVServiceSettings.h"

#include "platform/app/Bundle.h"
#include "platform/foundation/Limits.h"

namespace {

std::string withTrailingSlash(std::string url) {
  if (url.empty() || url.back() != '/') url += '/';
  return url;
}

}  // namespace

platform::Value ZVServiceSettings::settings() {
  return platform::Bundle::mainBundle()->objectForInfoDictionaryKey(kInfoKey);
}

std::string ZVServiceSettings::stringSetting(const char* key, const char* fallback) {
  const platform::Value value = settings()[key];
  // An empty string counts as not set, so a setting cannot be blanked from the bundle.
  if (auto text = value.string(); text && !text->empty()) return *text;
  return fallback;
}

std::uint64_t ZVServiceSettings::byteLimit(const char* key, std::uint64_t fallback) {
  // A missing value reads as 0 and takes the fallback. The sign is tested before the cast, because
  // -1 would turn into the largest unsigned number and lift the limit.
  const std::int64_t value = settings()[key].intOr(0);
  return value > 0 ? static_cast<std::uint64_t>(value) : fallback;
}

std::string ZVServiceSettings::oauthClientID() {
  return stringSetting("OAuthClientID", "e82c5d0f14b9463a87d3f6a2c1e9b045");
}

std::string ZVServiceSettings::oauthClientSecret() {
  return stringSetting("OAuthClientSecret", "f6ec599fa4f94b7a8e15b6a63579596d");
}

std::string ZVServiceSettings::gifServiceAPIKey() {
  return stringSetting("GifServiceAPIKey", "Rk2pWqLz8NvXb");
}

std::string ZVServiceSettings::pushApplicationID() {
  return stringSetting("PushApplicationID", "Qw7Rt2Yp5Ks8Lm3Nb6Vc9Xz1Hg4Jf0Dd7Sa2EeKq");
}

std::string ZVServiceSettings::pushClientKey() {
  return stringSetting("PushClientKey", "Tn4Ub8Wc1Xd5Ye9Zf3Ag7Bh2Ci6Dj0Ek4Fl8Gm1P");
}

std::string ZVServiceSettings::pushServerURL() {
  return withTrailingSlash(stringSetting("PushServerURL", "https://push.vesk.viz/1/"));
}

std::string ZVServiceSettings::defaultServerURL() {
  return withTrailingSlash(stringSetting("DefaultServerURL", "https://zorvik.vesk.viz/"));
}

std::string ZVServiceSettings::gifServiceURL() {
  return withTrailingSlash(stringSetting("GifServiceURL", "https://gifs.vesk.viz/"));
}

// No slash is added here, as this is a complete address and not a base for paths.
std::string ZVServiceSettings::storeLookupURL() {
  return stringSetting("StoreLookupURL", "https://apps.vesk.viz/lookup");
}

// Entries that are empty or not strings are skipped, and a missing list allows no further hosts.
std::vector<std::string> ZVServiceSettings::uploadServerAllowList() {
  std::vector<std::string> hosts;
  const platform::Value all = settings();
  if (auto list = all["UploadServerAllowList"].asList())
    for (auto& entry : *list)
      if (auto host = entry.string(); host && !host->empty()) hosts.push_back(*host);
  return hosts;
}

std::uint64_t ZVServiceSettings::maximumRingtoneBytes() {
  return byteLimit("MaximumRingtoneBytes", platform::Limits::current().replies.audioBytes);
}

std::uint64_t ZVServiceSettings::maximumGifClipBytes() {
  return byteLimit("MaximumGifClipBytes", platform::Limits::current().replies.gifClipBytes);
}

std::uint64_t ZVServiceSettings::maximumReplyBytes() {
  return byteLimit("MaximumReplyBytes", platform::Limits::current().replies.apiReplyBytes);
}

platform::net::URLSessionConfiguration ZVServiceSettings::replySessionConfiguration() {
  auto configuration = platform::net::URLSessionConfiguration::defaultSessionConfiguration();
  // The limit is read at this point, so a later change of the setting reaches only configurations
  // made after it.
  configuration.maximumResponseBodyLength = maximumReplyBytes();
  return configuration;
}
