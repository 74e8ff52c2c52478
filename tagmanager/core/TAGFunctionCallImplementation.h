#pragma once

// The base of every built-in macro, predicate and tag that the rule engine runs.
//
// The engine registers each instance under instanceFunctionId() (an empty id cannot be
// registered), calls a built-in only when hasRequiredKeys() holds for the property names of the
// call, and hands evaluate() every property of the call, expanded ("function" and
// "instance_name" included). evaluate() never answers nothing: a failure is a value (for macros
// TAGTypes::defaultValue(), for predicates a false Boolean value) after a line through TAGLog; to
// the engine that value is a result like any other (it fails a call only when evaluate() answers
// nothing). A result computed from static arguments is reused for the engine's life when
// isCacheable() is true. Registration goes through TAGFunctionRegistry.
//
// Instances keep no state beyond what they are made with, and may be called from the thread
// that evaluates the container or pushes to the data layer.

#include <set>
#include <string>

#include "tagmanager/core/TAGPBMessage.h"

class TAGFunctionCallImplementation {
 public:
  // The property holding a call's function id, the one naming a macro, and the one marking a
  // macro call as not the default one.
  static constexpr const char* kFunctionKey = "function";
  static constexpr const char* kInstanceNameKey = "instance_name";
  static constexpr const char* kNotDefaultMacroKey = "not_default_macro";
  // The argument names many built-ins share.
  static constexpr const char* kArg0Key = "arg0";
  static constexpr const char* kArg1Key = "arg1";

  TAGFunctionCallImplementation(std::string functionId, std::set<std::string> requiredKeys)
      : instanceFunctionId_(std::move(functionId)), requiredKeys_(std::move(requiredKeys)) {}
  virtual ~TAGFunctionCallImplementation() = default;
  TAGFunctionCallImplementation(const TAGFunctionCallImplementation&) = delete;
  TAGFunctionCallImplementation& operator=(const TAGFunctionCallImplementation&) = delete;

  // Whether a result computed from all-static arguments may be reused.
  virtual bool isCacheable() const = 0;
  // Whether evaluate() answers equal parameters alike for the length of one evaluation pass (a
  // lookup or a tag run) while the data layer does not change: true for cacheable functions and
  // for those that read only the current event or the data layer; false for the clock, chance
  // and the app's handlers, which are asked again at every reference.
  virtual bool isRepeatableWithinPass() const { return isCacheable(); }
  // The result for these expanded arguments; never null.
  virtual TAGPValuePtr evaluate(const TAGPValueMap& parameters) = 0;

  // requiredKeys is a subset of the given keys (extra keys never matter).
  bool hasRequiredKeys(const std::set<std::string>& keys) const;

  const std::string& instanceFunctionId() const { return instanceFunctionId_; }
  const std::set<std::string>& requiredKeys() const { return requiredKeys_; }

 private:
  const std::string instanceFunctionId_;
  const std::set<std::string> requiredKeys_;
};

// The base of the tags: a tag runs for its effect, is never cached, and its result is always
// TAGTypes::defaultValue().
class TAGTrackingTag : public TAGFunctionCallImplementation {
 public:
  using TAGFunctionCallImplementation::TAGFunctionCallImplementation;

  bool isCacheable() const final { return false; }
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) final;
  virtual void evaluateTrackingTag(const TAGPValueMap& parameters) = 0;
};
