#include "platform/net/UploadAnswer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/foundation/Clock.h"

namespace platform::net {

namespace {

// Answers that say this upload, as it is, can never be taken: sending it again cannot help.
bool refusesTheUpload(int status) {
  return status == 400 || status == 413 || status == 415 || status == 422;
}

std::string trimmed(const std::string& text) {
  const auto space = [](unsigned char c) { return c == ' ' || c == '\t'; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && space(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

Date currentDate() { return Clock::current()->now(); }

std::optional<double> retryAfterSeconds(const std::optional<std::string>& value, Date now) {
  if (!value) return std::nullopt;
  const std::string text = trimmed(*value);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // Delta-seconds; more digits than any wait could need still mean "very long".
    return text.size() > 9 ? 1e9 : std::stod(text);
  }
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return std::max(0.0, Date::fromUnix(static_cast<double>(when)).timeIntervalSince(now));
}

double retryDelay(const std::optional<std::string>& retryAfter, const UploadDelays& delays,
                  Date now) {
  auto asked = retryAfterSeconds(retryAfter, now);
  if (!asked) return delays.standard;
  return std::clamp(*asked, delays.shortest, std::max(delays.longest, delays.shortest));
}

UploadVerdict classifyUploadAnswer(int status, const HTTPHeaders& headers, bool transportError,
                                   const UploadDelays& delays, Date now) {
  UploadVerdict verdict{UploadDecision::KeepForLater, delays.standard, status};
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
