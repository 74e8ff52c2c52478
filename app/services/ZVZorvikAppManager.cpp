/*
 * Runs ringtone preview, file downloads, uploads and deletes for the app, and tells a delegate
 * about network changes. Uploads and deletes are queues kept in database rows: each pass picks one
 * row, sends it, records the outcome and starts the next pass from the completion. Item id 0 marks
 * a ringtone still to be uploaded, and the deleted flag marks one still to be removed from the
 * server. Two in-progress flags keep each queue to one chain, so they must be cleared on the way
 * out of a pass. Asynchronous callbacks reach the manager through weak pointers.
 */
#include "app/services/ZVZorvikAppManager.h"

#include <algorithm>

#include "app/model/AFileManager.h"
#include "app/model/ZVParser.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/services/ZVExpectedDownload.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/services/ZVServiceNeighbours.h"
#include "app/store/ZVDBHelper.h"
#include "app/store/ZVMappingHelper.h"
#include "app/store/ZVStoreModel.h"
#include "platform/app/Application.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/FileIO.h"
#include "platform/media/AudioPlayer.h"
#include "platform/net/NetworkLinkMonitor.h"
#include "platform/net/Reachability.h"
#include "platform/net/URLSessionTask.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ObjectContext.h"
#include "platform/store/Predicate.h"

using platform::OptionalError;
using platform::Value;
using platform::store::ManagedObjectPtr;
using platform::store::Predicate;

namespace {

// Gives null for a missing row and also when the mapped model is not a ringtone, so callers need
// just one check.
ZVZorvikRingtonePtr ringtoneFromRow(const ManagedObjectPtr& row) {
  if (!row) return nullptr;
  return std::dynamic_pointer_cast<ZVZorvikRingtone>(
      ZVMappingHelper::translateModelFromManagedObject(row, ZVZorvikRingtone::modelClassInfo()));
}

// Null means that the reply did not map to a ringtone; the upload and link repair paths both treat
// that as a failure.
ZVZorvikRingtonePtr ringtoneFromJSON(const Value& json) {
  return std::dynamic_pointer_cast<ZVZorvikRingtone>(
      ZVMappingHelper::translateModelFromJSON(json, ZVZorvikRingtone::modelClassInfo()));
}

// An absent text becomes a null Value, so writing it to a row replaces what the attribute held.
Value valueOf(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

// Built on the first call and kept until the program ends; the initialization of a local static is
// thread-safe in C++.
const std::shared_ptr<ZVZorvikAppManager>& ZVZorvikAppManager::sharedManager() {
  static const std::shared_ptr<ZVZorvikAppManager> shared =
      create(ZVServiceLayer::sharedService()->ringtoneEntityService());
  return shared;
}

std::shared_ptr<ZVZorvikAppManager> ZVZorvikAppManager::create(
    std::shared_ptr<ZVRingtoneEntityService> ringtones) {
  auto manager = std::shared_ptr<ZVZorvikAppManager>(new ZVZorvikAppManager(std::move(ringtones)));
  // Must come after the shared_ptr exists: weak_from_this() is still empty inside the constructor,
  // and the network handler would never reach the manager.
  manager->startWatchingNetwork();
  return manager;
}

ZVZorvikAppManager::ZVZorvikAppManager(std::shared_ptr<ZVRingtoneEntityService> ringtones)
    : ringtones_(std::move(ringtones)) {}

ZVZorvikAppManager::~ZVZorvikAppManager() {
  if (reachability_) reachability_->stopNotifier();
  stopTimer();
}

void ZVZorvikAppManager::startWatchingNetwork() {
  reachability_ = platform::net::Reachability::reachabilityWithHostName(kWatchedHost);
  std::weak_ptr<ZVZorvikAppManager> weak = weak_from_this();
  std::weak_ptr<platform::net::Reachability> watched = reachability_;
  // Both pointers are weak because the manager owns the reachability object, which holds this
  // handler; strong ones would keep each other alive. The handler is set before the notifier
  // starts so that the first status is not missed.
  reachability_->setStatusChangedHandler([weak, watched](platform::net::NetworkStatus) {
    auto self = weak.lock();
    auto reachability = watched.lock();
    if (self && reachability) self->handleNetworkChange(*reachability);
  });
  reachability_->startNotifier();
}

const std::shared_ptr<ZVNetworkingHelper>& ZVZorvikAppManager::networkingHelper() {
  if (!networkingHelper_) networkingHelper_ = std::make_shared<ZVNetworkingHelper>();
  return networkingHelper_;
}

const std::shared_ptr<ZVDBHelper>& ZVZorvikAppManager::dbHelper() {
  if (!dbHelper_) dbHelper_ = std::make_shared<ZVDBHelper>();
  return dbHelper_;
}

// Never returns null: without a user set, an empty one is created and kept.
const std::shared_ptr<ZVUser>& ZVZorvikAppManager::currentUser() {
  if (!currentUser_) currentUser_ = std::make_shared<ZVUser>();
  return currentUser_;
}

// Reads the user at the time of the call, so each delete request carries the email and token that
// are current then.
ZVUserFields ZVZorvikAppManager::userFields() {
  return ZVUserFields{currentUser()->userEmail(), currentUser()->userToken()};
}

void ZVZorvikAppManager::handleNetworkChange(const platform::net::Reachability& reachability) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (reachability.isReachable()) {
    // On Wi-Fi the delegate gets two calls, online first and then Wi-Fi; on another reachable link
    // it gets only the first.
    delegate->internetAppearsOnline();
    if (reachability.isReachableViaWiFi()) delegate->wifiConnectionAppears();
  } else {
    delegate->internetAppearsOffline();
  }
}

// List preview --------------------------------------------------------------------------------

void ZVZorvikAppManager::downloadDataForPlayingWithRingtone(
    const ZVZorvikRingtonePtr& ringtone,
    std::function<void(const std::optional<platform::Data>&, const OptionalError&,
                       const ZVZorvikRingtonePtr&)>
        completion) {
  // Every outcome passes through here, so the caller always gets back the ringtone it asked for
  // and can match the answer to it.
  auto answer = [ringtone, completion](const std::optional<platform::Data>& data,
                                       const OptionalError& error) {
    if (completion) completion(data, error, ringtone);
  };
  auto url = ringtone ? ringtone->urlToCloudAudio() : std::nullopt;
  if (!url) {
    // Posted to the main queue instead of called here, so that the completion does not run in the
    // middle of the caller's own code.
    platform::dispatchMain([answer] { answer(std::nullopt, ZVError::defaultError()); });
    return;
  }
  std::string path = AFileManager::fileForPlayingPath();
  // Kept so that cancelDownloadOperation() can stop the preview download.
  downloadOperation_ = networkingHelper()->downloadFileWithURLString(
      url, path, nullptr,
      [answer, path](bool success, const OptionalError& error) {
        if (!success || error) return answer(std::nullopt, error ? error : ZVError::defaultError());
        // The read is capped at the configured audio size; a file that cannot be read under that
        // limit is answered as an error.
        auto data =
            platform::FileIO::readRegularFile(path, platform::Limits::current().replies.audioBytes);
        if (!data.ok()) return answer(std::nullopt, data.error());
        answer(data.value(), std::nullopt);
      },
      ZVExpectedDownload::ringtone());
}

void ZVZorvikAppManager::playData(const platform::Data& data, ProgressBlock playbackUpdationBlock,
                                  std::function<void(const platform::Error&)> failure) {
  // The new player is made before the old one is stopped, so data that cannot be played leaves the
  // current sound and its timer running.
  auto made = platform::media::AudioPlayer::withData(data);
  if (!made.ok()) {
    platform::Log::error("Audio Player Error: " + made.error().localizedDescription());
    if (failure) failure(made.error());
    return;
  }
  if (ringtonePlayer_) ringtonePlayer_->stop();
  ringtonePlayer_ = made.value();
  ringtonePlayer_->setNumberOfLoops(-1);
  ringtonePlayer_->prepareToPlay();
  ringtonePlayer_->play();
  // The old timer has to go before a new one is stored, or two would report progress. Without a
  // progress block no timer is started at all.
  stopTimer();
  if (!playbackUpdationBlock) return;
  playbackUpdationBlock_ = std::move(playbackUpdationBlock);
  std::weak_ptr<ZVZorvikAppManager> weak = weak_from_this();
  playbackTimer_ =
      platform::RunLoop::current().scheduleTimer(kPlaybackInterval, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->updatePlayback();
      });
}

// Reports the played share of the sound: 15 s into 60 s gives 0.25. A duration of 0 is skipped to
// avoid dividing by it.
void ZVZorvikAppManager::updatePlayback() {
  if (!playbackUpdationBlock_ || !ringtonePlayer_ || !ringtonePlayer_->isPlaying()) return;
  double duration = ringtonePlayer_->duration();
  if (duration > 0) playbackUpdationBlock_(ringtonePlayer_->currentTime() / duration);
}

// Also resets the progress and playing state of the current ringtone, which otherwise would still
// show as playing. Works when nothing is playing.
void ZVZorvikAppManager::stopPlaying() {
  if (ringtonePlayer_) ringtonePlayer_->stop();
  stopTimer();
  if (currentPlayingRingtone_) {
    currentPlayingRingtone_->setPlaybackPersents(0);
    currentPlayingRingtone_->setIsPlaying(false);
  }
}

void ZVZorvikAppManager::cancelDownloadOperation() {
  // The operation is moved to a local before cancel(), so a new one stored by whatever the cancel
  // sets off is not wiped here.
  if (auto operation = std::move(downloadOperation_)) operation->cancel();
}

void ZVZorvikAppManager::stopTimer() {
  // Invalidated before the pointer is dropped, since the run loop may hold the timer too and would
  // keep firing it. Calling this without a timer does nothing.
  if (playbackTimer_) playbackTimer_->invalidate();
  playbackTimer_.reset();
}

// Stored list and downloads -------------------------------------------------------------------

void ZVZorvikAppManager::fetchRingtonesFromDataBaseWithCompletion(
    std::function<void(const OptionalError&)> completion) {
  std::weak_ptr<ZVZorvikAppManager> weak = weak_from_this();
  ringtones_->getMappedRingtonesFromDBWithCompletion(
      [weak, completion](const std::optional<std::vector<ZVZorvikRingtonePtr>>& list,
                         const OptionalError& error) {
        auto self = weak.lock();
        if (self && list) {
          // Objects the screens already hold survive the re-read.
          auto fresh = *list;
          // The old object wins over the row just read, so a value changed only in the store does
          // not show up in a listed ringtone. That is why changeUploadedRingtone() updates the
          // listed object itself.
          for (auto& ringtone : fresh)
            for (const auto& old : self->userRingtonesArray_)
              if (old->isEqual(*ringtone)) ringtone = old;
          self->userRingtonesArray_ = std::move(fresh);
        }
        // Runs even when no list came or the manager is gone; the old list is then left as it was.
        if (completion) completion(error);
      });
}

void ZVZorvikAppManager::dowloadRingtonesFilesWithCompletion(BoolCompletion completion) {
  // The callback captures by reference and is valid only while this call runs. The completion goes
  // to each started download, so it can run several times, once per file.
  ZVRingtoneSyncQueue::startBackgroundDownloads(
      userRingtonesArray_, [&](const ZVZorvikRingtonePtr& ringtone) {
        downloadFileForRingtone(ringtone, nullptr, completion);
      });
}

void ZVZorvikAppManager::downloadFileForRingtone(const ZVZorvikRingtonePtr& ringtone,
                                                 ProgressBlock updateBlock,
                                                 BoolCompletion completion) {
  if (!ringtone) {
    if (completion) completion(false);
    return;
  }
  fetchFile(ringtone, std::move(updateBlock), std::move(completion), kMaxURLRepairs);
}

// One download attempt plus its repair. A failure asks the server for a fresh link and calls this
// again with one repair less, so repairsLeft = 2 allows at most three attempts. The completion
// runs once, after success or after the last failure.
void ZVZorvikAppManager::fetchFile(const ZVZorvikRingtonePtr& ringtone, ProgressBlock updateBlock,
                                   BoolCompletion completion, int repairsLeft) {
  auto fail = [ringtone, completion] {
    ringtone->downloadFailed();
    if (completion) completion(false);
  };
  ringtone->setDownloadingInProcess(true);
  auto path = ringtone->pathToLocalAudio();
  // Without a local path there is nowhere to write, and the failure is reported inside this call.
  if (!path) return fail();
  std::weak_ptr<ZVZorvikAppManager> weak = weak_from_this();
  auto finished = [weak, ringtone, updateBlock, completion, repairsLeft, fail](
                      bool success, const OptionalError& error) {
    auto self = weak.lock();
    // Success does not need the manager, so the ringtone and the caller are updated even if it is
    // gone.
    if (success && !error) {
      ringtone->setDownloadingInProcess(false);
      if (completion) completion(true);
      return;
    }
    // A cancelled download must not be repaired, or the cancel would start it again.
    if (!self || repairsLeft <= 0 || (error && error->code == platform::kURLErrorCancelled))
      return fail();
    // Ask for a fresh link and try again, a bounded number of times.
    self->networkingHelper()->getRingtoneByID(
        Value(std::to_string(ringtone->item_id().value_or(0))), valueOf(ringtone->artist()),
        valueOf(ringtone->title()),
        [weak, ringtone, updateBlock, completion, repairsLeft, fail](
            const std::optional<Value>& reply, const OptionalError& error) {
          auto self = weak.lock();
          auto fresh = (reply && !error) ? ringtoneFromJSON(*reply) : nullptr;
          if (!self || !fresh || !fresh->urlToCloudAudio()) return fail();
          // Written to the ringtone object itself, so the next attempt and everyone else holding
          // it use the new link.
          ringtone->setUrlToCloudAudio(fresh->urlToCloudAudio());
          self->fetchFile(ringtone, updateBlock, completion, repairsLeft - 1);
        });
  };
  // A missing link is treated as a failed attempt with a bad URL. It thereby takes the repair
  // path, which can fetch a link, instead of failing outright.
  if (!ringtone->urlToCloudAudio()) {
    platform::dispatchMain([finished] {
      finished(false, platform::Error(platform::kURLErrorDomain, platform::kURLErrorBadURL));
    });
    return;
  }
  std::function<void(const platform::net::URLSessionTask&)> progress;
  if (updateBlock)
    progress = [updateBlock](const platform::net::URLSessionTask& task) {
      // Progress is a share of the expected size, so 50 of 200 bytes gives 0.25. While the size is
      // unknown or zero nothing is reported.
      auto expected = task.countOfBytesExpectedToReceive();
      if (expected > 0) updateBlock(double(task.countOfBytesReceived()) / double(expected));
    };
  networkingHelper()->downloadFileWithURLString(ringtone->urlToCloudAudio(), *path, progress,
                                                finished, ZVExpectedDownload::ringtone());
}

// Upload queue --------------------------------------------------------------------------------

bool ZVZorvikAppManager::uploadFailed(const ZVZorvikRingtone& ringtone) const {
  return ZVRingtoneSyncQueue::uploadRefused(ringtone.localAudioFileName());
}

// Sends one ringtone; uploadFinished() saves the result and calls this again, until no row
// matches. The flag makes a call during an upload return at once, and the running chain picks up
// new rows by itself.
void ZVZorvikAppManager::uploadRingtones() {
  if (uploadingIsInProcess_) return;
  auto application = platform::Application::sharedApplication();
  // Shared because the expiration handler has to be created before beginBackgroundTask() returns
  // the identifier. A copy captured by value would still hold the invalid one.
  auto task =
      std::make_shared<platform::BackgroundTaskIdentifier>(platform::kBackgroundTaskInvalid);
  std::weak_ptr<platform::Application> app = application;
  *task = application->beginBackgroundTask([app, task] {
    if (auto a = app.lock()) a->endBackgroundTask(*task);
  });
  // The oldest made ringtone not yet uploaded and not refused for a missing file.
  auto refused = ZVRingtoneSyncQueue::refusedUploads();
  // The server assigns the item id, so 0 means that the row has not been uploaded yet.
  std::vector<platform::store::PredicatePtr> conditions{
      Predicate::equal(ZVStoreModel::kItemIDAttribute, 0)};
  if (!refused.empty())
    conditions.push_back(Predicate::notPredicate(
        Predicate::in(ZVStoreModel::kLocalAudioFileNameAttribute, refused)));
  auto row =
      dbHelper()->getLastManagedObjectWithPredicate(Predicate::andPredicate(conditions), true);
  auto ringtone = ringtoneFromRow(row);
  if (!ringtone) {
    // The background time was requested before the search, so it must be given back when there is
    // nothing to send.
    application->endBackgroundTask(*task);
    return;
  }
  // The delete queue picks rows where this flag is true; setting it to false keeps that queue away
  // from the row being uploaded.
  row->setValueForKey(false, ZVStoreModel::kIsRingtoneDeletedAttribute);
  uploadingIsInProcess_ = true;
  std::weak_ptr<ZVZorvikAppManager> weak = weak_from_this();
  // While the item id is 0 it cannot tell rows apart, so the audio file name identifies the
  // ringtone until the upload is recorded.
  std::string localID = ringtone->localAudioFileName();
  uploadRingtoneWithAUUser(
      currentUser(), ringtone,
      [weak, localID, task](const ZVZorvikRingtonePtr& result, const OptionalError& error) {
        if (auto self = weak.lock()) self->uploadFinished(localID, result, error, *task);
      });
}

void ZVZorvikAppManager::uploadFinished(const std::string& localID,
                                        const ZVZorvikRingtonePtr& result,
                                        const OptionalError& error, std::uint64_t backgroundTask) {
  auto application = platform::Application::sharedApplication();
  // The upload's background time ends before it reads as done.
  auto end = [this, application, backgroundTask] {
    // The lambda holds a raw this, so it may run only while someone owns the manager: the caller
    // of uploadFinished() does, and the save callback below locks its weak pointer first.
    application->endBackgroundTask(backgroundTask);
    uploadingIsInProcess_ = false;
  };
  // The row is looked up again by file name because it may have gone during the upload; a missing
  // row counts as a failure.
  auto row = dbHelper()->getLastManagedObjectWithPredicate(
      ZVRingtoneSyncQueue::unuploadedRow(localID), true);
  if (error || !result || !row) {
    // Only a missing file takes the row out of the queue. After other failures it stays eligible,
    // but the chain stops here and the next uploadRingtones() call tries again.
    bool missingFile = error && error->code == ZVNetworkingHelper::kMissingFileCode;
    ZVServiceNeighbours::current()->trackUploadingRingtoneFailWithReason(
        missingFile ? "No Audiofile For Uploading" : "Uploading User Ringtone Failed");
    // The row stays for the user, flagged, and leaves the queue.
    if (missingFile) ZVRingtoneSyncQueue::markUploadRefused(localID, "its file is missing");
    return end();
  }
  // A non-zero id takes the row out of the upload queue, whose search asks for id 0.
  row->setValueForKey(Value(result->item_id().value_or(0)), ZVStoreModel::kItemIDAttribute);
  row->setValueForKey(result->duration() ? Value(*result->duration()) : Value(), "item_duration");
  row->setValueForKey(valueOf(result->shortLinkURL()), "shortLinkURL");
  if (row->valueForKey("imagePath").isNull())
    row->setValueForKey(valueOf(result->imagePath()), "imagePath");
  row->setValueForKey(valueOf(result->urlToCloudAudio()), "urlToCloudAudio");
  auto uploaded = ringtoneFromRow(row);
  std::weak_ptr<ZVZorvikAppManager> weak = weak_from_this();
  dbHelper()->saveChangesWithCompletion(
      [weak, end, uploaded, localID](bool success, const OptionalError& error) {
        auto self = weak.lock();
        if (!self) return;
        // Must precede uploadRingtones() below, which returns at once while the in-progress flag
        // is set. It also runs after a failed save, so that a later call can start the queue
        // again.
        end();
        if (!success || error) return;
        if (uploaded) {
          // changeUploadedRingtone() finds the listed copy by this name, so the mapped model has
          // to carry the name the upload started with.
          uploaded->setLocalAudioFileName(localID);
          self->changeUploadedRingtone(uploaded);
        }
        self->uploadRingtones();
      });
}

void ZVZorvikAppManager::changeUploadedRingtone(const ZVZorvikRingtonePtr& ringtone) {
  if (!ringtone) return;
  // The listed copy of the same made ringtone (by its file), not merely the first one.
  for (const auto& listed : userRingtonesArray_) {
    // Passes over listed ringtones that already have a server id, so only a copy still waiting for
    // its upload is updated.
    if (listed->item_id().value_or(0) != 0 ||
        listed->localAudioFileName() != ringtone->localAudioFileName())
      continue;
    listed->setItem_id(ringtone->item_id());
    listed->setShortLinkURL(ringtone->shortLinkURL());
    listed->setImagePath(ringtone->imagePath());
    // Posted only when a listed copy was changed, after all its fields are set.
    platform::NotificationCenter::defaultCenter().post(kUpdateMyRingtonesNotification);
    return;
  }
}

void ZVZorvikAppManager::uploadRingtoneWithAUUser(
    const std::shared_ptr<ZVUser>& user, const ZVZorvikRingtonePtr& item,
    std::function<void(const ZVZorvikRingtonePtr&, const OptionalError&)> completion) {
  if (!item) {
    if (completion) completion(nullptr, ZVError::defaultError());
    return;
  }
  // Without a user the email and token are sent as absent; the upload itself still goes ahead.
  ZVUserFields fields{user ? user->userEmail() : std::nullopt,
                      user ? user->userToken() : std::nullopt};
  networkingHelper()->uploadRingtoneWithZVUser(
      fields, ZVRingtoneEntityService::fieldsOf(*item),
      [completion](const std::optional<Value>& reply, const OptionalError& error) {
        if (!completion) return;
        if (error) return completion(nullptr, error);
        auto result = reply ? ringtoneFromJSON(*reply) : nullptr;
        // A reply that maps to nothing still ends the upload.
        completion(result, result ? std::nullopt : OptionalError(ZVError::defaultError()));
      });
}

// Delete queue --------------------------------------------------------------------------------

void ZVZorvikAppManager::removeRingtone(const ZVZorvikRingtonePtr& ringtone) {
  if (!ringtone) return;
  // Playback is stopped before the audio files are deleted. The comparison is by object, so an
  // equal copy of the playing ringtone does not stop it.
  if (ringtone == currentPlayingRingtone_) stopPlaying();
  ringtone->deleteAudioFiles();
  auto row = dbHelper()->getLastRingtoneManagedObjectByItemID(ringtone->item_id().value_or(0));
  if (!row) return;
  // The row is flagged, not deleted, because it is the queue entry: it must stay until the server
  // has confirmed the removal.
  row->setValueForKey(true, ZVStoreModel::kIsRingtoneDeletedAttribute);
  std::weak_ptr<ZVZorvikAppManager> weak = weak_from_this();
  dbHelper()->saveChangesWithCompletion([weak](bool, const OptionalError&) {
    auto self = weak.lock();
    // A pass already running needs no second start: it searches for flagged rows again after each
    // answer and finds this one.
    if (self && !self->deletiongIsInProgress_) self->removeUserRingtones();
  });
}

// Sends one flagged row to the server; deleteFinished() calls this again until none is left. It
// does not check the in-progress flag itself, so outside callers must do that first.
void ZVZorvikAppManager::removeUserRingtones() {
  std::vector<platform::store::PredicatePtr> conditions{
      Predicate::equal(ZVStoreModel::kIsRingtoneDeletedAttribute, true)};
  if (auto keys = sync_.heldDeletes(platform::Clock::current()->uptime()); !keys.empty()) {
    Value::List held;
    // The keys are item ids that deleteFinished() turned into text, so they parse back to numbers;
    // std::stoll would throw on anything else.
    for (const auto& key : keys) held.emplace_back(std::int64_t{std::stoll(key)});
    conditions.push_back(
        Predicate::notPredicate(Predicate::in(ZVStoreModel::kItemIDAttribute, held)));
  }
  auto row =
      dbHelper()->getLastManagedObjectWithPredicate(Predicate::andPredicate(conditions), false);
  std::weak_ptr<ZVZorvikAppManager> weak = weak_from_this();
  if (!row) {
    auto context = dbHelper()->getCurrentContext();
    // The queue is empty. Pending changes are saved first, and only then is the flag cleared and
    // the list re-read; with nothing to save the flag is cleared right away.
    if (context && context->hasChanges()) {
      dbHelper()->saveChangesWithCompletion([weak](bool, const OptionalError&) {
        auto self = weak.lock();
        if (!self) return;
        self->deletiongIsInProgress_ = false;
        self->fetchRingtonesFromDataBaseWithCompletion(nullptr);
      });
    } else {
      deletiongIsInProgress_ = false;
    }
    return;
  }
  deletiongIsInProgress_ = true;
  // Taken as a plain number because the answer comes later, when the row may have changed;
  // deleteFinished() looks it up again by this id.
  std::int64_t itemID = row->valueForKey(ZVStoreModel::kItemIDAttribute).intOr(0);
  networkingHelper()->removeUserRingtoneByID(
      Value(itemID), userFields(), [weak, itemID](bool success, const OptionalError& error) {
        if (auto self = weak.lock()) self->deleteFinished(itemID, success, error);
      });
}

void ZVZorvikAppManager::deleteFinished(std::int64_t itemID, bool success,
                                        const OptionalError& error) {
  std::weak_ptr<ZVZorvikAppManager> weak = weak_from_this();
  if (!success || error) {
    // Held back with a growing pause; later deletes go out meanwhile.
    const std::string key = std::to_string(itemID);
    // Held before the next pass starts, or that pass could pick the same row at once and loop on
    // it. With 5 and 8 flagged and 5 failing, "5" is held and 8 is sent next.
    sync_.holdDelete(key, [weak, key] {
      auto self = weak.lock();
      if (!self) return;
      // The key is released before the search so that the row can be picked again. If another pass
      // is running, its next search will see the row.
      self->sync_.forgetDelete(key);
      if (!self->deletiongIsInProgress_) self->removeUserRingtones();
    });
    deletiongIsInProgress_ = false;
    removeUserRingtones();
    return;
  }
  sync_.deleteSucceeded(std::to_string(itemID));
  // The search asks for the flag as well as the id, so a row whose flag was cleared during the
  // request is not deleted.
  auto row = dbHelper()->getLastManagedObjectWithPredicate(
      Predicate::andPredicate({Predicate::equal(ZVStoreModel::kIsRingtoneDeletedAttribute, true),
                               Predicate::equal(ZVStoreModel::kItemIDAttribute, itemID)}),
      false);
  if (row) dbHelper()->deleteDBRingtone(row);
  removeUserRingtones();
}

// Forwards ------------------------------------------------------------------------------------

void ZVZorvikAppManager::searchRingtoneByQuery(const Value& query, std::int32_t offset,
                                               std::int32_t limit,
                                               ZVNetworkingHelper::ItemCompletion completion) {
  // Like the forwards below, adds no check or state of its own; the completion is moved on to the
  // helper, which answers it.
  networkingHelper()->searchRingtoneByQuery(query, offset, limit, std::move(completion));
}

void ZVZorvikAppManager::getRingtoneByID(const Value& ringID, const Value& artist,
                                         const Value& title,
                                         ZVNetworkingHelper::ItemCompletion completion) {
  networkingHelper()->getRingtoneByID(ringID, artist, title, std::move(completion));
}

void ZVZorvikAppManager::userAddRingtoneByID(const Value& ringID,
                                             const std::shared_ptr<ZVUser>& user,
                                             ZVNetworkingHelper::StatusCompletion completion) {
  // Uses the user passed in, not currentUser(); a null user sends an absent email and token.
  ZVUserFields fields{user ? user->userEmail() : std::nullopt,
                      user ? user->userToken() : std::nullopt};
  networkingHelper()->userAddRingtoneByID(ringID, fields, std::move(completion));
}

void ZVZorvikAppManager::getSimilarForRingtoneID(const Value& ringID,
                                                 ZVNetworkingHelper::ItemCompletion completion) {
  networkingHelper()->getSimilarForRingtoneID(ringID, std::move(completion));
}

void ZVZorvikAppManager::getFavoriteRingtonesWithOffset(
    const Value& offset, const Value& limit, ZVNetworkingHelper::ItemCompletion completion) {
  // Takes no user and adds none, unlike userAddRingtoneByID().
  networkingHelper()->getFavoriteRingtonesWithOffset(offset, limit, std::move(completion));
}

void ZVZorvikAppManager::fetchRingtonesGenreName(const Value& genre, ZVRange range,
                                                 ZVNetworkingHelper::ItemCompletion completion) {
  networkingHelper()->fetchRingtonesGenreName(genre, range, std::move(completion));
}

void ZVZorvikAppManager::fetchGenresWithRange(ZVRange range,
                                              ZVNetworkingHelper::ItemCompletion completion) {
  networkingHelper()->fetchGenresWithRange(range, std::move(completion));
}

void ZVZorvikAppManager::fetchChartsForCountry(const Value& country, ZVRange range,
                                               ZVNetworkingHelper::ItemCompletion completion) {
  networkingHelper()->fetchChartsForCountry(country, range, std::move(completion));
}
