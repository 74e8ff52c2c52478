/*
 * Turns a candidate's data into a native ad model and sends that ad's reports. The load must come
 * first: it creates the command processor that a click uses and stores the model from which the
 * report URLs are read. A click goes through the processor and comes back in commandDidRun(),
 * which tells the delegate and sends the click report. Flags shared by these methods keep a
 * repeated impression, click, video play or video skip from being reported twice.
 */
#include "ads/display/adapters/VVANNativeAdAdapter.h"

#include "ads/core/VVAdError.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVTimer.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

using platform::Value;

// Sends the report to each URL of the ad's trackers of the kind, in order, without extra data.
void reportTrackers(const VVNativeAdDataModel& data, const char* kind,
                    void (*report)(const std::optional<platform::URL>&, const Value&)) {
  if (!data.trackers()) return;
  auto it = data.trackers()->find(kind);
  // A kind that is absent, or whose value is not a list, sends nothing.
  if (it == data.trackers()->end() || !it->second.asList()) return;
  for (const Value& entry : *it->second.asList()) {
    // Entries that are not strings are skipped and the rest are still sent.
    if (const std::string* text = entry.string()) report(platform::URL::fromString(*text), Value());
  }
}

// reportTrackers() needs a function of exactly two parameters, while logImpression() can also take
// post data, so this fixes the form without it.
void logImpressionWithoutPostData(const std::optional<platform::URL>& url, const Value& extra) {
  VVAdUtility::logImpression(url, extra);
}

}  // namespace

void VVANNativeAdAdapter::loadAdData(const Value& data, VVAdSize /*size*/,
                                     std::int32_t /*orientation*/,
                                     const std::optional<std::string>& /*placementID*/,
                                     std::int32_t /*minViewability*/) {
  commandProcessor_ = std::make_shared<VVAdCommandProcessor>();
  // shared_from_this() needs the adapter to be held by a shared_ptr already when it is loaded.
  commandProcessor_->setDelegate(
      std::static_pointer_cast<VVANNativeAdAdapter>(shared_from_this()));
  hasLoggedClick_ = false;
  hasLoggedImpression_ = false;
  // Stored before the delegate is looked up, so the model is in place even when nobody is there to
  // hear the answer.
  setNativeAdData(VVNativeAdDataModel::initWithMetadata(data));
  auto d = delegate();
  if (!d) return;
  if (VVAdCommandProcessor::shouldInvalidate(nativeAdData()) || !nativeAdData()->isValid()) {
    d->adapterDidFailWithError(*this, VVAdError::getNSError(1001));
  } else {
    d->adapterDidLoad(*this);
  }
}

void VVANNativeAdAdapter::onImpressionWithExtraData(const Value& extraData,
                                                    const VVAdPostData& postData) {
  // A repeated call stops here, before the delegate, the trackers or a second timer.
  if (hasLoggedImpression_) return;
  if (auto d = delegate()) d->adapterWillLogImpression(*this);
  const auto& data = nativeAdData();
  VVAdUtility::logImpression(data ? data->impressionReportURL() : std::nullopt, extraData);
  if (!postData.empty()) {
    // The timer keeps itself until it has fired, so the report goes out even after the ad is
    // gone: it holds what it sends.
    auto timer = std::make_shared<VVTimer>();
    const auto url = data ? data->nativeViewReportURL() : std::nullopt;
    timer->start(
        data ? data->snapshotDelayPostInSecond() : 0, [] { return true; },
        platform::DispatchQueue::main(), [timer, url, extraData, postData] {
          VVAdUtility::logImpression(url, extraData, postData);
          timer->invalidate();
        });
    // Kept for the accessor only: the adapter does not cancel the timer.
    snapshotTimer_ = timer;
  }
  if (data) reportTrackers(*data, "impression", &logImpressionWithoutPostData);
  hasLoggedImpression_ = true;
}

void VVANNativeAdAdapter::onClickForViewController(
    const std::shared_ptr<platform::ui::ViewController>& viewController, const Value& extraData) {
  // Stored before the command runs, because the processor asks for it through
  // viewControllerForPresentingModalView() while handling the command.
  viewController_ = viewController;
  const auto& data = nativeAdData();
  // The processor keeps the completion and the adapter owns the processor, so a strong reference
  // here would form a cycle.
  std::weak_ptr<VVDisplayAdAdapter> weakSelf = weak_from_this();
  commandProcessor_->processCommand(
      data && data->commandURL() ? *data->commandURL() : platform::URL(), data,
      [weakSelf, extraData](VVAdCommand command, VVAdAction /*action*/,
                            const std::shared_ptr<VVAdDataModel>& model) {
        auto self = std::static_pointer_cast<VVANNativeAdAdapter>(weakSelf.lock());
        if (self) self->commandDidRun(command, model, extraData);
      });
}

void VVANNativeAdAdapter::commandDidRun(VVAdCommand command,
                                        const std::shared_ptr<VVAdDataModel>& model,
                                        const Value& extraData) {
  // A "close" command completes with VVAdCommandClose and so counts as no click.
  if (command != VVAdCommandClick) return;
  if (auto d = delegate()) d->adapterDidClick(*this, std::nullopt, false);
  // Placed after the delegate call: two clicks give two adapterDidClick() calls but one set of
  // reports.
  if (hasLoggedClick_) return;
  // A model of another type gives no click URL; the trackers below are read from the adapter's own
  // data instead.
  const auto* clicked = dynamic_cast<const VVNativeAdDataModel*>(model.get());
  VVAdUtility::logClick(clicked ? clicked->clickReportURL() : std::nullopt, extraData);
  if (nativeAdData()) reportTrackers(*nativeAdData(), "click", &VVAdUtility::logClick);
  hasLoggedClick_ = true;
}

void VVANNativeAdAdapter::onVideoPlayWithExtraData(const Value& /*extraData*/) {
  if (hasLoggedVideoPlay_) return;
  VVAdUtility::logVideoPlay(nativeAdData() ? nativeAdData()->videoPlayReportURL() : std::nullopt,
                            Value());
  hasLoggedVideoPlay_ = true;
}

void VVANNativeAdAdapter::onVideoSkipWithExtraData(const Value& /*extraData*/) {
  if (hasLoggedVideoSkip_) return;
  VVAdUtility::logVideoSkip(nativeAdData() ? nativeAdData()->videoSkipReportURL() : std::nullopt,
                            Value());
  hasLoggedVideoSkip_ = true;
}

// Also follows a link handed to another app, since the processor signals the end of that command
// in the same way as the closing of a screen.
void VVANNativeAdAdapter::viewControllerDismissed(VVAdCommandProcessor& /*processor*/) {
  if (auto d = delegate()) d->adapterDidFinishHandlingClick(*this);
}
