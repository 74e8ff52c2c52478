#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform::store {

// Attribute types a store column can hold. Transformable attributes hold any Value, written in
// the closed byte format of ValueCoder.
enum class AttributeType {
  Integer16,
  Integer32,
  Integer64,
  Double,
  Boolean,
  String,
  Date,
  Binary,
  Transformable,
};

struct AttributeDescription {
  AttributeDescription() = default;
  AttributeDescription(std::string name, AttributeType type, bool optional = true,
                       bool indexed = false, Value defaultValue = {})
      : name(std::move(name)),
        type(type),
        optional(optional),
        indexed(indexed),
        defaultValue(std::move(defaultValue)) {}

  std::string name;
  AttributeType type = AttributeType::String;
  bool optional = true;
  bool indexed = false;
  // Given to new objects and to existing rows when a migration adds the column.
  Value defaultValue;
};

struct RelationshipDescription {
  RelationshipDescription() = default;
  RelationshipDescription(std::string name, std::string destinationEntity, bool toMany = false,
                          bool ordered = false, bool optional = true)
      : name(std::move(name)),
        destinationEntity(std::move(destinationEntity)),
        toMany(toMany),
        ordered(ordered),
        optional(optional) {}

  std::string name;
  std::string destinationEntity;
  bool toMany = false;
  bool ordered = false;
  bool optional = true;
};

// A read-only property computed from a fetch; declared for completeness, never stored.
struct FetchedPropertyDescription {
  std::string name;
  std::string destinationEntity;
};

enum class PropertyKind { None, Attribute, Relationship, FetchedProperty };

class ManagedObject;

class EntityDescription {
 public:
  EntityDescription() = default;
  EntityDescription(std::string name, std::vector<AttributeDescription> attributes,
                    std::vector<RelationshipDescription> relationships = {},
                    std::vector<FetchedPropertyDescription> fetchedProperties = {});

  const std::string& name() const { return name_; }
  const std::vector<AttributeDescription>& attributes() const { return attributes_; }
  const std::vector<RelationshipDescription>& relationships() const { return relationships_; }
  const std::vector<FetchedPropertyDescription>& fetchedProperties() const {
    return fetchedProperties_;
  }

  // Runs on every object inserted into a context, after the defaults are set (e.g. to stamp a
  // creation time).
  std::function<void(ManagedObject&)> awakeFromInsert;
  // The text of an object's description(), when the entity has its own.
  std::function<std::string(const ManagedObject&)> describe;

  PropertyKind kindOfProperty(const std::string& name) const;
  // Index into attributes() / relationships(), or -1.
  int attributeIndex(const std::string& name) const;
  int relationshipIndex(const std::string& name) const;
  const AttributeDescription* attribute(const std::string& name) const;
  const RelationshipDescription* relationship(const std::string& name) const;

 private:
  std::string name_;
  std::vector<AttributeDescription> attributes_;
  std::vector<RelationshipDescription> relationships_;
  std::vector<FetchedPropertyDescription> fetchedProperties_;
};

// The declared model of a store: its entities. Names become SQL identifiers, so validate()
// accepts only plain identifiers.
class DataModel {
 public:
  DataModel() = default;
  explicit DataModel(std::vector<EntityDescription> entities) : entities_(std::move(entities)) {}

  const std::vector<EntityDescription>& entities() const { return entities_; }
  const EntityDescription* entity(const std::string& name) const;

  // Names are identifiers, unique, not reserved; relationship destinations exist; defaults fit
  // their attribute types.
  OptionalError validate() const;

 private:
  std::vector<EntityDescription> entities_;
};

// Checks a value against an attribute type and answers it in the stored kind (integers for the
// integer types, bool for Boolean, ...). Null passes. A value of the wrong kind or out of range
// answers a validation error.
Result<Value> coerceAttributeValue(const AttributeDescription& attribute, const Value& value);

// True for [A-Za-z_][A-Za-z0-9_]* not starting with the store's reserved prefixes.
bool isPlainIdentifier(const std::string& name);

const char* attributeTypeName(AttributeType type);

}  // namespace platform::store
