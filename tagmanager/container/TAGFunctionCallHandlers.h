#pragma once

#include <string>

#include "platform/foundation/Value.h"

// The app's own macros and tags, registered on a container by name. The container's custom
// function calls reach them with the call's name and its additional parameters, on the thread
// that evaluates the container (a lookup's caller, or the pushing thread for tags).

class TAGFunctionCallMacroHandler {
 public:
  virtual ~TAGFunctionCallMacroHandler() = default;
  // The macro's value: a string, number, bool, list or map; a null value counts as no value.
  virtual platform::Value valueForMacro(const std::string& macroName,
                                        const platform::ValueMap& parameters) = 0;
};

class TAGFunctionCallTagHandler {
 public:
  virtual ~TAGFunctionCallTagHandler() = default;
  virtual void execute(const std::string& tagName, const platform::ValueMap& parameters) = 0;
};
