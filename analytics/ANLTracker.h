#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// A named tracker: parameters set on it go with every later hit; send() hands one hit to the
// dispatcher. The app's screens and the tag manager's analytics tag drive trackers through this
// interface. Any thread may call.
class ANLTracker {
 public:
  virtual ~ANLTracker() = default;
  // Sets a parameter for every later hit; nullopt keeps the marker of a cleared parameter.
  virtual void set(const std::string& key, std::optional<std::string> value) = 0;
  // The parameter's value (set, else computed); nothing when it is not a string.
  virtual std::optional<std::string> get(const std::string& key) = 0;
  // Sends one hit: the tracker's parameters overridden by these.
  virtual void send(const platform::ValueMap& parameters) = 0;
  virtual std::string name() const = 0;
  virtual bool allowIDFACollection() const = 0;
  virtual void setAllowIDFACollection(bool allow) = 0;
};
