#pragma once

#include <string>

#include "platform/foundation/Error.h"
#include "platform/store/DataModel.h"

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

  // The four entities. Wallpaper and category rows stamp "creationTimeStamp" with milliseconds
  // since 1970 when they are inserted.
  static const platform::store::DataModel& dataModel();

  // Opens (creating or migrating) the store at path on platform::store::Stack::defaultStack().
  static platform::OptionalError setupAutoMigratingCoreDataStack(const std::string& path);
  // Tears the default stack down (at termination).
  static void cleanUp();
};
