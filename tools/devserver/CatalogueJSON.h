#pragma once

#include <string>

#include "platform/foundation/Value.h"
#include "tools/devserver/CatalogueRecords.h"

namespace devserver {

// The catalogue's JSON objects with the keys the app's models read. `origin` is the server's
// "http://127.0.0.1:PORT"; every media link is built on it.
class CatalogueJSON {
 public:
  static platform::Value ringtone(const RingtoneRecord& r, const std::string& origin);
  static platform::Value collection(const CollectionRecord& c, const std::string& origin);
  static platform::Value category(const CategoryRecord& c, const std::string& origin);
  static platform::Value wallpaper(const WallpaperRecord& w, const std::string& origin);
  static platform::Value gif(const GifRecord& g, const std::string& origin);
  static platform::Value genre(const std::string& name, const std::string& origin);

  // Picture formats of a wallpaper and their sizes, in the order they are listed.
  struct WallpaperFormat {
    const char* name;
    int width;
    int height;
  };
  static const WallpaperFormat* wallpaperFormat(const std::string& name);
};

}  // namespace devserver
