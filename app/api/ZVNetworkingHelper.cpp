/*
 * Talks to the ringtone server: signed GET queries, a multipart upload and file downloads. Each
 * query goes through signedGet, which unwraps the reply's "zorvik" entry; lookup then picks out an
 * item or list, and status turns the answer into a bool. An upload first needs a server: the name
 * the API returns is checked by acceptedUploadServer and remembered in uploadServerURL_ before
 * postRingtone sends the file. Downloads are handed to ZVTransport and use neither the base URL
 * nor the signing.
 */
#include "app/api/ZVNetworkingHelper.h"

#include <algorithm>
#include <cstdio>

#include "app/api/ARSessionManager.h"
#include "app/api/ZVAppConfig.h"
#include "app/api/ZVConnection.h"
#include "app/api/ZVError.h"
#include "app/api/ZVRequest.h"
#include "app/api/ZVServiceSettings.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/home/FileIO.h"
#include "platform/net/HTTPSessionManager.h"

namespace {

using platform::Value;

// A missing text becomes a null value, so the parameter's key stays in the map.
Value orNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Fixed two-decimal text for the upload's times: 12.5 gives "12.50", and a missing number gives
// "0.00".
std::string twoDecimals(const std::optional<double>& number) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", number.value_or(0.0));
  return text;
}

Value userParameters(const Value& ringID, const ZVUserFields& user) {
  return Value::map(
      {{"ring_id", ringID}, {"email", orNull(user.userEmail)}, {"token", orNull(user.userToken)}});
}

// "host" or "host:port" with nothing else in it.
bool isPlainHost(const std::string& host) {
  // Only the characters are tested, which keeps "/", "@", "?" and "#" from changing the meaning of
  // the URL built around the name; whether they form a valid host and port is left to originOf.
  // The cast is needed because isalnum is undefined for negative char values.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
  });
}

}  // namespace

// Only a missing base URL selects the configured one; an empty string is kept as given. The
// serializer prepared here belongs to getManager_, so its two headers go with the signed GET
// requests.
ZVNetworkingHelper::ZVNetworkingHelper(std::optional<std::string> baseURL)
    : baseURL_(baseURL ? *baseURL : ZVAppConfig::apiV2BaseURL()),
      getManager_(std::make_shared<platform::net::HTTPSessionManager>(
          std::nullopt, ZVServiceSettings::replySessionConfiguration())) {
  auto serializer = platform::net::JSONRequestSerializer::serializer();
  auto session = ARSessionManager::shared();
  serializer->setValue("gzip", "Accept-Encoding");
  // Version and build are joined with a colon: version "2.1" and build "40" give "2.1:40".
  serializer->setValue(session->appVersion() + ":" + session->build(), "version");
  getManager_->setRequestSerializer(serializer);
}

ZVNetworkingHelper::~ZVNetworkingHelper() = default;

// Common path of the queries. The completion is called without a check, so it must be set; the
// callers here pass a lambda that tests their own completion. The callbacks capture only the
// completion and not the helper, so a reply may arrive after the helper is gone.
void ZVNetworkingHelper::signedGet(
    const std::string& action, const Value& parameters,
    std::function<void(const Value&, const platform::OptionalError&)> completion) {
  ZVRequest request(action, parameters, baseURL_, ZVServiceSettings::oauthClientID(),
                    ZVServiceSettings::oauthClientSecret());
  // The parameters were given to the request that produced this URL, so an empty value is passed
  // in their place.
  getManager_->GET(
      request.URL().absoluteString(), Value(), nullptr,
      [completion](auto*, const Value& reply) { completion(reply["zorvik"], std::nullopt); },
      [completion](auto*, const platform::Error& error) { completion(Value(), error); });
}

// Ends in one of three ways: the error, the wanted value, or nullopt with no error when the reply
// arrived but lacks a usable entry. Callers must handle the third case separately, because a
// missing error does not promise a value.
void ZVNetworkingHelper::lookup(const std::string& action, const Value& parameters, const char* key,
                                Reply kind, ItemCompletion completion) {
  // The reply callback outlives this call, so it owns a copy of the key instead of holding the
  // pointer.
  std::string entry = key;
  signedGet(action, parameters,
            [completion, entry, kind](const Value& zorvik, const platform::OptionalError& error) {
              if (!completion) return;
              if (error) return completion(std::nullopt, error);
              const Value& found = zorvik[entry];
              if (kind == Reply::Item)
                return completion(found.isMap() ? std::optional(found) : std::nullopt,
                                  std::nullopt);
              const Value::List* list = found.asList();
              // An empty list counts as nothing found for NonEmptyList, but ReversedList passes it
              // on as an empty list.
              if (!list || (kind == Reply::NonEmptyList && list->empty()))
                return completion(std::nullopt, std::nullopt);
              Value::List items = *list;
              // The reply is const, so the copy is reversed: a, b, c reaches the completion as c,
              // b, a.
              if (kind == Reply::ReversedList) std::reverse(items.begin(), items.end());
              completion(Value(std::move(items)), std::nullopt);
            });
}

void ZVNetworkingHelper::status(const std::string& action, const Value& parameters,
                                StatusCompletion completion) {
  signedGet(action, parameters,
            [completion](const Value& zorvik, const platform::OptionalError& error) {
              if (!completion) return;
              const std::string* text = zorvik["status"].string();
              // Only the exact text "ok" is success. Any other status gives false with no error,
              // so false alone does not mean that the request failed.
              completion(!error && text && *text == "ok", error);
            });
}

void ZVNetworkingHelper::getRingtoneByID(const Value& ringID, const Value& artist,
                                         const Value& title, ItemCompletion completion) {
  lookup("get-ringtone", Value::map({{"ring_id", ringID}, {"artist", artist}, {"title", title}}),
         "ringtone", Reply::Item, std::move(completion));
}

// The one list query here that reverses the server's order and reports an empty result as an empty
// list instead of nullopt.
void ZVNetworkingHelper::searchRingtoneByQuery(const Value& query, std::int32_t offset,
                                               std::int32_t limit, ItemCompletion completion) {
  lookup("search", Value::map({{"query", query}, {"offset", offset}, {"limit", limit}}),
         "ringtones_list", Reply::ReversedList, std::move(completion));
}

void ZVNetworkingHelper::getSimilarForRingtoneID(const Value& ringID, ItemCompletion completion) {
  lookup("get-similar-ringtones", Value::map({{"ring_id", ringID}}), "ringtones_list",
         Reply::NonEmptyList, std::move(completion));
}

void ZVNetworkingHelper::getFavoriteRingtonesWithOffset(const Value& offset, const Value& limit,
                                                        ItemCompletion completion) {
  lookup("favorite-ringtones", Value::map({{"offset", offset}, {"limit", limit}}), "ringtones_list",
         Reply::NonEmptyList, std::move(completion));
}

void ZVNetworkingHelper::fetchChartsForCountry(const Value& country, ZVRange range,
                                               ItemCompletion completion) {
  lookup("charts",
         Value::map({{"country", country}, {"offset", range.offset}, {"limit", range.limit}}),
         "ringtones_list", Reply::NonEmptyList, std::move(completion));
}

void ZVNetworkingHelper::fetchGenresWithRange(ZVRange range, ItemCompletion completion) {
  lookup("external-genres-list", Value::map({{"offset", range.offset}, {"limit", range.limit}}),
         "genres", Reply::NonEmptyList, std::move(completion));
}

void ZVNetworkingHelper::fetchRingtonesGenreName(const Value& genre, ZVRange range,
                                                 ItemCompletion completion) {
  lookup("external-genre-ringtones",
         Value::map({{"genre", genre}, {"offset", range.offset}, {"limit", range.limit}}),
         "ringtones_list", Reply::NonEmptyList, std::move(completion));
}

void ZVNetworkingHelper::userAddRingtoneByID(const Value& ringID, const ZVUserFields& user,
                                             StatusCompletion completion) {
  status("user-add-ringtone", userParameters(ringID, user), std::move(completion));
}

void ZVNetworkingHelper::removeUserRingtoneByID(const Value& ringID, const ZVUserFields& user,
                                                StatusCompletion completion) {
  status("user-remove-ringtone", userParameters(ringID, user), std::move(completion));
}

void ZVNetworkingHelper::getUploadServerWithCompletion(
    std::function<void(const std::optional<std::string>&, const platform::OptionalError&)>
        completion) {
  // A reply without a "server" text gives nullopt for both arguments, which
  // uploadRingtoneWithZVUser reports as the default error.
  signedGet("get-upload-server", Value::map({}),
            [completion](const Value& zorvik, const platform::OptionalError& error) {
              if (!completion) return;
              const std::string* host = zorvik["server"].string();
              completion(host && !error ? std::optional(*host) : std::nullopt, error);
            });
}

// Turns a server name from a reply into an upload base URL, or nullopt when it is not permitted.
// The name must have the same origin as the base URL or be on the allow list, since the upload
// carries the user's email and token. With an https base, "Up1:8443" becomes an https URL for
// up1:8443 with the path /api/v2/.
std::optional<std::string> ZVNetworkingHelper::acceptedUploadServer(const std::string& host) const {
  const std::string named = platform::asciiLowercase(host);
  if (!isPlainHost(named)) return std::nullopt;
  auto base = platform::URL::fromString(baseURL_);
  if (!base || !base->host()) return std::nullopt;
  // The scheme comes from the base URL and not from the reply, so the reply cannot choose a
  // different one.
  const std::string scheme = base->scheme().value_or("https");
  const std::string candidate = scheme + "://" + named + "/api/v2/";
  auto origin = ZVConnection::originOf(candidate);
  if (!origin) return std::nullopt;
  // Origins are compared whole, so the same host with a different port does not match here.
  if (origin == ZVConnection::originOf(baseURL_)) return candidate;
  // An entry must equal the whole name including its port: "up1" does not admit "up1:8443".
  for (const auto& allowed : ZVServiceSettings::uploadServerAllowList())
    if (platform::asciiLowercase(allowed) == named) return candidate;
  return std::nullopt;
}

// Asks for the upload server on first use, then posts. Once a server is stored, later uploads skip
// the question. A failed or refused answer stores nothing, so the next upload asks again.
void ZVNetworkingHelper::uploadRingtoneWithZVUser(const ZVUserFields& user,
                                                  const ZVRingtoneFields& item,
                                                  ItemCompletion completion) {
  if (uploadServerURL_) return postRingtone(user, item, std::move(completion));
  std::weak_ptr<int> alive = alive_;
  getUploadServerWithCompletion([this, alive, user, item, completion](
                                    const std::optional<std::string>& host,
                                    const platform::OptionalError& error) {
    // The callback holds a raw this, so the weak pointer must be tested before any member is
    // touched. If the helper is gone, the upload is dropped and the completion is not called.
    if (alive.expired()) return;
    if (error) {
      if (completion) completion(std::nullopt, error);
      return;
    }
    auto server = host ? acceptedUploadServer(*host) : std::nullopt;
    if (!server) {
      if (completion)
        completion(std::nullopt,
                   ZVError::errorWithDomain(kErrorDomain, host ? "The upload server is not allowed."
                                                               : "Something went wrong"));
      return;
    }
    // Must be set before postRingtone, which builds its address from it.
    uploadServerURL_ = server;
    postRingtone(user, item, completion);
  });
}

// Checks the file, fills in the checksum, signs the fields and posts them with the audio. The
// reply callbacks capture only the completion, so a started upload does not depend on the helper
// staying alive.
void ZVNetworkingHelper::postRingtone(const ZVUserFields& user, const ZVRingtoneFields& item,
                                      ItemCompletion completion) {
  const std::string path = item.pathToLocalAudio.value_or("");
  // A failed check and a path that is not a file are treated alike, and an item without a path
  // arrives here as an empty string.
  auto found = platform::FileIO::isFile(path);
  if (!found || !*found) {
    if (completion)
      platform::dispatchMain([completion] {
        completion(std::nullopt, platform::Error(kMissingFileDomain, kMissingFileCode));
      });
    return;
  }
  std::string checksum = item.ringtoneChecksum.value_or("");
  // The file is read only when the item brings no checksum, and up to the configured size limit.
  // If that read fails, the upload continues with an empty item_checksum.
  if (checksum.empty())
    if (auto data =
            platform::FileIO::readRegularFile(path, ZVServiceSettings::maximumRingtoneBytes()))
      checksum = platform::Digest::md5Hex(data->view());

  Value parameters = Value::map({{"email", orNull(user.userEmail)},
                                 {"token", orNull(user.userToken)},
                                 {"item_checksum", checksum},
                                 {"length", twoDecimals(item.trackLength)},
                                 {"ringtone_length", twoDecimals(item.ringtoneLength)},
                                 {"start_pos", twoDecimals(item.startPosition)}});
  // This request supplies only the signature; its URL is not fetched. The key, signature, action
  // and format are added to the form by hand below.
  ZVRequest request("upload-ringtone", parameters, baseURL_, ZVServiceSettings::oauthClientID(),
                    ZVServiceSettings::oauthClientSecret());
  parameters.set("apiKey", ZVServiceSettings::oauthClientID());
  parameters.set("signature", request.signature());
  parameters.set("action", "upload-ringtone");
  parameters.set("format", "json");

  const std::string fileName =
      item.localAudioFileName.value_or(platform::lastPathComponentOf(path));
  // Uses a manager other than getManager_, so the headers set in the constructor are not set on it
  // here.
  auto manager = platform::net::HTTPSessionManager::manager();
  manager->POST(
      uploadServerURL_.value_or(baseURL_) + "upload-ringtone", parameters,
      [path, fileName](platform::net::MultipartFormData& body) {
        return body.appendPartWithFileURL(path, "item", fileName, "audio/mp4");
      },
      nullptr,
      [completion](auto*, const Value& reply) {
        if (!completion) return;
        // This is the whole reply, not the part unwrapped by signedGet, so "zorvik" has to be
        // opened here. A reply without a ringtone map gives nullopt and no error.
        const Value& ringtone = reply["zorvik"]["ringtone"];
        completion(ringtone.isMap() ? std::optional(ringtone) : std::nullopt, std::nullopt);
      },
      [completion](auto*, const platform::Error& error) {
        if (completion) completion(std::nullopt, error);
      });
}

std::shared_ptr<platform::net::URLSessionDownloadTask>
ZVNetworkingHelper::downloadFileWithURLString(
    const std::optional<std::string>& URLString, const std::string& outPath,
    std::function<void(const platform::net::URLSessionTask&)> downloadProgressBlock,
    StatusCompletion completion, ZVTransport::ExpectedFile expected) {
  // Without a URL nothing starts and the completion is not called, so the caller must look at the
  // returned pointer.
  if (!URLString) return nullptr;
  // Clears what an earlier download left at the path. A failed removal is only logged, and the
  // download starts anyway.
  if (!outPath.empty()) {
    if (auto removed = platform::FileIO::removeAll(outPath); !removed)
      platform::Log::warning("Cannot clear the download's file: " + removed.error().toString());
  }
  return ZVTransport::startDownload(
      *URLString, outPath, std::move(expected), {{"Accept-Encoding", "gzip"}},
      std::move(downloadProgressBlock),
      [completion](const platform::OptionalError& error, const std::optional<platform::URL>&) {
        // Success is simply the absence of an error. The URL argument is ignored because the
        // caller already chose outPath.
        if (completion) completion(!error, error);
      });
}
