/*
 * Sends each line that passes the level and silence checks to the sink or standard error. Those
 * two settings are atomics read without the lock, so a dropped line never waits for one being
 * written.
 */
#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {
// Guards gSink, and is held while a line is written (by the sink or to standard error).
std::mutex gMutex;
Log::Sink gSink;
// The environment is read once, as the program's statics are initialized.
std::atomic<int> gMinimum{[] {
  const char* env = std::getenv("ZORVIK_LOG");
  return static_cast<int>(env && std::strcmp(env, "debug") == 0 ? LogLevel::Debug : LogLevel::Info);
}()};
std::atomic<bool> gSilenced{false};
}  // namespace

bool Log::writes(LogLevel level) {
  return static_cast<int>(level) >= gMinimum.load() && !gSilenced.load();
}

void Log::write(LogLevel level, std::string_view line) {
  if (!writes(level)) return;
  std::lock_guard lock(gMutex);
  if (gSink) {
    gSink(level, line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

Log::Sink Log::setSink(Sink sink) {
  std::lock_guard lock(gMutex);
  // The swap leaves the previous sink in the parameter, which is then returned.
  std::swap(gSink, sink);
  return sink;
}

void Log::setMinimumLevel(LogLevel level) { gMinimum = static_cast<int>(level); }

bool Log::setSilenced(bool silenced) { return gSilenced.exchange(silenced); }

}  // namespace platform
