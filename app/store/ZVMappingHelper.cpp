/*
 * Turns JSON into models through ZVParser and stored rows into models through
 * ZVManagedObjectAdapter. The row side converts the adapter's errors into a log line and a null,
 * and both collection overloads build on that single-row method, so one bad row costs only itself.
 */
#include "app/store/ZVMappingHelper.h"

#include "app/model/ZVParser.h"
#include "app/store/ZVManagedObjectAdapter.h"
#include "platform/foundation/Log.h"

using platform::store::ModelClass;
using platform::store::ModelList;
using platform::store::ModelPtr;

ModelPtr ZVMappingHelper::translateModelFromJSON(const platform::Value& json,
                                                 const ModelClass& cls) {
  return ZVParser::translateModelFromJSON(json, cls);
}

std::optional<ModelList> ZVMappingHelper::translateCollectionFromJSON(const platform::Value& json,
                                                                      const ModelClass& cls) {
  return ZVParser::translateCollectionFromJSON(json, cls);
}

ModelPtr ZVMappingHelper::translateModelFromManagedObject(
    const platform::store::ManagedObjectPtr& object, const ModelClass& cls) {
  // A null row gives null without a log line, so the list overloads drop it silently.
  if (!object) return nullptr;
  auto model = ZVManagedObjectAdapter::modelOfClass(cls, object);
  if (!model) {
    platform::Log::warning("Skipping a stored " + object->entityName() +
                           " row that cannot be read: " + model.error().toString());
    return nullptr;
  }
  return model.value();
}

ModelList ZVMappingHelper::translateCollectionFromManagedObjects(
    const std::vector<platform::store::ManagedObjectPtr>& objects, const ModelClass& cls) {
  ModelList models;
  models.reserve(objects.size());
  for (const auto& object : objects) {
    // Skipped rows leave no gap, so positions in the result need not match positions in the input.
    if (auto model = translateModelFromManagedObject(object, cls)) models.push_back(model);
  }
  return models;
}

ModelList ZVMappingHelper::translateCollectionFromManagedObjects(
    std::vector<platform::store::ManagedObjectPtr>&& objects, const ModelClass& cls) {
  ModelList models;
  models.reserve(objects.size());
  for (auto& object : objects) {
    if (auto model = translateModelFromManagedObject(object, cls)) models.push_back(model);
    // Drops this list's reference as soon as the model exists, so rows and models do not pile up
    // together.
    object = nullptr;
  }
  // Leaves the caller with an empty list instead of one full of nulls.
  objects = {};
  return models;
}
