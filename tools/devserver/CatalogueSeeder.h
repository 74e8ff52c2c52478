#pragma once

#include "platform/foundation/Error.h"

namespace devserver {

class SqliteDatabase;

// Makes up the development catalogue: about 60 ringtones with invented titles and artists,
// collections, wallpaper categories with wallpapers, and GIF entries. Deterministic, so every
// fresh data folder holds the same catalogue. Runs in one transaction.
class CatalogueSeeder {
 public:
  static constexpr int kRingtoneCount = 60;
  static constexpr int kCollectionCount = 6;
  static constexpr int kCategoryCount = 5;
  static constexpr int kWallpapersPerCategory = 30;
  static constexpr int kGifCount = 24;

  static platform::OptionalError seed(SqliteDatabase& db);
};

}  // namespace devserver
