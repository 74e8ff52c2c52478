/*
 * Turns the answer to an upload into a verdict: take it as sent, follow a redirect, set it aside,
 * or keep it with a wait in seconds. The response overload reduces a finished task to status,
 * headers and an error flag and hands these to the status overload, which calls retryDelay only
 * for answers that keep the upload. The try counter stands apart from the verdicts and guards its
 * map with its own mutex.
 */
#include "platform/net/UploadAnswer.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/net/RetryAfter.h"

namespace platform::net {

namespace {

// Answers that say this upload, as it is, can never be taken: sending it again cannot help.
bool refusesTheUpload(int status) {
  return status == 400 || status == 413 || status == 415 || status == 422;
}

}  // namespace

Date currentDate() { return Clock::current()->now(); }

Date pastStamp(Date stamp, Date now, std::optional<Date> floor) {
  // The floor is applied before the cap, so now wins when the two conflict: stamp 50, floor 120
  // and now 100 give 120, then 100.
  if (floor && stamp < *floor) stamp = *floor;
  return stamp > now ? now : stamp;
}

double retryDelay(const std::optional<std::string>& retryAfter, const UploadDelays& delays,
                  Date now) {
  auto asked = retryAfter ? retryAfterSeconds(*retryAfter, now) : std::nullopt;
  if (!asked) return delays.standard;
  // std::clamp is undefined when its low bound exceeds its high one, so shortest wins over a
  // smaller longest: bounds of 10 and 5 give 10.
  return std::clamp(*asked, delays.shortest, std::max(delays.longest, delays.shortest));
}

UploadVerdict classifyUploadAnswer(int status, const HTTPHeaders& headers, bool transportError,
                                   const UploadDelays& delays, Date now) {
  UploadVerdict verdict{UploadDecision::KeepForLater, delays.standard, status};
  // Tested before transportError, so that a 200 whose body was cut is still accepted and not sent
  // twice.
  if (status >= 200 && status <= 299) {
    verdict.decision = UploadDecision::Accept;
    verdict.delay = 0;
    return verdict;
  }
  if (transportError || status <= 0) return verdict;
  if ((status == 307 || status == 308) && headers.contains("Location")) {
    verdict.decision = UploadDecision::Follow;
    verdict.delay = 0;
    return verdict;
  }
  if (refusesTheUpload(status)) {
    verdict.decision = UploadDecision::SetAside;
    verdict.delay = 0;
    return verdict;
  }
  verdict.delay = retryDelay(headers.value("Retry-After"), delays, now);
  return verdict;
}

UploadVerdict classifyUploadAnswer(const HTTPURLResponse* response, const OptionalError& error,
                                   const UploadDelays& delays) {
  if (!response) return classifyUploadAnswer(0, {}, true, delays);
  return classifyUploadAnswer(response->statusCode(), response->allHeaderFields(),
                              error.has_value(), delays);
}

bool UploadAttempts::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  // The first try of a key creates its count at zero.
  int& count = counts_[key];
  if (count >= limit_) return false;
  ++count;
  return true;
}

int UploadAttempts::count(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(key);
  return found == counts_.end() ? 0 : found->second;
}

std::string toString(UploadDecision decision) {
  switch (decision) {
    case UploadDecision::Accept:
      return "accept";
    case UploadDecision::KeepForLater:
      return "keep";
    case UploadDecision::SetAside:
      return "set aside";
    case UploadDecision::Follow:
      return "follow";
  }
  return "keep";
}

}  // namespace platform::net
