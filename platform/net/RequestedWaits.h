#pragma once

#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/net/HTTPHeaders.h"

namespace platform::net {

// The waits services asked for, kept in the home per channel (a kind of traffic: crash uploads,
// event uploads, analytics hits, fetches) and host, so that every later launch honours them as
// the launch that heard them does. A wait is asked for by a 429 or 503 answer whose "Retry-After"
// reads (retryAfterSeconds); it is capped by Limits' waits.requestedWaitSeconds, from the moment
// it was heard, also when the clock is set back. A wait asked for later that ends sooner does not
// shorten one already kept. The file ("Library/RequestedWaits.plist", at most Limits'
// files.requestedWaitsBytes) keeps only waits that have not ended; one that cannot be read is kept
// aside, as any store file, and counts as none. Thread-safe.
class RequestedWaits {
 public:
  // Channels of the app's clients.
  static constexpr const char* kCrashUploads = "crash";
  static constexpr const char* kEventUploads = "events";
  static constexpr const char* kAnalyticsHits = "analytics";
  static constexpr const char* kFetches = "fetcher";

  // Takes the wait the answer asks for, if any, for the channel's requests to the URL's host.
  // Answers the seconds kept (none when the answer asks for no wait).
  static std::optional<double> takeFromAnswer(const std::string& channel, const URL& url,
                                              int status, const HTTPHeaders& headers);
  // The seconds the channel's requests to the URL's host must still wait; 0 when they may go.
  static double remaining(const std::string& channel, const URL& url);
};

}  // namespace platform::net
