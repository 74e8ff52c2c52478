#pragma once

#include <memory>
#include <string>

#include "tagmanager/core/TAGCustomEvaluator.h"
#include "tagmanager/core/TAGFunctionCallImplementation.h"
#include "tagmanager/core/TAGObject.h"

// "_func": calls the app's handler named "function_call_macro_name" through the evaluator the
// container gives (its macro evaluator for the macro instance, its tag evaluator for the tag
// instance), with the entries of the "additional_params" map as parameters. The handler's answer
// is the macro's value; a handler that throws, an answer that has no value form and
// "additional_params" that is not a map give the default value after a log line.
class TAGCustomFunctionCall final : public TAGFunctionCallImplementation {
 public:
  static constexpr const char* kFunctionId = "_func";
  static constexpr const char* kFunctionCallNameKey = "function_call_macro_name";
  static constexpr const char* kAdditionalParametersKey = "additional_params";

  // The evaluator answers for the name and parameters (string keys, plain values); it may throw.
  explicit TAGCustomFunctionCall(std::shared_ptr<TAGCustomEvaluator> evaluator)
      : TAGFunctionCallImplementation(kFunctionId, {kFunctionCallNameKey}),
        functionCallEvaluator_(std::move(evaluator)) {}
  bool isCacheable() const override { return false; }
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;

 private:
  const std::shared_ptr<TAGCustomEvaluator> functionCallEvaluator_;
};
