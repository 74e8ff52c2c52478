/*
 * Turns stored objects into models and models into stored objects, driven by the mapping each
 * model class carries. Both directions start at a static entry that creates a map of processed
 * objects, then build an adapter for the concrete class, which walks the properties and calls back
 * into the static overload for relationships. Passing the same map down the recursion is what ends
 * cycles and keeps shared objects shared. Work on stored values happens in a block on the context,
 * so errors leave it through a captured variable and become the Result afterwards. Nothing here
 * saves the context.
 */
#include "app/store/ZVManagedObjectAdapter.h"

#include <algorithm>

#include "platform/foundation/Exception.h"

using platform::Error;
using platform::OptionalError;
using platform::Result;
using platform::Value;
using platform::store::FetchRequest;
using platform::store::ManagedObjectMapping;
using platform::store::Predicate;
using platform::store::PropertyClass;
using platform::store::PropertyKind;
using platform::store::PropertyValue;
using platform::store::ValueTransformer;

namespace {

constexpr const char* kDeserializeDescription = "Could not deserialize managed object";
constexpr const char* kSerializeDescription = "Could not serialize managed object";
constexpr const char* kMappingDescription = "Invalid entity attribute mapping";

// Description says which operation failed and reason says why; both go into the error's user info
// under the platform's localized keys, with the code in the adapter's own domain.
Error adapterError(std::int64_t code, const std::string& description, const std::string& reason) {
  return Error(ZVManagedObjectAdapter::kErrorDomain, code,
               Value::map({{platform::kLocalizedDescriptionKey, description},
                           {platform::kLocalizedFailureReasonErrorKey, reason}}));
}

Error noEntityProperty(const std::string& description, const std::string& entityKey) {
  return adapterError(ZVManagedObjectAdapter::kErrorInvalidManagedObjectKey, description,
                      "No property by name \"" + entityKey + "\" exists on the entity.");
}

Error unsupportedProperty(const std::string& description) {
  return adapterError(ZVManagedObjectAdapter::kErrorUnsupportedManagedObjectPropertyType,
                      description,
                      "Property descriptions of class FetchedPropertyDescription are "
                      "unsupported.");
}

Error cannotEncode(const std::string& className, bool toMany) {
  return adapterError(ZVManagedObjectAdapter::kErrorUnsupportedRelationshipClass,
                      kSerializeDescription,
                      "Property of class " + className +
                          (toMany ? " cannot be encoded into a to-many relationship."
                                  : " cannot be encoded into an NSManagedObject."));
}

// Forward or reverse, through the error-reporting form when the transformer has one.
Result<PropertyValue> transform(const ValueTransformer& transformer, const PropertyValue& value,
                                bool reverse) {
  // The plain forms cannot report a failure, so a transformer that can is asked through its error
  // form, and the callers stop on that error.
  if (transformer.handlesErrors()) {
    return reverse ? transformer.reverseTransformedValueWithError(value)
                   : transformer.transformedValueWithError(value);
  }
  return reverse ? transformer.reverseTransformedValue(value) : transformer.transformedValue(value);
}

// Runs the block on the object's context queue (inline when there is none or already on it).
void withContextOf(const platform::store::ManagedObjectPtr& object,
                   const std::function<void()>& block) {
  auto context = object ? object->managedObjectContext() : nullptr;
  if (context) {
    context->performAndWait(block);
  } else {
    block();
  }
}

}  // namespace

ZVManagedObjectAdapter::ZVManagedObjectAdapter(const ModelClass& modelClass)
    : modelClass_(&modelClass) {
  if (const auto& mapping = modelClass.managedObject) {
    managedObjectKeysByPropertyKey_ = mapping->keysByPropertyKey;
    relationshipModelClassesByPropertyKey_ = mapping->relationshipModelClassesByPropertyKey;
  }
  // Transformers are resolved once per property here, so reading and writing only look them up.
  // One given for the key wins; the default for the property's class is used only when there is
  // none. A URL property without its own transformer therefore gets the URL transformer, and a
  // property with neither is left out of the map and its value passes unchanged.
  for (const auto& property : modelClass.properties) {
    auto transformer = entityAttributeTransformerForKey(property.key);
    if (!transformer) transformer = transformerForModelPropertiesOfClass(property.propertyClass);
    if (transformer) valueTransformersByPropertyKey_[property.key] = std::move(transformer);
  }
}

std::optional<std::string> ZVManagedObjectAdapter::managedObjectKeyForKey(
    const std::string& key) const {
  for (const auto& [property, entityKey] : managedObjectKeysByPropertyKey_) {
    if (property == key) return entityKey;
  }
  return key;
}

// Stricter than managedObjectKeyForKey: a property missing from the mapping yields null here, not
// its own name. With entries a -> b and c -> nullopt, a gives "b" while c and d both give null, so
// reading and writing skip them; managedObjectKeyForKey would answer "d" for d. The pointer refers
// to this adapter's own list and must not outlive the adapter.
const std::string* ZVManagedObjectAdapter::mappedKey(const std::string& key) const {
  for (const auto& [property, entityKey] : managedObjectKeysByPropertyKey_) {
    if (property == key) return entityKey ? &*entityKey : nullptr;
  }
  return nullptr;
}

const platform::store::ModelClass* ZVManagedObjectAdapter::relationshipClass(
    const std::string& key) const {
  for (const auto& [property, cls] : relationshipModelClassesByPropertyKey_) {
    if (property == key) return cls;
  }
  return nullptr;
}

// A transformer set on the property itself comes before the mapping's per-key function. Null from
// either route lets the constructor fall back to the default for the property's class.
ZVManagedObjectAdapter::ValueTransformerPtr
ZVManagedObjectAdapter::entityAttributeTransformerForKey(const std::string& key) const {
  if (const auto* property = modelClass_->property(key);
      property && property->entityAttributeTransformer) {
    return property->entityAttributeTransformer;
  }
  const auto& mapping = modelClass_->managedObject;
  if (mapping && mapping->entityAttributeTransformerForKey) {
    return mapping->entityAttributeTransformerForKey(key);
  }
  return nullptr;
}

ZVManagedObjectAdapter::ValueTransformerPtr
ZVManagedObjectAdapter::transformerForModelPropertiesOfClass(PropertyClass propertyClass) {
  return propertyClass == PropertyClass::URL ? ValueTransformer::urlValueTransformer() : nullptr;
}

// The hook that merges all keys takes precedence over the per-key one, even when a single key is
// asked for. Without either hook the model stays as it is.
void ZVManagedObjectAdapter::mergeValueOfModel(ModelObject& model, const std::string& key,
                                               const ManagedObject& object) const {
  const auto& mapping = model.modelClass().managedObject;
  if (!mapping) return;
  if (mapping->mergeValuesForKeysFromManagedObject) {
    mapping->mergeValuesForKeysFromManagedObject(model, object);
  } else if (mapping->mergeValueForKeyFromManagedObject) {
    mapping->mergeValueForKeyFromManagedObject(model, key, object);
  }
}

void ZVManagedObjectAdapter::mergeValuesOfModel(ModelObject& model,
                                                const ManagedObject& object) const {
  const auto& mapping = model.modelClass().managedObject;
  if (!mapping) return;
  // The whole-model hook must run once and return here; going through the loop would make
  // mergeValueOfModel call it again for every mapped key.
  if (mapping->mergeValuesForKeysFromManagedObject) {
    mapping->mergeValuesForKeysFromManagedObject(model, object);
    return;
  }
  for (const auto& entry : mapping->keysByPropertyKey)
    mergeValueOfModel(model, entry.first, object);
}

Result<ZVManagedObjectAdapter::PredicatePtr> ZVManagedObjectAdapter::uniquingPredicateForModel(
    const ModelObject& model) const {
  const auto& mapping = modelClass_->managedObject;
  // A null predicate inside a successful Result means the class has no uniquing keys. writeModel
  // then skips the lookup and inserts a new object.
  if (!mapping || !mapping->propertyKeysForUniquing) return PredicatePtr();
  std::vector<PredicatePtr> conditions;
  for (const auto& key : *mapping->propertyKeysForUniquing) {
    PropertyValue value = model.valueForKey(key);
    auto it = valueTransformersByPropertyKey_.find(key);
    // The predicate is compared with stored values, so the model's value is first brought into its
    // stored form, by the same reverse transformation writeModel applies to attributes.
    if (it != valueTransformersByPropertyKey_.end() && it->second->allowsReverseTransformation()) {
      auto reversed = transform(*it->second, value, true);
      if (!reversed) return reversed.error();
      value = std::move(reversed.value());
    }
    auto entityKey = managedObjectKeyForKey(key);
    if (!entityKey) continue;
    // A value that has no plain stored form cannot be compared, so the write fails here; leaving
    // the condition out would widen the match to other rows.
    if (!value.value()) {
      return adapterError(kErrorUniqueFetchRequestFailed, kSerializeDescription,
                          "Failed to fetch a managed object for uniqing predicate \"" + *entityKey +
                              " == <" + value.className() + ">\".");
    }
    conditions.push_back(Predicate::equal(*entityKey, *value.value()));
  }
  if (conditions.empty()) return PredicatePtr();
  // One key gives its condition directly, two or more are joined with AND: keys id and name give
  // "id == 5 AND name == x".
  return conditions.size() == 1 ? conditions.front() : Predicate::andPredicate(conditions);
}

Result<ZVManagedObjectAdapter::ModelPtr> ZVManagedObjectAdapter::modelOfClass(
    const ModelClass& modelClass, const ManagedObjectPtr& object) {
  if (modelClass.managedObject) {
    // Mapped keys are checked against the class's properties before anything is read. The reading
    // loop goes over the properties, so a misspelt key in the mapping would otherwise go unnoticed
    // and its value would just be missing.
    for (const auto& entry : modelClass.managedObject->keysByPropertyKey) {
      if (!modelClass.property(entry.first)) {
        return adapterError(kErrorInvalidManagedObjectMapping, kMappingDescription,
                            modelClass.name +
                                " could not be parsed because its entity attribute mapping "
                                "contains illegal property keys.");
      }
    }
  }
  ProcessedModels processed;
  return modelOfClass(modelClass, object, processed);
}

Result<ZVManagedObjectAdapter::ModelPtr> ZVManagedObjectAdapter::modelOfClass(
    const ModelClass& modelClass, const ManagedObjectPtr& object, ProcessedModels& processed) {
  if (!object) return ModelPtr();
  // The model found here may still be half filled when a relationship leads back to an object
  // being read. Lookup is by object alone, so a later visit gets the first model whichever class
  // it asks for.
  if (auto it = processed.find(object.get()); it != processed.end()) return it->second.second;
  const ModelClass* cls = &modelClass;
  const auto& mapping = modelClass.managedObject;
  // The mapping may pick another class for this particular object, such as a subclass. The chosen
  // class must have a mapping of its own; no class or no mapping ends the read with
  // kErrorNoClassFound.
  if (mapping && mapping->classForDeserializingManagedObject) {
    cls = mapping->classForDeserializingManagedObject(*object);
  }
  if (!cls || !cls->managedObject) {
    return adapterError(kErrorNoClassFound, kDeserializeDescription,
                        "No model class could be found to deserialize the object.");
  }
  return ZVManagedObjectAdapter(*cls).modelFromManagedObject(object, processed);
}

Result<ZVManagedObjectAdapter::ModelPtr> ZVManagedObjectAdapter::modelFromManagedObject(
    const ManagedObjectPtr& object, ProcessedModels& processed) const {
  ModelPtr model = modelClass_->create();
  // Registered before its properties are read: with A -> B -> A, reading B finds A's model here
  // instead of recursing forever. The entry also holds the object itself, so the address used as
  // key stays valid for the whole read.
  processed[object.get()] = {object, model};
  OptionalError failure;
  // Validation comes first, so a refused value is never set on the model.
  auto setChecked = [&](PropertyValue value, const std::string& key) -> OptionalError {
    if (auto error = model->validateValue(value, key)) return error;
    return model->setValueForKey(value, key);
  };
  // A return inside this block leaves only the block, so each failing branch sets `failure` first
  // and the check after the block turns it into the result.
  withContextOf(object, [&] {
    const auto& entity = object->entity();
    for (const auto& property : modelClass_->properties) {
      const auto& key = property.key;
      const std::string* entityKey = mappedKey(key);
      // A property without an entity key keeps whatever value create() gave it.
      if (!entityKey) continue;
      switch (entity.kindOfProperty(*entityKey)) {
        case PropertyKind::None:
          failure = noEntityProperty(kDeserializeDescription, *entityKey);
          return;
        case PropertyKind::FetchedProperty:
          failure = unsupportedProperty(kDeserializeDescription);
          return;
        case PropertyKind::Attribute: {
          PropertyValue value(object->valueForKey(*entityKey));
          if (auto it = valueTransformersByPropertyKey_.find(key);
              it != valueTransformersByPropertyKey_.end()) {
            auto transformed = transform(*it->second, value, false);
            if (!transformed) {
              failure = transformed.error();
              return;
            }
            value = std::move(transformed.value());
          }
          if ((failure = setChecked(std::move(value), key))) return;
          break;
        }
        case PropertyKind::Relationship: {
          const auto* related = relationshipClass(key);
          if (!related) {
            throw platform::Exception("NSInvalidArgumentException",
                                      "No class specified for decoding relationship at key \"" +
                                          key + "\" in managed object " + object->description());
          }
          if (!entity.relationship(*entityKey)->toMany) {
            auto target = object->relatedObject(*entityKey);
            // An empty to-one relationship leaves the property at its initial value, whereas an
            // empty to-many one below sets an empty list.
            if (!target) break;
            auto relatedModel = modelOfClass(*related, target, processed);
            if (!relatedModel) {
              failure = relatedModel.error();
              return;
            }
            if ((failure = setChecked(PropertyValue(relatedModel.value()), key))) return;
          } else {
            platform::store::ModelList models;
            for (const auto& target : object->relatedObjects(*entityKey)) {
              auto relatedModel = modelOfClass(*related, target, processed);
              if (!relatedModel) {
                failure = relatedModel.error();
                return;
              }
              models.push_back(relatedModel.value());
            }
            if ((failure = setChecked(PropertyValue(std::move(models)), key))) return;
          }
          break;
        }
      }
    }
  });
  if (failure) return *failure;
  return model;
}

Result<ZVManagedObjectAdapter::ManagedObjectPtr> ZVManagedObjectAdapter::managedObjectFromModel(
    const ModelPtr& model, const ObjectContextPtr& context) {
  if (!context) {
    return adapterError(kErrorInitializationFailed, kSerializeDescription,
                        "Failed to initialize a managed object from entity named \"\".");
  }
  // Objects this call inserts are removed again when any part of it fails.
  ProcessedObjects processed;
  auto object = managedObjectFromModel(model, context, processed);
  if (!object) {
    // A failing writeModel undoes its own object and drops it from the map; what remains are
    // related objects that had already succeeded. If A inserts B and then fails validation, A is
    // gone already and B is deleted here. Rows found by uniquing keys have `inserted` false and
    // are not deleted.
    for (const auto& [key, written] : processed) {
      if (written.inserted && written.object->isInserted()) context->deleteObject(written.object);
    }
  }
  return object;
}

Result<ZVManagedObjectAdapter::ManagedObjectPtr> ZVManagedObjectAdapter::managedObjectFromModel(
    const ModelPtr& model, const ObjectContextPtr& context, ProcessedObjects& processed) {
  if (!model) return ManagedObjectPtr();
  // A model reached twice in one write yields the same stored object, possibly one whose
  // properties are still being written.
  if (auto it = processed.find(model.get()); it != processed.end()) return it->second.object;
  if (!model->modelClass().managedObject) return cannotEncode(model->modelClass().name, false);
  // The adapter is built from the model's own class, so a subclass instance in a relationship is
  // written with its own mapping and uniquing keys.
  return ZVManagedObjectAdapter(model->modelClass()).writeModel(model, context, processed);
}

Result<ZVManagedObjectAdapter::ManagedObjectPtr> ZVManagedObjectAdapter::writeModel(
    const ModelPtr& model, const ObjectContextPtr& context, ProcessedObjects& processed) const {
  // The mapping is dereferenced unchecked, so a caller must have made sure that the class has one,
  // as managedObjectFromModel does.
  const auto& entityName = modelClass_->managedObject->entityName;
  auto predicate = uniquingPredicateForModel(*model);
  if (!predicate) return predicate.error();

  ManagedObjectPtr object;
  bool inserted = false;
  std::optional<platform::store::RowSnapshot> previous;
  OptionalError failure;
  // Undoes this object and records the error. A found row gets its snapshot back, a new one is
  // deleted. The map entry goes too, so that the clean-up in the outer managedObjectFromModel does
  // not handle the object a second time.
  auto fail = [&](Error error) {
    failure = std::move(error);
    processed.erase(model.get());
    if (!object) return;
    if (previous) {
      object->restore(*previous);
    } else {
      context->deleteObject(object);
    }
  };
  context->performAndWait([&] {
    if (auto uniquing = predicate.value()) {
      auto found = context->executeFetchRequest(FetchRequest(entityName, uniquing, {}, 1));
      if (!found) {
        failure = adapterError(kErrorUniqueFetchRequestFailed, kSerializeDescription,
                               "Failed to fetch a managed object for uniqing predicate \"" +
                                   uniquing->description() + "\".");
        return;
      }
      // Only the first match is written to; further rows with the same uniquing values stay
      // untouched.
      if (!found->empty()) {
        object = found->front();
        // The snapshot must precede every write to the row, since fail() restores from it. The
        // merge then runs the class's hooks, which may change the caller's model, and it comes
        // before dictionaryValue() is read below so that the merged values are the ones stored.
        previous = object->snapshot();
        mergeValuesOfModel(*model, *object);
      }
    }
    if (!object) {
      auto made = context->insertNewObject(entityName);
      if (!made) {
        failure = adapterError(
            kErrorInitializationFailed, kSerializeDescription,
            "Failed to initialize a managed object from entity named \"" + entityName + "\".");
        return;
      }
      object = std::move(made.value());
      inserted = true;
    }
    // Entered before relationships are followed, so a child that points back to this model links
    // to this object instead of writing it again.
    processed[model.get()] = {model, object, inserted};

    const auto& entity = object->entity();
    for (const auto& [key, value] : model->dictionaryValue()) {
      const std::string* entityKey = mappedKey(key);
      if (!entityKey) continue;
      switch (entity.kindOfProperty(*entityKey)) {
        case PropertyKind::None:
          return fail(noEntityProperty(kSerializeDescription, *entityKey));
        case PropertyKind::FetchedProperty:
          return fail(unsupportedProperty(kSerializeDescription));
        case PropertyKind::Attribute: {
          PropertyValue stored = value;
          // A transformer that works only one way is skipped, and the model's value is stored as
          // it is.
          if (auto it = valueTransformersByPropertyKey_.find(key);
              it != valueTransformersByPropertyKey_.end() &&
              it->second->allowsReverseTransformation()) {
            auto reversed = transform(*it->second, value, true);
            if (!reversed) return fail(reversed.error());
            stored = std::move(reversed.value());
          }
          if (!stored.value()) return fail(cannotEncode(stored.className(), false));
          Value attribute = *stored.value();
          if (auto error = object->validateValue(attribute, *entityKey)) return fail(*error);
          if (auto error = object->setValueForKey(attribute, *entityKey)) return fail(*error);
          break;
        }
        case PropertyKind::Relationship: {
          // Null leaves the stored relationship alone, so a found row keeps the link it had.
          if (value.isNull()) break;
          bool toMany = entity.relationship(*entityKey)->toMany;
          std::vector<ModelPtr> targets;
          // Targets are collected and checked before the first one is written, so an entry that
          // cannot be encoded fails the write before any object of this relationship is inserted.
          if (!toMany) {
            auto target = value.model();
            if (!target || !target->modelClass().managedObject) {
              return fail(cannotEncode(value.className(), false));
            }
            targets.push_back(target);
          } else {
            if (!value.models()) return fail(cannotEncode(value.className(), true));
            for (const auto& target : *value.models()) {
              if (!target || !target->modelClass().managedObject) {
                return fail(cannotEncode(target ? target->modelClass().name : "Null", true));
              }
              targets.push_back(target);
            }
          }
          std::vector<ManagedObjectPtr> written;
          for (const auto& target : targets) {
            auto relatedObject = managedObjectFromModel(target, context, processed);
            if (!relatedObject) return fail(relatedObject.error());
            // Two models can resolve to one row through their uniquing keys. If m1 and m2 both
            // find row R, the list holds R once, in the place of the first.
            if (std::find(written.begin(), written.end(), relatedObject.value()) == written.end()) {
              written.push_back(relatedObject.value());
            }
          }
          // In the to-one case exactly one target was collected, so front() has an element.
          auto error = toMany ? object->setRelatedObjects(written, *entityKey)
                              : object->setRelatedObject(written.front(), *entityKey);
          if (error) return fail(*error);
          break;
        }
      }
    }
    // Checked last, when all properties are in place, and for found rows as well as new ones. A
    // related object passes this check in its own writeModel, before the link from this object to
    // it is set.
    if (auto error = object->validateForInsert()) return fail(*error);
  });
  if (failure) return *failure;
  return object;
}
