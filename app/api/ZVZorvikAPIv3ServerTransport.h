#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/ZVRange.h"
#include "app/api/ZVRingtoneFields.h"
#include "app/api/ZVTransport.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Value.h"

namespace platform::net {
class HTTPSessionManager;
class OAuthCredential;
class URLSessionDataTask;
}  // namespace platform::net

// The client of the catalogue server's version-3 REST API. Requests are form encoded and carry
// the bearer token of the credential set with setCredential(); replies are handed over as parsed
// JSON. A reply whose "success" is false is reported as an error carrying its code and message.
// A request the server answers 401 (it no longer takes the token: it forgot the device, or its
// data was replaced) has the auth service renew the credential, when the client has one, and is
// sent once more with the new token; a renewal that fails is answered in one line saying so.
// Made with make_shared. Called on the main thread; handlers run on the main queue.
class ZVZorvikAPIv3ServerTransport
    : public ZVTransport,
      public std::enable_shared_from_this<ZVZorvikAPIv3ServerTransport> {
 public:
  static constexpr const char* kErrorDomain = "viz.vesk.Zorvik.ZVRingtoneEntityService";

  // The chosen server (or none for the configured default).
  explicit ZVZorvikAPIv3ServerTransport(const std::optional<std::string>& baseURL);
  ~ZVZorvikAPIv3ServerTransport() override;

  std::string errorDomain() const override { return kErrorDomain; }
  // Made on first use: form requests, JSON replies.
  std::shared_ptr<platform::net::HTTPSessionManager> httpManager();

  // Sends the credential's bearer token with every later request, but only when the credential
  // was issued by this client's own origin; otherwise (or with none) no token is sent.
  void setCredential(const std::optional<platform::net::OAuthCredential>& credential,
                     const std::optional<std::string>& issuingOrigin);

  // (reply, nullopt) on success, (nullopt, error) on failure.
  using RequestHandler =
      std::function<void(const std::optional<platform::Value>&, const platform::OptionalError&)>;

  // The list requests take an optional reader of the reply's "data.items": given one, the items go
  // to it one by one as the reply is parsed (off the main queue), and the reply handed to the
  // handler holds the list empty, so that a long list is never held whole as parsed JSON. Items
  // past the "limit" the request asks for are not handed on; a list longer than the reader takes
  // fails the request.
  using ItemReader = platform::JSON::ListReader;

  void getEntityById(const std::optional<std::string>& ringtoneID, RequestHandler handler);
  void obtainEventsWithRange(ZVRange range, bool safe, RequestHandler handler,
                             ItemReader items = {});
  // Adds the ringtone to the user's list; the completion (optional) gets nullopt on success.
  void postEntity(const std::optional<ZVRingtoneFields>& ringtone,
                  std::function<void(const platform::OptionalError&)> completion);
  // Removes it from the user's list. A ringtone never stored on the server sends nothing.
  void deleteEntity(const std::optional<ZVRingtoneFields>& ringtone,
                    std::function<void(bool)> handler);
  // Uploads a ringtone made on the device as the multipart part "item" with its numbers.
  void postUserRingtone(const std::optional<ZVRingtoneFields>& ringtone, RequestHandler handler);
  void obtainTopRingtonesWithRequestHandler(RequestHandler handler, ItemReader items = {});
  void obtainSimilarByArtist(const std::optional<std::string>& artist,
                             const std::optional<std::string>& title, RequestHandler handler,
                             ItemReader items = {});
  void obtainByQuery(const std::optional<std::string>& query, RequestHandler handler,
                     ItemReader items = {});
  // The first page of the user's list (offset 0, limit kUserListPageSize).
  void obtainUserRingtonesWithRequestHandler(RequestHandler handler, ItemReader items = {});
  // A page of the user's list: the list is whole once a page shorter than its limit came.
  static constexpr std::int32_t kUserListPageSize = 1000;
  void obtainUserRingtonesWithRange(ZVRange range, RequestHandler handler, ItemReader items = {});
  void postRingtoneID(const std::optional<std::string>& ringtoneID,
                      const std::optional<std::string>& gifID);
  void obtainWallpaperCategories(RequestHandler handler, ItemReader items = {});
  void obtainWallpapersForCategoryID(const std::optional<std::string>& categoryID, ZVRange range,
                                     RequestHandler handler, ItemReader items = {});

 private:
  using Failure = std::function<void(platform::net::URLSessionDataTask*, const platform::Error&)>;
  // Starts a request on the manager with the failure handler it is given.
  using Send = std::function<void(platform::net::HTTPSessionManager&, Failure)>;
  // Sends the request, and once more after a 401 has the credential renewed (see the class).
  void sendRenewing(RequestHandler handler, Send send);
  void get(const std::string& path, const platform::Value& parameters, RequestHandler handler,
           ItemReader items = {});
  void failNow(const RequestHandler& handler, const std::string& description) const;

  std::shared_ptr<platform::net::HTTPSessionManager> httpManager_;
  // The access token requests carry now, empty when none.
  std::string sentToken_;
};
