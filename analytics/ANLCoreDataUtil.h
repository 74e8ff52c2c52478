#pragma once

#include "platform/foundation/Value.h"
#include "platform/store/DataModel.h"

// The two models of the hit data store, described as plain values and built in code. A
// description is a map: the model's "entities", each entity's "name" and "properties", each
// attribute's "name", "attributeType" (300 integer 64, 700 string, 900 date, 1000 binary data,
// 1800 transformable), "indexed" and "optional".
class ANLCoreDataUtil {
 public:
  ANLCoreDataUtil() = delete;

  // The model of "analytics-v3.sql": ANLHit (timestamp, parameters).
  static platform::store::DataModel model();
  // The model of "analytics-v2.sql": ANLProperty (name, string, number, anlVersion) and ANLHit
  // (timestamp, parametersData, dispatchUrl, anlVersion).
  static platform::store::DataModel oldModel();
  static platform::Value modelDescription();
  static platform::Value oldModelDescription();
  static platform::store::DataModel modelWithDescription(const platform::Value& description);
  static platform::store::EntityDescription entityWithDescription(
      const platform::Value& description);
};
