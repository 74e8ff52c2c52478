#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/store/DataModel.h"
#include "platform/store/ObjectID.h"

namespace platform::store {

class ObjectContext;
class Predicate;
class ManagedObject;
using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

// The state of one object as a context or the store hands it on: attribute values in the order
// of the entity's attributes, related ids in the order of its relationships.
struct RowSnapshot {
  ObjectIDPtr id;
  std::vector<Value> attributes;
  std::vector<std::vector<ObjectIDPtr>> relationships;
};

// A row of the entity lacks no required attribute or relationship; else the error that names it.
OptionalError validateRow(const EntityDescription& entity, const std::vector<Value>& attributes,
                          const std::vector<std::vector<ObjectIDPtr>>& relationships);

// One object of an entity, owned by one context. Values are read and written by attribute name;
// writes are checked against the attribute's type. Use an object on its context's queue; its
// values are guarded, so another context may take a snapshot of it meanwhile.
class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
 public:
  enum class State { Clean, Inserted, Updated, Deleted };

  const EntityDescription& entity() const { return *entity_; }
  const std::string& entityName() const { return entity_->name(); }
  const ObjectIDPtr& objectID() const { return id_; }
  // The owning context; null once the context is gone or the object was removed from it.
  std::shared_ptr<ObjectContext> managedObjectContext() const { return context_.lock(); }

  // Attribute value; null for an unset attribute or a name that is not an attribute.
  Value valueForKey(const std::string& key) const;
  // Sets an attribute after validateValue(); the object becomes updated when the value changed.
  OptionalError setValueForKey(const Value& value, const std::string& key);
  // Checks (and converts, e.g. 1 -> true for a Boolean attribute) a value for an attribute.
  OptionalError validateValue(Value& value, const std::string& key) const;

  // Relationships: related objects are looked up in this object's context.
  ManagedObjectPtr relatedObject(const std::string& key) const;
  std::vector<ManagedObjectPtr> relatedObjects(const std::string& key) const;
  std::vector<ObjectIDPtr> relatedObjectIDs(const std::string& key) const;
  // Related objects must be of the destination entity and live in this object's context.
  OptionalError setRelatedObject(const ManagedObjectPtr& object, const std::string& key);
  OptionalError setRelatedObjects(const std::vector<ManagedObjectPtr>& objects,
                                  const std::string& key);

  // Mandatory attributes and relationships are set.
  OptionalError validateForInsert() const;
  OptionalError validateForUpdate() const { return validateForInsert(); }

  State state() const { return state_.load(); }
  bool isInserted() const { return state() == State::Inserted; }
  bool isUpdated() const { return state() == State::Updated; }
  bool isDeleted() const { return state() == State::Deleted; }
  bool hasChanges() const { return state() != State::Clean; }

  // Whether the attributes match a predicate validated for this entity.
  bool matches(const Predicate& predicate) const;

  RowSnapshot snapshot() const;
  // Puts back values taken with snapshot() (the object stays changed in its context).
  void restore(const RowSnapshot& snapshot);

  // The entity's own text when it has one, else "<entity: uri> { key = value; ... }".
  std::string description() const;

  ManagedObject(std::shared_ptr<const DataModel> model, const EntityDescription* entity,
                ObjectIDPtr id, std::weak_ptr<ObjectContext> context);

 private:
  friend class ObjectContext;
  void setState(State state) { state_.store(state); }
  // Replaces all values without marking a change (fetch refresh, save from a child).
  void assign(RowSnapshot snapshot);
  void detach() { context_.reset(); }
  void noteChange();
  OptionalError setRelated(const std::vector<ManagedObjectPtr>& objects, const std::string& key,
                           bool toMany);

  std::shared_ptr<const DataModel> model_;
  const EntityDescription* entity_;
  ObjectIDPtr id_;
  std::weak_ptr<ObjectContext> context_;
  std::atomic<State> state_{State::Clean};
  // Guards attributes_ and relationships_: a child on another queue reads its parent's objects.
  mutable std::mutex mutex_;
  std::vector<Value> attributes_;
  std::vector<std::vector<ObjectIDPtr>> relationships_;
};

}  // namespace platform::store
