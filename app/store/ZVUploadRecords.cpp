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
  auto root = ZVStoreModel::stack().rootSavingContext();
  if (!root) {
    if (auto error = ZVStoreModel::openError()) return *error;
    return platform::Error::withDescription("ZVUploadRecords", 1, "the app's store is not open");
  }
  return ObjectContext::createChild(platform::store::ConcurrencyType::Confinement, root,
                                    "store.uploads");
}

ZVUploadRecord recordOf(const platform::store::ManagedObject& row) {
  ZVUploadRecord record;
  record.localID = row.valueForKey(ZVUploadRecords::kLocalIDAttribute).stringOr("");
  record.server = row.valueForKey(ZVUploadRecords::kServerAttribute).stringOr("");
  record.sentAt = row.valueForKey(ZVUploadRecords::kSentAtAttribute).number().value_or(0);
  const Value refusal = row.valueForKey(ZVUploadRecords::kRefusalAttribute);
  if (refusal.string()) record.refusal = *refusal.string();
  return record;
}

OptionalError saved(ObjectContext& context) {
  if (!context.hasChanges()) return std::nullopt;
  return context.saveToPersistentStoreAndWait();
}

}  // namespace

platform::Result<std::optional<ZVUploadRecord>> ZVUploadRecords::find(const std::string& localID) {
  auto context = recordsContext();
  if (!context) return context.error();
  auto row = (*context)->findFirst(kEntity, Predicate::equal(kLocalIDAttribute, localID));
  if (!row) return row.error();
  if (!*row) return std::optional<ZVUploadRecord>();
  return std::optional<ZVUploadRecord>(recordOf(**row));
}

platform::Result<std::vector<ZVUploadRecord>> ZVUploadRecords::all() {
  auto context = recordsContext();
  if (!context) return context.error();
  auto rows = (*context)->findAll(kEntity);
  if (!rows) return rows.error();
  std::vector<ZVUploadRecord> records;
  for (const auto& row : *rows) records.push_back(recordOf(*row));
  return records;
}

OptionalError ZVUploadRecords::write(const ZVUploadRecord& record) {
  auto context = recordsContext();
  if (!context) return context.error();
  auto& c = **context;
  if (auto error = c.deleteAllMatching(kEntity, Predicate::equal(kLocalIDAttribute, record.localID)))
    return error;
  auto row = c.insertNewObject(kEntity);
  if (!row) return row.error();
  const ManagedObjectPtr& object = *row;
  const std::vector<std::pair<const char*, Value>> values{
      {kLocalIDAttribute, Value(record.localID)},
      {kServerAttribute, Value(record.server)},
      {kSentAtAttribute, Value(record.sentAt)},
      {kRefusalAttribute, record.refusal ? Value(*record.refusal) : Value()}};
  for (const auto& [key, value] : values)
    if (auto error = object->setValueForKey(value, key)) return error;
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
  if (!url || !url->host() || url->host()->empty()) return baseURL;
  const std::string scheme = platform::asciiLowercase(url->scheme().value_or(""));
  std::string host = platform::asciiLowercase(*url->host());
  if (host == "localhost" || host == "::1" || host == "[::1]") host = "127.0.0.1";
  int port = url->port().value_or(scheme == "https" ? 443 : scheme == "http" ? 80 : 0);
  return scheme + "://" + host + ":" + std::to_string(port);
}
