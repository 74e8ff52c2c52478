#include "tagmanager/core/TAGDataLayerPersistentStoreImpl.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/app/Application.h"
#include "platform/app/BackgroundTime.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"
#include "platform/store/LockWait.h"
#include "platform/store/SqliteFileLayer.h"
#include "platform/store/ValueCoder.h"
#include "tagmanager/core/TAGBoolean.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDataLayer.h"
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
    {"INSERT INTO datalayer (key, value, expires, path, kept, push) VALUES (?, ?, ?, ?, ?, ?)",
     "insert an entry"},
    // The pushes older than a push, oldest first: what eviction takes, whole.
    {"SELECT push, count(*), total(kept) FROM datalayer WHERE push < ? GROUP BY push ORDER BY push",
     "fetch oldest pushes"},
    {"SELECT ID, length(key) + length(value) + ifnull(length(path), 0), key, expires FROM "
     "datalayer ORDER BY ID DESC",
     "query entry sizes"},
    {"SELECT key, value, path FROM datalayer WHERE ID = ?", "query data"},
    {"SELECT count(*), total(kept) FROM datalayer", "query stored bytes"},
    // The rows of a top-level key, in the order they replay: the key itself and the keys below it.
    {"SELECT ID, key, value, path, expires, kept FROM datalayer WHERE key = ?1 OR (key >= ?2 AND "
     "key < ?3) ORDER BY ID",
     "query entries of a key"},
    // The rows with keys as pushed whose dotted key is the key itself, or starts with it and a
    // "." (compared byte for byte: no pattern characters, no case folding).
    {"SELECT ID, path FROM datalayer WHERE path IS NOT NULL AND (key = ?1 OR substr(key, 1, "
     "length(?2)) = ?2)",
     "query entries with keys as pushed below a key"},
    // The same of the other rows, whose dotted key is their keys.
    {"DELETE from datalayer WHERE path IS NULL AND (key = ?1 or substr(key, 1, length(?2)) = ?2);",
     "delete entries with key prefix"},
    {"DELETE from datalayer WHERE ID = ?", "delete an entry"},
    // A row given the value a later save leaves at its place, keeping its place in the replay.
    {"UPDATE datalayer SET key = ?, value = ?, expires = ?, path = ?, kept = ?, push = ? WHERE "
     "ID = ?",
     "update an entry"},
    {"SELECT ifnull(max(push), 0) FROM datalayer", "query last push"},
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
//   'A' the absent-element marker (TAGDataLayer::absentMarker), which keeps a list's position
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
        if (&o == TAGDataLayer::absentMarker().get()) {
          put('A');
          return true;
        }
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
    static_assert(kObjectBytes + TAGDataLayer::kMergedObjectBytes <=
                  TAGDataLayer::kReplayedObjectBytes);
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
      case 'A':
        return TAGDataLayer::absentMarker();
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
  // `objectBytes` is added for every object written.
  explicit Sizer(std::size_t objectBytes = 0) : objectBytes_(objectBytes) {}

  std::size_t node(const TAGObject& o, int depth) {
    if (depth > TAGPBMessage::kRecursionLimit) return 0;
    return add(objectBytes_, written(o, depth));
  }

 private:
  std::size_t written(const TAGObject& o, int depth) {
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
        if (&o == TAGDataLayer::absentMarker().get()) return 1;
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

  const std::size_t objectBytes_;
  std::unordered_map<const TAGObject*, std::size_t> counted_;
};

// The objects an archive holds, counted without making them; nothing for bytes that do not read
// as one value.
class Counter {
 public:
  explicit Counter(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::size_t> objects() {
    if (rest_.empty() || rest_.front() != kFormat) return std::nullopt;
    rest_.remove_prefix(1);
    if (!node(0) || !rest_.empty()) return std::nullopt;
    return objects_;
  }

 private:
  bool node(int depth) {
    if (depth > TAGPBMessage::kRecursionLimit || rest_.empty()) return false;
    const char kind = rest_.front();
    rest_.remove_prefix(1);
    ++objects_;
    switch (kind) {
      case 'S':
      case 'O':
        return text();
      case 'I':
      case 'D':
      case 'U':
        return skip(8);
      case 'b':
        return skip(1);
      case 'N':
      case 'A':
        return true;
      case 'K':
        return text() && text();
      case 'L':
      case 'M': {
        std::uint32_t n = 0;
        if (!scalar(n) || n > rest_.size()) return false;
        const std::uint64_t nodes = kind == 'M' ? 2ull * n : n;
        for (std::uint64_t i = 0; i < nodes; ++i) {
          if (!node(depth + 1)) return false;
        }
        return true;
      }
      default:
        return false;
    }
  }
  bool skip(std::size_t n) {
    if (rest_.size() < n) return false;
    rest_.remove_prefix(n);
    return true;
  }
  bool scalar(std::uint32_t& v) {
    if (rest_.size() < sizeof(v)) return false;
    std::memcpy(&v, rest_.data(), sizeof(v));
    rest_.remove_prefix(sizeof(v));
    return true;
  }
  bool text() {
    std::uint32_t n = 0;
    return scalar(n) && skip(n);
  }

  std::string_view rest_;
  std::size_t objects_ = 0;
};

std::size_t keyParts(std::string_view key) {
  return 1 + static_cast<std::size_t>(std::count(key.begin(), key.end(), '.'));
}

std::size_t saturatingAdd(std::size_t a, std::size_t b) {
  return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

// What the entries of the map keep (rowBytes), keys as flattenMap makes them: `prefix` is the
// length of the dotted key above and `parts` its parts, or nothing at the top. `underTm`: the map
// is the top-level "tm", whose "lifetime" is left out.
std::size_t keptIn(const TAGMap& map, std::optional<std::size_t> prefix, std::size_t parts,
                   bool underTm, Sizer& sizer) {
  std::size_t total = 0;
  auto add = [&total](std::size_t bytes) { total = saturatingAdd(total, bytes); };
  // The lifetime is kept where other values under "tm" are (TAGDataLayer::flattenMap).
  bool keepsLifetime = false;
  for (const auto& [key, value] : map.entries()) {
    if (prefix) break;
    const std::string keyText = key->description();
    const auto* nested = value->as<TAGMap>();
    keepsLifetime = keepsLifetime || (keyText.starts_with("tm.") && keyText != "tm.lifetime") ||
                    (keyText == "tm" && nested && nested->entries().size() > 1);
  }
  for (const auto& [key, value] : map.entries()) {
    const auto* text = key->as<TAGString>();
    const std::string described = text ? std::string() : key->description();
    const std::string_view keyText = text ? std::string_view(text->string()) : described;
    const std::size_t path = prefix ? *prefix + 1 + keyText.size() : keyText.size();
    const std::size_t pathParts = (prefix ? parts : 0) + keyParts(keyText);
    if (const auto* nested = value->as<TAGMap>(); nested && !nested->entries().empty()) {
      add(keptIn(*nested, path, pathParts, !prefix && keyText == "tm" && !keepsLifetime, sizer));
    } else if (!(underTm && keyText == "lifetime")) {
      add(path);
      add(pathParts * TAGDataLayer::kReplayedKeyPartBytes);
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
  Sizer sizer(TAGDataLayer::kReplayedObjectBytes);
  return keptIn(map, std::nullopt, 0, false, sizer);
}

std::size_t TAGDataLayerPersistentStoreImpl::rowBytes(std::string_view key,
                                                      std::string_view serialized) {
  const std::size_t objects = Counter(serialized).objects().value_or(0);
  std::size_t total = saturatingAdd(key.size(), serialized.size());
  total = saturatingAdd(total, keyParts(key) * TAGDataLayer::kReplayedKeyPartBytes);
  const std::size_t perObject = TAGDataLayer::kReplayedObjectBytes;
  return saturatingAdd(total, objects > std::numeric_limits<std::size_t>::max() / perObject
                                  ? std::numeric_limits<std::size_t>::max()
                                  : objects * perObject);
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

namespace {

// The store whose operation runs on this thread, if any.
thread_local const TAGDataLayerPersistentStoreImpl* tRunning = nullptr;

// The tests' fault, if any (setStepFault).
std::mutex& stepFaultMutex() {
  static std::mutex mutex;
  return mutex;
}
TAGDataLayerPersistentStoreImpl::StepFault& stepFault() {
  static TAGDataLayerPersistentStoreImpl::StepFault fault;
  return fault;
}
std::atomic<bool> stepFaultSet{false};

// How long the busy handler waits at a time before SQLite tries the lock again.
constexpr auto kLockSlice = std::chrono::milliseconds(10);

// Milliseconds as the 64-bit integer the table holds, saturating instead of wrapping.
std::int64_t wholeMillis(double millis) {
  if (!(millis > 0)) return 0;
  if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(millis);
}

std::string_view columnBytes(sqlite3_stmt* stmt, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
  return bytes
             ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
             : std::string_view();
}

void bindBytes(sqlite3_stmt* stmt, int parameter, std::string_view bytes) {
  sqlite3_bind_blob(stmt, parameter, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

// kept_bytes(key, value): the row's rowBytes, for SQL.
void keptBytesFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  auto bytes = [](sqlite3_value* value) {
    const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
    return data ? std::string_view(data, static_cast<std::size_t>(sqlite3_value_bytes(value)))
                : std::string_view();
  };
  const std::size_t kept =
      TAGDataLayerPersistentStoreImpl::rowBytes(bytes(arguments[0]), bytes(arguments[1]));
  sqlite3_result_int64(context, static_cast<sqlite3_int64>(std::min<std::size_t>(
                                    kept, std::numeric_limits<sqlite3_int64>::max())));
}

// The top-level key a dotted key falls under.
std::string_view headOf(std::string_view key) { return key.substr(0, key.find('.')); }

// Whether any two of the dotted keys are the same or lie one below the other: each key's own
// dotted prefixes looked up among the keys, so that many keys cost no more than their parts.
template <class Keys>
bool anyRelated(const Keys& keys) {
  std::unordered_set<std::string_view> seen;
  for (std::string_view key : keys) {
    if (!seen.insert(key).second) return true;
  }
  for (std::string_view key : keys) {
    for (std::size_t dot = key.find('.'); dot != std::string_view::npos;
         dot = key.find('.', dot + 1)) {
      if (seen.contains(key.substr(0, dot))) return true;
    }
  }
  return false;
}

// The archive's kind byte: whether a value replaces what it is pushed over whole ('L' lists and
// 'M' maps merge into it).
bool replacesWhole(char kind) { return kind != 'L' && kind != 'M'; }

// What the rows kept cost, for the limits: the row's replay and its path's bytes.
std::uint64_t keptOf(std::string_view key, std::string_view serialized, std::string_view path) {
  return saturatingAdd(TAGDataLayerPersistentStoreImpl::rowBytes(key, serialized), path.size());
}

// One row a save may supersede: its keys, its value's bytes and kind, and how long it lasts (a
// lifetime within one batch, an expiry in the table: compared only with their own kind).
struct Superseded {
  std::string_view key;
  std::string_view path;
  std::string_view serialized;
  std::uint64_t lasts = 0;
  TAGObjectPtr value;  // the value, when known (else read from its bytes when needed)
};

// Whether `news`, saved right after `olds` (the newest rows of their top-level key, naming the
// same keys in the same order), leave the replay as it is without `olds`: each new value makes
// its old one redundant (the same value, one that replaces it whole, a list or map covering it)
// and lasts at least as long; or, where `merge` allows it, is a list or map lasting exactly as
// long that merged into the old one gives one value (set in `merged`, null where the new value
// stays). Lists and maps are judged alone only when no two of the keys lie one below the other.
bool supersedes(const std::vector<Superseded>& olds, const std::vector<Superseded>& news,
                bool merge, std::vector<TAGObjectPtr>& merged) {
  if (olds.size() != news.size()) return false;
  merged.assign(news.size(), nullptr);
  bool merges = false;
  for (std::size_t i = 0; i < news.size(); ++i) {
    const Superseded& o = olds[i];
    const Superseded& n = news[i];
    if (o.key != n.key || o.path != n.path || n.serialized.size() < 2) return false;
    merges = merges || !replacesWhole(n.serialized[1]);
    if (o.serialized == n.serialized || replacesWhole(n.serialized[1])) {
      if (o.lasts > n.lasts) return false;
      continue;
    }
    const TAGObjectPtr oldValue =
        o.value ? o.value : TAGDataLayerPersistentStoreImpl::unserialize(o.serialized);
    if (o.lasts <= n.lasts && TAGDataLayer::makesRedundant(n.value, oldValue)) continue;
    if (!merge || o.lasts != n.lasts || !oldValue || !n.value) return false;
    merged[i] = TAGDataLayer::composedValue(oldValue, n.value);
    if (!merged[i]) return false;
  }
  if (merges) {
    std::vector<std::string_view> keys;
    keys.reserve(news.size());
    for (const Superseded& n : news) keys.push_back(n.key);
    if (anyRelated(keys)) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& keys) {
  constexpr std::size_t kNamed = 5;
  std::string out;
  for (std::size_t i = 0; i < keys.size() && i < kNamed; ++i) out += (i ? ", " : "") + keys[i];
  if (keys.size() > kNamed) out += " and " + std::to_string(keys.size() - kNamed) + " more";
  return out;
}

}  // namespace

// One transaction of the operation running, rolled back unless committed. Its statements go
// through step(), which runs none once one failed or once SQLite ended the transaction itself.
class TAGDataLayerPersistentStoreImpl::Transaction {
 public:
  Transaction(TAGDataLayerPersistentStoreImpl& store, const char* begin) : store_(store) {
    store_.inTransaction_ = store_.runSql(begin, "begin a transaction");
  }
  ~Transaction() {
    if (store_.inTransaction_ && !sqlite3_get_autocommit(store_.database_)) {
      sqlite3_exec(store_.database_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    store_.inTransaction_ = false;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool began() const { return store_.inTransaction_; }
  bool commit() {
    if (!store_.inTransaction_ || !store_.runSql("COMMIT", "commit")) return false;
    store_.inTransaction_ = false;
    return true;
  }

 private:
  TAGDataLayerPersistentStoreImpl& store_;
};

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

void TAGDataLayerPersistentStoreImpl::setStepFault(StepFault fault) {
  std::lock_guard lock(stepFaultMutex());
  stepFaultSet = static_cast<bool>(fault);
  stepFault() = std::move(fault);
}

void TAGDataLayerPersistentStoreImpl::saveKeyValues(const std::vector<TAGKeyValue>& keyValues,
                                                    std::uint64_t lifetimeInMillis) {
  // The entries of each top-level key, in the order the keys first come.
  struct Head {
    std::string name;
    std::vector<Pending> entries;
    std::uint64_t kept = 0;
    bool refused = false;
    std::size_t next = 0;
  };
  std::vector<Head> heads;
  std::unordered_map<std::string, std::size_t> headIndex;
  for (const auto& keyValue : keyValues) {
    const std::string head(headOf(keyValue.key));
    auto [known, added] = headIndex.emplace(head, heads.size());
    if (added) heads.push_back({head, {}, 0, false, 0});
    Head& into = heads[known->second];
    if (into.refused) continue;
    auto bytes = serialize(keyValue.value);
    std::optional<std::string> path;
    if (keyValue.keyPath) path = serialize(keyValue.keyPath);
    if (!bytes || (keyValue.keyPath && !path)) {
      TAGLog::error("Cannot archive the data-layer value of " + keyValue.key + "; not saved");
      into.refused = true;
      continue;
    }
    Pending entry;
    entry.head = head;
    entry.row = {keyValue.key, std::move(*bytes)};
    entry.path = path.value_or("");
    entry.value = keyValue.value;
    entry.lifetimeInMillis = lifetimeInMillis;
    into.kept = saturatingAdd(into.kept, keptOf(entry.row.key, entry.row.serialized, entry.path));
    into.entries.push_back(std::move(entry));
  }
  // What a launch could not replay whole is not kept: a key's entries that alone pass the store's
  // limits are refused by themselves (those pushed beside them are kept), and a push that still
  // passes them is refused whole.
  const std::uint64_t rowLimit = replayedRows();
  auto refusal = [&](std::uint64_t kept, std::size_t rows) -> std::optional<std::string> {
    if (kept > maximumBytes_) {
      return "would keep " + std::to_string(kept) + " bytes, more than the " +
             std::to_string(maximumBytes_) + " its store holds";
    }
    if (rows > rowLimit) {
      return "would keep " + std::to_string(rows) + " rows, more than the " +
             std::to_string(rowLimit) + " a launch replays";
    }
    return std::nullopt;
  };
  std::uint64_t kept = 0;
  std::size_t rows = 0;
  std::vector<std::string> names;
  for (Head& head : heads) {
    if (head.refused) continue;
    if (auto why = refusal(head.kept, head.entries.size())) {
      TAGLog::error("Not saved: the data layer's lasting value of " + head.name + " " + *why);
      head.refused = true;
      continue;
    }
    kept = saturatingAdd(kept, head.kept);
    rows += head.entries.size();
    names.push_back(head.name);
  }
  if (auto why = refusal(kept, rows)) {
    TAGLog::error("Not saved: the data layer's lasting values of " + joined(names) +
                  ", pushed together, " + *why);
    return;
  }
  std::vector<Pending> entries;
  entries.reserve(rows);
  for (const auto& keyValue : keyValues) {
    Head& head = heads[headIndex.at(std::string(headOf(keyValue.key)))];
    // In the order pushed: the next entry of this key is the next one kept of it.
    if (!head.refused) entries.push_back(std::move(head.entries[head.next++]));
  }
  {
    std::lock_guard lock(pendingMutex_);
    if (abandoned_) {
      if (!entries.empty()) {
        TAGLog::error("Not saved: " + std::to_string(entries.size()) +
                      " lasting values of the data layer pushed after the run ended");
      }
      return;
    }
    const std::uint64_t save = nextSave_++;
    for (auto& entry : entries) entry.save = save;
    gather(batch_, std::move(entries));
  }
  scheduleBatch();
}

void TAGDataLayerPersistentStoreImpl::gather(Batch& batch, std::vector<Pending> entries) {
  // Each top-level key alone: the save's entries of that key against the newest ones before.
  struct Decision {
    std::vector<std::size_t> indices;  // of the save's entries
    std::vector<std::size_t> olds;     // of the batch's entries
    std::vector<std::optional<std::string>> archived;
    std::vector<TAGObjectPtr> merged;
  };
  std::map<std::string_view, std::vector<std::size_t>> byHead;
  for (std::size_t i = 0; i < entries.size(); ++i) byHead[entries[i].head].push_back(i);
  std::vector<Decision> decisions;
  std::uint64_t keptAfter = 0;
  for (const auto& entry : entries) {
    keptAfter = saturatingAdd(keptAfter, keptOf(entry.row.key, entry.row.serialized, entry.path));
  }
  bool anyMerged = false;
  for (const auto& [head, indices] : byHead) {
    auto known = batch.heads.find(head);
    if (known == batch.heads.end() || known->second.size() < indices.size()) continue;
    const std::vector<std::size_t>& tail = known->second;
    const std::size_t first = tail.size() - indices.size();
    std::vector<Superseded> olds;
    std::vector<Superseded> news;
    Decision decision{indices, {}, {}, {}};
    for (std::size_t i = 0; i < indices.size(); ++i) {
      const Pending& o = batch.entries[tail[first + i]];
      const Pending& n = entries[indices[i]];
      decision.olds.push_back(tail[first + i]);
      olds.push_back({o.row.key, o.path, o.row.serialized, o.lifetimeInMillis, o.value});
      news.push_back({n.row.key, n.path, n.row.serialized, n.lifetimeInMillis, n.value});
    }
    if (!supersedes(olds, news, true, decision.merged)) continue;
    decision.archived.resize(decision.merged.size());
    bool keepable = true;
    for (std::size_t i = 0; i < decision.merged.size() && keepable; ++i) {
      if (!decision.merged[i]) continue;
      const Pending& n = entries[indices[i]];
      decision.archived[i] = serialize(decision.merged[i]);
      // A merged row is kept only where a launch could replay it.
      keepable =
          decision.archived[i] && keptOf(n.row.key, *decision.archived[i], n.path) <= maximumBytes_;
      if (keepable) {
        keptAfter = saturatingAdd(
            keptAfter - std::min(keptAfter, keptOf(n.row.key, n.row.serialized, n.path)),
            keptOf(n.row.key, *decision.archived[i], n.path));
        anyMerged = true;
      }
    }
    if (keepable) decisions.push_back(std::move(decision));
  }
  // Merged rows make the save larger: when it would then pass the store, its values stay as
  // pushed, each in a row of its own.
  const bool mergeable = !anyMerged || keptAfter <= maximumBytes_;
  for (Decision& decision : decisions) {
    const bool merges = std::any_of(decision.merged.begin(), decision.merged.end(),
                                    [](const TAGObjectPtr& m) { return m != nullptr; });
    if (merges && !mergeable) continue;
    for (std::size_t i = 0; i < decision.indices.size(); ++i) {
      batch.entries[decision.olds[i]].live = false;
      if (decision.merged[i]) {
        Pending& n = entries[decision.indices[i]];
        n.value = decision.merged[i];
        n.row.serialized = std::move(*decision.archived[i]);
      }
    }
    auto& tail = batch.heads.find(entries[decision.indices[0]].head)->second;
    tail.resize(tail.size() - decision.indices.size());
  }
  for (auto& entry : entries) {
    const std::size_t index = batch.entries.size();
    auto known = batch.heads.find(entry.head);
    if (known == batch.heads.end())
      known = batch.heads.emplace(entry.head, std::vector<std::size_t>()).first;
    known->second.push_back(index);
    batch.entries.push_back(std::move(entry));
  }
}

void TAGDataLayerPersistentStoreImpl::loadSaved(
    std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) {
  enqueue([self = shared_from_this(), callback = std::move(callback)] {
    Loaded loaded = self->loadSingleThreaded();
    callback->onKeyValuesLoaded(std::move(loaded.keyValues));
    self->deleteLeftOver(loaded);
  });
}

void TAGDataLayerPersistentStoreImpl::clearKeysWithPrefix(const std::string& prefix) {
  {
    std::lock_guard lock(pendingMutex_);
    if (abandoned_) return;
    // After the entries asked before it, and before those asked after it: nothing of either side
    // supersedes the other.
    batch_.clears.emplace_back(batch_.entries.size(), prefix);
    batch_.heads.clear();
  }
  scheduleBatch();
}

void TAGDataLayerPersistentStoreImpl::scheduleBatch() {
  {
    std::lock_guard lock(pendingMutex_);
    if (batchQueued_) return;
    batchQueued_ = true;
    if (!batch_.backgroundTime) {
      batch_.backgroundTime = platform::holdBackgroundTime(
          "the data layer's saves", platform::Application::sharedApplication());
    }
  }
  enqueue([self = shared_from_this()] {
    Batch batch;
    {
      std::lock_guard lock(self->pendingMutex_);
      batch = std::move(self->batch_);
      self->batch_ = Batch();
      self->batchQueued_ = false;
    }
    self->writeBatch(batch);
  });
}

void TAGDataLayerPersistentStoreImpl::enqueue(std::function<void()> operation) {
  {
    std::lock_guard lock(pendingMutex_);
    ++outstanding_;
  }
  operationQueue_->addOperation([this, operation = std::move(operation)] {
    struct Running {
      TAGDataLayerPersistentStoreImpl& store;
      explicit Running(TAGDataLayerPersistentStoreImpl& s) : store(s) { tRunning = &s; }
      ~Running() {
        tRunning = nullptr;
        {
          std::lock_guard lock(store.pendingMutex_);
          --store.outstanding_;
        }
        store.pendingDone_.notify_all();
      }
    } running(*this);
    operation();
  });
}

void TAGDataLayerPersistentStoreImpl::finishPendingOperations() {
  finishPendingOperations(std::chrono::steady_clock::time_point::max());
}

bool TAGDataLayerPersistentStoreImpl::finishPendingOperations(
    std::chrono::steady_clock::time_point until) {
  // An operation of the store (a listener of the replay) would wait for itself.
  if (tRunning == this) return true;
  std::unique_lock lock(pendingMutex_);
  if (until == std::chrono::steady_clock::time_point::max()) {
    pendingDone_.wait(lock, [this] { return outstanding_ == 0; });
    return true;
  }
  return pendingDone_.wait_until(lock, until, [this] { return outstanding_ == 0; });
}

void TAGDataLayerPersistentStoreImpl::abandonPendingOperations(
    std::chrono::steady_clock::time_point until) {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(pendingMutex_);
    abandoned_ = true;
    for (const auto& entry : batch_.entries) dropped += entry.live ? 1 : 0;
    auto held = std::move(batch_.backgroundTime);
    batch_ = Batch();
    batch_.backgroundTime = std::move(held);
  }
  // A wait for another program's hold ends now; the statement running stops, and nothing more of
  // its operation runs (step()).
  pendingDone_.notify_all();
  {
    std::lock_guard lock(databaseMutex_);
    if (database_) sqlite3_interrupt(database_);
  }
  if (dropped > 0) {
    TAGLog::error("Not saved: " + std::to_string(dropped) +
                  " lasting values of the data layer, as the run's time ran out");
  }
  if (!finishPendingOperations(until)) {
    TAGLog::warning(
        "The data layer's store is still ending its work as the run ends; what it did not finish "
        "is not written");
  }
}

double TAGDataLayerPersistentStoreImpl::currentTimeInMilliseconds() {
  return platform::Clock::current()->now().timeIntervalSince1970() * 1000.0;
}

void TAGDataLayerPersistentStoreImpl::beginOperation(
    std::chrono::steady_clock::time_point lockWait) {
  failure_.reset();
  failedWhileAbandoned_ = false;
  failureMessage_.clear();
  inTransaction_ = false;
  lockWaitUntil_ = lockWait;
  lockWaitEndsWithTheRun_ = false;
}

int TAGDataLayerPersistentStoreImpl::step(sqlite3_stmt* stmt) {
  if (failure_) return *failure_;
  int result = SQLITE_OK;
  if (abandoned_) {
    result = SQLITE_INTERRUPT;
  } else if (inTransaction_ && sqlite3_get_autocommit(database_)) {
    // SQLite ended the transaction itself (an interrupted or failed write rolls it back whole):
    // nothing more of it runs, least of all outside it.
    result = SQLITE_ABORT;
  } else {
    if (stepFaultSet) {
      StepFault fault;
      {
        std::lock_guard lock(stepFaultMutex());
        fault = stepFault();
      }
      if (fault) result = fault(database_, stmt);
    }
    if (result == SQLITE_OK) result = sqlite3_step(stmt);
  }
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    failure_ = result;
    failedWhileAbandoned_ = abandoned_;
    failureMessage_ = errorMessage();
  }
  return result;
}

std::string TAGDataLayerPersistentStoreImpl::failureText() const {
  const int code = failure_.value_or(SQLITE_OK) & 0xff;
  const std::string file = "Library/" + databaseName_;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    return failedWhileAbandoned_ || lockWaitEndsWithTheRun_
               ? "another program kept " + file + " busy until the run's time ran out; close it"
               : "another program kept " + file + " busy for " +
                     std::to_string(kLockWaitMilliseconds / 1000) + " s; close it";
  }
  if (failedWhileAbandoned_ || code == SQLITE_INTERRUPT) return "the run's time ran out";
  if (code == SQLITE_ABORT && failureMessage_.empty()) return "its transaction ended early";
  return failureMessage_.empty() ? sqlite3_errstr(code) : failureMessage_;
}

int TAGDataLayerPersistentStoreImpl::waitForLock(void* store, int) {
  auto& self = *static_cast<TAGDataLayerPersistentStoreImpl*>(store);
  const auto now = std::chrono::steady_clock::now();
  if (now >= self.lockWaitUntil_) return 0;
  std::unique_lock lock(self.pendingMutex_);
  const auto until =
      self.lockWaitUntil_ - now < kLockSlice ? self.lockWaitUntil_ : now + kLockSlice;
  return self.pendingDone_.wait_until(lock, until, [&self] { return self.abandoned_.load(); }) ? 0
                                                                                               : 1;
}

TAGDataLayerPersistentStoreImpl::Loaded TAGDataLayerPersistentStoreImpl::loadSingleThreaded() {
  // Another program's hold is waited for a few seconds, and never past the run's deadline.
  const auto ownWait =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMilliseconds);
  beginOperation(platform::store::lockWaitEnd(ownWait));
  lockWaitEndsWithTheRun_ = lockWaitUntil_ < ownWait;
  Loaded loaded;
  loaded.now = wholeMillis(currentTimeInMilliseconds());
  std::vector<std::pair<TAGKeyAndSerialized, std::string>> entries;
  const bool read = openDatabaseAndInitStatements({kQueryEntrySizes, kQueryEntry}) &&
                    loadSerialized(loaded, entries);
  closeDatabase();
  if (!read) {
    // Nothing of this launch is written over rows it did not see: they stay as they are.
    readState_ = ReadState::kUnreadable;
    unreadableWhy_ = failure_ ? failureText() : "it cannot be opened";
    reportFailure("Could not read the data layer's lasting values (" + unreadableWhy_ +
                  "); they stay in Library/" + databaseName_ +
                  " for the next launch, and this launch saves none");
    return Loaded{};
  }
  readState_ = ReadState::kRead;
  loaded.keyValues.reserve(entries.size());
  for (auto& [entry, path] : entries) {
    auto value = unserialize(entry.serialized);
    TAGObjectPtr keyPath = path.empty() ? nullptr : unserialize(path);
    if (!value || (!path.empty() && !(keyPath && keyPath->as<TAGList>()))) {
      TAGLog::warning("Skipping a saved data-layer value that cannot be read: " +
                      entry.description());
      continue;
    }
    loaded.keyValues.push_back({std::move(entry.key), std::move(value), std::move(keyPath)});
  }
  return loaded;
}

void TAGDataLayerPersistentStoreImpl::deleteLeftOver(const Loaded& loaded) {
  if (!loaded.expired && loaded.dropped.empty()) return;
  // Tried once: held by another program, the rows wait for a later batch or launch, and the
  // saves queued behind do not wait for this.
  beginOperation(std::chrono::steady_clock::now());
  if (!openDatabaseAndInitStatements({kDeleteOlderThan})) return;
  {
    Transaction transaction(*this, "BEGIN IMMEDIATE");
    if (!(transaction.began() && deleteEntriesOlderThan(loaded.now) &&
          deleteEntries(loaded.dropped) && transaction.commit())) {
      totals_.reset();
      TAGLog::debug("Kept the data layer's expired and dropped rows for later (" + failureText() +
                    ")");
    }
  }
  closeDatabase();
}

void TAGDataLayerPersistentStoreImpl::reportFailure(const std::string& line) {
  TAGLog::error(line);
  const int code = failure_.value_or(SQLITE_OK) & 0xff;
  if ((code == SQLITE_BUSY || code == SQLITE_LOCKED) && !busyTold_) {
    busyTold_ = true;
    platform::HomeRefusal::say(line);
  }
}

void TAGDataLayerPersistentStoreImpl::writeBatch(Batch& batch) {
  std::size_t live = 0;
  for (const auto& entry : batch.entries) live += entry.live ? 1 : 0;
  if (live == 0 && batch.clears.empty()) return;
  if (readState_ == ReadState::kUnreadable) {
    TAGLog::error(live > 0 ? "Not saved: " + std::to_string(live) +
                                 " lasting values of the data layer, as this launch could not "
                                 "read Library/" + databaseName_ + " (" + unreadableWhy_ + ")"
                           : "Not deleted: the data layer's lasting values asked to be cleared, "
                             "as this launch could not read Library/" +
                                 databaseName_ + " (" + unreadableWhy_ + ")");
    return;
  }
  // Another program's hold is waited for until the end gives up.
  beginOperation(std::chrono::steady_clock::time_point::max());
  bool saved = false;
  if (openDatabaseAndInitStatements({kDeleteOlderThan, kInsertAnEntry, kQueryRowsOfHead,
                                     kQueryPathsBelow, kDeleteKey, kDeleteId, kQueryStoredBytes,
                                     kQueryOldestPushes, kUpdateEntry, kQueryLastPush})) {
    // One transaction: a batch either keeps all it wrote (and deleted) or none of it.
    Transaction transaction(*this, "BEGIN IMMEDIATE");
    evictionLine_.clear();
    saved = transaction.began() && writeInTransaction(batch) && transaction.commit();
  }
  if (saved && !evictionLine_.empty()) {
    // Values go before their lifetime: said where the user sees it.
    TAGLog::warning(evictionLine_);
    platform::HomeRefusal::say(evictionLine_);
  }
  if (!saved) {
    totals_.reset();
    const std::string why = failure_ ? failureText() : "the store cannot be opened";
    reportFailure(live > 0 ? "Not saved: " + std::to_string(live) +
                                 " lasting values of the data layer (" + why + ")"
                           : "Not deleted: the data layer's lasting values asked to be cleared (" +
                                 why + ")");
  }
  closeDatabase();
}

bool TAGDataLayerPersistentStoreImpl::writeInTransaction(Batch& batch) {
  const double now = currentTimeInMilliseconds();
  if (!deleteEntriesOlderThan(wholeMillis(now)) || !countTotals()) return false;
  // Each save of the batch is a push of the file's own numbering, after the last one stored.
  std::int64_t lastPush = 0;
  {
    sqlite3_stmt* stmt = statements_[kQueryLastPush];
    const bool read = step(stmt) == SQLITE_ROW;
    if (read) lastPush = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    if (!read) return false;
  }
  std::optional<std::uint64_t> firstSave;
  std::optional<std::uint64_t> lastSave;
  for (const auto& entry : batch.entries) {
    if (!entry.live) continue;
    if (!firstSave) firstSave = entry.save;
    lastSave = entry.save;
  }
  auto pushOf = [&](std::uint64_t save) {
    return lastPush + 1 + static_cast<std::int64_t>(save - firstSave.value_or(save));
  };
  for (auto& entry : batch.entries) entry.push = pushOf(entry.save);
  if (batch.clears.empty()) {
    // Rows of different top-level keys never touch each other in the model: each key alone
    // decides which of its stored rows go, and which a row written takes the place of.
    std::vector<Place> places(batch.entries.size());
    for (const auto& [head, indices] : batch.heads) {
      std::vector<std::size_t> live;
      for (std::size_t index : indices) {
        if (batch.entries[index].live) live.push_back(index);
      }
      if (!live.empty() && !writeHead(batch, head, live, now, places)) return false;
    }
    // The others are written after every stored row, in the order saved.
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
      const Pending& entry = batch.entries[i];
      if (entry.live &&
          !writeEntryToDatabase(entry, wholeMillis(static_cast<double>(entry.lifetimeInMillis) + now),
                                places[i].id, places[i].replacedKept)) {
        return false;
      }
    }
  } else {
    // Prefix deletions between saves: each in its place, the saves written as they came.
    std::size_t clear = 0;
    for (std::size_t i = 0; i <= batch.entries.size(); ++i) {
      for (; clear < batch.clears.size() && batch.clears[clear].first == i; ++clear) {
        if (!deleteKeyAndBelow(batch.clears[clear].second)) return false;
      }
      if (i == batch.entries.size() || !batch.entries[i].live) continue;
      const Pending& entry = batch.entries[i];
      if (!writeEntryToDatabase(entry,
                                wholeMillis(static_cast<double>(entry.lifetimeInMillis) + now))) {
        return false;
      }
    }
  }
  // The pushes of the batch's last save stay whatever the limits: older pushes make room.
  return makeRoom(lastSave ? pushOf(*lastSave) : std::numeric_limits<std::int64_t>::max());
}

namespace {

// One row of a top-level key, stored (id) or to be written (id 0), with its place in the model:
// the keys that lead to it, each as the archive writes it, so that a row lies below another
// exactly when its node starts with the other's.
struct HeadRow {
  std::int64_t id = 0;
  std::size_t entry = 0;  // the batch's entry, for a row to be written
  std::string node;
  std::vector<std::size_t> above;  // the lengths of the nodes above it
  TAGObjectPtr below;              // what it pushes under its top-level key
  TAGObjectPtr value;
  TAGObjectPtr keyPath;
  std::string key;
  std::int64_t expires = 0;
  std::uint64_t kept = 0;
};

// Sets the row's node (and the nodes above it) from its keys; false for keys that do not archive.
bool setNode(HeadRow& row) {
  Writer writer;
  auto add = [&](const TAGObject& part) {
    if (!writer.out.empty()) row.above.push_back(writer.out.size());
    return writer.node(part, 0);
  };
  if (row.keyPath) {
    const auto* keys = row.keyPath->as<TAGList>();
    if (!keys) return false;
    for (const auto& part : keys->items()) {
      if (!add(*part)) return false;
    }
  } else {
    const std::string_view key = row.key;
    for (std::size_t start = 0;;) {
      const std::size_t dot = key.find('.', start);
      add(*TAGString::make(
          std::string(key.substr(start, dot == std::string_view::npos ? dot : dot - start))));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  row.node = std::move(writer.out);
  return true;
}

// A value's content, kinds included, for comparing: its maps' keys in their order, or sorted.
std::string contentOf(const TAGObject& value, bool ordered) {
  auto framed = [](std::string part) { return std::to_string(part.size()) + ":" + part; };
  if (const auto* list = value.as<TAGList>()) {
    std::string out = "L";
    for (const auto& item : list->items()) out += framed(contentOf(*item, ordered));
    return out;
  }
  if (const auto* map = value.as<TAGMap>()) {
    std::vector<std::string> entries;
    for (const auto& [key, item] : map->entries()) {
      entries.push_back(framed(contentOf(*key, ordered)) + framed(contentOf(*item, ordered)));
    }
    if (!ordered) std::sort(entries.begin(), entries.end());
    std::string out = "M";
    for (auto& entry : entries) out += framed(std::move(entry));
    return out;
  }
  Writer writer;
  return writer.node(value, 0) ? "V" + writer.out : "?";
}

// Sets what the row pushes under its top-level key: its value, in the maps of the keys below
// that key; false for keys the data layer refuses.
bool setBelow(HeadRow& row, std::string_view head) {
  if (const auto* keys = row.keyPath ? row.keyPath->as<TAGList>() : nullptr) {
    if (keys->size() == 1) {
      row.below = row.value;
    } else if (auto update = TAGDataLayer::expandPath(
                   *TAGList::make({keys->items().begin() + 1, keys->items().end()}), row.value)) {
      row.below = update;
    }
  } else if (row.key.size() == head.size()) {
    row.below = row.value;
  } else {
    row.below = TAGDataLayer::expandKey(std::string_view(row.key).substr(head.size() + 1),
                                        row.value);
  }
  return row.below != nullptr;
}

// What the rows replay to under the top-level key at `time`: every row lasting past it, pushed
// again in order; the model's content, empty for none. Its maps' key order counts only for the
// replay `ordered`.
std::string replayAt(const std::vector<const HeadRow*>& rows, std::int64_t time, bool ordered) {
  std::vector<TAGObjectPtr> values;
  for (const HeadRow* row : rows) {
    if (row->expires > time) values.push_back(row->below);
  }
  auto value = TAGDataLayer::mergedValues(values);
  return value ? contentOf(*value, ordered) : std::string();
}

// The most rows replayed, over every time, to judge what of a key's rows may go: past it, they
// all stay.
constexpr std::size_t kJudgedRows = std::size_t{1} << 22;

}  // namespace

bool TAGDataLayerPersistentStoreImpl::writeHead(const Batch& batch, std::string_view head,
                                                const std::vector<std::size_t>& live, double now,
                                                std::vector<Place>& places) {
  const auto nowMillis = wholeMillis(now);
  auto expiryOf = [&](const Pending& entry) {
    return wholeMillis(static_cast<double>(entry.lifetimeInMillis) + now);
  };
  // The stored rows of the key, in the order they replay.
  std::vector<HeadRow> stored;
  bool judged = true;
  {
    sqlite3_stmt* stmt = statements_[kQueryRowsOfHead];
    const std::string below = std::string(head) + ".";
    const std::string after = std::string(head) + "/";  // the byte after "."
    bindBytes(stmt, 1, head);
    bindBytes(stmt, 2, below);
    bindBytes(stmt, 3, after);
    int stepped = SQLITE_ROW;
    while ((stepped = step(stmt)) == SQLITE_ROW) {
      HeadRow row;
      row.id = sqlite3_column_int64(stmt, 0);
      row.key = std::string(columnBytes(stmt, 1));
      row.value = unserialize(columnBytes(stmt, 2));
      const std::string_view path = columnBytes(stmt, 3);
      row.keyPath = path.empty() ? nullptr : unserialize(path);
      row.expires = sqlite3_column_int64(stmt, 4);
      row.kept = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 5));
      // A row that cannot be read back is left as it is, and so is everything of its key.
      judged = judged && row.value && (path.empty() || row.keyPath) && setNode(row) &&
               setBelow(row, head);
      stored.push_back(std::move(row));
    }
    sqlite3_reset(stmt);
    if (stepped != SQLITE_DONE) return false;
  }
  std::vector<HeadRow> written;
  for (std::size_t index : live) {
    const Pending& entry = batch.entries[index];
    HeadRow row;
    row.entry = index;
    row.key = entry.row.key;
    row.value = entry.value;
    row.keyPath = entry.path.empty() ? nullptr : unserialize(entry.path);
    row.expires = expiryOf(entry);
    judged = judged && setNode(row) && setBelow(row, head);
    written.push_back(std::move(row));
  }
  // The times at which the replay may differ: now, and each time a row expires (but the last,
  // when none is left).
  std::set<std::int64_t> times = {nowMillis};
  for (const auto* rows : {&stored, &written}) {
    for (const HeadRow& row : *rows) times.insert(row.expires);
  }
  times.erase(std::prev(times.end()));
  judged = judged && !stored.empty() &&
           (stored.size() + written.size()) * times.size() <= kJudgedRows;

  // A plan: the stored rows that go, and for each row written the stored row whose place it
  // takes (0: after every row). It is taken only when the replay at every time is what keeping
  // every row gives, kinds and key order included.
  struct Plan {
    std::set<std::int64_t> gone;
    std::vector<std::int64_t> place;
  };
  auto replays = [&](const Plan& plan) {
    std::vector<const HeadRow*> before;
    std::vector<const HeadRow*> after;
    for (const HeadRow& row : stored) before.push_back(&row);
    for (const HeadRow& row : written) before.push_back(&row);
    std::unordered_map<std::int64_t, std::size_t> placedAt;
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (plan.place[i] != 0) placedAt.emplace(plan.place[i], i);
    }
    for (const HeadRow& row : stored) {
      if (auto at = placedAt.find(row.id); at != placedAt.end()) {
        after.push_back(&written[at->second]);
      }
      if (!plan.gone.contains(row.id)) after.push_back(&row);
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (plan.place[i] == 0) after.push_back(&written[i]);
    }
    // The next launch's replay, key order included; the later ones as values: a key saved again
    // keeps the order the model gave it, for the lifetime of its new value. A time at which both
    // replay the same rows in the same order needs no replay.
    for (std::int64_t time : times) {
      if (time < nowMillis) continue;
      const bool ordered = time == nowMillis;
      auto alive = [time](std::vector<const HeadRow*> rows) {
        std::erase_if(rows, [time](const HeadRow* row) { return row->expires <= time; });
        return rows;
      };
      if (alive(before) == alive(after)) continue;
      if (replayAt(before, time, ordered) != replayAt(after, time, ordered)) return false;
    }
    return true;
  };
  // The stored rows a written row may replace: those it touches (or, narrower, those of its own
  // keys that its value makes redundant) and that last no longer than it; with `keepFirst`, the
  // first of them stays (it gave the model's maps their key order).
  // The rows written by their nodes, and the latest expiry of those written at and below each
  // node, so that many rows cost no more than their keys.
  std::unordered_map<std::string_view, std::vector<std::size_t>> writtenAt;
  std::unordered_map<std::string_view, std::int64_t> lastsAt;
  std::unordered_map<std::string_view, std::int64_t> lastsBelow;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const HeadRow& row = written[i];
    writtenAt[row.node].push_back(i);
    auto& at = lastsAt.emplace(row.node, row.expires).first->second;
    at = std::max(at, row.expires);
    for (std::size_t length : row.above) {
      auto& below = lastsBelow.emplace(std::string_view(row.node).substr(0, length), row.expires)
                        .first->second;
      below = std::max(below, row.expires);
    }
  }
  auto outlasts = [](const auto& index, std::string_view node, std::int64_t expires) {
    auto found = index.find(node);
    return found != index.end() && found->second >= expires;
  };
  // Whether a row written touches the stored row (its keys, the keys above it, those below) and
  // lasts at least as long: or, narrower, one of its keys makes it redundant.
  auto replaced = [&](const HeadRow& old, bool narrow) {
    if (narrow) {
      auto same = writtenAt.find(old.node);
      if (same == writtenAt.end()) return false;
      return std::any_of(same->second.begin(), same->second.end(), [&](std::size_t i) {
        return old.expires <= written[i].expires &&
               TAGDataLayer::makesRedundant(written[i].value, old.value);
      });
    }
    if (outlasts(lastsAt, old.node, old.expires) || outlasts(lastsBelow, old.node, old.expires)) {
      return true;
    }
    return std::any_of(old.above.begin(), old.above.end(), [&](std::size_t length) {
      return outlasts(lastsAt, std::string_view(old.node).substr(0, length), old.expires);
    });
  };
  auto planOf = [&](bool narrow, bool keepFirst) {
    Plan plan;
    plan.place.assign(written.size(), 0);
    bool first = true;
    std::unordered_map<std::string_view, std::vector<std::int64_t>> goneAt;
    for (const HeadRow& old : stored) {
      if (!replaced(old, narrow)) continue;
      if (!(keepFirst && first)) {
        plan.gone.insert(old.id);
        goneAt[old.node].push_back(old.id);
      }
      first = false;
    }
    // A row written over the same keys takes the place of the first stored row of them that goes:
    // the model's maps then keep their keys in the order they came.
    std::unordered_map<std::string_view, std::size_t> taken;
    for (std::size_t i = 0; i < written.size(); ++i) {
      auto gone = goneAt.find(written[i].node);
      if (gone == goneAt.end()) continue;
      std::size_t& next = taken[written[i].node];
      if (next < gone->second.size()) plan.place[i] = gone->second[next++];
    }
    return plan;
  };
  Plan plan;
  plan.place.assign(written.size(), 0);
  if (judged) {
    for (const auto& [narrow, keepFirst] :
         {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
      Plan candidate = planOf(narrow, keepFirst);
      if (!candidate.gone.empty() && replays(candidate)) {
        plan = std::move(candidate);
        break;
      }
    }
  }
  // The rows that go and are not taken by a row written.
  std::set<std::int64_t> placed(plan.place.begin(), plan.place.end());
  sqlite3_stmt* remove = statements_[kDeleteId];
  for (const HeadRow& old : stored) {
    if (!plan.gone.contains(old.id) || placed.contains(old.id)) continue;
    sqlite3_bind_int64(remove, 1, old.id);
    const bool deleted = step(remove) == SQLITE_DONE;
    sqlite3_reset(remove);
    if (!deleted) {
      TAGLog::error(format("Error: Failed to delete entries from database: %s", errorMessage()));
      return false;
    }
    if (totals_) {
      totals_->rows -= std::min<std::uint64_t>(totals_->rows, 1);
      totals_->bytes -= std::min(totals_->bytes, old.kept);
    }
  }
  std::unordered_map<std::int64_t, std::uint64_t> keptOfPlace;
  for (const HeadRow& old : stored) {
    if (placed.contains(old.id)) keptOfPlace.emplace(old.id, old.kept);
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    Place& place = places[written[i].entry];
    place.id = plan.place[i];
    if (place.id != 0) place.replacedKept = keptOfPlace.at(place.id);
  }
  return true;
}

bool TAGDataLayerPersistentStoreImpl::deleteKeyAndBelow(std::string_view key) {
  const std::string below = std::string(key) + ".";
  // Rows whose keys as pushed differ from their dotted text (a key with a "." inside a map, a
  // number key) are under the prefix only when those keys are: the dotted text would say so of
  // the key "b.c" under a when a.b is cleared, which the model keeps.
  std::vector<std::int64_t> under;
  {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      const std::size_t dot = key.find('.', start);
      parts.push_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    sqlite3_stmt* paths = statements_[kQueryPathsBelow];
    bindBytes(paths, 1, key);
    bindBytes(paths, 2, below);
    int stepped = SQLITE_ROW;
    while ((stepped = step(paths)) == SQLITE_ROW) {
      const auto path = unserialize(columnBytes(paths, 1));
      const auto* list = path ? path->as<TAGList>() : nullptr;
      bool isUnder = list && list->size() >= parts.size();
      for (std::size_t i = 0; isUnder && i < parts.size(); ++i) {
        const auto* text = list->items()[i]->as<TAGString>();
        isUnder = text && text->string() == parts[i];
      }
      if (isUnder) under.push_back(sqlite3_column_int64(paths, 0));
    }
    sqlite3_reset(paths);
    if (stepped != SQLITE_DONE) return false;
  }
  sqlite3_stmt* stmt = statements_[kDeleteKey];
  bindBytes(stmt, 1, key);
  bindBytes(stmt, 2, below);
  const bool deleted = step(stmt) == SQLITE_DONE;
  if (!deleted) {
    TAGLog::error(format("Error: Failed to delete entries from database: %s", errorMessage()));
  }
  if (sqlite3_changes(database_) > 0 || !under.empty()) totals_.reset();
  sqlite3_reset(stmt);
  return deleted && deleteEntries(under);
}

std::string TAGDataLayerPersistentStoreImpl::errorMessage() const {
  return database_ ? sqlite3_errmsg(database_) : "no database";
}

bool TAGDataLayerPersistentStoreImpl::openDatabaseAndInitStatements(
    std::initializer_list<Statement> needed) {
  if (!database_) {
    auto path = platform::Sandbox::file(platform::SandboxFolder::Library, databaseName_);
    if (!path.ok()) return false;
    sqlite3* opened = nullptr;
    if (sqlite3_open_v2(path->c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        platform::store::sqliteFileLayerName()) != SQLITE_OK) {
      TAGLog::error("Unable to open TAG database");
      sqlite3_close(opened);
      return false;
    }
    // What a row costs to keep, for the statements that count it.
    sqlite3_create_function_v2(opened, "kept_bytes", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               &keptBytesFunction, nullptr, nullptr, nullptr);
    // Another program's hold on the file is waited for, as long as the operation waits.
    sqlite3_busy_handler(opened, &TAGDataLayerPersistentStoreImpl::waitForLock, this);
    std::lock_guard lock(databaseMutex_);
    database_ = opened;
  }
  if (!schemaReady_ && !(schemaReady_ = ensureSchema())) {
    // Why the statement that stopped it failed: once the transaction is rolled back the
    // connection's own message says nothing.
    TAGLog::error(format("Error initializing TAG database: %s",
                         failure_ ? failureText() : errorMessage()));
    closeDatabase();
    return false;
  }
  for (Statement which : needed) {
    if (!statement(which)) {
      TAGLog::error(format("Error initializing TAG database: %s",
                           failure_ ? failureText() : errorMessage()));
      closeDatabase();
      return false;
    }
  }
  return true;
}

sqlite3_stmt* TAGDataLayerPersistentStoreImpl::statement(Statement which) {
  sqlite3_stmt*& stmt = statements_[which];
  if (stmt) return stmt;
  const auto& text = kStatementTexts[which];
  if (sqlite3_prepare_v2(database_, text.sql, -1, &stmt, nullptr) == SQLITE_OK) return stmt;
  sqlite3_finalize(stmt);
  stmt = nullptr;
  // The table went since this store made it (the file replaced): made again, then tried again;
  // otherwise the second try says why.
  totals_.reset();
  if (!ensureSchema()) return nullptr;
  return stmt = prepareSql(text.sql, text.description);
}

void TAGDataLayerPersistentStoreImpl::closeDatabase() {
  if (!database_) return;
  for (sqlite3_stmt*& stmt : statements_) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  std::lock_guard lock(databaseMutex_);
  // Closing rolls back a transaction still open.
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
  bool present = step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return present;
}

bool TAGDataLayerPersistentStoreImpl::schemaCurrent() {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(
          database_,
          "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
          "('datalayer_key', 'datalayer_expires', 'datalayer_push')) = 3 AND (SELECT count(*) "
          "FROM pragma_table_info('datalayer') WHERE name IN ('path', 'kept', 'push')) = 3",
          -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  bool current = step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 1;
  sqlite3_finalize(stmt);
  if (!current) return false;
  stmt = prepareSql("SELECT 1 FROM datalayer WHERE kept IS NULL OR push IS NULL LIMIT 1",
                    "rows to count");
  current = stmt && step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return current;
}

bool TAGDataLayerPersistentStoreImpl::ensureSchema() {
  // Looked at first without writing: a file another program reads is only read too.
  if (tablePresent() && schemaCurrent()) return true;
  if (failure_) return false;
  Transaction transaction(*this, "BEGIN IMMEDIATE");
  if (!transaction.began()) return false;
  auto run = [this](const std::string& sql, const char* description) {
    return runSql(sql.c_str(), description);
  };
  if (!tablePresent() &&
      !run(std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
               " ( 'ID' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'key' STRING NOT NULL, "
               "'value' BLOB NOT NULL, 'expires' INTEGER NOT NULL);",
           "create maps table")) {
    return false;
  }
  // A table of an earlier version gets the columns it lacks, filled for the rows it holds.
  std::set<std::string> columns;
  if (sqlite3_stmt* info = prepareSql("PRAGMA table_info(datalayer)", "table columns")) {
    while (step(info) == SQLITE_ROW) {
      columns.insert(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
    }
    sqlite3_finalize(info);
  }
  if (!columns.contains("path") &&
      !run("ALTER TABLE datalayer ADD COLUMN path BLOB", "add path column")) {
    return false;
  }
  if (!columns.contains("kept") &&
      !run("ALTER TABLE datalayer ADD COLUMN kept INTEGER", "add kept column")) {
    return false;
  }
  // Each row of an earlier version is a push of its own, in the order saved: evicted alone, as
  // it was.
  if (!columns.contains("push") &&
      !run("ALTER TABLE datalayer ADD COLUMN push INTEGER", "add push column")) {
    return false;
  }
  return run("UPDATE datalayer SET kept = kept_bytes(key, value) + ifnull(length(path), 0) "
             "WHERE kept IS NULL",
             "count kept bytes") &&
         run("CREATE INDEX IF NOT EXISTS datalayer_key ON datalayer (key)", "index keys") &&
         run("CREATE INDEX IF NOT EXISTS datalayer_expires ON datalayer (expires)",
             "index expiry") &&
         run("UPDATE datalayer SET push = ID WHERE push IS NULL", "number pushes") &&
         run("CREATE INDEX IF NOT EXISTS datalayer_push ON datalayer (push)", "index pushes") &&
         transaction.commit();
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

bool TAGDataLayerPersistentStoreImpl::runSql(const char* sql, const char* description) {
  sqlite3_stmt* stmt = prepareSql(sql, description);
  if (!stmt) return false;
  const bool done = step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return done;
}

bool TAGDataLayerPersistentStoreImpl::deleteEntriesOlderThan(std::int64_t millis) {
  sqlite3_stmt* stmt = statements_[kDeleteOlderThan];
  sqlite3_bind_int64(stmt, 1, millis);
  const bool deleted = step(stmt) == SQLITE_DONE;
  if (!deleted) {
    TAGLog::error(format("Error: Failed to delete older entries: %s", errorMessage()));
  }
  if (sqlite3_changes(database_) > 0) totals_.reset();
  sqlite3_reset(stmt);
  return deleted;
}

bool TAGDataLayerPersistentStoreImpl::countTotals() {
  if (totals_) return true;
  sqlite3_stmt* stored = statements_[kQueryStoredBytes];
  const bool counted = step(stored) == SQLITE_ROW;
  if (counted) {
    totals_ = Totals{static_cast<std::uint64_t>(sqlite3_column_int64(stored, 0)),
                     static_cast<std::uint64_t>(sqlite3_column_double(stored, 1))};
  } else {
    TAGLog::error(
        format("Error: Failed to retrieve number of entries from database: %s", errorMessage()));
  }
  sqlite3_reset(stored);
  return counted;
}

bool TAGDataLayerPersistentStoreImpl::makeRoom(std::int64_t kept) {
  if (!countTotals()) return false;
  Totals& stored = *totals_;
  if (stored.rows <= maxNumStoredItems_ && stored.bytes <= maximumBytes_) return true;
  // Whole pushes go, the oldest first, by rows as by bytes: a push kept is never cut.
  sqlite3_stmt* oldest = statements_[kQueryOldestPushes];
  sqlite3_bind_int64(oldest, 1, kept);
  Totals left = stored;
  std::optional<std::int64_t> lastGone;
  int stepped = SQLITE_ROW;
  while ((left.rows > maxNumStoredItems_ || left.bytes > maximumBytes_) &&
         (stepped = step(oldest)) == SQLITE_ROW) {
    lastGone = sqlite3_column_int64(oldest, 0);
    left.rows -= std::min(left.rows, static_cast<std::uint64_t>(sqlite3_column_int64(oldest, 1)));
    left.bytes -= std::min(left.bytes, static_cast<std::uint64_t>(sqlite3_column_double(oldest, 2)));
  }
  sqlite3_reset(oldest);
  if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) return false;
  TAGLog::info("DataLayer store full, deleting " + std::to_string(stored.rows - left.rows) +
               " entries to make room.");
  if (!lastGone) return true;
  // The keys that go, for the line.
  std::vector<std::string> keys;
  if (sqlite3_stmt* names = prepareSql(
          "SELECT DISTINCT key FROM datalayer WHERE push <= ? ORDER BY key", "keys of pushes")) {
    sqlite3_bind_int64(names, 1, *lastGone);
    while (step(names) == SQLITE_ROW) keys.emplace_back(columnBytes(names, 0));
    sqlite3_finalize(names);
  }
  sqlite3_stmt* drop = prepareSql("DELETE FROM datalayer WHERE push <= ?", "delete old Entries");
  if (!drop) return false;
  sqlite3_bind_int64(drop, 1, *lastGone);
  const bool deleted = step(drop) == SQLITE_DONE;
  sqlite3_finalize(drop);
  if (!deleted) {
    totals_.reset();
    TAGLog::error(format("Error: Failed to delete entries from database: %s", errorMessage()));
    return false;
  }
  *totals_ = left;
  evictionLine_ = "Dropped the data layer's lasting values of " + joined(keys) +
                  " before their lifetime: Library/" + databaseName_ + " keeps at most " +
                  std::to_string(maxNumStoredItems_) + " rows and " +
                  std::to_string(maximumBytes_) + " bytes, and newer pushes took their room";
  return true;
}

bool TAGDataLayerPersistentStoreImpl::deleteEntries(const std::vector<std::int64_t>& ids) {
  // In slices, so that no statement passes SQLite's limit on parameters.
  constexpr std::size_t kSlice = 500;
  for (std::size_t start = 0; start < ids.size(); start += kSlice) {
    std::size_t n = std::min(kSlice, ids.size() - start);
    std::string questionMarks = "?";
    for (std::size_t i = 1; i < n; ++i) questionMarks += ", ?";
    sqlite3_stmt* stmt =
        prepareSql(std::string("DELETE from ") + kTable + " WHERE ID IN (" + questionMarks + ");",
                   "delete old Entries");
    if (!stmt) {
      totals_.reset();
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      sqlite3_bind_int64(stmt, static_cast<int>(i + 1), ids[start + i]);
    }
    const bool deleted = step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    if (!deleted) {
      totals_.reset();
      TAGLog::error(format("Error: Failed to delete entries from database: %s", errorMessage()));
      return false;
    }
  }
  return true;
}

bool TAGDataLayerPersistentStoreImpl::writeEntryToDatabase(const Pending& entry,
                                                           std::int64_t expireTime, std::int64_t id,
                                                           std::uint64_t replacedKept) {
  sqlite3_stmt* stmt = statements_[id ? kUpdateEntry : kInsertAnEntry];
  const std::uint64_t kept = keptOf(entry.row.key, entry.row.serialized, entry.path);
  bindBytes(stmt, 1, entry.row.key);
  bindBytes(stmt, 2, entry.row.serialized);
  sqlite3_bind_int64(stmt, 3, expireTime);
  if (entry.path.empty()) {
    sqlite3_bind_null(stmt, 4);
  } else {
    bindBytes(stmt, 4, entry.path);
  }
  sqlite3_bind_int64(stmt, 5,
                     static_cast<sqlite3_int64>(
                         std::min<std::uint64_t>(kept, std::numeric_limits<sqlite3_int64>::max())));
  sqlite3_bind_int64(stmt, 6, entry.push);
  if (id) sqlite3_bind_int64(stmt, 7, id);
  const bool written = step(stmt) == SQLITE_DONE;
  if (!written) {
    TAGLog::error(format("Failed to insert data: %s", errorMessage()));
  } else if (totals_) {
    totals_->rows += id ? 0 : 1;
    totals_->bytes = saturatingAdd(totals_->bytes - std::min(totals_->bytes, replacedKept), kept);
  }
  sqlite3_reset(stmt);
  return written;
}

bool TAGDataLayerPersistentStoreImpl::loadSerialized(
    Loaded& loaded, std::vector<std::pair<TAGKeyAndSerialized, std::string>>& entries) {
  // Newest first, so that what passes the store's limits is its oldest: those rows are dropped,
  // as a save would have made room, and a row that alone passes them is dropped by itself. The
  // rows' stored bytes first (never more than their replay costs), then what replaying each
  // costs, so that no row past the limit is ever read. Expired rows are passed over. One read
  // transaction: the file is only read.
  const std::uint64_t rowLimit = replayedRows();
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t>& dropped = loaded.dropped;
  std::size_t oldestDropped = 0;
  auto pick = [&](std::int64_t id, std::uint64_t size, std::string_view key, std::uint64_t& total,
                  bool& full, std::size_t kept) {
    if (full) {
      dropped.push_back(id);
      ++oldestDropped;
      return false;
    }
    if (size > maximumBytes_) {
      TAGLog::error("Dropped the saved data-layer value of " + std::string(key) +
                    ": replaying it would cost " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(maximumBytes_) + " its store holds");
      dropped.push_back(id);
      return false;
    }
    if (size > maximumBytes_ - total || kept == rowLimit) {
      full = true;
      dropped.push_back(id);
      ++oldestDropped;
      return false;
    }
    total += size;
    return true;
  };
  Transaction transaction(*this, "BEGIN");
  if (!transaction.began()) return false;
  {
    std::uint64_t total = 0;
    bool full = false;
    sqlite3_stmt* sizes = statements_[kQueryEntrySizes];
    int stepped = SQLITE_ROW;
    while ((stepped = step(sizes)) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(sizes, 0);
      if (sqlite3_column_int64(sizes, 3) <= loaded.now) {
        loaded.expired = true;
        continue;
      }
      const auto size = static_cast<std::uint64_t>(sqlite3_column_int64(sizes, 1));
      if (pick(id, size, columnBytes(sizes, 2), total, full, ids.size())) ids.push_back(id);
    }
    sqlite3_reset(sizes);
    if (stepped != SQLITE_DONE) return false;
  }
  {
    std::uint64_t total = 0;
    bool full = false;
    sqlite3_stmt* stmt = statements_[kQueryEntry];
    for (std::int64_t id : ids) {
      if (full) {
        pick(id, 0, {}, total, full, entries.size());
        continue;
      }
      sqlite3_bind_int64(stmt, 1, id);
      const int stepped = step(stmt);
      if (stepped == SQLITE_ROW) {
        TAGKeyAndSerialized entry{std::string(columnBytes(stmt, 0)),
                                  std::string(columnBytes(stmt, 1))};
        std::string path(columnBytes(stmt, 2));
        if (pick(id, keptOf(entry.key, entry.serialized, path), entry.key, total, full,
                 entries.size())) {
          entries.emplace_back(std::move(entry), std::move(path));
        }
      }
      sqlite3_reset(stmt);
      if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) return false;
    }
  }
  if (!transaction.commit()) return false;
  if (oldestDropped > 0) {
    TAGLog::warning("The data layer's store held more than the " + std::to_string(maximumBytes_) +
                    " bytes it replays: dropped its " + std::to_string(oldestDropped) +
                    " oldest rows");
  }
  std::reverse(entries.begin(), entries.end());
  return true;
}
