/*
 * Keeps the process's one current channel behind a mutex and falls back to the base class, whose
 * operations do nothing.
 */
#include "app/tracking/ZVAnalyticsChannel.h"

#include <mutex>

namespace {
// Guards the installed channel.
std::mutex mutex;
std::shared_ptr<ZVAnalyticsChannel>& installed() {
  static std::shared_ptr<ZVAnalyticsChannel> channel;
  return channel;
}
}  // namespace

std::shared_ptr<ZVAnalyticsChannel> ZVAnalyticsChannel::current() {
  std::lock_guard lock(mutex);
  if (!installed()) installed() = std::make_shared<ZVAnalyticsChannel>();
  return installed();
}

// Null empties the slot; the next current() fills it with a new silent channel.
void ZVAnalyticsChannel::setCurrent(std::shared_ptr<ZVAnalyticsChannel> channel) {
  std::lock_guard lock(mutex);
  installed() = std::move(channel);
}
