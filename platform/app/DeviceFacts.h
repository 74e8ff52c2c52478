#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class UserInterfaceIdiom { Phone = 0, Pad = 1 };
enum class BatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

inline constexpr const char* kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";

// What the app learns about the device it runs on: model, system name and version, screen,
// locale, languages, time zone and identifiers. The values describe a configured phone (the
// kits branch on them), not the Linux host; tests set them. Thread-safe.
class DeviceFacts {
 public:
  struct Screen {
    double width = 320;
    double height = 568;
    double scale = 2;
    friend bool operator==(const Screen&, const Screen&) = default;
  };

  static DeviceFacts& shared();

  std::string model() const;           // "iPhone"
  std::string localizedModel() const;  // "iPhone"
  // Hardware name, e.g. "iPhone6,1"; empty when it cannot be read.
  std::string machine() const;
  // The board's model name ("hw.model", e.g. "N51AP"); "" when it cannot be read.
  std::string hardwareModel() const;
  // Phone unless set.
  UserInterfaceIdiom userInterfaceIdiom() const;
  bool isCameraAvailable() const;
  // Battery figures, read on the main thread; while monitoring is off the state is Unknown and
  // the level -1.0. Defaults: monitoring off, state Unknown, level -1.0.
  bool isBatteryMonitoringEnabled() const;
  void setBatteryMonitoringEnabled(bool enabled);
  std::int32_t batteryState() const;
  float batteryLevel() const;
  std::string name() const;            // the device's name (the host name)
  std::string systemName() const;      // "iPhone OS"
  // "9.3.5" unless set or given in $ZORVIK_OS_VERSION.
  std::string systemVersion() const;
  bool systemVersionAtLeast(std::string_view version) const;
  // The system's build name (what the phone reports as its OS build), the kernel release unless
  // set or given in $ZORVIK_OS_BUILD.
  std::string systemBuild() const;
  // Compares dotted version texts numerically ("9.10" > "9.3"; missing parts count as 0).
  static int compareVersions(std::string_view a, std::string_view b);

  // In points; the default is 320x568 @2x.
  Screen screen() const;
  void setScreen(Screen screen);
  // Sets the screen (and machine) of the phone with that height in points: 480, 568, 667 or
  // 736. Answers false for other heights and changes nothing.
  bool setScreenHeight(double height);

  // E.g. "en_US": the current Locale unless set.
  std::string localeIdentifier() const;
  // E.g. {"en-US"}: the Locale's preferred languages unless set.
  std::vector<std::string> preferredLanguages() const;
  // E.g. "Europe/Berlin": the system time zone unless set.
  std::string timeZoneName() const;

  // A UUID made once per install (per app home) and kept in the home.
  std::string identifierForVendor() const;

  // The advertising identifier comes from a provider the host installs; none by default.
  using AdvertisingProvider = std::function<std::optional<std::string>()>;
  void setAdvertisingProvider(AdvertisingProvider provider);
  std::optional<std::string> advertisingIdentifier() const;
  // Whether a host installed a provider (it may still answer none: tracking turned off).
  bool hasAdvertisingProvider() const;
  // The user's tracking choice, set apart from the identifier; while unset, whether an identifier
  // is present.
  bool isAdvertisingTrackingEnabled() const;
  void setAdvertisingTrackingEnabled(std::optional<bool> enabled);
  // The Foundation version number of the configured system version (1047.25 for 7.1, 1140.11
  // for 8.0, ...).
  double foundationVersionNumber() const;

  // The way the device is held, as the platform numbers it (1 portrait, 2 upside down, 3 and 4
  // landscape; 0 unknown, 5 and 6 face up and down): 1 unless a host or a test turns it, which
  // posts kDeviceOrientationDidChangeNotification with the facts as object.
  int orientation() const;
  void setOrientation(int orientation);

  // Whether a debugger is attached to the process (TracerPid of /proc/self/status).
  bool debuggerAttached() const;

  void setModel(std::string model);
  void setMachine(std::string machine);
  void setHardwareModel(std::string model);
  void setUserInterfaceIdiom(UserInterfaceIdiom idiom);
  void setCameraAvailable(bool available);
  // What the battery reports while monitored.
  void setBattery(BatteryState state, float level);
  void setName(std::string name);
  void setSystemVersion(std::string version);
  void setSystemBuild(std::string build);
  void setLocaleIdentifier(std::string identifier);
  void setPreferredLanguages(std::vector<std::string> languages);
  void setTimeZoneName(std::string name);
  // Back to the defaults (tests).
  void reset();

 private:
  DeviceFacts();
  void resetLocked();

  // Guards the facts below.
  mutable std::mutex mutex_;
  std::string model_;
  std::string machine_;
  std::string hardwareModel_;
  UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Phone;
  bool cameraAvailable_ = true;
  int orientation_ = 1;
  bool batteryMonitoring_ = false;
  BatteryState batteryState_ = BatteryState::Unknown;
  float batteryLevel_ = -1.0f;
  std::string name_;
  std::string systemVersion_;
  std::string systemBuild_;
  Screen screen_;
  // Read from the system when first asked for (the look-ups cost more than the rest together).
  mutable std::optional<std::string> locale_;
  mutable std::optional<std::vector<std::string>> languages_;
  mutable std::optional<std::string> timeZone_;
  AdvertisingProvider advertising_;
  std::optional<bool> trackingEnabled_;
  mutable std::string vendorHome_;
  mutable std::string vendorId_;
};

}  // namespace platform
