#include "tagmanager/core/TAGDataLayerPersistentStoreImpl.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/home/Sandbox.h"
#include "platform/store/SqliteFileLayer.h"
#include "platform/store/ValueCoder.h"
#include "tagmanager/core/TAGBoolean.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGPBMessage.h"

namespace {

constexpr const char* kTable = "datalayer";

// The shared statements' texts and descriptions, in the order of their enumeration.
struct TAGDataLayerStatementText {
  const char* sql;
  const char* description;
};
constexpr TAGDataLayerStatementText kStatementTexts[] = {
    {"DELETE from datalayer WHERE expires <= ?;", "delete old Entries"},
    {"INSERT INTO datalayer (key, value, expires) VALUES (?, ?, ?)", "insert an entry"},
    {"SELECT COUNT(*) FROM datalayer", "query number of stored entries"},
    {"SELECT ID FROM datalayer ORDER BY ID ASC Limit ?", "fetch entryIds"},
    {"SELECT ID, length(key) + length(value) FROM datalayer ORDER BY ID LIMIT ?",
     "query entry sizes"},
    {"SELECT key, value FROM datalayer WHERE ID = ?", "query data"},
    {"SELECT total(length(key) + length(value)) FROM datalayer", "query stored bytes"},
};

std::string format(const char* fmt, const std::string& a) {
  std::string out = fmt;
  out.replace(out.find("%s"), 2, a);
  return out;
}

// The archive: one format byte, then one node. A node is a kind byte and its payload, numbers
// little-endian:
//   'S' string (u32 length, bytes)   'I' int64   'D' double   'b' platform boolean number (u8)
//   'U' unsigned index number (u64)  'N' the null marker
//   'L' list (u32 count, nodes)      'M' map (u32 count, key node and value node per entry)
//   'K' keyed object: class name (u32 length, bytes) and its archived platform value
//       (u32 length, platform::store::ValueCoder bytes); only "TAGBoolean", whose archive
//       holds its flag under "value"
//   'O' a date or data as its platform value (u32 length, ValueCoder bytes)
constexpr char kFormat = 1;
constexpr const char* kBooleanClass = "TAGBoolean";

class Writer {
 public:
  bool node(const TAGObject& o, int depth) {
    if (depth > TAGPBMessage::kRecursionLimit) return false;
    switch (o.kind()) {
      case TAGObject::Kind::String:
        put('S');
        string(o.as<TAGString>()->string());
        return true;
      case TAGObject::Kind::Number: {
        const auto* n = o.as<TAGNumber>();
        switch (n->storage()) {
          case TAGNumber::Storage::Integer:
            put('I');
            scalar(n->int64Value());
            break;
          case TAGNumber::Storage::Double:
            put('D');
            scalar(n->doubleValue());
            break;
          case TAGNumber::Storage::Boolean:
            put('b');
            scalar<std::uint8_t>(n->boolValue() ? 1 : 0);
            break;
          case TAGNumber::Storage::Unsigned:
            put('U');
            scalar(static_cast<std::uint64_t>(n->int64Value()));
            break;
        }
        return true;
      }
      case TAGObject::Kind::Boolean:
        put('K');
        string(kBooleanClass);
        return stored(o.as<TAGBoolean>()->archive());
      case TAGObject::Kind::List: {
        const auto& items = o.as<TAGList>()->items();
        put('L');
        scalar(static_cast<std::uint32_t>(items.size()));
        for (const auto& item : items) {
          if (!node(*item, depth + 1)) return false;
        }
        return true;
      }
      case TAGObject::Kind::Map: {
        const auto& entries = o.as<TAGMap>()->entries();
        put('M');
        scalar(static_cast<std::uint32_t>(entries.size()));
        for (const auto& [key, value] : entries) {
          if (!node(*key, depth + 1) || !node(*value, depth + 1)) return false;
        }
        return true;
      }
      case TAGObject::Kind::Null:
        put('N');
        return true;
      case TAGObject::Kind::Other:
        put('O');
        return stored(o.as<TAGOther>()->value());
    }
    return false;
  }

  std::string out;

 private:
  void put(char c) { out.push_back(c); }
  template <class T>
  void scalar(T v) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));  // little-endian hosts only
    out.append(bytes, sizeof(T));
  }
  void string(std::string_view s) {
    scalar(static_cast<std::uint32_t>(s.size()));
    out.append(s);
  }
  // The value's stored bytes; false for one nested deeper than a stored value may be.
  bool stored(const platform::Value& value) {
    auto bytes = platform::store::ValueCoder::encode(value);
    if (bytes) string(bytes->view());
    return bytes.ok();
  }
};

// Reads what the Writer wrote, paying the budget of the work reading it (TAGBudget::charge) for
// each object before it is made: its room and its text. Null for bytes that do not read, and once
// the budget is spent.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool atEnd() const { return rest_.empty(); }

  TAGObjectPtr node(int depth) {
    constexpr std::size_t kObjectBytes = 32 + sizeof(TAGObjectPtr);
    char kind = 0;
    if (depth > TAGPBMessage::kRecursionLimit || !scalar(kind) ||
        !TAGBudget::charge(kObjectBytes)) {
      return nullptr;
    }
    switch (kind) {
      case 'S': {
        std::string_view s;
        return string(s) && TAGBudget::charge(s.size()) ? TAGString::make(std::string(s)) : nullptr;
      }
      case 'I': {
        std::int64_t i = 0;
        return scalar(i) ? TAGNumber::withInt64(i) : nullptr;
      }
      case 'D': {
        double d = 0;
        return scalar(d) ? TAGNumber::withDouble(d) : nullptr;
      }
      case 'b': {
        std::uint8_t b = 0;
        return scalar(b) && b <= 1 ? TAGNumber::withBool(b == 1) : nullptr;
      }
      case 'U': {
        std::uint64_t u = 0;
        return scalar(u) ? TAGNumber::withUnsigned(u) : nullptr;
      }
      case 'N':
        return TAGNull::null();
      case 'K': {
        std::string_view className;
        if (!string(className) || className != kBooleanClass) return nullptr;
        auto archived = platformValue();
        if (!archived) return nullptr;
        return TAGBoolean::unarchive(*archived);
      }
      case 'L': {
        std::uint32_t n = 0;
        if (!count(n)) return nullptr;
        std::vector<TAGObjectPtr> items;
        items.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
          auto item = node(depth + 1);
          if (!item) return nullptr;
          items.push_back(std::move(item));
        }
        return TAGList::make(std::move(items));
      }
      case 'M': {
        std::uint32_t n = 0;
        if (!count(n)) return nullptr;
        std::vector<TAGMap::Entry> entries;
        entries.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
          auto key = node(depth + 1);
          auto value = key ? node(depth + 1) : nullptr;
          if (!value) return nullptr;
          entries.emplace_back(std::move(key), std::move(value));
        }
        return TAGMap::make(std::move(entries));
      }
      case 'O': {
        auto value = platformValue();
        if (!value || !(value->isDate() || value->isData())) return nullptr;
        return std::make_shared<const TAGOther>(std::move(*value));
      }
      default:
        return nullptr;
    }
  }

 private:
  template <class T>
  bool scalar(T& v) {
    if (rest_.size() < sizeof(T)) return false;
    std::memcpy(&v, rest_.data(), sizeof(T));
    rest_.remove_prefix(sizeof(T));
    return true;
  }
  bool string(std::string_view& s) {
    std::uint32_t n = 0;
    if (!scalar(n) || rest_.size() < n) return false;
    s = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }
  // A count of nodes, each of which takes at least one byte.
  bool count(std::uint32_t& n) { return scalar(n) && n <= rest_.size(); }
  std::optional<platform::Value> platformValue() {
    std::string_view bytes;
    if (!string(bytes) || !TAGBudget::charge(bytes.size())) return std::nullopt;
    auto decoded = platform::store::ValueCoder::decode(platform::Data::fromString(bytes));
    if (!decoded.ok()) return std::nullopt;
    return std::move(decoded).value();
  }

  std::string_view rest_;
};

// What the Writer writes, counted without writing it. A composite is counted once however often
// it is met, and then at every place it stands.
class Sizer {
 public:
  std::size_t node(const TAGObject& o, int depth) {
    if (depth > TAGPBMessage::kRecursionLimit) return 0;
    switch (o.kind()) {
      case TAGObject::Kind::String:
        return add(1 + sizeof(std::uint32_t), o.as<TAGString>()->string().size());
      case TAGObject::Kind::Number:
        return 1 + (o.as<TAGNumber>()->storage() == TAGNumber::Storage::Boolean ? 1 : 8);
      case TAGObject::Kind::Boolean:
        return 1 + sizeof(std::uint32_t) + std::strlen(kBooleanClass) +
               stored(o, [&] { return o.as<TAGBoolean>()->archive(); });
      case TAGObject::Kind::Null:
        return 1;
      case TAGObject::Kind::Other:
        return 1 + stored(o, [&] { return o.as<TAGOther>()->value(); });
      case TAGObject::Kind::List:
      case TAGObject::Kind::Map:
        break;
    }
    if (auto known = counted_.find(&o); known != counted_.end()) return known->second;
    std::size_t total = 1 + sizeof(std::uint32_t);
    if (const auto* list = o.as<TAGList>()) {
      for (const auto& item : list->items()) total = add(total, node(*item, depth + 1));
    } else {
      for (const auto& [key, value] : o.as<TAGMap>()->entries()) {
        total = add(total, add(node(*key, depth + 1), node(*value, depth + 1)));
      }
    }
    counted_.emplace(&o, total);
    return total;
  }

 private:
  static std::size_t add(std::size_t a, std::size_t b) {
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
  }
  // A platform value's stored bytes and their length.
  template <class Archive>
  std::size_t stored(const TAGObject& o, const Archive& archive) {
    if (auto known = counted_.find(&o); known != counted_.end()) return known->second;
    auto bytes = platform::store::ValueCoder::encode(archive());
    const std::size_t total = sizeof(std::uint32_t) + (bytes ? bytes->size() : 0);
    counted_.emplace(&o, total);
    return total;
  }

  std::unordered_map<const TAGObject*, std::size_t> counted_;
};

// The bytes the entries of the map keep, keys as flattenMap makes them (`prefix` is the length
// of the dotted key above, or nothing at the top).
std::size_t keptIn(const TAGMap& map, std::optional<std::size_t> prefix, bool underTm,
                   Sizer& sizer) {
  std::size_t total = 0;
  auto add = [&total](std::size_t bytes) {
    total = bytes > std::numeric_limits<std::size_t>::max() - total
                ? std::numeric_limits<std::size_t>::max()
                : total + bytes;
  };
  for (const auto& [key, value] : map.entries()) {
    const auto* text = key->as<TAGString>();
    const std::size_t keyBytes = text ? text->string().size() : key->description().size();
    const std::size_t path = prefix ? *prefix + 1 + keyBytes : keyBytes;
    if (const auto* nested = value->as<TAGMap>()) {
      add(keptIn(*nested, path, !prefix && text && text->string() == "tm", sizer));
    } else if (!(underTm && text && text->string() == "lifetime")) {
      add(path);
      add(1 + sizer.node(*value, 0));
    }
  }
  return total;
}

}  // namespace

std::size_t TAGDataLayerPersistentStoreImpl::serializedBytes(const TAGObject& value) {
  Sizer sizer;
  return 1 + sizer.node(value, 0);
}

std::size_t TAGDataLayerPersistentStoreImpl::keptBytes(const TAGMap& map) const {
  Sizer sizer;
  return keptIn(map, std::nullopt, false, sizer);
}

std::string TAGKeyAndSerialized::description() const {
  return "KeyAndSerialized: key = " + key +
         " serialized hash = " + std::to_string(std::hash<std::string>()(serialized));
}

std::optional<std::string> TAGDataLayerPersistentStoreImpl::serialize(const TAGObjectPtr& value) {
  if (!value) return std::nullopt;
  Writer writer;
  writer.out.push_back(kFormat);
  if (!writer.node(*value, 0)) return std::nullopt;
  return std::move(writer.out);
}

TAGObjectPtr TAGDataLayerPersistentStoreImpl::unserialize(std::string_view bytes) {
  if (bytes.empty() || bytes.front() != kFormat) return nullptr;
  Reader reader(bytes.substr(1));
  auto value = reader.node(0);
  return value && reader.atEnd() ? value : nullptr;
}

// The store.

TAGDataLayerPersistentStoreImpl::TAGDataLayerPersistentStoreImpl()
    : TAGDataLayerPersistentStoreImpl(
          kDefaultDatabaseName,
          static_cast<std::uint32_t>(platform::Limits::current().tagStores.dataLayerRows),
          std::make_shared<platform::OperationQueue>("TAGDataLayer")) {}

TAGDataLayerPersistentStoreImpl::TAGDataLayerPersistentStoreImpl(
    std::string databaseName, std::uint32_t maxNumStoredItems,
    std::shared_ptr<platform::OperationQueue> operationQueue, std::uint64_t maximumBytes)
    : databaseName_(std::move(databaseName)),
      maxNumStoredItems_(maxNumStoredItems),
      maximumBytes_(maximumBytes),
      operationQueue_(std::move(operationQueue)) {
  operationQueue_->setMaxConcurrentOperationCount(1);
}

TAGDataLayerPersistentStoreImpl::~TAGDataLayerPersistentStoreImpl() { closeDatabase(); }

void TAGDataLayerPersistentStoreImpl::saveKeyValues(const std::vector<TAGKeyValue>& keyValues,
                                                    std::uint64_t lifetimeInMillis) {
  std::vector<TAGKeyAndSerialized> entries;
  entries.reserve(keyValues.size());
  for (const auto& keyValue : keyValues) {
    auto bytes = serialize(keyValue.value);
    if (!bytes) {
      TAGLog::error("Cannot archive the data-layer value of " + keyValue.key + "; not saved");
      continue;
    }
    entries.push_back({keyValue.key, std::move(*bytes)});
  }
  operationQueue_->addOperation(
      [self = shared_from_this(), entries = std::move(entries), lifetimeInMillis] {
        self->saveSingleThreaded(entries, lifetimeInMillis);
      });
}

void TAGDataLayerPersistentStoreImpl::loadSaved(
    std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) {
  operationQueue_->addOperation([self = shared_from_this(), callback = std::move(callback)] {
    // Reading the rows back and replaying them into the data layer each pay what they build from a
    // budget of their own: what the store says is input like any other.
    auto keyValues = self->loadSingleThreaded();
    TAGBudget replay;
    TAGBudget::Scope scope(replay);
    callback->onKeyValuesLoaded(std::move(keyValues));
  });
}

void TAGDataLayerPersistentStoreImpl::clearKeysWithPrefix(const std::string& prefix) {
  operationQueue_->addOperation(
      [self = shared_from_this(), prefix] { self->clearKeysWithPrefixSingleThreaded(prefix); });
}

double TAGDataLayerPersistentStoreImpl::currentTimeInMilliseconds() {
  return platform::Clock::current()->now().timeIntervalSince1970() * 1000.0;
}

namespace {

// Milliseconds as the 64-bit integer the table holds, saturating instead of wrapping.
std::int64_t wholeMillis(double millis) {
  if (!(millis > 0)) return 0;
  if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(millis);
}

}  // namespace

std::vector<TAGKeyValue> TAGDataLayerPersistentStoreImpl::loadSingleThreaded() {
  std::vector<TAGKeyValue> keyValues;
  if (!openDatabaseAndInitStatements({kDeleteOlderThan, kQueryEntrySizes, kQueryEntry})) {
    return keyValues;
  }
  deleteEntriesOlderThan(wholeMillis(currentTimeInMilliseconds()));
  TAGBudget reading;
  TAGBudget::Scope scope(reading);
  auto entries = loadSerialized();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& entry = entries[i];
    auto value = unserialize(entry.serialized);
    if (!TAGBudget::charge(0)) {
      TAGLog::error("The data layer's saved values are read back only in part: " +
                    std::to_string(entries.size() - i) +
                    " rows stay stored but unread, over the budget of reading them (" +
                    TAGBudget::current()->exhausted().value_or("") + ")");
      break;
    }
    if (!value) {
      TAGLog::warning("Skipping a saved data-layer value that cannot be read: " +
                      entry.description());
      continue;
    }
    keyValues.push_back({std::move(entry.key), std::move(value)});
  }
  closeDatabase();
  return keyValues;
}

void TAGDataLayerPersistentStoreImpl::saveSingleThreaded(
    const std::vector<TAGKeyAndSerialized>& entries, std::uint64_t lifetimeInMillis) {
  if (!openDatabaseAndInitStatements(
          {kDeleteOlderThan, kQueryNumberEntries, kInsertAnEntry, kQueryStoredBytes})) {
    return;
  }
  // One transaction for speed; a row that fails to insert still leaves the others.
  bool inTransaction = sqlite3_exec(database_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  deleteEntriesOlderThan(wholeMillis(currentTimeInMilliseconds()));
  std::uint64_t adding = 0;
  for (const auto& entry : entries) adding += entry.key.size() + entry.serialized.size();
  if (const std::uint64_t stored = storedBytes();
      adding > maximumBytes_ || stored > maximumBytes_ - adding) {
    TAGLog::error("The data layer's store is full: it holds " + std::to_string(stored) +
                  " bytes, and a save of " + std::to_string(adding) + " more would pass its " +
                  std::to_string(maximumBytes_) + "; not saved");
  } else {
    makeRoomForEntries(entries.size());
    auto expireTime =
        wholeMillis(static_cast<double>(lifetimeInMillis) + currentTimeInMilliseconds());
    writeEntriesToDatabase(entries, expireTime);
  }
  if (inTransaction && !sqlite3_get_autocommit(database_) &&
      sqlite3_exec(database_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    TAGLog::error(format("Failed to insert data: %s", errorMessage()));
    sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  closeDatabase();
}

void TAGDataLayerPersistentStoreImpl::clearKeysWithPrefixSingleThreaded(const std::string& prefix) {
  if (!openDatabaseAndInitStatements({})) return;
  // The key itself, or a key that starts with the prefix and a "." (compared byte for byte: no
  // pattern characters, no case folding).
  sqlite3_stmt* stmt = prepareOverTable(
      std::string("DELETE from ") + kTable + " WHERE key = ?1 or substr(key, 1, length(?2)) = ?2;",
      "delete entries with key prefix");
  if (stmt) {
    std::string below = prefix + ".";
    sqlite3_bind_blob(stmt, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    sqlite3_bind_blob(stmt, 2, below.data(), static_cast<int>(below.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      TAGLog::error(format("Error: Failed to delete entries from database: %s", errorMessage()));
    }
    sqlite3_finalize(stmt);
  }
  closeDatabase();
}

std::string TAGDataLayerPersistentStoreImpl::errorMessage() const {
  return database_ ? sqlite3_errmsg(database_) : "no database";
}

bool TAGDataLayerPersistentStoreImpl::openDatabaseAndInitStatements(
    std::initializer_list<Statement> needed) {
  if (!database_) {
    auto path = platform::Sandbox::file(platform::SandboxFolder::Library, databaseName_);
    if (!path.ok()) return false;
    if (sqlite3_open_v2(path->c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        platform::store::sqliteFileLayerName()) != SQLITE_OK) {
      TAGLog::error("Unable to open TAG database");
      sqlite3_close(database_);
      database_ = nullptr;
      return false;
    }
  }
  for (Statement which : needed) {
    if (!statement(which)) {
      TAGLog::error(format("Error initializing TAG database: %s", errorMessage()));
      closeDatabase();
      return false;
    }
  }
  return true;
}

sqlite3_stmt* TAGDataLayerPersistentStoreImpl::statement(Statement which) {
  sqlite3_stmt*& stmt = statements_[which];
  if (!stmt) {
    const auto& text = kStatementTexts[which];
    stmt = prepareOverTable(text.sql, text.description);
  }
  return stmt;
}

void TAGDataLayerPersistentStoreImpl::closeDatabase() {
  if (!database_) return;
  for (sqlite3_stmt*& stmt : statements_) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  if (sqlite3_close(database_) != SQLITE_OK) {
    TAGLog::error(format("Failed to close database: %s", errorMessage()));
  }
  database_ = nullptr;
}

bool TAGDataLayerPersistentStoreImpl::tablePresent() {
  sqlite3_stmt* stmt = nullptr;
  std::string sql =
      std::string("SELECT name FROM sqlite_master WHERE type='table' AND name='") + kTable + "'";
  if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    TAGLog::error(format("Error: Failed to prepare table exists stmt: %s", errorMessage()));
    sqlite3_finalize(stmt);
    return false;
  }
  bool present = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return present;
}

bool TAGDataLayerPersistentStoreImpl::createTable() {
  sqlite3_stmt* create = prepareSql(
      std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
          " ( 'ID' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'key' STRING NOT NULL, 'value' "
          "BLOB NOT NULL, 'expires' INTEGER NOT NULL);",
      "create maps table");
  if (!create) return false;
  bool created = sqlite3_step(create) == SQLITE_DONE;
  sqlite3_finalize(create);
  return created;
}

sqlite3_stmt* TAGDataLayerPersistentStoreImpl::prepareOverTable(const std::string& sql,
                                                                const char* description) {
  if (!database_) return nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) return stmt;
  sqlite3_finalize(stmt);
  // Most likely a new file: make the table and try again; otherwise the second try says why.
  if (!tablePresent() && !createTable()) return nullptr;
  return prepareSql(sql, description);
}

sqlite3_stmt* TAGDataLayerPersistentStoreImpl::prepareSql(const std::string& sql,
                                                          const char* description) {
  if (!database_) return nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    TAGLog::error(std::string("Error: Failed to prepare ") + description +
                  " statement: " + std::to_string(sqlite3_errcode(database_)));
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

void TAGDataLayerPersistentStoreImpl::deleteEntriesOlderThan(std::int64_t millis) {
  sqlite3_stmt* stmt = statements_[kDeleteOlderThan];
  sqlite3_bind_int64(stmt, 1, millis);
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    TAGLog::error(format("Error: Failed to delete older entries: %s", errorMessage()));
  }
  sqlite3_reset(stmt);
}

void TAGDataLayerPersistentStoreImpl::makeRoomForEntries(std::size_t count) {
  std::int64_t excess = static_cast<std::int64_t>(numStoredEntries()) -
                        static_cast<std::int64_t>(maxNumStoredItems_) +
                        static_cast<std::int64_t>(count);
  if (excess < 1) return;
  auto ids = peekEntryIds(excess);
  TAGLog::info("DataLayer store full, deleting " + std::to_string(ids.size()) +
               " entries to make room.");
  deleteEntries(ids);
}

std::uint32_t TAGDataLayerPersistentStoreImpl::numStoredEntries() {
  std::uint32_t count = 0;
  sqlite3_stmt* stmt = statements_[kQueryNumberEntries];
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    count = static_cast<std::uint32_t>(sqlite3_column_int64(stmt, 0));
  } else if (rc != SQLITE_DONE) {
    TAGLog::error(
        format("Error: Failed to retrieve number of entries from database: %s", errorMessage()));
  }
  sqlite3_reset(stmt);
  return count;
}

std::vector<std::int64_t> TAGDataLayerPersistentStoreImpl::peekEntryIds(std::int64_t count) {
  std::vector<std::int64_t> ids;
  if (count <= 0) {
    TAGLog::warning("Invalid maxEntries specified. Skipping.");
    return ids;
  }
  sqlite3_stmt* stmt = statement(kQueryEntryIds);
  if (!stmt) return ids;
  sqlite3_bind_int64(stmt, 1, count);
  while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt, 0));
  sqlite3_reset(stmt);
  return ids;
}

void TAGDataLayerPersistentStoreImpl::deleteEntries(const std::vector<std::int64_t>& ids) {
  // In slices, so that no statement passes SQLite's limit on parameters.
  constexpr std::size_t kSlice = 500;
  for (std::size_t start = 0; start < ids.size(); start += kSlice) {
    std::size_t n = std::min(kSlice, ids.size() - start);
    std::string questionMarks = "?";
    for (std::size_t i = 1; i < n; ++i) questionMarks += ", ?";
    sqlite3_stmt* stmt =
        prepareSql(std::string("DELETE from ") + kTable + " WHERE ID IN (" + questionMarks + ");",
                   "delete old Entries");
    if (!stmt) return;
    for (std::size_t i = 0; i < n; ++i) {
      sqlite3_bind_int64(stmt, static_cast<int>(i + 1), ids[start + i]);
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      TAGLog::error(format("Error: Failed to delete entries from database: %s", errorMessage()));
    }
    sqlite3_finalize(stmt);
  }
}

void TAGDataLayerPersistentStoreImpl::writeEntriesToDatabase(
    const std::vector<TAGKeyAndSerialized>& entries, std::int64_t expireTime) {
  sqlite3_stmt* stmt = statements_[kInsertAnEntry];
  for (const auto& entry : entries) {
    sqlite3_bind_blob(stmt, 1, entry.key.data(), static_cast<int>(entry.key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(stmt, 2, entry.serialized.data(), static_cast<int>(entry.serialized.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, expireTime);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      TAGLog::error(format("Failed to insert data: %s", errorMessage()));
    }
    sqlite3_reset(stmt);
  }
}

std::vector<TAGKeyAndSerialized> TAGDataLayerPersistentStoreImpl::loadSerialized() {
  // The rows' sizes first, so that no row past the store's bytes is ever read.
  std::vector<std::int64_t> ids;
  std::uint64_t bytes = 0;
  std::size_t unread = 0;
  sqlite3_stmt* sizes = statements_[kQueryEntrySizes];
  // A save may store more rows than the store keeps (all of its own): a read takes as many as
  // any read of a stored list.
  const std::uint64_t rows =
      std::max<std::uint64_t>(maxNumStoredItems_, platform::Limits::current().lists.listedRows);
  sqlite3_bind_int64(sizes, 1, static_cast<std::int64_t>(rows));
  while (sqlite3_step(sizes) == SQLITE_ROW) {
    const auto size = static_cast<std::uint64_t>(sqlite3_column_int64(sizes, 1));
    if (unread > 0 || size > maximumBytes_ - bytes) {
      ++unread;
      continue;
    }
    bytes += size;
    ids.push_back(sqlite3_column_int64(sizes, 0));
  }
  sqlite3_reset(sizes);
  if (unread > 0) {
    TAGLog::warning("The data layer's store holds more than " + std::to_string(maximumBytes_) +
                    " bytes: " + std::to_string(unread) + " of its newest rows are not read");
  }
  std::vector<TAGKeyAndSerialized> entries;
  entries.reserve(ids.size());
  sqlite3_stmt* stmt = statements_[kQueryEntry];
  for (std::int64_t id : ids) {
    sqlite3_bind_int64(stmt, 1, id);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* key = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
      int keyLength = sqlite3_column_bytes(stmt, 0);
      const auto* value = static_cast<const char*>(sqlite3_column_blob(stmt, 1));
      int valueLength = sqlite3_column_bytes(stmt, 1);
      entries.push_back({std::string(key ? key : "", key ? keyLength : 0),
                         std::string(value ? value : "", value ? valueLength : 0)});
    }
    sqlite3_reset(stmt);
  }
  return entries;
}

std::uint64_t TAGDataLayerPersistentStoreImpl::storedBytes() {
  sqlite3_stmt* stmt = statements_[kQueryStoredBytes];
  std::uint64_t bytes = 0;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    bytes = static_cast<std::uint64_t>(sqlite3_column_double(stmt, 0));
  } else {
    TAGLog::error(format("Error: Failed to count the bytes stored: %s", errorMessage()));
  }
  sqlite3_reset(stmt);
  return bytes;
}
