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

TAGRuntimeFunctions TAGBuiltinFunctions::make(const TAGRuntimeFunctionContext& context) {
  using std::make_shared;
  TAGRuntimeFunctions f;
  f.tags = {
      make_shared<TAGCustomFunctionCall>(context.tagEvaluator),
      make_shared<TAGArbitraryPixel>(),
      make_shared<TAGDataLayerWrite>(context.dataLayer),
      make_shared<TAGAnalyticsHitTag>(context.dataLayer),
  };
  f.predicates = {
      make_shared<TAGContains>(),      make_shared<TAGEndsWith>(),    make_shared<TAGEquals>(),
      make_shared<TAGGreaterEquals>(), make_shared<TAGGreaterThan>(), make_shared<TAGLessEquals>(),
      make_shared<TAGLessThan>(),      make_shared<TAGRegex>(),       make_shared<TAGStartsWith>(),
  };
  f.macros = {
      make_shared<TAGAdvertiserId>(),
      make_shared<TAGAdvertiserIdFixed>(),
      make_shared<TAGAdvertisingTrackingEnabledMacro>(),
      make_shared<TAGAdwordsClickReferrer>(),
      make_shared<TAGAppId>(),
      make_shared<TAGAppName>(),
      make_shared<TAGAppVersion>(),
      make_shared<TAGConstantMacro>(),
      make_shared<TAGContainerVersionMacro>(context.version),
      make_shared<TAGCustomFunctionCall>(context.macroEvaluator),
      make_shared<TAGDataLayerMacro>(context.dataLayer),
      make_shared<TAGDeviceName>(),
      make_shared<TAGEncode>(),
      make_shared<TAGEventMacro>(context.runtime),
      make_shared<TAGManagerVersionMacro>(),
      make_shared<TAGHashMacro>(),
      make_shared<TAGJoinerMacro>(),
      make_shared<TAGLanguage>(),
      make_shared<TAGMobileAdwordsUniqueIdMacro>(),
      make_shared<TAGOsVersion>(),
      make_shared<TAGPlatform>(),
      make_shared<TAGRandom>(),
      make_shared<TAGRegexGroup>(),
      make_shared<TAGResolution>(),
      make_shared<TAGRuntimeVersion>(),
      make_shared<TAGSdkVersion>(),
      make_shared<TAGTime>(),
  };
  return f;
}

void TAGBuiltinFunctions::install() { TAGFunctionRegistry::install(&TAGBuiltinFunctions::make); }
