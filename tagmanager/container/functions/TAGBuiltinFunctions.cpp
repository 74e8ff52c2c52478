/*
 * Builds the lists of tags, predicates and macros that a runtime starts with, and registers that
 * builder with the function registry. Entries come either from a process-wide instance or from a
 * new object bound to the given context, so two runtimes share the former and never the latter.
 */
#include "tagmanager/container/functions/TAGBuiltinFunctions.h"

#include "tagmanager/container/functions/TAGAdvertiserId.h"
#include "tagmanager/container/functions/TAGAdwordsClickReferrer.h"
#include "tagmanager/container/functions/TAGAnalyticsHitTag.h"
#include "tagmanager/container/functions/TAGArbitraryPixel.h"
#include "tagmanager/container/functions/TAGCustomFunctionCall.h"
#include "tagmanager/container/functions/TAGDataLayerMacro.h"
#include "tagmanager/container/functions/TAGDataLayerWrite.h"
#include "tagmanager/container/functions/TAGEncode.h"
#include "tagmanager/container/functions/TAGHashMacro.h"
#include "tagmanager/container/functions/TAGJoinerMacro.h"
#include "tagmanager/container/functions/TAGPredicate.h"
#include "tagmanager/container/functions/TAGRandom.h"
#include "tagmanager/container/functions/TAGRegexGroup.h"
#include "tagmanager/container/functions/TAGValueMacros.h"

namespace {

// The built-ins made from nothing of a runtime keep no state: one instance of each, made on first
// use, serves every runtime.
template <class Function>
std::shared_ptr<TAGFunctionCallImplementation> shared() {
  // Each `Function` type gets its own static, and C++ initializes it once even when several
  // threads arrive together. A class that starts to take something from the context, or to
  // remember anything for one runtime, must move to `make_shared` in `make`, or runtimes would see
  // each other's data.
  static const std::shared_ptr<TAGFunctionCallImplementation> instance =
      std::make_shared<Function>();
  return instance;
}

}  // namespace

TAGRuntimeFunctions TAGBuiltinFunctions::make(const TAGRuntimeFunctionContext& context) {
  using std::make_shared;
  TAGRuntimeFunctions f;
  // The pixel tag is default-constructed, so it holds no sender and asks for the dispatcher at
  // each hit; that is why it can be shared.
  f.tags = {
      make_shared<TAGCustomFunctionCall>(context.tagEvaluator),
      shared<TAGArbitraryPixel>(),
      make_shared<TAGDataLayerWrite>(context.dataLayer),
      make_shared<TAGAnalyticsHitTag>(context.dataLayer),
  };
  f.predicates = {
      shared<TAGContains>(),      shared<TAGEndsWith>(),    shared<TAGEquals>(),
      shared<TAGGreaterEquals>(), shared<TAGGreaterThan>(), shared<TAGLessEquals>(),
      shared<TAGLessThan>(),      shared<TAGRegex>(),       shared<TAGStartsWith>(),
  };
  // The custom call here gets the macro evaluator, unlike the one among the tags, so the two
  // cannot be one object.
  f.macros = {
      shared<TAGAdvertiserId>(),
      shared<TAGAdvertiserIdFixed>(),
      shared<TAGAdvertisingTrackingEnabledMacro>(),
      shared<TAGAdwordsClickReferrer>(),
      shared<TAGAppId>(),
      shared<TAGAppName>(),
      shared<TAGAppVersion>(),
      shared<TAGConstantMacro>(),
      make_shared<TAGContainerVersionMacro>(context.version),
      make_shared<TAGCustomFunctionCall>(context.macroEvaluator),
      make_shared<TAGDataLayerMacro>(context.dataLayer),
      shared<TAGDeviceName>(),
      shared<TAGEncode>(),
      make_shared<TAGEventMacro>(context.runtime),
      shared<TAGManagerVersionMacro>(),
      shared<TAGHashMacro>(),
      shared<TAGJoinerMacro>(),
      shared<TAGLanguage>(),
      shared<TAGMobileAdwordsUniqueIdMacro>(),
      shared<TAGOsVersion>(),
      shared<TAGPlatform>(),
      shared<TAGRandom>(),
      shared<TAGRegexGroup>(),
      shared<TAGResolution>(),
      shared<TAGRuntimeVersion>(),
      shared<TAGSdkVersion>(),
      shared<TAGTime>(),
  };
  return f;
}

void TAGBuiltinFunctions::install() { TAGFunctionRegistry::install(&TAGBuiltinFunctions::make); }
