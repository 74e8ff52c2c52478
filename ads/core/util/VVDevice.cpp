/*
 * Answers questions about the device from one process-wide cache. Facts that stay the same are
 * kept in optional slots filled by the first read, while changing figures carry the uptime of
 * their fetch and are fetched again once too old. Getters reach the cache through cache(), whose
 * first call runs resetCache() and then initializeAndCacheValues(), so the getters called by that
 * set-up come back into cache() before it has finished. The values come from the platform's device
 * facts and from VVPerformanceMetrics; the device class and the version checks are worked out here
 * from those.
 */
#include "ads/core/util/VVDevice.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Exception.h"

namespace {

constexpr double kBatteryAge = 180;
constexpr double kFreeMemoryAge = 60;
constexpr double kTotalMemoryAge = 180;
constexpr double kFreeDiskAge = 180;

// With no fetchedAt the value is only a default and must not be served. Assigning `{}` brings an
// entry back to that state, which is how clear() makes the next read fetch again.
template <class T>
struct Timed {
  T value{};
  std::optional<double> fetchedAt;  // uptime of the last main-thread fetch
};

// The process-wide cache. One lock guards every read, fetch and store; a fetch may read another
// fact (the device class reads the machine), so the lock is recursive.
struct Cache {
  std::recursive_mutex mutex;
  std::optional<std::string> machine;
  std::optional<std::string> architecture;
  std::optional<std::string> model;
  std::optional<std::string> systemName;
  std::optional<std::string> systemVersion;
  std::optional<bool> isPad;
  std::optional<bool> supportsCamera;
  std::optional<std::uint32_t> coreCount;
  std::optional<std::uint32_t> deviceModel;
  Timed<VVDeviceBatteryInfo> battery;
  Timed<std::uint64_t> freeMemory;
  Timed<std::uint64_t> totalMemory;
  Timed<std::uint64_t> freeDisk;

  void clear() {
    machine.reset();
    architecture.reset();
    model.reset();
    systemName.reset();
    systemVersion.reset();
    isPad.reset();
    supportsCamera.reset();
    coreCount.reset();
    deviceModel.reset();
    battery = {};
    freeMemory = {};
    totalMemory = {};
    freeDisk = {};
  }
};

// Allocated once and never deleted, so a thread still reading while the process exits does not
// meet a destroyed lock. It skips the set-up, which is what lets resetCache() run from inside it.
Cache& rawCache() {
  static auto* cache = new Cache;
  return *cache;
}

void requireMainThread() {
  if (!platform::RunLoop::isMainThread()) {
    throw platform::Exception("NSInternalInconsistencyException",
                              "This method must be called on the main thread");
  }
}

// Set only on the thread that runs the set-up. That thread must not enter call_once again on the
// same flag, as it would wait for itself; other threads still see false and block there until the
// set-up is done.
thread_local bool settingUp = false;

// The cache, set up on first use (the set-up's own reads come back here while it runs).
Cache& cache() {
  static std::once_flag setUp;
  if (!settingUp) {
    // When the set-up throws, as it does off the main thread, call_once leaves the flag unset, so
    // the next caller tries again.
    std::call_once(setUp, [] {
      settingUp = true;
      // Clears the mark on the exception path too; left set, it would make this thread skip the
      // set-up from then on.
      struct Done {
        ~Done() { settingUp = false; }
      } done;
      VVDevice::resetCache();
      VVDevice::initializeAndCacheValues();
    });
  }
  return rawCache();
}

// Reads a lasting fact through a pointer to its slot and returns a copy. The lock is held across
// the fetch, so two threads cannot both fill the slot, and a fetch that throws leaves it empty.
// With mainThreadOnly just the fetch is tied to the main thread; a filled slot is answered on any
// thread.
template <class T, class Fetch>
T cached(std::optional<T> Cache::*slot, Fetch fetch, bool mainThreadOnly = false) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (!(c.*slot)) {
    if (mainThreadOnly) requireMainThread();
    c.*slot = fetch();
  }
  return *(c.*slot);
}

// The age limit is inclusive: free memory stored at uptime 100 is still served at 160 and fetched
// again after that. Once an entry is too old, calls from other threads fetch anew each time until
// the main thread stores a fresh value.
template <class T, class Fetch>
T timed(Timed<T> Cache::*slot, double age, Fetch fetch) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto& entry = c.*slot;
  double now = platform::Clock::current()->uptime();
  if (entry.fetchedAt && now - *entry.fetchedAt <= age) return entry.value;
  T value = fetch();
  // The battery figure depends on this test: batteryInfo() gives an empty reading off the main
  // thread, and storing that would serve it for up to 180 s.
  if (platform::RunLoop::isMainThread()) {
    entry.value = value;
    entry.fetchedAt = now;
  }
  return value;
}

// The family may be one value or a list, and each item a number or a string. The list {1, "2"}
// holds the pad, {1} does not, and a value of another kind gives false.
bool familyHoldsPad(const platform::Value& family) {
  auto isTwo = [](const platform::Value& v) {
    if (const auto* text = v.string()) return *text == "2";
    return v.isNumber() && v.number() == 2.0;
  };
  if (const auto* list = family.asList()) return std::any_of(list->begin(), list->end(), isTwo);
  return isTwo(family);
}

// Empty parts are kept: "10..1" becomes "10", "", "1", and "" becomes one empty part. The version
// check relies on this to refuse such input.
std::vector<std::string> splitVersion(std::string_view version) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = version.find('.', start);
    parts.emplace_back(version.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Reads the leading digits and stops at the first other character, so "2b3" gives 2 and "" gives
// 0. This matters for the system's own version, whose parts are not checked beforehand as the
// caller's are.
std::uint64_t partValue(const std::string& part) {
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

// The prefix picks a row and the number after the comma picks one of its two classes. "iPad2,5"
// has minor 5, above the threshold 4, and gives 207, while "iPad2,4" gives 202. Without a comma
// the minor stays 999, so plain "iPhone7" lands above its threshold 1 and gives 8.
std::uint32_t VVDeviceClassFromMachine(std::string_view machine) {
  std::uint64_t minor = 999;
  if (auto comma = machine.find(','); comma != std::string_view::npos) {
    std::size_t i = comma + 1;
    minor = 0;
    while (i < machine.size() && machine[i] >= '0' && machine[i] <= '9') {
      minor = minor * 10 + static_cast<std::uint64_t>(machine[i++] - '0');
    }
  }
  struct Row {
    const char* prefix;
    std::uint32_t below;    // class when the minor number is at most `threshold`
    std::uint32_t above;    // class when it is greater
    std::uint64_t threshold;
  };
  // The largest 64-bit value. No minor number exceeds it, so a row with this threshold gives
  // `below` whatever follows the comma.
  static constexpr std::uint64_t kAlways = ~0ull;
  static constexpr Row kRows[] = {
      {"iPhone2", 3, 3, kAlways},   {"iPhone3", 4, 4, kAlways}, {"iPhone4", 5, 5, kAlways},
      {"iPhone5", 6, 6, kAlways},   {"iPhone6", 7, 7, kAlways}, {"iPhone7", 9, 8, 1},
      {"iPod3", 103, 103, kAlways}, {"iPod4", 104, 104, kAlways},
      {"iPod5", 105, 105, kAlways}, {"iPad1", 201, 201, kAlways},
      {"iPad2", 202, 207, 4},       {"iPad3", 203, 204, 3},     {"iPad4", 205, 208, 3},
      {"iPad5", 206, 206, kAlways}, {"x86", 900, 900, kAlways},
  };
  for (const auto& row : kRows) {
    if (machine.starts_with(row.prefix)) return minor > row.threshold ? row.above : row.below;
  }
  return 999;
}

// Does not use cached(), which has to fill its slot before returning, whereas here an empty read
// must leave the slot empty.
std::optional<std::string> VVDevice::machine() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.machine) {
    auto read = platform::DeviceFacts::shared().machine();
    if (read.empty()) return std::nullopt;  // a failed read is not cached
    c.machine = read;
  }
  return c.machine;
}

std::string VVDevice::architecture() {
  return cached(&Cache::architecture, [] {
    std::string identifier = machine().value_or("");
    std::erase_if(identifier, [](char ch) { return ch == ' ' || ch == '/'; });
    return identifier;
  });
}

std::string VVDevice::model() {
  return cached(&Cache::model, [] { return platform::DeviceFacts::shared().hardwareModel(); });
}

std::string VVDevice::systemName() {
  return cached(
      &Cache::systemName, [] { return platform::DeviceFacts::shared().systemName(); }, true);
}

std::string VVDevice::systemVersion() {
  return cached(&Cache::systemVersion,
                [] { return platform::DeviceFacts::shared().systemVersion(); });
}

bool VVDevice::isPad() {
  return cached(
      &Cache::isPad,
      [] {
        if (platform::DeviceFacts::shared().userInterfaceIdiom() !=
            platform::UserInterfaceIdiom::Pad) {
          return false;
        }
        return familyHoldsPad(
            platform::Bundle::mainBundle()->objectForInfoDictionaryKey("UIDeviceFamily"));
      },
      true);
}

// True when the hardware is a pad but the app does not count as a pad app. The hardware is judged
// by the platform's model(), not by the hardwareModel() that VVDevice::model() returns. On other
// hardware the && stops early, so isPad() and its main-thread rule are not reached.
bool VVDevice::isRunningOnPadInPhoneEmulator() {
  return platform::DeviceFacts::shared().model().starts_with("iPad") && !isPad();
}

std::uint32_t VVDevice::coreCount() {
  return cached(&Cache::coreCount, [] { return VVPerformanceMetrics::coreCount(); });
}

std::uint32_t VVDevice::deviceModel() {
  return cached(&Cache::deviceModel,
                [] { return VVDeviceClassFromMachine(machine().value_or("")); });
}

bool VVDevice::supportsCamera() {
  return cached(
      &Cache::supportsCamera, [] { return platform::DeviceFacts::shared().isCameraAvailable(); },
      true);
}

VVDeviceBatteryInfo VVDevice::deviceBatteryInfo() {
  return timed(&Cache::battery, kBatteryAge, [] { return VVPerformanceMetrics::batteryInfo(); });
}

std::uint64_t VVDevice::freeMemoryCount() {
  return timed(&Cache::freeMemory, kFreeMemoryAge,
               [] { return VVPerformanceMetrics::freeMemoryCount(); });
}

std::uint64_t VVDevice::totalMemoryCount() {
  return timed(&Cache::totalMemory, kTotalMemoryAge,
               [] { return VVPerformanceMetrics::totalMemoryCount(); });
}

std::uint64_t VVDevice::freeDiskCount() {
  return timed(&Cache::freeDisk, kFreeDiskAge,
               [] { return VVPerformanceMetrics::freeDiskCount(); });
}

bool VVDevice::systemVersionIsGreaterThanOrEqualTo(const std::optional<std::string>& version) {
  if (!version) return false;
  auto given = splitVersion(*version);
  // The whole version is searched for empty parts before the digits are checked, so "a..1" is
  // reported with the first message, not the second.
  for (const auto& part : given) {
    if (part.empty()) throw platform::Exception("NSInvalidArgumentException", "Invalid version number");
  }
  for (const auto& part : given) {
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw platform::Exception("NSInvalidArgumentException", "Invalid version number.");
    }
  }
  auto system = splitVersion(systemVersion());
  // Parts are compared as numbers from the left, a missing one counting as 0. System "10.2"
  // therefore equals "10.2.0", is below "10.2.1" (0 against 1) and is above "9.3.1" at the first
  // part, where text order would say otherwise.
  std::size_t length = std::max(given.size(), system.size());
  for (std::size_t i = 0; i < length; ++i) {
    std::uint64_t mine = i < system.size() ? partValue(system[i]) : 0;
    std::uint64_t theirs = i < given.size() ? partValue(given[i]) : 0;
    if (mine != theirs) return mine > theirs;
  }
  return true;
}

// As a plain negation it gives true for none, and a malformed version throws here as well.
bool VVDevice::systemVersionIsLessThan(const std::optional<std::string>& version) {
  return !systemVersionIsGreaterThanOrEqualTo(version);
}

// Uses rawCache() because cache() would start the set-up, which itself calls this. The set-up is
// not repeated after a later reset; each getter then fills its own slot when next read.
void VVDevice::resetCache() {
  auto& c = rawCache();
  std::lock_guard lock(c.mutex);
  c.clear();
}

// The thread is checked before anything is read, since elsewhere the timed figures would be
// fetched but not stored. Values already present and not too old are kept, so a full refresh needs
// resetCache() first. isPad() and supportsCamera() are not filled here and still need their first
// read on the main thread.
void VVDevice::initializeAndCacheValues() {
  requireMainThread();
  systemVersion();
  deviceBatteryInfo();
  freeMemoryCount();
  totalMemoryCount();
  freeDiskCount();
  machine();
  deviceModel();
  systemName();
}
