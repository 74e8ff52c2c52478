/*
 * Creates the tables and indexes of the server's SQLite store, leaving those that exist as they
 * are, and then makes report ids unique within a bundle. apply() runs one script of IF NOT EXISTS
 * statements and, when that succeeds, hands over to keyReportsByTheirId(), which needs kit_reports
 * to be there. That second step is a small migration: it removes repeated rows and then adds a
 * unique index that keeps them from coming back. The error of the first failing step goes to the
 * caller, and an empty optional means success.
 */
#include "tools/devserver/DevServerSchema.h"

#include "tools/devserver/SqliteDatabase.h"

namespace devserver {

namespace {

// One row per report id. Data folders of older servers may hold several rows for one id: the
// one that kept its parts (else the first) stays before the key is added, in one transaction.
platform::OptionalError keyReportsByTheirId(SqliteDatabase& db) {
  // The index doubles as the mark that the migration has run, so later starts leave here without
  // touching the rows. The name must equal the one created below: that statement has no IF NOT
  // EXISTS, so after a mismatch the next start would fail on an index that already exists.
  auto keyed = db.query(
      "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'kit_reports_by_report_id'");
  if (!keyed) return keyed.error();
  if (!keyed->empty()) return std::nullopt;
  return db.transaction([&]() -> platform::OptionalError {
    // The subquery picks one id to keep for each pair of bundle and report id, and rows outside
    // that set go. `kept.parts = '[]'` is 0 for a row with parts and 1 for an empty list, so rows
    // with parts sort first and the lowest id breaks a tie. With rows 4 ('[]'), 7 and 9 (both with
    // parts) row 7 stays; with 4 and 6 both '[]' row 4 stays.
    auto removed = db.execute(
        "DELETE FROM kit_reports WHERE id NOT IN (SELECT (SELECT kept.id FROM kit_reports kept "
        "WHERE kept.bundle_identifier = r.bundle_identifier AND kept.report_id = r.report_id "
        "ORDER BY kept.parts = '[]', kept.id LIMIT 1) FROM kit_reports r "
        "GROUP BY r.bundle_identifier, r.report_id)");
    if (!removed) return removed.error();
    // Must follow the delete, as SQLite refuses a unique index over rows that still repeat a pair.
    // The bundle is part of the key, so two apps may use the same report id.
    return db.executeScript(
        "CREATE UNIQUE INDEX kit_reports_by_report_id ON kit_reports (bundle_identifier, "
        "report_id)");
  });
}

}  // namespace

platform::OptionalError DevServerSchema::apply(SqliteDatabase& db) {
  // A table that an existing folder already has keeps its old columns, so a column added to this
  // text reaches new folders alone and needs a migration step besides. ringtones can name users
  // before that table is created, because SQLite looks for the parent table when rows change, not
  // when the child is declared.
  if (auto error = db.executeScript(R"sql(
CREATE TABLE IF NOT EXISTS ringtones (
  id INTEGER PRIMARY KEY,
  song_id INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL,
  artist TEXT NOT NULL,
  genre TEXT NOT NULL DEFAULT '',
  duration REAL NOT NULL DEFAULT 0,
  filesize INTEGER NOT NULL DEFAULT 0,
  chart_rank INTEGER,
  uploaded_by INTEGER REFERENCES users(id),
  checksum TEXT,
  track_length REAL,
  ringtone_length REAL,
  start_pos REAL,
  created_at REAL NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS collections (
  id INTEGER PRIMARY KEY,
  event_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  release_date TEXT NOT NULL,
  user_id INTEGER NOT NULL DEFAULT 0,
  safe INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS collection_ringtones (
  collection_id INTEGER NOT NULL REFERENCES collections(id),
  ringtone_id INTEGER NOT NULL REFERENCES ringtones(id),
  position INTEGER NOT NULL,
  PRIMARY KEY (collection_id, ringtone_id)
);
CREATE TABLE IF NOT EXISTS categories (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS wallpapers (
  id INTEGER PRIMARY KEY,
  category_id INTEGER NOT NULL REFERENCES categories(id)
);
CREATE TABLE IF NOT EXISTS gifs (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  import_datetime TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  trending_rank INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  device_id TEXT UNIQUE,
  email TEXT UNIQUE COLLATE NOCASE,
  password_salt TEXT,
  password_hash TEXT,
  social_key TEXT UNIQUE,
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS user_ringtones (
  user_id INTEGER NOT NULL REFERENCES users(id),
  ringtone_id INTEGER NOT NULL REFERENCES ringtones(id),
  added_at REAL NOT NULL,
  PRIMARY KEY (user_id, ringtone_id)
);
CREATE TABLE IF NOT EXISTS tokens (
  access_hash TEXT PRIMARY KEY,
  refresh_hash TEXT UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  expires_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS push_tokens (
  device_id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  token TEXT NOT NULL,
  time_offset REAL,
  app_version TEXT,
  updated_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS gif_links (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL,
  ringtone_id INTEGER NOT NULL,
  gif_id TEXT NOT NULL,
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS password_resets (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  requested_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS push_installations (
  id TEXT PRIMARY KEY,
  record TEXT NOT NULL,
  updated_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS kit_apps (
  bundle_identifier TEXT NOT NULL,
  instance_identifier TEXT NOT NULL,
  build_version TEXT NOT NULL,
  display_version TEXT NOT NULL,
  record TEXT NOT NULL,
  updated_at REAL NOT NULL,
  PRIMARY KEY (bundle_identifier, instance_identifier)
);
CREATE TABLE IF NOT EXISTS kit_event_uploads (
  id INTEGER PRIMARY KEY,
  parts TEXT NOT NULL,
  received_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS kit_reports (
  id INTEGER PRIMARY KEY,
  bundle_identifier TEXT NOT NULL,
  report_id TEXT NOT NULL,
  package TEXT NOT NULL,
  parts TEXT NOT NULL,
  received_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS kit_beta_checks (
  id INTEGER PRIMARY KEY,
  bundle_identifier TEXT NOT NULL,
  build_version TEXT NOT NULL,
  offered TEXT NOT NULL,
  checked_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS analytics_hits (
  id INTEGER PRIMARY KEY,
  endpoint TEXT NOT NULL,
  hit TEXT NOT NULL,
  received_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS ad_script_reports (
  id INTEGER PRIMARY KEY,
  event TEXT NOT NULL,
  request_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  analog TEXT NOT NULL,
  received_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS ringtones_by_chart_rank ON ringtones (chart_rank)
  WHERE chart_rank IS NOT NULL;
CREATE INDEX IF NOT EXISTS user_ringtones_by_added ON user_ringtones (user_id, added_at, ringtone_id);
)sql"))
    return error;
  // Comes after the script because a new folder has no kit_reports before it.
  return keyReportsByTheirId(db);
}

}  // namespace devserver
