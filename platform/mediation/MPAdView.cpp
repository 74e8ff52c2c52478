/*
 * Runs the load of a banner: loadAd takes a fresh waterfall, requestNextNetwork hands the request
 * to one custom event at a time, and that event's answer either shows its view or moves on to the
 * next network. The loading flag admits one load at a time, and answers from an event that is no
 * longer current are ignored.
 */
#include "platform/mediation/MPAdView.h"

#include "platform/mediation/MPInstanceProvider.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPMediationJournal.h"

namespace platform {

MPAdView::MPAdView(std::string adUnitId, ui::Size size)
    : ui::View(ui::Rect{{0, 0}, size}), adUnitId_(std::move(adUnitId)), size_(size) {}

MPAdView::~MPAdView() {
  // The event may outlive this view through other owners, so it is detached here.
  if (customEvent_) customEvent_->setDelegate({});
}

void MPAdView::loadAd() {
  if (loading_) return;
  waterfall_ = MPCustomEventWaterfall::forLoad(adUnitId_, "banner");
  if (!waterfall_) {
    if (auto d = delegate()) d->adViewDidFailToLoadAd(*this);
    return;
  }
  loading_ = true;
  requestNextNetwork();
}

void MPAdView::requestNextNetwork() {
  if (customEvent_) customEvent_->setDelegate({});
  // A reload lets go of the shown ad's event at once, while its view stays up until another ad
  // loads.
  customEvent_.reset();
  while (const MPCustomEventEntry* entry = waterfall_->next()) {
    auto event = MPInstanceProvider::sharedProvider().buildBannerCustomEventFromCustomClass(
        entry->className);
    if (!event) {
      MPLogError("No banner custom event of class " + entry->className);
      continue;
    }
    // Stored before the request, because an event may answer from inside it and the callbacks
    // compare the sender with this member. shared_from_this needs the view to be owned by a
    // shared_ptr already.
    customEvent_ = event;
    event->setDelegate(std::static_pointer_cast<MPAdView>(shared_from_this()));
    event->requestAdWithSize(size_, entry->info);
    return;
  }
  // Cleared before the delegate is told, so that it can call loadAd again from its callback.
  loading_ = false;
  MPLogInfo("No network filled banner ad unit " + adUnitId_);
  MPMediationJournal::record("banner " + adUnitId_ + ": no network filled it");
  if (auto d = delegate()) d->adViewDidFailToLoadAd(*this);
}

ui::Size MPAdView::adContentViewSize() const {
  return content_ ? content_->frame().size : frame().size;
}

std::shared_ptr<ui::ViewController> MPAdView::viewControllerForPresentingModalView() {
  auto d = delegate();
  return d ? d->viewControllerForPresentingModalView() : nullptr;
}

void MPAdView::bannerCustomEventDidLoadAd(MPBannerCustomEvent& event, const ui::ViewPtr& ad) {
  // The loading check also drops a second answer from the same event, which would otherwise count
  // another impression.
  if (customEvent_.get() != &event || !loading_) return;
  loading_ = false;
  if (content_) content_->removeFromSuperview();
  content_ = ad;
  // A null ad still ends the load as a success, with the previous view removed and nothing in its
  // place.
  if (ad) addSubview(ad);
  if (event.enableAutomaticImpressionAndClickTracking()) trackImpression();
  MPMediationJournal::record("banner " + adUnitId_ + ": shown");
  if (auto d = delegate()) d->adViewDidLoadAd(*this);
}

void MPAdView::bannerCustomEventDidFailToLoadAdWithError(MPBannerCustomEvent& event,
                                                         const OptionalError& error) {
  if (customEvent_.get() != &event || !loading_) return;
  if (error) MPLogInfo("Banner network failed: " + error->toString());
  // The failing event may be the one calling: keep it alive until it returns.
  auto failed = customEvent_;
  requestNextNetwork();
}

void MPAdView::bannerCustomEventWillBeginAction(MPBannerCustomEvent& event) {
  // No loading check here: an ad opens its modal view after its load has finished.
  if (customEvent_.get() != &event) return;
  if (auto d = delegate()) d->willPresentModalViewForAd(*this);
}

void MPAdView::bannerCustomEventDidFinishAction(MPBannerCustomEvent& event) {
  if (customEvent_.get() != &event) return;
  if (auto d = delegate()) d->didDismissModalViewForAd(*this);
}

void MPAdView::trackImpression() { ++impressions_; }

void MPAdView::trackClick() { ++clicks_; }

}  // namespace platform
