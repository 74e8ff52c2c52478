/*
 * Checks, on a launched app, that the banner panel follows the screens which keep the tab bar, and
 * separately that the standard environment connects the interstitial hook. The first test pushes
 * and pops small stub screens on the my-ringtones navigation; the second works on static hooks and
 * resets them at its end.
 */
#include "app/shell/ZVBaseTabBarController.h"

#include <gtest/gtest.h>

#include "app/screens/ringtones/MyRingtonesViewController.h"
#include "app/screens/ringtones/ZVInterstitialAd.h"
#include "app/screens/wallpapers/ZVSmallBannerSuperView.h"
#include "app/services/ZVServiceNeighbours.h"
#include "app/shell/ShellTestSupport.h"
#include "app/tracking/ZVANLChannel.h"

namespace {

class ZVBaseTabBarControllerTest : public shelltest::ShellTest {};

// Keeps the tab bar when pushed, or hides it.
class BarScreen : public platform::ui::ViewController {
 public:
  explicit BarScreen(bool hidesBar) : hidesBar_(hidesBar) {}
  bool hidesBottomBarWhenPushed() const override { return hidesBar_; }

 private:
  bool hidesBar_;
};

TEST_F(ZVBaseTabBarControllerTest, TheBannerPanelGoesOntoScreensThatKeepTheTabBar) {
  launch();
  auto root = delegate_->tabBarController();
  ASSERT_TRUE(root);
  // Nothing sets the banner slots; banners present from the tab bar.
  EXPECT_FALSE(root->adView());
  EXPECT_FALSE(root->bannerSuperView());
  EXPECT_EQ(root->viewControllerForPresentingModalView(), root);

  auto navigation = root->myRingtonesNavigationController();
  ASSERT_TRUE(navigation);
  // Ends up below the hiding screen, ready to be shown again by the pop.
  auto keeping = std::make_shared<BarScreen>(false);
  navigation->pushViewController(keeping, false);  // no panel yet: nothing happens
  auto panel = std::make_shared<ZVSmallBannerSuperView>(platform::ui::Rect{0, 0, 320, 50});
  root->setBannerSuperView(panel);
  auto hiding = std::make_shared<BarScreen>(true);
  navigation->pushViewController(hiding, false);
  // The panel is set by now, so its missing parent shows that the hiding screen was skipped.
  EXPECT_FALSE(panel->superview());
  // Popping shows the first screen again, which triggers the observer now that a panel exists.
  navigation->popViewController(false);
  EXPECT_EQ(panel->superview(), keeping->view());
  // The navigation's own delegate still runs the back swipe.
  EXPECT_TRUE(navigation->interactivePopGestureRecognizer()->isEnabled());
}

TEST(AppEnvironmentAdsTest, TheStandardEnvironmentConnectsTheInterstitialHook) {
  // Clears any factory an earlier test left behind, so the controller obtained later can be
  // credited to connectAppLayers().
  ZVInterstitialAd::setFactory(nullptr);
  EXPECT_FALSE(ZVInterstitialAd::interstitialAdControllerForAdUnitId(
      MyRingtonesViewController::kInterstitialAdUnitID, [] {}));
  AppEnvironment::standard()->connectAppLayers();
  EXPECT_TRUE(ZVInterstitialAd::interstitialAdControllerForAdUnitId(
      MyRingtonesViewController::kInterstitialAdUnitID, [] {}));
  // These settings are static and outlive the test, so they are reset for whatever runs next in
  // the process.
  ZVInterstitialAd::setFactory(nullptr);
  ZVANLChannel::uninstall();
  ZVServiceNeighbours::setCurrent(nullptr);
}

}  // namespace
