#pragma once

#include <optional>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ModelObject.h"

// The one place where JSON objects and stored rows become models. Failures answer null or
// nullopt, never an exception.
class ZVMappingHelper {
 public:
  static platform::store::ModelPtr translateModelFromJSON(const platform::Value& json,
                                                          const platform::store::ModelClass& cls);
  // Nullopt unless the value is a list whose every element maps.
  static std::optional<platform::store::ModelList> translateCollectionFromJSON(
      const platform::Value& json, const platform::store::ModelClass& cls);
  // Null when the row cannot be read as the class.
  static platform::store::ModelPtr translateModelFromManagedObject(
      const platform::store::ManagedObjectPtr& object, const platform::store::ModelClass& cls);
  // The models in row order; a row that cannot be read is skipped and logged.
  static platform::store::ModelList translateCollectionFromManagedObjects(
      const std::vector<platform::store::ManagedObjectPtr>& objects,
      const platform::store::ModelClass& cls);
  // The same, letting go of each row once it is read (a long list is not held twice).
  static platform::store::ModelList translateCollectionFromManagedObjects(
      std::vector<platform::store::ManagedObjectPtr>&& objects,
      const platform::store::ModelClass& cls);
};
