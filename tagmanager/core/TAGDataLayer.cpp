#include "tagmanager/core/TAGDataLayer.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Limits.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

// The key's "."-separated parts, or nothing when it has more than `maximumParts`.
std::optional<std::vector<std::string_view>> splitKey(std::string_view key,
                                                      std::uint64_t maximumParts) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    if (parts.size() == maximumParts) return std::nullopt;
    const std::size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// How much of a refused key its log line shows.
constexpr std::size_t kLoggedKeyBytes = 64;

void refuseKey(std::string_view key, std::uint64_t maximumParts) {
  TAGLog::error("Refused a data layer key of more than " + std::to_string(maximumParts) +
                " parts: " + std::string(key.substr(0, kLoggedKeyBytes)) + "...");
}

TAGObjectPtr stringKey(std::string_view key) { return TAGString::make(std::string(key)); }

}  // namespace

std::uint32_t TAGKeyValue::hash() const {
  auto keyHash = static_cast<std::uint32_t>(std::hash<std::string>()(key));
  auto valueHash = static_cast<std::uint32_t>(value ? value->hash() : 0);
  return 31u * keyHash + 7u * valueHash;
}

std::string TAGKeyValue::description() const {
  return "TAGKeyValue(" + key + ", " + (value ? value->description() : "(null)") + ")";
}

// One position of the model: a plain object, or a map or list that the merge made and owns.
struct TAGDataLayer::Node {
  enum class Kind { Leaf, Map, List };
  Kind kind = Kind::Leaf;
  TAGObjectPtr leaf;
  // Map: keys in insertion order, their nodes, and an index by key content.
  std::vector<TAGObjectPtr> keys;
  std::vector<Node> children;
  std::unordered_map<TAGObjectPtr, std::size_t, TAGObjectContentHash, TAGObjectContentEqual> index;

  static Node of(TAGObjectPtr object) {
    Node node;
    node.leaf = std::move(object);
    return node;
  }
  static Node container(Kind kind) {
    Node node;
    node.kind = kind;
    return node;
  }

  const Node* child(const TAGObjectPtr& key) const {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &children[it->second];
  }
  Node& childOrInsert(const TAGObjectPtr& key) {
    auto [it, added] = index.emplace(key, children.size());
    if (added) {
      keys.push_back(key);
      children.push_back(of(TAGNull::null()));
    }
    return children[it->second];
  }

  // Replaces this position with the value, or merges the value into it.
  void merge(const TAGObjectPtr& value) {
    if (const auto* list = value->as<TAGList>()) {
      if (kind != Kind::List) *this = container(Kind::List);
      mergeList(*list);
    } else if (const auto* map = value->as<TAGMap>()) {
      if (kind != Kind::Map) *this = container(Kind::Map);
      for (const auto& [key, item] : map->entries()) childOrInsert(key).merge(item);
    } else {
      *this = of(value);
    }
  }

  void mergeList(const TAGList& list) {
    while (children.size() < list.size()) children.push_back(of(TAGNull::null()));
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list.items()[i] != absentMarker()) children[i].merge(list.items()[i]);
    }
  }

  TAGObjectPtr snapshot() const {
    switch (kind) {
      case Kind::Leaf:
        return leaf;
      case Kind::List: {
        std::vector<TAGObjectPtr> items;
        items.reserve(children.size());
        for (const auto& child : children) items.push_back(child.snapshot());
        return TAGList::make(std::move(items));
      }
      case Kind::Map: {
        std::vector<TAGMap::Entry> entries;
        entries.reserve(children.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
          entries.emplace_back(keys[i], children[i].snapshot());
        }
        return TAGMap::make(std::move(entries));
      }
    }
    return leaf;
  }
};

// Hands the store's answer to the data layer, which it keeps alive until then.
class TAGDataLayer::Callback : public TAGDataLayerPersistentStoreCallback {
 public:
  explicit Callback(std::shared_ptr<TAGDataLayer> dataLayer) : dataLayer_(std::move(dataLayer)) {}
  void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) override {
    if (auto dataLayer = std::exchange(dataLayer_, nullptr)) {
      dataLayer->onKeyValuesLoaded(std::move(keyValues));
    }
  }

 private:
  std::shared_ptr<TAGDataLayer> dataLayer_;
};

std::shared_ptr<TAGDataLayer> TAGDataLayer::dataLayerWithPersistentStore(
    std::shared_ptr<TAGDataLayerPersistentStore> store) {
  if (!store) store = std::make_shared<TAGNoopDataLayerPersistentStore>();
  auto dataLayer = std::make_shared<TAGDataLayer>(Private{}, std::move(store));
  dataLayer->loadSavedMaps();
  return dataLayer;
}

std::shared_ptr<TAGDataLayer> TAGDataLayer::dataLayer() {
  return dataLayerWithPersistentStore(std::make_shared<TAGNoopDataLayerPersistentStore>());
}

TAGDataLayer::TAGDataLayer(Private, std::shared_ptr<TAGDataLayerPersistentStore> store)
    : store_(std::move(store)), model_(std::make_unique<Node>(Node::container(Node::Kind::Map))) {}

TAGDataLayer::~TAGDataLayer() = default;

const TAGObjectPtr& TAGDataLayer::absentMarker() {
  static const TAGObjectPtr marker = std::make_shared<const TAGOther>(platform::Value());
  return marker;
}

void TAGDataLayer::loadSavedMaps() {
  store_->loadSaved(std::make_shared<Callback>(shared_from_this()));
}

void TAGDataLayer::onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) {
  // A listener that pushes while the entries are replayed does so on this thread, which must not
  // wait for the flag it is about to set.
  loadingThread_.store(std::this_thread::get_id());
  // Ready however the replay ends (an exception from a listener too): a push or lookup waiting
  // for it never waits for ever.
  struct Ready {
    TAGDataLayer& layer;
    ~Ready() {
      {
        std::lock_guard lock(layer.loadingMutex_);
        layer.loaded_.store(true);
        layer.loadingThread_.store(std::thread::id());
      }
      layer.loadingCondition_.notify_all();
    }
  } ready{*this};
  // Each entry is replayed under a budget of its own, as large as the store's limit (counted the
  // way the store counts it) or a container's work, whichever is more: an entry the store keeps
  // always fits, and one that still does not is dropped alone, never the ones after it.
  TAGBudget::Limits limits = TAGBudget::limits();
  limits.bytes = std::max<std::uint64_t>(limits.bytes, store_->maximumBytes());
  for (auto& entry : keyValues) {
    TAGBudget budget(limits);
    TAGBudget::Scope scope(budget);
    try {
      const auto* keyPath = entry.keyPath ? entry.keyPath->as<TAGList>() : nullptr;
      if (auto update = keyPath ? expandPath(*keyPath, std::move(entry.value))
                                : expandKey(entry.key, std::move(entry.value))) {
        // Saved already: a replayed lifetime beside other values is not saved again.
        pushWithoutWaitingForSaved(update, false);
      }
    } catch (const platform::Exception& e) {
      if (e.name() != kListenerPushLoopException) throw;
      TAGLog::error(std::string("Dropped a saved entry of the data layer: ") + e.reason());
    }
    if (budget.exhausted()) {
      TAGLog::error("Dropped the saved data-layer value of " + entry.key +
                    ": replaying it would pass its budget (" + *budget.exhausted() + ")");
    }
  }
}

void TAGDataLayer::waitForSavedEntries() const {
  if (loaded_.load()) return;
  TAGLockOrder::willAcquire(TAGLockRank::Push);
  if (loadingThread_.load() != std::this_thread::get_id()) {
    std::unique_lock lock(loadingMutex_);
    loadingCondition_.wait(lock, [this] { return loaded_.load(); });
  }
}

std::unique_lock<TAGOrderedRecursiveMutex> TAGDataLayer::lockForPush() {
  waitForSavedEntries();
  return std::unique_lock(pushLock_);
}

void TAGDataLayer::push(const TAGMapPtr& update) {
  if (!update) return;
  waitForSavedEntries();
  pushWithoutWaitingForSaved(update);
}

bool TAGDataLayer::pushSafely(const TAGMapPtr& update) {
  try {
    push(update);
    return true;
  } catch (const platform::Exception& e) {
    if (e.name() != kListenerPushLoopException) throw;
    TAGLog::error(std::string("Dropped a push to the data layer: ") + e.reason());
    return false;
  }
}

void TAGDataLayer::pushValue(TAGObjectPtr value, std::string_view key) {
  push(expandKey(key, std::move(value)));
}

void TAGDataLayer::pushWithoutWaitingForSaved(const TAGMapPtr& update, bool save) {
  std::lock_guard lock(pushLock_);
  updateQueue_.push_front(update);
  struct Depth {
    int& depth;
    int before;
    ~Depth() { depth = before; }
  } depth{pushDepth_, pushDepth_};
  ++pushDepth_;
  if (depth.before == 0) processQueuedUpdates();
  if (save) savePersistentlyIfNeeded(update);
}

void TAGDataLayer::processQueuedUpdates() {
  int handled = 0;
  while (!updateQueue_.empty()) {
    TAGMapPtr update = std::move(updateQueue_.back());
    updateQueue_.pop_back();
    processUpdate(update);
    if (++handled > kMaxUpdatesPerDrain) {
      updateQueue_.clear();
      throw platform::Exception(kListenerPushLoopException, kListenerPushLoopReason);
    }
  }
}

bool TAGDataLayer::payForMerge(const TAGObject& value) {
  static_assert(sizeof(Node) + 2 * sizeof(TAGObjectPtr) + 32 <= kMergedObjectBytes);
  static_assert(kKeyPartBytes + kMergedObjectBytes <= kReplayedKeyPartBytes);
  // The app's own pushes run under no budget: nothing to walk for.
  if (!TAGBudget::current()) return true;
  {
    TAGBudget::Meter meter(kMergedObjectBytes);
    std::vector<const TAGObject*> pending{&value};
    while (!pending.empty()) {
      const TAGObject* object = pending.back();
      pending.pop_back();
      if (!meter.step()) return false;
      if (const auto* list = object->as<TAGList>()) {
        for (const auto& item : list->items()) pending.push_back(item.get());
      } else if (const auto* map = object->as<TAGMap>()) {
        for (const auto& [key, item] : map->entries()) pending.push_back(item.get());
      }
    }
  }
  return TAGBudget::charge(0);
}

void TAGDataLayer::processUpdate(const TAGMapPtr& update) {
  if (!payForMerge(*update)) {
    return TAGLog::error(
        "Dropped a push to the data layer: merging it would pass the budget of the work that "
        "pushed it");
  }
  std::vector<std::string> refused;
  const std::uint64_t maximumParts = platform::Limits::current().containers.keyParts;
  {
    std::lock_guard lock(modelMutex_);
    for (const auto& [key, value] : update->entries()) {
      // A text key is read in place, and kept as it is when it has one part.
      const auto* keyString = key->as<TAGString>();
      std::string described;
      if (!keyString) described = key->description();
      const std::string& text = keyString ? keyString->string() : described;
      auto parts = splitKey(text, maximumParts);
      if (!parts) {
        refused.push_back(text.substr(0, kLoggedKeyBytes));
        continue;
      }
      Node* node = model_.get();
      for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        Node& child = node->childOrInsert(stringKey((*parts)[i]));
        if (child.kind != Node::Kind::Map) child = Node::container(Node::Kind::Map);
        node = &child;
      }
      node->childOrInsert(parts->size() == 1 && keyString ? key : stringKey(parts->back()))
          .merge(value);
    }
    ++generation_;
  }
  for (const auto& key : refused) refuseKey(key, maximumParts);
  notifyListeners(update);
}

void TAGDataLayer::notifyListeners(const TAGMapPtr& update) {
  std::vector<std::shared_ptr<TAGDataLayerListener>> snapshot;
  {
    std::lock_guard lock(listenersMutex_);
    snapshot = listeners_;
  }
  for (const auto& listener : snapshot) listener->changed(update);
}

void TAGDataLayer::registerListener(std::shared_ptr<TAGDataLayerListener> listener) {
  if (!listener) return;
  std::lock_guard lock(listenersMutex_);
  for (const auto& l : listeners_) {
    if (l == listener) return;
  }
  listeners_.push_back(std::move(listener));
}

void TAGDataLayer::unregisterListener(const std::shared_ptr<TAGDataLayerListener>& listener) {
  std::lock_guard lock(listenersMutex_);
  std::erase(listeners_, listener);
}

TAGObjectPtr TAGDataLayer::get(std::string_view key) const {
  waitForSavedEntries();
  std::lock_guard lock(modelMutex_);
  // Part by part, as far as the model goes: a key of any length costs no more than the model's
  // depth.
  const Node* node = model_.get();
  for (std::size_t start = 0, dot = 0; dot != std::string_view::npos; start = dot + 1) {
    dot = key.find('.', start);
    const std::string_view part =
        key.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (node->kind != Node::Kind::Map) return nullptr;
    node = node->child(stringKey(part));
    if (!node) return nullptr;
    if (node->kind == Node::Kind::Leaf && node->leaf == TAGNull::null()) return TAGNull::null();
  }
  return node->snapshot();
}

void TAGDataLayer::clearPersistentKeysWithPrefix(const std::string& prefix) {
  pushSafely(expandKey(prefix, TAGNull::null()));
  store_->clearKeysWithPrefix(prefix);
}

TAGMapPtr TAGDataLayer::expandKey(std::string_view key, TAGObjectPtr value) {
  const std::uint64_t maximumParts = platform::Limits::current().containers.keyParts;
  auto parts = splitKey(key, maximumParts);
  if (!parts) {
    refuseKey(key, maximumParts);
    return nullptr;
  }
  if (!TAGBudget::charge(parts->size() * kKeyPartBytes)) return nullptr;
  TAGObjectPtr inner = std::move(value);
  for (auto it = parts->rbegin(); it != parts->rend(); ++it) {
    inner = TAGMap::make({{stringKey(*it), std::move(inner)}});
  }
  return std::static_pointer_cast<const TAGMap>(inner);
}

TAGMapPtr TAGDataLayer::expandPath(const TAGList& keys, TAGObjectPtr value) {
  const std::uint64_t maximumParts = platform::Limits::current().containers.keyParts;
  if (keys.size() == 0 || keys.size() > maximumParts) {
    refuseKey(keys.size() == 0 ? "" : keys.items()[0]->description(), maximumParts);
    return nullptr;
  }
  if (!TAGBudget::charge(keys.size() * kKeyPartBytes)) return nullptr;
  TAGObjectPtr inner = std::move(value);
  for (auto it = keys.items().rbegin(); it != keys.items().rend(); ++it) {
    inner = TAGMap::make({{*it, std::move(inner)}});
  }
  return std::static_pointer_cast<const TAGMap>(inner);
}

TAGObjectPtr TAGDataLayer::composedValue(const TAGObjectPtr& first, const TAGObjectPtr& second) {
  if (!first || !second) return nullptr;
  if (const auto* list = second->as<TAGList>()) {
    const auto* held = first->as<TAGList>();
    if (!held) return nullptr;
    std::vector<TAGObjectPtr> items = held->items();
    for (std::size_t i = 0; i < list->size(); ++i) {
      const TAGObjectPtr& item = list->items()[i];
      if (i >= items.size()) {
        items.push_back(item);
      } else if (item != absentMarker()) {
        if (!(items[i] = composedValue(items[i], item))) return nullptr;
      }
    }
    return TAGList::make(std::move(items));
  }
  if (const auto* map = second->as<TAGMap>()) {
    const auto* held = first->as<TAGMap>();
    if (!held) return nullptr;
    std::vector<TAGMap::Entry> entries = held->entries();
    // Keys found by content, so that large maps cost no more than their entries.
    std::unordered_map<TAGObjectPtr, std::size_t, TAGObjectContentHash, TAGObjectContentEqual>
        index;
    for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
    for (const auto& [key, item] : map->entries()) {
      auto [known, added] = index.emplace(key, entries.size());
      if (added) {
        entries.emplace_back(key, item);
      } else if (!(entries[known->second].second =
                       composedValue(entries[known->second].second, item))) {
        return nullptr;
      }
    }
    return TAGMap::make(std::move(entries));
  }
  return second;
}

bool TAGDataLayer::makesRedundant(const TAGObjectPtr& later, const TAGObjectPtr& earlier) {
  if (!later || !earlier) return false;
  if (const auto* list = later->as<TAGList>()) {
    // Position by position, and no longer: a longer list would leave its tail.
    const auto* held = earlier->as<TAGList>();
    if (!held || held->size() > list->size()) return false;
    for (std::size_t i = 0; i < held->size(); ++i) {
      const TAGObjectPtr& before = held->items()[i];
      if (before == absentMarker()) continue;
      if (list->items()[i] == absentMarker() || !makesRedundant(list->items()[i], before)) {
        return false;
      }
    }
    return true;
  }
  if (const auto* map = later->as<TAGMap>()) {
    // Its keys the first of the later map's, in the same order: the merged map's key order is the
    // same with or without it.
    const auto* held = earlier->as<TAGMap>();
    if (!held || held->entries().size() > map->entries().size()) return false;
    for (std::size_t i = 0; i < held->entries().size(); ++i) {
      const auto& [key, value] = held->entries()[i];
      if (!TAGObject::isEqual(key, map->entries()[i].first) ||
          !makesRedundant(map->entries()[i].second, value)) {
        return false;
      }
    }
    return true;
  }
  return true;
}

TAGObjectPtr TAGDataLayer::mergedValues(const std::vector<TAGObjectPtr>& values) {
  if (values.empty()) return nullptr;
  Node node = Node::of(TAGNull::null());
  for (const auto& value : values) node.merge(value);
  return node.snapshot();
}

// Lifetimes.

std::optional<std::uint64_t> TAGDataLayer::parseLifetime(std::string_view text) {
  // The whole text must read: digits, optional white space, an optional unit of s, m, h or d.
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  std::size_t digitsEnd = i;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  char unit = 0;
  if (i < text.size() && std::string_view("smhd").find(text[i]) != std::string_view::npos) {
    unit = text[i++];
  }
  if (digitsEnd == 0 || i != text.size()) {
    TAGLog::info("unknown lifetime: " + std::string(text));
    return std::nullopt;
  }
  auto number = TAGTypes::numberWithString(text.substr(0, digitsEnd));
  if (!number) {
    TAGLog::warning("illegal number in lifetime value: " + std::string(text));
    return std::nullopt;
  }
  std::int64_t n = number->int64Value();
  if (n <= 0) {
    TAGLog::warning("non-positive lifetime: " + std::string(text));
    return std::nullopt;
  }
  std::int64_t factor = 1;
  switch (unit) {
    case 's':
      factor = 1000;
      break;
    case 'm':
      factor = 60'000;
      break;
    case 'h':
      factor = 3'600'000;
      break;
    case 'd':
      factor = 86'400'000;
      break;
    default:
      break;
  }
  // Beyond the 64-bit range the lifetime is as long as it can be.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::uint64_t>(n > kMax / factor ? kMax : n * factor);
}

namespace {

// The keys that lead to a value: the top-level key's parts, then the keys of the maps below it,
// and whether any of those is one that its dotted text would not give back (a number, a text with
// a ".").
struct KeyPath {
  std::vector<TAGObjectPtr> parts;
  bool needed = false;
};

// `prefix` is null at the top level.
// The lifetime left out, and where it stood among the entries.
struct LeftOut {
  std::size_t at = 0;
  std::optional<TAGKeyValue> lifetime;
};

void flattenInto(const TAGMap& map, const std::string* prefix, KeyPath& keys,
                 std::vector<TAGKeyValue>& out, LeftOut& leftOut) {
  for (const auto& [key, value] : map.entries()) {
    const std::string text = key->description();
    std::string path = prefix ? *prefix + "." + text : text;
    const std::size_t partsBefore = keys.parts.size();
    const bool neededBefore = keys.needed;
    if (prefix) {
      keys.parts.push_back(key);
      keys.needed = keys.needed || !key->as<TAGString>() || text.find('.') != std::string::npos;
    } else {
      for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        keys.parts.push_back(stringKey(
            std::string_view(text).substr(start, dot == std::string::npos ? dot : dot - start)));
        if (dot == std::string::npos) break;
        start = dot + 1;
      }
    }
    // A map is walked into; an empty one is kept as it is, as it makes what it is pushed over a
    // map.
    if (const auto* nested = value->as<TAGMap>(); nested && !nested->entries().empty()) {
      flattenInto(*nested, &path, keys, out, leftOut);
    } else if (path != "tm.lifetime") {
      out.push_back({std::move(path), value, keys.needed ? TAGList::make(keys.parts) : nullptr});
    } else if (prefix && !leftOut.lifetime) {
      leftOut = {out.size(), TAGKeyValue{std::move(path), value}};
    }
    keys.parts.resize(partsBefore);
    keys.needed = neededBefore;
  }
}

}  // namespace

std::vector<TAGKeyValue> TAGDataLayer::flattenMap(const TAGMapPtr& map) {
  std::vector<TAGKeyValue> out;
  KeyPath keys;
  LeftOut leftOut;
  if (map) flattenInto(*map, nullptr, keys, out, leftOut);
  // Beside other values under "tm" the lifetime is kept too, in its place: the model holds them
  // together, and so does the replay.
  const bool besideOthers = std::any_of(out.begin(), out.end(), [](const TAGKeyValue& e) {
    return e.key == "tm" || e.key.starts_with("tm.");
  });
  if (leftOut.lifetime && besideOthers) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(leftOut.at), *leftOut.lifetime);
  }
  return out;
}

void TAGDataLayer::savePersistentlyIfNeeded(const TAGMapPtr& update) {
  const auto* tm = update->objectForKey("tm").get();
  const auto* tmMap = tm ? tm->as<TAGMap>() : nullptr;
  TAGObjectPtr lifetime = tmMap ? tmMap->objectForKey("lifetime") : nullptr;
  if (!lifetime) return;
  auto millis = parseLifetime(lifetime->description());
  if (!millis) return;
  // Paid at the size it is kept, before any of it is built: every dotted key in full and every
  // value as the store writes it, however much of it is shared in memory. A value larger than the
  // store is refused by the store alone, and those beside it are kept.
  const std::size_t kept = store_->keptBytes(*update);
  if (!TAGBudget::charge(kept)) {
    const TAGBudget* budget = TAGBudget::current();
    return TAGLog::error(
        "Not saved: the data layer's lasting values pushed would keep " + std::to_string(kept) +
        (budget->stopped() ? " bytes, and the work that pushed them was stopped ("
                           : " bytes, over the budget of the work that pushed them (") +
        budget->exhausted().value_or("") + ")");
  }
  store_->saveKeyValues(flattenMap(update), *millis);
}
