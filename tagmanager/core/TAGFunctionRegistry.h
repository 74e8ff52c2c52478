#pragma once

// The built-in functions every runtime registers. The library that provides them installs one
// provider at start; the runtime asks it for a fresh set of implementations whenever it is created,
// handing over what some of them are made with. Without an installed provider a runtime has no
// functions, and every call logs that its function has no implementation.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tagmanager/core/TAGCustomEvaluator.h"
#include "tagmanager/core/TAGFunctionCallImplementation.h"

class TAGDataLayer;
class TAGRuntime;

// What a runtime hands its provider.
struct TAGRuntimeFunctionContext {
  // The runtime being created; functions that read it (the event macro) hold it weakly.
  std::weak_ptr<TAGRuntime> runtime;
  std::shared_ptr<TAGDataLayer> dataLayer;
  // The resource's version.
  std::string version;
  std::shared_ptr<TAGCustomEvaluator> macroEvaluator;
  std::shared_ptr<TAGCustomEvaluator> tagEvaluator;
};

// One runtime's implementations, each list in registration order. An id may stand in two lists
// ("_func" is a tag and a macro) but only once in each.
struct TAGRuntimeFunctions {
  std::vector<std::shared_ptr<TAGFunctionCallImplementation>> tags;
  std::vector<std::shared_ptr<TAGFunctionCallImplementation>> predicates;
  std::vector<std::shared_ptr<TAGFunctionCallImplementation>> macros;
};

class TAGFunctionRegistry {
 public:
  using Provider = std::function<TAGRuntimeFunctions(const TAGRuntimeFunctionContext&)>;

  // Replaces the provider for runtimes created from now on; nullptr leaves them without functions.
  // Any thread.
  static void install(Provider provider);
  static Provider installed();
};
