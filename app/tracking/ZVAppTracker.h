#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The app's one place for usage tracking: each operation turns a moment of use into a fixed set
// of hits on the analytics tracker's default tracker (through ZVAnalyticsChannel) and app events
// of the social SDK. Class operations only. Every operation runs on the main thread (checked in
// debug builds): a screen view is three separate calls on the shared default tracker.
class ZVAppTracker {
 public:
  ZVAppTracker() = delete;

  static constexpr const char* kTrackingId = "TR-4821579-17";
  static constexpr double kDispatchInterval = 20.0;
  static constexpr const char* kDeviceModelTrackedKey = "kDeviceModelTrackedKey";
  // The maker's web site, named in the label of trackOpenZorvikWeb.
  static constexpr const char* kZorvikWebHost = "www.zorvik.viz";

  // Login methods the callers pass.
  enum LoginMethod : std::uint64_t {
    kLoginMethodSocial = 0,
    kLoginMethodEmail = 1,
    kLoginMethodNewEmail = 2,
    kLoginMethodSkip = 3,
  };

  static void initializeAppTracker();
  static void addAnalytics();
  static void trackAppLaunch();
  static void trackDeviceModel();
  static void trackAddingRingtoneAttempt();
  static void trackSendToMessengerClick();
  static void trackSendToMessengerSuccess();
  static void trackSendToMessengerFail();
  static void trackAppLaunchFromMessengerAppList();
  static void trackAppLaunchFromMessengerReply();
  static void trackUploadingRingtoneFailWithReason(const std::optional<std::string>& reason);
  static void trackLoginView();
  static void trackLoginAttemptWithMethod(std::uint64_t method);
  static void trackLoginSuccessWithMethod(std::uint64_t method);
  static void trackCreateRingtoneClick();
  static void trackSuccessRingtoneCreation();
  static void trackFailedRingtoneCreation();
  static void trackInstructionsView();
  static void trackOpenZorvikWeb();
  static void trackShareRingtone();
  static void trackCollectionsView();
  static void trackCollectionRingtonesView();
  static void trackForgotPasswordClick();
  static void trackForgotPasswordSubmit();
  static void trackWallpapersCategoriesView();
  static void trackWallpapersViewForCategoryName(const std::string& name);
  static void trackWallpaperViewForCategoryName(const std::string& name);
  static void trackWallpaperDownloadForCategory(const std::string& name);
  static void trackWallpaperDislike();
  // {"method": ...} of the login method; nullopt for a method outside the table.
  static std::optional<platform::ValueMap> getParametersForLoginMethod(std::uint64_t method);

  // The two hit shapes every operation is made of, for screens that send their own: a screen
  // view (the screen name set on the default tracker, the hit sent, the name cleared) and an
  // event without value.
  static void sendScreenView(const std::string& name);
  static void sendEvent(const std::string& category, const std::string& action,
                        const std::optional<std::string>& label);
};
