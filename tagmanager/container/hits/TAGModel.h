#pragma once

// The hit store's object model, built in code from a description, and the opening of its file
// with the one schema migration (from the model without `lastDispatchTime`).
//
// A model description is a map: "entities" -> list of entity descriptions; an entity description
// has "name", "managedObjectClassName" and "properties", a list of attribute descriptions with
// "name", "attributeType" (700 string, 900 date, 100 16-bit integer), "indexed" and "optional".

#include <cstddef>
#include <memory>

#include "platform/foundation/Date.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/store/DataModel.h"
#include "platform/store/ObjectContext.h"
#include "platform/store/SqliteStore.h"

class TAGModel {
 public:
  static constexpr std::int64_t kAttributeTypeInteger16 = 100;
  static constexpr std::int64_t kAttributeTypeString = 700;
  static constexpr std::int64_t kAttributeTypeDate = 900;
  // File name of the store a migration writes first, in the app's temporary folder.
  static constexpr const char* kMigrationFileName = "migration-temp.sql";

  static platform::Value modelDescription();
  static platform::Value previousModelDescription();
  // An unknown attribute type code or a description of the wrong shape is an error.
  static platform::Result<platform::store::EntityDescription> entityWithDescription(
      const platform::Value& description);
  static platform::Result<platform::store::DataModel> modelWithDescription(
      const platform::Value& description);
  static const platform::store::DataModel& model();

  // The store at the URL, opened for the current model. A file of the previous model is
  // migrated in place; a file another process holds locked is left as it is (null); a file that
  // cannot be opened otherwise, or not migrated, is deleted and replaced by an empty store. Null
  // when even that cannot be opened.
  static std::shared_ptr<platform::store::SqliteStore> coordinatorWithURL(const platform::URL& url);
  // A context for the hit thread on that store; null when there is no store.
  static platform::store::ObjectContextPtr contextWithURL(const platform::URL& url);
  // Brings a file of the previous model up to the current one, through a temporary store that is
  // then copied over it. False when the file is not a store of the previous model or the
  // temporary store cannot be written.
  static bool migrateToCurrentVersion(const platform::URL& url);

  // All hits, oldest stored first, unsaved changes included; a limit of 0 means no limit.
  static platform::store::FetchRequest requestHitsWithLimit(std::size_t limit);
  // The same, only hits never attempted or last attempted at or before the date.
  static platform::store::FetchRequest requestHitsWithLimit(std::size_t limit,
                                                            platform::Date lastDispatchedBefore);
};
