/*
 * Fills the database with a made-up catalogue. Values come from loop counters, constants and the
 * word lists below, with no clock or random source, so two runs write the same rows. Rows that
 * others refer to go in first: ringtones before the collections that list them, categories before
 * their wallpapers. The first failed statement ends the transaction's function with its error, and
 * the remaining steps do not run.
 */
#include "tools/devserver/CatalogueSeeder.h"

#include <array>
#include <cstdio>
#include <string>

#include "tools/devserver/SqliteDatabase.h"

namespace devserver {

namespace {

// The list lengths matter for ringtone titles: 12 adjectives and 10 nouns, stepped by 7 and 3,
// repeat as a pair only after 60 ringtones, so the kRingtoneCount titles all differ.
constexpr std::array kAdjectives{"Silver", "Quiet",   "Electric", "Morning", "Golden",  "Paper",
                                 "Velvet", "Distant", "Neon",     "Autumn",  "Crystal", "Hidden"};
constexpr std::array kNouns{"Harbor", "Signal", "Meadow", "Lantern", "Orbit",
                            "Echo",   "River",  "Window", "Garden",  "Comet"};
constexpr std::array kArtists{"The Lumen Brothers", "Mira Vance",      "Northbound Static",
                              "Oskar Pell",         "Juniper Row",     "Tessa Quill",
                              "Blue Ampere",        "The Glass Kites", "Ravel Ashby",
                              "Copper Lane",        "Nadia Wren",      "Sundial Club"};
constexpr std::array kGenres{"Pop", "Electronic", "Rock", "Jazz", "Ambient", "Classical"};
// Indexed by c - 1 without a modulo, so it needs at least kCollectionCount entries; kCategories
// has the same tie to kCategoryCount.
constexpr std::array kCollections{"Fresh This Week", "Calm Mornings", "Loud and Clear",
                                  "Retro Bleeps",    "Night Drive",   "Holiday Bells"};
constexpr std::array kCategories{"Nature", "Abstract", "City", "Space", "Minimal"};
constexpr std::array kGifWords{"cat", "dance", "wave",  "happy", "rain", "party",
                               "dog", "jump",  "laugh", "cool",  "spin", "sunset"};

std::string twoDigits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value % 100);
  return buffer;
}

}  // namespace

platform::OptionalError CatalogueSeeder::seed(SqliteDatabase& db) {
  return db.transaction([&]() -> platform::OptionalError {
    for (int i = 1; i <= kRingtoneCount; ++i) {
      std::string title = std::string(kAdjectives[(i * 7) % kAdjectives.size()]) + " " +
                          kNouns[(i * 3) % kNouns.size()];
      double duration = 5 + (i % 6);
      // As 61 is prime, (i * 37) % 61 gives each rank from 1 to 60 once: i = 1 gets 37, i = 2 gets
      // 13. The size follows the duration, so 6 seconds make 96000 bytes.
      auto inserted = db.execute(
          "INSERT INTO ringtones (id, song_id, title, artist, genre, duration, filesize, "
          "chart_rank, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)",
          {std::int64_t{i}, std::int64_t{1000 + i}, title,
           std::string(kArtists[(i * 5) % kArtists.size()]),
           std::string(kGenres[i % kGenres.size()]), duration,
           static_cast<std::int64_t>(duration * 16000), std::int64_t{(i * 37) % 61}});
      if (!inserted) return inserted.error();
    }
    for (int c = 1; c <= kCollectionCount; ++c) {
      // A higher id means an earlier release: c = 1 gives 2026-11-05 and c = 6 gives 2026-06-25.
      // Newest first is therefore also id order.
      std::string date = "2026-" + twoDigits(12 - c) + "-" + twoDigits(1 + c * 4) + " 09:00:00";
      auto inserted = db.execute(
          "INSERT INTO collections (id, event_id, name, description, release_date, user_id, "
          "safe) VALUES (?, ?, ?, ?, ?, 0, ?)",
          {std::int64_t{c}, std::int64_t{500 + c}, std::string(kCollections[c - 1]),
           "A hand-picked set: " + std::string(kCollections[c - 1]) + ".", date,
           std::int64_t{c == kCollectionCount ? 0 : 1}});
      if (!inserted) return inserted.error();
      for (int k = 0; k < 8; ++k) {
        // Steps of 7 over eight members stay below 60, so a collection gets eight different
        // ringtones. The + 1 moves the remainder into the id range 1 to 60: c = 1 starts at 12 and
        // ends at 1.
        std::int64_t ringtone = (c * 11 + k * 7) % kRingtoneCount + 1;
        auto member = db.execute(
            "INSERT OR IGNORE INTO collection_ringtones (collection_id, ringtone_id, position) "
            "VALUES (?, ?, ?)",
            {std::int64_t{c}, ringtone, std::int64_t{k}});
        if (!member) return member.error();
      }
    }
    std::int64_t wallpaperId = 1;
    for (int c = 1; c <= kCategoryCount; ++c) {
      auto inserted = db.execute("INSERT INTO categories (id, name) VALUES (?, ?)",
                                 {std::int64_t{c}, std::string(kCategories[c - 1])});
      if (!inserted) return inserted.error();
      // wallpaperId runs on across categories, so category 2 starts at 31.
      for (int w = 0; w < kWallpapersPerCategory; ++w, ++wallpaperId) {
        auto paper = db.execute("INSERT INTO wallpapers (id, category_id) VALUES (?, ?)",
                                {wallpaperId, std::int64_t{c}});
        if (!paper) return paper.error();
      }
    }
    for (int g = 0; g < kGifCount; ++g) {
      static const char* alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
      std::string id = "zv";
      // Writes the number in base 32, lowest digit first, with the 32 letters of the alphabet: g =
      // 0 gives "zv3igd". Different numbers give different ids.
      for (int v = g * 7919 + 104729; v > 0; v /= 32) id += alphabet[v % 32];
      std::string title = std::string(kGifWords[g % kGifWords.size()]) + " " +
                          kGifWords[(g * 5 + 3) % kGifWords.size()];
      // The day is at most 24, so the date is valid in any month.
      std::string stamp =
          "2026-" + twoDigits(1 + g % 12) + "-" + twoDigits(1 + g) + "T12:" + twoDigits(g) + ":00Z";
      auto inserted = db.execute(
          "INSERT INTO gifs (id, title, import_datetime, width, height, trending_rank) VALUES "
          "(?, ?, ?, 200, ?, ?)",
          {id, title, stamp, std::int64_t{150 + (g % 4) * 25}, std::int64_t{(g * 5) % kGifCount}});
      if (!inserted) return inserted.error();
    }
    return std::nullopt;
  });
}

}  // namespace devserver
