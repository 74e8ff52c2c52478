/*
 * Builds the store's data models in two steps: the description functions produce nested maps and
 * lists, and modelWithDescription turns such a value into entity and attribute objects. Reading is
 * lenient: a missing or mistyped field gets a default instead of an error, so a misspelled key in
 * a description goes unnoticed here.
 */
#include "analytics/ANLCoreDataUtil.h"

using platform::Value;
using platform::store::AttributeType;

namespace {

// Unscoped, so that the codes convert to the plain int that attribute() stores in the description.
enum AttributeTypeCode : int {
  kInteger64AttributeType = 300,
  kStringAttributeType = 700,
  kDateAttributeType = 900,
  kBinaryDataAttributeType = 1000,
  kTransformableAttributeType = 1800,
};

AttributeType attributeTypeForCode(std::int64_t code) {
  switch (code) {
    case kInteger64AttributeType:
      return AttributeType::Integer64;
    case kDateAttributeType:
      return AttributeType::Date;
    case kBinaryDataAttributeType:
      return AttributeType::Binary;
    case kTransformableAttributeType:
      return AttributeType::Transformable;
    // An unknown code becomes a string attribute, and so does a missing "attributeType", which
    // arrives here as 0.
    default:
      return AttributeType::String;
  }
}

Value attribute(const char* name, int type, bool indexed, bool optional) {
  Value description;
  description.set("name", name);
  description.set("attributeType", type);
  description.set("indexed", indexed);
  description.set("optional", optional);
  return description;
}

Value entity(const char* name, Value::List properties) {
  Value description;
  description.set("name", name);
  description.set("properties", std::move(properties));
  return description;
}

Value modelOf(Value::List entities) {
  Value description;
  description.set("entities", std::move(entities));
  return description;
}

}  // namespace

platform::store::DataModel ANLCoreDataUtil::model() {
  return modelWithDescription(modelDescription());
}

platform::store::DataModel ANLCoreDataUtil::oldModel() {
  return modelWithDescription(oldModelDescription());
}

Value ANLCoreDataUtil::modelDescription() {
  // One attribute holds the whole parameter map of a hit, so a new parameter needs no change of
  // the model.
  Value parameters = attribute("parameters", kTransformableAttributeType, false, true);
  parameters.set("attributeValueClassName", "NSDictionary");
  return modelOf(
      {entity("ANLHit", {attribute("timestamp", kDateAttributeType, true, true), parameters})});
}

// ANLDataStore opens its files with automatic migration off, so existing files are not converted
// when this description or the one above changes.
Value ANLCoreDataUtil::oldModelDescription() {
  return modelOf(
      {entity("ANLProperty", {attribute("name", kStringAttributeType, true, false),
                              attribute("string", kStringAttributeType, false, true),
                              attribute("number", kInteger64AttributeType, false, true),
                              attribute("anlVersion", kStringAttributeType, true, false)}),
       entity("ANLHit", {attribute("timestamp", kDateAttributeType, true, false),
                         attribute("parametersData", kBinaryDataAttributeType, false, false),
                         attribute("dispatchUrl", kStringAttributeType, true, false),
                         attribute("anlVersion", kStringAttributeType, true, false)})});
}

platform::store::DataModel ANLCoreDataUtil::modelWithDescription(const Value& description) {
  std::vector<platform::store::EntityDescription> entities;
  // Without a list under "entities" the model is built with no entities.
  if (const auto* list = description["entities"].asList())
    for (const Value& entity : *list) entities.push_back(entityWithDescription(entity));
  return platform::store::DataModel(std::move(entities));
}

platform::store::EntityDescription ANLCoreDataUtil::entityWithDescription(
    const Value& description) {
  std::vector<platform::store::AttributeDescription> attributes;
  if (const auto* list = description["properties"].asList()) {
    for (const Value& property : *list) {
      platform::store::AttributeDescription attribute;
      attribute.name = property["name"].stringOr("");
      attribute.type = attributeTypeForCode(property["attributeType"].intOr(0));
      // An attribute that doesn't say otherwise is optional and not indexed. The name falls back
      // to an empty string.
      attribute.optional = property["optional"].boolOr(true);
      attribute.indexed = property["indexed"].boolOr(false);
      attributes.push_back(std::move(attribute));
    }
  }
  return platform::store::EntityDescription(description["name"].stringOr(""),
                                            std::move(attributes));
}
