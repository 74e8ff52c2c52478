#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/ZVRange.h"
#include "app/api/ZVRingtoneFields.h"
#include "app/api/ZVTransport.h"
#include "app/api/ZVUserFields.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::net {
class HTTPSessionManager;
class URLSessionDownloadTask;
class URLSessionTask;
}  // namespace platform::net

// The client of the older signed version-2 API (replies wrapped under "zorvik"). Lookups answer
// the reply's JSON for the ringtone (a map) or the list (a list); the model layer maps them.
// Called on the main thread; completions run on the main queue.
class ZVNetworkingHelper {
 public:
  static constexpr const char* kErrorDomain = "viz.vesk.Zorvik.ZVNetworkingHelper";
  // The error of an upload whose local file is missing.
  static constexpr const char* kMissingFileDomain = "Zorvik Error";
  static constexpr std::int64_t kMissingFileCode = -42;

  // The API under the configured server (or the given base URL, ending in "/").
  explicit ZVNetworkingHelper(std::optional<std::string> baseURL = std::nullopt);
  ~ZVNetworkingHelper();
  ZVNetworkingHelper(const ZVNetworkingHelper&) = delete;
  ZVNetworkingHelper& operator=(const ZVNetworkingHelper&) = delete;

  const std::string& baseURL() const { return baseURL_; }
  const std::optional<std::string>& uploadServerURL() const { return uploadServerURL_; }

  using ItemCompletion =
      std::function<void(const std::optional<platform::Value>&, const platform::OptionalError&)>;
  using StatusCompletion = std::function<void(bool, const platform::OptionalError&)>;

  void getRingtoneByID(const platform::Value& ringID, const platform::Value& artist,
                       const platform::Value& title, ItemCompletion completion);
  // The list in the reverse order of the reply.
  void searchRingtoneByQuery(const platform::Value& query, std::int32_t offset, std::int32_t limit,
                             ItemCompletion completion);
  // Lists below answer nullopt (and no error) when empty.
  void getSimilarForRingtoneID(const platform::Value& ringID, ItemCompletion completion);
  void getFavoriteRingtonesWithOffset(const platform::Value& offset, const platform::Value& limit,
                                      ItemCompletion completion);
  void fetchChartsForCountry(const platform::Value& country, ZVRange range,
                             ItemCompletion completion);
  void fetchGenresWithRange(ZVRange range, ItemCompletion completion);
  void fetchRingtonesGenreName(const platform::Value& genre, ZVRange range,
                               ItemCompletion completion);
  // true exactly when the reply's status is "ok".
  void userAddRingtoneByID(const platform::Value& ringID, const ZVUserFields& user,
                           StatusCompletion completion);
  void removeUserRingtoneByID(const platform::Value& ringID, const ZVUserFields& user,
                              StatusCompletion completion);
  // The host name the server names for uploads.
  void getUploadServerWithCompletion(
      std::function<void(const std::optional<std::string>&, const platform::OptionalError&)>
          completion);
  // Signs and uploads a ringtone made on the device to the upload server (asked for once). A
  // named upload server is used only when it is the configured server's own host or on the
  // allow-list setting; the file goes as the multipart part "item".
  void uploadRingtoneWithZVUser(const ZVUserFields& user, const ZVRingtoneFields& item,
                                ItemCompletion completion);
  // Replaces the file at outPath (inside the app home) with the download, once it is what was
  // expected; nothing happens for a missing URL. Only http and https URLs are fetched.
  std::shared_ptr<platform::net::URLSessionDownloadTask> downloadFileWithURLString(
      const std::optional<std::string>& URLString, const std::string& outPath,
      std::function<void(const platform::net::URLSessionTask&)> downloadProgressBlock,
      StatusCompletion completion, ZVTransport::ExpectedFile expected = {});

  // The upload base URL for a host named by the server, or nullopt when it may not be used.
  std::optional<std::string> acceptedUploadServer(const std::string& host) const;

 private:
  enum class Reply { Item, List, ReversedList, NonEmptyList };
  void signedGet(const std::string& action, const platform::Value& parameters,
                 std::function<void(const platform::Value& zorvik, const platform::OptionalError&)>
                     completion);
  void lookup(const std::string& action, const platform::Value& parameters, const char* key,
              Reply kind, ItemCompletion completion);
  void status(const std::string& action, const platform::Value& parameters,
              StatusCompletion completion);
  void postRingtone(const ZVUserFields& user, const ZVRingtoneFields& item,
                    ItemCompletion completion);

  std::string baseURL_;
  std::shared_ptr<platform::net::HTTPSessionManager> getManager_;
  std::optional<std::string> uploadServerURL_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
