/*
 * Turns experiment supplementals into changes of a data layer. The full run clears keys, pushes
 * maps and then sets random values, so each step works on what the one before left behind; a trial
 * does just the pushing, and the cost is counted from the same entries without touching a data
 * layer. The random step reads the current value of a key, keeps it or draws a new one, clears the
 * key and pushes the result, with a lifetime where one is given. Draws share one process-wide
 * source and one engine, both behind a single mutex.
 */
#include "tagmanager/core/TAGExperimentMacroHelper.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "platform/foundation/Limits.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

std::mutex& randomMutex() {
  // Guards the installed random source.
  static std::mutex mutex;
  return mutex;
}

// Empty until a source is installed; draw() and setRandomSource() use the reference only while
// they hold randomMutex().
TAGExperimentMacroHelper::RandomSource& installedSource() {
  static TAGExperimentMacroHelper::RandomSource source;
  return source;
}

// The lock stays held while the installed source runs, so a source must not call setRandomSource()
// or draw again. An installed source is asked even for a bound of 0.
std::uint32_t draw(std::uint32_t upperBound) {
  std::lock_guard lock(randomMutex());
  if (installedSource()) return installedSource()(upperBound);
  // Must come before the distribution, where upperBound - 1 would wrap to the largest 32-bit
  // number.
  if (upperBound == 0) return 0;
  static std::mt19937 engine{std::random_device{}()};
  // The distribution includes both its ends, hence the - 1: a bound of 3 gives 0, 1 or 2. The
  // engine is shared by the threads that draw and relies on the lock above.
  return std::uniform_int_distribution<std::uint32_t>(0, upperBound - 1)(engine);
}

// The map pushed for a random key: the key's nested maps holding the value, and, for a positive
// lifetime, "tm" -> "lifetime" beside them.
TAGMapPtr randomValueMap(const std::string& key, TAGObjectPtr value, std::int64_t lifetime) {
  TAGMapPtr expanded = TAGDataLayer::expandKey(key, std::move(value));
  // Without a positive lifetime no "tm" entry is added, so 0 and negative values push the expanded
  // key alone.
  if (!expanded || lifetime <= 0) return expanded;
  auto lifetimeEntry = TAGMap::Entry{TAGString::make("lifetime"), TAGNumber::withInt64(lifetime)};
  TAGObjectPtr tm = expanded->objectForKey("tm");
  if (!tm) {
    // The lifetime goes into a new map made from a copy of the entries; the expanded map itself is
    // left as it is.
    std::vector<TAGMap::Entry> entries = expanded->entries();
    entries.emplace_back(TAGString::make("tm"), TAGMap::make({lifetimeEntry}));
    return TAGMap::make(std::move(entries));
  }
  const auto* tmMap = tm->as<TAGMap>();
  // Happens when the key is "tm" itself: the random value stands where the lifetime's map would
  // go, so the value is kept and the lifetime dropped.
  if (!tmMap) {
    TAGLog::warning("AnlExperimentRandom: tm not a map");
    return expanded;
  }
  std::vector<TAGMap::Entry> tmEntries = tmMap->entries();
  tmEntries.push_back(std::move(lifetimeEntry));  // replaces an earlier "lifetime" in place
  std::vector<TAGMap::Entry> entries = expanded->entries();
  for (auto& [entryKey, entryValue] : entries) {
    // Finds the entry by the identity of the object looked up above. For the key "tm.variant" this
    // keeps "variant" and puts "lifetime" beside it.
    if (entryValue == tm) entryValue = TAGMap::make(std::move(tmEntries));
  }
  return TAGMap::make(std::move(entries));
}

}  // namespace

void TAGExperimentMacroHelper::setRandomSource(RandomSource source) {
  std::lock_guard lock(randomMutex());
  installedSource() = std::move(source);
}

namespace {

// The name must begin with exactly this prefix, case and colon included, though nothing need
// follow the colon. A matching name without the experiment message is passed over with no warning.
bool isExperiment(const TAGPSupplemental& supplemental) {
  return supplemental.name().starts_with("anlExperiment:") &&
         supplemental.has_experiment_supplemental();
}

}  // namespace

// Adds up sizes and counts without applying anything. A supplemental that is no experiment pays
// just for its serialized bytes.
std::size_t TAGExperimentMacroHelper::cost(
    const google::protobuf::RepeatedPtrField<TAGPSupplemental>& supplementals) {
  std::size_t total = 0;
  const std::uint64_t maximumParts = platform::Limits::current().containers.keyParts;
  for (const auto& supplemental : supplementals) {
    total += supplemental.ByteSizeLong();
    if (!isExperiment(supplemental)) continue;
    const auto& experiment = supplemental.experiment_supplemental();
    // A random entry counts twice because setRandomValues() first clears its key and then pushes
    // the new value.
    const auto pushes = static_cast<std::size_t>(experiment.value_to_clear_size()) +
                        static_cast<std::size_t>(experiment.value_to_push_size()) +
                        2 * static_cast<std::size_t>(experiment.experiment_random_size());
    total += kPushBytes * pushes;
    for (const auto& value : experiment.value_to_push())
      total += TAGSharedValue::sizeOf(value).held;
    // Each key set or cleared is expanded, a map a part, twice for a random key.
    auto keyCost = [maximumParts](std::string_view key) {
      // One more part than there are dots: "a.b.c" has 3, and an empty key still counts as 1.
      const auto parts = static_cast<std::uint64_t>(std::count(key.begin(), key.end(), '.')) + 1;
      // The cap keeps a key made of many dots from being charged for more parts than the
      // platform's limit.
      return std::min(parts, maximumParts) * TAGDataLayer::kKeyPartBytes;
    };
    for (const auto& random : experiment.experiment_random()) total += 2 * keyCost(random.key());
    for (const auto& value : experiment.value_to_clear()) {
      // Only string values have their dots counted; a value of another type pays for its push and
      // its message bytes.
      if (value.type() == TAGPValue::String) total += keyCost(value.string());
    }
  }
  return total;
}

void TAGExperimentMacroHelper::pushValuesForTrial(
    TAGDataLayer& dataLayer,
    const google::protobuf::RepeatedPtrField<TAGPSupplemental>& supplementals) {
  for (const auto& supplemental : supplementals) {
    if (isExperiment(supplemental)) pushValues(dataLayer, supplemental.experiment_supplemental());
  }
}

// Looks for the experiment message but not at the name, which is left to the caller. Clearing
// comes first so that it cannot wipe what this supplemental pushes, and random values come last so
// that a number just pushed can be retained.
void TAGExperimentMacroHelper::handleExperimentSupplemental(TAGDataLayer& dataLayer,
                                                            const TAGPSupplemental& supplemental) {
  if (!supplemental.has_experiment_supplemental()) {
    TAGLog::warning("supplemental missing experimentSupplemental");
    return;
  }
  const auto& experiment = supplemental.experiment_supplemental();
  clearKeys(dataLayer, experiment);
  pushValues(dataLayer, experiment);
  setRandomValues(dataLayer, experiment);
}

void TAGExperimentMacroHelper::clearKeys(TAGDataLayer& dataLayer,
                                         const TAGPAnlExperimentSupplemental& experiment) {
  for (const auto& value : experiment.value_to_clear()) {
    // The value is turned into text first, so the integer 5 clears the key "5".
    dataLayer.clearPersistentKeysWithPrefix(TAGTypes::valueToString(&value)->string());
  }
}

void TAGExperimentMacroHelper::pushValues(TAGDataLayer& dataLayer,
                                          const TAGPAnlExperimentSupplemental& experiment) {
  for (const auto& value : experiment.value_to_push()) {
    if (auto map = valueToMap(value)) dataLayer.pushSafely(map);
  }
}

TAGMapPtr TAGExperimentMacroHelper::valueToMap(const TAGPValue& value) {
  TAGObjectPtr object = TAGTypes::valueToObject(&value);
  // A null object also fails this cast, which is why the warning below checks for it before asking
  // for a description.
  if (auto map = std::dynamic_pointer_cast<const TAGMap>(object)) return map;
  TAGLog::warning("value: " + (object ? object->description() : std::string("(null)")) +
                  " is not a map value, ignored.");
  return nullptr;
}

void TAGExperimentMacroHelper::setRandomValues(TAGDataLayer& dataLayer,
                                               const TAGPAnlExperimentSupplemental& experiment) {
  for (const auto& random : experiment.experiment_random()) {
    if (!random.has_key()) {
      TAGLog::warning("AnlExperimentRandom: No key");
      continue;
    }
    TAGObjectPtr existing = dataLayer.get(random.key());
    const auto* number = existing ? existing->as<TAGNumber>() : nullptr;
    TAGObjectPtr value;
    // Both ends count as in range here, so with 0 to 3 an existing 3 is retained, although a draw
    // gives at most 2. When max is below min no number can pass, and the entry reaches the range
    // check below.
    if (random.retain_original_value() && number && number->int64Value() >= random.min_random() &&
        number->int64Value() <= random.max_random()) {
      value = existing;
    } else if (random.max_random() < random.min_random()) {
      TAGLog::warning("AnlExperimentRandom: random range invalid");
      continue;
    } else {
      // The span taken as an unsigned 32-bit number, as the draw's bound.
      auto bound = static_cast<std::uint32_t>(static_cast<std::uint64_t>(random.max_random()) -
                                              static_cast<std::uint64_t>(random.min_random()));
      // Unsigned arithmetic lets a negative minimum wrap and come back: -5 with a draw of 2 ends
      // as -3. Equal ends give a bound of 0 and so the minimum itself, and a span of 0x100000005
      // leaves a bound of 5.
      auto drawn = static_cast<std::uint64_t>(random.min_random()) + draw(bound);
      value = TAGNumber::withInt64(static_cast<std::int64_t>(drawn));
    }
    // Comes after the value is settled, since clearing would remove the number to be retained;
    // skipped entries never get here and leave the key alone. A retained value is cleared and
    // pushed again too, which stores it with the lifetime given now.
    dataLayer.clearPersistentKeysWithPrefix(random.key());
    dataLayer.pushSafely(randomValueMap(random.key(), value, random.lifetime_in_milliseconds()));
  }
}
