#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"
#include "tools/devserver/CatalogueRecords.h"
#include "tools/devserver/SqliteDatabase.h"

namespace devserver {

// Reads and changes the catalogue and the users' ringtone lists. Thread-safe (the database
// serialises its calls). Failures of the database come back as errors, never thrown.
class CatalogueStore {
 public:
  explicit CatalogueStore(std::shared_ptr<SqliteDatabase> db) : db_(std::move(db)) {}

  // True when the catalogue has not been made yet.
  platform::Result<bool> isEmpty();

  platform::Result<std::vector<RingtoneRecord>> topRingtones(std::int64_t offset,
                                                             std::int64_t limit);
  // Matches the words of the text against titles and artists, case-insensitively.
  platform::Result<std::vector<RingtoneRecord>> searchRingtones(const std::string& text,
                                                                std::int64_t offset,
                                                                std::int64_t limit);
  // Other ringtones of the same artist first, then of the same genre.
  platform::Result<std::vector<RingtoneRecord>> similarRingtones(const std::string& artist,
                                                                 const std::string& title,
                                                                 std::int64_t limit);
  platform::Result<std::optional<RingtoneRecord>> ringtone(std::int64_t id);
  platform::OptionalError setFileSize(std::int64_t ringtoneId, std::int64_t size);

  platform::Result<std::vector<std::string>> genres(std::int64_t offset, std::int64_t limit);
  platform::Result<std::vector<RingtoneRecord>> genreRingtones(const std::string& genre,
                                                               std::int64_t offset,
                                                               std::int64_t limit);

  // Newest release first; with `safeOnly` collections marked unsafe are left out.
  platform::Result<std::vector<CollectionRecord>> collections(std::int64_t offset,
                                                              std::int64_t limit, bool safeOnly);
  platform::Result<std::vector<CategoryRecord>> categories();
  platform::Result<std::optional<CategoryRecord>> category(std::int64_t id);
  platform::Result<std::vector<WallpaperRecord>> wallpapers(std::int64_t categoryId,
                                                            std::int64_t offset,
                                                            std::int64_t limit);

  platform::Result<std::vector<GifRecord>> trendingGifs(std::int64_t offset, std::int64_t limit);
  platform::Result<std::vector<GifRecord>> searchGifs(const std::string& text, std::int64_t offset,
                                                      std::int64_t limit);
  platform::Result<std::optional<GifRecord>> gif(const std::string& id);

  // The user's list, most recently added first.
  platform::Result<std::vector<RingtoneRecord>> userRingtones(std::int64_t userId,
                                                              std::int64_t offset,
                                                              std::int64_t limit);
  // Answers false when no such ringtone exists. Adding twice keeps one entry.
  platform::Result<bool> addUserRingtone(std::int64_t userId, std::int64_t ringtoneId);
  // Answers false when the ringtone was not in the user's list.
  platform::Result<bool> removeUserRingtone(std::int64_t userId, std::int64_t ringtoneId);
  // Stores a ringtone made on a device and puts it in the user's list.
  platform::Result<RingtoneRecord> addUploadedRingtone(std::int64_t userId,
                                                       const UploadedRingtone& upload);
  // Undoes addUploadedRingtone when its file could not be stored.
  platform::OptionalError removeUploadedRingtone(std::int64_t ringtoneId);
  platform::OptionalError linkGif(std::int64_t userId, std::int64_t ringtoneId,
                                  const std::string& gifId);

  enum class Table { Ringtones, Collections, Categories, Wallpapers };
  platform::Result<bool> exists(Table table, std::int64_t id);

  SqliteDatabase& database() { return *db_; }

 private:
  platform::Result<std::vector<RingtoneRecord>> ringtones(const std::string& where,
                                                          const std::vector<SqlValue>& params);
  std::shared_ptr<SqliteDatabase> db_;
};

}  // namespace devserver
