/*
 * Collects client events from any thread in one process-wide list and hands them over as JSON. The
 * create functions only build events, and nothing is stored until addClientEvent() gets the
 * result. A dump takes the whole list at once, so two dumps never return the same stored event.
 */
#include "ads/core/VVAdClientEventManager.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "ads/core/util/VVAdUtility.h"
#include "platform/foundation/Clock.h"

namespace {

struct EventLog {
  std::mutex mutex;
  std::vector<VVAdClientEventPtr> events;
};

// Allocated once and never deleted, so events can still be added while other static objects are
// being destroyed.
EventLog& eventLog() {
  static auto* log = new EventLog;
  return *log;
}

}  // namespace

void VVAdClientEventManager::addClientEvent(VVAdClientEventPtr event) {
  // A null event is dropped here, which lets the dump dereference each entry unchecked.
  if (!event) return;
  auto& log = eventLog();
  std::lock_guard lock(log.mutex);
  log.events.push_back(std::move(event));
}

std::string VVAdClientEventManager::dumpClientEventsToJson() {
  std::vector<VVAdClientEventPtr> drained;
  {
    auto& log = eventLog();
    std::lock_guard lock(log.mutex);
    // Only the swap happens under the lock. Building the JSON afterwards keeps producers from
    // waiting, and an event added meanwhile lands in the emptied list for the next dump.
    drained.swap(log.events);
  }
  if (drained.empty()) return "";
  platform::Value::List list;
  list.reserve(drained.size());
  for (const auto& event : drained) list.push_back(event->getClientEventDictionary());
  return VVAdUtility::getJSONStringFromObject(platform::Value(std::move(list))).value_or("");
}

VVAdClientEventPtr VVAdClientEventManager::createEventName(std::string name, platform::Value data,
                                                           std::optional<std::string> requestId) {
  // Cuts the fraction, so 1700000000.75 is stored as 1700000000.
  double time = std::trunc(platform::Clock::current()->now().timeIntervalSince1970());
  return std::make_shared<VVAdClientEvent>(std::move(name), std::move(data), time,
                                           requestId.value_or(""));
}

VVAdClientEventPtr VVAdClientEventManager::createErrorEventWithMessage(std::string message) {
  return createEventName("error", platform::Value::map({{"error_msg", std::move(message)}}));
}

VVAdClientEventPtr VVAdClientEventManager::createErrorEventWithException(
    const platform::Exception& exception) {
  std::string message = exception.reason() + " " +
                        VVAdUtility::getJSONStringFromObject(exception.userInfo()).value_or("(null)");
  return createEventName("error",
                         platform::Value::map({{"ex", exception.name()}, {"ex_msg", message}}));
}
