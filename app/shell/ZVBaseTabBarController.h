#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/mediation/MPAdView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

class ZVServiceLayer;
class ZVSmallBannerSuperView;

// The app's root: five tabs of navigation controllers made from the storyboard. While the device
// signs in a splash covers everything; a failed sign-in or collections fetch shows an alert
// whose "Try again" repeats it. It routes app URLs ("zorvik://ringtone/12345", ".../popular",
// ".../collections", ".../wallpaper"), home-screen quick actions and pushed collections to their
// screens. It holds a banner slot and the panel a banner sits in; the panel goes onto each screen
// the my-ringtones navigation shows with the tab bar. Nothing sets either yet. Main thread only.
class ZVBaseTabBarController : public platform::ui::TabBarController,
                               public platform::MPAdViewDelegate,
                               public platform::ui::NavigationControllerDelegate {
 public:
  // Tab indexes.
  enum Tab { kMyRingtonesTab = 0, kSearchTab, kChartsTab, kEventsTab, kWallpapersTab };

  static constexpr const char* kStoryboardName = "Storyboard_iPhone5";
  static constexpr std::int32_t kCollectionsFetchLength = 1'000'000;
  static constexpr const char* kShortcutWallpapers = "Wallpapers";
  static constexpr const char* kShortcutCreateRingtone = "CreateRingtone";
  static constexpr const char* kSmallScreenSplash = "4inchLoginBGi";
  static constexpr const char* kSplash = "5inchLoginBGi";
  static constexpr const char* kTryAgain = "Try again";
  static constexpr const char* kProceedAnyway = "Proceed anyway";

  // Builds the root from the storyboard's scenes (registerAppScenes() first).
  static std::shared_ptr<ZVBaseTabBarController> rootViewController();

  // The service layer it signs in and fetches through: the shared one unless set.
  void setServiceLayer(std::shared_ptr<ZVServiceLayer> services) {
    services_ = std::move(services);
  }

  std::shared_ptr<platform::ui::NavigationController> myRingtonesNavigationController() const {
    return myRingtones_.lock();
  }
  std::shared_ptr<platform::ui::NavigationController> popularNavigationController() const {
    return popular_.lock();
  }
  std::shared_ptr<platform::ui::NavigationController> collectionsNavigationController() const {
    return collections_.lock();
  }
  std::shared_ptr<platform::ui::NavigationController> wallpaperNavigationController() const {
    return wallpaper_.lock();
  }

  const std::shared_ptr<platform::MPAdView>& adView() const { return adView_; }
  void setAdView(std::shared_ptr<platform::MPAdView> adView) { adView_ = std::move(adView); }
  const std::shared_ptr<ZVSmallBannerSuperView>& bannerSuperView() const {
    return bannerSuperView_;
  }
  void setBannerSuperView(std::shared_ptr<ZVSmallBannerSuperView> view) {
    bannerSuperView_ = std::move(view);
  }
  // A banner presents from the tab bar.
  std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() override;
  // Puts the banner panel on a screen that keeps the tab bar.
  void willShowViewController(platform::ui::NavigationController& navigationController,
                              platform::ui::ViewController& controller, bool animated) override;

  void loadView() override;
  void authorizeWithCompletion(std::function<void()> completion);
  void obtainEvents();
  platform::ui::ViewPtr splashView();

  // Answers whether the URL was routed (see the class comment). A link comes from outside: a
  // "ringtone" URL is routed only when its path is one ringtone id (ringtoneIDOf).
  bool processURL(const platform::URL& url);
  // The ringtone id a "ringtone" URL's path names: "/" and a positive decimal number that fits 64
  // bits, nothing else (no sign, exponent, other characters or further path).
  static std::optional<std::int64_t> ringtoneIDOf(const platform::URL& url);
  // A URL the app was launched with: the platform hands it to processURL as well, so this one
  // ignores it.
  bool processURLFromExtension(const platform::URL& url);
  // A quick action ({"type": ...}); answers whether it acted.
  bool handleShortcutItem(const platform::Value& shortcutItem);
  // Digits of a ringtone id: opens the ringtone on the first tab (from its root). Nothing for
  // missing or empty digits.
  void openRingtoneByID(const std::optional<std::string>& digits);
  // Opens the collection on the collections tab (from its root).
  void openCollectionByID(std::optional<std::int64_t> collectionID);

  // The sign-in at launch, for the app's host: whether it is on its way, and the error of the
  // last attempt when it failed (the alert with "Try again" is up then).
  bool isAuthorizing() const { return authorizing_; }
  const platform::OptionalError& authorizationError() const { return authorizationError_; }

  // Instantiates the scene, hands it the value under the key (a ringtone or collection id),
  // pops the navigation to its root without animation and pushes the screen.
  platform::ui::ViewControllerPtr pushFromRoot(
      const std::shared_ptr<platform::ui::NavigationController>& navigation,
      const std::string& scene, const std::string& key, const platform::Value& value);
  // What the router hands a screen it opens ("ringtoneID", "collectionID", "action").
  static void handOver(platform::ui::ViewController& screen, const std::string& key,
                       const platform::Value& value);
  // What a screen was handed, as a map of those keys (empty when nothing).
  static platform::Value handedOver(const platform::ui::ViewController& screen);

 private:
  std::shared_ptr<ZVServiceLayer> services() const;
  void selectNavigation(const std::shared_ptr<platform::ui::NavigationController>& navigation);

  std::weak_ptr<platform::ui::NavigationController> myRingtones_;
  std::weak_ptr<platform::ui::NavigationController> popular_;
  std::weak_ptr<platform::ui::NavigationController> collections_;
  std::weak_ptr<platform::ui::NavigationController> wallpaper_;
  std::shared_ptr<ZVServiceLayer> services_;
  std::shared_ptr<platform::MPAdView> adView_;
  std::shared_ptr<ZVSmallBannerSuperView> bannerSuperView_;
  bool authorizing_ = false;
  platform::OptionalError authorizationError_;
};
