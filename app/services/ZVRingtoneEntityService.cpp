#include "app/services/ZVRingtoneEntityService.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/api/ZVRingtoneFields.h"
#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/editor/AudioTrimmer.h"
#include "app/model/ZVParser.h"
#include "app/services/MadeRingtoneUploads.h"
#include "app/services/ZVExpectedDownload.h"
#include "app/services/ZVServiceNeighbours.h"
#include "app/store/ZVRingtoneCache.h"
#include "app/store/ZVStoreModel.h"
#include "app/store/ZVUploadRecords.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"
#include "platform/home/FileIO.h"
#include "platform/net/HTTPResponseSerializer.h"
#include "platform/net/URLErrors.h"
#include "platform/store/JsonAdapter.h"
#include "platform/store/Predicate.h"
#include "platform/store/SqliteStore.h"

using platform::OptionalError;
using platform::Value;
using Ringtones = ZVRingtoneEntityService::Ringtones;

namespace {

std::optional<Ringtones> ringtonesOf(const std::optional<platform::store::ModelList>& models) {
  if (!models) return std::nullopt;
  Ringtones list;
  for (const auto& model : *models)
    if (auto ringtone = std::dynamic_pointer_cast<ZVZorvikRingtone>(model))
      list.push_back(std::move(ringtone));
  return list;
}

// Ringtone lists are mapped as their reply is read: a long one never stands whole as JSON.
std::shared_ptr<ZVParser::ListMapping> ringtoneMapping() {
  return ZVParser::ListMapping::make(ZVZorvikRingtone::modelClassInfo());
}

std::optional<Ringtones> parseList(ZVParser::ListMapping& items, const Value& reply,
                                   bool reversed) {
  return ringtonesOf(items.take(reply, "data.items", reversed));
}

ZVZorvikRingtonePtr parseItem(const Value& reply, const std::string& keyPath) {
  return std::dynamic_pointer_cast<ZVZorvikRingtone>(
      ZVParser::parseEntityFromJSON(reply, keyPath, &ZVZorvikRingtone::modelClassInfo()));
}

// The ids the rows hold on the server whose whole list that is. An id from another server's
// numbering (a home restored from a copy taken under a server that lost its data) may name
// another ringtone here, so a made row's id counts only where the list holds its copy under it,
// and another row's only where the list does not hold a made ringtone's own copy (named after
// its file) under it: nothing but that made ringtone is named after its file. An id the list
// lacks counts.
std::unordered_set<std::int64_t> idsHeldOn(const Ringtones& rows, const Ringtones& serverList) {
  std::map<std::int64_t, ZVZorvikRingtonePtr> listed;
  for (const auto& r : serverList) listed.emplace(r->item_id().value_or(0), r);
  std::map<std::string, ZVZorvikRingtonePtr> madeByName;
  for (const auto& r : rows) {
    if (!r->isMadeHere() || r->isRingtoneDeleted()) continue;
    const std::string& file = r->localAudioFileName();
    madeByName.emplace(file.substr(0, file.rfind('.')), r);
  }
  std::unordered_set<std::int64_t> held;
  for (const auto& r : rows) {
    const std::int64_t id = r->item_id().value_or(0);
    if (id <= 0) continue;
    auto entry = listed.find(id);
    if (entry != listed.end()) {
      if (r->isMadeHere()) {
        if (r->localFileExist() && !ZVRingtoneSyncQueue::isCopyOf(*r, *entry->second)) continue;
      } else if (auto made = madeByName.find(entry->second->title().value_or(""));
                 made != madeByName.end() && made->second->localFileExist() &&
                 ZVRingtoneSyncQueue::isCopyOf(*made->second, *entry->second)) {
        continue;
      }
    }
    held.insert(id);
  }
  return held;
}

}  // namespace

std::shared_ptr<ZVRingtoneEntityService> ZVRingtoneEntityService::create() {
  return std::shared_ptr<ZVRingtoneEntityService>(new ZVRingtoneEntityService);
}

ZVRingtoneEntityService::~ZVRingtoneEntityService() {
  // Deletes still under way when the service goes: their callers hear that it did not end.
  for (auto& [key, waiters] : deleteWaiters_)
    for (auto& waiter : waiters) waiter(ZVError::defaultErrorWithDomain(errorDomain()));
}

std::shared_ptr<ZVZorvikAPIv3ServerTransport> ZVRingtoneEntityService::client() const {
  return std::dynamic_pointer_cast<ZVZorvikAPIv3ServerTransport>(transport());
}

ZVPlayer& ZVRingtoneEntityService::player() {
  if (!player_) player_ = std::make_unique<ZVPlayer>();
  return *player_;
}

ZVRingtoneFields ZVRingtoneEntityService::fieldsOf(const ZVZorvikRingtone& ringtone) {
  ZVRingtoneFields fields;
  fields.itemID = ringtone.item_id();
  fields.ringtoneLength = ringtone.ringtoneLength();
  fields.startPosition = ringtone.startPosition();
  fields.trackLength = ringtone.trackLength();
  fields.ringtoneChecksum = ringtone.ringtoneChecksum();
  fields.pathToLocalAudio = ringtone.pathToLocalAudio();
  fields.localAudioFileName = ringtone.localAudioFileName();
  return fields;
}

// Server lists --------------------------------------------------------------------------------

void ZVRingtoneEntityService::obtainTopRingtonesWithRequestHandler(ListHandler handler) {
  if (!handler) return;
  auto api = client();
  if (!api) return handler(std::nullopt, ZVError::defaultErrorWithDomain(errorDomain()));
  auto items = ringtoneMapping();
  api->obtainTopRingtonesWithRequestHandler(
      [handler, items](const std::optional<Value>& reply, const OptionalError& error) {
        if (error || !reply) return handler(std::nullopt, error ? error : ZVError::defaultError());
        handler(parseList(*items, *reply, false), std::nullopt);
      },
      items->reader());
}

void ZVRingtoneEntityService::obtainSimilarRingtonesForRingtone(const ZVZorvikRingtonePtr& ringtone,
                                                                ListHandler handler) {
  if (!handler) return;
  if (!ringtone) return handler(std::nullopt, makeError("Ringtone is NULL."));
  auto api = client();
  if (!api) return handler(std::nullopt, ZVError::defaultErrorWithDomain(errorDomain()));
  auto items = ringtoneMapping();
  api->obtainSimilarByArtist(
      ringtone->artist(), ringtone->title(),
      [handler, items](const std::optional<Value>& reply, const OptionalError& error) {
        if (error || !reply) return handler(std::nullopt, error ? error : ZVError::defaultError());
        handler(parseList(*items, *reply, false), std::nullopt);
      },
      items->reader());
}

void ZVRingtoneEntityService::obtainByQuery(const std::optional<std::string>& query,
                                            ListHandler handler) {
  if (!handler) return;
  if (!query) return handler(std::nullopt, makeError("Query is NULL."));
  auto api = client();
  if (!api) return handler(std::nullopt, ZVError::defaultErrorWithDomain(errorDomain()));
  auto items = ringtoneMapping();
  api->obtainByQuery(
      query,
      [handler, items, unreadable = makeError(kUnreadableListDescription)](
          const std::optional<Value>& reply, const OptionalError& error) {
        if (error || !reply) return handler(std::nullopt, error ? error : ZVError::defaultError());
        if ((*reply)["data"].isNull()) return handler(std::nullopt, std::nullopt);
        // Found, but not read: not the same as nothing found.
        auto list = parseList(*items, *reply, true);
        handler(list, list ? OptionalError() : OptionalError(unreadable));
      },
      items->reader());
}

void ZVRingtoneEntityService::obtainByID(const std::optional<std::int64_t>& itemID,
                                         ItemHandler handler) {
  if (!handler) return;
  if (!itemID) return handler(nullptr, ZVError::defaultError());
  for (const auto& ringtone : userRingtones_)
    if (ringtone->item_id() == itemID && !ringtone->isRingtoneDeleted())
      return handler(ringtone, std::nullopt);
  auto api = client();
  if (!api) return handler(nullptr, ZVError::defaultErrorWithDomain(errorDomain()));
  api->getEntityById(
      std::to_string(*itemID), [handler, domain = errorDomain()](const std::optional<Value>& reply,
                                                                 const OptionalError& error) {
        if (error) return handler(nullptr, error);
        auto ringtone = reply ? parseItem(*reply, "data") : nullptr;
        if (ringtone) return handler(ringtone, std::nullopt);
        // A ringtone that came and could not be read says why (a field over its limit, ...).
        const Value data = reply ? reply->valueForKeyPath("data") : Value();
        auto read = data.isMap() ? platform::store::JsonAdapter::modelOfClass(
                                       ZVZorvikRingtone::modelClassInfo(), data)
                                 : platform::Result<platform::store::ModelPtr>(nullptr);
        if (read) return handler(nullptr, ZVError::defaultError());
        handler(nullptr, ZVError::errorWithDomain(domain, "The server's ringtone cannot be read: " +
                                                              read.error().localizedDescription()));
      });
}

// In-memory lists -----------------------------------------------------------------------------

Ringtones ZVRingtoneEntityService::filteredUserRingtones() const {
  Ringtones list;
  for (const auto& ringtone : ringtones_)
    if (!ringtone->isRingtoneDeleted() && ringtone->isUserRingtone()) list.push_back(ringtone);
  return list;
}

Ringtones ZVRingtoneEntityService::ringtonesForCollectionID(
    std::optional<std::int64_t> collectionID) const {
  Ringtones list;
  for (const auto& ringtone : ringtones_)
    if (ringtone->collectionID() == collectionID) list.push_back(ringtone);
  markUserRingtones(list);
  return list;
}

ZVRingtoneEntityService::UserRingtoneIDs::UserRingtoneIDs(const Ringtones& userRingtones) {
  ids_.reserve(userRingtones.size());
  for (const auto& own : userRingtones) {
    if (!own) continue;
    if (auto id = own->item_id()) {
      ids_.insert(*id);
    } else {
      holdsNoID_ = true;
    }
  }
}

bool ZVRingtoneEntityService::UserRingtoneIDs::contains(
    const std::optional<std::int64_t>& itemID) const {
  return itemID ? ids_.count(*itemID) > 0 : holdsNoID_;
}

void ZVRingtoneEntityService::markUserRingtones(const Ringtones& ringtones) const {
  const UserRingtoneIDs mine(userRingtones_);
  for (const auto& ringtone : ringtones)
    if (ringtone) ringtone->setIsUserRingtone(mine.contains(ringtone->item_id()));
}

void ZVRingtoneEntityService::markUserRingtone(const ZVZorvikRingtonePtr& ringtone) const {
  markUserRingtones({ringtone});
}

void ZVRingtoneEntityService::setLists(Ringtones list) {
  listLoaded_ = true;
  ringtones_ = std::move(list);
  userRingtones_ = filteredUserRingtones();
}

// Files and preview ---------------------------------------------------------------------------

std::optional<std::string> ZVRingtoneEntityService::pathToRingtoneAudioByRingtone(
    const ZVZorvikRingtonePtr& ringtone) const {
  if (!ringtone) return std::nullopt;
  if (ringtone->localFileExist()) return ringtone->pathToLocalAudio();
  if (ringtone->cachedFileExist()) return ringtone->pathToCachedAudio();
  return std::nullopt;
}

bool ZVRingtoneEntityService::isRingtoneReadyForPlaying(const ZVZorvikRingtonePtr& ringtone) const {
  return ringtone && (ringtone->localFileExist() || ringtone->cachedFileExist());
}

void ZVRingtoneEntityService::prepareRingtoneForPlaying(const ZVZorvikRingtonePtr& ringtone,
                                                        ItemHandler completion) {
  downloadFileForRingtone(ringtone, [ringtone, completion](const OptionalError& error) {
    if (completion) completion(ringtone, error);
  });
}

void ZVRingtoneEntityService::setRingtoneForPlayer(const ZVZorvikRingtonePtr& ringtone,
                                                   ZVPlayer::ProgressBlock playerProgressBlock,
                                                   ZVPlayer::StateChangedBlock stateChangedBlock,
                                                   ZVPlayer::FailureBlock failure) {
  if (!ringtone) return;
  std::optional<platform::Data> data;
  if (ringtone->localFileExist()) {
    data = ringtone->ringtoneData();
  } else if (ringtone->cachedFileExist()) {
    data = ringtone->cachedRingtoneData();
  } else {
    return;
  }
  player().setDataForPlaying(data.value_or(platform::Data()), std::move(playerProgressBlock),
                             std::move(stateChangedBlock), std::move(failure));
}

void ZVRingtoneEntityService::playPlayer() { player().resumePlay(); }
void ZVRingtoneEntityService::pausePlayer() { player().pause(); }
void ZVRingtoneEntityService::stopPlayer() { player().stop(); }
bool ZVRingtoneEntityService::isPlayerPlaying() { return player().isPlaingNow(); }
void ZVRingtoneEntityService::terminatePlayer() { player().terminate(); }
bool ZVRingtoneEntityService::isPlayerTerminated() { return player().isTerminated(); }

void ZVRingtoneEntityService::sendRingtoneToMessenger(
    const ZVZorvikRingtonePtr& ringtone, std::function<void()> completion,
    std::function<void(const platform::Error&)> failure) {
  std::optional<platform::Data> data;
  if (ringtone && ringtone->localFileExist()) {
    data = ringtone->ringtoneData();
  } else if (ringtone && ringtone->cachedFileExist()) {
    data = ringtone->cachedRingtoneData();
  }
  if (!data) {
    if (failure) failure(ZVError::defaultErrorWithDomain(errorDomain()));
    return;
  }
  ZVServiceNeighbours::current()->shareAudio(*data,
                                             std::to_string(ringtone->item_id().value_or(0)));
  if (completion) completion();
}

// The user's stored list ---------------------------------------------------------------------

namespace {

using platform::store::Predicate;

std::vector<platform::store::SortDescriptor> newestFirst() {
  return {platform::store::SortDescriptor{ZVStoreModel::kCreationTimeStampAttribute, false}};
}

OptionalError saveError(bool success, const OptionalError& error) {
  if (error) return error;
  if (!success) return ZVError::defaultError();
  return std::nullopt;
}

}  // namespace

const std::shared_ptr<ZVRingtoneCache>& ZVRingtoneEntityService::cache() {
  if (!cache_) cache_ = std::make_shared<ZVRingtoneCache>();
  return cache_;
}

void ZVRingtoneEntityService::getMappedRingtonesFromDBWithCompletion(ListHandler completion) {
  cache()->entitiesWithPredicate(
      nullptr, newestFirst(),
      [completion](const std::optional<platform::store::ModelList>& models,
                   const OptionalError& error) {
        if (completion) completion(error ? std::nullopt : ringtonesOf(models), error);
      });
}

void ZVRingtoneEntityService::fetchUserEntitiesWithCompletion(BoolCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  auto weak = weakSelf<ZVRingtoneEntityService>();
  getMappedRingtonesFromDBWithCompletion(
      [weak, completion](const std::optional<Ringtones>& list, const OptionalError&) {
        auto self = weak.lock();
        if (!self || !list) {
          if (completion) completion(false);
          return;
        }
        self->listRead(*list, completion);
      });
}

void ZVRingtoneEntityService::listRead(Ringtones list, const BoolCompletion& completion) {
  setLists(std::move(list));
  uploadRingtones();
  notifyEntitiesListChanged();
  if (completion) completion(true);
}

void ZVRingtoneEntityService::afterUploads(std::function<void()> then) {
  if (uploadWaiters_.empty()) return then();
  afterUploads_.push_back(std::move(then));
}

void ZVRingtoneEntityService::updateEntitiesFromServerWithCompletion(BoolCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  // A list asked for while an upload is on its way may or may not hold it, and its row would
  // meet the upload's own: it is asked for once they have ended.
  if (!uploadWaiters_.empty()) {
    auto weak = weakSelf<ZVRingtoneEntityService>();
    afterUploads_.push_back([weak, completion] {
      if (auto self = weak.lock()) return self->updateEntitiesFromServerWithCompletion(completion);
      if (completion) completion(false);
    });
    return;
  }
  auto api = client();
  if (!api) {
    if (completion) completion(false);
    return;
  }
  auto weak = weakSelf<ZVRingtoneEntityService>();
  readWholeUserList([weak, completion](std::optional<Ringtones> list, const OptionalError& error) {
    auto self = weak.lock();
    if (!self) {
      if (completion) completion(false);
      return;
    }
    // Without the whole list nothing is merged: an empty merge would drop every stored ringtone.
    if (!list) {
      self->updateFailure_ = error ? *error : ZVError::defaultError();
      if (completion) completion(false);
      return;
    }
    // The made rows whose copy the server may hold are looked at in the stored list: read it
    // first when this run has not yet.
    if (self->listLoaded_) return self->mergeServerList(std::move(*list), completion);
    self->getMappedRingtonesFromDBWithCompletion(
        [weak, completion, list](const std::optional<Ringtones>& stored, const OptionalError&) {
          auto self = weak.lock();
          if (!self) {
            if (completion) completion(false);
            return;
          }
          if (stored) self->setLists(*stored);
          self->mergeServerList(*list, completion);
        });
  });
}

namespace {

// A server that answers full pages for ever is not read past this many.
constexpr std::int32_t kMaxUserListPages = 100;

struct UserListPages {
  Ringtones list;  // in the server's order
  std::unordered_set<std::int64_t> ids;
  // The first page brought fewer than asked.
  bool firstShort = false;
};

// The page holds the same entries as the first, in its order.
bool repeatsFirst(const Ringtones& page, const UserListPages& pages) {
  if (page.size() != pages.list.size()) return false;
  for (std::size_t i = 0; i < page.size(); ++i)
    if (page[i]->item_id() != pages.list[i]->item_id()) return false;
  return true;
}

// Reads one page: the first from 0, each later one from the last entry the pages so far
// brought, which it must begin with. A page that brings nothing past that entry is confirmed as
// the end by one more (`past`) from the entry after it, which must be empty: a server that gives
// one entry a page is read to its end too.
void readUserListPages(
    const std::shared_ptr<ZVZorvikAPIv3ServerTransport>& api,
    const std::shared_ptr<UserListPages>& pages, std::int32_t page, const platform::Error& unreadable,
    const platform::Error& moved,
    const std::function<void(std::optional<Ringtones>, const OptionalError&)>& handler,
    bool past = false) {
  constexpr std::int32_t size = ZVZorvikAPIv3ServerTransport::kUserListPageSize;
  const auto offset =
      page == 0 ? 0 : static_cast<std::int32_t>(pages->list.size()) - (past ? 0 : 1);
  auto items = ringtoneMapping();
  api->obtainUserRingtonesWithRange(
      {offset, size},
      [api, pages, page, offset, unreadable, moved, handler, items, past](
          const std::optional<Value>& reply, const OptionalError& error) {
        if (error || !reply) return handler(std::nullopt, error ? *error : ZVError::defaultError());
        auto list = parseList(*items, *reply, false);
        if (!list) return handler(std::nullopt, unreadable);
        auto done = [&] {
          // Oldest first, as one page is read.
          std::reverse(pages->list.begin(), pages->list.end());
          handler(std::move(pages->list), std::nullopt);
        };
        if (past && list->empty()) return done();
        // A server that ignores the offset answers the first page again: when that one was
        // shorter than asked, it held the whole list.
        if (page == 0) pages->firstShort = list->size() < static_cast<std::size_t>(size);
        if (offset > 0 && pages->firstShort && repeatsFirst(*list, *pages)) return done();
        if (page > 0 && !past) {
          // An empty page, or one that begins elsewhere: a row came or went between the two
          // requests, the server ignored the offset, or a page was cut short on its way.
          if (list->empty() || list->front()->item_id() != pages->list.back()->item_id())
            return handler(std::nullopt, moved);
          list->erase(list->begin());
        }
        // An empty first page is an empty list. Nothing past the entry it began with is the
        // end, once the page after it is empty too. (A server may give fewer than asked, so a
        // short page alone does not end it.)
        if (list->empty() && page == 0) return done();
        if (list->empty())
          return readUserListPages(api, pages, page + 1, unreadable, moved, handler, true);
        for (auto& ringtone : *list) {
          if (!pages->ids.insert(ringtone->item_id().value_or(0)).second)
            return handler(std::nullopt, moved);
          pages->list.push_back(std::move(ringtone));
        }
        if (page + 1 >= kMaxUserListPages) return handler(std::nullopt, unreadable);
        readUserListPages(api, pages, page + 1, unreadable, moved, handler);
      },
      items->reader());
}

}  // namespace

void ZVRingtoneEntityService::readWholeUserList(
    std::function<void(std::optional<Ringtones>, const OptionalError&)> handler, bool emptyTwice) {
  auto api = client();
  if (!api) return handler(std::nullopt, ZVError::defaultErrorWithDomain(errorDomain()));
  auto unreadable = makeError(kUnreadableListDescription);
  auto moved = makeError(kListMovedDescription);
  if (!emptyTwice)
    return readUserListPages(api, std::make_shared<UserListPages>(), 0, unreadable, moved, handler);
  readUserListPages(
      api, std::make_shared<UserListPages>(), 0, unreadable, moved,
      [api, unreadable, moved, handler](std::optional<Ringtones> list, const OptionalError& error) {
        if (!list || !list->empty()) return handler(std::move(list), error);
        readUserListPages(api, std::make_shared<UserListPages>(), 0, unreadable, moved, handler);
      });
}

void ZVRingtoneEntityService::mergeServerList(Ringtones list, const BoolCompletion& completion) {
  settleListedRows(list);
  // Before the merge, so that an upload the server holds is its row, not a second one; the
  // merge waits for those rows to hold their ids.
  adoptUploadedCopies(list);
  auto weak = weakSelf<ZVRingtoneEntityService>();
  afterUploads([weak, list, completion]() mutable {
    auto self = weak.lock();
    if (!self) {
      if (completion) completion(false);
      return;
    }
    platform::store::ModelList models;
    for (auto& ringtone : list) {
      ringtone->setIsUserRingtone(true);
      models.push_back(ringtone);
    }
    // A row the list lacks stays as it is: a list's absence proves nothing. The merge answers
    // the stored list as the read that ends it would.
    self->cache()->mergeEntities(
        models, nullptr, false,
        [weak, completion](const std::optional<platform::store::ModelList>& stored,
                           const OptionalError& error) {
          auto self = weak.lock();
          if (self) self->updateFailure_ = stored ? OptionalError() : error;
          if (self && stored) return self->listRead(*ringtonesOf(stored), completion);
          if (completion) completion(false);
        });
  });
}

namespace {

// The copies of the made ringtone in the server's list: entries named after its file, of its
// size (an upload sent more than once, by this home or a copy of it).
Ringtones copiesOf(const ZVZorvikRingtone& made, const Ringtones& serverList) {
  const std::string& file = made.localAudioFileName();
  const std::string stem = file.substr(0, file.rfind('.'));
  Ringtones copies;
  for (const auto& entry : serverList)
    if (entry->item_id().value_or(0) > 0 && entry->title().value_or("") == stem &&
        ZVRingtoneSyncQueue::isCopyOf(made, *entry))
      copies.push_back(entry);
  return copies;
}

}  // namespace

void ZVRingtoneEntityService::settleListedRows(Ringtones& serverList) {
  using Uploads = MadeRingtoneUploads;
  std::unordered_set<std::int64_t> listed;
  for (const auto& r : serverList) listed.insert(r->item_id().value_or(0));
  const auto held = idsHeldOn(userRingtones_, serverList);
  std::unordered_set<std::int64_t> takenOff;
  std::string lacking;
  std::size_t lackingCount = 0;
  auto api = client();
  for (const auto& r : Ringtones(userRingtones_)) {
    const std::int64_t id = r->item_id().value_or(0);
    if (id <= 0 || r->isRingtoneDeleted() || r->collectionID().value_or(0) != 0) continue;
    if (!r->isMadeHere()) {
      // Kept as it is: "zorvik add ID" lists it there again.
      if (listed.contains(id) && held.contains(id)) continue;
      lacking += (lackingCount++ == 0 ? "" : ", ") + std::to_string(id);
      continue;
    }
    Ringtones copies;
    if (r->localFileExist()) {
      copies = copiesOf(*r, serverList);
    } else if (listed.contains(id)) {
      // Its file is the user's now: the list is taken at its word for the id alone.
      copies = {r};
    }
    const auto state = Uploads::stateOf(*r);
    if (copies.empty()) {
      if (state == Uploads::State::kOnServer) (void)Uploads::move(*r, Uploads::Event::kUnlisted);
      continue;
    }
    // Every home keeps the lowest id of the copies, so that two homes never undo each other.
    auto lowest = *std::min_element(copies.begin(), copies.end(), [](const auto& x, const auto& y) {
      return x->item_id().value_or(0) < y->item_id().value_or(0);
    });
    const std::int64_t keep = lowest->item_id().value_or(0);
    if (keep != id) {
      if (Uploads::move(*r, Uploads::Event::kTaken, Uploads::Details::takenAs(keep, lowest->shortLinkURL())))
        continue;  // the row holds its id still: nothing is taken off
      platform::Log::info("The made ringtone " + r->localAudioFileName() + " takes the copy " +
                          std::to_string(keep) + " in place of " + std::to_string(id));
      r->setItem_id(keep);
      r->setShortLinkURL(lowest->shortLinkURL());
    } else if (state == Uploads::State::kNoLongerListed) {
      (void)Uploads::move(*r, Uploads::Event::kListed);
    }
    for (const auto& copy : copies) {
      const std::int64_t other = copy->item_id().value_or(0);
      if (other == keep || copy == r || takenOff.contains(other)) continue;
      platform::Log::warning("A second copy of the made ringtone " + r->localAudioFileName() +
                             " (" + std::to_string(other) + ") leaves your list on the server");
      takenOff.insert(other);
      if (api) api->deleteEntity(fieldsOf(*copy), [](bool) {});
    }
  }
  std::erase_if(serverList, [&](const ZVZorvikRingtonePtr& entry) {
    return takenOff.contains(entry->item_id().value_or(0));
  });
  for (const auto& r : userRingtones_) {
    if (!r->isMadeHere() || r->isRingtoneDeleted()) continue;
    const auto state = Uploads::stateOf(*r);
    if (state != Uploads::State::kNoLongerListed) continue;
    if (auto line = Uploads::line(*r, state)) notices_.push_back(*line);
  }
  if (lackingCount > 0)
    notices_.push_back(
        std::to_string(lackingCount) + (lackingCount == 1 ? " ringtone" : " ringtones") +
        " of your list " +
        (lackingCount == 1 ? "is" : "are") + " not on the server's list (" + lacking +
        "): kept here with " + (lackingCount == 1 ? "its file" : "their files") +
        "; \"zorvik add ID\" lists one there again");
}

void ZVRingtoneEntityService::storeRingtoneToDataBase(const ZVZorvikRingtonePtr& ringtone,
                                                      ErrorCompletion completion) {
  if (!ringtone) return failNullRingtone(std::move(completion));
  cache()->saveRingtone(ringtone, [completion = std::move(completion)](
                                      bool success, const OptionalError& error) mutable {
    completion(saveError(success, error));
  });
}

void ZVRingtoneEntityService::failNullRingtone(ErrorCompletion completion) const {
  completion(makeError("Ringtone is NULL."));
}

// Taking and downloading ---------------------------------------------------------------------

void ZVRingtoneEntityService::downloadRingtone(const ZVZorvikRingtonePtr& ringtone, bool withFile,
                                               ErrorCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (!ringtone) return failNullRingtone(std::move(completion));
  ringtone->setDownloadingInProcess(true);
  ringtone->setIsRingtoneDeleted(false);
  if (ringtone->isUserRingtone()) return downloadFileForRingtone(ringtone, std::move(completion));
  auto api = client();
  if (!api) {
    ringtone->setDownloadingInProcess(false);
    if (completion) completion(ZVError::defaultErrorWithDomain(errorDomain()));
    return;
  }
  auto weak = weakSelf<ZVRingtoneEntityService>();
  api->postEntity(fieldsOf(*ringtone),
                  [weak, ringtone, withFile,
                   completion = std::move(completion).share()](const OptionalError& error) {
                    auto self = weak.lock();
                    if (error || !self) {
                      ringtone->setDownloadingInProcess(false);
                      if (completion) completion(error ? error : ZVError::defaultError());
                      return;
                    }
                    ringtone->setIsUserRingtone(true);
                    ringtone->setCreatedByApp(true);
                    // The user's own row carries no collection, so it stands beside a collection
                    // member.
                    auto own = std::make_shared<ZVZorvikRingtone>(*ringtone);
                    own->setCollectionID(std::nullopt);
                    own->setCreationTimeStamp(platform::Clock::current()->now());
                    self->storeRingtoneToDataBase(
                        own, [weak, ringtone, withFile, completion](const OptionalError& error) {
                          auto self = weak.lock();
                          if (error || !self) {
                            ringtone->setDownloadingInProcess(false);
                            if (completion) completion(error ? error : ZVError::defaultError());
                            return;
                          }
                          if (withFile) {
                            self->downloadFileForRingtone(ringtone, completion);
                          } else {
                            ringtone->setDownloadingInProcess(false);
                            if (completion) completion(std::nullopt);
                          }
                          self->fetchUserEntitiesWithCompletion(nullptr);
                        });
                  });
}

void ZVRingtoneEntityService::downloadFileForRingtone(const ZVZorvikRingtonePtr& ringtone,
                                                      ErrorCompletion completion) {
  if (!ringtone) return failNullRingtone(std::move(completion));
  auto target =
      ringtone->isUserRingtone() ? ringtone->pathToLocalAudio() : ringtone->pathToCachedAudio();
  if (!target) {
    ringtone->setDownloadingInProcess(false);
    if (completion) completion(ZVError::defaultErrorWithDomain(errorDomain()));
    return;
  }
  if (ringtone->isUserRingtone() && ringtone->localFileExist() &&
      !ZVExpectedDownload::ringtone().check(*target)) {
    // The device holds its audio already (a ringtone kept while a server had forgotten it).
    ringtone->setDownloadingInProcess(false);
    if (completion) completion(std::nullopt);
    return;
  }
  if (ringtone->isUserRingtone() && ringtone->cachedFileExist()) {
    // The preview copy becomes the user's copy without a download, when it is what a download
    // would have kept; anything else in its place is dropped and the audio fetched.
    const std::string cached = *ringtone->pathToCachedAudio();
    if (auto foreign = ZVExpectedDownload::ringtone().check(cached)) {
      platform::Log::warning("Dropped the cached audio " + cached + ": " +
                             foreign->localizedDescription());
      (void)platform::FileIO::remove(cached);  // one that stays is checked again next time
      ringtone->setDownloadingInProcess(true);
      return fetchFile(ringtone, *target, true, std::move(completion));
    }
    OptionalError error = platform::FileIO::move(*ringtone->pathToCachedAudio(), *target);
    ringtone->setDownloadingInProcess(false);
    if (completion) completion(std::move(error));
    return;
  }
  ringtone->setDownloadingInProcess(true);
  fetchFile(ringtone, *target, true, std::move(completion));
}

void ZVRingtoneEntityService::fetchFile(const ZVZorvikRingtonePtr& ringtone,
                                        const std::string& target, bool repairURL,
                                        ErrorCompletion completion) {
  auto weak = weakSelf<ZVRingtoneEntityService>();
  auto finished = [weak, ringtone, target, repairURL, completion = std::move(completion).share()](
                      const OptionalError& error, const std::optional<platform::URL>&) {
    ringtone->setDownloadingInProcess(false);
    auto self = weak.lock();
    if (self && repairURL && error && error->code == platform::kURLErrorFileDoesNotExist) {
      // The link went stale: ask for a fresh one, then try once more.
      self->updateRingtoneWithServer(
          ringtone, [weak, ringtone, target, completion](const OptionalError& error) {
            auto self = weak.lock();
            if (error || !self) {
              if (completion) completion(error ? error : ZVError::defaultError());
              return;
            }
            ringtone->setDownloadingInProcess(true);
            self->fetchFile(ringtone, target, false, completion);
          });
      return;
    }
    if (!error && target == ringtone->pathToCachedAudio())
      ZVZorvikRingtone::cachedAudioWritten(target);
    if (completion) completion(error);
  };
  if (!transport() || !ringtone->urlToCloudAudio()) {
    // Nothing can be started (no link): answer now, as a missing file.
    finished(platform::Error::withDescription(platform::kURLErrorDomain,
                                              platform::kURLErrorFileDoesNotExist,
                                              "The ringtone has no audio link."),
             std::nullopt);
    return;
  }
  // A link that cannot be fetched answers through `finished` itself.
  transport()->downloadWithURLString(ringtone->urlToCloudAudio(), target, finished,
                                     ZVExpectedDownload::ringtone());
}

void ZVRingtoneEntityService::updateRingtoneWithServer(const ZVZorvikRingtonePtr& ringtone,
                                                       ErrorCompletion completion) {
  auto api = client();
  if (!ringtone || !api) {
    if (completion) completion(ringtone ? ZVError::defaultError() : makeError("Ringtone is NULL."));
    return;
  }
  std::optional<std::string> id;
  if (ringtone->item_id()) id = std::to_string(*ringtone->item_id());
  auto weak = weakSelf<ZVRingtoneEntityService>();
  api->getEntityById(id, [weak, ringtone, completion = std::move(completion).share()](
                             const std::optional<Value>& reply, const OptionalError& error) {
    auto self = weak.lock();
    auto fresh = (reply && !error) ? parseItem(*reply, "data") : nullptr;
    if (!self || !fresh) {
      if (completion) completion(error ? error : ZVError::defaultError());
      return;
    }
    ringtone->setUrlToCloudAudio(fresh->urlToCloudAudio());
    self->storeRingtoneToDataBase(ringtone, completion);
  });
}

void ZVRingtoneEntityService::dowloadRingtonesFilesWithCompletion(DownloadEndedHandler completion) {
  ZVRingtoneSyncQueue::startBackgroundDownloads(
      userRingtones_,
      [&](const ZVZorvikRingtonePtr& ringtone) { downloadRingtone(ringtone, true, completion); });
}

// Adding and uploading -----------------------------------------------------------------------

namespace {
// Made ringtones by the moment they were made, oldest first.
void sortOldestFirst(Ringtones& list) {
  auto made = [](const ZVZorvikRingtonePtr& r) {
    return r->creationTimeStamp() ? r->creationTimeStamp()->timeIntervalSinceReferenceDate() : 0;
  };
  std::stable_sort(list.begin(), list.end(),
                   [&](const auto& a, const auto& b) { return made(a) < made(b); });
}

// Names the file a finished export left for the ringtone (nothing to do for another ringtone).
OptionalError keepMadeFile(const ZVZorvikRingtone& ringtone) {
  OptionalError error = AudioTrimmer::keepExportedFile(ringtone.localAudioFileName());
  if (error)
    platform::Log::error("The made ringtone's file could not be named: " + error->toString());
  return error;
}
}  // namespace

void ZVRingtoneEntityService::postUserRingtone(const ZVZorvikRingtonePtr& ringtone,
                                               SuccessCompletion completion,
                                               std::function<void()> uploaded) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  auto weak = weakSelf<ZVRingtoneEntityService>();
  cache()->appendEntity(
      ringtone, [weak, ringtone, completion, uploaded](const OptionalError& appended) {
        // A made ringtone's file gets its name once the stored row lists it.
        const OptionalError error = appended ? appended : keepMadeFile(*ringtone);
        if (appended) AudioTrimmer::discardExportedFile(ringtone->localAudioFileName());
        auto self = weak.lock();
        if (error || !self) {
          if (completion) completion(!error, error);
          if (uploaded) uploaded();
          return;
        }
        // Without a caller nothing follows: the next list read sends the upload.
        if (!completion && !uploaded) return;
        // The re-read starts the upload queue with the new row in the list.
        self->fetchUserEntitiesWithCompletion([weak, ringtone, completion, uploaded](bool) {
          if (completion) completion(true, std::nullopt);
          if (!uploaded) return;
          auto self = weak.lock();
          const std::string localID = ringtone->localAudioFileName();
          if (!self || !self->uploadWaiters_.contains(localID)) return uploaded();
          self->uploadWaiters_[localID].push_back(
              [ringtone, uploaded](const ZVZorvikRingtonePtr& accepted) {
                if (accepted) {
                  ringtone->setItem_id(accepted->item_id());
                  ringtone->setShortLinkURL(accepted->shortLinkURL());
                }
                uploaded();
              });
        });
      });
}

void ZVRingtoneEntityService::uploadEnded(const std::string& localID,
                                          const ZVZorvikRingtonePtr& uploaded) {
  auto found = uploadWaiters_.find(localID);
  if (found == uploadWaiters_.end()) return;
  auto waiters = std::move(found->second);
  uploadWaiters_.erase(found);
  for (auto& waiter : waiters) waiter(uploaded);
  if (!uploadWaiters_.empty()) return;
  for (auto& then : std::exchange(afterUploads_, {})) then();
}

void ZVRingtoneEntityService::uploadStoredRingtonesWithCompletion(BoolCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  // A made ringtone is stored with server id 0 until its upload lands.
  auto notUploaded = Predicate::andPredicate(
      {Predicate::orPredicate({Predicate::equal(ZVStoreModel::kItemIDAttribute, 0),
                               Predicate::isNull(ZVStoreModel::kItemIDAttribute)}),
       Predicate::notEqual(ZVStoreModel::kIsRingtoneDeletedAttribute, true)});
  auto weak = weakSelf<ZVRingtoneEntityService>();
  cache()->entitiesWithPredicate(
      notUploaded, newestFirst(),
      [weak, completion](const std::optional<platform::store::ModelList>& models,
                         const OptionalError& error) {
        auto self = weak.lock();
        auto list = error ? std::nullopt : ringtonesOf(models);
        if (self && list) {
          std::erase_if(*list, [](const ZVZorvikRingtonePtr& r) { return !r->isUserRingtone(); });
          self->uploadRingtones(*list);
        }
        if (completion) completion(self && list);
      });
}

void ZVRingtoneEntityService::setUploadsHeld(bool held) {
  uploadsHeld_ = held;
  if (held || !heldUploads_) return;
  uploadRingtones(*std::exchange(heldUploads_, std::nullopt));
}

void ZVRingtoneEntityService::uploadRingtones(const Ringtones& list) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (uploadsHeld_) {
    heldUploads_ = list;
    return;
  }
  if (!client()) return;
  Ringtones todo;
  // A copy: a reply may change the list handed in.
  for (const auto& ringtone : Ringtones(list)) {
    if (ringtone->item_id().value_or(0) != 0 || ringtone->isRingtoneDeleted()) continue;
    std::string localID = ringtone->localAudioFileName();
    if (uploadWaiters_.contains(localID) || unstoredUploads_.contains(localID) ||
        unreadableUploads_.contains(localID) || dropMadeWithoutFile(ringtone) ||
        MadeRingtoneUploads::stateOf(*ringtone) == MadeRingtoneUploads::State::kRefused)
      continue;
    uploadWaiters_[localID];
    todo.push_back(ringtone);
  }
  if (todo.empty()) return;
  // Oldest first: of two made ringtones the server could take the same copy for, the older
  // one was sent first.
  sortOldestFirst(todo);
  auto weak = weakSelf<ZVRingtoneEntityService>();
  // The ids the user's other rows hold: those of the list read in this run, else of the store.
  auto lookUp = [weak, todo](const std::optional<Ringtones>& stored) {
    auto self = weak.lock();
    if (!self) return;
    const Ringtones own = stored ? *stored : self->userRingtones_;
    // A list without any item is asked for once more before posts rest on it: one empty answer
    // (a proxy's or a failing server's) would otherwise send again every made ringtone whose row
    // holds no id (a home restored from a copy taken while they all waited).
    self->readWholeUserList(
        [weak, todo, own](std::optional<Ringtones> serverList, const OptionalError& error) {
          auto self = weak.lock();
          if (!self) return;
          if (!serverList)
            platform::Log::warning("No made ringtone is sent now: " +
                                   (error ? error->localizedDescription()
                                          : std::string("the server's list cannot be had")));
          const auto held = idsHeldOn(own, serverList.value_or(Ringtones()));
          for (const auto& ringtone : todo) self->uploadOrAdopt(ringtone, serverList, held);
        },
        true);
  };
  if (listLoaded_) return lookUp(std::nullopt);
  getMappedRingtonesFromDBWithCompletion(
      [lookUp](const std::optional<Ringtones>& stored, const OptionalError&) {
        Ringtones own;
        for (const auto& r : stored.value_or(Ringtones()))
          if (r->isUserRingtone() && !r->isRingtoneDeleted()) own.push_back(r);
        lookUp(own);
      });
}

void ZVRingtoneEntityService::uploadOrAdopt(const ZVZorvikRingtonePtr& ringtone,
                                            const std::optional<Ringtones>& serverList,
                                            const std::unordered_set<std::int64_t>& held) {
  const std::string localID = ringtone->localAudioFileName();
  // Without the server's whole list nothing is sent now: the upload stays queued.
  if (!serverList) return uploadEnded(localID, nullptr);
  // Whether sent before or not (a home restored from a backup may hold a ringtone as waiting
  // that an earlier copy of it sent), a copy the server holds is taken rather than sent twice.
  auto copy = ZVRingtoneSyncQueue::copyOf(*ringtone, *serverList, [&](std::int64_t id) {
    return held.contains(id) || adoptedIDs_.contains(id);
  });
  if (copy) {
    adoptedIDs_.insert(*copy->item_id());
    return uploadAccepted(ringtone, localID, copy);
  }
  using Uploads = MadeRingtoneUploads;
  auto state = Uploads::stateOf(*ringtone);
  // An earlier process's request, whose answer that process never saw (one process at a time
  // works in a home).
  if (state == Uploads::State::kSending) {
    (void)Uploads::move(*ringtone, Uploads::Event::kNoAnswer);
    state = Uploads::State::kSentUnanswered;
  }
  // The user's ask lets a held ringtone go now, unless this run sent it already.
  if (state == Uploads::State::kSentUnanswered &&
      !(resendNow_ && !sentThisRun_.contains(localID))) {
    // The list does not show it, but the server may still be storing it: not sent again before
    // its settle time has passed since the body left.
    const double now = platform::Clock::current()->now().timeIntervalSinceReferenceDate();
    const double sent = std::min(Uploads::sentAt(localID).value_or(0), now);
    if (now < sent + Uploads::kSettleSeconds) {
      heldToSettle_.insert(localID);
      return uploadEnded(localID, nullptr);
    }
  }
  // The state goes first: without it a lost answer could not be told from no upload at all.
  if (auto error = Uploads::move(*ringtone, Uploads::Event::kSend, Uploads::Details::sentTo(serverKey()))) {
    unreadableUploads_.insert_or_assign(
        localID, makeError("its upload could not be recorded in the app's store (" +
                           error->localizedDescription() + "), so it was not sent"));
    return uploadEnded(localID, nullptr);
  }
  heldToSettle_.erase(localID);
  sentThisRun_.insert(localID);
  auto weak = weakSelf<ZVRingtoneEntityService>();
  client()->postUserRingtone(
      fieldsOf(*ringtone),
      [weak, ringtone, localID](const std::optional<Value>& reply, const OptionalError& error) {
        if (auto self = weak.lock()) self->uploadFinished(ringtone, localID, reply, error);
      });
}

void ZVRingtoneEntityService::adoptUploadedCopies(const Ringtones& serverList) {
  const auto held = idsHeldOn(userRingtones_, serverList);
  Ringtones waiting;
  for (const auto& made : userRingtones_) {
    if (made->item_id().value_or(0) != 0 || made->isRingtoneDeleted()) continue;
    if (!made->createdByApp() || uploadWaiters_.contains(made->localAudioFileName())) continue;
    waiting.push_back(made);
  }
  sortOldestFirst(waiting);
  for (const auto& made : waiting) {
    auto copy = ZVRingtoneSyncQueue::copyOf(*made, serverList, [&](std::int64_t id) {
      return held.contains(id) || adoptedIDs_.contains(id);
    });
    if (!copy) continue;
    const std::string localID = made->localAudioFileName();
    adoptedIDs_.insert(*copy->item_id());
    uploadWaiters_[localID];
    uploadAccepted(made, localID, copy);
  }
}

void ZVRingtoneEntityService::uploadFinished(const ZVZorvikRingtonePtr& ringtone,
                                             const std::string& localID,
                                             const std::optional<Value>& reply,
                                             const OptionalError& error) {
  // A file read error (256-511) is raised as the request's body is made, before anything is sent.
  if (error && error->domain == platform::kCocoaErrorDomain && error->code >= 256 &&
      error->code <= 511) {
    // Nothing left, so nothing can be on the server (an earlier run's copy was looked for
    // before): it is made again, and the next run tries again.
    unreadableUploads_.insert_or_assign(localID, *error);
    (void)MadeRingtoneUploads::move(*ringtone, MadeRingtoneUploads::Event::kNothingSent);
    uploadEnded(localID, nullptr);
    return;
  }
  const std::int64_t status =
      error ? error->userInfo[platform::net::kURLErrorHTTPStatusCodeKey].intOr(0) : 0;
  const Value body = error ? error->userInfo[platform::net::kJSONResponseErrorKey] : Value();
  // A file the service itself refuses for good (too large, forbidden, gone) is never sent again:
  // it is set aside with the service's reason (it kept nothing of it).
  if (refusesForGood(status, body)) {
    platform::Log::error("The server refused the made ringtone " + localID +
                         " for good; it is not sent again: " + error->toString());
    refusedUploads_.insert_or_assign(localID, *error);
    const auto* reason = body["message"].string();
    (void)MadeRingtoneUploads::move(
        *ringtone, MadeRingtoneUploads::Event::kRefused,
        MadeRingtoneUploads::Details::refusedFor(
            "HTTP " + std::to_string(status) +
            (reason && !reason->empty() ? ": " + *reason : std::string())));
    uploadEnded(localID, nullptr);
    return;
  }
  auto uploaded = reply && !error ? parseItem(*reply, "data.ringtone") : nullptr;
  if (!uploaded || uploaded->item_id().value_or(0) == 0) {
    // Stays in the queue for the next run, which looks for it on the server before sending it
    // again: the server may have stored it even so (the answer cut off on its way). A request
    // that reached no server at all left nothing there.
    const bool reachedNone =
        error && (error->code == platform::kURLErrorCannotConnectToHost ||
                  error->code == platform::kURLErrorCannotFindHost);
    (void)MadeRingtoneUploads::move(*ringtone, reachedNone
                                                   ? MadeRingtoneUploads::Event::kNothingSent
                                                   : MadeRingtoneUploads::Event::kNoAnswer);
    uploadEnded(localID, nullptr);
    return;
  }
  uploadAccepted(ringtone, localID, uploaded);
}

void ZVRingtoneEntityService::uploadAccepted(const ZVZorvikRingtonePtr& ringtone,
                                             const std::string& localID,
                                             const ZVZorvikRingtonePtr& uploaded) {
  // A row not made here that holds the id too (one from another server's numbering) keeps its
  // place: the merge tells it as not on the server's list.
  const std::int64_t id = uploaded->item_id().value_or(0);
  // The row takes its id and its state goes, in one transaction.
  if (auto failed = MadeRingtoneUploads::move(*ringtone, MadeRingtoneUploads::Event::kTaken,
                                              MadeRingtoneUploads::Details::takenAs(id, uploaded->shortLinkURL()))) {
    withdrawUpload(ringtone, localID, uploaded, *failed);
    return uploadEnded(localID, nullptr);
  }
  ringtone->setItem_id(uploaded->item_id());
  ringtone->setShortLinkURL(uploaded->shortLinkURL());
  heldToSettle_.erase(localID);
  notifyEntitiesListChanged();
  uploadEnded(localID, ringtone);
}

void ZVRingtoneEntityService::withdrawUpload(const ZVZorvikRingtonePtr& ringtone,
                                             const std::string& localID,
                                             const ZVZorvikRingtonePtr& uploaded,
                                             const platform::Error& failure) {
  platform::Log::error("The uploaded ringtone " + localID +
                       " could not be stored with its server id: " + failure.toString());
  ringtone->setItem_id(0);
  ringtone->setShortLinkURL(std::nullopt);
  unstoredUploads_.insert_or_assign(localID, failure);
  if (auto api = client()) api->deleteEntity(fieldsOf(*uploaded), [](bool) {});
}

namespace {
platform::OptionalError found(const std::map<std::string, platform::Error>& errors,
                              const std::string& localID) {
  auto at = errors.find(localID);
  if (at == errors.end()) return std::nullopt;
  return at->second;
}
}  // namespace

platform::OptionalError ZVRingtoneEntityService::uploadNotStored(const std::string& localID) const {
  return found(unstoredUploads_, localID);
}

platform::OptionalError ZVRingtoneEntityService::uploadRefused(const std::string& localID) const {
  if (auto refused = found(refusedUploads_, localID)) return refused;
  auto refusal = MadeRingtoneUploads::refusal(localID);
  if (!refusal) return std::nullopt;
  return makeError(*refusal + ", in an earlier run");
}

void ZVRingtoneEntityService::resendRefusedUploads() {
  for (const auto& localID : MadeRingtoneUploads::resendAll())
    for (const auto& r : ringtones_)
      if (r->localAudioFileName() == localID && r->isMadeHere()) {
        r->setItem_id(0);
        r->setShortLinkURL(std::nullopt);
      }
  refusedUploads_.clear();
  heldToSettle_.clear();
  resendNow_ = true;
}

bool ZVRingtoneEntityService::refusesForGood(std::int64_t status, const Value& body) {
  // A proxy's or a gateway's answer (407, 421, 425, or any 4xx without the service's reply) says
  // nothing of the file.
  if (status < 400 || status >= 500) return false;
  for (std::int64_t notFinal : {401, 404, 407, 408, 421, 425, 429})
    if (status == notFinal) return false;
  return body.isMap() && body["success"].isBool() && !body["success"].boolOr(true) &&
         body["message"].string();
}

std::string ZVRingtoneEntityService::serverKey() const {
  auto api = client();
  return api && api->baseURL() ? ZVUploadRecords::serverKey(*api->baseURL()) : std::string();
}

bool ZVRingtoneEntityService::dropMadeWithoutFile(const ZVZorvikRingtonePtr& ringtone) {
  const std::string localID = ringtone->localAudioFileName();
  if (!ringtone->createdByApp() || ringtone->item_id().value_or(0) != 0) return false;
  const auto path = ringtone->pathToLocalAudio();
  // Only a file that is not there at all: one that cannot be looked at stays the user's.
  auto there = path ? platform::FileIO::exists(*path) : platform::Result<bool>(false);
  if (!there || *there) return false;
  std::string name = ringtone->title().value_or(localID);
  if (ringtone->artist() && !ringtone->artist()->empty()) name = *ringtone->artist() + " - " + name;
  const std::string notice = "the made ringtone \"" + name + "\" left your list: its file " +
                             path.value_or(localID) +
                             " was removed before it reached the server, so nothing of it is left";
  platform::Log::info(notice);
  notices_.push_back(notice);
  cache()->deleteEntity(ringtone);
  ZVRingtoneSyncQueue::markUploadInFlight(localID, false);  // nothing of it is left
  refusedUploads_.erase(localID);
  unreadableUploads_.erase(localID);
  std::erase(userRingtones_, ringtone);
  std::erase(ringtones_, ringtone);
  return true;
}

platform::OptionalError ZVRingtoneEntityService::uploadUnreadable(
    const std::string& localID) const {
  return found(unreadableUploads_, localID);
}

// Deleting -----------------------------------------------------------------------------------

namespace {
std::string deleteKey(const ZVZorvikRingtone& ringtone) {
  return std::to_string(ringtone.item_id().value_or(0)) + "/" +
         std::to_string(ringtone.collectionID().value_or(0)) + "/" + ringtone.localAudioFileName();
}
}  // namespace

void ZVRingtoneEntityService::deleteRingtone(const ZVZorvikRingtonePtr& given,
                                             ErrorCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  // A copy: the caller may hand in a member of userRingtones_, which is changed below.
  ZVZorvikRingtonePtr ringtone = given;
  if (!ringtone) return failNullRingtone(std::move(completion));
  ringtone->setIsRingtoneDeleted(true);
  ringtone->setIsUserRingtone(false);
  std::erase_if(userRingtones_, [&](const ZVZorvikRingtonePtr& r) { return r == ringtone; });
  const std::string key = deleteKey(*ringtone);
  if (completion) deleteWaiters_[key].push_back(std::move(completion));
  ++deleteMarksSaving_[key];
  auto weak = weakSelf<ZVRingtoneEntityService>();
  auto saved = [weak, key](bool success, const OptionalError& error) {
    auto self = weak.lock();
    if (!self) return;
    if (--self->deleteMarksSaving_[key] == 0) self->deleteMarksSaving_.erase(key);
    if (auto failed = saveError(success, error)) return self->deleteEnded(key, failed);
    self->deleteRingtones();
  };
  if (ringtone->item_id().value_or(0) == 0) {
    // Not on the server yet: its row is found by its own file.
    cache()->saveEntityToManagedObject(
        ringtone, ZVRingtoneSyncQueue::unuploadedRow(ringtone->localAudioFileName()), saved);
  } else {
    cache()->saveRingtone(ringtone, saved);
  }
}

void ZVRingtoneEntityService::deleteEnded(const std::string& key, const OptionalError& error) {
  auto found = deleteWaiters_.find(key);
  if (found == deleteWaiters_.end()) return;
  auto waiters = std::move(found->second);
  deleteWaiters_.erase(found);
  for (auto& waiter : waiters) waiter(error);
}

void ZVRingtoneEntityService::deleteRingtones(std::function<void()> completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (completion) deleteQueueWaiters_.push_back(std::move(completion));
  if (deletingInProccess_) {
    // The pass under way may have read the rows before this call's row was marked.
    deleteQueueReadAgain_ = true;
    return;
  }
  deletingInProccess_ = true;  // also covers the read, so two calls never send the same row
  deleteQueueReadAgain_ = false;
  auto weak = weakSelf<ZVRingtoneEntityService>();
  cache()->entitiesWithPredicate(
      Predicate::equal(ZVStoreModel::kIsRingtoneDeletedAttribute, true), newestFirst(),
      [weak](const std::optional<platform::store::ModelList>& models, const OptionalError&) {
        auto self = weak.lock();
        if (!self) return;
        ZVZorvikRingtonePtr next;
        double now = platform::Clock::current()->uptime();
        for (const auto& ringtone : ringtonesOf(models).value_or(Ringtones())) {
          if (self->sync_.deleteDue(deleteKey(*ringtone), now)) {
            next = ringtone;
            break;
          }
        }
        if (!next) {
          self->deletingInProccess_ = false;
          if (self->deleteQueueReadAgain_) return self->deleteRingtones();
          self->deleteQueueRanDry();
          return;
        }
        if (next->item_id().value_or(0) == 0) return self->deleteFinished(next, true);
        auto api = self->client();
        if (!api) return self->deleteFinished(next, false);
        api->deleteEntity(fieldsOf(*next), [weak, next](bool success) {
          if (auto self = weak.lock()) self->deleteFinished(next, success);
        });
      });
}

void ZVRingtoneEntityService::deleteFinished(const ZVZorvikRingtonePtr& ringtone, bool success) {
  auto weak = weakSelf<ZVRingtoneEntityService>();
  std::string key = deleteKey(*ringtone);
  if (!success) {
    // Held back with a growing pause; the queue goes on with the other rows meanwhile.
    sync_.holdDelete(key, [weak] {
      if (auto self = weak.lock()) self->deleteRingtones();
    });
    deletingInProccess_ = false;
    deleteEnded(key, ZVError::errorWithDomain(errorDomain(), kServerDeleteFailedDescription));
    deleteRingtones();
    return;
  }
  sync_.deleteSucceeded(key);
  if (ringtone->collectionID().value_or(0) != 0) {
    // Still a collection member: the row stays, without files and no longer deleted.
    ringtone->setIsRingtoneDeleted(false);
    ringtone->deleteAudioFiles();
    cache()->saveRingtone(ringtone, [weak, key](bool success, const OptionalError& error) {
      auto self = weak.lock();
      if (!self) return;
      self->deletingInProccess_ = false;
      auto failed = saveError(success, error);
      self->deleteEnded(key, failed);
      if (!failed) {
        self->deleteRingtones();
      } else {
        self->deleteQueueRanDry();
      }
    });
    return;
  }
  deletingInProccess_ = false;
  cache()->deleteEntity(ringtone);
  deleteEnded(key, std::nullopt);
  deleteRingtones();
}

void ZVRingtoneEntityService::deleteQueueRanDry() {
  // Waiters whose row is not due now (held after a refusal, or already gone) hear of it here;
  // rows whose deleted mark is still being saved get their own pass.
  std::vector<std::string> done;
  for (const auto& [key, waiters] : deleteWaiters_)
    if (!deleteMarksSaving_.contains(key)) done.push_back(key);
  for (const auto& key : done)
    deleteEnded(key, sync_.deleteRefused(key) ? OptionalError(ZVError::errorWithDomain(
                                                    errorDomain(), kServerDeleteFailedDescription))
                                              : std::nullopt);
  auto waiters = std::move(deleteQueueWaiters_);
  deleteQueueWaiters_.clear();
  for (auto& waiter : waiters) waiter();
}
