/*
 * Turns a macro or tag evaluation into a call of the app's handler and converts the answer back to
 * a value. Arguments are checked and copied into a string-keyed map before the call, so a
 * malformed map never reaches the handler.
 */
#include "tagmanager/container/functions/TAGCustomFunctionCall.h"

#include <exception>

#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

TAGPValuePtr TAGCustomFunctionCall::evaluate(const TAGPValueMap& parameters) {
  const std::string name = TAGFunctionValues::stringArgument(parameters, kFunctionCallNameKey, "");
  std::vector<std::pair<std::string, TAGObjectPtr>> entries;
  if (auto additional = TAGFunctionValues::find(parameters, kAdditionalParametersKey)) {
    auto object = TAGTypes::valueToObject(additional.get());
    auto map = object ? object->as<TAGMap>() : nullptr;
    if (!map) {
      TAGLog::warning("FunctionCallMacro: expected additional_params to be a map.");
      return TAGTypes::defaultValue();
    }
    // Map keys are objects, so each is turned into its text form for the handler.
    for (const auto& [key, value] : map->entries()) entries.emplace_back(key->description(), value);
  }
  try {
    // Without an evaluator the null answer takes the same conversion path as a handler that
    // returns null.
    TAGObjectPtr answer =
        functionCallEvaluator_
            ? functionCallEvaluator_->evaluate(name, TAGMap::withStringKeys(std::move(entries)))
            : nullptr;
    return TAGTypes::objectToValue(answer);
  } catch (const std::exception& e) {
    TAGLog::warning("Custom macro/tag " + name + " threw exception " + e.what());
  } catch (...) {
    TAGLog::warning("Custom macro/tag " + name + " threw exception (unknown)");
  }
  return TAGTypes::defaultValue();
}
