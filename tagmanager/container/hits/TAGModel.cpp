/*
 * Describes the hit store's data model as plain values, builds the store's model from them and
 * opens the store file with it. Two models exist, the current one and the previous one without
 * lastDispatchTime; a file of the previous one is copied hit by hit into a new file that takes its
 * place. A file that can be neither opened nor migrated is deleted and begun anew, unless it is
 * merely locked. The fetch requests for hits are built here too.
 */
#include "tagmanager/container/hits/TAGModel.h"

#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/store/StoreError.h"
#include "tagmanager/container/hits/TAGHit.h"

using platform::Error;
using platform::Value;
namespace store = platform::store;

namespace {

// The keys must match those entityWithDescription reads. There a missing "optional" counts as true
// and a missing "indexed" as false, so a misspelt key would change the model without an error.
Value attribute(const char* name, std::int64_t type, bool indexed, bool optional) {
  return Value::map({{"name", name},
                     {"attributeType", Value(type)},
                     {"indexed", indexed},
                     {"optional", optional}});
}

// Both models come from this one list and differ only in lastDispatchTime. Changing a shared
// attribute also changes the previous model, which must go on matching the old files it is there
// to open.
Value description(bool withLastDispatchTime) {
  Value::List properties{
      attribute(TAGHit::kDispatchURL, TAGModel::kAttributeTypeString, true, false),
      attribute(TAGHit::kTimestamp, TAGModel::kAttributeTypeDate, true, false),
      attribute(TAGHit::kDispatchTime, TAGModel::kAttributeTypeDate, true, true),
      attribute(TAGHit::kRetryCount, TAGModel::kAttributeTypeInteger16, false, true),
  };
  if (withLastDispatchTime) {
    properties.push_back(
        attribute(TAGHit::kLastDispatchTime, TAGModel::kAttributeTypeDate, true, true));
  }
  Value entity = Value::map({{"name", TAGHit::kEntityName},
                             {"managedObjectClassName", TAGHit::kEntityName},
                             {"properties", Value(std::move(properties))}});
  return Value::map({{"entities", Value::list({entity})}});
}

Error modelError(const std::string& what) {
  return store::storeError(store::kCoreDataError, "Invalid hit store model: " + what);
}

const store::DataModel& previousModel() {
  // Built on first use and kept for the life of the process. The description is fixed in the code,
  // so value() is taken without a check.
  static const store::DataModel model =
      TAGModel::modelWithDescription(TAGModel::previousModelDescription()).value();
  return model;
}

// Removes a store file with its journal files; true when the file is gone.
bool deleteStoreFile(const std::string& path) {
  // Results for the journal files are ignored, as they need not exist. They go along with the main
  // file because they belong to that database and not to a new one at the same path.
  for (const char* suffix : {"-wal", "-shm"}) (void)platform::FileIO::remove(path + suffix);
  auto removed = platform::FileIO::remove(path);
  auto there = platform::FileIO::exists(path);
  // If the check for the file fails, the file counts as still there.
  return removed && there && !*there;
}

platform::Result<std::shared_ptr<store::SqliteStore>> openStore(const store::DataModel& model,
                                                                const std::string& path) {
  store::StoreOptions options;
  // With automatic migration off, a file of another model fails to open with a version error,
  // which is what leads coordinatorWithURL to migrate it.
  options.automaticMigration = false;
  return store::SqliteStore::open(model, path, options);
}

// Copies every hit of the source store into the destination store, attribute by name.
bool copyHits(store::SqliteStore& source, std::shared_ptr<store::SqliteStore> destination) {
  // The source's own entity names the attributes, so only those the old file has are copied.
  // lastDispatchTime stays null in the copies, which makes them due at once.
  const auto* entity = source.model().entity(TAGHit::kEntityName);
  auto rows = source.fetch(*entity, nullptr);
  if (!rows) return false;
  auto context =
      store::ObjectContext::create(store::ConcurrencyType::Confinement, std::move(destination));
  for (const auto& row : rows.value()) {
    auto object = context->insertNewObject(TAGHit::kEntityName);
    if (!object) return false;
    // Values in a row stand in the order of the entity's attributes, so one index serves both.
    for (std::size_t i = 0; i < entity->attributes().size(); ++i) {
      if (auto error = (*object)->setValueForKey(row.attributes[i], entity->attributes()[i].name))
        return false;
    }
  }
  // Saving comes last and once, so a failure at an earlier row leaves none of the hits saved. save
  // returns an error or nothing, hence the negation.
  return !context->save();
}

}  // namespace

Value TAGModel::modelDescription() { return description(true); }

Value TAGModel::previousModelDescription() { return description(false); }

// Turns one entity's description into the store's form and stops at the first fault, with an error
// that names the attribute where it can.
platform::Result<store::EntityDescription> TAGModel::entityWithDescription(
    const Value& description) {
  const auto* name = description["name"].string();
  const auto* properties = description["properties"].asList();
  if (!name || !properties) return modelError("an entity needs a name and properties");
  std::vector<store::AttributeDescription> attributes;
  for (const auto& property : *properties) {
    const auto* attributeName = property["name"].string();
    if (!attributeName) return modelError("an attribute of " + *name + " has no name");
    store::AttributeType type;
    switch (property["attributeType"].intOr(0)) {
      case kAttributeTypeInteger16:
        type = store::AttributeType::Integer16;
        break;
      case kAttributeTypeString:
        type = store::AttributeType::String;
        break;
      case kAttributeTypeDate:
        type = store::AttributeType::Date;
        break;
      default:
        return modelError("attribute " + *attributeName + " has an unknown type");
    }
    attributes.emplace_back(*attributeName, type, property["optional"].boolOr(true),
                            property["indexed"].boolOr(false));
  }
  return store::EntityDescription(*name, std::move(attributes));
}

platform::Result<store::DataModel> TAGModel::modelWithDescription(const Value& description) {
  const auto* entities = description["entities"].asList();
  if (!entities) return modelError("no entities");
  std::vector<store::EntityDescription> built;
  for (const auto& entity : *entities) {
    auto made = entityWithDescription(entity);
    if (!made) return made.error();
    built.push_back(std::move(made.value()));
  }
  store::DataModel model(std::move(built));
  // Each entity was checked alone as it was built; this checks the model as a whole.
  if (auto error = model.validate()) return *error;
  return model;
}

const store::DataModel& TAGModel::model() {
  static const store::DataModel model = modelWithDescription(modelDescription()).value();
  return model;
}

// Returns the opened store, or null when the file is locked or even a fresh one cannot be opened.
std::shared_ptr<store::SqliteStore> TAGModel::coordinatorWithURL(const platform::URL& url) {
  std::string path = url.path();
  auto opened = openStore(model(), path);
  if (opened) return opened.value();
  // A file another process holds locked is in use, not damaged: it is kept for a later open.
  if (opened.error().code == store::kPersistentStoreTimeoutError) return nullptr;
  // Migration is tried only when the version is what did not match. Any other error skips it, so
  // the file is deleted below and the second open starts with an empty store.
  bool migrated = opened.error().code == store::kPersistentStoreIncompatibleVersionHashError &&
                  migrateToCurrentVersion(url);
  if (!migrated) deleteStoreFile(path);
  auto reopened = openStore(model(), path);
  if (!reopened) return nullptr;
  return reopened.value();
}

store::ObjectContextPtr TAGModel::contextWithURL(const platform::URL& url) {
  auto coordinator = coordinatorWithURL(url);
  if (!coordinator) return nullptr;
  return store::ObjectContext::create(store::ConcurrencyType::Confinement, std::move(coordinator),
                                      "TAGHit.context");
}

bool TAGModel::migrateToCurrentVersion(const platform::URL& url) {
  std::string path = url.path();
  // The copy is made in the temporary folder, so the old file stays untouched until every hit has
  // been copied.
  auto temporary = platform::Sandbox::file(platform::SandboxFolder::Tmp, kMigrationFileName);
  if (!temporary) return false;
  // An interrupted migration may have left a file here, and its hits would be mixed with those
  // copied now.
  deleteStoreFile(*temporary);
  {
    auto source = openStore(previousModel(), path);
    if (!source) return false;
    auto destination = openStore(model(), *temporary);
    if (!destination) return false;
    bool copied = copyHits(*source.value(), destination.value());
    // Both stores are closed, and the block ends, before their files are deleted or moved; an open
    // store would still be using them.
    source.value()->close();
    destination.value()->close();
    if (!copied) {
      deleteStoreFile(*temporary);
      return false;
    }
  }
  if (!deleteStoreFile(path)) return true;
  if (platform::FileIO::move(*temporary, path)) return true;
  return deleteStoreFile(*temporary);
}

// Sorted by the time of storing, ascending, so a limit keeps the oldest hits and leaves the newer
// ones for a later fetch.
store::FetchRequest TAGModel::requestHitsWithLimit(std::size_t limit) {
  return store::FetchRequest(TAGHit::kEntityName, nullptr, {{TAGHit::kTimestamp, true}}, limit);
}

store::FetchRequest TAGModel::requestHitsWithLimit(std::size_t limit,
                                                   platform::Date lastDispatchedBefore) {
  auto request = requestHitsWithLimit(limit);
  // Hits never tried have no date and need the null test, as a comparison alone would leave them
  // out. With a bound of 100, a hit last tried at 100 is fetched and one tried at 101 is not.
  request.predicate = store::Predicate::orPredicate(
      {store::Predicate::isNull(TAGHit::kLastDispatchTime),
       store::Predicate::lessOrEqual(TAGHit::kLastDispatchTime, lastDispatchedBefore)});
  return request;
}
