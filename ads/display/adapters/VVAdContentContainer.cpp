/*
 * Holds the content of an ad view: a web container loads markup into a web view, and a native
 * container fills a VVNativeAd. loadAdData turns metadata into a model, stores it with
 * setOffsiteAd and shows it; load results go to the delegate, and links go to the parent's
 * processRequestURL together with the model. The parent is held weakly, as is the container in
 * queued work, so late calls find null and stop. A web container logs an impression only once its
 * page script is set up, and a click only after a tapped link.
 */
#include "ads/display/adapters/VVAdContentContainer.h"

#include "ads/core/VVAdSettings.h"
#include "ads/core/util/VVAdAnalogInfo.h"
#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/display/adapters/VVAdCommandProcessor.h"
#include "ads/views/adapters/views/VVAdViewInternal.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/Limits.h"

using platform::runOnMainThread;

VVAdContentContainer::VVAdContentContainer(std::weak_ptr<VVAdViewInternal> parent,
                                           VVAdCGSize actualAdSize, VVAdSize adSizeType)
    : parent_(std::move(parent)), actualAdSize_(actualAdSize), adSizeType_(adSizeType) {}

VVAdContentContainer::~VVAdContentContainer() = default;

// --- Web container --------------------------------------------------------------------------

std::shared_ptr<VVAdWebContentContainer> VVAdWebContentContainer::make(
    std::weak_ptr<VVAdViewInternal> parent, VVAdCGSize actualAdSize, VVAdSize adSizeType) {
  // The web view's weak delegate needs a shared pointer, which exists only after construction, so
  // a container built without make hears none of its web view's callbacks.
  auto container =
      std::make_shared<VVAdWebContentContainer>(std::move(parent), actualAdSize, adSizeType);
  container->webView_->setDelegate(std::weak_ptr<platform::ui::WebViewDelegate>(container));
  return container;
}

// A size type of 0 by 0 marks an interstitial; 320 by 50, for example, does not. The flag decides
// when the page script runs: at the impression for an interstitial, after the load for other
// sizes.
VVAdWebContentContainer::VVAdWebContentContainer(std::weak_ptr<VVAdViewInternal> parent,
                                                 VVAdCGSize actualAdSize, VVAdSize adSizeType)
    : VVAdContentContainer(std::move(parent), actualAdSize, adSizeType),
      isInterstitial_(adSizeType.size.width == 0 && adSizeType.size.height == 0),
      webView_(std::make_shared<platform::ui::WebView>()) {
  webView_->setHidden(true);
  webView_->scrollView()->setBounces(false);
  webView_->setDataDetectorTypes(0);
  webView_->setAllowsInlineMediaPlayback(true);
  webView_->setMediaPlaybackRequiresUserAction(false);
  webView_->scrollView()->setScrollsToTop(false);
}

VVAdWebContentContainer::~VVAdWebContentContainer() { webView_->setDelegate({}); }

std::shared_ptr<VVHTMLAdDataModel> VVAdWebContentContainer::htmlAd() const {
  return std::dynamic_pointer_cast<VVHTMLAdDataModel>(offsiteAd());
}

void VVAdWebContentContainer::setFrame(const platform::ui::Rect& frame) {
  webView_->setFrame(frame);
}

namespace {

// Markup a web view would refuse: the ad goes before any page is made for it.
bool markupTooLong(const std::optional<std::string>& markup) {
  if (!markup || markup->size() <= platform::Limits::current().pages.markupBytes) return false;
  VVAdLog(2, "The ad's markup is " + std::to_string(markup->size()) +
                 " bytes, longer than a web view shows: the ad is not shown");
  return true;
}

}  // namespace

void VVAdWebContentContainer::loadMarkup(const std::optional<std::string>& markup) {
  webView_->loadHTMLString(markup.value_or(""), VVAdSettings::getWebviewBaseURL().absoluteString());
}

// Metadata that gives no model and markup that is too long end alike: the stored ad is null and an
// empty page replaces the old one, with true as the result.
bool VVAdWebContentContainer::loadAdData(const platform::Value& data,
                                         std::int32_t /*minViewability*/) {
  auto html = VVHTMLAdDataModel::initWithMetadata(data);
  if (html && markupTooLong(html->markup())) html = nullptr;
  std::shared_ptr<VVAdDataModel> model = html;
  if (VVAdCommandProcessor::shouldInvalidate(model)) model = nullptr;
  setOffsiteAd(model);
  html = htmlAd();
  std::weak_ptr<VVAdContentContainer> weak = weak_from_this();
  runOnMainThread([weak, html] {
    auto self = std::static_pointer_cast<VVAdWebContentContainer>(weak.lock());
    if (!self) return;
    self->activationCommand_ = html ? html->activationCommand() : std::nullopt;
    // The new page has not run the script; with the flag left true, initializeJavascriptAdControl
    // would return early and the page would not get it.
    self->isJavascriptAdControlInitialized_ = false;
    self->loadMarkup(html ? html->markup() : std::nullopt);
  });
  return true;
}

// Refused markup returns before anything changes, so the page, activation command and script flag
// stay those of the previous ad. Unlike loadAdData, this leaves the stored model alone, and clicks
// and impressions go on using it.
bool VVAdWebContentContainer::loadAdMarkup(const std::optional<std::string>& markup,
                                           const std::optional<std::string>& activationCommand) {
  if (markupTooLong(markup)) return false;
  activationCommand_ = activationCommand;
  isJavascriptAdControlInitialized_ = false;
  loadMarkup(markup);
  return true;
}

void VVAdWebContentContainer::initializeJavascriptAdControl() {
  if (isJavascriptAdControlInitialized_) return;
  std::string script = kAdControlScriptFormat;
  // Puts the analog info, or nothing, in place of the first "%@". The format must contain one:
  // without it find gives npos and replace throws std::out_of_range.
  script.replace(script.find("%@"), 2, VVAdAnalogInfo::getInfo().value_or(""));
  std::weak_ptr<VVAdContentContainer> weak = weak_from_this();
  auto command = activationCommand_;
  runOnMainThread([weak, script, command] {
    auto self = std::static_pointer_cast<VVAdWebContentContainer>(weak.lock());
    if (!self) return;
    self->webView_->stringByEvaluatingJavaScript(script);
    self->webView_->stringByEvaluatingJavaScript(command.value_or(""));
  });
  // Set here and not in the block, so a second call before the block runs does not queue the
  // scripts twice.
  isJavascriptAdControlInitialized_ = true;
}

// An interstitial sets up its script here and so passes the check below; other sizes give false
// until their page has finished loading. The native report is logged outside the block and does
// not wait for the page's script.
bool VVAdWebContentContainer::logImpression() {
  if (isInterstitial_) initializeJavascriptAdControl();
  if (!isJavascriptAdControlInitialized_) return false;
  std::weak_ptr<VVAdContentContainer> weak = weak_from_this();
  runOnMainThread([weak] {
    auto self = std::static_pointer_cast<VVAdWebContentContainer>(weak.lock());
    if (!self) return;
    if (auto d = self->delegate()) d->adWillLogImpression();
    self->webView_->stringByEvaluatingJavaScript(kSendImpressionScript);
  });
  auto html = htmlAd();
  VVAdUtility::logNativeImpression(html ? html->nativeImpressionReportURL() : std::nullopt);
  return true;
}

// The URL is that of the last tapped link that parsed; before such a tap there is nothing to log
// and the result is false.
bool VVAdWebContentContainer::logClickWithExtraData(const platform::Value& extraData) {
  if (!requestURL_) return false;
  VVAdUtility::logNativeClick(requestURL_, extraData);
  return true;
}

// The result tells the web view whether to load the URL itself. The markup's own load is not a
// click and passes at once; a tapped link that the parent handles gives false, so the ad's page
// stays in place.
bool VVAdWebContentContainer::shouldStartLoadWithRequest(platform::ui::WebView& webView,
                                                         const std::string& url,
                                                         NavigationType type) {
  webView.setHidden(false);
  if (type != NavigationType::LinkClicked) return true;
  // Taps are ignored while the ad shows a modal screen; a link nobody handles (no parent left,
  // or one that does not take it) loads in the web view.
  auto parent = this->parent();
  if (parent && parent->isModalViewPresenting()) return false;
  auto parsed = platform::URL::fromString(url);
  if (!parsed) return true;
  // Stored before the parent handles the link, so a logClickWithExtraData call made during the
  // handling finds it.
  requestURL_ = parsed;
  return !(parent && parent->processRequestURL(*parsed, offsiteAd(), platform::Value()));
}

void VVAdWebContentContainer::webViewDidFinishLoad(platform::ui::WebView& /*webView*/) {
  // Comes before adDidLoad, so that a delegate that logs the impression from that callback finds
  // the script flag set.
  if (!isInterstitial_) initializeJavascriptAdControl();
  if (auto d = delegate()) d->adDidLoad();
  if (auto parent = this->parent()) parent->ensureViewabilityValidation();
}

void VVAdWebContentContainer::didFailLoadWithError(platform::ui::WebView& /*webView*/,
                                                   const platform::Error& error) {
  if (error.code == platform::kURLErrorCancelled) return;  // replaced or stopped, not failed
  if (auto d = delegate()) d->adDidFailToLoad(error);
}

// --- Native container -----------------------------------------------------------------------

std::shared_ptr<VVAdNativeContentContainer> VVAdNativeContentContainer::make(
    std::weak_ptr<VVAdViewInternal> parent, VVAdCGSize actualAdSize, VVAdSize adSizeType) {
  auto container =
      std::make_shared<VVAdNativeContentContainer>(std::move(parent), actualAdSize, adSizeType);
  container->nativeAd_->setDelegate(std::weak_ptr<VVNativeAdDelegate>(container));
  return container;
}

// The base gets a copy of the parent because the body locks it again; moved from, it would be
// empty and the placement ID lost.
VVAdNativeContentContainer::VVAdNativeContentContainer(std::weak_ptr<VVAdViewInternal> parent,
                                                       VVAdCGSize actualAdSize, VVAdSize adSizeType)
    : VVAdContentContainer(parent, actualAdSize, adSizeType) {
  auto view = parent.lock();
  nativeAd_ = std::make_shared<VVNativeAd>(view ? view->placementID() : std::nullopt);
}

bool VVAdNativeContentContainer::loadAdData(const platform::Value& data,
                                            std::int32_t minViewability) {
  auto model = VVNativeAdDataModel::initWithMetadata(data);
  if (VVAdCommandProcessor::shouldInvalidate(model)) {
    setOffsiteAd(nullptr);
    return false;
  }
  setOffsiteAd(model);
  // The click handler keeps the model alive, so a click goes out with the ad it was filled from.
  // It holds the container weakly: the container owns nativeAd_, and a strong pointer kept there
  // would make a cycle.
  std::weak_ptr<VVAdContentContainer> weak = weak_from_this();
  nativeAd_->populateFromDataModel(
      model, minViewability, nullptr,
      [weak, model](const std::shared_ptr<platform::ui::ViewController>& /*controller*/,
                    const platform::Value& extraData) {
        auto self = weak.lock();
        auto parent = self ? self->parent() : nullptr;
        if (!parent || !model->commandURL()) return;
        parent->processRequestURL(*model->commandURL(), model, extraData);
      },
      nullptr, nullptr);
  if (!viewInitialized_) {
    nativeAd_->disableViewabilityValidator();
    viewInitialized_ = true;
  }
  if (auto d = delegate()) d->adDidLoad();
  if (auto parent = this->parent()) parent->ensureViewabilityValidation();
  return viewInitialized_;
}

// No page script is involved, so this needs no earlier step and gives true even without a model,
// when the report URL is absent.
bool VVAdNativeContentContainer::logImpression() {
  if (auto d = delegate()) d->adWillLogImpression();
  auto model = dataModel();
  VVAdUtility::logNativeImpression(model ? model->impressionReportURL() : std::nullopt);
  return true;
}

bool VVAdNativeContentContainer::logClickWithExtraData(const platform::Value& extraData) {
  auto model = dataModel();
  VVAdUtility::logClick(model ? model->clickReportURL() : std::nullopt, extraData);
  return true;
}

void VVAdNativeContentContainer::nativeAdDidClick(VVNativeAd& /*ad*/) {
  if (auto d = delegate()) d->adDidLogClick();
}

void VVAdNativeContentContainer::nativeAdDidFinishHandlingClick(VVNativeAd& /*ad*/) {
  if (auto d = delegate()) d->adDidFinishHandlingClick();
}

// Prefers the parent's own root controller and searches from the parent view only when none is
// set; null once the parent is gone.
std::shared_ptr<platform::ui::ViewController> VVAdNativeContentContainer::viewController() const {
  auto parent = this->parent();
  if (!parent) return nullptr;
  if (auto root = parent->rootViewController()) return root;
  return VVAdUtility::viewControllerFromView(parent.get());
}

// --- Factory --------------------------------------------------------------------------------

std::shared_ptr<VVAdContentContainer> VVAdContentContainerFactory::createAdContentContainer(
    VVAdCGSize actualAdSize, std::weak_ptr<VVAdViewInternal> parent, VVAdSize adSizeType) {
  // The factory makes web containers whatever the size; a native one comes from its own make.
  return VVAdWebContentContainer::make(std::move(parent), actualAdSize, adSizeType);
}
