/*
 * Keeps one object's attribute values and related ids in two vectors whose positions follow the
 * entity's description, which turns each name into an index. A write is checked first, stored
 * under the mutex, and reported to the context once the mutex is released. Relationships are held
 * as ids and resolved through the context, which is held weakly, so an object that has lost its
 * context still has its values but finds no related objects. Objects must be owned by a
 * shared_ptr, because reporting a change uses shared_from_this().
 */
#include "platform/store/ManagedObject.h"

#include "platform/store/ObjectContext.h"
#include "platform/store/Predicate.h"
#include "platform/store/StoreError.h"

namespace platform::store {

// The entity is read here for the sizes of both vectors, so it must not be null. As a raw pointer,
// it must also outlive the object.
ManagedObject::ManagedObject(std::shared_ptr<const DataModel> model,
                             const EntityDescription* entity, ObjectIDPtr id,
                             std::weak_ptr<ObjectContext> context)
    : model_(std::move(model)),
      entity_(entity),
      id_(std::move(id)),
      context_(std::move(context)),
      attributes_(entity->attributes().size()),
      relationships_(entity->relationships().size()) {}

Value ManagedObject::valueForKey(const std::string& key) const {
  int index = entity_->attributeIndex(key);
  if (index < 0) return Value();
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is still held, so the caller's value does not change with
  // later writes.
  return attributes_[static_cast<std::size_t>(index)];
}

OptionalError ManagedObject::validateValue(Value& value, const std::string& key) const {
  const auto* attribute = entity_->attribute(key);
  if (!attribute) {
    return storeError(kValidationError,
                      "\"" + key + "\" is not an attribute of " + entity_->name());
  }
  if (value.isNull() && !attribute->optional) {
    return storeError(kValidationMissingMandatoryPropertyError,
                      "The attribute \"" + key + "\" of " + entity_->name() + " is required");
  }
  auto coerced = coerceAttributeValue(*attribute, value);
  if (!coerced) return coerced.error();
  // Replaced only on success: after an error the caller still has the value it passed in.
  value = std::move(coerced.value());
  return std::nullopt;
}

OptionalError ManagedObject::setValueForKey(const Value& value, const std::string& key) {
  int index = entity_->attributeIndex(key);
  if (index < 0) {
    return storeError(kValidationError,
                      "\"" + key + "\" is not an attribute of " + entity_->name());
  }
  // This method makes no required-attribute check of its own; validateRow() makes it for the whole
  // row.
  auto coerced =
      coerceAttributeValue(entity_->attributes()[static_cast<std::size_t>(index)], value);
  if (!coerced) return coerced.error();
  {
    std::lock_guard lock(mutex_);
    auto& slot = attributes_[static_cast<std::size_t>(index)];
    // The type is compared as well, so an equal value of another type is still stored. A write
    // that changes nothing returns here and the context hears nothing of it.
    if (slot == coerced.value() && slot.type() == coerced.value().type()) return std::nullopt;
    slot = std::move(coerced.value());
  }
  // Called after the lock is released: the mutex is not recursive, so a context that read this
  // object's values in response would otherwise deadlock.
  noteChange();
  return std::nullopt;
}

std::vector<ObjectIDPtr> ManagedObject::relatedObjectIDs(const std::string& key) const {
  int index = entity_->relationshipIndex(key);
  if (index < 0) return {};
  std::lock_guard lock(mutex_);
  return relationships_[static_cast<std::size_t>(index)];
}

ManagedObjectPtr ManagedObject::relatedObject(const std::string& key) const {
  auto related = relatedObjects(key);
  return related.empty() ? nullptr : related.front();
}

std::vector<ManagedObjectPtr> ManagedObject::relatedObjects(const std::string& key) const {
  auto context = context_.lock();
  std::vector<ManagedObjectPtr> objects;
  if (!context) return objects;
  // Works on a copy of the ids, so the mutex is free while the context looks objects up. An id the
  // context gives no object for is skipped, and the result can be shorter than the list of ids.
  for (const auto& id : relatedObjectIDs(key)) {
    if (auto object = context->objectWithID(id)) objects.push_back(std::move(object));
  }
  return objects;
}

OptionalError ManagedObject::setRelatedObject(const ManagedObjectPtr& object,
                                              const std::string& key) {
  std::vector<ManagedObjectPtr> objects;
  // A null object leaves the list empty, which clears the relationship.
  if (object) objects.push_back(object);
  return setRelated(objects, key, false);
}

OptionalError ManagedObject::setRelatedObjects(const std::vector<ManagedObjectPtr>& objects,
                                               const std::string& key) {
  return setRelated(objects, key, true);
}

// Checks every object before storing anything, so a refused call leaves the relationship as it
// was. The kind must match too: setting a single object on a to-many relationship is an error.
OptionalError ManagedObject::setRelated(const std::vector<ManagedObjectPtr>& objects,
                                        const std::string& key, bool toMany) {
  const auto* relationship = entity_->relationship(key);
  if (!relationship || relationship->toMany != toMany) {
    return storeError(kValidationError, "\"" + key + "\" is not a to-" + (toMany ? "many" : "one") +
                                            " relationship of " + entity_->name());
  }
  auto context = context_.lock();
  std::vector<ObjectIDPtr> ids;
  for (const auto& object : objects) {
    if (!object || object->entityName() != relationship->destinationEntity ||
        object->managedObjectContext() != context) {
      return storeError(kValidationError, "The relationship \"" + key + "\" takes objects of " +
                                              relationship->destinationEntity +
                                              " from the same context");
    }
    ids.push_back(object->objectID());
  }
  {
    std::lock_guard lock(mutex_);
    // The list is replaced whole and not compared with the old one, so setting the same objects
    // again still counts as a change.
    relationships_[static_cast<std::size_t>(entity_->relationshipIndex(key))] = std::move(ids);
  }
  noteChange();
  return std::nullopt;
}

// Values are matched to their descriptions by position, so both vectors must be in the entity's
// order and no longer than its lists. The first gap found is the one reported, attributes before
// relationships.
OptionalError validateRow(const EntityDescription& entity, const std::vector<Value>& attributes,
                          const std::vector<std::vector<ObjectIDPtr>>& relationships) {
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const auto& attribute = entity.attributes()[i];
    if (!attribute.optional && attributes[i].isNull()) {
      return storeError(
          kValidationMissingMandatoryPropertyError,
          "The attribute \"" + attribute.name + "\" of " + entity.name() + " is required");
    }
  }
  for (std::size_t i = 0; i < relationships.size(); ++i) {
    const auto& relationship = entity.relationships()[i];
    // An empty list counts as missing, for to-one and to-many relationships alike.
    if (!relationship.optional && relationships[i].empty()) {
      return storeError(
          kValidationMissingMandatoryPropertyError,
          "The relationship \"" + relationship.name + "\" of " + entity.name() + " is required");
    }
  }
  return std::nullopt;
}

OptionalError ManagedObject::validateForInsert() const {
  std::lock_guard lock(mutex_);
  return validateRow(*entity_, attributes_, relationships_);
}

bool ManagedObject::matches(const Predicate& predicate) const {
  std::lock_guard lock(mutex_);
  // Runs under the lock, so the predicate must work from the attributes it is given and not call
  // back into this object.
  return predicate.matches(*entity_, attributes_);
}

RowSnapshot ManagedObject::snapshot() const {
  std::lock_guard lock(mutex_);
  // Both vectors are copied under one lock, so the snapshot cannot mix values from before and
  // after an assign().
  return RowSnapshot{id_, attributes_, relationships_};
}

// Reports a change even when the values equal the present ones. The snapshot's id is not compared
// with this object's.
void ManagedObject::restore(const RowSnapshot& snapshot) {
  assign(snapshot);
  noteChange();
}

// Takes the vectors over as they are, so they must have the entity's sizes and order, on which the
// indexed access elsewhere relies.
void ManagedObject::assign(RowSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  attributes_ = std::move(snapshot.attributes);
  relationships_ = std::move(snapshot.relationships);
}

void ManagedObject::noteChange() {
  // Without a context, after detach() or once it is gone, the change stays in the object and
  // nobody is told.
  if (auto context = context_.lock()) context->objectDidChange(shared_from_this());
}

std::string ManagedObject::description() const {
  // Comes before the lock because the entity's function receives this object and may call
  // valueForKey(), which takes the same mutex.
  if (entity_->describe) return entity_->describe(*this);
  std::string text = "<" + entity_->name() + ": " + id_->uriRepresentation() + "> {";
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    text += " " + entity_->attributes()[i].name + " = " + attributes_[i].description() + ";";
  }
  return text + " }";
}

}  // namespace platform::store
