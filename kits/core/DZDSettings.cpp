/*
 * Loads the saved settings document, caches it, and answers questions about the app from it. The
 * accessors build on one another, from document to "app" to status, so a missing level simply
 * gives none or false further up. The mutex covers only the cache, and whoever replaces the file
 * on disk must clear the cache for the new content to be seen. The static helpers need no document
 * and supply the settings URL.
 */
#include "kits/core/DZDSettings.h"

#include <cerrno>

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDURLBuilder.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"

std::optional<platform::Value> DZDSettings::settingsDictionary() {
  {
    // The lock is dropped before the file is read, so slow disk access does not block other
    // threads. Two first callers may therefore both read the file, and the later result stays
    // cached.
    std::lock_guard lock(mutex_);
    if (cached_) return cached_;
  }
  auto data = platform::FileIO::readRegularFile(settingsPath_,
                                                platform::Limits::current().files.kitSettingsBytes);
  if (!data.ok()) {
    // No file yet is an ordinary state, so it is neither logged nor followed by a removal.
    if (data.error().code != ENOENT) {
      DZDLogProblem("[Dazudi] Could not load settings with error: " + data.error().toString());
      platform::FileIO::remove(settingsPath_);
    }
    return std::nullopt;
  }
  auto parsed = platform::JSON::parse(*data);
  if (!parsed.ok()) {
    DZDLogProblem("[Dazudi] Could not load settings with error: " +
                  parsed.error().localizedDescription());
    // Failures are not cached, so a broken file left in place would be parsed and logged again on
    // each call.
    platform::FileIO::remove(settingsPath_);
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  cached_ = std::move(*parsed);
  // The return value is copied while the lock is still held.
  return cached_;
}

void DZDSettings::clearSettingsDictionary() {
  // Drops only the cached copy and leaves the file alone.
  std::lock_guard lock(mutex_);
  cached_.reset();
}

std::optional<platform::Value> DZDSettings::appSettings() {
  auto settings = settingsDictionary();
  if (!settings) return std::nullopt;
  const platform::Value& app = (*settings)["app"];
  if (app.isNull()) return std::nullopt;
  // Returned by value, because settings is a local copy that ends with this call.
  return app;
}

std::optional<std::string> DZDSettings::appStatus() {
  auto app = appSettings();
  if (!app) return std::nullopt;
  // A status that is not a string counts as absent.
  const std::string* status = (*app)["status"].string();
  if (!status) return std::nullopt;
  return *status;
}

// An absent status compares unequal to "new", so missing settings do not ask for onboarding.
bool DZDSettings::appNeedsOnboarding() { return appStatus() == "new"; }

bool DZDSettings::appUpdateRequired() {
  auto app = appSettings();
  // Without settings, or without a usable flag, no update is asked for.
  return app && (*app)["update_required"].boolOr(false);
}

std::string DZDSettings::appBundleIdentifier() { return DZDApplicationGetBundleIdentifier(); }
std::string DZDSettings::appBuildVersion() { return DZDApplicationGetBuildVersion(); }
std::string DZDSettings::appDisplayVersion() { return DZDApplicationGetDisplayVersion(); }
int DZDSettings::appSource() { return DZDApplicationInstallSource(); }

std::string DZDSettings::settingsURLForEndpoint(const std::string& endpoint,
                                                const std::string& appInstanceIdentifier,
                                                const std::optional<std::string>& appIconHash) {
  auto builder = DZDURLBuilder::URLWithBase(endpoint);
  builder.appendComponent("/spi/v2/platforms/");
  builder.escapeAndAppendComponent(appPlatform());
  builder.appendComponent("/apps/");
  builder.escapeAndAppendComponent(appBundleIdentifier());
  builder.appendComponent("/settings");
  builder.appendValue(appBuildVersion(), "build_version");
  builder.appendValue(appDisplayVersion(), "display_version");
  builder.appendValue(appInstanceIdentifier, "instance");
  // An app without an icon sends no "icon_hash" at all, rather than an empty one.
  if (appIconHash) builder.appendValue(*appIconHash, "icon_hash");
  builder.appendValue(appSource(), "source");
  return builder.URLString();
}
