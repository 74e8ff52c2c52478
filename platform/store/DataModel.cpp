/*
 * Looks up the parts of a store's declared model and checks both the model and values meant for
 * its attributes. validate() stops at the first error; it sends names through isPlainIdentifier
 * and defaults through coerceAttributeValue, which also serves callers with values of their own.
 * Lookups are linear scans by name, and the attribute and relationship ones build on index
 * functions that give -1 for an unknown name. Returned pointers refer into the vectors of the
 * model or entity, so they must not outlive it or its reassignment.
 */
#include "platform/store/DataModel.h"

#include <cmath>
#include <limits>
#include <set>

#include "platform/store/StoreError.h"

namespace platform::store {

EntityDescription::EntityDescription(std::string name, std::vector<AttributeDescription> attributes,
                                     std::vector<RelationshipDescription> relationships,
                                     std::vector<FetchedPropertyDescription> fetchedProperties)
    : name_(std::move(name)),
      attributes_(std::move(attributes)),
      relationships_(std::move(relationships)),
      fetchedProperties_(std::move(fetchedProperties)) {}

// In a validated model the order of these tests does not matter, since a name is unique across all
// three kinds. Otherwise an attribute hides a relationship of the same name, and both hide a
// fetched property.
PropertyKind EntityDescription::kindOfProperty(const std::string& name) const {
  if (attributeIndex(name) >= 0) return PropertyKind::Attribute;
  if (relationshipIndex(name) >= 0) return PropertyKind::Relationship;
  for (const auto& fetched : fetchedProperties_) {
    if (fetched.name == name) return PropertyKind::FetchedProperty;
  }
  return PropertyKind::None;
}

int EntityDescription::attributeIndex(const std::string& name) const {
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    if (attributes_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

int EntityDescription::relationshipIndex(const std::string& name) const {
  for (std::size_t i = 0; i < relationships_.size(); ++i) {
    if (relationships_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

const AttributeDescription* EntityDescription::attribute(const std::string& name) const {
  int i = attributeIndex(name);
  return i < 0 ? nullptr : &attributes_[static_cast<std::size_t>(i)];
}

const RelationshipDescription* EntityDescription::relationship(const std::string& name) const {
  int i = relationshipIndex(name);
  return i < 0 ? nullptr : &relationships_[static_cast<std::size_t>(i)];
}

const EntityDescription* DataModel::entity(const std::string& name) const {
  for (const auto& e : entities_) {
    if (e.name() == name) return &e;
  }
  return nullptr;
}

bool isPlainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  // With start position 0, rfind can match only at the front, which makes this a prefix test:
  // "zv_x" is refused, "my_zv_x" is not.
  if (name.rfind("zv_", 0) == 0 || name.rfind("sqlite_", 0) == 0) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // The ranges are spelled out so that the locale has no influence and bytes outside ASCII fail.
    // A digit fails only in first place: "a1" passes, "1a" does not.
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

OptionalError DataModel::validate() const {
  std::set<std::string> entityNames;
  // Entity names are settled for the whole model first, so the destination lookups below can rely
  // on a name standing for one entity. insert().second is false for a name already seen.
  for (const auto& e : entities_) {
    if (!isPlainIdentifier(e.name()) || !entityNames.insert(e.name()).second) {
      return storeError(kCoreDataError, "Invalid or repeated entity name \"" + e.name() + "\"");
    }
  }
  for (const auto& e : entities_) {
    // One set serves all three kinds of property, so an attribute and a relationship of one entity
    // cannot share a name. It is new for each entity, so two entities may both have a "title".
    std::set<std::string> names;
    auto check = [&](const std::string& name) -> OptionalError {
      if (!isPlainIdentifier(name) || !names.insert(name).second) {
        return storeError(kCoreDataError, "Invalid or repeated property name \"" + name +
                                              "\" in entity \"" + e.name() + "\"");
      }
      return std::nullopt;
    };
    for (const auto& a : e.attributes()) {
      if (auto error = check(a.name)) return error;
      // Only the check matters here: the converted value is dropped and the model keeps the
      // default as declared. An Integer16 default of 40000 fails, while a null default passes even
      // if the attribute is not optional.
      auto coerced = coerceAttributeValue(a, a.defaultValue);
      if (!coerced) return coerced.error();
    }
    for (const auto& r : e.relationships()) {
      if (auto error = check(r.name)) return error;
      // Searches the whole model, so an entity may refer to itself or to one declared after it.
      if (!entity(r.destinationEntity)) {
        return storeError(kCoreDataError, "Relationship \"" + r.name +
                                              "\" names the unknown entity \"" +
                                              r.destinationEntity + "\"");
      }
    }
    for (const auto& f : e.fetchedProperties()) {
      if (auto error = check(f.name)) return error;
    }
  }
  return std::nullopt;
}

namespace {

Error typeMismatch(const AttributeDescription& attribute, const Value& value) {
  return storeError(kValidationError, "The value " + value.description() +
                                          " does not fit the attribute \"" + attribute.name +
                                          "\" of type " + attributeTypeName(attribute.type));
}

// Takes integers, bools and doubles without a fraction, with both limits inclusive. For an
// Integer16, 3.0 becomes 3, 3.5 is a type mismatch, and 70000 is above 32767 and so too large.
Result<Value> integerInRange(const AttributeDescription& attribute, const Value& value,
                             std::int64_t low, std::int64_t high) {
  std::optional<std::int64_t> integer;
  if (value.isInteger() || value.isBool()) {
    integer = value.integer();
  } else if (value.isDouble()) {
    double d = *value.number();
    // Casting a double outside the int64 range, about 9.223e18 either way, is undefined behaviour,
    // so the bounds stay just inside it; isfinite drops NaN and the infinities. A double of 1e19
    // therefore ends as a type mismatch and not as too large.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) {
      integer = static_cast<std::int64_t>(d);
    }
  }
  if (!integer) return typeMismatch(attribute, value);
  if (*integer > high) {
    return storeError(kValidationNumberTooLargeError,
                      "The value is too large for the attribute \"" + attribute.name + "\"");
  }
  if (*integer < low) {
    return storeError(kValidationNumberTooSmallError,
                      "The value is too small for the attribute \"" + attribute.name + "\"");
  }
  return Value(*integer);
}

}  // namespace

Result<Value> coerceAttributeValue(const AttributeDescription& attribute, const Value& value) {
  // Null passes for every type and whatever the optional flag says, so success here does not mean
  // that a required attribute has a value.
  if (value.isNull()) return Value();
  switch (attribute.type) {
    case AttributeType::Integer16:
      return integerInRange(attribute, value, std::numeric_limits<std::int16_t>::min(),
                            std::numeric_limits<std::int16_t>::max());
    case AttributeType::Integer32:
      return integerInRange(attribute, value, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max());
    case AttributeType::Integer64:
      return integerInRange(attribute, value, std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max());
    case AttributeType::Double:
      if (!value.isNumber()) return typeMismatch(attribute, value);
      return Value(*value.number());
    case AttributeType::Boolean:
      if (!value.isNumber()) return typeMismatch(attribute, value);
      return Value(*value.boolean());
    case AttributeType::String:
      if (!value.isString()) return typeMismatch(attribute, value);
      return value;
    case AttributeType::Date:
      if (!value.isDate()) return typeMismatch(attribute, value);
      return value;
    case AttributeType::Binary:
      if (!value.isData()) return typeMismatch(attribute, value);
      return value;
    case AttributeType::Transformable:
      return value;
  }
  // Each declared type returns inside the switch, so only an enum value outside the declared ones
  // gets here.
  return typeMismatch(attribute, value);
}

// The names end up in the typeMismatch() message and are not always the enumerator's: String gives
// "TEXT" and Binary gives "BLOB". They are string literals, so callers never free them.
const char* attributeTypeName(AttributeType type) {
  switch (type) {
    case AttributeType::Integer16:
      return "INTEGER16";
    case AttributeType::Integer32:
      return "INTEGER32";
    case AttributeType::Integer64:
      return "INTEGER64";
    case AttributeType::Double:
      return "DOUBLE";
    case AttributeType::Boolean:
      return "BOOLEAN";
    case AttributeType::String:
      return "TEXT";
    case AttributeType::Date:
      return "DATE";
    case AttributeType::Binary:
      return "BLOB";
    case AttributeType::Transformable:
      return "TRANSFORMABLE";
  }
  return "BLOB";
}

}  // namespace platform::store
