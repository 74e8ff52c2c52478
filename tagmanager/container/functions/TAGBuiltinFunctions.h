#pragma once

#include "tagmanager/core/TAGFunctionRegistry.h"

// The built-in functions of every runtime, in the order the runtime enters them (tags,
// predicates, macros). Those made with what the runtime hands over (its data layer, version,
// evaluators or itself) are made for each runtime; the others keep no state, and one instance of
// each serves every runtime. "_func"
// appears twice, as a tag with the tag evaluator and as a macro with the macro evaluator. The
// pixel tag sends through the tag manager's dispatcher.
class TAGBuiltinFunctions {
 public:
  static TAGRuntimeFunctions make(const TAGRuntimeFunctionContext& context);
  // Makes make() the provider of the runtimes created from now on (the tag manager calls it once
  // at start).
  static void install();
};
