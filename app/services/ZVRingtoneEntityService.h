#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "app/services/ZVEntityService.h"
#include "app/services/ZVPlayer.h"
#include "app/services/ZVRingtoneSyncQueue.h"
#include "platform/foundation/Completion.h"

class ZVFileManagerService;
class ZVRingtoneCache;
class ZVZorvikAPIv3ServerTransport;
struct ZVRingtoneFields;

// Every ringtone list of the app: the server's top, similar and search lists, one ringtone by
// id, the ringtones of a collection, and the user's own list kept in the store and mirrored on
// the server (taking, downloading, uploading made ringtones and deleting, one at a time). Fronts
// the preview player and the messenger hand-off.
//
// The store is the truth for the screens; two queues derived from stored flags bring the server
// in line: uploads (user ringtones with server id 0) and deletes (rows marked deleted). Used on
// the main thread; every block is called there, exactly once where the operation takes one.
class ZVRingtoneEntityService : public ZVEntityService {
 public:
  static constexpr const char* kNotificationName = "RESEntityListChanged";
  // User default keeping the uploads on their way (see ZVRingtoneSyncQueue).
  static constexpr const char* kUploadsInFlightKey = ZVRingtoneSyncQueue::kUploadsInFlightKey;
  // The description of the error a refused server delete reports.
  static constexpr const char* kServerDeleteFailedDescription =
      "The ringtone could not be deleted on the server.";

  // The description of the error a search whose list cannot be read reports.
  static constexpr const char* kUnreadableListDescription = "The server's list cannot be read.";
  // The description of the error of a list read in pages that do not follow one another.
  static constexpr const char* kListMovedDescription =
      "The server's list changed while it was read, or its pages do not follow one another: "
      "nothing was merged or sent (\"zorvik sync\" reads it again).";

  using Ringtones = std::vector<ZVZorvikRingtonePtr>;
  using ListHandler =
      std::function<void(const std::optional<Ringtones>&, const platform::OptionalError&)>;
  using ItemHandler =
      std::function<void(const ZVZorvikRingtonePtr&, const platform::OptionalError&)>;
  using ErrorCompletion = platform::Completion<const platform::OptionalError&>;
  // Hears the end of each of several downloads.
  using DownloadEndedHandler = std::function<void(const platform::OptionalError&)>;
  using SuccessCompletion = std::function<void(bool, const platform::OptionalError&)>;

  static std::shared_ptr<ZVRingtoneEntityService> create();
  ~ZVRingtoneEntityService() override;

  std::string observerNotificationName() const override { return kNotificationName; }
  std::string className() const override { return "ZVRingtoneEntityService"; }

  // The version-3 client (the transport as that class; null when another kind is set).
  std::shared_ptr<ZVZorvikAPIv3ServerTransport> client() const;
  // Made on first use.
  const std::shared_ptr<ZVRingtoneCache>& cache();
  void setCache(std::shared_ptr<ZVRingtoneCache> cache) { cache_ = std::move(cache); }
  const std::shared_ptr<ZVFileManagerService>& fileManagerService() const {
    return fileManagerService_;
  }
  void setFileManagerService(std::shared_ptr<ZVFileManagerService> service) {
    fileManagerService_ = std::move(service);
  }
  // Made on first use.
  ZVPlayer& player();

  // Server lists; nothing happens without a handler.
  void obtainTopRingtonesWithRequestHandler(ListHandler handler);
  void obtainSimilarRingtonesForRingtone(const ZVZorvikRingtonePtr& ringtone, ListHandler handler);
  // A reply without "data" gives (nullopt, nullopt): nothing found; one whose list cannot be
  // read gives an error of the service's domain described by kUnreadableListDescription.
  void obtainByQuery(const std::optional<std::string>& query, ListHandler handler);
  // A member of the user's list answers from memory; others are asked of the server.
  void obtainByID(const std::optional<std::int64_t>& itemID, ItemHandler handler);

  // In-memory lists, as last read from the store (newest first).
  const Ringtones& ringtones() const { return ringtones_; }
  const Ringtones& userRingtones() const { return userRingtones_; }
  Ringtones filteredUserRingtones() const;
  Ringtones ringtonesForCollectionID(std::optional<std::int64_t> collectionID) const;
  // The item ids of a user list, each looked up in constant time: marking a list costs one pass
  // over each, however long both are.
  class UserRingtoneIDs {
   public:
    explicit UserRingtoneIDs(const Ringtones& userRingtones);
    bool contains(const std::optional<std::int64_t>& itemID) const;

   private:
    std::unordered_set<std::int64_t> ids_;
    bool holdsNoID_ = false;
  };
  UserRingtoneIDs userRingtoneIDs() const { return UserRingtoneIDs(userRingtones_); }
  // Sets each ringtone's isUserRingtone by whether the user's list holds its item id.
  void markUserRingtones(const Ringtones& ringtones) const;
  void markUserRingtone(const ZVZorvikRingtonePtr& ringtone) const;

  // The user's stored list.
  void getMappedRingtonesFromDBWithCompletion(ListHandler completion);
  // Reads the store, sets the lists, starts the upload queue and posts the notification; the
  // completion gets (true) then, or (false) when the read failed.
  void fetchUserEntitiesWithCompletion(BoolCompletion completion) override;
  // Merges the server's whole list into the store and re-reads it; the completion gets (false)
  // when the request, the reply or the save fails, or the list read was not whole (nothing is
  // posted then). The list is asked for once this process's uploads have ended, so that it holds
  // what they stored. A list that lacks a stored ringtone removes, hides and sends nothing: the
  // row stays, and a made one moves to "no longer listed" (MadeRingtoneUploads), with a notice.
  void updateEntitiesFromServerWithCompletion(BoolCompletion completion) override;
  // Why the last such merge failed: the request's error, kUnreadableListDescription for a list
  // that could not be read, or the store's (none after one that merged).
  const platform::OptionalError& lastUpdateFailure() const { return updateFailure_; }
  void storeRingtoneToDataBase(const ZVZorvikRingtonePtr& ringtone, ErrorCompletion completion);

  // Files and preview.
  std::optional<std::string> pathToRingtoneAudioByRingtone(
      const ZVZorvikRingtonePtr& ringtone) const;
  bool isRingtoneReadyForPlaying(const ZVZorvikRingtonePtr& ringtone) const;
  void prepareRingtoneForPlaying(const ZVZorvikRingtonePtr& ringtone, ItemHandler completion);
  void setRingtoneForPlayer(const ZVZorvikRingtonePtr& ringtone,
                            ZVPlayer::ProgressBlock playerProgressBlock,
                            ZVPlayer::StateChangedBlock stateChangedBlock,
                            ZVPlayer::FailureBlock failure);
  void playPlayer();
  void pausePlayer();
  void stopPlayer();
  bool isPlayerPlaying();
  void terminatePlayer();
  bool isPlayerTerminated();

  void sendRingtoneToMessenger(const ZVZorvikRingtonePtr& ringtone,
                               std::function<void()> completion,
                               std::function<void(const platform::Error&)> failure);

  // Taking into the user's list, downloads, uploads and deletes.
  void downloadRingtone(const ZVZorvikRingtonePtr& ringtone, bool withFile,
                        ErrorCompletion completion);
  void downloadFileForRingtone(const ZVZorvikRingtonePtr& ringtone, ErrorCompletion completion);
  void updateRingtoneWithServer(const ZVZorvikRingtonePtr& ringtone, ErrorCompletion completion);
  // Only on Wi-Fi; the completion is called once per download started.
  void dowloadRingtonesFilesWithCompletion(DownloadEndedHandler completion);
  // Stores a ringtone made in the editor and uploads it. The completion runs once the row is
  // stored and the list re-read (the upload has started then); (success, error) report the
  // insert. When given, `uploaded` runs once after that, when the upload this call started has
  // ended (the ringtone then carries the server's id and short link if the server took it), or
  // at once when no upload started (no client, uploads held, one already on its way, or a
  // failed insert).
  // Without either callback nothing follows the insert: the next list read uploads it.
  void postUserRingtone(const ZVZorvikRingtonePtr& ringtone, SuccessCompletion completion,
                        std::function<void()> uploaded = nullptr);
  // Why the server's id of an upload of this process could not be stored (none when it was, or
  // no upload was accepted). Such a ringtone stays without server id, its copy on the server is
  // taken off the user's list, so that no second row comes of it, and it is sent again by a
  // later process only.
  platform::OptionalError uploadNotStored(const std::string& localID) const;
  // Why this process could not send the made ringtone's file (it could not be read: gone, or
  // not a file of the app's own); nullopt when nothing kept it from going. Nothing was sent, and
  // the next run tries again.
  platform::OptionalError uploadUnreadable(const std::string& localID) const;
  // Why the server refused the made ringtone's file for good (refusesForGood: too large,
  // forbidden, gone); nullopt when it did not. Such an upload is set aside
  // (ZVRingtoneSyncQueue::markUploadRefused): no sync sends it again until the user asks for it
  // (resendRefusedUploads), and its row stays until the user removes its file (the next upload
  // run drops the row).
  platform::OptionalError uploadRefused(const std::string& localID) const;
  // The user asked to send again what is held: refused ringtones and those no longer listed go
  // back to "made", and a ringtone sent without an answer is sent in this run without waiting
  // for its settle time (its copy is looked for first, as for every post).
  void resendRefusedUploads();
  // Whether this run held the made ringtone's upload back: sent before without an answer, not in
  // the list, and its settle time (MadeRingtoneUploads::kSettleSeconds) not passed.
  bool uploadHeldToSettle(const std::string& localID) const {
    return heldToSettle_.contains(localID);
  }
  // What the user must hear of the list's state since the last call, a line each: a made
  // ringtone no longer on the server (with the command that sends it again), ringtones the
  // server's list lacks, a made ringtone dropped because its file is gone.
  std::vector<std::string> takeNotices() { return std::exchange(notices_, {}); }
  // The answers of the upload request that refuse the file for good (the same file is refused
  // again): a 4xx with the service's own error reply (its "success" false and a "message"), but
  // 401 (the sign-in), 404 (no such service), 408, 425 and 429 (try later), 421 (another
  // connection) and 407 (a proxy's). Any other answer may come from a proxy or a gateway in the
  // way, and says nothing of the file.
  static bool refusesForGood(std::int64_t status, const platform::Value& body);
  // Starts the uploads of the user's list as last read.
  void uploadRingtones() { uploadRingtones(userRingtones_); }
  // While held (the device is not signed in: its sign-in is on its way or failed), uploads are
  // not sent; the last list asked for is sent when the hold ends.
  void setUploadsHeld(bool held);
  // Reads only the stored rows of the user's list that are not on the server yet and starts
  // their uploads, leaving the in-memory lists as they are: what a list read does for the
  // uploads, without reading every row. The completion gets (false) when the read failed.
  // Every upload run drops the row of a made ringtone not on the server whose file the user
  // removed (nothing of it is anywhere else), with a notice.
  void uploadStoredRingtonesWithCompletion(BoolCompletion completion);
  // Marks the ringtone deleted and runs the delete queue. The completion runs once the
  // ringtone's server delete has ended: nullopt when it is gone there, else the failed save's
  // error or, when the server refused, an error of the service's domain (the ringtone stays
  // marked and is sent again later).
  void deleteRingtone(const ZVZorvikRingtonePtr& ringtone, ErrorCompletion completion = nullptr);
  // Runs the delete queue; the completion runs once the queue has no row left to send now.
  void deleteRingtones(std::function<void()> completion = nullptr);
  bool deletingInProccess() const { return deletingInProccess_; }
  // Uploads this process has on their way.
  std::size_t uploadsOnTheirWay() const { return uploadWaiters_.size(); }
  // Seconds until the next retry of a failed server delete (0 when none is waiting).
  double deleteRetryDelay() const { return sync_.deleteRetryDelay(); }

  // The fields the server client sends for a ringtone.
  static ZVRingtoneFields fieldsOf(const ZVZorvikRingtone& ringtone);

 private:
  ZVRingtoneEntityService() = default;
  void setLists(Ringtones list);
  // Ends a read of the stored list: sets the lists, starts the uploads, posts the change.
  void listRead(Ringtones list, const BoolCompletion& completion);
  void failNullRingtone(ErrorCompletion completion) const;
  // Drops the stored row of a made ringtone not on the server once its file is gone; answers
  // whether it did.
  bool dropMadeWithoutFile(const ZVZorvikRingtonePtr& ringtone);
  // The key of the server the client speaks to (ZVUploadRecords::serverKey).
  std::string serverKey() const;
  // The made rows on the server against its whole list: a row whose copy the list holds under
  // a lower id takes that one (every home keeps the lowest), the other copies named after its
  // file leave the list (and the user's list on the server); a row the list lacks moves to "no
  // longer listed", one it shows again back to "on the server". Rows not made here that the
  // list lacks stay, named in one notice.
  void settleListedRows(Ringtones& serverList);
  // The server's whole user list, oldest first, read in pages that overlap by one entry: each
  // page after the first must begin with the entry the one before ended with (else the list
  // moved, or the server ignored the offset, or cut a page short), and the list ends with a page
  // that brings nothing past that entry. With `emptyTwice`, one without any item is asked for
  // once more. None and the error when a page cannot be had or read, or the pages disagree.
  void readWholeUserList(
      std::function<void(std::optional<Ringtones>, const platform::OptionalError&)> handler,
      bool emptyTwice = false);
  // Posts each member of `list` that has no server id, is not deleted and is not on its way,
  // once the server's whole list was looked at for its copy.
  void uploadRingtones(const Ringtones& list);
  // Takes the ringtone's copy in the server's list when it holds one whose id is not `held` (by
  // another row), else posts it;
  // without the list (it could not be had) nothing is sent.
  void uploadOrAdopt(const ZVZorvikRingtonePtr& ringtone,
                     const std::optional<Ringtones>& serverList,
                     const std::unordered_set<std::int64_t>& held);
  void fetchFile(const ZVZorvikRingtonePtr& ringtone, const std::string& target, bool repairURL,
                 ErrorCompletion completion);
  void uploadFinished(const ZVZorvikRingtonePtr& ringtone, const std::string& localID,
                      const std::optional<platform::Value>& reply,
                      const platform::OptionalError& error);
  // The server holds the ringtone as `uploaded`: the row takes its server id.
  void uploadAccepted(const ZVZorvikRingtonePtr& ringtone, const std::string& localID,
                      const ZVZorvikRingtonePtr& uploaded);
  // The made ringtones of the user's list waiting for their upload (not on their way in this
  // process) take the id of their copy in the server's list, when it holds one that no other row
  // has: an upload whose answer was lost, or one a server the device left and came back to holds.
  void adoptUploadedCopies(const Ringtones& serverList);
  // Adopts the uploaded copies in the server's list, then merges it into the stored list once
  // their rows hold their ids.
  void mergeServerList(Ringtones list, const BoolCompletion& completion);
  // Runs `then` once this process has no upload on its way (at once when it has none).
  void afterUploads(std::function<void()> then);
  void deleteFinished(const ZVZorvikRingtonePtr& ringtone, bool success);
  void uploadEnded(const std::string& localID, const ZVZorvikRingtonePtr& uploaded);
  void withdrawUpload(const ZVZorvikRingtonePtr& ringtone, const std::string& localID,
                      const ZVZorvikRingtonePtr& uploaded, const platform::Error& failure);
  void deleteEnded(const std::string& key, const platform::OptionalError& error);
  void deleteQueueRanDry();

  std::shared_ptr<ZVRingtoneCache> cache_;
  std::shared_ptr<ZVFileManagerService> fileManagerService_;
  std::unique_ptr<ZVPlayer> player_;
  Ringtones ringtones_;
  Ringtones userRingtones_;
  // The lists above were read from the store (or set) in this run.
  bool listLoaded_ = false;
  bool deletingInProccess_ = false;
  platform::OptionalError updateFailure_;
  bool uploadsHeld_ = false;
  // The list whose uploads were asked for while they were held.
  std::optional<Ringtones> heldUploads_;
  // deleteRingtones was called while a pass was reading: the pass reads again before it ends.
  bool deleteQueueReadAgain_ = false;
  // Upload marks and the hold-off of refused deletes (keyed by deleteKey).
  ZVRingtoneSyncQueue sync_;
  // Uploads this process has on their way, by local id, with the callers waiting for them.
  std::map<std::string, std::vector<std::function<void(const ZVZorvikRingtonePtr&)>>>
      uploadWaiters_;
  // Uploads held back by uploadHeldToSettle in this run.
  std::unordered_set<std::string> heldToSettle_;
  // The user asked for held uploads to go now (resendRefusedUploads).
  bool resendNow_ = false;
  // The made ringtones this run sent: a send whose answer is lost is not followed by another.
  std::unordered_set<std::string> sentThisRun_;
  // Server ids this process took as the copy of a made ringtone: never taken for a second one.
  std::unordered_set<std::int64_t> adoptedIDs_;
  // Uploads the server took whose id the store could not take, by local id.
  std::map<std::string, platform::Error> unstoredUploads_;
  // Uploads whose file could not be read, by local id: not tried again in this run.
  std::map<std::string, platform::Error> unreadableUploads_;
  // Uploads the server refused for good in this run, by local id, with its answer.
  std::map<std::string, platform::Error> refusedUploads_;
  // Waiting for this process's uploads to end.
  std::vector<std::function<void()>> afterUploads_;
  std::vector<std::string> notices_;
  // Callers waiting for a row's server delete, by key, and for the queue to run dry.
  std::map<std::string, std::vector<ErrorCompletion>> deleteWaiters_;
  std::vector<std::function<void()>> deleteQueueWaiters_;
  // Rows whose deleted mark is being saved (their queue pass is still to come).
  std::map<std::string, int> deleteMarksSaving_;
};
