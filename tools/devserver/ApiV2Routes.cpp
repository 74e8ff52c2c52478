/*
 * Serves the signed API under /api/v2/, where the last part of the path names the action. A
 * request enters through handle, which gathers its query and body parameters, checks the API key,
 * the action and the signature, and copies the signed parameters into a V2Call. Then dispatch
 * picks the action and answers through sendV2 or sendV2Error, which wrap the body in a "zorvik"
 * object. Helpers that return an optional have already sent the error reply when it is empty, so
 * their callers must return at once and send nothing more.
 */
#include "tools/devserver/ApiV2Routes.h"

#include <httplib.h>

#include <algorithm>
#include <map>

#include "app/api/ZVSearchText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "tools/devserver/CatalogueJSON.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/Secrets.h"
#include "tools/devserver/ServerContext.h"
#include "tools/devserver/V2Signature.h"

namespace devserver {

namespace {

using platform::Value;
using Res = httplib::Response;
using RS = RouteSupport;

// One signed call: its action, its (verified) parameters and the uploaded file, if any.
struct V2Call {
  // Taken from the request path, not from the "action" parameter.
  std::string action;
  // Filled by handle after the signature has been checked, with signed names only. When a name is
  // sent twice the last value stays.
  std::map<std::string, std::string> params;
  // Empty when no file was sent, which differs from a file of zero bytes.
  std::optional<std::string> file;
  std::string fileName;

  // A parameter, with the client's text for a missing value ("<null>") read as absent.
  std::optional<std::string> get(const std::string& name) const {
    auto it = params.find(name);
    if (it == params.end() || it->second.empty() || it->second == "<null>") return std::nullopt;
    return it->second;
  }
};

// Success replies have HTTP status 200, even where the body itself says "error", as in
// userListChange.
void sendV2(Res& res, Value body) {
  RS::sendJSON(res, 200, Value::map({{"zorvik", std::move(body)}}));
}

// The status is sent twice, as the HTTP status and as "code" in the body.
void sendV2Error(Res& res, int status, const std::string& message) {
  RS::sendJSON(
      res, status,
      Value::map(
          {{"zorvik", Value::map({{"status", "error"}, {"code", status}, {"message", message}})}}));
}

// The details go to the log only; the client gets a fixed text, so database messages do not leave
// the server.
void sendV2Internal(Res& res, const platform::Error& error) {
  platform::Log::error("devserver: " + error.toString());
  sendV2Error(res, 500, "The server failed to handle the request.");
}

// Reads a whole number within min and max, both included. An empty result means the 400 reply has
// been sent. A missing value gives the fallback, and without a fallback the parameter is required;
// a value that is present but unreadable or out of range is refused and does not fall back. With a
// maximum of 1000, "limit" 2000 is an error and is not cut to 1000.
std::optional<std::int64_t> integer(const V2Call& call, Res& res, const std::string& name,
                                    std::optional<std::int64_t> fallback, std::int64_t min,
                                    std::int64_t max) {
  auto text = call.get(name);
  if (!text) {
    if (!fallback) sendV2Error(res, 400, "The parameter \"" + name + "\" is required.");
    return fallback;
  }
  auto value = RS::parseInteger(*text);
  if (!value || *value < min || *value > max) {
    sendV2Error(res, 400, "The parameter \"" + name + "\" is not a valid number.");
    return std::nullopt;
  }
  return value;
}

// Takes the catalogue's result as it comes, so callers can pass a query straight in and a failed
// one becomes the internal error reply. An empty list is a normal answer with an empty array.
void sendList(ServerContext& ctx, Res& res, const char* key,
              const platform::Result<std::vector<RingtoneRecord>>& list) {
  if (!list) return sendV2Internal(res, list.error());
  Value::List items;
  for (auto& r : *list) items.push_back(CatalogueJSON::ringtone(r, ctx.origin()));
  sendV2(res, Value::map({{key, Value(std::move(items))}}));
}

// The user of the "token" parameter (an access token of the OAuth grants); 401 when unknown.
std::optional<std::int64_t> tokenUser(ServerContext& ctx, const V2Call& call, Res& res) {
  auto token = call.get("token");
  if (!token) {
    sendV2Error(res, 401, "The parameter \"token\" is required.");
    return std::nullopt;
  }
  auto check = ctx.accounts->checkAccessToken(*token);
  if (!check) {
    sendV2Internal(res, check.error());
    return std::nullopt;
  }
  // Expired and unknown tokens get the same reply; a failed lookup was answered above as a server
  // error, not as a bad token.
  if (check->state != TokenCheck::State::Valid) {
    sendV2Error(res, 401, "The token is not valid.");
    return std::nullopt;
  }
  return check->userId;
}

void ringtoneById(ServerContext& ctx, const V2Call& call, Res& res) {
  std::optional<RingtoneRecord> found;
  // An id takes precedence over a title. With neither of them, found stays empty and the answer is
  // 404.
  if (call.get("ring_id")) {
    // The fallback of 0 is there for the signature of integer only, as the parameter is known to
    // be present here.
    auto id = integer(call, res, "ring_id", 0, 0, INT64_MAX);
    if (!id) return;
    auto ringtone = ctx.catalogue->ringtone(*id);
    if (!ringtone) return sendV2Internal(res, ringtone.error());
    // Two layers are unwrapped in turn: the result was checked for failure above, and the optional
    // inside it is empty when no ringtone has this id.
    found = *ringtone;
  } else if (call.get("title")) {
    // Artist and title form one search text, and only the first match is asked for. Without an
    // artist the text starts with a space.
    auto matches = ctx.catalogue->searchRingtones(
        call.get("artist").value_or("") + " " + *call.get("title"), 0, 1);
    if (!matches) return sendV2Internal(res, matches.error());
    if (!matches->empty()) found = matches->front();
  }
  if (!found) return sendV2Error(res, 404, "No such ringtone.");
  sendV2(res, Value::map({{"ringtone", CatalogueJSON::ringtone(*found, ctx.origin())}}));
}

void userListChange(ServerContext& ctx, const V2Call& call, Res& res, bool add) {
  auto user = tokenUser(ctx, call, res);
  if (!user) return;
  auto id = integer(call, res, "ring_id", std::nullopt, 1, INT64_MAX);
  if (!id) return;
  auto changed = add ? ctx.catalogue->addUserRingtone(*user, *id)
                     : ctx.catalogue->removeUserRingtone(*user, *id);
  if (!changed) return sendV2Internal(res, changed.error());
  // Removing something already gone still reaches the state the caller asked for.
  bool ok = *changed || !add;
  sendV2(res, Value::map({{"status", ok ? "ok" : "error"}}));
}

// Checks come first, then the database row, then the file, because the file is named after the id
// that the row receives.
void uploadRingtone(ServerContext& ctx, const V2Call& call, Res& res) {
  auto user = tokenUser(ctx, call, res);
  if (!user) return;
  UploadedRingtone upload;
  // Missing or unreadable numbers become 0 here and are not refused one by one; uploadProblem
  // judges the upload as a whole.
  auto number = [&](const char* name) {
    return RS::parseNumber(call.get(name).value_or("0")).value_or(0);
  };
  upload.trackLength = number("length");
  upload.ringtoneLength = number("ringtone_length");
  upload.startPosition = number("start_pos");
  upload.checksum = call.get("item_checksum").value_or("");
  upload.title = call.get("title").value_or("My ringtone");
  upload.artist = call.get("artist").value_or("");
  if (call.file) {
    std::string actual = Secrets::md5Hex(*call.file);
    // The claimed checksum is optional and compared in lower case, so a client may send its hex
    // digits in capitals.
    std::string claimed = platform::asciiLowercase(upload.checksum);
    if (!claimed.empty() && claimed != actual)
      return sendV2Error(res, 400, "The checksum does not match the file.");
    // With a file at hand, the checksum and size measured here replace what the client said.
    upload.checksum = actual;
    upload.filesize = static_cast<std::int64_t>(call.file->size());
  }
  // The pointer is null when the call came without a file, so the check can tell this from an
  // empty one.
  if (auto problem = MediaLibrary::uploadProblem(upload, call.file ? &*call.file : nullptr))
    return sendV2Error(res, 400, *problem);
  auto stored = ctx.catalogue->addUploadedRingtone(*user, upload);
  if (!stored) return sendV2Internal(res, stored.error());
  if (call.file) {
    if (auto error =
            ctx.media->store("ringtones/" + std::to_string(stored->id) + ".m4r", *call.file)) {
      // The row is taken back when the file cannot be written; otherwise the catalogue would list
      // a ringtone that has no media.
      ctx.catalogue->removeUploadedRingtone(stored->id);
      return sendV2Internal(res, *error);
    }
  }
  sendV2(res, Value::map({{"ringtone", CatalogueJSON::ringtone(*stored, ctx.origin())}}));
}

// Actions that need no paging are answered first. Those below share offset and limit, which are
// read once for all of them, so a bad offset gives 400 even for an action that turns out to be
// unknown.
void dispatch(ServerContext& ctx, const V2Call& call, Res& res, bool isPost) {
  const std::string& action = call.action;
  if (action == "upload-ringtone") {
    if (!isPost) return sendV2Error(res, 405, "upload-ringtone must be posted.");
    return uploadRingtone(ctx, call, res);
  }
  // The port is read from the atomic at the time of the call, so the reply names the port held in
  // the context at that moment.
  if (action == "get-upload-server")
    return sendV2(res, Value::map({{"server", "127.0.0.1:" + std::to_string(ctx.port.load())}}));
  if (action == "get-ringtone") return ringtoneById(ctx, call, res);
  if (action == "user-add-ringtone") return userListChange(ctx, call, res, true);
  if (action == "user-remove-ringtone") return userListChange(ctx, call, res, false);

  auto offset = integer(call, res, "offset", 0, 0, 1'000'000'000);
  if (!offset) return;
  auto limit = integer(call, res, "limit", 50, 0, 1000);
  if (!limit) return;
  if (action == "search") {
    auto query = call.get("query").value_or("");
    // The refusal is a message for the client, and an empty one means that the text may be
    // searched.
    if (auto refusal = ZVSearchText::refusal(query); !refusal.empty())
      return sendV2Error(res, 400, refusal);
    return sendList(ctx, res, "ringtones_list",
                    ctx.catalogue->searchRingtones(query, *offset, *limit));
  }
  if (action == "charts" || action == "favorite-ringtones")
    return sendList(ctx, res, "ringtones_list", ctx.catalogue->topRingtones(*offset, *limit));
  if (action == "get-similar-ringtones") {
    auto id = integer(call, res, "ring_id", std::nullopt, 1, INT64_MAX);
    if (!id) return;
    // The catalogue finds similar ringtones by artist and title, so the id is first turned into
    // its record.
    auto ringtone = ctx.catalogue->ringtone(*id);
    if (!ringtone) return sendV2Internal(res, ringtone.error());
    if (!*ringtone) return sendV2Error(res, 404, "No such ringtone.");
    return sendList(
        ctx, res, "ringtones_list",
        ctx.catalogue->similarRingtones((*ringtone)->artist, (*ringtone)->title, *limit));
  }
  if (action == "external-genres-list") {
    auto genres = ctx.catalogue->genres(*offset, *limit);
    if (!genres) return sendV2Internal(res, genres.error());
    Value::List items;
    for (auto& g : *genres) items.push_back(CatalogueJSON::genre(g, ctx.origin()));
    return sendV2(res, Value::map({{"genres", Value(std::move(items))}}));
  }
  if (action == "external-genre-ringtones") {
    // The genre may be named by its name or by its id.
    std::string genre = call.get("genre").value_or("");
    // An id is matched by building the JSON of each genre and comparing its "id" field, which
    // keeps the rule for ids in CatalogueJSON alone. The origin is left empty because no URL from
    // that JSON is used. Text that matches no id stays as it is and is taken as a name.
    auto all = ctx.catalogue->genres(0, 1000);
    if (!all) return sendV2Internal(res, all.error());
    for (auto& g : *all)
      if (CatalogueJSON::genre(g, "")["id"].stringOr("") == genre) genre = g;
    return sendList(ctx, res, "ringtones_list",
                    ctx.catalogue->genreRingtones(genre, *offset, *limit));
  }
  sendV2Error(res, 404, "Unknown action \"" + action + "\".");
}

void handle(ServerContext& ctx, const httplib::Request& req, Res& res) {
  V2Call call;
  call.action = req.matches[1];
  ParamList params;
  // The query is parsed from the raw target into a list that keeps repeated names. Body parameters
  // are appended after it, so where a name occurs in both, the body's value wins in the loops
  // below.
  if (auto q = req.target.find('?'); q != std::string::npos)
    params = V2Signature::parseQuery(req.target.substr(q + 1));
  bool isPost = req.method == "POST";
  if (isPost) {
    if (req.is_multipart_form_data()) {
      for (auto& [name, part] : req.files) {
        // In a multipart body, a part without a file name is an ordinary parameter. Of the parts
        // with one, only "item" is taken as the upload and others are ignored.
        if (part.filename.empty()) {
          params.emplace_back(name, part.content);
        } else if (name == "item") {
          call.file = part.content;
          call.fileName = part.filename;
        }
      }
    } else {
      httplib::Params body;
      httplib::detail::parse_query_text(req.body, body);
      for (auto& [name, value] : body) params.emplace_back(name, value);
    }
  }

  std::string apiKey, signature, action;
  for (auto& [name, value] : params) {
    if (name == "apiKey") apiKey = value;
    if (name == "signature") signature = value;
    if (name == "action") action = value;
  }
  // The key is checked before the signature, so a wrong key gets its own message. The comparison
  // takes constant time, so its duration does not tell how much of the key was right.
  if (!Secrets::constantTimeEquals(apiKey, ctx.options.v2ApiKey))
    return sendV2Error(res, 403, "The API key is not valid.");
  // The "action" parameter may be left out, but if sent it must equal the path, for example
  // "search" on /api/v2/search.
  if (!action.empty() && action != call.action)
    return sendV2Error(res, 400, "The action does not match the path.");
  // The signature is verified over the action from the path and the complete parameter list,
  // before dispatch runs, so no action sees a request that failed this check.
  if (signature.empty() || !V2Signature::verify(ctx.options.v2ApiKey, ctx.options.v2Salt,
                                                call.action, params, signature))
    return sendV2Error(res, 403, "The signature is not valid.");
  // Parameters outside the signature are dropped here, so an action cannot be steered by a value
  // that the signature does not cover.
  for (auto& [name, value] : params)
    if (V2Signature::isSigned(name)) call.params[name] = value;
  dispatch(ctx, call, res, isPost);
}

}  // namespace

void ApiV2Routes::install(httplib::Server& server, ServerContext& ctx) {
  // One pattern serves both methods, and dispatch refuses the one action that must be posted.
  // Names may have 1 to 40 lower-case letters or hyphens. The handlers keep ctx by reference, so
  // it has to outlive the server.
  const char* pattern = R"(/api/v2/([a-z\-]{1,40}))";
  server.Get(pattern, [&ctx](const httplib::Request& req, Res& res) { handle(ctx, req, res); });
  server.Post(pattern, [&ctx](const httplib::Request& req, Res& res) { handle(ctx, req, res); });
}

}  // namespace devserver
