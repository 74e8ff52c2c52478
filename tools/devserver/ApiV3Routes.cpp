/*
 * Answers the version-3 requests by turning query or form parameters into catalogue, account and
 * media calls and their results into JSON. Most routes pass through withUser, which checks the
 * body and the token before it hands the user's id to a handler; the password reset skips the
 * token step. The parameter helpers send the 400 themselves and return an empty optional, so a
 * handler that gets one must return at once and write nothing more. Catalogue lookups of one
 * record have two layers: a failed call becomes an internal error, while a successful call with an
 * empty value becomes a 404.
 */
#include "tools/devserver/ApiV3Routes.h"

#include <httplib.h>

#include <algorithm>

#include "app/api/ZVSearchText.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "tools/devserver/CatalogueJSON.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/Secrets.h"
#include "tools/devserver/ServerContext.h"

namespace devserver {

namespace {

using platform::Value;
using Req = httplib::Request;
using Res = httplib::Response;
using RS = RouteSupport;

// Also caps the page size of events, and multiplied by 1000 it bounds ringtone ids at 10^12, which
// still fits 64 bits.
constexpr std::int64_t kMaxOffset = 1'000'000'000;

// Handlers that need a signed-in user get its id.
using UserHandler = void (*)(ServerContext&, std::int64_t user, const Req&, Res&);

// Wraps a handler for httplib. If either check fails the lambda returns without touching res, so
// the refusal comes from the RouteSupport helpers. The context is captured by reference and must
// outlive the server's routes.
httplib::Server::Handler withUser(ServerContext& ctx, UserHandler handler) {
  return [&ctx, handler](const Req& req, Res& res) {
    if (!RS::acceptBody(req, res)) return;
    if (auto user = RS::authenticate(ctx, req, res)) handler(ctx, *user, req, res);
  };
}

// {"items": [ringtone, ...]}
Value ringtoneItems(ServerContext& ctx, const std::vector<RingtoneRecord>& list) {
  const std::string origin = ctx.origin();
  Value::List items;
  items.reserve(list.size());
  for (auto& r : list) items.push_back(CatalogueJSON::ringtone(r, origin));
  return Value::map({{"items", Value(std::move(items))}});
}

// Shared ending of the list handlers that do not cache. An empty list is a success and gives an
// empty "items".
void sendRingtones(ServerContext& ctx, Res& res,
                   const platform::Result<std::vector<RingtoneRecord>>& list) {
  if (!list) return RS::sendInternalError(res, list.error());
  RS::sendData(res, ringtoneItems(ctx, *list));
}

// Offset and limit of a page; nullopt after a 400.
std::optional<std::pair<std::int64_t, std::int64_t>> page(const Req& req, Res& res,
                                                          std::int64_t defaultLimit,
                                                          std::int64_t maxLimit) {
  // The offset is checked to the end before the limit is read, so a request with both wrong gets
  // one 400, not two replies. A limit of 0 is within the range.
  auto offset = RS::integerParam(req, res, "offset", 0, 0, kMaxOffset);
  if (!offset) return std::nullopt;
  auto limit = RS::integerParam(req, res, "limit", defaultLimit, 0, maxLimit);
  if (!limit) return std::nullopt;
  return std::make_pair(*offset, *limit);
}

// A bounded text field; missing gives "". Answers 400 and nullopt when too long.
std::optional<std::string> text(const Req& req, Res& res, const std::string& name) {
  auto value = RS::param(req, name).value_or("");
  // The limit counts bytes, not characters, so text outside ASCII reaches it with fewer letters.
  if (value.size() > platform::Limits::current().devServer.textParameterBytes) {
    RS::sendError(res, 400, "The parameter \"" + name + "\" is too long.");
    return std::nullopt;
  }
  return value;
}

// Tests for presence first because integerParam takes a default, here 0, for a missing parameter,
// and 0 is no valid id: the accepted range starts at 1.
std::optional<std::int64_t> ringtoneIdParam(const Req& req, Res& res) {
  if (!RS::param(req, "ringtone_id")) {
    RS::sendError(res, 400, "The parameter \"ringtone_id\" is required.");
    return std::nullopt;
  }
  return RS::integerParam(req, res, "ringtone_id", 0, 1, kMaxOffset * 1000);
}

// The charts change only with the catalogue, so a page is built once and answered from the
// cache until the database changes.
void top(ServerContext& ctx, std::int64_t, const Req& req, Res& res) {
  auto p = page(req, res, 50, 1000);
  if (!p) return;
  // Read before the query on purpose: if the database changes while the page is being built, the
  // body is filed under the old generation and not passed off as belonging to the new one.
  const std::uint64_t generation = ctx.db->generation();
  // The spaces keep pages apart: without them offset 1 with limit 250 and offset 12 with limit 50
  // would both end in "1250". The user is not in the key because the reply does not depend on it.
  const std::string key = "top " + std::to_string(p->first) + " " + std::to_string(p->second);
  auto body = ctx.replies.find(key, generation);
  if (!body) {
    auto list = ctx.catalogue->topRingtones(p->first, p->second);
    // Leaves before keep, so a failed query is never cached and the next request tries again.
    if (!list) return RS::sendInternalError(res, list.error());
    body = std::make_shared<const std::string>(RS::dataJSON(ringtoneItems(ctx, *list)));
    ctx.replies.keep(key, generation, *body);
  }
  RS::sendJSONText(res, 200, **body);
}

// One of the two texts is enough; the other goes to the catalogue as an empty string. There is no
// offset here, just a limit that defaults to 20.
void similar(ServerContext& ctx, std::int64_t, const Req& req, Res& res) {
  auto artist = text(req, res, "artist");
  if (!artist) return;
  auto title = text(req, res, "title");
  if (!title) return;
  if (artist->empty() && title->empty())
    return RS::sendError(res, 400, "Artist or title is required.");
  auto limit = RS::integerParam(req, res, "limit", 20, 0, 1000);
  if (limit) sendRingtones(ctx, res, ctx.catalogue->similarRingtones(*artist, *title, *limit));
}

void search(ServerContext& ctx, std::int64_t, const Req& req, Res& res) {
  if (!RS::param(req, "query")) return RS::sendError(res, 400, "Query is required.");
  auto query = RS::param(req, "query").value_or("");
  // The refusal is the message for the client, and an empty one lets the query through. It comes
  // before the paging check, so a bad query is reported ahead of a bad offset.
  if (auto refusal = ZVSearchText::refusal(query); !refusal.empty())
    return RS::sendError(res, 400, refusal);
  auto p = page(req, res, 50, 1000);
  if (p) sendRingtones(ctx, res, ctx.catalogue->searchRingtones(query, p->first, p->second));
}

// The default limit equals the maximum, so a client that sends no paging gets up to 1000 entries
// in one reply.
void userList(ServerContext& ctx, std::int64_t user, const Req& req, Res& res) {
  auto p = page(req, res, 1000, 1000);
  if (p) sendRingtones(ctx, res, ctx.catalogue->userRingtones(user, p->first, p->second));
}

void userAdd(ServerContext& ctx, std::int64_t user, const Req& req, Res& res) {
  auto id = ringtoneIdParam(req, res);
  if (!id) return;
  // Three outcomes: an error, false for an unknown id, and true once the ringtone is in the list.
  auto added = ctx.catalogue->addUserRingtone(user, *id);
  if (!added) return RS::sendInternalError(res, added.error());
  if (!*added) return RS::sendError(res, 404, "No ringtone has this id.");
  // The add yields just a flag, so the record for the reply is read separately. A ringtone that
  // vanished between the two calls gets the same 404.
  auto ringtone = ctx.catalogue->ringtone(*id);
  if (!ringtone || !*ringtone) return RS::sendError(res, 404, "No ringtone has this id.");
  RS::sendData(res, Value::map({{"ringtone", CatalogueJSON::ringtone(**ringtone, ctx.origin())}}));
}

// Removing is idempotent: a ringtone that is not (or no longer) in the list is not an error,
// so a client that repeats a delete after a lost reply is not stuck.
void userRemove(ServerContext& ctx, std::int64_t user, const Req& req, Res& res) {
  auto id = ringtoneIdParam(req, res);
  if (!id) return;
  auto removed = ctx.catalogue->removeUserRingtone(user, *id);
  if (!removed) return RS::sendInternalError(res, removed.error());
  RS::sendData(res, Value::map({{"removed", *removed}}),
               *removed ? "OK" : "The ringtone was not in the list.");
}

// Accepts names of 1 to 255 bytes that are a single path component without control characters.
bool acceptableFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
  // would end before it and hold just the two slashes.
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
  return std::none_of(name.begin(), name.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A numeric form field that may be absent or sent as a null value; nullopt value after a 400.
std::optional<double> numberField(const Req& req, Res& res, const std::string& name, bool& ok) {
  // Tells the two empty results apart: true with no value means the field is absent, false means a
  // 400 has been sent. Each call sets it anew, so the caller must test it before the next call.
  ok = true;
  auto value = RS::param(req, name);
  if (!value || value->empty() || *value == "<null>") return std::nullopt;
  auto number = RS::parseNumber(*value);
  if (!number) {
    ok = false;
    RS::sendError(res, 400, "The parameter \"" + name + "\" must be a number.");
  }
  return number;
}

// Checks everything before it changes anything, then adds the catalogue row, then stores the file
// under the row's id. Each failed check has already sent its reply, so the function just returns.
void upload(ServerContext& ctx, std::int64_t user, const Req& req, Res& res) {
  // An optional hook that can force a reply: it is asked with false before any work and with true
  // after the upload is stored. A result of 0 means carry on; another value is the status to send.
  const auto& answer = ctx.options.uploadAnswer;
  if (int status = answer ? answer(false) : 0)
    return RS::sendError(res, status, "The upload is refused.");
  if (!req.is_multipart_form_data() || !req.has_file("item"))
    return RS::sendError(res, 400, "The ringtone must be sent as the multipart part \"item\".");
  auto item = req.get_file_value("item");
  if (item.filename.empty() || item.content.empty())
    return RS::sendError(res, 400, "The part \"item\" must carry a file.");
  if (!acceptableFileName(item.filename))
    return RS::sendError(res, 400, "The file name is not acceptable.");

  UploadedRingtone upload;
  bool ok = true;
  upload.trackLength = numberField(req, res, "length", ok).value_or(0);
  if (!ok) return;
  upload.ringtoneLength = numberField(req, res, "ringtone_length", ok).value_or(0);
  if (!ok) return;
  upload.startPosition = numberField(req, res, "start_pos", ok).value_or(0);
  if (!ok) return;
  std::string checksum = RS::param(req, "item_checksum").value_or("");
  // Computed whether or not the client sent a checksum, because this value is the one recorded.
  // The client's is lowercased for the comparison, so its hex digits may be in either case.
  std::string actual = Secrets::md5Hex(item.content);
  if (!checksum.empty() && checksum != "<null>") {
    if (platform::asciiLowercase(checksum) != actual)
      return RS::sendError(res, 400, "The checksum does not match the file.");
  }
  upload.checksum = actual;
  upload.filesize = static_cast<std::int64_t>(item.content.size());
  auto title = text(req, res, "title");
  if (!title) return;
  auto artist = text(req, res, "artist");
  if (!artist) return;
  upload.artist = *artist;
  upload.title = *title;
  if (upload.title.empty()) {
    // Cuts at the last dot: "a.b.m4r" gives "a.b". Without a dot rfind returns npos and the whole
    // name is kept; ".m4r" gives an empty title, so the next line falls back to the full name.
    upload.title = item.filename.substr(0, item.filename.rfind('.'));
    if (upload.title.empty()) upload.title = item.filename;
  }

  // Must follow the title fallback, so that the record is judged in the form in which it will be
  // stored.
  if (auto problem = MediaLibrary::uploadProblem(upload, &item.content))
    return RS::sendError(res, 400, *problem);

  // The row has to come first because its id names the file: id 42 is stored as
  // "ringtones/42.m4r", the path that CatalogueJSON::ringtone puts into "url_m4r".
  auto stored = ctx.catalogue->addUploadedRingtone(user, upload);
  if (!stored) return RS::sendInternalError(res, stored.error());
  if (auto error =
          ctx.media->store("ringtones/" + std::to_string(stored->id) + ".m4r", item.content)) {
    // Takes the row back so that the catalogue does not list a ringtone whose file was not stored.
    ctx.catalogue->removeUploadedRingtone(stored->id);
    return RS::sendInternalError(res, *error);
  }
  // Nothing is rolled back here: the row and the file stay although the client gets an error
  // status.
  if (int status = answer ? answer(true) : 0)
    return RS::sendError(res, status, "The upload was stored, but its answer failed.");
  RS::sendData(res, Value::map({{"ringtone", CatalogueJSON::ringtone(*stored, ctx.origin())}}));
}

// Sends the ringtone as the data itself, whereas userAdd and upload put it under a "ringtone" key.
void oneRingtone(ServerContext& ctx, std::int64_t, const Req& req, Res& res) {
  auto id = RS::parseInteger(req.matches[1]);
  if (!id) return RS::sendError(res, 400, "The ringtone id is not valid.");
  auto ringtone = ctx.catalogue->ringtone(*id);
  if (!ringtone) return RS::sendInternalError(res, ringtone.error());
  if (!*ringtone) return RS::sendError(res, 404, "No ringtone has this id.");
  RS::sendData(res, CatalogueJSON::ringtone(**ringtone, ctx.origin()));
}

void gifLink(ServerContext& ctx, std::int64_t user, const Req& req, Res& res) {
  auto id = ringtoneIdParam(req, res);
  if (!id) return;
  auto gifId = RS::param(req, "gif_id").value_or("");
  if (gifId.empty() || gifId.size() > 64)
    return RS::sendError(res, 400, "The parameter \"gif_id\" is required.");
  // Both ends are looked up before linking, so an unknown ringtone or GIF gets its own 404 and no
  // link is written.
  auto ringtone = ctx.catalogue->ringtone(*id);
  if (!ringtone) return RS::sendInternalError(res, ringtone.error());
  if (!*ringtone) return RS::sendError(res, 404, "No ringtone has this id.");
  auto gif = ctx.catalogue->gif(gifId);
  if (!gif) return RS::sendInternalError(res, gif.error());
  if (!*gif) return RS::sendError(res, 404, "No GIF has this id.");
  if (auto error = ctx.catalogue->linkGif(user, *id, gifId))
    return RS::sendInternalError(res, *error);
  RS::sendData(res, Value::map({}));
}

void events(ServerContext& ctx, std::int64_t, const Req& req, Res& res) {
  auto p = page(req, res, 50, kMaxOffset);
  if (!p) return;
  // Just the four exact spellings pass; "True" or an empty value is answered with 400. A missing
  // parameter counts as "0", which leaves the list unfiltered.
  std::string safe = RS::param(req, "safe").value_or("0");
  bool safeOnly = safe == "1" || safe == "true";
  if (!safeOnly && safe != "0" && safe != "false")
    return RS::sendError(res, 400, "The parameter \"safe\" must be 0 or 1.");
  auto list = ctx.catalogue->collections(p->first, p->second, safeOnly);
  if (!list) return RS::sendInternalError(res, list.error());
  Value::List items;
  for (auto& c : *list) items.push_back(CatalogueJSON::collection(c, ctx.origin()));
  RS::sendData(res, Value::map({{"items", Value(std::move(items))}}));
}

void categories(ServerContext& ctx, std::int64_t, const Req&, Res& res) {
  auto list = ctx.catalogue->categories();
  if (!list) return RS::sendInternalError(res, list.error());
  Value::List items;
  for (auto& c : *list) items.push_back(CatalogueJSON::category(c, ctx.origin()));
  RS::sendData(res, Value::map({{"items", Value(std::move(items))}}));
}

void covers(ServerContext& ctx, std::int64_t, const Req& req, Res& res) {
  auto id = RS::parseInteger(req.matches[1]);
  if (!id) return RS::sendError(res, 400, "The category id is not valid.");
  // The parameter is optional, but when sent it must agree with the path. Text that is not a
  // number parses to nullopt, which differs from the id, and so is refused as well.
  if (auto named = RS::param(req, "category_id"); named && RS::parseInteger(*named) != id)
    return RS::sendError(res, 400, "The parameter \"category_id\" does not match the path.");
  auto p = page(req, res, 21, 100);
  if (!p) return;
  // Looked up first so that an unknown category gives a 404, while a known one without wallpapers
  // gives an empty list.
  auto category = ctx.catalogue->category(*id);
  if (!category) return RS::sendInternalError(res, category.error());
  if (!*category) return RS::sendError(res, 404, "No category has this id.");
  auto list = ctx.catalogue->wallpapers(*id, p->first, p->second);
  if (!list) return RS::sendInternalError(res, list.error());
  Value::List items;
  for (auto& w : *list) items.push_back(CatalogueJSON::wallpaper(w, ctx.origin()));
  RS::sendData(res, Value::map({{"items", Value(std::move(items))}}));
}

void pushToken(ServerContext& ctx, std::int64_t user, const Req& req, Res& res) {
  auto device = text(req, res, "device_id");
  if (!device) return;
  auto token = text(req, res, "token");
  if (!token) return;
  if (device->empty() || token->empty())
    return RS::sendError(res, 400, "The parameters \"device_id\" and \"token\" are required.");
  bool ok = true;
  // An absent offset is passed on as nullopt and not turned into 0, so storePushToken can tell
  // "not sent" from a real zero.
  auto offset = numberField(req, res, "time_offset", ok);
  if (!ok) return;
  // An overlong version is cut to 32 bytes instead of refused; a missing header gives an empty
  // string.
  std::string version = req.get_header_value("version").substr(0, 32);
  if (auto error = ctx.accounts->storePushToken(user, *device, *token, offset, version))
    return RS::sendInternalError(res, *error);
  RS::sendData(res, Value::map({}));
}

void restorePassword(ServerContext& ctx, const Req& req, Res& res) {
  auto email = text(req, res, "email");
  if (!email) return;
  // A rough check of form alone, made on the first "@": it needs something before and after it, so
  // "a@b" passes while "@b" and "a@" do not.
  auto at = email->find('@');
  if (at == std::string::npos || at == 0 || at + 1 == email->size())
    return RS::sendError(res, 400, "The e-mail address is not valid.");
  // The answer is the same whether or not an account has the address.
  if (auto error = ctx.accounts->recordPasswordReset(*email))
    return RS::sendInternalError(res, *error);
  RS::sendData(res, Value::map({}), "We sent you an e-mail with instructions.");
}

}  // namespace

// Registers the handlers with references to the context, which must therefore stay alive as long
// as the server can call them.
void ApiV3Routes::install(httplib::Server& server, ServerContext& ctx) {
  server.Get("/api/v3/ringtones/top", withUser(ctx, top));
  server.Get("/api/v3/ringtones/similar", withUser(ctx, similar));
  server.Get("/api/v3/ringtones/search", withUser(ctx, search));
  server.Get("/api/v3/ringtones/user", withUser(ctx, userList));
  server.Post("/api/v3/ringtones/user", withUser(ctx, userAdd));
  server.Delete("/api/v3/ringtones/user", withUser(ctx, userRemove));
  server.Post("/api/v3/ringtones/gif", withUser(ctx, gifLink));
  server.Post("/api/v3/ringtones", withUser(ctx, upload));
  // At most 18 digits, so a matched id always fits a signed 64-bit integer. Digits alone also keep
  // this pattern from matching "top", "search" and the other named paths.
  server.Get(R"(/api/v3/ringtones/(\d{1,18}))", withUser(ctx, oneRingtone));
  server.Get("/api/v3/events", withUser(ctx, events));
  server.Get("/api/v3/categories", withUser(ctx, categories));
  server.Get(R"(/api/v3/categories/(\d{1,18})/covers)", withUser(ctx, covers));
  server.Post("/api/v3/tokens", withUser(ctx, pushToken));
  // Bypasses withUser since someone who lost the password has no token, so the body check has to
  // be made here.
  server.Post("/api/v3/user/restore-password", [&ctx](const Req& req, Res& res) {
    if (RS::acceptBody(req, res)) restorePassword(ctx, req, res);
  });
}

}  // namespace devserver
