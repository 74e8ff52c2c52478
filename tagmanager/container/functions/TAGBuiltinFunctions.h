#pragma once

#include "tagmanager/core/TAGFunctionRegistry.h"

// The built-in functions of every runtime: one instance of each per runtime, made with what the
// runtime hands over, in the order the runtime enters them (tags, predicates, macros). "_func"
// appears twice, as a tag with the tag evaluator and as a macro with the macro evaluator. The
// pixel tag sends through the tag manager's dispatcher.
class TAGBuiltinFunctions {
 public:
  static TAGRuntimeFunctions make(const TAGRuntimeFunctionContext& context);
  // Makes make() the provider of the runtimes created from now on (the tag manager calls it once
  // at start).
  static void install();
};
