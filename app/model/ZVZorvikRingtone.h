#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/app/CacheFolder.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"
#include "platform/store/ModelObject.h"

namespace platform {
class Operation;
}

// A ringtone: a catalogue item, an item of the user's list, or one cut on the device. Maps to the
// server's JSON and to the stored ringtone entity, and knows where its audio files live.
// Transient state (playing, progress, downloading) belongs to the copy a screen holds.
class ZVZorvikRingtone : public platform::store::ModelObject {
 public:
  static constexpr const char* kCachedDataFolderName = "ringtonesCachedData";
  // The cached copies (of catalogue ringtones, played or previewed), one count for the process:
  // held to Limits::current().diskCaches' audio budget, the copies written longest ago going
  // first.
  static platform::CacheFolder& cachedAudioFolder();
  // Counts a copy just written at pathToCachedAudio() and removes the oldest past the budget.
  static void cachedAudioWritten(const std::string& path);

  // Stamps creationTimeStamp with the current time.
  ZVZorvikRingtone();

  static const platform::store::ModelClass& modelClassInfo();
  const platform::store::ModelClass& modelClass() const override { return modelClassInfo(); }

  // "<artist> - <title>" without the characters file names may not hold, then "_<item id>.m4r",
  // bounded as Sandbox::boundedFileName bounds it (kept short enough, never hidden).
  static std::string fileNameFor(const std::optional<std::string>& artist,
                                 const std::optional<std::string>& title,
                                 const std::optional<std::int64_t>& itemID);

  const std::optional<std::int64_t>& item_id() const { return item_id_; }
  void setItem_id(std::optional<std::int64_t> v) { item_id_ = v; }
  const std::optional<std::int64_t>& song_id() const { return song_id_; }
  void setSong_id(std::optional<std::int64_t> v) { song_id_ = v; }
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> v) { title_ = std::move(v); }
  const std::optional<std::string>& artist() const { return artist_; }
  void setArtist(std::optional<std::string> v) { artist_ = std::move(v); }
  const std::optional<double>& filesize() const { return filesize_; }
  void setFilesize(std::optional<double> v) { filesize_ = v; }
  const std::optional<double>& duration() const { return duration_; }
  void setDuration(std::optional<double> v) { duration_ = v; }
  const std::optional<std::string>& imagePath() const { return imagePath_; }
  // A nil path keeps the current one.
  void setImagePath(std::optional<std::string> v);
  const std::optional<std::string>& urlToCloudAudio() const { return urlToCloudAudio_; }
  void setUrlToCloudAudio(std::optional<std::string> v) { urlToCloudAudio_ = std::move(v); }
  const std::optional<std::string>& shortLinkURL() const { return shortLinkURL_; }
  void setShortLinkURL(std::optional<std::string> v) { shortLinkURL_ = std::move(v); }
  // Derived from artist, title and id on first read when none was set, then kept.
  const std::string& localAudioFileName() const;
  void setLocalAudioFileName(std::optional<std::string> v) { localAudioFileName_ = std::move(v); }
  const std::optional<platform::Date>& creationTimeStamp() const { return creationTimeStamp_; }
  void setCreationTimeStamp(std::optional<platform::Date> v) { creationTimeStamp_ = v; }
  const std::optional<double>& trackLength() const { return local().trackLength; }
  void setTrackLength(std::optional<double> v) { setLocal(&Local::trackLength, v); }
  const std::optional<double>& ringtoneLength() const { return local().ringtoneLength; }
  void setRingtoneLength(std::optional<double> v) { setLocal(&Local::ringtoneLength, v); }
  const std::optional<double>& startPosition() const { return local().startPosition; }
  void setStartPosition(std::optional<double> v) { setLocal(&Local::startPosition, v); }
  bool isRingtoneDeleted() const { return isRingtoneDeleted_; }
  void setIsRingtoneDeleted(bool v) { isRingtoneDeleted_ = v; }
  bool createdByApp() const { return createdByApp_; }
  void setCreatedByApp(bool v) { createdByApp_ = v; }
  // Made on this device by the editor (which gives it the cut's length), not taken from the
  // catalogue: its file exists nowhere else until its upload.
  bool isMadeHere() const { return createdByApp_ && ringtoneLength().has_value(); }
  bool isUserRingtone() const { return isUserRingtone_; }
  void setIsUserRingtone(bool v) { isUserRingtone_ = v; }
  const std::optional<std::int64_t>& collectionID() const { return collectionID_; }
  void setCollectionID(std::optional<std::int64_t> v) { collectionID_ = v; }

  // Documents/<file name>; derived on first read, then kept. Nullopt when the file name cannot
  // stand as one path component.
  std::optional<std::string> pathToLocalAudio() const;
  void setPathToLocalAudio(std::optional<std::string> v) {
    setLocal(&Local::pathToLocalAudio, std::move(v));
  }
  // Caches/<bundle identifier>/ringtonesCachedData/<file name>, the folder made when missing;
  // nullopt (and nothing kept) when it cannot be made.
  std::optional<std::string> pathToCachedAudio() const;
  void setPathToCachedAudio(std::optional<std::string> v) {
    setLocal(&Local::pathToCachedAudio, std::move(v));
  }

  // The largest audio file read whole (a ringtone of the user's or a cached one) is
  // Limits::current().replies.audioBytes: the download limit keeps the app's own below it.
  // Anything else at the path (a link, a FIFO, a folder, a larger file) is not the ringtone's
  // file; a cached one is dropped and fetched again.
  bool localFileExist() const;
  bool isLocalFileExist() const { return localFileExist(); }
  bool cachedFileExist() const;
  std::optional<platform::Data> ringtoneData() const;
  std::optional<platform::Data> cachedRingtoneData() const;
  // MD5 of ringtoneData() as 32 lower-case hex digits; nullopt without a Documents copy.
  std::optional<std::string> ringtoneChecksum() const;
  // The cover: a web link as it stands, else a file URL of the path; nullopt when empty.
  std::optional<platform::URL> urlToImage() const;

  // Ends the download state and removes both audio files (errors ignored).
  void downloadFailed();
  // Removes both audio files (errors ignored).
  void deleteAudioFiles();

  bool isCollectionRingtone() const { return isCollectionRingtone_; }
  void setIsCollectionRingtone(bool v) { isCollectionRingtone_ = v; }
  bool isPlaying() const { return isPlaying_; }
  // Stopping also resets the progress.
  void setIsPlaying(bool v);
  float playbackPersents() const { return playbackPersents_; }
  // Never below 0.
  void setPlaybackPersents(float v);
  bool downloadingInProcess() const { return downloadingInProcess_; }
  void setDownloadingInProcess(bool v) { downloadingInProcess_ = v; }
  bool isSearched() const { return isSearched_; }
  void setIsSearched(bool v) { isSearched_ = v; }
  const std::shared_ptr<platform::Operation>& downloadingOperation() const {
    return local().downloadingOperation;
  }
  void setDownloadingOperation(std::shared_ptr<platform::Operation> v) {
    setLocal(&Local::downloadingOperation, std::move(v));
  }
  struct IndexPath {
    std::int64_t section = 0;
    std::int64_t row = 0;
  };
  const std::optional<IndexPath>& indexPath() const { return local().indexPath; }
  void setIndexPath(std::optional<IndexPath> v) { setLocal(&Local::indexPath, v); }

  // Same item id and same collection id (nil counts as 0).
  bool isEqual(const ZVZorvikRingtone& other) const;
  friend bool operator==(const ZVZorvikRingtone& a, const ZVZorvikRingtone& b) {
    return a.isEqual(b);
  }
  std::size_t hash() const { return static_cast<std::size_t>(item_id_.value_or(0)); }
  std::string description() const;

 private:
  std::optional<std::int64_t> item_id_;
  std::optional<std::int64_t> song_id_;
  std::optional<std::string> title_;
  std::optional<std::string> artist_;
  std::optional<double> filesize_;
  std::optional<double> duration_;
  std::optional<std::string> imagePath_;
  std::optional<std::string> urlToCloudAudio_;
  std::optional<std::string> shortLinkURL_;
  mutable std::optional<std::string> localAudioFileName_;
  std::optional<platform::Date> creationTimeStamp_;
  bool isRingtoneDeleted_ = false;
  bool createdByApp_ = false;
  bool isUserRingtone_ = false;
  std::optional<std::int64_t> collectionID_;

  bool isCollectionRingtone_ = false;
  bool isPlaying_ = false;
  float playbackPersents_ = 0;
  bool downloadingInProcess_ = false;
  bool isSearched_ = false;

  // What only some ringtones hold (one cut on the device, one being downloaded or shown in a
  // list, one whose files were looked for): kept apart and made on first write, so that the
  // many ringtones of a long catalogue list hold none of it.
  struct Local {
    std::optional<double> trackLength;
    std::optional<double> ringtoneLength;
    std::optional<double> startPosition;
    std::optional<std::string> pathToLocalAudio;
    std::optional<std::string> pathToCachedAudio;
    std::optional<IndexPath> indexPath;
    std::shared_ptr<platform::Operation> downloadingOperation;
  };
  // Held only once written; a copy of the ringtone copies it.
  class LocalPart {
   public:
    LocalPart() = default;
    LocalPart(const LocalPart& other) { *this = other; }
    LocalPart& operator=(const LocalPart& other) {
      part_ = other.part_ ? std::make_unique<Local>(*other.part_) : nullptr;
      return *this;
    }
    const Local* get() const { return part_.get(); }
    Local& edit() {
      if (!part_) part_ = std::make_unique<Local>();
      return *part_;
    }

   private:
    std::unique_ptr<Local> part_;
  };
  const Local& local() const;
  // An empty value is not stored where nothing was.
  template <class T>
  void setLocal(T Local::*member, T value) const {
    if (value || local_.get()) local_.edit().*member = std::move(value);
  }
  friend struct ZVZorvikRingtoneLocalProperty;

  mutable LocalPart local_;
};

using ZVZorvikRingtonePtr = std::shared_ptr<ZVZorvikRingtone>;
