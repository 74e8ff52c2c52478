#include "platform/net/RequestedWaits.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/net/RetryAfter.h"

namespace platform::net {

namespace {

// Guards the file: a read and the write that follows it are one step.
std::mutex& fileMutex() {
  static auto* mutex = new std::mutex;  // never destroyed: uploads may end while the process exits
  return *mutex;
}

std::string filePath() { return Sandbox::library() + "/RequestedWaits.plist"; }

// "<channel> <host>:<port>", the host in lower case.
std::string keyFor(const std::string& channel, const URL& url) {
  return channel + " " + asciiLowercase(url.host().value_or("")) + ":" +
         std::to_string(url.port().value_or(-1));
}

double longestWait() { return static_cast<double>(Limits::current().waits.requestedWaitSeconds); }

// The seconds left of a wait that ends at `until`, within the longest wait.
double left(const Value& until, Date now) {
  auto date = until.date();
  if (!date) return 0;
  return std::clamp(date->timeIntervalSince(now), 0.0, longestWait());
}

Value::Map readWaits() {
  auto stored = FileIO::readStoreFile(filePath(), Value::Type::Map,
                                      Limits::current().files.requestedWaitsBytes);
  if (!stored || !stored->asMap()) return {};
  return *stored->asMap();
}

}  // namespace

std::optional<double> RequestedWaits::takeFromAnswer(const std::string& channel, const URL& url,
                                                     int status, const HTTPHeaders& headers) {
  if (status != 429 && status != 503) return std::nullopt;
  auto header = headers.value("Retry-After");
  if (!header) return std::nullopt;
  const Date now = Clock::current()->now();
  auto asked = retryAfterSeconds(*header, now);
  if (!asked || *asked <= 0) return std::nullopt;
  const double wait = std::min(*asked, longestWait());
  const std::string key = keyFor(channel, url);
  std::lock_guard lock(fileMutex());
  Value::Map waits;
  for (const auto& [name, until] : readWaits())
    if (left(until, now) > 0) waits.appendUnique(name, until);
  if (const Value* kept = waits.find(key); kept && left(*kept, now) >= wait)
    return left(*kept, now);
  waits.set(key, Value(now.addingTimeInterval(wait)));
  if (auto error = FileIO::writeStoreFile(filePath(), Value(std::move(waits)),
                                          Limits::current().files.requestedWaitsBytes)) {
    Log::error("Unable to keep the wait " + key + " asked for: " + error->toString());
  }
  return wait;
}

double RequestedWaits::remaining(const std::string& channel, const URL& url) {
  const std::string key = keyFor(channel, url);
  std::lock_guard lock(fileMutex());
  const Value::Map waits = readWaits();
  const Value* until = waits.find(key);
  return until ? left(*until, Clock::current()->now()) : 0;
}

}  // namespace platform::net
