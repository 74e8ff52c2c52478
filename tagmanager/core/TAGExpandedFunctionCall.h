#pragma once

#include <memory>
#include <string>

#include "tagmanager/core/TAGPBMessage.h"

// One macro, tag or predicate of an expanded resource: its named properties (expanded values)
// and the value to push into the data layer after it ran, if any.
//
// Calls have no equality of their own: two calls are the same call only when they are the same
// object, so the runtime keys its caches by pointer. The runtime may replace property values
// (updateCacheablePropertyWithValue); the call takes no lock, so whoever does that serialises its
// access to the call.
class TAGExpandedFunctionCall {
 public:
  static constexpr const char* kInstanceNameKey = "instance_name";
  static constexpr const char* kFunctionKey = "function";
  static constexpr const char* kNotDefaultMacroKey = "not_default_macro";
  static constexpr const char* kPushAfterEvaluateKey = "push_after_evaluate";

  class Builder;
  static Builder builder();

  TAGExpandedFunctionCall(TAGPValueMap properties, TAGPValuePtr pushAfterEvaluate)
      : properties_(std::move(properties)), pushAfterEvaluate_(std::move(pushAfterEvaluate)) {}

  const TAGPValueMap& properties() const { return properties_; }
  // The value under the key, or nothing.
  TAGPValuePtr propertyForKey(const std::string& key) const;
  void updateCacheablePropertyWithValue(TAGPValuePtr value, const std::string& key);
  const TAGPValuePtr& pushAfterEvaluate() const { return pushAfterEvaluate_; }

  // A new call with its own copy of the property map and the same pushAfterEvaluate.
  std::shared_ptr<TAGExpandedFunctionCall> copy() const;
  std::string description() const;

 private:
  TAGPValueMap properties_;
  TAGPValuePtr pushAfterEvaluate_;
};
using TAGExpandedFunctionCallPtr = std::shared_ptr<TAGExpandedFunctionCall>;

class TAGExpandedFunctionCall::Builder {
 public:
  // Sets or replaces the entry.
  Builder& addPropertyWithValue(TAGPValuePtr value, const std::string& key);
  Builder& setPushAfterEvaluate(TAGPValuePtr value);
  TAGExpandedFunctionCallPtr build() const;

 private:
  TAGPValueMap properties_;
  TAGPValuePtr pushAfterEvaluate_;
};
