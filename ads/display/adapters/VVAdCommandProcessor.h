#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/VVAdDataModel.h"
#include "ads/display/VVAdDisplayTypes.h"
#include "ads/display/public/VVInterstitialAd.h"
#include "ads/views/adapters/views/VVAdBrowserController.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/ui/StoreProductViewController.h"

class VVAdCommandProcessor;

// The owner of a command processor (the internal banner view, the native adapter).
class VVAdCommandProcessorDelegate {
 public:
  virtual ~VVAdCommandProcessorDelegate() = default;
  // The controller that presents the store sheet, the browser and the secondary interstitial.
  virtual std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() = 0;
  // The user is back from what the command opened.
  virtual void viewControllerDismissed(VVAdCommandProcessor& processor) = 0;
};

// A full-screen ad shown from markup: the secondary interstitial of "show_interstitial".
class VVAdSecondaryInterstitial {
 public:
  virtual ~VVAdSecondaryInterstitial() = default;
  virtual void setDelegate(std::weak_ptr<VVInterstitialAdDelegate> delegate) = 0;
  virtual void loadAdFromMarkup(const std::optional<std::string>& markup,
                                const std::optional<std::string>& activationCommand,
                                std::int32_t orientation) = 0;
  // Whether the presentation started.
  virtual bool showAdFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& rootViewController) = 0;
};

// Runs the "vvad" commands of one ad owner: the URL's host names the command, its query holds
// the arguments.
//   store              an app URL of "appsite_data" (a JSON array, tried in order), else the
//                      store sheet for "store_id" ("store_affiliate_token" as "at",
//                      "store_campaign_token" as "ct"), else "store_url_web_fallback" outside
//   open_link          "link" in the in-app browser, or outside without a valid presenter
//   close              the owner hears VVAdCommandClose
//   show_interstitial  a secondary interstitial of the ad's secondary markup
// The owner's completion hears what ran (at most once per command); when the user comes back,
// the delegate hears viewControllerDismissed and, for store and link actions, a "bounceback"
// client event records the milliseconds spent away. Make with std::make_shared. Main thread.
class VVAdCommandProcessor : public std::enable_shared_from_this<VVAdCommandProcessor>,
                             public VVAdBrowserControllerDelegate,
                             public VVInterstitialAdDelegate,
                             public platform::ui::StoreProductViewControllerDelegate {
 public:
  using CompletionHandler = std::function<void(VVAdCommand command, VVAdAction action,
                                               const std::shared_ptr<VVAdDataModel>& model)>;
  // Makes the secondary interstitial for the command's ad; null when there is none to make.
  using InterstitialFactory = std::function<std::shared_ptr<VVAdSecondaryInterstitial>(
      const std::shared_ptr<VVHTMLAdDataModel>& model)>;

  static constexpr const char* kInvalidViewControllerMessage =
      "The UIViewController passed in is not valid to present modal view. Please make sure your "
      "UIViewController's view is in the window hierarchy and provide the correct one at "
      "initialization, and in the delegate function viewControllerForPresentingModalView if "
      "implemented.";

  VVAdCommandProcessor();
  ~VVAdCommandProcessor() override;

  // The process-wide maker of secondary interstitials: the internal interstitial controller
  // unless set (an empty one: "show_interstitial" answers false); reset() restores it.
  static void setInterstitialFactory(InterstitialFactory factory);
  static void resetInterstitialFactory();
  static InterstitialFactory interstitialFactory();

  // True when the command ran or started; false for an unknown command or one that did not
  // run. Replaces the data model and the completion of the previous command.
  bool processCommand(const platform::URL& url, std::shared_ptr<VVAdDataModel> model,
                      CompletionHandler completionHandler);

  // Calls the completion (once, then drops it) and stamps the action and its time.
  void callCompletionHanlderForCommand(VVAdCommand command, VVAdAction action);
  // The user is back: the delegate hears it, and store and link actions send their bounceback.
  void doneCommandProcessing();
  // Whether the controller's view is in a window (logged at level 2 when not).
  static bool isValidViewController(const std::shared_ptr<platform::ui::ViewController>& controller);
  static bool shouldInvalidate(const std::shared_ptr<VVAdDataModel>& model) { return !model; }
  // Records a "bounceback" event: "AdAction" as a decimal, "Time" the milliseconds since start.
  static void sendBouncebackInfo(const std::optional<platform::Date>& start, VVAdAction action,
                                 const std::optional<std::string>& requestId);

  bool hideStatusBarOnStoreViewController() const { return hideStatusBarOnStoreViewController_; }
  void setHideStatusBarOnStoreViewController(bool hide) {
    hideStatusBarOnStoreViewController_ = hide;
  }
  std::shared_ptr<VVAdCommandProcessorDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVAdCommandProcessorDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::shared_ptr<VVAdDataModel>& adDataModel() const { return adDataModel_; }
  const std::shared_ptr<VVAdBrowserController>& adBrowser() const { return adBrowser_; }
  const std::shared_ptr<VVAdSecondaryInterstitial>& interstitialAd() const {
    return interstitialAd_;
  }
  const std::optional<platform::Date>& lastActionStartTime() const { return lastActionStartTime_; }
  VVAdAction lastAdAction() const { return lastAdAction_; }

  // From the browser, the secondary interstitial and the store sheet.
  void viewControllerDismissed(VVAdBrowserController& browser) override;
  void interstitialAdDidClose(VVInterstitialAd& ad) override;
  void productViewControllerDidFinish(platform::ui::StoreProductViewController& sheet) override;

 private:
  bool launchAppForEngagement(const platform::Value& query);
  bool preloadProductViewControllerIfAvailable(const platform::Value& query);
  bool openLinkInApp(const platform::Value& query);
  bool launchURLOutOfApp(const std::optional<std::string>& url, VVAdAction action);
  bool showInterstitialAd();
  std::shared_ptr<platform::ui::ViewController> presentingViewController() const;

  bool hideStatusBarOnStoreViewController_ = false;
  std::weak_ptr<VVAdCommandProcessorDelegate> delegate_;
  std::shared_ptr<VVAdDataModel> adDataModel_;
  CompletionHandler completionHandler_;
  std::shared_ptr<VVAdBrowserController> adBrowser_;
  std::shared_ptr<VVAdSecondaryInterstitial> interstitialAd_;
  std::optional<platform::Date> lastActionStartTime_;
  VVAdAction lastAdAction_ = VVAdActionStore;
};
