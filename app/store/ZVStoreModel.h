#pragma once

#include <cstdint>
#include <string>

#include "app/model/ZVParser.h"
#include "platform/foundation/Error.h"
#include "platform/store/DataModel.h"

namespace platform::store {
class Stack;
}

// The app's stored entities and the set-up of the process's store stack over them.
class ZVStoreModel {
 public:
  static constexpr const char* kRingtoneEntity = "ZVRingtoneManagedObject";
  static constexpr const char* kCollectionEntity = "ZVRingtonesCollectionManagedObject";
  static constexpr const char* kWallpapersCategoryEntity = "ZVWallpapersCategoryManagedObject";
  static constexpr const char* kWallpaperEntity = "ZVWallpaperManagedObject";
  // Stored attribute names that queries, sorts and merges use.
  static constexpr const char* kItemIDAttribute = "item_id";
  static constexpr const char* kCollectionIDAttribute = "collection_id";
  static constexpr const char* kCreationTimeStampAttribute = "creationTimeStamp";
  static constexpr const char* kLocalAudioFileNameAttribute = "localAudioFileName";
  static constexpr const char* kIsRingtoneDeletedAttribute = "isRingtoneDeleted";
  static constexpr const char* kCategoryIDAttribute = "category_id";
  static constexpr const char* kIsAccountRingtoneAttribute = "isAccountRingtone";
  static constexpr const char* kCreatedByAppAttribute = "createdByApp";
  static constexpr const char* kDislikedAttribute = "disliked";
  // The store's file name inside the folder the caller chooses.
  static constexpr const char* kStoreFileName = "Zorvik.sqlite";
  // The app's store holds the user's list (at most the 1000 ringtones the server is asked for)
  // and copies of the catalogue (collections, their ringtones, wallpaper categories and pages):
  // a few megabytes. Every list read from it costs memory in proportion, so it never grows past
  // this: the catalogue's copies, which can be fetched again, make room for the user's rows, and
  // a list that does not fit even then is not stored. A larger file gets rid of its copies when
  // opened, or is refused. The limit is Limits::current().store.storeBytes, taken by each open.
  // A read of one list brings at most Limits::current().lists.listedRows, first by its order:
  // far more than the app keeps, so that a store made elsewhere, of many small rows, costs no
  // more than that. A list from a server is taken only up to lists.items, no more than this, so
  // what was stored is read back whole.

  // The four entities of the catalogue and the user's list, and the upload records of the made
  // ringtones (ZVUploadRecords). Wallpaper and category rows stamp "creationTimeStamp" with milliseconds
  // since 1970 when they are inserted.
  static const platform::store::DataModel& dataModel();

  // Opens (creating or migrating) the store at path on platform::store::Stack::defaultStack().
  static platform::OptionalError setupAutoMigratingCoreDataStack(const std::string& path);
  // Sets the store at path up to be opened (created or migrated) at the first stack() call, so a
  // run that reads and writes nothing stored never opens it.
  static void setupAutoMigratingCoreDataStackWhenFirstUsed(const std::string& path);
  // The default stack, opening a store set up to be opened when first used. A failed open is
  // logged and kept in openError(), and not tried again: the stack stays without a store, as
  // after a failed set-up. Any thread.
  static platform::store::Stack& stack();
  // Why the last open of a store set up to be opened when first used failed.
  static platform::OptionalError openError();
  // Tears the default stack down (at termination) and forgets a store not yet opened.
  static void cleanUp();
};
