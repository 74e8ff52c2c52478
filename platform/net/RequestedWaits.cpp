#include "platform/net/RequestedWaits.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PendingRecords.h"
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

// The file's lock, held with interrupts off: an answer's hook takes it, and an interrupt's wait
// for that hook must not run on a thread that holds it.
struct FileLock {
  PendingRecords::InterruptsOff interruptsOff;
  std::lock_guard<std::mutex> lock{fileMutex()};
};

std::string filePath() { return Sandbox::library() + "/RequestedWaits.plist"; }

std::string hostOf(const URL& url) {
  return asciiLowercase(url.host().value_or("")) + ":" + std::to_string(url.port().value_or(-1));
}

// "<channel> <host>:<port>", the host in lower case.
std::string keyFor(const std::string& channel, const URL& url) {
  return channel + " " + hostOf(url);
}

double longestWait() { return static_cast<double>(Limits::current().waits.requestedWaitSeconds); }

// A kept wait: { "heard": date, "until": date }.
constexpr const char* kHeard = "heard";
constexpr const char* kUntil = "until";

// When a kept wait was heard and when it ends, as far as it can be believed: never more than the
// longest wait after it was heard, and none for a wait heard after `now` or kept without its
// hearing.
struct Believed {
  Date heard;
  Date end;
};
std::optional<Believed> believe(const Value& kept, Date now) {
  const Value::Map* fields = kept.asMap();
  const Value* heard = fields ? fields->find(kHeard) : nullptr;
  const Value* until = fields ? fields->find(kUntil) : nullptr;
  auto heardAt = heard ? heard->date() : std::nullopt;
  auto untilAt = until ? until->date() : std::nullopt;
  if (!heardAt || !untilAt || *heardAt > now) return std::nullopt;
  const Date end = std::min(*untilAt, heardAt->addingTimeInterval(longestWait()));
  if (end <= now) return std::nullopt;
  return Believed{*heardAt, end};
}

double left(const Value& kept, Date now) {
  auto believed = believe(kept, now);
  return believed ? believed->end.timeIntervalSince(now) : 0;
}

Value::Map readWaits() {
  auto stored = FileIO::readStoreFile(filePath(), Value::Type::Map,
                                      Limits::current().files.requestedWaitsBytes);
  if (!stored || !stored->asMap()) return {};
  return *stored->asMap();
}

// Says once a process which channel and host a wait holds, and until when.
void sayHeld(const std::string& key, double seconds) {
  static auto* said = new std::set<std::string>;  // under fileMutex()
  if (!said->insert(key).second) return;
  Log::info("Requested wait: " + key + " holds for " + std::to_string(std::lround(seconds)) +
            " s more, until " +
            RequestedWaits::dateText(Clock::current()->now().addingTimeInterval(seconds)));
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
  FileLock lock;
  Value::Map waits;
  for (const auto& [name, kept] : readWaits())
    if (left(kept, now) > 0) waits.appendUnique(name, kept);
  if (const Value* kept = waits.find(key); kept && left(*kept, now) >= wait)
    return left(*kept, now);
  waits.set(key, Value::map({{kHeard, Value(now)}, {kUntil, Value(now.addingTimeInterval(wait))}}));
  if (auto error = FileIO::writeStoreFile(filePath(), Value(std::move(waits)),
                                          Limits::current().files.requestedWaitsBytes)) {
    Log::error("Unable to keep the wait " + key + " asked for: " + error->toString());
  }
  return wait;
}

double RequestedWaits::remaining(const std::string& channel, const URL& url) {
  const std::string key = keyFor(channel, url);
  FileLock lock;
  const Value::Map waits = readWaits();
  const Value* kept = waits.find(key);
  const double seconds = kept ? left(*kept, Clock::current()->now()) : 0;
  if (seconds > 0) sayHeld(key, seconds);
  return seconds;
}

std::vector<RequestedWaits::Wait> RequestedWaits::current() {
  const Date now = Clock::current()->now();
  std::vector<Wait> held;
  FileLock lock;
  for (const auto& [name, kept] : readWaits()) {
    auto believed = believe(kept, now);
    const auto space = name.find(' ');
    if (!believed || space == std::string::npos) continue;
    held.push_back(
        Wait{name.substr(0, space), name.substr(space + 1), believed->heard, believed->end});
  }
  return held;
}

std::string RequestedWaits::dateText(Date date) {
  const auto seconds = static_cast<time_t>(std::floor(date.timeIntervalSince1970()));
  struct tm parts {};
  char text[32] = "";
  if (gmtime_r(&seconds, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace platform::net
