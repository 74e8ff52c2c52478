/*
 * Draws a network's native ad into the app's view and keeps its adapter told of that view. Drawing
 * fills whichever labels and image views the rendering offers from the adapter's properties, then
 * attaches; impressions and clicks come back from the adapter to be counted.
 */
#include "platform/mediation/MPNativeAd.h"

#include "platform/foundation/URL.h"
#include "platform/mediation/MPNativeAdConstants.h"
#include "platform/mediation/MPNativeAdRendering.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace platform {

namespace {

void showText(const std::shared_ptr<ui::Label>& label, const Value& text) {
  // Missing text becomes empty, so a reused label loses the last ad's words.
  if (label) label->setText(text.stringOr(""));
}

void showPicture(const std::shared_ptr<ui::ImageView>& view, const Value& url) {
  if (!view) return;
  const std::string* text = url.string();
  ui::setImageWithURL(view, text ? URL::fromString(*text) : std::nullopt);
}

}  // namespace

std::shared_ptr<MPNativeAd> MPNativeAd::initWithAdAdapter(
    std::shared_ptr<MPNativeAdAdapter> adapter) {
  auto ad = std::make_shared<MPNativeAd>(std::move(adapter));
  // Done after construction, because an object has no shared pointer to itself while its
  // constructor runs.
  ad->adapter_->setDelegate(ad);
  return ad;
}

MPNativeAd::MPNativeAd(std::shared_ptr<MPNativeAdAdapter> adapter) : adapter_(std::move(adapter)) {}

MPNativeAd::~MPNativeAd() {
  if (auto view = attachedView_.lock()) adapter_->didDetachFromView(view);
}

void MPNativeAd::renderInView(const ui::ViewPtr& view, MPNativeAdRendering& rendering) {
  const Value& properties = adapter_->properties();
  showText(rendering.nativeMainTextLabel(), properties[kAdTextKey]);
  showText(rendering.nativeTitleTextLabel(), properties[kAdTitleKey]);
  showText(rendering.nativeCallToActionTextLabel(), properties[kAdCTATextKey]);
  showPicture(rendering.nativeIconImageView(), properties[kAdIconImageKey]);
  showPicture(rendering.nativeMainImageView(), properties[kAdMainImageKey]);
  // Drawing again in the same view refreshes its parts without a second attach.
  if (attachedView_.lock() == view) return;
  detachFromView();
  attachedView_ = view;
  adapter_->willAttachToView(view);
}

void MPNativeAd::detachFromView() {
  auto view = attachedView_.lock();
  // Cleared first, so attachedView() is already null when the adapter hears of the detach.
  attachedView_.reset();
  if (view) adapter_->didDetachFromView(view);
}

std::shared_ptr<ui::ViewController> MPNativeAd::viewControllerForPresentingModalView() {
  auto d = delegate();
  return d ? d->viewControllerForPresentingModalView() : nullptr;
}

void MPNativeAd::nativeAdWillLogImpression(MPNativeAdAdapter&) { ++impressions_; }

void MPNativeAd::nativeAdDidClick(MPNativeAdAdapter&) { ++clicks_; }

}  // namespace platform
