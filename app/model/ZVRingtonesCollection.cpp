/*
 * Describes a ringtone collection to the JSON adapter and to the store, and passes its id on to
 * its ringtones. One table serves both sides, with separate name maps for the JSON keys and the
 * stored columns. The ringtones property has a handwritten descriptor, and its transformer calls
 * ZVParser, so a bad list becomes nil instead of failing the collection. After mapping,
 * updateRingtonesCollectionID() has to be called for the ringtones to carry the collection's id.
 */
#include "app/model/ZVRingtonesCollection.h"

#include "app/model/ModelTransformers.h"
#include "app/model/ZVParser.h"

using platform::store::BlockValueTransformer;
using platform::store::ModelClass;
using platform::store::ModelList;
using platform::store::ModelObject;
using platform::store::PropertyDescriptor;
using platform::store::PropertyValue;

namespace {

// The ringtones property as nil or a list (a nil list stays distinguishable from an empty one).
PropertyDescriptor ringtonesProperty() {
  PropertyDescriptor d;
  d.key = "ringtones";
  d.propertyClass = platform::store::PropertyClass::ModelList;
  d.modelClass = &ZVZorvikRingtone::modelClassInfo();
  d.get = [](const ModelObject& object) {
    // The cast is unchecked: the descriptor must only be used with a ZVRingtonesCollection.
    const auto& list = static_cast<const ZVRingtonesCollection&>(object).ringtones();
    if (!list) return PropertyValue();
    // Copies the pointers into a list of the base type; the ringtones themselves are shared with
    // the collection.
    return PropertyValue(ModelList(list->begin(), list->end()));
  };
  d.set = [](ModelObject& object, const PropertyValue& value) -> platform::OptionalError {
    auto& collection = static_cast<ZVRingtonesCollection&>(object);
    if (value.isNull()) {
      collection.setRingtones(std::nullopt);
      return std::nullopt;
    }
    std::vector<ZVZorvikRingtonePtr> ringtones;
    if (value.models()) {
      for (const auto& model : *value.models()) {
        // Gives null for a model of another class, and such a model is left out of the new list.
        auto ringtone = std::dynamic_pointer_cast<ZVZorvikRingtone>(model);
        if (ringtone) ringtones.push_back(std::move(ringtone));
      }
    }
    // The sizes differ if something was left out: three models of which one is not a ringtone give
    // 2 against 3. The error is returned before the setter runs, so the collection keeps its
    // earlier ringtones.
    if (!value.models() || ringtones.size() != value.models()->size()) {
      return platform::store::modelError(platform::store::kModelErrorWrongValueKind,
                                         "ringtones must be a list of ringtones");
    }
    collection.setRingtones(std::move(ringtones));
    return std::nullopt;
  };
  d.jsonTransformer = ZVRingtonesCollection::ringtonesJSONTransformer();
  return d;
}

}  // namespace

const ModelClass& ZVRingtonesCollection::modelClassInfo() {
  static const ModelClass cls = [] {
    namespace property = platform::store::property;
    using C = ZVRingtonesCollection;
    ModelClass c;
    c.name = "ZVRingtonesCollection";
    c.create = [] { return std::make_shared<C>(); };
    PropertyDescriptor releaseDate = property::make("releaseDate", &C::releaseDate_);
    // A date that does not fit the format leaves releaseDate nil and the collection still maps.
    releaseDate.jsonTransformer = releaseDateJSONTransformer();
    c.properties = {
        property::make("collectionID", &C::collectionID_),
        property::make("eventID", &C::eventID_),
        releaseDate,
        property::make("name", &C::name_),
        property::make("collectionDescription", &C::description_),
        property::make("userID", &C::userID_),
        property::make("ringtonesCount", &C::ringtonesCount_),
        property::make("icon", &C::icon_),
        ringtonesProperty(),
        property::make("isNew", &C::isNew_),
    };
    c.shownTextKeys = {"name", "collectionDescription"};
    // isNew has no JSON path, so it is nil in a freshly mapped collection; its value can come from
    // the store or the setter.
    c.jsonKeyPathsByPropertyKey = {{{"collectionID", "collection_id"},
                                    {"eventID", "event_id"},
                                    {"releaseDate", "release_date"},
                                    {"name", "name"},
                                    {"collectionDescription", "description"},
                                    {"userID", "user"},
                                    {"ringtonesCount", "ringtones_count"},
                                    {"icon", "icon"},
                                    {"ringtones", "ringtones"}}};
    // Some columns are named differently from the JSON keys: "description" is stored as
    // "collection_description" and "user" as "user_id". A renamed property must be changed in both
    // maps and in the list above.
    c.managedObject = platform::store::ManagedObjectMapping(
        "ZVRingtonesCollectionManagedObject", {{"collectionID", "collection_id"},
                                               {"eventID", "event_id"},
                                               {"releaseDate", "release_date"},
                                               {"name", "name"},
                                               {"collectionDescription", "collection_description"},
                                               {"userID", "user_id"},
                                               {"ringtonesCount", "ringtones_count"},
                                               {"icon", "icon"},
                                               {"isNew", "isNew"}});
    return c;
  }();
  return cls;
}

std::unique_ptr<platform::DateFormatter> ZVRingtonesCollection::dateFormatter() {
  return model_transformers::posixDateFormatter("yyyy-MM-dd HH:mm:ss");
}

platform::store::ValueTransformerPtr ZVRingtonesCollection::releaseDateJSONTransformer() {
  return model_transformers::dateTransformer(&ZVRingtonesCollection::dateFormatter);
}

platform::store::ValueTransformerPtr ZVRingtonesCollection::ringtonesJSONTransformer() {
  return BlockValueTransformer::transformerUsingForwardBlock(
      [](const PropertyValue& value, bool*, platform::OptionalError*) {
        // With no JSON value there is nothing to map, and the property becomes nil.
        if (!value.value()) return PropertyValue();
        auto models = ZVParser::translateCollectionFromJSON(*value.value(),
                                                            ZVZorvikRingtone::modelClassInfo());
        // A value that is not a list, a list over the limit or an element that does not map all
        // end as nil. Neither the success flag nor the error is set, so the adapter goes on with
        // the other properties. An empty array gives an empty list, not nil.
        return models ? PropertyValue(*models) : PropertyValue();
      },
      [](const PropertyValue& value, bool*, platform::OptionalError*) { return value; });
}

// Changes the ringtone objects in place, so everyone sharing them sees the new id. Call it again
// after setCollectionID() or setRingtones(), as neither does this itself. With collection id 3,
// both ringtones of a two-item list get 3; an unset id is passed on as unset.
void ZVRingtonesCollection::updateRingtonesCollectionID() {
  if (!ringtones_) return;
  for (const auto& ringtone : *ringtones_) {
    ringtone->setCollectionID(collectionID_);
    ringtone->setIsCollectionRingtone(true);
  }
}
