#pragma once

#include <string>

#include "tagmanager/core/TAGObject.h"

// Where custom function calls ("_func") go: the container hands the runtime one evaluator for
// custom macros and one for custom tags, which forward to the handlers the app registered.
class TAGCustomEvaluator {
 public:
  virtual ~TAGCustomEvaluator() = default;
  // The value of the named call for these parameters, or no object.
  virtual TAGObjectPtr evaluate(const std::string& functionCallName,
                                const TAGMapPtr& parameters) = 0;
};
