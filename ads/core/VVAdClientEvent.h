#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

// One client event: an error the SDK met or a timing of an ad action, shipped with the next ad
// request.
class VVAdClientEvent {
 public:
  // An empty request id stands for none.
  VVAdClientEvent(std::string name, platform::Value data, double time, std::string requestId = "");

  const std::string& name() const { return name_; }
  // A map of strings to strings.
  const platform::Value& data() const { return data_; }
  // Whole seconds since 1970.
  double time() const { return time_; }
  const std::string& requestId() const { return requestId_; }

  // {"name", "data", "time", "request_id"}, time written as a whole number.
  platform::Value getClientEventDictionary() const;

 private:
  std::string name_;
  platform::Value data_;
  double time_;
  std::string requestId_;
};

using VVAdClientEventPtr = std::shared_ptr<const VVAdClientEvent>;
