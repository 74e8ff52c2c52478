/*
 * Answers an app's questions about its device, such as model, screen, battery, system version,
 * locale and identifiers, from one shared object guarded by a mutex. A reset fills in the
 * defaults, setters replace single facts, and getters return copies made under the lock. Locale,
 * languages and time zone are looked up when first asked for and then kept, while the vendor
 * identifier lives in a file under the home's Preferences. The lock is released before the
 * advertising provider is called or the orientation notification is posted, so that code may ask
 * this object questions in turn.
 */
#include "platform/app/DeviceFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/Limits.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UUID.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"

namespace platform {

namespace {

constexpr const char* kDefaultSystemVersion = "9.3.5";
constexpr const char* kVendorFile = "zorvik.device.plist";
constexpr const char* kVendorKey = "identifierForVendor";

struct Phone {
  DeviceFacts::Screen screen;
  const char* machine;
  const char* hardwareModel;
};
// Heights differ between the entries, which lets setScreenHeight() pick one by height alone. The
// entry at index 1 is the default after a reset, so a change of order changes the default phone.
constexpr Phone kPhones[] = {
    {{320, 480, 2}, "iPhone4,1", "N94AP"},
    {{320, 568, 2}, "iPhone6,1", "N51AP"},
    {{375, 667, 2}, "iPhone7,2", "N61AP"},
    {{414, 736, 3}, "iPhone7,1", "N56AP"},
};

// An unset variable becomes an empty string, since a std::string must not be built from null.
// Callers therefore treat unset and empty alike and use their fallback for both.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The last byte of the zeroed buffer is kept out of the call, so the text ends in a zero even if a
// long name is cut off without one. A failure or an empty name gives the fallback.
std::string hostName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0 || !buffer[0]) return "iPhone";
  return buffer;
}

std::string kernelRelease() {
  utsname names{};
  if (uname(&names) != 0 || !names.release[0]) return "unknown";
  return names.release;
}

}  // namespace

// The object is never deleted, so code that runs while the process shuts down can still use it.
// The language makes the first call's initialization safe between threads.
DeviceFacts& DeviceFacts::shared() {
  static DeviceFacts* facts = new DeviceFacts();
  return *facts;
}

// No lock is needed here, because no other thread can reach the object before it is constructed.
DeviceFacts::DeviceFacts() { resetLocked(); }

void DeviceFacts::reset() {
  std::lock_guard lock(mutex_);
  resetLocked();
}

// Callers other than the constructor must hold mutex_. The cleared locale, languages and time zone
// are looked up again at the next question. The vendor identifier and its home are not touched, so
// a reset does not change that identifier.
void DeviceFacts::resetLocked() {
  model_ = "iPhone";
  orientation_ = 1;
  screen_ = kPhones[1].screen;
  machine_ = kPhones[1].machine;
  hardwareModel_ = kPhones[1].hardwareModel;
  idiom_ = UserInterfaceIdiom::Phone;
  cameraAvailable_ = true;
  batteryMonitoring_ = false;
  batteryState_ = BatteryState::Unknown;
  batteryLevel_ = -1.0f;
  name_ = hostName();
  // The environment is read again at each reset, so a changed variable takes effect only then.
  systemVersion_ = env("ZORVIK_OS_VERSION");
  if (systemVersion_.empty()) systemVersion_ = kDefaultSystemVersion;
  systemBuild_ = env("ZORVIK_OS_BUILD");
  if (systemBuild_.empty()) systemBuild_ = kernelRelease();
  locale_.reset();
  languages_.reset();
  timeZone_.reset();
  advertising_ = nullptr;
  trackingEnabled_.reset();
}

std::string DeviceFacts::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

std::string DeviceFacts::localizedModel() const { return model(); }

std::string DeviceFacts::machine() const {
  std::lock_guard lock(mutex_);
  return machine_;
}

std::string DeviceFacts::hardwareModel() const {
  std::lock_guard lock(mutex_);
  return hardwareModel_;
}

UserInterfaceIdiom DeviceFacts::userInterfaceIdiom() const {
  std::lock_guard lock(mutex_);
  return idiom_;
}

bool DeviceFacts::isCameraAvailable() const {
  std::lock_guard lock(mutex_);
  return cameraAvailable_;
}

bool DeviceFacts::isBatteryMonitoringEnabled() const {
  std::lock_guard lock(mutex_);
  return batteryMonitoring_;
}

void DeviceFacts::setBatteryMonitoringEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  batteryMonitoring_ = enabled;
}

// While monitoring is off the answer is Unknown, whatever setBattery() stored; the stored state
// shows once monitoring is turned on.
std::int32_t DeviceFacts::batteryState() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int32_t>(batteryMonitoring_ ? batteryState_ : BatteryState::Unknown);
}

// As with the state, the stored level stays hidden behind -1 until monitoring is on.
float DeviceFacts::batteryLevel() const {
  std::lock_guard lock(mutex_);
  return batteryMonitoring_ ? batteryLevel_ : -1.0f;
}

void DeviceFacts::setUserInterfaceIdiom(UserInterfaceIdiom idiom) {
  std::lock_guard lock(mutex_);
  idiom_ = idiom;
}

void DeviceFacts::setCameraAvailable(bool available) {
  std::lock_guard lock(mutex_);
  cameraAvailable_ = available;
}

void DeviceFacts::setBattery(BatteryState state, float level) {
  std::lock_guard lock(mutex_);
  batteryState_ = state;
  batteryLevel_ = level;
}

std::string DeviceFacts::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

std::string DeviceFacts::systemName() const { return "iPhone OS"; }

std::string DeviceFacts::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_;
}

std::string DeviceFacts::systemBuild() const {
  std::lock_guard lock(mutex_);
  return systemBuild_;
}

bool DeviceFacts::systemVersionAtLeast(std::string_view version) const {
  return compareVersions(systemVersion(), version) >= 0;
}

// Compares part by part as numbers, so "9.10" is above "9.9". A missing part counts as 0: "9.3"
// equals "9.3.0", and "9.3.5" against "9.3" goes 9=9, 3=3, then 5 over 0, giving 1.
int DeviceFacts::compareVersions(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& s) {
    long part = 0;
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') part = part * 10 + (s[i++] - '0');
    while (i < s.size() && s[i] != '.') ++i;  // ignore a suffix like "b2"
    // Drops the part and its dot, or everything when no dot follows. A text that is not empty gets
    // shorter with each call, which is what ends the loop below; an empty one keeps giving 0.
    s.remove_prefix(i < s.size() ? i + 1 : i);
    return part;
  };
  while (!a.empty() || !b.empty()) {
    long x = next(a), y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

DeviceFacts::Screen DeviceFacts::screen() const {
  std::lock_guard lock(mutex_);
  return screen_;
}

void DeviceFacts::setScreen(Screen screen) {
  std::lock_guard lock(mutex_);
  screen_ = screen;
}

// Changes screen, machine and hardware model together, so they always describe one phone: 667
// selects "iPhone7,2" with "N61AP". A height not in the table changes nothing and answers false.
// The exact comparison works because the heights are whole numbers.
bool DeviceFacts::setScreenHeight(double height) {
  for (const Phone& phone : kPhones) {
    if (phone.screen.height == height) {
      std::lock_guard lock(mutex_);
      screen_ = phone.screen;
      machine_ = phone.machine;
      hardwareModel_ = phone.hardwareModel;
      return true;
    }
  }
  return false;
}

// The first answer is kept until a reset or setLocaleIdentifier(), so a later change of the
// current locale is not seen here.
std::string DeviceFacts::localeIdentifier() const {
  std::lock_guard lock(mutex_);
  if (!locale_) locale_ = Locale::currentLocale().localeIdentifier();
  return *locale_;
}

std::vector<std::string> DeviceFacts::preferredLanguages() const {
  std::lock_guard lock(mutex_);
  if (!languages_) languages_ = Locale::preferredLanguages();
  return *languages_;
}

std::string DeviceFacts::timeZoneName() const {
  std::lock_guard lock(mutex_);
  if (!timeZone_) timeZone_ = TimeZone::systemTimeZone().name();
  return *timeZone_;
}

std::string DeviceFacts::identifierForVendor() const {
  std::string home = Sandbox::home();
  std::lock_guard lock(mutex_);
  // The kept identifier counts only for the home it was read in; after a change of home the new
  // home's file decides.
  if (home == vendorHome_ && !vendorId_.empty()) return vendorId_;
  auto path = Sandbox::file(SandboxFolder::Preferences, kVendorFile);
  std::string id;
  const std::uint64_t limit = Limits::current().files.deviceFileBytes;
  if (path.ok()) {
    // A file that is not the small list written below (a link, a FIFO, a huge file) is kept
    // aside as damaged, and a new identifier takes its place.
    if (auto stored = FileIO::readStoreFile(*path, Value::Type::Map, limit)) {
      // A missing key, a value that is not a string, or text that is no UUID leaves id empty, so a
      // new identifier is made below. The text is copied because the list it points into ends with
      // this block.
      const std::string* text = (*stored)[kVendorKey].string();
      if (text && UUID::fromString(*text)) id = *text;
    }
  }
  if (id.empty()) {
    id = UUID().UUIDString();
    OptionalError error = path.ok() ? FileIO::writeStoreFile(*path, Value::map({{kVendorKey, id}}),
                                                             limit, PropertyListFormat::XML)
                                    : path.error();
    // A failed write is only logged. The new identifier is still returned and kept in memory, so
    // answers stay the same while the home does, but a later process will not find it in the file.
    if (error) Log::warning("Cannot keep the vendor identifier: " + error->toString());
  }
  vendorHome_ = home;
  vendorId_ = id;
  return id;
}

void DeviceFacts::setAdvertisingProvider(AdvertisingProvider provider) {
  std::lock_guard lock(mutex_);
  advertising_ = std::move(provider);
}

std::optional<std::string> DeviceFacts::advertisingIdentifier() const {
  // The provider is copied under the lock and called after its release, so a slow provider does
  // not hold up other questions and one that calls back into this object does not meet a held
  // lock.
  AdvertisingProvider provider;
  {
    std::lock_guard lock(mutex_);
    provider = advertising_;
  }
  return provider ? provider() : std::nullopt;
}

bool DeviceFacts::hasAdvertisingProvider() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(advertising_);
}

// A value that was set explicitly wins, even false. Otherwise tracking counts as enabled exactly
// when the provider gives an identifier. The inner block ends the lock first, because
// advertisingIdentifier() takes it again.
bool DeviceFacts::isAdvertisingTrackingEnabled() const {
  {
    std::lock_guard lock(mutex_);
    if (trackingEnabled_) return *trackingEnabled_;
  }
  return advertisingIdentifier().has_value();
}

// Passing none drops the explicit choice and goes back to the provider's answer.
void DeviceFacts::setAdvertisingTrackingEnabled(std::optional<bool> enabled) {
  std::lock_guard lock(mutex_);
  trackingEnabled_ = enabled;
}

double DeviceFacts::foundationVersionNumber() const {
  struct Release {
    const char* version;
    double number;
  };
  // The newest release at or below the system version decides.
  static constexpr Release kReleases[] = {
      {"6.0", 992.00},  {"7.0", 1047.20}, {"7.1", 1047.25}, {"8.0", 1140.11},  {"8.1", 1141.10},
      {"8.3", 1144.17}, {"9.0", 1240.10}, {"9.3", 1242.12}, {"10.0", 1348.00}, {"11.0", 1443.00},
  };
  const std::string system = systemVersion();
  double number = 881.00;
  // The loop runs to the end and the last match wins, so the table must stay in rising order. For
  // "9.3.5" the matches go up to "9.3" and give 1242.12; "8.2" stops at "8.1" with 1141.10. A
  // version below "6.0" keeps the starting number.
  for (const auto& release : kReleases) {
    if (compareVersions(system, release.version) >= 0) number = release.number;
  }
  return number;
}

// Linux names the tracing process in this file, with 0 for none. The offset 10 is the length of
// "TracerPid:", and atol skips the blank after it. A file that cannot be opened, or has no such
// line, answers false.
bool DeviceFacts::debuggerAttached() const {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atol(line.c_str() + 10) != 0;
  }
  return false;
}

void DeviceFacts::setModel(std::string model) {
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

void DeviceFacts::setMachine(std::string machine) {
  std::lock_guard lock(mutex_);
  machine_ = std::move(machine);
}

void DeviceFacts::setHardwareModel(std::string model) {
  std::lock_guard lock(mutex_);
  hardwareModel_ = std::move(model);
}

int DeviceFacts::orientation() const {
  std::lock_guard lock(mutex_);
  return orientation_;
}

// The value is stored and the lock released before the post, so observers that ask for the
// orientation get the new one. The notification goes out even when the value is the same as
// before.
void DeviceFacts::setOrientation(int orientation) {
  {
    std::lock_guard lock(mutex_);
    orientation_ = orientation;
  }
  NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification,
                                           static_cast<const void*>(this));
}

void DeviceFacts::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

// Later answers of systemVersionAtLeast() and foundationVersionNumber() follow this value, as both
// read it afresh on each call.
void DeviceFacts::setSystemVersion(std::string version) {
  std::lock_guard lock(mutex_);
  systemVersion_ = std::move(version);
}

void DeviceFacts::setSystemBuild(std::string build) {
  std::lock_guard lock(mutex_);
  systemBuild_ = std::move(build);
}

// A value set here also stops the lookup in localeIdentifier() until the next reset; the languages
// and time zone setters below work the same way.
void DeviceFacts::setLocaleIdentifier(std::string identifier) {
  std::lock_guard lock(mutex_);
  locale_ = std::move(identifier);
}

void DeviceFacts::setPreferredLanguages(std::vector<std::string> languages) {
  std::lock_guard lock(mutex_);
  languages_ = std::move(languages);
}

void DeviceFacts::setTimeZoneName(std::string name) {
  std::lock_guard lock(mutex_);
  timeZone_ = std::move(name);
}

}  // namespace platform
