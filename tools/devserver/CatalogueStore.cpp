/*
 * Turns catalogue requests into SQL and rows back into records. Ringtone lists share one SELECT,
 * to which each query adds its own joins, filter and order, while most other reads pass through a
 * common query-and-convert helper. Caller values are bound as parameters, and only fixed text is
 * joined into the statements. A database failure travels up as an error result, separate from an
 * empty list or an absent record. Writes that touch two tables run in one transaction.
 */
#include "tools/devserver/CatalogueStore.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/foundation/Clock.h"

namespace devserver {

namespace {

// The order is a contract with ringtoneFromRow, which reads by position. The "r." prefix means
// that each query must name the ringtones table r.
constexpr const char* kRingtoneColumns =
    "r.id, r.song_id, r.title, r.artist, r.genre, r.duration, r.filesize, r.uploaded_by";

RingtoneRecord ringtoneFromRow(const SqliteDatabase::Row& row) {
  RingtoneRecord r;
  r.id = row.integer(0);
  r.songId = row.integer(1);
  r.title = row.text(2);
  r.artist = row.text(3);
  r.genre = row.text(4);
  r.duration = row.real(5);
  r.filesize = row.integer(6);
  // Only the presence of an uploader matters here; the user's id does not reach the record.
  r.uploaded = !row.isNull(7);
  return r;
}

// Reads by position, so each GIF query must select id, title, import_datetime, width and height in
// this order.
GifRecord gifFromRow(const SqlRow& row) {
  return GifRecord{row.text(0), row.text(1), row.text(2), static_cast<int>(row.integer(3)),
                   static_cast<int>(row.integer(4))};
}

// A LIKE pattern that matches the text literally ("%" and "_" lose their meaning).
std::string likePattern(const std::string& text) {
  // The outer "%" signs let the text match anywhere in the column. "50%" becomes "%50\%%", where
  // the middle sign is literal.
  std::string out = "%";
  for (char c : text) {
    // The backslash is escaped too, as the queries name it as their ESCAPE character.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

// Splits at white space and keeps the first eight words, which bounds the conditions and
// parameters a search can add. Blank text gives an empty list.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word && out.size() < 8) out.push_back(word);
  return out;
}

double secondsNow() { return platform::Clock::current()->now().timeIntervalSince1970(); }

// Runs a query and converts every row.
template <class Convert>
auto selectAll(SqliteDatabase& db, const std::string& sql, const std::vector<SqlValue>& params,
               Convert convert)
    -> platform::Result<std::vector<decltype(convert(std::declval<const SqlRow&>()))>> {
  auto rows = db.query(sql, params);
  if (!rows) return rows.error();
  std::vector<decltype(convert(std::declval<const SqlRow&>()))> out;
  for (auto& row : *rows) out.push_back(convert(row));
  return out;
}

// Narrows a list to its first item. An error passes through, while an empty list becomes a success
// without a value, so callers can tell "not found" from "failed".
template <class T>
platform::Result<std::optional<T>> firstOf(platform::Result<std::vector<T>> list) {
  if (!list) return list.error();
  if (list->empty()) return std::optional<T>{};
  return std::optional<T>{std::move(list->front())};
}

CategoryRecord categoryFromRow(const SqlRow& row) { return {row.integer(0), row.text(1)}; }

}  // namespace

// Uploads are not counted, so a database that holds nothing but users' own ringtones still reports
// an empty catalogue.
platform::Result<bool> CatalogueStore::isEmpty() {
  auto rows = db_->query("SELECT COUNT(*) FROM ringtones WHERE uploaded_by IS NULL");
  if (!rows) return rows.error();
  return rows->empty() || rows->front().integer(0) == 0;
}

// `tail` follows the FROM clause directly, so it may begin with a JOIN as well as a WHERE. It
// becomes part of the statement, so values from a request belong in `params`. On an error the rows
// gathered so far are dropped.
platform::Result<std::vector<RingtoneRecord>> CatalogueStore::ringtones(
    const std::string& tail, const std::vector<SqlValue>& params) {
  std::vector<RingtoneRecord> out;
  if (auto error =
          db_->each(std::string("SELECT ") + kRingtoneColumns + " FROM ringtones r " + tail, params,
                    [&](const auto& row) { out.push_back(ringtoneFromRow(row)); }))
    return *error;
  return out;
}

platform::Result<std::vector<RingtoneRecord>> CatalogueStore::topRingtones(std::int64_t offset,
                                                                           std::int64_t limit) {
  // The parameters follow the placeholders, limit before offset, which is the reverse of the
  // method's own arguments. The other paged queries do the same.
  return ringtones("WHERE r.chart_rank IS NOT NULL ORDER BY r.chart_rank LIMIT ? OFFSET ?",
                   {limit, offset});
}

platform::Result<std::vector<RingtoneRecord>> CatalogueStore::searchRingtones(
    const std::string& text, std::int64_t offset, std::int64_t limit) {
  auto parts = words(text);
  // Without this a blank search would have no word conditions and would list the whole catalogue.
  if (parts.empty()) return std::vector<RingtoneRecord>{};
  std::string where = "WHERE r.uploaded_by IS NULL";
  std::vector<SqlValue> params;
  // Each word must appear in the title or the artist, but different words may match different
  // columns: "pell river" finds a "River" title by an artist named Pell. The pattern is added
  // twice, once for each placeholder.
  for (auto& word : parts) {
    where += " AND (r.title LIKE ? ESCAPE '\\' OR r.artist LIKE ? ESCAPE '\\')";
    params.emplace_back(likePattern(word));
    params.emplace_back(likePattern(word));
  }
  // These come last because LIMIT and OFFSET are the final placeholders, after two for each word.
  params.emplace_back(limit);
  params.emplace_back(offset);
  return ringtones(where + " ORDER BY r.title, r.id LIMIT ? OFFSET ?", params);
}

platform::Result<std::vector<RingtoneRecord>> CatalogueStore::similarRingtones(
    const std::string& artist, const std::string& title, std::int64_t limit) {
  // The genre of the named ringtone, when the catalogue knows it.
  std::string genre;
  // A match on either the artist or the title is enough to supply a genre. With no match the genre
  // stays empty and the query below still runs.
  auto genreRows = db_->query(
      "SELECT genre FROM ringtones WHERE uploaded_by IS NULL AND (artist = ? COLLATE NOCASE OR "
      "title = ? COLLATE NOCASE) LIMIT 1",
      {artist, title});
  if (!genreRows) return genreRows.error();
  if (!genreRows->empty()) genre = genreRows->front().text(0);
  // Leaves out the named ringtone itself, which needs both title and artist to match. The
  // comparison in ORDER BY yields 1 or 0, so DESC puts the same artist ahead of ringtones that
  // share just the genre; chart rank then orders each group.
  return ringtones(
      "WHERE r.uploaded_by IS NULL AND NOT (r.title = ? COLLATE NOCASE AND r.artist = ? COLLATE "
      "NOCASE) AND (r.artist = ? COLLATE NOCASE OR r.genre = ?) "
      "ORDER BY (r.artist = ? COLLATE NOCASE) DESC, r.chart_rank, r.id LIMIT ?",
      {title, artist, artist, genre, artist, limit});
}

// Has no filter on the uploader, so it finds uploads as well as catalogue ringtones.
// addUploadedRingtone depends on that.
platform::Result<std::optional<RingtoneRecord>> CatalogueStore::ringtone(std::int64_t id) {
  return firstOf(ringtones("WHERE r.id = ?", {id}));
}

// An unknown id changes no row and is not reported as an error, because the count of changed rows
// is discarded.
platform::OptionalError CatalogueStore::setFileSize(std::int64_t ringtoneId, std::int64_t size) {
  return db_->execute("UPDATE ringtones SET filesize = ? WHERE id = ?", {size, ringtoneId})
      .optionalError();
}

platform::Result<std::vector<std::string>> CatalogueStore::genres(std::int64_t offset,
                                                                  std::int64_t limit) {
  // Paging applies after DISTINCT, so offset and limit count genres, not ringtones. Ringtones with
  // an empty or NULL genre add nothing.
  return selectAll(
      *db_,
      "SELECT DISTINCT genre FROM ringtones WHERE genre <> '' ORDER BY genre LIMIT ? OFFSET ?",
      {limit, offset}, [](const SqlRow& row) { return row.text(0); });
}

platform::Result<std::vector<RingtoneRecord>> CatalogueStore::genreRingtones(
    const std::string& genre, std::int64_t offset, std::int64_t limit) {
  return ringtones(
      "WHERE r.genre = ? COLLATE NOCASE AND r.uploaded_by IS NULL ORDER BY r.chart_rank, r.id "
      "LIMIT ? OFFSET ?",
      {genre, limit, offset});
}

platform::Result<std::vector<CollectionRecord>> CatalogueStore::collections(std::int64_t offset,
                                                                            std::int64_t limit,
                                                                            bool safeOnly) {
  // With the first parameter at 0 the condition holds for each row; with 1 just the rows marked
  // safe pass. The dates are text in year-to-second order, so sorting them as text sorts them by
  // time, and the id settles equal dates so that pages stay stable.
  auto rows = db_->query(
      "SELECT id, event_id, name, description, release_date, user_id, safe FROM collections "
      "WHERE (? = 0 OR safe = 1) ORDER BY release_date DESC, id LIMIT ? OFFSET ?",
      {std::int64_t{safeOnly ? 1 : 0}, limit, offset});
  if (!rows) return rows.error();
  std::vector<CollectionRecord> out;
  for (auto& row : *rows) {
    CollectionRecord c;
    c.id = row.integer(0);
    c.eventId = row.integer(1);
    c.name = row.text(2);
    c.description = row.text(3);
    c.releaseDate = row.text(4);
    c.userId = row.integer(5);
    c.safe = row.integer(6) != 0;
    // Runs once for each collection on the page, so a page of 10 costs 11 queries. If one of them
    // fails, the whole call fails rather than returning a collection without its ringtones.
    auto members = ringtones(
        "JOIN collection_ringtones m ON m.ringtone_id = r.id WHERE m.collection_id = ? "
        "ORDER BY m.position",
        {c.id});
    if (!members) return members.error();
    c.ringtones = std::move(*members);
    out.push_back(std::move(c));
  }
  return out;
}

platform::Result<std::vector<CategoryRecord>> CatalogueStore::categories() {
  return selectAll(*db_, "SELECT id, name FROM categories ORDER BY id", {}, categoryFromRow);
}

platform::Result<std::optional<CategoryRecord>> CatalogueStore::category(std::int64_t id) {
  return firstOf(
      selectAll(*db_, "SELECT id, name FROM categories WHERE id = ?", {id}, categoryFromRow));
}

// An unknown category gives an empty list, the same as a page past the end; category() tells the
// two apart.
platform::Result<std::vector<WallpaperRecord>> CatalogueStore::wallpapers(std::int64_t categoryId,
                                                                          std::int64_t offset,
                                                                          std::int64_t limit) {
  return selectAll(
      *db_,
      "SELECT id, category_id FROM wallpapers WHERE category_id = ? ORDER BY id LIMIT ? OFFSET ?",
      {categoryId, limit, offset}, [](const SqlRow& row) {
        return WallpaperRecord{row.integer(0), row.integer(1)};
      });
}

platform::Result<std::vector<GifRecord>> CatalogueStore::trendingGifs(std::int64_t offset,
                                                                      std::int64_t limit) {
  return selectAll(*db_,
                   "SELECT id, title, import_datetime, width, height FROM gifs ORDER BY "
                   "trending_rank LIMIT ? OFFSET ?",
                   {limit, offset}, gifFromRow);
}

platform::Result<std::vector<GifRecord>> CatalogueStore::searchGifs(const std::string& text,
                                                                    std::int64_t offset,
                                                                    std::int64_t limit) {
  auto parts = words(text);
  if (parts.empty()) return std::vector<GifRecord>{};
  // "WHERE 1" is true for each row and lets every word add its condition with a plain AND.
  std::string sql = "SELECT id, title, import_datetime, width, height FROM gifs WHERE 1";
  std::vector<SqlValue> params;
  for (auto& word : parts) {
    sql += " AND title LIKE ? ESCAPE '\\'";
    params.emplace_back(likePattern(word));
  }
  sql += " ORDER BY trending_rank LIMIT ? OFFSET ?";
  params.emplace_back(limit);
  params.emplace_back(offset);
  return selectAll(*db_, sql, params, gifFromRow);
}

platform::Result<std::optional<GifRecord>> CatalogueStore::gif(const std::string& id) {
  return firstOf(
      selectAll(*db_, "SELECT id, title, import_datetime, width, height FROM gifs WHERE id = ?",
                {id}, gifFromRow));
}

platform::Result<std::vector<RingtoneRecord>> CatalogueStore::userRingtones(std::int64_t userId,
                                                                            std::int64_t offset,
                                                                            std::int64_t limit) {
  // The ringtone id breaks ties between entries added at the same moment, so an entry keeps its
  // place from page to page.
  return ringtones(
      "JOIN user_ringtones u ON u.ringtone_id = r.id WHERE u.user_id = ? "
      "ORDER BY u.added_at DESC, u.ringtone_id DESC LIMIT ? OFFSET ?",
      {userId, limit, offset});
}

platform::Result<bool> CatalogueStore::addUserRingtone(std::int64_t userId,
                                                       std::int64_t ringtoneId) {
  // Two failures are kept apart: the outer result holds a database error, the inner optional says
  // whether the ringtone exists.
  auto found = ringtone(ringtoneId);
  if (!found) return found.error();
  if (!*found) return false;
  // A second add leaves the first entry and its added_at untouched, so the ringtone does not move
  // up the list. The count of changed rows is not consulted, and a repeat still answers true.
  auto changed = db_->execute(
      "INSERT INTO user_ringtones (user_id, ringtone_id, added_at) VALUES (?, ?, ?) "
      "ON CONFLICT (user_id, ringtone_id) DO NOTHING",
      {userId, ringtoneId, secondsNow()});
  if (!changed) return changed.error();
  return true;
}

platform::Result<bool> CatalogueStore::removeUserRingtone(std::int64_t userId,
                                                          std::int64_t ringtoneId) {
  // Removes the list entry alone; the ringtone row stays, even for an upload.
  auto changed = db_->execute("DELETE FROM user_ringtones WHERE user_id = ? AND ringtone_id = ?",
                              {userId, ringtoneId});
  if (!changed) return changed.error();
  return *changed > 0;
}

// Inserts the ringtone and its list entry in one transaction, then reads the row back. The new id
// is carried out of the lambda through `id`, which has a meaning only once the transaction has
// succeeded.
platform::Result<RingtoneRecord> CatalogueStore::addUploadedRingtone(
    std::int64_t userId, const UploadedRingtone& upload) {
  std::int64_t id = 0;
  auto error = db_->transaction([&]() -> platform::OptionalError {
    double at = secondsNow();
    // ringtoneLength fills both duration and ringtone_length: duration is the column that the list
    // queries read. No chart_rank is written here.
    auto inserted = db_->insert(
        "INSERT INTO ringtones (title, artist, duration, filesize, uploaded_by, checksum, "
        "track_length, ringtone_length, start_pos, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)",
        {upload.title, upload.artist, upload.ringtoneLength, upload.filesize, userId,
         upload.checksum, upload.trackLength, upload.ringtoneLength, upload.startPosition, at});
    if (!inserted) return inserted.error();
    id = *inserted;
    return db_
        ->execute("INSERT INTO user_ringtones (user_id, ringtone_id, added_at) VALUES (?, ?, ?)",
                  {userId, id, at})
        .optionalError();
  });
  if (error) return *error;
  // Reading back sends the row through ringtoneFromRow, so the caller gets the same form as from
  // the list queries, with `uploaded` set.
  auto stored = ringtone(id);
  if (!stored) return stored.error();
  return stored->value();
}

// A table name cannot be bound as a parameter, so each enum value picks a complete fixed
// statement. A new Table value needs its own case, or it would be looked up in ringtones.
platform::Result<bool> CatalogueStore::exists(Table table, std::int64_t id) {
  const char* sql = "SELECT 1 FROM ringtones WHERE id = ?";
  switch (table) {
    case Table::Ringtones:
      break;
    case Table::Collections:
      sql = "SELECT 1 FROM collections WHERE id = ?";
      break;
    case Table::Categories:
      sql = "SELECT 1 FROM categories WHERE id = ?";
      break;
    case Table::Wallpapers:
      sql = "SELECT 1 FROM wallpapers WHERE id = ?";
      break;
  }
  auto rows = db_->query(sql, {id});
  if (!rows) return rows.error();
  return !rows->empty();
}

platform::OptionalError CatalogueStore::removeUploadedRingtone(std::int64_t ringtoneId) {
  return db_->transaction([&]() -> platform::OptionalError {
    // The entries go first, in the lists of all users, so that none is left pointing at a deleted
    // ringtone.
    if (auto error = db_->execute("DELETE FROM user_ringtones WHERE ringtone_id = ?", {ringtoneId})
                         .optionalError())
      return error;
    // The uploader condition keeps a catalogue ringtone's row in place if its id is passed.
    return db_
        ->execute("DELETE FROM ringtones WHERE id = ? AND uploaded_by IS NOT NULL", {ringtoneId})
        .optionalError();
  });
}

// Adds a time-stamped row without looking up the ids first; ringtone() and gif() can tell a caller
// whether they exist.
platform::OptionalError CatalogueStore::linkGif(std::int64_t userId, std::int64_t ringtoneId,
                                                const std::string& gifId) {
  return db_
      ->execute(
          "INSERT INTO gif_links (user_id, ringtone_id, gif_id, created_at) VALUES (?, ?, ?, ?)",
          {userId, ringtoneId, gifId, secondsNow()})
      .optionalError();
}

}  // namespace devserver
