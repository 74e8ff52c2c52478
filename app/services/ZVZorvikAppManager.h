#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/ZVNetworkingHelper.h"
#include "app/model/ZVUser.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/services/ZVRingtoneSyncQueue.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/media/MediaLibrary.h"

class ZVDBHelper;
class ZVRingtoneEntityService;
namespace platform {
class Timer;
}
namespace platform::media {
class AudioPlayer;
}
namespace platform::net {
class Reachability;
class URLSessionDownloadTask;
}  // namespace platform::net

// Told of network changes, in this order of calls for a Wi-Fi link: online, then Wi-Fi.
class ZVZorvikAppManagerDelegate {
 public:
  virtual ~ZVZorvikAppManagerDelegate() = default;
  virtual void internetAppearsOnline() {}
  virtual void internetAppearsOffline() {}
  virtual void wifiConnectionAppears() {}
};

// The older process-wide manager: state the screens share (the picked song, the list preview
// and its player), network-state callbacks, and the user-ringtone machinery over the signed
// version-2 API: Wi-Fi downloads, an upload queue and a delete queue over stored flags. Used on
// the main thread; completions run there.
class ZVZorvikAppManager : public std::enable_shared_from_this<ZVZorvikAppManager> {
 public:
  static constexpr const char* kUpdateMyRingtonesNotification = "UpdateMyRingtones";
  // The host whose reachability is watched.
  static constexpr const char* kWatchedHost = "www.example.com";
  static constexpr double kPlaybackInterval = 0.1;
  // Fresh links asked for one download before it fails for good.
  static constexpr int kMaxURLRepairs = 2;

  using ProgressBlock = std::function<void(double)>;
  using BoolCompletion = std::function<void(bool)>;

  static const std::shared_ptr<ZVZorvikAppManager>& sharedManager();
  // A separate manager (tests); `ringtones` is the service whose stored list it reads.
  static std::shared_ptr<ZVZorvikAppManager> create(
      std::shared_ptr<ZVRingtoneEntityService> ringtones);
  ~ZVZorvikAppManager();

  const std::shared_ptr<ZVNetworkingHelper>& networkingHelper();
  const std::shared_ptr<ZVDBHelper>& dbHelper();
  const std::shared_ptr<ZVUser>& currentUser();
  const std::vector<ZVZorvikRingtonePtr>& userRingtonesArray() const { return userRingtonesArray_; }
  void setUserRingtonesArray(std::vector<ZVZorvikRingtonePtr> list) {
    userRingtonesArray_ = std::move(list);
  }
  void setDelegate(std::weak_ptr<ZVZorvikAppManagerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::optional<platform::media::MediaItem>& currentMediaItem() const {
    return currentMediaItem_;
  }
  void setCurrentMediaItem(std::optional<platform::media::MediaItem> item) {
    currentMediaItem_ = std::move(item);
  }
  const ZVZorvikRingtonePtr& currentPlayingRingtone() const { return currentPlayingRingtone_; }
  void setCurrentPlayingRingtone(ZVZorvikRingtonePtr ringtone) {
    currentPlayingRingtone_ = std::move(ringtone);
  }
  const std::shared_ptr<platform::media::AudioPlayer>& ringtonePlayer() const {
    return ringtonePlayer_;
  }

  void handleNetworkChange(const platform::net::Reachability& reachability);

  // List preview.
  void downloadDataForPlayingWithRingtone(
      const ZVZorvikRingtonePtr& ringtone,
      std::function<void(const std::optional<platform::Data>&, const platform::OptionalError&,
                         const ZVZorvikRingtonePtr&)>
          completion);
  // Plays the bytes in an endless loop; a progress block gets the played fraction every 0.1 s.
  // A new preview stops the progress timer of an earlier one.
  void playData(const platform::Data& data, ProgressBlock playbackUpdationBlock,
                std::function<void(const platform::Error&)> failure);
  void updatePlayback();
  void stopPlaying();
  // Cancels the preview download on its way, if any (its completion hears the cancellation).
  void cancelDownloadOperation();

  // User ringtones over the version-2 API.
  void fetchRingtonesFromDataBaseWithCompletion(
      std::function<void(const platform::OptionalError&)> completion);
  void dowloadRingtonesFilesWithCompletion(BoolCompletion completion);
  void downloadFileForRingtone(const ZVZorvikRingtonePtr& ringtone, ProgressBlock updateBlock,
                               BoolCompletion completion);
  void uploadRingtones();
  void changeUploadedRingtone(const ZVZorvikRingtonePtr& ringtone);
  void removeRingtone(const ZVZorvikRingtonePtr& ringtone);
  void removeUserRingtones();
  void uploadRingtoneWithAUUser(
      const std::shared_ptr<ZVUser>& user, const ZVZorvikRingtonePtr& item,
      std::function<void(const ZVZorvikRingtonePtr&, const platform::OptionalError&)> completion);
  bool uploadingIsInProcess() const { return uploadingIsInProcess_; }
  bool deletiongIsInProgress() const { return deletiongIsInProgress_; }
  // Whether the server refused this made ringtone's upload for a missing file (upload error -42):
  // its row stays, flagged, and leaves the upload queue.
  bool uploadFailed(const ZVZorvikRingtone& ringtone) const;

  // Forwards to the version-2 client.
  void searchRingtoneByQuery(const platform::Value& query, std::int32_t offset, std::int32_t limit,
                             ZVNetworkingHelper::ItemCompletion completion);
  void getRingtoneByID(const platform::Value& ringID, const platform::Value& artist,
                       const platform::Value& title, ZVNetworkingHelper::ItemCompletion completion);
  void userAddRingtoneByID(const platform::Value& ringID, const std::shared_ptr<ZVUser>& user,
                           ZVNetworkingHelper::StatusCompletion completion);
  void getSimilarForRingtoneID(const platform::Value& ringID,
                               ZVNetworkingHelper::ItemCompletion completion);
  void getFavoriteRingtonesWithOffset(const platform::Value& offset, const platform::Value& limit,
                                      ZVNetworkingHelper::ItemCompletion completion);
  void fetchRingtonesGenreName(const platform::Value& genre, ZVRange range,
                               ZVNetworkingHelper::ItemCompletion completion);
  void fetchGenresWithRange(ZVRange range, ZVNetworkingHelper::ItemCompletion completion);
  void fetchChartsForCountry(const platform::Value& country, ZVRange range,
                             ZVNetworkingHelper::ItemCompletion completion);

 private:
  explicit ZVZorvikAppManager(std::shared_ptr<ZVRingtoneEntityService> ringtones);
  void startWatchingNetwork();
  void fetchFile(const ZVZorvikRingtonePtr& ringtone, ProgressBlock updateBlock,
                 BoolCompletion completion, int repairsLeft);
  void uploadFinished(const std::string& localID, const ZVZorvikRingtonePtr& result,
                      const platform::OptionalError& error, std::uint64_t backgroundTask);
  void deleteFinished(std::int64_t itemID, bool success, const platform::OptionalError& error);
  void stopTimer();
  ZVUserFields userFields();

  std::shared_ptr<ZVRingtoneEntityService> ringtones_;
  std::shared_ptr<ZVNetworkingHelper> networkingHelper_;
  std::shared_ptr<ZVDBHelper> dbHelper_;
  std::shared_ptr<ZVUser> currentUser_;
  std::shared_ptr<platform::net::Reachability> reachability_;
  std::shared_ptr<platform::media::AudioPlayer> ringtonePlayer_;
  std::shared_ptr<platform::Timer> playbackTimer_;
  ProgressBlock playbackUpdationBlock_;
  std::optional<platform::media::MediaItem> currentMediaItem_;
  std::vector<ZVZorvikRingtonePtr> userRingtonesArray_;
  std::weak_ptr<ZVZorvikAppManagerDelegate> delegate_;
  std::shared_ptr<platform::net::URLSessionDownloadTask> downloadOperation_;
  ZVZorvikRingtonePtr currentPlayingRingtone_;
  std::atomic<bool> uploadingIsInProcess_ = false;
  bool deletiongIsInProgress_ = false;
  // The hold-off of refused deletes, keyed by item id (a key is forgotten when its retry runs).
  ZVRingtoneSyncQueue sync_;
};
