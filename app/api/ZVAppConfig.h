#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The app configuration: the chosen catalogue server, remote flags and the store version check.
// Used on the main thread.
class ZVAppConfig {
 public:
  static constexpr const char* kServerURLDefaultsKey = "ServerURL";

  ZVAppConfig() = default;
  ZVAppConfig(const ZVAppConfig&) = delete;
  ZVAppConfig& operator=(const ZVAppConfig&) = delete;

  // The server chosen on the server-chooser screen (user default "ServerURL"), cached on first
  // read; nullopt when none was chosen.
  std::optional<std::string> choosenDebugURL();
  // Stores the choice (nullopt removes it); the clients pick it up at the next launch.
  void setChoosenDebugURL(const std::optional<std::string>& url);

  // The one origin every catalogue client talks to: the chosen server when it is a valid http(s)
  // URL, else the configured default. Always ends in "/".
  static std::string serverURL();
  // The signed version-2 API on the same server: serverURL() + "api/v2/".
  static std::string apiV2BaseURL();

  bool showNoRingtones() const { return showNoRingtones_; }
  void setShowNoRingtones(bool show) { showNoRingtones_ = show; }
  bool isNewVersionAvailable() const { return isNewVersionAvailable_; }
  bool isRateAlertDisabled() const { return isRateAlertDisabled_; }
  void setIsRateAlertDisabled(bool disabled) { isRateAlertDisabled_ = disabled; }
  const std::string& appiTunesLink() const { return appiTunesLink_; }
  std::int32_t nativeAdPeriod() const { return nativeAdPeriod_; }
  void setNativeAdPeriod(std::int32_t period) { nativeAdPeriod_ = period; }

  // Looks the app up in the store by bundle identifier off the main queue; on the main queue
  // sets the new-version flag and the store link, then calls the completion (if any). A failed
  // lookup changes nothing.
  void checkNewestVersion(std::function<void()> completion = {});
  // Compares the store version with the bundle's short version, component by component as
  // numbers ("2.10" is newer than "2.9"); a newer store version sets the flag, which is never
  // cleared.
  void setActualVersion(const std::optional<std::string>& storeVersion);

  // -1, 0 or 1 as a is older than, equal to or newer than b. Components are compared as
  // numbers of any length; missing components count as 0; text after the digits of a
  // component is ignored.
  static int compareVersions(std::string_view a, std::string_view b);

 private:
  std::optional<std::string> choosenDebugURL_;
  bool showNoRingtones_ = false;
  bool isNewVersionAvailable_ = false;
  bool isRateAlertDisabled_ = false;
  std::string appiTunesLink_;
  std::int32_t nativeAdPeriod_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
