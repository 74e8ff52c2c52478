/*
 * Puts a full-screen ad view inside a view controller and translates the view's events into
 * interstitial delegate calls. The make functions create the controller and then setUp creates its
 * ad view, which loading, showing and layout use without a null check. A show raises the modal
 * flag, hides the status bar and presents; the status bar's earlier state and the opening time are
 * kept only if the presentation completed. A close arrives from the ad view, runs through
 * exitInterstitial and ends the time measured since the show.
 */
#include "ads/views/adapters/views/VVInterstitialAdInternal.h"

#include "ads/core/VVScreen.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/app/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Window.h"

// Built in two steps because setUp calls shared_from_this, which needs a shared_ptr that already
// owns the object; the constructor could not do this.
std::shared_ptr<VVInterstitialAdInternal> VVInterstitialAdInternal::make(
    const std::string& placementID, const platform::Value& adData, std::int32_t minViewability) {
  auto controller = std::make_shared<VVInterstitialAdInternal>();
  controller->placementID_ = placementID;
  controller->setUp(adData, minViewability);
  return controller;
}

std::shared_ptr<VVInterstitialAdInternal> VVInterstitialAdInternal::make() {
  auto controller = std::make_shared<VVInterstitialAdInternal>();
  controller->setUp(platform::Value(), 0);
  return controller;
}

std::shared_ptr<VVAdSecondaryInterstitial> VVInterstitialAdInternal::secondaryInterstitialForModel(
    const std::shared_ptr<VVHTMLAdDataModel>& model) {
  auto controller = make();
  // A null model still yields a controller, just without an ad.
  if (model) {
    // The banner goes on using its own model, so the report URL is cleared on a copy; clearing it
    // on the shared one would take the banner's report away.
    auto copy = std::make_shared<VVHTMLAdDataModel>(*model);
    copy->setNativeImpressionReportURL(std::nullopt);
    controller->adView_->adContentContainer()->setOffsiteAd(copy);
  }
  return controller;
}

void VVInterstitialAdInternal::setUp(const platform::Value& adData, std::int32_t minViewability) {
  auto self = std::static_pointer_cast<VVInterstitialAdInternal>(shared_from_this());
  // The controller passes itself as the root view controller, so what the ad opens is presented on
  // top of the interstitial.
  adView_ = VVAdViewInternal::make(adData, minViewability, VVAdSizeFullScreen, self);
  // Weak, because the controller owns the view and strong references back would keep both alive
  // for good.
  adView_->setDelegate(std::weak_ptr<VVAdViewDelegate>(self));
  adView_->setInternalDelegate(std::weak_ptr<VVAdViewInternalDelegate>(self));
  setView(adView_);
}

VVInterstitialAdInternal::~VVInterstitialAdInternal() {
  // Null when setUp never got as far as creating the view.
  if (!adView_) return;
  adView_->setDelegate({});
  adView_->setInternalDelegate({});
}

void VVInterstitialAdInternal::loadAdFromMarkup(const std::optional<std::string>& markup,
                                                const std::optional<std::string>& activationCommand,
                                                std::int32_t orientation) {
  adView_->loadAdFromMarkup(markup, activationCommand, orientation);
}

bool VVInterstitialAdInternal::showAdFromRootViewController(
    const std::shared_ptr<platform::ui::ViewController>& rootViewController) {
  return showAdFromRootViewController(rootViewController, true);
}

bool VVInterstitialAdInternal::showAdFromRootViewController(
    const std::shared_ptr<platform::ui::ViewController>& rootViewController, bool animated) {
  if (!rootViewController) {
    VVAdUtility::throwExceptionWithName("NSInvalidArgumentException",
                                        "rootViewController cannot be nil");
  }
  // Recursive, because presenting can call back into a show on the same thread. The nested call
  // gets the lock and is turned away by the modal flag raised below.
  std::lock_guard lock(showMutex_);
  if (!adView_->isAdValid() || adView_->isModalViewPresenting()) return false;
  adView_->setModalViewPresenting(true);
  const bool statusBarWasHidden = platform::Application::sharedApplication()->isStatusBarHidden();
  VVAdUtility::setApplicationStatusBarHidden(true);
  auto self = std::static_pointer_cast<VVInterstitialAdInternal>(shared_from_this());
  // Shared with the completion, so the flag stays valid for however long the completion is kept.
  auto presented = std::make_shared<bool>(false);
  rootViewController->presentViewController(self, animated, [self, presented] {
    *presented = true;
    // The flag covers the transition only. The ad view ignores taps while it is up, so leaving it
    // raised would make the ad's own close link dead.
    self->adView_->setModalViewPresenting(false);
    self->adView_->sendImpression();
  });
  // A presentation completes before the call returns; without the completion the platform
  // refused it (the root presents already): nothing shows and the next show may try again.
  if (!*presented) {
    adView_->setModalViewPresenting(false);
    VVAdUtility::setApplicationStatusBarHidden(statusBarWasHidden);
    return false;
  }
  // Stored only on success. With a visible bar the first show stores false; a refused second show
  // reads true, since the bar is hidden by then, and must not overwrite that false.
  statusBarHidden_ = statusBarWasHidden;
  interstitialOpenedTime_ = platform::Clock::current()->now();
  return true;
}

unsigned VVInterstitialAdInternal::supportedInterfaceOrientations() const {
  const std::int32_t orientation = adView_->orientation();
  // The mask has one bit per orientation number: 3 and 4 give 8 + 16 = 24, 1 and 2 give 2 + 4 = 6.
  // Other numbers also get 6.
  return orientation == 3 || orientation == 4 ? 24 : 6;
}

platform::InterfaceOrientation
VVInterstitialAdInternal::preferredInterfaceOrientationForPresentation() const {
  return static_cast<platform::InterfaceOrientation>(adView_->orientation());
}

void VVInterstitialAdInternal::viewDidLoad() {
  VVInterstitialAd::viewDidLoad();
  adView_->setFrame(frameForPresentationInWindow(nullptr));
}

void VVInterstitialAdInternal::viewWillAppear(bool animated) {
  platform::ui::ViewController* presenting = presentingViewController();
  auto window =
      presenting && presenting->viewIfLoaded() ? presenting->viewIfLoaded()->window() : nullptr;
  // Measured again, as the orientation may have changed since the view was loaded.
  adView_->setFrame(frameForPresentationInWindow(window.get()));
  VVInterstitialAd::viewWillAppear(animated);
}

platform::ui::Rect VVInterstitialAdInternal::frameForPresentationInWindow(
    platform::ui::Window* /*window*/) {
  const VVAdCGRect bounds = VVScreen::boundsInOrientation();
  return {bounds.x, bounds.y, bounds.size.width, bounds.size.height};
}

void VVInterstitialAdInternal::adViewDidLoad(VVAdView& /*adView*/) {
  if (auto d = delegate()) d->interstitialAdDidLoad(*this);
}

void VVInterstitialAdInternal::adViewDidClick(VVAdView& /*adView*/) {
  if (auto d = delegate()) d->interstitialAdDidClick(*this);
}

void VVInterstitialAdInternal::adViewWillLogImpression(VVAdView& /*adView*/) {
  if (auto d = delegate()) d->interstitialAdWillLogImpression(*this);
}

void VVInterstitialAdInternal::adViewDidFailWithError(VVAdView& /*adView*/,
                                                      const platform::Error& error) {
  // A page that goes while the ad is on screen leaves nothing to close it with: it closes.
  if (presentingViewController()) exitInterstitial();
  // Told last, so the will-close call of an ad on show precedes the error.
  if (auto d = delegate()) d->interstitialAdDidFailWithError(*this, error);
}

void VVInterstitialAdInternal::adViewWillClose(VVAdViewInternal& /*adView*/) {
  exitInterstitial();
  // A repeated close stops here, because the first one resets the time below.
  if (!interstitialOpenedTime_) return;
  auto ad = adView_->offsiteAd();
  VVAdCommandProcessor::sendBouncebackInfo(interstitialOpenedTime_, VVAdActionClose,
                                           ad ? ad->requestId() : std::nullopt);
  interstitialOpenedTime_.reset();
}

void VVInterstitialAdInternal::exitInterstitial() {
  auto d = delegate();
  if (d) d->interstitialAdWillClose(*this);
  VVAdUtility::setApplicationStatusBarHidden(statusBarHidden_);
  // The completion holds the delegate strongly but the controller weakly: it does not prolong the
  // controller's life, and did-close is skipped if the controller is gone.
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  auto done = [d, weak] {
    auto self = std::static_pointer_cast<VVInterstitialAdInternal>(weak.lock());
    if (self && d) d->interstitialAdDidClose(*self);
  };
  if (platform::ui::ViewController* presenting = presentingViewController()) {
    presenting->dismissViewController(true, done);
  } else {
    dismissViewController(true, done);
  }
}
