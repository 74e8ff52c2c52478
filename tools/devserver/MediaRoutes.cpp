/*
 * Answers GET requests for ringtone audio, covers, wallpapers and GIFs. A handler takes the id or
 * slug from the route's matches, looks the item up in the catalogue, and only then calls serve,
 * which has ctx.media find or make the file and copies its bytes into the reply. Seeds derive from
 * the id or slug alone, so a file that has to be made again is asked for with the same seed. The
 * handlers share nothing but the ServerContext.
 */
#include "tools/devserver/MediaRoutes.h"

#include <httplib.h>

#include <fstream>
#include <sstream>

#include "tools/devserver/CatalogueJSON.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/ServerContext.h"

namespace devserver {

namespace {

using Req = httplib::Request;
using Res = httplib::Response;
using RS = RouteSupport;
using Table = CatalogueStore::Table;

// An FNV-1a style hash: xor, then multiply, wrapping at 32 bits. It reads unsigned chars because a
// negative char would sign-extend and flip the upper bits too.
std::uint32_t seedOf(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// The leading bytes win over the name, so a ".m4r" file that holds RIFF data is sent as audio/wav.
// The name decides only when no signature matches.
const char* contentType(const std::string& bytes, const std::string& name) {
  if (bytes.rfind("RIFF", 0) == 0) return "audio/wav";
  if (bytes.rfind("\x89PNG", 0) == 0) return "image/png";
  if (bytes.rfind("GIF8", 0) == 0) return "image/gif";
  if (name.ends_with(".m4r")) return "audio/mp4";
  if (name.ends_with(".mp4")) return "video/mp4";
  return "application/octet-stream";
}

// Serves `relative`, made with `make` on first request.
void serve(ServerContext& ctx, Res& res, const std::string& relative,
           const MediaLibrary::Make& make, bool* made = nullptr) {
  auto path = ctx.media->file(relative, make, made);
  if (!path) {
    // This one error gets a 501 with its own description; other failures go out as internal
    // errors.
    if (path.error().domain == "DevServerMedia" && path.error().code == 1)
      return RS::sendError(res, 501, path.error().localizedDescription());
    return RS::sendInternalError(res, path.error());
  }
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string body = bytes.str();
  // Must run before the move below, which leaves body without its bytes.
  const char* type = contentType(body, relative);
  res.set_content(std::move(body), type);
}

// Answers 404 unless the row exists; false when the request was answered.
bool known(ServerContext& ctx, Res& res, Table table, std::int64_t id) {
  auto found = ctx.catalogue->exists(table, id);
  // A failed lookup is kept apart from an absent row, so a database error does not look like a
  // 404.
  if (!found) {
    RS::sendInternalError(res, found.error());
    return false;
  }
  if (!*found) RS::sendError(res, 404, "No such media file.");
  return *found;
}

MediaLibrary::Make picture(int width, int height, std::uint32_t seed) {
  // Captures by value, because the returned function outlives this call's parameters.
  return [=](MediaMaker& maker, const std::string& path) {
    return maker.makePicture(path, PictureSpec{width, height, seed});
  };
}

void ringtoneAudio(ServerContext& ctx, const Req& req, Res& res) {
  auto id = RS::parseInteger(req.matches[1]).value_or(0);
  auto ringtone = ctx.catalogue->ringtone(id);
  if (!ringtone) return RS::sendInternalError(res, ringtone.error());
  if (!*ringtone) return RS::sendError(res, 404, "No such media file.");
  // A row without a positive duration still gets a playable length of 5 seconds.
  double seconds = (*ringtone)->duration > 0 ? (*ringtone)->duration : 5;
  bool made = false;
  std::string relative = "ringtones/" + std::to_string(id) + ".m4r";
  serve(
      ctx, res, relative,
      [&](MediaMaker& maker, const std::string& path) {
        return maker.makeRingtone(path, ToneSpec{seconds, static_cast<std::uint32_t>(id)});
      },
      &made);
  // Has to follow serve, which fills both made and res.body. The size is recorded only by the
  // request that made the file; later requests leave the row alone.
  if (made) ctx.catalogue->setFileSize(id, static_cast<std::int64_t>(res.body.size()));
}

void cover(ServerContext& ctx, const Req& req, Res& res) {
  std::string kind = req.matches[1];
  auto id = RS::parseInteger(req.matches[2]).value_or(0);
  // The route lets only three words through, so the last branch can only mean "category".
  Table table = kind == "ringtone"     ? Table::Ringtones
                : kind == "collection" ? Table::Collections
                                       : Table::Categories;
  if (!known(ctx, res, table, id)) return;
  // The kind is part of both file name and seed text, so "ringtone-7" and "collection-7" do not
  // share a cover file.
  std::string name = kind + "-" + std::to_string(id);
  serve(ctx, res, "covers/" + name + ".png", picture(200, 200, seedOf(name)));
}

void genreCover(ServerContext& ctx, const Req& req, Res& res) {
  std::string slug = req.matches[1];
  auto genres = ctx.catalogue->genres(0, 1000);
  if (!genres) return RS::sendInternalError(res, genres.error());
  bool found = false;
  // Compares with the id that CatalogueJSON writes for a genre, so the slug in a URL must equal
  // that id exactly.
  for (auto& g : *genres) found = found || CatalogueJSON::genre(g, "")["id"].stringOr("") == slug;
  if (!found) return RS::sendError(res, 404, "No such media file.");
  serve(ctx, res, "covers/genre-" + slug + ".png", picture(200, 200, seedOf(slug)));
}

void wallpaper(ServerContext& ctx, const Req& req, Res& res) {
  auto id = RS::parseInteger(req.matches[1]).value_or(0);
  std::string variant = req.matches[2];
  if (!known(ctx, res, Table::Wallpapers, id)) return;
  // The size used when wallpaperFormat knows no format for the variant.
  int width = 160, height = 284;
  if (auto format = CatalogueJSON::wallpaperFormat(variant)) {
    width = format->width;
    height = format->height;
  }
  // The variant is in the file name but not in the seed: wallpaper 3 uses seed 93 at every size,
  // while each size is a file of its own.
  serve(ctx, res, "wallpapers/" + std::to_string(id) + "-" + variant + ".png",
        picture(width, height, static_cast<std::uint32_t>(id * 31)));
}

void gifMedia(ServerContext& ctx, const Req& req, Res& res) {
  std::string id = req.matches[1];
  std::string variant = req.matches[2];
  auto gif = ctx.catalogue->gif(id);
  if (!gif) return RS::sendInternalError(res, gif.error());
  if (!*gif) return RS::sendError(res, 404, "No such media file.");
  int w = (*gif)->width, h = (*gif)->height;
  std::uint32_t seed = seedOf(id);
  // The variant carries its own suffix: id "ab12" with "-still.png" gives "gifs/ab12-still.png".
  std::string relative = "gifs/" + id + variant;
  if (variant == ".mp4") {
    return serve(ctx, res, relative, [=](MediaMaker& maker, const std::string& path) {
      return maker.makeClip(path, ClipSpec{w, h, 2.0, seed});
    });
  }
  if (variant == "-still.png") return serve(ctx, res, relative, picture(100, 100, seed));
  // Only the size changes here; the small GIF then shares the animation call and the seed with the
  // full one. The sizes must be set before the lambda below, which copies them when it is created.
  if (variant == "-small.gif") {
    w = 100;
    h = 100;
  }
  serve(ctx, res, relative, [=](MediaMaker& maker, const std::string& path) {
    return maker.makeAnimation(path, PictureSpec{w, h, seed});
  });
}

}  // namespace

void MediaRoutes::install(httplib::Server& server, ServerContext& ctx) {
  // The handlers hold a reference to ctx itself, so ctx must outlive the server's use of them.
  auto bind = [&ctx](void (*handler)(ServerContext&, const Req&, Res&)) {
    return [&ctx, handler](const Req& req, Res& res) { handler(ctx, req, res); };
  };
  server.Get(R"(/media/ringtones/(\d{1,12})\.m4r)", bind(ringtoneAudio));
  server.Get(R"(/media/covers/(ringtone|collection|category)-(\d{1,12})\.png)", bind(cover));
  server.Get(R"(/media/covers/genre-([a-z0-9\-]{1,40})\.png)", bind(genreCover));
  server.Get(R"(/media/wallpapers/(\d{1,12})-(preview|hd|fhd|qhd)\.png)", bind(wallpaper));
  // The id may not contain '-', so "ab12-small.gif" splits in only one way, into "ab12" and
  // "-small.gif".
  server.Get(R"(/media/gifs/([A-Za-z0-9]{1,64})(\.gif|-small\.gif|-still\.png|\.mp4))",
             bind(gifMedia));
  // Does no lookup: an unknown id is redirected too and gets its 404 from the ringtone route.
  server.Get(R"(/r/(\d{1,12}))", [&ctx](const Req& req, Res& res) {
    res.set_redirect(ctx.origin() + "/media/ringtones/" + std::string(req.matches[1]) + ".m4r");
  });
}

}  // namespace devserver
