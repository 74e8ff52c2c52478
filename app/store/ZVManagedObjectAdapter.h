#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ModelObject.h"
#include "platform/store/ObjectContext.h"
#include "platform/store/Predicate.h"
#include "platform/store/ValueTransformer.h"

// Converts model objects to and from stored objects, as the JSON adapter does with JSON. A model
// class takes part by giving its ModelClass a ManagedObjectMapping (entity name, property key ->
// entity key). Relationships are walked recursively; within one call every object is converted
// once (a map of processed objects), values go through the per-key transformers and are
// validated before they are set, and every failure is an Error in kErrorDomain.
//
// Threading: reads and writes of stored values run inside performAndWait on the stored object's
// context (inline on a confinement context or when already on its queue).
class ZVManagedObjectAdapter {
 public:
  static constexpr const char* kErrorDomain = "ZVManagedObjectAdapterErrorDomain";
  enum ErrorCode : std::int64_t {
    kErrorNoClassFound = 2,
    kErrorInitializationFailed = 3,
    kErrorInvalidManagedObjectKey = 4,
    kErrorUnsupportedManagedObjectPropertyType = 5,
    kErrorUnsupportedRelationshipClass = 6,
    kErrorUniqueFetchRequestFailed = 7,
    kErrorInvalidManagedObjectMapping = 8,
  };

  using ModelClass = platform::store::ModelClass;
  using ModelObject = platform::store::ModelObject;
  using ModelPtr = platform::store::ModelPtr;
  using ManagedObject = platform::store::ManagedObject;
  using ManagedObjectPtr = platform::store::ManagedObjectPtr;
  using ObjectContextPtr = platform::store::ObjectContextPtr;
  using ValueTransformerPtr = platform::store::ValueTransformerPtr;
  using PredicatePtr = platform::store::PredicatePtr;

  // Stored object -> model made from it during one read (keys compared by identity).
  using ProcessedModels =
      std::unordered_map<const ManagedObject*, std::pair<ManagedObjectPtr, ModelPtr>>;
  // A stored object written for a model during one write; `inserted` when the write made it
  // (rather than finding it by the uniquing keys).
  struct WrittenObject {
    ModelPtr model;
    ManagedObjectPtr object;
    bool inserted = false;
  };
  // Model -> stored object written for it during one write (by identity: two equal models
  // are still two objects).
  using ProcessedObjects = std::unordered_map<const ModelObject*, WrittenObject>;

  // A new model of the class from the object; null for a null object.
  static platform::Result<ModelPtr> modelOfClass(const ModelClass& modelClass,
                                                 const ManagedObjectPtr& object);
  static platform::Result<ModelPtr> modelOfClass(const ModelClass& modelClass,
                                                 const ManagedObjectPtr& object,
                                                 ProcessedModels& processed);
  template <class M>
  static platform::Result<std::shared_ptr<M>> modelOf(const ManagedObjectPtr& object) {
    auto model = modelOfClass(M::modelClassInfo(), object);
    if (!model) return model.error();
    return std::dynamic_pointer_cast<M>(model.value());
  }

  // The stored object for the model in the context: an existing one found by the class's
  // uniquing keys, else a new one. Nothing is saved. On failure a new object is removed from
  // the context again and an existing one gets its previous values back.
  static platform::Result<ManagedObjectPtr> managedObjectFromModel(const ModelPtr& model,
                                                                   const ObjectContextPtr& context);
  static platform::Result<ManagedObjectPtr> managedObjectFromModel(const ModelPtr& model,
                                                                   const ObjectContextPtr& context,
                                                                   ProcessedObjects& processed);

  explicit ZVManagedObjectAdapter(const ModelClass& modelClass);

  const ModelClass& modelClass() const { return *modelClass_; }
  const std::vector<std::pair<std::string, std::optional<std::string>>>&
  managedObjectKeysByPropertyKey() const {
    return managedObjectKeysByPropertyKey_;
  }
  const std::vector<std::pair<std::string, const ModelClass*>>&
  relationshipModelClassesByPropertyKey() const {
    return relationshipModelClassesByPropertyKey_;
  }
  const std::map<std::string, ValueTransformerPtr>& valueTransformersByPropertyKey() const {
    return valueTransformersByPropertyKey_;
  }

  // nullopt for an explicit "no entity key" entry, the entry when there is one, else the key.
  std::optional<std::string> managedObjectKeyForKey(const std::string& key) const;
  ValueTransformerPtr entityAttributeTransformerForKey(const std::string& key) const;
  void mergeValueOfModel(ModelObject& model, const std::string& key,
                         const ManagedObject& object) const;
  void mergeValuesOfModel(ModelObject& model, const ManagedObject& object) const;
  // "key == value" for every uniquing key, joined with AND; null when the class has none.
  platform::Result<PredicatePtr> uniquingPredicateForModel(const ModelObject& model) const;
  // The transformer for every property declared to hold that class (URL: the URL transformer).
  static ValueTransformerPtr transformerForModelPropertiesOfClass(
      platform::store::PropertyClass propertyClass);

  platform::Result<ModelPtr> modelFromManagedObject(const ManagedObjectPtr& object,
                                                    ProcessedModels& processed) const;
  platform::Result<ManagedObjectPtr> writeModel(const ModelPtr& model,
                                                const ObjectContextPtr& context,
                                                ProcessedObjects& processed) const;

 private:
  // The entity key of a property that takes part in reading and writing; null when it takes none.
  const std::string* mappedKey(const std::string& key) const;
  const ModelClass* relationshipClass(const std::string& key) const;

  const ModelClass* modelClass_;
  std::vector<std::pair<std::string, std::optional<std::string>>> managedObjectKeysByPropertyKey_;
  std::vector<std::pair<std::string, const ModelClass*>> relationshipModelClassesByPropertyKey_;
  std::map<std::string, ValueTransformerPtr> valueTransformersByPropertyKey_;
};
