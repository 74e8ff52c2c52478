/*
 * Holds two separate parts of the sync state. The static functions keep one upload record per
 * local id in ZVUploadRecords; each that reads or writes a record first calls takeEarlierRecords,
 * so records left in the user defaults are moved before the store is used. copyOf and isCopyOf
 * compare a made ringtone with server entries and touch no record. The delete hold-off belongs to
 * each instance: holdDelete notes an uptime in heldUntil_, deleteDue and heldDeletes compare
 * against it, and deleteSucceeded clears it and may reset the shared backoff_.
 */
#include "app/services/ZVRingtoneSyncQueue.h"

#include <unordered_set>

#include "app/store/ZVStoreModel.h"
#include "app/store/ZVUploadRecords.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/net/NetworkLinkMonitor.h"

using platform::Value;
using platform::store::Predicate;

// An item id of 0 marks a row without a server id, so the row stops matching as soon as it is
// given one.
platform::store::PredicatePtr ZVRingtoneSyncQueue::unuploadedRow(const std::string& localID) {
  return Predicate::andPredicate(
      {Predicate::equal(ZVStoreModel::kItemIDAttribute, 0),
       Predicate::equal(ZVStoreModel::kLocalAudioFileNameAttribute, localID)});
}

// The limit applies twice, to the local files in the list and to the downloads started by this
// call. With 9 local files the call still goes on and may start 10 more; with 10 it starts none.
void ZVRingtoneSyncQueue::startBackgroundDownloads(
    std::vector<ZVZorvikRingtonePtr> list,
    const std::function<void(const ZVZorvikRingtonePtr&)>& start) {
  if (platform::net::NetworkLinkMonitor::current()->linkStatus() !=
      platform::net::NetworkStatus::ReachableViaWiFi)
    return;
  // One listing of the folder: only a row whose file name is there is checked further.
  std::unordered_set<std::string> names;
  // If the folder cannot be listed, the set stays empty and every row counts as not local.
  if (auto listed = platform::FileIO::list(platform::Sandbox::documents()))
    names.insert(listed->begin(), listed->end());
  // Runs parallel to list, index by index, and is filled completely before the first start call,
  // so the limit is judged on one consistent picture.
  std::vector<bool> isLocal;
  std::size_t local = 0;
  for (const auto& ringtone : list) {
    isLocal.push_back(names.count(ringtone->localAudioFileName()) && ringtone->localFileExist());
    if (isLocal.back()) ++local;
  }
  if (local >= kMaxBackgroundDownloads) return;
  std::size_t started = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& ringtone = list[i];
    if (started == kMaxBackgroundDownloads) break;
    // Skipped rows do not use up the limit, because started grows only for rows handed to start.
    if (ringtone->downloadingInProcess() || isLocal[i]) continue;
    ++started;
    start(ringtone);
  }
}

// Upload records ------------------------------------------------------------------------------

namespace {

double now() { return platform::Clock::current()->now().timeIntervalSinceReferenceDate(); }

void warnNotStored(const platform::Error& error) {
  platform::Log::warning("Upload state not stored: " + error.toString());
}

}  // namespace

// Both keys are removed only after every record was written. A failed write returns early and
// leaves them in place, so the next call tries again.
void ZVRingtoneSyncQueue::takeEarlierRecords() {
  auto defaults = platform::UserDefaults::standardUserDefaults();
  auto begun = defaults->dictionaryForKey(ZVRingtoneSyncQueue::kUploadsInFlightKey);
  auto refused = defaults->arrayForKey(ZVRingtoneSyncQueue::kFailedUploadsKey);
  // With neither key present this returns at once, which is the usual case once the records have
  // been moved.
  if (!begun.isMap() && !refused.asList()) return;
  if (const auto* map = begun.asMap())
    for (const auto& [localID, since] : *map)
      if (auto error = ZVUploadRecords::write({localID, "", since.number().value_or(0), {}, ""}))
        return warnNotStored(*error);
  // Entries that are not strings are passed over, and go away with the key.
  if (const auto* list = refused.asList())
    for (const auto& name : *list)
      if (name.string())
        if (auto error = ZVUploadRecords::write({*name.string(), "", 0, "its file was refused", ""}))
          return warnNotStored(*error);
  (void)defaults->removeObjectForKey(ZVRingtoneSyncQueue::kUploadsInFlightKey);
  (void)defaults->removeObjectForKey(ZVRingtoneSyncQueue::kFailedUploadsKey);
}

namespace {

std::optional<ZVUploadRecord> recordOf(const std::string& localID) {
  return ZVRingtoneSyncQueue::record(localID);
}

// A begun upload's record: its answer not seen (no refusal).
std::optional<ZVUploadRecord> begunRecord(const std::string& localID) {
  auto record = recordOf(localID);
  // The refusal is tested by itself because a refused record taken from the user defaults has an
  // empty state. What remains counts as begun, such as "sending", "unanswered" or the empty state
  // of a moved record.
  if (!record || record->refusal || record->state == "unlisted") return std::nullopt;
  return record;
}

}  // namespace

// Callers cannot tell an unreadable store from a missing record: uploadBegun answers false and
// uploadRefusal gives none in both cases.
std::optional<ZVUploadRecord> ZVRingtoneSyncQueue::record(const std::string& localID) {
  takeEarlierRecords();
  auto found = ZVUploadRecords::find(localID);
  if (!found) {
    platform::Log::warning("Upload state not read: " + found.error().toString());
    return std::nullopt;
  }
  return *found;
}

bool ZVRingtoneSyncQueue::uploadBegun(const std::string& localID) {
  return begunRecord(localID).has_value();
}

// Writes a whole new record instead of changing the stored one, so an earlier refusal is not
// carried over into the new attempt.
platform::OptionalError ZVRingtoneSyncQueue::markUploadSent(const std::string& localID,
                                                            const std::string& server) {
  takeEarlierRecords();
  auto error = ZVUploadRecords::write({localID, server, now(), {}, "sending"});
  if (error) warnNotStored(*error);
  return error;
}

void ZVRingtoneSyncQueue::markUploadInFlight(const std::string& localID, bool inFlight,
                                             const std::string& server) {
  // A failed write is only logged on this path. A caller that must hold the upload back on failure
  // needs the error markUploadSent returns.
  if (inFlight) {
    (void)markUploadSent(localID, server);
    return;
  }
  takeEarlierRecords();
  if (auto error = ZVUploadRecords::remove(localID)) warnNotStored(*error);
}

// Starts from the stored record, so the server and start time of the attempt are kept; only
// without one is a record made with the present time and no server.
void ZVRingtoneSyncQueue::markUploadUnanswered(const std::string& localID) {
  auto record = recordOf(localID).value_or(ZVUploadRecord{localID, "", now(), {}, ""});
  // With a refusal left in, begunRecord would not count the upload as begun.
  record.refusal.reset();
  record.state = "unanswered";
  if (auto error = ZVUploadRecords::write(record)) warnNotStored(*error);
}

namespace {

// How the server names the made ringtone's copy, best first: after its file exactly, then by
// its title and artist; none when it names it otherwise.
std::optional<int> nameRank(const ZVZorvikRingtone& made, const ZVZorvikRingtone& onServer) {
  const std::string& file = made.localAudioFileName();
  // "my.tone.m4a" gives "my.tone". Without a dot, rfind returns npos and the whole name is kept.
  const std::string stem = file.substr(0, file.rfind('.'));
  // An empty stem is ruled out, since it would match every server entry that has neither title nor
  // artist.
  if (!stem.empty() && onServer.title().value_or("") == stem &&
      onServer.artist().value_or("").empty())
    return 0;
  // A made ringtone without a title cannot match here, while a missing artist equals an empty one.
  if (made.title() && made.title() == onServer.title() &&
      made.artist().value_or("") == onServer.artist().value_or(""))
    return 1;
  return std::nullopt;
}

}  // namespace

ZVZorvikRingtonePtr ZVRingtoneSyncQueue::copyOf(
    const ZVZorvikRingtone& made, const std::vector<ZVZorvikRingtonePtr>& serverList,
    const std::function<bool(std::int64_t)>& unavailable) {
  ZVZorvikRingtonePtr best;
  // One worse than the weakest rank of nameRank, so the first match of either kind can be taken.
  int bestRank = 2;
  std::optional<double> size;  // read once, and only for a ringtone of its names
  for (const auto& onServer : serverList) {
    const std::int64_t id = onServer ? onServer->item_id().value_or(0) : 0;
    // A null entry has id 0 and drops out here before it is dereferenced; an entry without a file
    // size cannot be compared.
    if (id <= 0 || !onServer->filesize() || unavailable(id)) continue;
    const auto rank = nameRank(made, *onServer);
    if (!rank || *rank > bestRank) continue;
    // Among equal ranks the lower id wins: with 40 as best, 55 is skipped and 31 goes on to the
    // size check.
    if (*rank == bestRank && best && *best->item_id() < id) continue;
    if (!size) {
      const auto audio = made.ringtoneData();
      // Without the audio no size can be compared, so the search ends with no copy.
      if (!audio) return nullptr;
      size = static_cast<double>(audio->size());
    }
    // Checked before best changes, so a better name with another size never displaces a full
    // match. A rank 1 match with id 12 does give way to a rank 0 entry with id 90 of the right
    // size.
    if (*size != *onServer->filesize()) continue;
    best = onServer;
    bestRank = *rank;
  }
  return best;
}

// Runs copyOf on a list of one with nothing unavailable, so an entry without a positive id or a
// file size is not a copy here either.
bool ZVRingtoneSyncQueue::isCopyOf(const ZVZorvikRingtone& made, const ZVZorvikRingtone& onServer) {
  auto copy = std::make_shared<ZVZorvikRingtone>(onServer);
  return copyOf(made, {copy}, [](std::int64_t) { return false; }) != nullptr;
}

Value::List ZVRingtoneSyncQueue::refusedUploads() {
  takeEarlierRecords();
  Value::List refused;
  auto records = ZVUploadRecords::all();
  if (!records) {
    platform::Log::warning("Upload state not read: " + records.error().toString());
    return refused;
  }
  for (const auto& record : *records)
    if (record.refusal) refused.push_back(Value(record.localID));
  return refused;
}

std::optional<std::string> ZVRingtoneSyncQueue::uploadRefusal(const std::string& localID) {
  auto record = recordOf(localID);
  return record ? record->refusal : std::nullopt;
}

void ZVRingtoneSyncQueue::markUploadRefused(const std::string& localID, const std::string& reason) {
  // An existing record keeps its server and start time; a new one gets a start time of 0.
  auto record = recordOf(localID).value_or(ZVUploadRecord{localID, "", 0, {}, ""});
  record.refusal = reason;
  record.state = "refused";
  if (auto error = ZVUploadRecords::write(record)) warnNotStored(*error);
}

void ZVRingtoneSyncQueue::forgetUploadRefused(const std::string& localID) {
  // Without this check, the record of an upload that is still begun would be removed too.
  if (!uploadRefused(localID)) return;
  if (auto error = ZVUploadRecords::remove(localID)) warnNotStored(*error);
}

// Delete hold-off -----------------------------------------------------------------------------

void ZVRingtoneSyncQueue::holdDelete(const std::string& key, std::function<void()> retry) {
  // All keys share one backoff: if two rows are refused in a row, the first waits 30 seconds and
  // the second 60.
  double delay = backoff_.grow();
  heldUntil_[key] = platform::Clock::current()->uptime() + delay;
  // The timer is not cancelled when the key is erased, so retry still runs after deleteSucceeded
  // or forgetDelete and must cope with a row that is already gone.
  platform::DispatchQueue::main()->after(delay, std::move(retry));
}

bool ZVRingtoneSyncQueue::deleteDue(const std::string& key, double uptime) const {
  auto held = heldUntil_.find(key);
  // The end of the pause counts as due, so a retry that runs exactly then is let through.
  // heldDeletes uses the strict opposite, so a held key is either due or listed there.
  return held == heldUntil_.end() || held->second <= uptime;
}

std::vector<std::string> ZVRingtoneSyncQueue::heldDeletes(double uptime) const {
  std::vector<std::string> keys;
  for (const auto& [key, until] : heldUntil_)
    if (until > uptime) keys.push_back(key);
  return keys;
}

void ZVRingtoneSyncQueue::deleteSucceeded(const std::string& key) {
  heldUntil_.erase(key);
  // Entries whose pause has passed still count as refused, so the pause keeps growing until the
  // last one is erased.
  if (heldUntil_.empty()) backoff_.reset();
}
