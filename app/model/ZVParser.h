#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/store/ModelObject.h"

// Picks a value out of JSON by dotted key path and maps it into models. Every failure answers
// nil (null / nullopt); nothing is raised or logged.
class ZVParser {
 public:
  // Null for a null class, a missing value or one that does not map.
  static platform::store::ModelPtr parseEntityFromJSON(const platform::Value& json,
                                                       const std::string& keyPath,
                                                       const platform::store::ModelClass* cls);
  // Nullopt for a null class, a missing value, one that is not a list, or a list with an element
  // that does not map. `reversed` maps the elements last first.
  static std::optional<platform::store::ModelList> parseEntitiesFromJSON(
      const platform::Value& json, const std::string& keyPath, bool reversed,
      const platform::store::ModelClass* cls);

  // The model from a JSON object, or null on any mapping error.
  static platform::store::ModelPtr translateModelFromJSON(const platform::Value& json,
                                                          const platform::store::ModelClass& cls);
  // Nullopt unless the value is a list whose every element maps.
  static std::optional<platform::store::ModelList> translateCollectionFromJSON(
      const platform::Value& json, const platform::store::ModelClass& cls);
};
