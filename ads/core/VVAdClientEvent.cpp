/*
 * Holds one immutable client event and turns it into the map that goes out as JSON.
 */
#include "ads/core/VVAdClientEvent.h"

#include <cmath>

VVAdClientEvent::VVAdClientEvent(std::string name, platform::Value data, double time,
                                 std::string requestId)
    : name_(std::move(name)), data_(std::move(data)), time_(time), requestId_(std::move(requestId)) {}

platform::Value VVAdClientEvent::getClientEventDictionary() const {
  // Fractions are cut here too, because the constructor keeps any double it is given: 12.9 goes
  // out as 12.
  return platform::Value::map({{"name", name_},
                               {"data", data_},
                               {"time", static_cast<std::int64_t>(std::trunc(time_))},
                               {"request_id", requestId_}});
}
