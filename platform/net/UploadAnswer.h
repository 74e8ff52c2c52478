#pragma once

// What a server's answer to an upload means for what was sent, decided in one place for every
// client that uploads (crash packages, event files, analytics and tag-manager hits).
//
// Only a 2xx answer to the upload request itself accepts it, whatever its body says. A 3xx is
// never acceptance: 307 and 308 are followed by the session (the body sent again), any other
// redirect keeps the upload. Answers that say the service is not ready, not reachable or not
// willing now (401, 403, 404, 408, 420, 429, 5xx, a transport error, no answer) keep the upload
// for a later try; only answers that say the upload itself can never be taken (400, 413, 415,
// 422) set it aside. A kept upload waits at least the caller's default delay, or what the
// "Retry-After" header asks for when the header can be read, within a cap.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Limits.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/URLRequest.h"

namespace platform::net {

enum class UploadDecision {
  Accept,        // the service took it: record it as sent at once
  KeepForLater,  // not taken and not refused: keep it, try again after the verdict's delay
  SetAside,      // the service says it can never take this upload
  Follow,        // a redirect that sends the same body again to where it points
};

struct UploadVerdict {
  UploadDecision decision = UploadDecision::KeepForLater;
  // Seconds to wait before the next try of a kept upload.
  double delay = 0;
  // The answer's status, 0 without an HTTP answer.
  int status = 0;

  friend bool operator==(const UploadVerdict&, const UploadVerdict&) = default;
};

// Delays of kept uploads.
struct UploadDelays {
  // The wait when the answer names none (or names one that cannot be read).
  double standard = 300;
  // The longest wait a "Retry-After" may ask for (the one a service's wait is kept for across
  // launches, RequestedWaits).
  double longest = static_cast<double>(Limits::current().waits.requestedWaitSeconds);
  // The shortest wait a "Retry-After" may ask for: nothing is sent again at once.
  double shortest = 1;
};

// Tries of one upload within one launch; a kept upload waits for the next launch after these.
inline constexpr int kUploadAttemptsPerLaunch = 3;

// The date the process goes by (the current clock's).
Date currentDate();

// A stamp of a waiting upload's past (when it was made, first refused, last tried) as the clock
// reads now: one later than now (written while the clock ran ahead, or read after it was set
// back) is now, so that no age or wait is measured from the future; one earlier than `floor`
// (a refusal stamped before the item was made, while the clock ran behind) is `floor`.
Date pastStamp(Date stamp, Date now, std::optional<Date> floor = std::nullopt);

// The answer's verdict. `transportError`: the request failed on the way; an error that came
// after the headers of a 2xx answer (the connection cut in its body) does not undo acceptance.
UploadVerdict classifyUploadAnswer(int status, const HTTPHeaders& headers, bool transportError,
                                   const UploadDelays& delays = {}, Date now = currentDate());
// The same for a finished task's response (none when the request got no HTTP answer).
UploadVerdict classifyUploadAnswer(const HTTPURLResponse* response, const OptionalError& error,
                                   const UploadDelays& delays = {});

// The wait before a kept upload is tried again: what "Retry-After" asks for (read by
// retryAfterSeconds), within the delays' bounds, or their standard wait when the header is absent
// or not understood.
double retryDelay(const std::optional<std::string>& retryAfter, const UploadDelays& delays = {},
                  Date now = currentDate());

// Counts the tries of each upload (by a key the caller chooses, such as a package's path) within
// one launch. Thread-safe.
class UploadAttempts {
 public:
  explicit UploadAttempts(int limit = kUploadAttemptsPerLaunch) : limit_(limit) {}
  // Counts a try of the upload; false (nothing counted) once it has had its tries.
  bool take(const std::string& key);
  int count(const std::string& key) const;
  int limit() const { return limit_; }

 private:
  const int limit_;
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

std::string toString(UploadDecision decision);

}  // namespace platform::net
