/*
 * Makes the ad objects that the ringtone screens ask for and hands their ownership to the caller.
 * The placers go out as shared_ptr<void>, so a screen can keep one alive without knowing its type.
 */
#include "app/ads/ZVRingtoneScreensAds.h"

#include "app/ads/ZVAdPlacers.h"
#include "platform/mediation/MPAdView.h"

namespace {

// A banner ad unit whose ads present from the screen it sits on.
class ZVScreenBannerView : public platform::MPAdView, public platform::MPAdViewDelegate {
 public:
  ZVScreenBannerView(const std::string& adUnitID, platform::ui::Size size,
                     std::weak_ptr<platform::ui::ViewController> screen)
      : platform::MPAdView(adUnitID, size), screen_(std::move(screen)) {}
  std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() override {
    // Null once the screen is gone, since the banner holds it weakly and does not extend its life.
    return screen_.lock();
  }

 private:
  std::weak_ptr<platform::ui::ViewController> screen_;
};

}  // namespace

std::shared_ptr<void> ZVRingtoneScreensAds::placeAdsToTableView(
    const std::shared_ptr<platform::ui::TableView>& tableView,
    const std::shared_ptr<platform::ui::ViewController>& screen,
    const std::string& renderingClass) {
  auto owner = std::make_shared<ZVTableViewAdPlacer>();
  owner->placeAdsToTableView(tableView, screen, renderingClass);
  // The conversion keeps the original deleter, so dropping the last reference still destroys the
  // placer as its real type.
  return owner;
}

std::shared_ptr<void> ZVRingtoneScreensAds::placeAdsToCollection() {
  auto owner = std::make_shared<ZVCollectionViewAdPlacer>();
  owner->placeAdsToTableViewRenderingClass();
  return owner;
}

platform::ui::ViewPtr ZVRingtoneScreensAds::loadSmallBanner(
    const std::string& adUnitID, platform::ui::Size size,
    const std::shared_ptr<platform::ui::ViewController>& screen) {
  auto banner = std::make_shared<ZVScreenBannerView>(adUnitID, size, screen);
  // A constructor cannot hand out a shared_ptr to its own object, so the banner becomes its own
  // delegate here, before the load starts.
  banner->setDelegate(banner);
  banner->loadAd();
  return banner;
}
