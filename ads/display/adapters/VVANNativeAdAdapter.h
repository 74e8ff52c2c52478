#pragma once

#include <memory>

#include "ads/display/adapters/VVAdCommandProcessor.h"
#include "ads/display/adapters/VVDisplayAdAdapter.h"

class VVTimer;

// The built-in adapter of "AN" native ads: it reads the candidate's data as native data and
// sends the ad's reports, each at most once per adapter: the impression (with the ad's impression
// trackers, and the view data report after the data's delay when there is view data), the click
// (through the ad's "vvad" command; every click reaches the controller, the first is reported
// with the click trackers), and the first video play and skip. Main thread.
class VVANNativeAdAdapter : public VVDisplayAdAdapter, public VVAdCommandProcessorDelegate {
 public:
  // Answers before returning: the load, or 1001 for data that makes no valid native ad.
  void loadAdData(const platform::Value& data, VVAdSize size, std::int32_t orientation,
                  const std::optional<std::string>& placementID,
                  std::int32_t minViewability) override;
  void startAd() override {}
  void onImpressionWithExtraData(const platform::Value& extraData,
                                 const VVAdPostData& postData) override;
  void onClickForViewController(const std::shared_ptr<platform::ui::ViewController>& viewController,
                                const platform::Value& extraData) override;
  // The extra data is not sent with the video reports.
  void onVideoPlayWithExtraData(const platform::Value& extraData) override;
  void onVideoSkipWithExtraData(const platform::Value& extraData) override;

  // For the command processor: the controller of the last click presents.
  std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() override {
    return viewController_;
  }
  void viewControllerDismissed(VVAdCommandProcessor& processor) override;

  bool hasLoggedClick() const { return hasLoggedClick_; }
  bool hasLoggedImpression() const { return hasLoggedImpression_; }
  bool hasLoggedVideoPlay() const { return hasLoggedVideoPlay_; }
  bool hasLoggedVideoSkip() const { return hasLoggedVideoSkip_; }
  const std::shared_ptr<VVAdCommandProcessor>& commandProcessor() const {
    return commandProcessor_;
  }
  const std::shared_ptr<platform::ui::ViewController>& viewController() const {
    return viewController_;
  }
  const std::shared_ptr<VVTimer>& snapshotTimer() const { return snapshotTimer_; }

 private:
  // The completion of a click's command.
  void commandDidRun(VVAdCommand command, const std::shared_ptr<VVAdDataModel>& model,
                     const platform::Value& extraData);

  bool hasLoggedClick_ = false;
  bool hasLoggedImpression_ = false;
  bool hasLoggedVideoPlay_ = false;
  bool hasLoggedVideoSkip_ = false;
  std::shared_ptr<VVAdCommandProcessor> commandProcessor_;
  std::shared_ptr<platform::ui::ViewController> viewController_;
  std::shared_ptr<VVTimer> snapshotTimer_;
};
