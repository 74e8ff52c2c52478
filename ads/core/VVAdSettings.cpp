/*
 * Keeps the SDK's process-wide settings and session id behind one mutex, and builds the server
 * addresses from the bundle's settings with built-in fallbacks. Methods hold the lock just to read
 * or change the shared state; hashing, logging and URL building happen outside it. The first
 * request for a session id also starts the notification callbacks that later renew it.
 */
#include "ads/core/VVAdSettings.h"

#include <mutex>

#include "ads/core/server/VVAdURLConnection.h"
#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UUID.h"

namespace {

// Compared with "greater than", so a gap of exactly 300 keeps the session.
constexpr double kSessionTimeout = 300.0;

// The class state; the parsing queue reads it beside the main thread.
struct State {
  // Not recursive: a method that holds it must not call another one here that locks it.
  std::mutex mutex;
  std::set<std::string> testDevices;
  std::optional<std::string> deviceHash;
  bool noticeShown = false;
  bool childDirected = false;
  std::optional<std::string> urlPrefix;
  double backgroundTime = 0;
  std::optional<std::string> sessionID;
  bool observing = false;
};

State& state() {
  // Never deleted, so threads still running at process exit can use it. The language makes the
  // first call's initialization thread-safe.
  static auto* s = new State;
  return *s;
}

// A value that is missing, empty or not text gives the fallback.
std::string setting(const char* key, const char* fallback) {
  const auto& value =
      platform::Bundle::mainBundle()->objectForInfoDictionaryKey(VVAdSettings::kInfoDictionaryKey)[key];
  if (const auto* text = value.string(); text && !text->empty()) return *text;
  return fallback;
}

// Replaces the first "%@" only: "a%@b" with "x" gives "axb". A format without one comes back
// unchanged.
std::string replacePlaceholder(std::string format, const std::string& value) {
  if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
  return format;
}

}  // namespace

std::string VVAdSettings::testDeviceHash() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.deviceHash) return *s.deviceHash;
  }
  // Computed without the lock, so two threads may both do the work. The check below keeps the
  // first stored hash, and both callers return that one.
  std::string hash = VVAdUtility::testHashForSelf();
  std::lock_guard lock(s.mutex);
  if (!s.deviceHash) s.deviceHash = hash;
  return *s.deviceHash;
}

std::set<std::string> VVAdSettings::testDevices() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.testDevices;
}

void VVAdSettings::addTestDevice(const std::string& deviceHash) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.testDevices.insert(deviceHash);
}

// Locks once per hash, so another thread may see part of the list. Holding the lock around the
// loop would deadlock in addTestDevice.
void VVAdSettings::addTestDevices(const std::vector<std::string>& deviceHashes) {
  for (const auto& hash : deviceHashes) addTestDevice(hash);
}

void VVAdSettings::clearTestDevices() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.testDevices.clear();
}

bool VVAdSettings::isTestMode() {
  // Fetched before the lock is taken, because testDeviceHash() locks the same mutex.
  std::string hash = testDeviceHash();
  bool showNotice = false;
  bool testMode;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    testMode = s.testDevices.contains(hash);
    // Decided and marked in one locked step, so of several threads only one logs the notice. A
    // registered test device doesn't use it up.
    if (!s.noticeShown && !testMode) showNotice = s.noticeShown = true;
  }
  if (showNotice) {
    VVAdLog(1,
            "When testing your app with Vavezazi's ad units you must specify the device hashed ID "
            "to ensure the delivery of test ads, add the following code before loading an ad: "
            "[VVAdSettings addTestDevice:@\"" + hash + "\"]");
    VVAdLog(1, "Test mode device hash: " + hash);
  }
  return testMode;
}

void VVAdSettings::setIsChildDirected(bool childDirected) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.childDirected = childDirected;
}

bool VVAdSettings::isChildDirected() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.childDirected;
}

void VVAdSettings::setUrlPrefix(const std::optional<std::string>& prefix) {
  if (prefix && !prefix->empty()) {
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      s.urlPrefix = *prefix;
    }
    VVAdURLConnection::setSSLValidationDisabled(true);
  } else {
    VVAdURLConnection::setSSLValidationDisabled(false);
  }
}

// With a prefix the tier format is filled in; without one the plain base URL is used. Configured
// text that doesn't parse as a URL gives way to the built-in default of the same kind.
platform::URL VVAdSettings::getBaseURL() {
  std::optional<std::string> prefix;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    prefix = s.urlPrefix;
  }
  std::string text = prefix ? replacePlaceholder(
                                  setting(kTierBaseURLFormatKey, kDefaultTierBaseURLFormat), *prefix)
                            : setting(kBaseURLKey, kDefaultBaseURL);
  if (auto url = platform::URL::fromString(text)) return *url;
  return *platform::URL::fromString(prefix ? replacePlaceholder(kDefaultTierBaseURLFormat, *prefix)
                                           : std::string(kDefaultBaseURL));
}

// Resolves the delivery path against the base, and returns the base itself if that fails.
platform::URL VVAdSettings::getDeliveryEndpoint() {
  auto base = getBaseURL();
  if (auto endpoint = platform::URL::fromString(kDeliveryPath, base)) return *endpoint;
  return base;
}

platform::URL VVAdSettings::getWebviewBaseURL() { return getBaseURL(); }

void VVAdSettings::setLogLevel(int level) { VVAdLogger::setLogLevel(level); }

int VVAdSettings::getLogLevel() { return VVAdLogger::getLogLevel(); }

// Creates the session on first use. The observing flag is set under the lock, so only one caller
// registers the callbacks, and the lock is released before resetSessionID() takes it again.
std::string VVAdSettings::sessionID() {
  auto& s = state();
  bool startObserving;
  {
    std::lock_guard lock(s.mutex);
    startObserving = !s.observing;
    s.observing = true;
  }
  if (startObserving) {
    // The settings class is the observed object: a token that lives for the process.
    static const auto* observer = new std::shared_ptr<const void>(std::make_shared<int>(0));
    VVAdUtility::startObservingNotifications(
        *observer,
        [](const platform::Notification&) {
          auto& st = state();
          std::lock_guard lock(st.mutex);
          // Uptime is used instead of the time of day, so changing the device's clock can't end or
          // extend a session.
          st.backgroundTime = platform::Clock::current()->uptime();
        },
        [](const platform::Notification&) {
          bool expired;
          {
            auto& st = state();
            std::lock_guard lock(st.mutex);
            // With backgroundTime at 1000, an uptime of 1300 keeps the id and 1301 replaces it.
            expired = platform::Clock::current()->uptime() - st.backgroundTime > kSessionTimeout;
          }
          // Runs after the inner block has released the mutex, which resetSessionID() locks.
          if (expired) resetSessionID();
        });
    resetSessionID();
  }
  std::lock_guard lock(s.mutex);
  return s.sessionID.value_or("");
}

// Replaces the id at once, whatever the timeout. The new one is made before locking to keep the
// locked part short.
void VVAdSettings::resetSessionID() {
  std::string id = platform::UUID().UUIDString();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.sessionID = std::move(id);
}
