/*
 * Turns catalogue records into the JSON values that the API replies carry. Links are not read from
 * the records but composed from the server's origin, a fixed path and the record's id or slug, so
 * the media files must be stored under exactly these names. Nothing here checks that a file
 * exists. Larger objects are built from smaller ones: a collection embeds full ringtones, and a
 * wallpaper lists one image for each entry of the format table.
 */
#include "tools/devserver/CatalogueJSON.h"

#include <array>

namespace devserver {

namespace {
using platform::Value;

// The name is both the "format" value sent to clients and the suffix of the image's file name, so
// changing one changes the links. The table's order is the order of "images".
constexpr std::array<CatalogueJSON::WallpaperFormat, 3> kWallpaperFormats{{
    {"hd", 750, 1334},
    {"fhd", 1080, 1920},
    {"qhd", 1242, 2208},
}};

// Lowercases letters and digits and turns each run of other characters into one dash, dropping a
// leading run: "Rock & Roll" becomes "rock-roll". Text without a letter or digit gives an empty
// string.
std::string slug(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The casts matter: passing a negative char to isalnum or tolower is undefined behaviour.
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  return out;
}
}  // namespace

// Matches the name exactly, including case, and returns nullptr for an unknown one. The pointer
// refers to the static table, so the caller must not free it.
const CatalogueJSON::WallpaperFormat* CatalogueJSON::wallpaperFormat(const std::string& name) {
  for (auto& f : kWallpaperFormats)
    if (name == f.name) return &f;
  return nullptr;
}

Value CatalogueJSON::ringtone(const RingtoneRecord& r, const std::string& origin) {
  std::string id = std::to_string(r.id);
  return Value::map({
      {"id", r.id},
      {"song_id", r.songId},
      {"title", r.title},
      {"artist", r.artist},
      {"fullsize", r.filesize},
      {"duration", r.duration},
      {"logo", origin + "/media/covers/ringtone-" + id + ".png"},
      {"url_m4r", origin + "/media/ringtones/" + id + ".m4r"},
      {"url_short", origin + "/r/" + id},
  });
}

// The count is taken from the same list that is embedded, so the two agree in every reply.
Value CatalogueJSON::collection(const CollectionRecord& c, const std::string& origin) {
  Value::List ringtones;
  for (auto& r : c.ringtones) ringtones.push_back(ringtone(r, origin));
  return Value::map({
      {"collection_id", c.id},
      {"event_id", c.eventId},
      {"release_date", c.releaseDate},
      {"name", c.name},
      {"description", c.description},
      {"user", c.userId},
      {"ringtones_count", static_cast<std::int64_t>(c.ringtones.size())},
      {"icon", origin + "/media/covers/collection-" + std::to_string(c.id) + ".png"},
      {"ringtones", Value(std::move(ringtones))},
  });
}

Value CatalogueJSON::category(const CategoryRecord& c, const std::string& origin) {
  return Value::map({
      {"id", c.id},
      {"name", c.name},
      {"logo_ios", origin + "/media/covers/category-" + std::to_string(c.id) + ".png"},
  });
}

Value CatalogueJSON::wallpaper(const WallpaperRecord& w, const std::string& origin) {
  // Shared stem of the image links: for id 7 they end in "7-hd.png", "7-fhd.png", "7-qhd.png" and
  // "7-preview.png".
  std::string base = origin + "/media/wallpapers/" + std::to_string(w.id);
  Value::List images;
  for (auto& f : kWallpaperFormats)
    images.push_back(Value::map({{"format", f.name}, {"url", base + "-" + f.name + ".png"}}));
  return Value::map({
      {"id", w.id},
      {"category_id", w.categoryId},
      {"preview", base + "-preview.png"},
      {"images", Value(std::move(images))},
  });
}

Value CatalogueJSON::gif(const GifRecord& g, const std::string& origin) {
  std::string base = origin + "/media/gifs/" + g.id;
  // Sizes are sent as strings, not numbers, in line with the literal "100" of the small variants.
  // "fixed_width" and "original" carry the same files and sizes.
  std::string width = std::to_string(g.width), height = std::to_string(g.height);
  return Value::map({
      {"type", "gif"},
      {"id", g.id},
      {"slug", slug(g.title) + "-" + g.id},
      {"title", g.title},
      {"import_datetime", g.importDatetime},
      {"images",
       Value::map({
           {"fixed_width", Value::map({{"url", base + ".gif"},
                                       {"width", width},
                                       {"height", height},
                                       {"mp4", base + ".mp4"}})},
           {"fixed_width_small",
            Value::map({{"url", base + "-small.gif"}, {"width", "100"}, {"height", "100"}})},
           {"fixed_width_small_still",
            Value::map({{"url", base + "-still.png"}, {"width", "100"}, {"height", "100"}})},
           {"original", Value::map({{"url", base + ".gif"},
                                    {"width", width},
                                    {"height", height},
                                    {"mp4", base + ".mp4"}})},
       })},
  });
}

// The slug serves as the id and as part of the picture's name, so names that differ only in case
// or punctuation share both: "Hip-Hop" and "hip hop" each give "hip-hop".
Value CatalogueJSON::genre(const std::string& name, const std::string& origin) {
  return Value::map({
      {"id", slug(name)},
      {"name", name},
      {"image", origin + "/media/covers/genre-" + slug(name) + ".png"},
  });
}

}  // namespace devserver
