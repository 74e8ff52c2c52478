/*
 * Joins an ad's content container, command processor and viewability validator into one view and
 * passes their events on to its delegates. Set-up creates the processor and the container, then
 * starts the load, whose outcome shows or hides the view. Entering a superview starts the
 * viewability check, whose report logs the impression. Tapped links are either "vvad" commands,
 * answered through the processor's callback, or clicks that open outside the app. The impression
 * flag links these paths: once set, viewDidAppearOnScreen logs nothing more.
 */
#include "ads/views/adapters/views/VVAdViewInternal.h"

#include <algorithm>
#include <cctype>

#include "ads/core/VVScreen.h"
#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/app/Application.h"
#include "platform/foundation/Clock.h"

std::shared_ptr<VVAdViewInternal> VVAdViewInternal::make(
    const platform::Value& adData, std::int32_t minViewability, VVAdSize adSize,
    const std::shared_ptr<platform::ui::ViewController>& rootViewController) {
  if (!rootViewController) {
    VVAdUtility::throwExceptionWithName("NSInvalidArgumentException",
                                        "rootViewController cannot be nil");
  }
  // Set-up is a separate step because self() needs a shared_ptr that already owns the object,
  // which is not yet so inside the constructor.
  auto view = std::make_shared<VVAdViewInternal>();
  view->setUp(adData, minViewability, adSize, rootViewController);
  return view;
}

VVAdViewInternal::VVAdViewInternal() : VVAdView(platform::ui::Rect{}) {}

// The container and the processor are handed out as shared pointers and may outlive the view, so
// both lose their delegate here. The null checks cover a view that was constructed without set-up.
VVAdViewInternal::~VVAdViewInternal() {
  if (adContentContainer_) adContentContainer_->setDelegate({});
  if (commandHandler_) commandHandler_->setDelegate({});
  disableViewabilityValidation();
}

// Must not be called from the constructor or the destructor, where shared_from_this throws because
// no shared_ptr owns the object.
std::shared_ptr<VVAdViewInternal> VVAdViewInternal::self() {
  return std::static_pointer_cast<VVAdViewInternal>(shared_from_this());
}

void VVAdViewInternal::setUp(
    const platform::Value& adData, std::int32_t minViewability, VVAdSize adSize,
    const std::shared_ptr<platform::ui::ViewController>& rootViewController) {
  adValid_ = false;
  // The view stays hidden until adDidLoad, so an ad that is still loading shows nothing.
  setHidden(true);
  setBackgroundColor(platform::ui::Color::clearColor());
  // Both sides must be zero: a size of 0 x 50 is still a banner.
  isInterstitial_ = adSize.size.width == 0 && adSize.size.height == 0;
  adSizeType_ = adSize;
  orientation_ = VVScreen::orientation();
  // The container does not exist yet, so a frame set at this point is not clamped. The size has to
  // be settled before createAdContentContainer, which gives the container this view's bounds.
  updateInitialAdViewSize(adSize);
  rootViewController_ = rootViewController;
  commandHandler_ = std::make_shared<VVAdCommandProcessor>();
  commandHandler_->setDelegate(std::weak_ptr<VVAdCommandProcessorDelegate>(self()));
  commandHandler_->setHideStatusBarOnStoreViewController(isInterstitial_);
  createAdContentContainer();
  minViewabilityPercentage_ = minViewability;
  isImpressionSent_ = false;
  adValid_ = true;
  // Comes last so that a callback made during the load finds the delegate, the flags and the
  // minimum viewability already in place.
  adContentContainer_->loadAdData(adData, minViewability);
}

void VVAdViewInternal::createAdContentContainer() {
  const VVAdCGSize actual = actualAdSize();
  adContentContainer_ =
      VVAdContentContainerFactory::createAdContentContainer(actual, self(), adSizeType_);
  adContentContainer_->setDelegate(std::weak_ptr<VVAdContentContainerDelegate>(self()));
  if (auto view = adContentContainer_->getView()) addSubview(view);
  adContentContainer_->setFrame(bounds());
}

// Null without a container, and also when the container's model is not a VVHTMLAdDataModel;
// isAdValid is false in both cases.
std::shared_ptr<VVHTMLAdDataModel> VVAdViewInternal::offsiteAd() const {
  return adContentContainer_
             ? std::dynamic_pointer_cast<VVHTMLAdDataModel>(adContentContainer_->offsiteAd())
             : nullptr;
}

bool VVAdViewInternal::isAdValid() const { return adValid_ && offsiteAd() != nullptr; }

void VVAdViewInternal::loadAd() {
  // A page still on its way tells of its end itself: the ad is loaded once its page is in.
  if (adContentContainer_->isLoadingPage()) return;
  adDidLoad();
}

void VVAdViewInternal::loadAdFromMarkup(const std::optional<std::string>& markup,
                                        const std::optional<std::string>& activationCommand,
                                        std::int32_t orientation) {
  orientation_ = orientation;
  // Marking the impression as sent keeps viewDidAppearOnScreen from logging it, and keeps the
  // validator from starting unless a renderer delegate is set. That leaves the logging to
  // sendImpression.
  isImpressionSent_ = true;
  adValid_ = adContentContainer_->loadAdMarkup(markup, activationCommand);
}

// Neither checks nor sets the impression flag, so each call logs again and the caller has to call
// it just once.
void VVAdViewInternal::sendImpression() { adContentContainer_->logImpression(); }

void VVAdViewInternal::trackInterstitialOpen() {
  if (isInterstitial_) interstitialOpenedTime_ = platform::Clock::current()->now();
}

// A size equal to the default one sets no limit, and a zero side of the maximum leaves that side
// unlimited. With a minimum of 300 x 50 and a maximum of 0 x 250, a frame of 200 x 400 becomes 300
// x 250.
platform::ui::Rect VVAdViewInternal::validRectForFrame(const platform::ui::Rect& frame) const {
  const VVAdCGSize minimum =
      adContentContainer_ ? adContentContainer_->minimumSize() : VVAdCGSize{};
  const VVAdCGSize maximum =
      adContentContainer_ ? adContentContainer_->maximumSize() : VVAdCGSize{};
  const VVAdCGSize none{};
  platform::ui::Rect rect = frame;
  const double width = frame.size.width, height = frame.size.height;
  if (minimum != none) {
    if (width < minimum.width) rect.size.width = minimum.width;
    if (height < minimum.height) rect.size.height = minimum.height;
  }
  if (maximum != none) {
    if (maximum.width != 0 && width > maximum.width) rect.size.width = maximum.width;
    if (maximum.height != 0 && height > maximum.height) rect.size.height = maximum.height;
  }
  return rect;
}

void VVAdViewInternal::setFrame(const platform::ui::Rect& frame) {
  VVAdView::setFrame(validRectForFrame(frame));
  // The container gets the bounds, read after clamping, and not the requested frame: it lies
  // inside this view and must match the size really taken.
  if (adContentContainer_) adContentContainer_->setFrame(bounds());
}

void VVAdViewInternal::setBounds(const platform::ui::Rect& bounds) {
  VVAdView::setBounds(validRectForFrame(bounds));
  // The parameter hides the method of the same name, so this-> is needed to read the clamped
  // bounds instead of the requested ones.
  if (adContentContainer_) adContentContainer_->setFrame(this->bounds());
}

void VVAdViewInternal::didMoveToSuperview() {
  if (superview()) {
    ensureViewabilityValidation();
  } else {
    disableViewabilityValidation();
  }
}

// Without a renderer delegate the check starts only for a valid banner in a superview whose
// impression is unsent, and a running validator is kept. With one, none of these conditions apply
// and each call replaces the validator with a new one.
void VVAdViewInternal::ensureViewabilityValidation() {
  const bool forRenderer = rendererDelegate() != nullptr;
  if (!forRenderer && (isInterstitial_ || isImpressionSent_ || !superview() ||
                       viewabilityValidator_ || !isAdValid())) {
    return;
  }
  disableViewabilityValidation();
  viewabilityValidator_ =
      VVAdViewabilityValidator::initWithView(shared_from_this(), minViewabilityPercentage_, true);
  if (!viewabilityValidator_) return;
  // The delegate is set before the check is scheduled, so that even the first report has a
  // receiver.
  viewabilityValidator_->setDelegate(std::weak_ptr<VVAdViewabilityValidatorDelegate>(self()));
  viewabilityValidator_->scheduleViewabilityCheck();
}

void VVAdViewInternal::disableViewabilityValidation() {
  if (!viewabilityValidator_) return;
  // Stopped explicitly because others may hold the validator through its getter, and dropping this
  // pointer alone would not end its checks.
  viewabilityValidator_->stopViewabilityCheck();
  viewabilityValidator_.reset();
}

bool VVAdViewInternal::viewDidAppearOnScreen() {
  // The flag takes the container's answer: if it refuses to log, the flag stays false and the next
  // report tries again.
  if (!isImpressionSent_) isImpressionSent_ = adContentContainer_->logImpression();
  return isImpressionSent_;
}

bool VVAdViewInternal::processRequestURL(const platform::URL& url,
                                         const std::shared_ptr<VVAdDataModel>& model,
                                         const platform::Value& extraData) {
  if (isVVAdScheme(url)) return processVVAdSchemeLink(url, model, extraData);
  // The click is logged and the delegates told before the app is left. Nothing is presented here,
  // so handling finishes at once, whereas a controller shown by the processor finishes it in
  // viewControllerDismissed.
  handleClickWithExtraData(extraData);
  platform::Application::sharedApplication()->openURL(url);
  finishHandlingClick();
  return true;
}

bool VVAdViewInternal::isVVAdScheme(const platform::URL& url) {
  // Schemes ignore case, so "VVAD" matches as well. A URL without a scheme gives an empty string
  // and is not a match.
  std::string scheme = url.scheme().value_or("");
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "vvad";
}

bool VVAdViewInternal::processVVAdSchemeLink(const platform::URL& url,
                                             const std::shared_ptr<VVAdDataModel>& model,
                                             const platform::Value& extraData) {
  if (!isVVAdScheme(url)) return false;
  if (auto html = std::dynamic_pointer_cast<VVHTMLAdDataModel>(model)) {
    // Set before the processor receives the model, so that it sees the orientation from set-up or
    // from loadAdFromMarkup.
    html->setOrientation(orientation_);
  }
  // The view owns the processor, so a strong pointer kept in its callback would hold both alive.
  // With a weak one, a command that arrives after the view is gone does nothing.
  std::weak_ptr<VVAdViewInternal> weak = self();
  return commandHandler_->processCommand(
      url, model,
      [weak, extraData](VVAdCommand command, VVAdAction /*action*/,
                        const std::shared_ptr<VVAdDataModel>& /*model*/) {
        auto view = weak.lock();
        if (!view) return;
        switch (command) {
          case VVAdCommandClose: {
            if (!view->isInterstitial_) return;
            // The locked pointer keeps the view alive to the end of this case, even if the
            // delegate lets go of it on hearing of the close.
            if (auto d = view->internalDelegate()) d->adViewWillClose(*view);
            // Needs the time stamped by trackInterstitialOpen; without it the close goes on and no
            // bounceback info is sent.
            if (view->interstitialOpenedTime_) {
              auto ad = view->offsiteAd();
              VVAdCommandProcessor::sendBouncebackInfo(view->interstitialOpenedTime_,
                                                       VVAdActionClose,
                                                       ad ? ad->requestId() : std::nullopt);
            }
            if (auto r = view->rendererDelegate()) r->adWillClose();
            return;
          }
          case VVAdCommandClick:
            view->handleClickWithExtraData(extraData);
            return;
        }
        // Both known commands return above, so only another value gets here.
        VVAdUtility::throwExceptionWithName(
            "NSInternalInconsistencyException", "Unknown VVAdCommand",
            platform::Value::map({{"command", static_cast<std::int64_t>(command)}}));
      });
}

void VVAdViewInternal::handleClickWithExtraData(const platform::Value& extraData) {
  adContentContainer_->logClickWithExtraData(extraData);
  adDidLogClick();
}

void VVAdViewInternal::finishHandlingClick() {
  if (auto d = delegate()) d->adViewDidFinishHandlingClick(*this);
  // The renderer's method is optional, so it is asked first whether it answers it.
  if (auto r = rendererDelegate(); r && r->respondsToAdDidFinishHandlingClick()) {
    r->adDidFinishHandlingClick();
  }
}

std::shared_ptr<platform::ui::ViewController>
VVAdViewInternal::viewControllerForPresentingModalView() {
  auto d = delegate();
  if (d && dynamic_cast<VVAdViewModalPresenter*>(d.get())) {
    if (auto controller = d->viewControllerForPresentingModalView()) return controller;
    VVAdLog(2, kNilPresenterMessage);
  }
  // The root controller is held weakly, so this is null once its owner has released it.
  return rootViewController();
}

void VVAdViewInternal::viewControllerDismissed(VVAdCommandProcessor& /*processor*/) {
  finishHandlingClick();
}

void VVAdViewInternal::adDidLoad() {
  setHidden(false);
  if (auto d = delegate()) d->adViewDidLoad(*this);
}

void VVAdViewInternal::adDidFailToLoad(const platform::Error& error) {
  setHidden(true);
  if (auto d = delegate()) d->adViewDidFailWithError(*this, error);
}

void VVAdViewInternal::adWillLogImpression() {
  if (auto d = delegate()) d->adViewWillLogImpression(*this);
  if (auto r = rendererDelegate()) r->adDidLogImpression();
}

void VVAdViewInternal::adDidLogClick() {
  if (auto d = delegate()) d->adViewDidClick(*this);
  if (auto r = rendererDelegate()) r->adDidClick();
}

void VVAdViewInternal::adDidFinishHandlingClick() { finishHandlingClick(); }
