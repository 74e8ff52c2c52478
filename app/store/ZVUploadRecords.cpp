/*
 * Keeps the upload records of made ringtones in the app's store. Each call that touches the store
 * gets a context of its own, does its work there and, when it writes, ends in one save through to
 * the file; an error before that save returns early, and the unsaved changes go away with the
 * context. Reads turn rows into plain structs, so callers never hold a row. serverKey() stands
 * apart: it works on the string alone and gives the key that a record's server field holds.
 */
#include "app/store/ZVUploadRecords.h"

#include "app/store/ZVStoreModel.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ObjectContext.h"
#include "platform/store/Predicate.h"
#include "platform/store/Stack.h"

using platform::OptionalError;
using platform::Value;
using platform::store::ManagedObjectPtr;
using platform::store::ObjectContext;
using platform::store::Predicate;

namespace {

// A context of its own over the root saving context: what it saves reaches the file at once,
// and nothing unsaved of another context goes with it.
platform::Result<std::shared_ptr<ObjectContext>> recordsContext() {
  // May open the store, if it was set up for first use and nothing has asked for it yet.
  auto root = ZVStoreModel::stack().rootSavingContext();
  if (!root) {
    // openError() knows only about deferred opens; a store that was never set up, or failed in a
    // direct set-up, gets the general error below.
    if (auto error = ZVStoreModel::openError()) return *error;
    return platform::Error::withDescription("ZVUploadRecords", 1, "the app's store is not open");
  }
  return ObjectContext::createChild(platform::store::ConcurrencyType::Confinement, root,
                                    "store.uploads");
}

// Unset columns become an empty string or 0 instead of an error, so a row without a state still
// loads.
ZVUploadRecord recordOf(const platform::store::ManagedObject& row) {
  ZVUploadRecord record;
  record.localID = row.valueForKey(ZVUploadRecords::kLocalIDAttribute).stringOr("");
  record.server = row.valueForKey(ZVUploadRecords::kServerAttribute).stringOr("");
  record.sentAt = row.valueForKey(ZVUploadRecords::kSentAtAttribute).number().value_or(0);
  // Unlike the other fields, an unset refusal stays none instead of becoming empty text, because
  // having one at all means the server refused the file.
  const Value refusal = row.valueForKey(ZVUploadRecords::kRefusalAttribute);
  if (refusal.string()) record.refusal = *refusal.string();
  record.state = row.valueForKey(ZVUploadRecords::kStateAttribute).stringOr("");
  return record;
}

// Saves through to the store file; on failure nothing of it stays pending, here or in the root
// saving context, for a later save to write.
OptionalError saved(ObjectContext& context) {
  // Removing a record that does not exist changes nothing, so it succeeds here without a write to
  // the file.
  if (!context.hasChanges()) return std::nullopt;
  auto error = context.saveToPersistentStoreAndWait();
  if (!error) return std::nullopt;
  context.rollback();
  // The save passes through the root on its way to the file, so a failed one can leave the changes
  // there. The root is reached through performAndWait, whereas the context made here is used
  // directly on the calling thread.
  if (auto root = ZVStoreModel::stack().rootSavingContext())
    root->performAndWait([&] { root->rollback(); });
  return error;
}

// Puts the record in place of the ringtone's earlier one (none: removes it), unsaved.
OptionalError replaceRecord(ObjectContext& c, const std::string& localID,
                            const std::optional<ZVUploadRecord>& record) {
  // Deleting by local id and inserting afresh leaves one record even if several had the same id.
  // The localID argument and record->localID have to be the same name, or the earlier record of
  // the written name would stay beside the new one.
  if (auto error = c.deleteAllMatching(ZVUploadRecords::kEntity,
                                       Predicate::equal(ZVUploadRecords::kLocalIDAttribute, localID)))
    return error;
  if (!record) return std::nullopt;
  auto row = c.insertNewObject(ZVUploadRecords::kEntity);
  if (!row) return row.error();
  const ManagedObjectPtr& object = *row;
  // A missing refusal is stored as null, which recordOf() reads back as none.
  const std::vector<std::pair<const char*, Value>> values{
      {ZVUploadRecords::kLocalIDAttribute, Value(record->localID)},
      {ZVUploadRecords::kServerAttribute, Value(record->server)},
      {ZVUploadRecords::kSentAtAttribute, Value(record->sentAt)},
      {ZVUploadRecords::kRefusalAttribute, record->refusal ? Value(*record->refusal) : Value()},
      {ZVUploadRecords::kStateAttribute, Value(record->state)}};
  for (const auto& [key, value] : values)
    if (auto error = object->setValueForKey(value, key)) return error;
  return std::nullopt;
}

}  // namespace

platform::Result<std::optional<ZVUploadRecord>> ZVUploadRecords::find(const std::string& localID) {
  auto context = recordsContext();
  if (!context) return context.error();
  auto row = (*context)->findFirst(kEntity, Predicate::equal(kLocalIDAttribute, localID));
  if (!row) return row.error();
  // Finding no record is a success holding an empty optional, so callers check the result first
  // and the optional second.
  if (!*row) return std::optional<ZVUploadRecord>();
  return std::optional<ZVUploadRecord>(recordOf(**row));
}

platform::Result<std::vector<ZVUploadRecord>> ZVUploadRecords::all() {
  auto context = recordsContext();
  if (!context) return context.error();
  // No order is asked for, so callers should not rely on the order of the records.
  auto rows = (*context)->findAll(kEntity);
  if (!rows) return rows.error();
  std::vector<ZVUploadRecord> records;
  for (const auto& row : *rows) records.push_back(recordOf(*row));
  return records;
}

OptionalError ZVUploadRecords::write(const ZVUploadRecord& record) {
  auto context = recordsContext();
  if (!context) return context.error();
  if (auto error = replaceRecord(**context, record.localID, record)) return error;
  return saved(**context);
}

// The row change and the record share one context and one save, which is what makes them succeed
// or fail together. With fromID 12 and toID 40, the file's row is changed to 40 only if it holds
// 12; if it holds 15, nothing is found and the call fails with error 2 before anything is changed.
OptionalError ZVUploadRecords::writeWithRow(const std::string& localID,
                                            const std::optional<ZVUploadRecord>& record,
                                            const ZVUploadRowChange& change) {
  auto context = recordsContext();
  if (!context) return context.error();
  auto& c = **context;
  auto byFile = Predicate::equal(ZVStoreModel::kLocalAudioFileNameAttribute, localID);
  auto row = c.findFirst(
      ZVStoreModel::kRingtoneEntity,
      change.fromID ? Predicate::andPredicate(
                          {Predicate::equal(ZVStoreModel::kItemIDAttribute, *change.fromID), byFile})
                    : byFile);
  if (!row) return row.error();
  if (!*row)
    return platform::Error::withDescription("ZVUploadRecords", 2,
                                            "the ringtone's row is not in the app's store");
  // Stored as given, so a toID of 0 is written as the number 0, not as null.
  if (auto error = (*row)->setValueForKey(Value(change.toID), ZVStoreModel::kItemIDAttribute))
    return error;
  // Without a short link in the change, the one already stored is cleared, so a caller that wants
  // to keep it has to pass it again.
  if (auto error = (*row)->setValueForKey(change.shortLink ? Value(*change.shortLink) : Value(),
                                          "shortLinkURL"))
    return error;
  if (auto error = replaceRecord(c, localID, record)) return error;
  return saved(c);
}

OptionalError ZVUploadRecords::remove(const std::string& localID) {
  auto context = recordsContext();
  if (!context) return context.error();
  if (auto error =
          (*context)->deleteAllMatching(kEntity, Predicate::equal(kLocalIDAttribute, localID)))
    return error;
  return saved(**context);
}

std::string ZVUploadRecords::serverKey(const std::string& baseURL) {
  auto url = platform::URL::fromString(baseURL);
  // Text without a usable host is its own key, so two such strings match only when they are
  // identical.
  if (!url || !url->host() || url->host()->empty()) return baseURL;
  const std::string scheme = platform::asciiLowercase(url->scheme().value_or(""));
  std::string host = platform::asciiLowercase(*url->host());
  if (host == "localhost" || host == "::1" || host == "[::1]") host = "127.0.0.1";
  // An explicit port wins over the scheme's default; a scheme other than http and https with no
  // port gets 0.
  int port = url->port().value_or(scheme == "https" ? 443 : scheme == "http" ? 80 : 0);
  return scheme + "://" + host + ":" + std::to_string(port);
}
