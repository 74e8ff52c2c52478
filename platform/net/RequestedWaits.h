#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPHeaders.h"

namespace platform::net {

// The waits services asked for, kept in the home per channel (a kind of traffic: crash uploads,
// event uploads, analytics hits, fetches) and the host a client sends to (the address it asked,
// also when a redirect took the request elsewhere), so that every later launch honours them as the
// launch that heard them does. A wait is asked for by a 429 or 503 answer whose "Retry-After"
// reads (retryAfterSeconds). Each keeps when it was heard and when it ends, and lasts at most
// Limits' waits.requestedWaitSeconds from when it was heard: a wait heard "later" than now (a
// clock set back, a forged or copied file) or without its hearing counts as none, so nothing in
// the file can hold a channel for longer than that. A wait asked for later that ends sooner does
// not shorten one already kept. The file ("Library/RequestedWaits.plist", at most Limits'
// files.requestedWaitsBytes) keeps only waits that have not ended; one that cannot be read is
// kept aside, as any store file, and counts as none. Thread-safe.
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

  struct Wait {
    std::string channel;
    std::string host;  // "<host>:<port>"
    Date heard;
    Date until;
  };
  // The waits that hold now, by channel and host.
  static std::vector<Wait> current();
  // "2026-12-17T03:00:00Z".
  static std::string dateText(Date date);
};

}  // namespace platform::net
