#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/net/URLSessionConfiguration.h"

// The server clients' settings, read from the main bundle's "ZorvikServiceKeys" dictionary at
// each call. Every key has a built-in default, so a bundle without the dictionary still works.
// Keys and secrets returned here must never be logged.
class ZVServiceSettings {
 public:
  static constexpr const char* kInfoKey = "ZorvikServiceKeys";

  // OAuth 2 client credentials; the signed version-2 API uses the same pair as its API key and
  // signature salt.
  static std::string oauthClientID();
  static std::string oauthClientSecret();
  static std::string gifServiceAPIKey();
  // The push backend's application id and client key, and its REST base URL (ends in "/").
  static std::string pushApplicationID();
  static std::string pushClientKey();
  static std::string pushServerURL();

  // The catalogue server used when no server was chosen (ends in "/").
  static std::string defaultServerURL();
  // Base URL of the GIF search service (ends in "/").
  static std::string gifServiceURL();
  // Full URL of the store's version lookup.
  static std::string storeLookupURL();
  // Host names (or "host:port") to which version-2 uploads may go besides the configured
  // server's own origin.
  static std::vector<std::string> uploadServerAllowList();

  // The most bytes a downloaded file or a reply may hold once decompressed: a positive integer
  // in the bundle, else the limit in force (Limits::current().replies' audioBytes, gifClipBytes
  // and apiReplyBytes), far above real files.
  static std::uint64_t maximumRingtoneBytes();
  static std::uint64_t maximumGifClipBytes();
  static std::uint64_t maximumReplyBytes();
  // The session settings of the clients' API requests: the default with maximumReplyBytes().
  static platform::net::URLSessionConfiguration replySessionConfiguration();

 private:
  static platform::Value settings();
  static std::string stringSetting(const char* key, const char* fallback);
  static std::uint64_t byteLimit(const char* key, std::uint64_t fallback);
};
