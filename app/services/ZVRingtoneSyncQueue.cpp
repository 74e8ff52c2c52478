#include "app/services/ZVRingtoneSyncQueue.h"

#include <unordered_set>

#include "app/store/ZVStoreModel.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/net/NetworkLinkMonitor.h"

using platform::Value;
using platform::store::Predicate;

platform::store::PredicatePtr ZVRingtoneSyncQueue::unuploadedRow(const std::string& localID) {
  return Predicate::andPredicate(
      {Predicate::equal(ZVStoreModel::kItemIDAttribute, 0),
       Predicate::equal(ZVStoreModel::kLocalAudioFileNameAttribute, localID)});
}

void ZVRingtoneSyncQueue::startBackgroundDownloads(
    std::vector<ZVZorvikRingtonePtr> list,
    const std::function<void(const ZVZorvikRingtonePtr&)>& start) {
  if (platform::net::NetworkLinkMonitor::current()->linkStatus() !=
      platform::net::NetworkStatus::ReachableViaWiFi)
    return;
  // One listing of the folder: only a row whose file name is there is checked further.
  std::unordered_set<std::string> names;
  if (auto listed = platform::FileIO::list(platform::Sandbox::documents()))
    names.insert(listed->begin(), listed->end());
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
    if (ringtone->downloadingInProcess() || isLocal[i]) continue;
    ++started;
    start(ringtone);
  }
}

// Upload marks --------------------------------------------------------------------------------

bool ZVRingtoneSyncQueue::uploadInFlight(const std::string& localID) {
  return uploadMarkSecondsLeft(localID).has_value();
}

std::optional<double> ZVRingtoneSyncQueue::uploadMarkSecondsLeft(const std::string& localID) {
  auto marks =
      platform::UserDefaults::standardUserDefaults()->dictionaryForKey(kUploadsInFlightKey);
  auto since = marks[localID].number();
  if (!since) return std::nullopt;
  double age = platform::Clock::current()->now().timeIntervalSinceReferenceDate() - *since;
  if (age < 0 || age >= kUploadMarkLifetime) return std::nullopt;
  return kUploadMarkLifetime - age;
}

void ZVRingtoneSyncQueue::markUploadInFlight(const std::string& localID, bool inFlight) {
  setUploadMark(localID, inFlight ? std::optional<double>(0) : std::nullopt);
}

void ZVRingtoneSyncQueue::markUploadUnanswered(const std::string& localID) {
  setUploadMark(localID, kUploadMarkLifetime);
}

void ZVRingtoneSyncQueue::setUploadMark(const std::string& localID, std::optional<double> age) {
  auto defaults = platform::UserDefaults::standardUserDefaults();
  auto marks = defaults->dictionaryForKey(kUploadsInFlightKey);
  if (!marks.isMap()) marks = Value(Value::Map());
  if (age) {
    marks.set(localID, platform::Clock::current()->now().timeIntervalSinceReferenceDate() - *age);
  } else {
    marks.asMap()->erase(localID);
  }
  if (auto error = defaults->setObject(marks, kUploadsInFlightKey))
    platform::Log::warning("Upload state not stored: " + error->toString());
}

bool ZVRingtoneSyncQueue::uploadBegun(const std::string& localID) {
  auto marks =
      platform::UserDefaults::standardUserDefaults()->dictionaryForKey(kUploadsInFlightKey);
  return marks[localID].number().has_value();
}

bool ZVRingtoneSyncQueue::isUploadOf(const ZVZorvikRingtone& made,
                                     const ZVZorvikRingtone& onServer) {
  if (onServer.item_id().value_or(0) <= 0 || !onServer.filesize()) return false;
  // The server keeps the upload's file size and names it by the title and artist sent, or, as
  // the upload sends none, after the file it was sent as.
  const std::string& file = made.localAudioFileName();
  const std::string stem = file.substr(0, file.rfind('.'));
  const bool sameNames = made.title() == onServer.title() &&
                         made.artist().value_or("") == onServer.artist().value_or("");
  const bool namedAfterFile = !stem.empty() && onServer.title().value_or("") == stem &&
                              onServer.artist().value_or("").empty();
  if (!sameNames && !namedAfterFile) return false;
  // Read only for a ringtone of the same names, of which the user has few.
  const auto audio = made.ringtoneData();
  return audio && static_cast<double>(audio->size()) == *onServer.filesize();
}

Value::List ZVRingtoneSyncQueue::refusedUploads() {
  auto refused = platform::UserDefaults::standardUserDefaults()->arrayForKey(kFailedUploadsKey);
  return refused.asList() ? *refused.asList() : Value::List();
}

bool ZVRingtoneSyncQueue::uploadRefused(const std::string& localID) {
  for (const auto& name : refusedUploads())
    if (name.string() && *name.string() == localID) return true;
  return false;
}

void ZVRingtoneSyncQueue::markUploadRefused(const std::string& localID) {
  if (uploadRefused(localID)) return;
  auto list = refusedUploads();
  list.push_back(Value(localID));
  if (auto error =
          platform::UserDefaults::standardUserDefaults()->setObject(Value(list), kFailedUploadsKey))
    platform::Log::warning("Upload state not stored: " + error->toString());
}

void ZVRingtoneSyncQueue::forgetUploadRefused(const std::string& localID) {
  auto list = refusedUploads();
  const auto size = list.size();
  std::erase_if(list,
                [&](const Value& name) { return name.string() && *name.string() == localID; });
  if (list.size() == size) return;
  auto defaults = platform::UserDefaults::standardUserDefaults();
  if (auto error = list.empty() ? defaults->removeObjectForKey(kFailedUploadsKey)
                                : defaults->setObject(Value(list), kFailedUploadsKey))
    platform::Log::warning("Upload state not stored: " + error->toString());
}

// Delete hold-off -----------------------------------------------------------------------------

void ZVRingtoneSyncQueue::holdDelete(const std::string& key, std::function<void()> retry) {
  double delay = backoff_.grow();
  heldUntil_[key] = platform::Clock::current()->uptime() + delay;
  platform::DispatchQueue::main()->after(delay, std::move(retry));
}

bool ZVRingtoneSyncQueue::deleteDue(const std::string& key, double uptime) const {
  auto held = heldUntil_.find(key);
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
  if (heldUntil_.empty()) backoff_.reset();
}
