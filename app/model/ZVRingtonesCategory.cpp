/*
 * Builds the class tables of two category models that share their fields. describe() lists the
 * common properties, and each modelClassInfo() adds its own name, factory and key paths. The key
 * paths alone decide what is read from JSON, so a property without one keeps its default.
 */
#include "app/model/ZVRingtonesCategory.h"

#include "platform/store/JsonAdapter.h"

using platform::store::ModelClass;
using platform::store::PropertyDescriptor;

ModelClass ZVRingtonesCategory::describe() {
  namespace property = platform::store::property;
  using C = ZVRingtonesCategory;
  ModelClass c;
  PropertyDescriptor ringtones = property::make("ringtones", &C::ringtones_);
  // Maps the array element by element; one bad ringtone fails the whole category.
  ringtones.jsonTransformer = platform::store::JsonAdapter::arrayTransformerWithModelClass(
      ZVZorvikRingtone::modelClassInfo());
  c.properties = {property::make("categoryName", &C::categoryName_),
                  property::make("categoryID", &C::categoryID_),
                  property::make("imageLink", &C::imageLink_), ringtones};
  c.shownTextKeys = {"categoryName"};
  return c;
}

const ModelClass& ZVRingtonesCategory::modelClassInfo() {
  static const ModelClass cls = [] {
    ModelClass c = describe();
    c.name = "ZVRingtonesCategory";
    c.create = [] { return std::make_shared<ZVRingtonesCategory>(); };
    // categoryID has no path here, so it stays nil even when the JSON has an "id".
    c.jsonKeyPathsByPropertyKey = {
        {{"categoryName", "name"}, {"imageLink", "image"}, {"ringtones", "ringtones"}}};
    return c;
  }();
  return cls;
}

const ModelClass& ZVGenresCategory::modelClassInfo() {
  static const ModelClass cls = [] {
    ModelClass c = describe();
    c.name = "ZVGenresCategory";
    c.create = [] { return std::make_shared<ZVGenresCategory>(); };
    // With no path for the ringtones, the list of a genre stays empty after mapping.
    c.jsonKeyPathsByPropertyKey = {
        {{"categoryName", "name"}, {"categoryID", "id"}, {"imageLink", "image"}}};
    return c;
  }();
  return cls;
}

// For example "name: Pop image: p.png ringtones: 1".
std::string ZVRingtonesCategory::description() const {
  return "name: " + categoryName_.value_or("(null)") + " image: " + imageLink_.value_or("(null)") +
         " ringtones: " + std::to_string(ringtones_.size());
}
