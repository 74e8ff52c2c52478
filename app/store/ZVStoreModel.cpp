/*
 * Builds the description of the app's stored entities and opens the process's default stack over
 * it, either at once or at the first stack() call. The deferred way runs through one record
 * guarded by a mutex: the set-up call leaves a path in it, stack() takes the path out and opens
 * it, and openError() reads how that went. The direct way does not touch that record, so its error
 * reaches only its caller. Code that relies on the deferred way has to get the stack through
 * stack(), since going to the default stack directly does not trigger the open.
 */
#include "app/store/ZVStoreModel.h"

#include <mutex>
#include <optional>

#include "app/store/ZVUploadRecords.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/Predicate.h"
#include "platform/store/Stack.h"

using platform::store::AttributeType;
using platform::store::DataModel;
using platform::store::EntityDescription;

namespace {

constexpr auto kString = AttributeType::String;
constexpr auto kInteger = AttributeType::Integer64;
constexpr auto kNumber = AttributeType::Double;
constexpr auto kBool = AttributeType::Boolean;

void stampCreation(platform::store::ManagedObject& object) {
  // The time is a double in milliseconds, so half seconds survive: 1700000000.5 seconds are stored
  // as 1700000000500.
  double milliseconds = platform::Clock::current()->now().timeIntervalSince1970() * 1000.0;
  (void)object.setValueForKey(platform::Value(milliseconds),
                              ZVStoreModel::kCreationTimeStampAttribute);
}

// A stored value as a description shows it: "(null)" when unset.
std::string shown(const platform::Value& value) {
  return value.isNull() ? "(null)" : value.description();
}

std::string describeRingtone(const platform::store::ManagedObject& row) {
  auto value = [&](const char* key) { return shown(row.valueForKey(key)); };
  // An unset flag shows as "0", the same as a stored false, while the other values show "(null)"
  // when unset.
  auto flag = [&](const char* key) { return row.valueForKey(key).boolOr(false) ? "1" : "0"; };
  return std::string("item_id = ") + value(ZVStoreModel::kItemIDAttribute) +
         " collection_id = " + value(ZVStoreModel::kCollectionIDAttribute) +
         " songName = " + value("title") + " artistName = " + value("artist") +
         " timestamp = " + value(ZVStoreModel::kCreationTimeStampAttribute) +
         " createdByApp = " + flag(ZVStoreModel::kCreatedByAppAttribute) +
         " addedToAccount = " + flag(ZVStoreModel::kIsAccountRingtoneAttribute) +
         ", isRingtoneDeleted = " + flag(ZVStoreModel::kIsRingtoneDeletedAttribute);
}

std::string describeWallpaper(const platform::store::ManagedObject& row) {
  return "creationTimeStamp = " + shown(row.valueForKey(ZVStoreModel::kCreationTimeStampAttribute));
}

DataModel makeModel() {
  // Here creationTimeStamp is a Date, while the wallpaper and category entities keep the same name
  // as a number of milliseconds, so code shared between them cannot read it in one way. This
  // entity also gets no insert hook, so whoever inserts a ringtone sets its time.
  EntityDescription ringtone(
      ZVStoreModel::kRingtoneEntity,
      {{ZVStoreModel::kItemIDAttribute, kInteger, true, true},
       {"title", kString},
       {"artist", kString},
       {"item_filesize", kNumber},
       {"item_duration", kNumber},
       {"imagePath", kString},
       {"urlToCloudAudio", kString},
       {ZVStoreModel::kLocalAudioFileNameAttribute, kString},
       {ZVStoreModel::kCreationTimeStampAttribute, AttributeType::Date, true, true},
       {"trackLength", kNumber},
       {"ringtoneLength", kNumber},
       {"startPosition", kNumber},
       {ZVStoreModel::kIsRingtoneDeletedAttribute, kBool},
       {ZVStoreModel::kCreatedByAppAttribute, kBool},
       {"shortLinkURL", kString},
       {ZVStoreModel::kIsAccountRingtoneAttribute, kBool},
       {"song_id", kInteger},
       {ZVStoreModel::kCollectionIDAttribute, kInteger, true, true}});
  ringtone.describe = describeRingtone;
  EntityDescription collection(ZVStoreModel::kCollectionEntity,
                               {{ZVStoreModel::kCollectionIDAttribute, kInteger, true, true},
                                {"event_id", kInteger, true, true},
                                {"release_date", AttributeType::Date},
                                {"name", kString},
                                {"collection_description", kString},
                                {"user_id", kInteger},
                                {"ringtones_count", kInteger},
                                {"icon", kString},
                                {"isNew", kBool}});
  EntityDescription category(ZVStoreModel::kWallpapersCategoryEntity,
                             {{ZVStoreModel::kItemIDAttribute, kInteger, true, true},
                              {"name", kString},
                              {"logo", kString},
                              {ZVStoreModel::kCreationTimeStampAttribute, kNumber}});
  category.awakeFromInsert = stampCreation;
  EntityDescription wallpaper(ZVStoreModel::kWallpaperEntity,
                              {{ZVStoreModel::kItemIDAttribute, kInteger, true, true},
                               {ZVStoreModel::kCategoryIDAttribute, kInteger, true, true},
                               {"preview", kString},
                               {"image_url", kString},
                               {ZVStoreModel::kDislikedAttribute, kBool},
                               {ZVStoreModel::kCreationTimeStampAttribute, kNumber}});
  wallpaper.awakeFromInsert = stampCreation;
  wallpaper.describe = describeWallpaper;
  // The local id has the same attribute name as the ringtone's audio file, "localAudioFileName",
  // and the two rows are paired by that value alone.
  EntityDescription upload(ZVUploadRecords::kEntity,
                           {{ZVUploadRecords::kLocalIDAttribute, kString, true, true},
                            {ZVUploadRecords::kServerAttribute, kString},
                            {ZVUploadRecords::kSentAtAttribute, kNumber},
                            {ZVUploadRecords::kRefusalAttribute, kString},
                            {ZVUploadRecords::kStateAttribute, kString}});
  // The list takes copies, so the describe and awakeFromInsert hooks have to be assigned before
  // this line to be part of the model.
  return DataModel({ringtone, collection, category, wallpaper, upload});
}

}  // namespace

const DataModel& ZVStoreModel::dataModel() {
  // Built by the first call, which the language makes thread-safe, and the same object for the
  // rest of the run, so the returned reference stays valid.
  static const DataModel model = makeModel();
  return model;
}

namespace {

// A store set up to be opened when first used, and the outcome of its open.
struct PendingStoreOpen {
  // Guards both fields below, and is held by stack() for the whole of an open.
  std::mutex mutex;
  // Set while an open is still due; empty when none was asked for, when it was already tried or
  // after cleanUp().
  std::optional<std::string> path;
  // Written by the deferred open in stack() and cleared by the next deferred set-up.
  platform::OptionalError error;
};

PendingStoreOpen& pendingStoreOpen() {
  // Allocated and never deleted, so the mutex can still be locked by code that runs while static
  // objects are being destroyed.
  static auto* pending = new PendingStoreOpen();
  return *pending;
}

}  // namespace

// A ringtone may be dropped only when all four conditions hold: a row with a collection id that is
// also in the account's list stays. Upload records are not listed, so they are kept too.
platform::OptionalError ZVStoreModel::setupAutoMigratingCoreDataStack(const std::string& path) {
  using platform::store::Predicate;
  platform::store::StoreOptions options;
  options.maximumFileBytes = platform::Limits::current().store.storeBytes;
  // The catalogue's copies; the user's list, the ringtones made here, pending deletes and the
  // wallpapers the user disliked are never dropped.
  options.disposableRows = {
      {kWallpapersCategoryEntity, nullptr},
      {kWallpaperEntity, Predicate::isNull(kDislikedAttribute)},
      {kCollectionEntity, nullptr},
      {kRingtoneEntity, Predicate::andPredicate({
                            Predicate::isNotNull(kCollectionIDAttribute),
                            Predicate::notEqual(kIsAccountRingtoneAttribute, true),
                            Predicate::notEqual(kCreatedByAppAttribute, true),
                            Predicate::notEqual(kIsRingtoneDeletedAttribute, true),
                        })},
  };
  return platform::store::Stack::defaultStack().setupAutoMigratingStack(dataModel(), path,
                                                                        std::move(options));
}

void ZVStoreModel::setupAutoMigratingCoreDataStackWhenFirstUsed(const std::string& path) {
  auto& pending = pendingStoreOpen();
  std::lock_guard lock(pending.mutex);
  // A second set-up before the first stack() call replaces the path, and only the later store is
  // opened.
  pending.path = path;
  pending.error.reset();
}

// The lock is held across the open, so a second thread calling at the same moment waits for its
// outcome instead of getting a stack whose store is not there yet.
platform::store::Stack& ZVStoreModel::stack() {
  auto& pending = pendingStoreOpen();
  std::lock_guard lock(pending.mutex);
  if (pending.path) {
    // The path is emptied before the attempt, which is what limits it to one try; the local copy
    // serves the open and the log line.
    const std::string path = *std::exchange(pending.path, std::nullopt);
    // Runs with the mutex held, and std::mutex is not recursive: nothing called from here may come
    // back into stack(), openError() or cleanUp(), or the thread would deadlock.
    pending.error = setupAutoMigratingCoreDataStack(path);
    if (pending.error)
      platform::Log::error("The app's store " + path +
                           " could not be opened: " + pending.error->localizedDescription());
  }
  return platform::store::Stack::defaultStack();
}

// Does not open anything itself: between the deferred set-up and the first stack() call it answers
// with no error.
platform::OptionalError ZVStoreModel::openError() {
  auto& pending = pendingStoreOpen();
  std::lock_guard lock(pending.mutex);
  return pending.error;
}

void ZVStoreModel::cleanUp() {
  {
    // The lock ends with this block, so code that runs during the teardown below can still call
    // stack().
    auto& pending = pendingStoreOpen();
    std::lock_guard lock(pending.mutex);
    pending.path.reset();
  }
  platform::store::Stack::defaultStack().cleanUp();
}
