/*
 * Reads the conversion id and optional component from the parameters, looks the referrer up
 * through TAGClickReferrerUtil, and answers the default value when the lookup finds none.
 */
#include "tagmanager/container/functions/TAGAdwordsClickReferrer.h"

#include "tagmanager/container/functions/TAGClickReferrerUtil.h"
#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGTypes.h"

TAGPValuePtr TAGAdwordsClickReferrer::evaluate(const TAGPValueMap& parameters) {
  const std::string conversionId =
      TAGFunctionValues::stringArgument(parameters, kConversionIdKey, "");
  // Stays unset only when the parameter is absent; an empty component is still passed on as one.
  std::optional<std::string> component;
  if (auto value = TAGFunctionValues::find(parameters, kComponentKey)) {
    component = TAGTypes::valueToString(value.get())->string();
  }
  auto referrer = TAGClickReferrerUtil::clickReferrerForConversionId(conversionId, component);
  return referrer ? TAGFunctionValues::string(*referrer) : TAGTypes::defaultValue();
}
