/*
 * Stores a tracker's parameters and builds the dictionary that is sent. A lookup tries the stored
 * parameters first, then values computed from the device, the client id store and the screen
 * counter. Computing waits until a value is asked for, so a queued copy reports the state at the
 * moment its dictionary is built. Copies have parameters of their own but share the store with
 * their source.
 */
#include "analytics/ANLTrackerModel.h"

#include <mutex>
#include <random>

#include "analytics/ANLHitKeys.h"
#include "analytics/ANLHitUtil.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLMemoryClientIdStore.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Clock.h"

using platform::Value;
using platform::ValueMap;

namespace {

// One engine serves the whole process, seeded once. The lock is needed because std::mt19937 may
// not be used from several threads at once.
std::uint32_t random32() {
  // Guards the engine.
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard lock(mutex);
  return static_cast<std::uint32_t>(engine());
}

// The counter sent as "&a": a random start in [1, 2^31 - 2], shared by every tracker.
std::atomic<std::int32_t>& screenCounterValue() {
  // The remainder is at most 2'147'483'645, so adding 1 still fits a signed 32-bit value and the
  // start is never 0.
  static std::atomic<std::int32_t> counter{
      static_cast<std::int32_t>(1 + random32() % 2'147'483'646u)};
  return counter;
}

// Joins two 32-bit draws into a 64-bit start. The type is unsigned, so the count wraps to 0 after
// its largest value.
std::atomic<std::uint64_t>& cacheBusterValue() {
  static std::atomic<std::uint64_t> value{(std::uint64_t{random32()} << 32) | random32()};
  return value;
}

void logMissingAdIdProviderOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ANLLogVerbose("idfa class missing, won't collect idfa"); });
}

}  // namespace

// The defaults are copied in as the model's own parameters, so setValue can replace them. Other
// methods use the store without a check, so it must not be null once construction ends.
ANLTrackerModel::ANLTrackerModel(std::shared_ptr<ANLClientIdStore> dataStore)
    : parameters_(defaultParameters()), dataStore_(std::move(dataStore)) {
  if (!dataStore_) {
    ANLLogWarning("nil dataStore, new dataStore instance being created for testing.");
    dataStore_ = std::make_shared<ANLMemoryClientIdStore>();
  }
  logMissingAdIdProviderOnce();
}

const ValueMap& ANLTrackerModel::defaultParameters() {
  // Built once per process: later changes to the bundle's values are not seen. The app name falls
  // back to the bundle identifier, and a name, version or identifier that is absent leaves its key
  // out.
  static const ValueMap defaults = [] {
    ValueMap values;
    auto bundle = platform::Bundle::mainBundle();
    std::string identifier = bundle->bundleIdentifier();
    std::string name = bundle->objectForInfoDictionaryKey("CFBundleName").stringOr("");
    if (name.empty()) name = identifier;
    if (name.empty()) {
      ANLLogWarning("could not load application name or identifier.");
    } else {
      values.set(kANLAppName, name);
    }
    if (const Value& version = bundle->objectForInfoDictionaryKey("CFBundleShortVersionString");
        !version.isNull()) {
      values.set(kANLAppVersion, version);
    }
    if (!identifier.empty()) values.set(kANLAppId, identifier);
    values.set(kANLSdkVersionKey, kANLSdkVersion);
    return values;
  }();
  return defaults;
}

const ValueMap& ANLTrackerModel::forcedParameters() {
  static const ValueMap forced{{kANLProtocolVersion, "1"}, {kANLSdkBuild, "mi3.1.3"}};
  return forced;
}

const std::vector<std::string>& ANLTrackerModel::requiredParameters() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> required{kANLUserLanguage,  kANLDeviceModel,     kANLScreenResolution,
                                      kANLScreenCounter, kANLIdfaChangeCount, kANLClientId,
                                      kANLDataSource};
    // The default keys are required too, so a model whose parameters were replaced through
    // setParameters still sends them, with the null marker.
    for (const auto& [key, value] : defaultParameters()) required.push_back(key);
    return required;
  }();
  return keys;
}

// Keep these keys in step with requiredParameters(): a key computed only here would answer
// valueForKey but not reach the dictionary.
std::optional<Value> ANLTrackerModel::computedValue(std::string_view key) const {
  if (key == kANLUserLanguage) return Value(language());
  if (key == kANLDeviceModel) return Value(deviceModelVersion());
  if (key == kANLScreenResolution) return Value(screenResolution());
  if (key == kANLScreenCounter) return Value(adServingId());
  if (key == kANLIdfaChangeCount) return Value(crc());
  if (key == kANLClientId) return Value(clientId());
  if (key == kANLDataSource) return Value(dataSource());
  return std::nullopt;
}

std::optional<Value> ANLTrackerModel::valueForKey(std::string_view key) const {
  // A stored null is found here as well, so clearing a parameter also stops its computed value.
  if (const Value* own = parameters_.find(key)) return *own;
  return computedValue(key);
}

void ANLTrackerModel::setValue(Value value, const std::string& key) {
  parameters_.set(key, std::move(value));
}

ValueMap ANLTrackerModel::buildDictionary() {
  ValueMap result;
  for (const auto& key : requiredParameters()) {
    result.set(key, valueForKey(key).value_or(Value()));
  }
  // Adds the keys outside the required list, such as "&cd". The forced values follow, so a
  // caller's "&v" of "2" goes out as "1".
  for (const auto& [key, value] : parameters_) result.set(key, value);
  for (const auto& [key, value] : forcedParameters()) result.set(key, value);
  const Value* cid = result.find(kANLClientId);
  // A client id that is neither null nor a string, such as a number, is left as it is.
  if (!cid || cid->isNull() || (cid->string() && cid->string()->empty())) {
    result.set(kANLClientId, clientId());
  }
  // Set last, so it replaces a value the hit brought, and building the same model twice gives two
  // different values.
  result.set(kANLCacheBuster, cacheBuster());
  return result;
}

std::shared_ptr<ANLTrackerModel> ANLTrackerModel::copy() const {
  return std::make_shared<ANLTrackerModel>(*this);
}

std::shared_ptr<ANLTrackerModel> ANLTrackerModel::copyWithOverride(const ValueMap& hit) const {
  auto result = copy();
  // A null Value in the hit overrides too: it clears the parameter for this hit alone.
  for (const auto& [key, value] : hit) result->setValue(value, key);
  return result;
}

void ANLTrackerModel::willSendScreenView() {
  auto& counter = screenCounterValue();
  std::int32_t current = counter.load();
  std::int32_t next;
  // The step and the wrap must be one atomic change, or another thread could read a value past the
  // limit. A failed exchange reloads current, and next is worked out again: 7 gives 8,
  // 2'147'483'647 gives 1.
  do {
    next = current == INT32_MAX ? 1 : current + 1;
  } while (!counter.compare_exchange_weak(current, next));
}

std::int32_t ANLTrackerModel::screenCounter() { return screenCounterValue().load(); }

void ANLTrackerModel::setScreenCounter(std::int32_t value) { screenCounterValue().store(value); }

std::string ANLTrackerModel::language() const { return ANLHitUtil::systemLanguage(); }

std::string ANLTrackerModel::deviceModelVersion() const { return ANLHitUtil::deviceModelVersion(); }

std::string ANLTrackerModel::screenResolution() const {
  return ANLHitUtil::systemScreenResolution();
}

std::string ANLTrackerModel::clientId() const { return dataStore_->clientId(); }

std::string ANLTrackerModel::adServingId() const {
  // The cast keeps a minus sign out of the hit: a counter set to -1 would be sent as "4294967295".
  return std::to_string(static_cast<std::uint32_t>(screenCounter()));
}

std::string ANLTrackerModel::cacheBuster() {
  // fetch_add returns the value before the addition, so the random start is itself the first one
  // sent.
  return std::to_string(cacheBusterValue().fetch_add(1));
}

std::string ANLTrackerModel::crc() const {
  double now = platform::Clock::current()->now().timeIntervalSince1970();
  // Exactly 86'400 seconds does not restart the count; more does. Reading therefore can write to
  // the store, even from a const method or a plain lookup of the key. A timestamp in the future
  // leaves the count alone.
  if (now - dataStore_->lastChangeTimeStamp() > 86'400) {
    dataStore_->setLastChangeTimeStamp(now);
    dataStore_->setIdfaChangeCount(0);
  }
  return std::to_string(dataStore_->idfaChangeCount());
}
