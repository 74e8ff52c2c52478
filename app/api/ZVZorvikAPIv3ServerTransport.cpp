/*
 * Turns catalogue calls into HTTP requests and brings their outcomes down to one handler. Most
 * list and lookup calls go through get(), while adding, removing and uploading build their own
 * sender; both hand it to sendRenewing(), which can run it a second time after a 401. All share
 * one lazily made manager, whose Authorization header and sentToken_ are changed together by
 * setCredential(). Missing arguments are mostly answered on the spot through failNow(), before
 * anything is sent.
 */
#include "app/api/ZVZorvikAPIv3ServerTransport.h"

#include <charconv>

#include "app/api/ZVAuthService.h"
#include "app/api/ZVError.h"
#include "app/api/ZVServiceSettings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/net/HTTPSessionManager.h"
#include "platform/net/OAuthCredential.h"
#include "platform/net/URLErrors.h"

namespace {

using platform::Value;
using Handler = ZVZorvikAPIv3ServerTransport::RequestHandler;
using platform::net::HTTPSessionManager;
using platform::net::URLSessionDataTask;

// An id from outside placed in a path stays one path segment.
std::string segment(const std::string& id) {
  // A slash is escaped too: "../user" becomes "..%2Fuser" and cannot climb to another endpoint.
  return platform::PercentEncoding::encode(id, platform::URLCharacterSet::unreserved());
}

Value numberOrNull(const std::optional<double>& number) {
  // Numbers travel as text; an unset one becomes a null Value, so it stays distinct from a real
  // zero.
  return number ? Value(ZVConnection::numberText(*number)) : Value();
}

// Success unless the reply says otherwise.
HTTPSessionManager::Success replyTo(Handler handler, std::string domain) {
  // A reply that arrives with a good HTTP status can still be a failure:
  // {"success":false,"code":404} reaches the handler as an error with code 404 in the given
  // domain, and the reply itself is dropped.
  return [handler, domain](URLSessionDataTask*, Value reply) {
    if (auto error = ZVError::errorFromReply(reply, domain)) {
      handler(std::nullopt, error);
    } else {
      handler(std::move(reply), std::nullopt);
    }
  };
}

HTTPSessionManager::Failure failureTo(Handler handler) {
  return [handler](URLSessionDataTask*, const platform::Error& error) {
    handler(std::nullopt, error);
  };
}

// The server answered 401: it does not take the token the request carried (or its lack).
bool tokenRefused(const platform::Error& error) {
  // All three have to match. An error without a status in its userInfo reads as 0 and so does not
  // start a renewal.
  return error.domain == platform::kURLErrorDomain &&
         error.code == platform::kURLErrorBadServerResponse &&
         error.userInfo[platform::net::kURLErrorHTTPStatusCodeKey].intOr(0) == 401;
}

// The renewal's failure, saying what the server had answered and what comes next.
platform::Error notRenewed(const platform::Error& refused, platform::Error renewal) {
  // Only the description is replaced, so the domain and code stay those of the renewal's failure.
  // The old description is read while the new text is built, before set() overwrites it.
  renewal.userInfo.set(platform::kLocalizedDescriptionKey,
                       "The server no longer takes this device's sign-in (" +
                           refused.localizedDescription() + ") and signing in again failed (" +
                           renewal.localizedDescription() + "); the next command tries again");
  return renewal;
}

// The "limit" a list request asks for, as a string or a number; nullopt without one.
std::optional<std::size_t> limitOf(const Value& parameters) {
  const Value& limit = parameters["limit"];
  // The -1 stands for no usable limit. from_chars leaves n untouched when the text does not start
  // with a number, so "abc" ends as nullopt, as does "-5", while "50" gives 50.
  std::int64_t n = -1;
  if (const auto* text = limit.string()) {
    std::from_chars(text->data(), text->data() + text->size(), n);
  } else if (auto number = limit.integer()) {
    n = *number;
  }
  return n >= 0 ? std::optional<std::size_t>(n) : std::nullopt;
}

// A list is read no further than the limit its request asked for: the items past it are parsed
// and let go unmapped, so that a server answering more than it was asked costs no more than the
// answer asked for. They still count against the most items the reader takes.
ZVZorvikAPIv3ServerTransport::ItemReader firstItems(ZVZorvikAPIv3ServerTransport::ItemReader reader,
                                                    const Value& parameters) {
  // Without a limit in the parameters, or without a reader, nothing is wrapped and each item is
  // passed on.
  const auto limit = limitOf(parameters);
  if (!reader || !limit) return reader;
  // Just the item callback is swapped; the reader's other settings, such as the most items it
  // takes, stay as the caller gave them.
  reader.items = [items = std::move(reader.items), limit = *limit](std::size_t index, Value item) {
    // With a limit of 50, indexes 0 to 49 are handed on, index 50 logs the warning, and later ones
    // are dropped silently, so a long list is logged once.
    if (index < limit) return items(index, std::move(item));
    if (index == limit)
      platform::Log::warning("A list longer than the " + std::to_string(limit) +
                             " items asked for was cut to its first " + std::to_string(limit));
  };
  return reader;
}

}  // namespace

ZVZorvikAPIv3ServerTransport::ZVZorvikAPIv3ServerTransport(
    const std::optional<std::string>& baseURL)
    : ZVTransport(catalogueBaseURL(baseURL)) {}

ZVZorvikAPIv3ServerTransport::~ZVZorvikAPIv3ServerTransport() = default;

std::shared_ptr<HTTPSessionManager> ZVZorvikAPIv3ServerTransport::httpManager() {
  // The manager is kept because its request serializer holds the Authorization header; a fresh one
  // per request would lose the token set earlier.
  if (!httpManager_)
    httpManager_ = std::make_shared<HTTPSessionManager>(
        platform::URL::fromString(*baseURL_), ZVServiceSettings::replySessionConfiguration());
  return httpManager_;
}

void ZVZorvikAPIv3ServerTransport::setCredential(
    const std::optional<platform::net::OAuthCredential>& credential,
    const std::optional<std::string>& issuingOrigin) {
  auto serializer = httpManager()->requestSerializer();
  // Cleared first, so that each path below that sends no token also leaves none recorded as sent.
  sentToken_.clear();
  // The test that issuingOrigin is set matters: two unset optionals compare equal, and without it
  // a credential of unknown origin would match a base URL whose origin cannot be read.
  if (credential && issuingOrigin && issuingOrigin == originOf(*baseURL_)) {
    serializer->setAuthorizationHeaderFieldWithCredential(*credential);
    sentToken_ = credential->accessToken();
    return;
  }
  if (credential)
    platform::Log::warning("A credential of another server is not sent to " +
                           originOf(*baseURL_).value_or("this server"));
  serializer->clearAuthorizationHeader();
}

void ZVZorvikAPIv3ServerTransport::failNow(const Handler& handler,
                                           const std::string& description) const {
  handler(std::nullopt, ZVError::errorWithDomain(errorDomain(), description));
}

// Runs send with a failure handler that looks for a 401. The client is held weakly across both
// waits, so a pending request does not keep it alive; if it has gone by then, the handler still
// gets the first error. Since send may run twice, what it captures has to survive the first run.
void ZVZorvikAPIv3ServerTransport::sendRenewing(Handler handler, Send send) {
  std::weak_ptr<ZVZorvikAPIv3ServerTransport> weak = weak_from_this();
  // The token is copied as the request starts. A setCredential() during the wait changes
  // sentToken_, but the auth service must be told which token this request was refused with.
  send(*httpManager(), [weak, handler, send, token = sentToken_](URLSessionDataTask*,
                                                                 const platform::Error& refused) {
    auto self = weak.lock();
    auto auth = self ? self->authService() : nullptr;
    // Any other failure, or a client without an auth service, passes the server's error on
    // unchanged.
    if (!auth || !tokenRefused(refused)) return handler(std::nullopt, refused);
    auth->renewRefusedCredential(
        token, [weak, handler, send, refused](const platform::OptionalError& renewal) {
          auto self = weak.lock();
          if (!self || !self->authService()) return handler(std::nullopt, refused);
          if (renewal) return handler(std::nullopt, notRenewed(refused, *renewal));
          // The new credential is read back from the user info, along with its origin, so
          // setCredential() applies the same origin check to it as to the first one.
          const auto& info = self->authService()->userInfo();
          self->setCredential(info->credential(), info->credentialOrigin());
          // The second attempt gets the plain failure handler, so another 401 is reported as it
          // stands and cannot start an endless round of renewals.
          send(*self->httpManager(), failureTo(handler));
        });
  });
}

void ZVZorvikAPIv3ServerTransport::get(const std::string& path, const Value& parameters,
                                       Handler handler, ItemReader items) {
  // The cut follows the very parameters that are sent, so the limit asked for and the limit read
  // cannot drift apart.
  if (items) items = firstItems(std::move(items), parameters);
  // Built once and copied into the sender, because the first attempt and the one after a renewal
  // both need it.
  auto success = replyTo(handler, errorDomain());
  sendRenewing(handler, [path, parameters, success, items](HTTPSessionManager& manager,
                                                           Failure failure) {
    // The serializer is made inside the sender, so each attempt has its own. With a reader, the
    // entries under "data.items" go to it during parsing.
    auto serializer =
        items ? platform::net::JSONResponseSerializer::serializer("data.items", items) : nullptr;
    manager.GET(path, parameters, nullptr, success, std::move(failure), std::move(serializer));
  });
}

void ZVZorvikAPIv3ServerTransport::getEntityById(const std::optional<std::string>& ringtoneID,
                                                 Handler handler) {
  if (!handler) return;
  // failNow() calls the handler before this method returns, so callers must be ready for an answer
  // inside their own call.
  if (!ringtoneID) return failNow(handler, "Ringtone id is NULL.");
  get("/api/v3/ringtones/" + segment(*ringtoneID), Value::map({{"ringtone_id", *ringtoneID}}),
      std::move(handler));
}

void ZVZorvikAPIv3ServerTransport::obtainEventsWithRange(ZVRange range, bool safe, Handler handler,
                                                         ItemReader items) {
  if (!handler) return;
  get("/api/v3/events",
      Value::map({{"offset", range.offset}, {"limit", range.limit}, {"safe", safe ? 1 : 0}}),
      std::move(handler), std::move(items));
}

void ZVZorvikAPIv3ServerTransport::postEntity(
    const std::optional<ZVRingtoneFields>& ringtone,
    std::function<void(const platform::OptionalError&)> completion) {
  if (!ringtone) {
    if (completion) completion(ZVError::errorWithDomain(errorDomain(), "Artist or title is NULL."));
    return;
  }
  // Adapts the completion to the common handler shape; the reply's content is dropped and just the
  // error is kept.
  auto handler = [completion](const std::optional<Value>&, const platform::OptionalError& error) {
    if (completion) completion(error);
  };
  // A ringtone without an id is still posted, with a null ringtone_id.
  const Value fields =
      Value::map({{"ringtone_id", ringtone->itemID ? Value(*ringtone->itemID) : Value()}});
  auto success = replyTo(handler, errorDomain());
  sendRenewing(handler, [fields, success](HTTPSessionManager& manager, Failure failure) {
    manager.POST("/api/v3/ringtones/user", fields, nullptr, success, std::move(failure));
  });
}

void ZVZorvikAPIv3ServerTransport::deleteEntity(const std::optional<ZVRingtoneFields>& ringtone,
                                                std::function<void(bool)> handler) {
  if (!ringtone) {
    if (handler) handler(false);
    return;
  }
  // The handler is not called on this path, so a caller must not wait for an answer about a
  // ringtone without an id.
  if (!ringtone->itemID) return;
  // Success here means no error of any kind: a transport failure and a reply with "success" false
  // both give false.
  auto answer = [handler](const std::optional<Value>&, const platform::OptionalError& error) {
    if (handler) handler(!error);
  };
  const Value fields = Value::map({{"ringtone_id", *ringtone->itemID}});
  auto success = replyTo(answer, errorDomain());
  sendRenewing(answer, [fields, success](HTTPSessionManager& manager, Failure failure) {
    manager.DELETE("/api/v3/ringtones/user", fields, success, std::move(failure));
  });
}

void ZVZorvikAPIv3ServerTransport::postUserRingtone(const std::optional<ZVRingtoneFields>& ringtone,
                                                    Handler handler) {
  if (!handler) return;
  if (!ringtone) return failNow(handler, "Artist or title is NULL.");
  // Each field is present in the map even when the ringtone lacks the value; it is then null.
  const Value fields = Value::map(
      {{"ringtone_length", numberOrNull(ringtone->ringtoneLength)},
       {"start_pos", numberOrNull(ringtone->startPosition)},
       {"item_checksum", ringtone->ringtoneChecksum ? Value(*ringtone->ringtoneChecksum) : Value()},
       {"length", numberOrNull(ringtone->trackLength)}});
  // An unset path becomes empty text. The file name prefers the one stored with the ringtone and
  // falls back to the last component of the path.
  const std::string path = ringtone->pathToLocalAudio.value_or("");
  const std::string fileName =
      ringtone->localAudioFileName.value_or(platform::lastPathComponentOf(path));
  // Wrapped around the handler before both outcomes are built, so refusals inside the reply are
  // logged as well as failed requests.
  auto logged = [handler](const std::optional<Value>& reply, const platform::OptionalError& error) {
    if (error) platform::Log::error("Error: " + error->toString());
    handler(reply, error);
  };
  auto success = replyTo(logged, errorDomain());
  // Joined by plain concatenation, so baseURL_ has to end in a slash. The sender holds the path
  // and not the file's bytes, and the body is put together anew for each attempt.
  sendRenewing(logged, [url = *baseURL_ + "api/v3/ringtones", fields, path, fileName, success](
                           HTTPSessionManager& manager, Failure failure) {
    manager.POST(
        url, fields,
        [path, fileName](platform::net::MultipartFormData& body) {
          return body.appendPartWithFileURL(path, "item", fileName, "audio/mp4");
        },
        nullptr, success, std::move(failure));
  });
}

void ZVZorvikAPIv3ServerTransport::obtainTopRingtonesWithRequestHandler(Handler handler,
                                                                        ItemReader items) {
  if (!handler) return;
  get("/api/v3/ringtones/top", Value::map({{"offset", "0"}, {"limit", "50"}}), std::move(handler),
      std::move(items));
}

void ZVZorvikAPIv3ServerTransport::obtainSimilarByArtist(const std::optional<std::string>& artist,
                                                         const std::optional<std::string>& title,
                                                         Handler handler, ItemReader items) {
  if (!handler) return;
  // One of the two is enough; the other is then sent as empty text.
  if (!artist && !title) return failNow(handler, "Artist or title is NULL.");
  get("/api/v3/ringtones/similar",
      Value::map({{"artist", artist.value_or("")}, {"title", title.value_or("")}}),
      std::move(handler), std::move(items));
}

void ZVZorvikAPIv3ServerTransport::obtainByQuery(const std::optional<std::string>& query,
                                                 Handler handler, ItemReader items) {
  if (!handler) return;
  // No limit is sent for a search, so a reader is given the whole list, up to the most it takes.
  if (!query) return failNow(handler, "Query is NULL.");
  get("/api/v3/ringtones/search", Value::map({{"query", *query}}), std::move(handler),
      std::move(items));
}

void ZVZorvikAPIv3ServerTransport::obtainUserRingtonesWithRequestHandler(Handler handler,
                                                                         ItemReader items) {
  obtainUserRingtonesWithRange({0, kUserListPageSize}, std::move(handler), std::move(items));
}

void ZVZorvikAPIv3ServerTransport::obtainUserRingtonesWithRange(ZVRange range, Handler handler,
                                                                ItemReader items) {
  if (!handler) return;
  get("/api/v3/ringtones/user",
      Value::map(
          {{"offset", std::to_string(range.offset)}, {"limit", std::to_string(range.limit)}}),
      std::move(handler), std::move(items));
}

void ZVZorvikAPIv3ServerTransport::postRingtoneID(const std::optional<std::string>& ringtoneID,
                                                  const std::optional<std::string>& gifID) {
  // Nobody is told the outcome: a missing id returns silently, and the request has no success or
  // failure handler. It also bypasses sendRenewing(), so a 401 here renews nothing.
  if (!ringtoneID || !gifID) return;
  httpManager()->POST("/api/v3/ringtones/gif",
                      Value::map({{"ringtone_id", *ringtoneID}, {"gif_id", *gifID}}), nullptr,
                      nullptr, nullptr);
}

void ZVZorvikAPIv3ServerTransport::obtainWallpaperCategories(Handler handler, ItemReader items) {
  if (!handler) return;
  get("/api/v3/categories", Value(), std::move(handler), std::move(items));
}

void ZVZorvikAPIv3ServerTransport::obtainWallpapersForCategoryID(
    const std::optional<std::string>& categoryID, ZVRange range, Handler handler,
    ItemReader items) {
  if (!handler) return;
  // The id is used twice below: escaped as a path segment, and as it stands among the parameters.
  if (!categoryID) return failNow(handler, "Category id is NULL.");
  get("/api/v3/categories/" + segment(*categoryID) + "/covers",
      Value::map({{"category_id", *categoryID},
                  {"offset", range.offset},
                  {"limit", range.limit},
                  {"orientation", "portrait"}}),
      std::move(handler), std::move(items));
}
