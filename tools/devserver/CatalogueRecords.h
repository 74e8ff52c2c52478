#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devserver {

// Rows of the catalogue as the routes render them. Media locations are not stored: the routes
// build every link from the ids and the server's own base URL, so a restart on another port
// keeps the links right.

struct RingtoneRecord {
  std::int64_t id = 0;
  std::int64_t songId = 0;
  std::string title;
  std::string artist;
  std::string genre;
  double duration = 0;
  std::int64_t filesize = 0;
  // Set for ringtones that users uploaded (their own audio file is stored).
  bool uploaded = false;
};

struct CollectionRecord {
  std::int64_t id = 0;
  std::int64_t eventId = 0;
  std::string name;
  std::string description;
  std::string releaseDate;  // "yyyy-MM-dd HH:mm:ss"
  std::int64_t userId = 0;
  bool safe = true;
  std::vector<RingtoneRecord> ringtones;
};

struct CategoryRecord {
  std::int64_t id = 0;
  std::string name;
};

struct WallpaperRecord {
  std::int64_t id = 0;
  std::int64_t categoryId = 0;
};

struct GifRecord {
  std::string id;
  std::string title;
  std::string importDatetime;  // "yyyy-MM-ddTHH:mm:ssZ"
  int width = 0;
  int height = 0;
};

// What an upload tells about a ringtone made on the device.
struct UploadedRingtone {
  std::string title;
  std::string artist;
  std::string checksum;
  double trackLength = 0;
  double ringtoneLength = 0;
  double startPosition = 0;
  std::int64_t filesize = 0;
};

}  // namespace devserver
