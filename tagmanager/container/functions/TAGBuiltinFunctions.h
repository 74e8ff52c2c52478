#pragma once

// One instance of every built-in function for one engine, in the order the engine enters them:
// the tags, the predicates, then the macros. The engine registers each under its
// instanceFunctionId(); "_func" appears twice, as a tag and as a macro, each with its own
// evaluator.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tagmanager/container/functions/TAGArbitraryPixel.h"
#include "tagmanager/container/functions/TAGCustomFunctionCall.h"
#include "tagmanager/container/functions/TAGDataLayerAccess.h"
#include "tagmanager/container/functions/TAGValueMacros.h"

struct TAGBuiltinFunctions {
  // What the built-ins are made with.
  struct Environment {
    // The version of the resource the engine runs.
    std::string containerVersion;
    std::shared_ptr<TAGDataLayerAccess> dataLayer;
    TAGCustomFunctionCall::Evaluator macroEvaluator;
    TAGCustomFunctionCall::Evaluator tagEvaluator;
    // The event the engine is running tags for; it must hold the engine weakly.
    TAGEventMacro::EventNameSource currentEventName;
    // The pixel tag's hit sender; none: the tag manager's dispatcher.
    std::shared_ptr<TAGHitSender> hitSender;
  };

  using Function = std::shared_ptr<TAGFunctionCallImplementation>;
  std::vector<Function> tags;
  std::vector<Function> predicates;
  std::vector<Function> macros;

  static TAGBuiltinFunctions make(const Environment& environment);
};
