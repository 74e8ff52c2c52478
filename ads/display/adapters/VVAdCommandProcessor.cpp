/*
 * Runs the command named by the host of an ad's URL: opening a store page, a link or a second
 * interstitial, or closing the ad. processCommand() keeps the model and the completion handler,
 * and the chosen branch calls the handler when the action takes place. When the user is done, or a
 * URL has been handed to the system, doneCommandProcessing() tells the delegate and may send a
 * bounceback event timed from the last action. The processor must be held by a shared_ptr, since
 * it passes itself on as a weak delegate.
 */
#include "ads/display/adapters/VVAdCommandProcessor.h"

#include <cstdio>
#include <mutex>

#include "ads/core/VVAdClientEventManager.h"
#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/views/adapters/views/VVInterstitialAdInternal.h"
#include "ads/views/adapters/views/VVSKStoreProductViewController.h"
#include "platform/app/Application.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/PercentEncoding.h"

namespace {

std::mutex& factoryMutex() {
  // Guards the interstitial factory.
  static std::mutex m;
  return m;
}
// Unset: the internal interstitial controller makes them.
std::optional<VVAdCommandProcessor::InterstitialFactory>& installedFactory() {
  static std::optional<VVAdCommandProcessor::InterstitialFactory> factory;
  return factory;
}

// A missing key and a value that is not a string both give nullopt.
std::optional<std::string> queryString(const platform::Value& query, const char* key) {
  if (const std::string* value = query[key].string()) return *value;
  return std::nullopt;
}

// A query value escaped once more by the server, unescaped.
std::optional<std::string> unescapedQueryString(const platform::Value& query, const char* key) {
  auto text = queryString(query, key);
  if (!text) return std::nullopt;
  return platform::PercentEncoding::decode(*text);
}

void dismissAnimated(const std::weak_ptr<platform::ui::ViewController>& weak) {
  if (auto controller = weak.lock()) controller->dismissViewController(true);
}

}  // namespace

VVAdCommandProcessor::VVAdCommandProcessor()
    : adBrowser_(std::make_shared<VVAdBrowserController>()) {}

// The browser and the interstitial are shared and may outlive the processor, for example while on
// screen, so they are told to stop reporting to it.
VVAdCommandProcessor::~VVAdCommandProcessor() {
  adBrowser_->setDelegate({});
  if (interstitialAd_) interstitialAd_->setDelegate({});
}

void VVAdCommandProcessor::setInterstitialFactory(InterstitialFactory factory) {
  std::lock_guard lock(factoryMutex());
  installedFactory() = std::move(factory);
}

void VVAdCommandProcessor::resetInterstitialFactory() {
  std::lock_guard lock(factoryMutex());
  installedFactory().reset();
}

// Returns a copy, so the caller runs the factory after the lock is released. An installed but
// empty factory is returned as it is, without falling back to the default, and then
// showInterstitialAd() returns false.
VVAdCommandProcessor::InterstitialFactory VVAdCommandProcessor::interstitialFactory() {
  std::lock_guard lock(factoryMutex());
  if (installedFactory()) return *installedFactory();
  return &VVInterstitialAdInternal::secondaryInterstitialForModel;
}

bool VVAdCommandProcessor::processCommand(const platform::URL& url,
                                          std::shared_ptr<VVAdDataModel> model,
                                          CompletionHandler completionHandler) {
  // Each command replaces the model and handler of the one before; a handler that has not run by
  // then is dropped.
  adDataModel_ = std::move(model);
  completionHandler_ = std::move(completionHandler);
  const std::string command = url.host().value_or("");
  const platform::Value query = VVAdUtility::parseQueryString(url).value_or(platform::Value());
  if (command == "store") {
    // The app's own URLs are tried first; the store sheet or its web fallback is used only if none
    // of them opens.
    return launchAppForEngagement(query) || preloadProductViewControllerIfAvailable(query);
  }
  if (command == "open_link") return openLinkInApp(query);
  if (command == "close") {
    callCompletionHanlderForCommand(VVAdCommandClose, VVAdActionClose);
    return true;
  }
  if (command == "show_interstitial") return showInterstitialAd();
  // An unknown command returns false without running the handler.
  return false;
}

bool VVAdCommandProcessor::launchAppForEngagement(const platform::Value& query) {
  auto text = unescapedQueryString(query, "appsite_data");
  if (!text) return false;
  auto urls = platform::JSON::parse(*text);
  // Anything but an array opens nothing; in an array, an entry that is not a string opens
  // nothing and the walk goes on.
  if (!urls.ok() || !urls.value().isList()) return false;
  for (const platform::Value& entry : *urls.value().asList()) {
    const std::string* url = entry.string();
    if (url && launchURLOutOfApp(*url, VVAdActionAppsite)) return true;
  }
  return false;
}

bool VVAdCommandProcessor::preloadProductViewControllerIfAvailable(const platform::Value& query) {
  const auto storeId = queryString(query, "store_id");
  const auto fallback = unescapedQueryString(query, "store_url_web_fallback");
  auto presenter = presentingViewController();
  // The sheet needs an item to show and a controller in a window to present it; without either,
  // the web fallback is opened instead.
  if (!storeId || !isValidViewController(presenter)) {
    return launchURLOutOfApp(fallback, VVAdActionStore);
  }
  auto sheet = std::make_shared<VVSKStoreProductViewController>();
  sheet->setHideStatusBar(hideStatusBarOnStoreViewController_);
  sheet->setDelegate(std::weak_ptr<platform::ui::StoreProductViewControllerDelegate>(
      std::static_pointer_cast<platform::ui::StoreProductViewControllerDelegate>(
          shared_from_this())));
  platform::ValueMap parameters;
  parameters.set(platform::ui::kStoreProductParameterITunesItemIdentifier, *storeId);
  if (auto token = queryString(query, "store_affiliate_token")) parameters.set("at", *token);
  if (auto token = queryString(query, "store_campaign_token")) parameters.set("ct", *token);
  // The click is reported when the sheet is requested, before the product has loaded. If the load
  // fails later, the fallback launch finds the handler already used and does not report a second
  // click.
  callCompletionHanlderForCommand(VVAdCommandClick, VVAdActionStore);

  // The load and the presentation finish in either order; whichever comes second dismisses a
  // sheet whose product failed to load.
  struct Race {
    bool presented = false;
    bool loadFailed = false;
  };
  // Shared by the two closures below, which can run after this function has returned.
  auto race = std::make_shared<Race>();
  std::weak_ptr<VVAdCommandProcessor> weakSelf = shared_from_this();
  // Weak, so that the closures do not keep a sheet alive once it is no longer shown.
  std::weak_ptr<platform::ui::ViewController> weakSheet = sheet;
  sheet->loadProductWithParameters(
      platform::Value(std::move(parameters)),
      [weakSelf, weakSheet, race, storeId, fallback](bool loaded, platform::OptionalError) {
        if (loaded) return;
        race->loadFailed = true;
        // If the sheet is not up yet, nothing is dismissed here; the presentation's completion
        // sees loadFailed and does it.
        if (race->presented) dismissAnimated(weakSheet);
        auto self = weakSelf.lock();
        // The error event is sent only if the processor still exists and the fallback is missing
        // or did not open.
        if (!self || self->launchURLOutOfApp(fallback, VVAdActionStore)) return;
        VVAdClientEventManager::addClientEvent(VVAdClientEventManager::createErrorEventWithMessage(
            "Unable to launch app store page " + *storeId + " " + fallback.value_or("")));
      });
  presenter->presentViewController(sheet, true, [race, weakSheet] {
    race->presented = true;
    if (!race->loadFailed) return;
    platform::runOnMainThread([weakSheet] { dismissAnimated(weakSheet); });
  });
  return true;
}

bool VVAdCommandProcessor::openLinkInApp(const platform::Value& query) {
  // Used as the query parser returns it, without the second unescaping that the store fallback
  // gets.
  const auto link = queryString(query, "link");
  if (!link) return false;
  auto presenter = presentingViewController();
  if (!isValidViewController(presenter)) return launchURLOutOfApp(link, VVAdActionOpenLink);
  adBrowser_->setDelegate(std::weak_ptr<VVAdBrowserControllerDelegate>(
      std::static_pointer_cast<VVAdBrowserControllerDelegate>(shared_from_this())));
  // One browser serves every link, so the page of an earlier command is cleared before it is shown
  // again.
  adBrowser_->clearContent();
  std::weak_ptr<VVAdCommandProcessor> weakSelf = shared_from_this();
  // The click is reported and the page starts loading only once the browser is on screen; if the
  // processor has gone by then, neither happens.
  presenter->presentViewController(adBrowser_, true, [weakSelf, link] {
    auto self = weakSelf.lock();
    if (!self) return;
    self->callCompletionHanlderForCommand(VVAdCommandClick, VVAdActionOpenLink);
    if (auto url = platform::URL::fromString(*link)) self->adBrowser_->loadURL(*url);
  });
  return true;
}

// A missing URL returns false with no callback. Otherwise the handler runs before the URL is
// parsed or opened, so a click is reported whether or not the opening succeeds.
bool VVAdCommandProcessor::launchURLOutOfApp(const std::optional<std::string>& url,
                                             VVAdAction action) {
  if (!url) return false;
  callCompletionHanlderForCommand(VVAdCommandClick, action);
  auto parsed = platform::URL::fromString(*url);
  const bool opened =
      parsed && platform::Application::sharedApplication()->openURL(*parsed);
  // No screen of the app will close later to signal the end, so the command is finished here.
  doneCommandProcessing();
  return opened;
}

bool VVAdCommandProcessor::showInterstitialAd() {
  // Only an HTML model carries the second markup; any other type returns false.
  auto model = std::dynamic_pointer_cast<VVHTMLAdDataModel>(adDataModel_);
  if (!model || !isValidViewController(presentingViewController())) return false;
  auto factory = interstitialFactory();
  auto interstitial = factory ? factory(model) : nullptr;
  if (!interstitial) return false;
  interstitialAd_ = interstitial;
  // Set before the load, so that no event of the interstitial is missed.
  interstitial->setDelegate(std::weak_ptr<VVInterstitialAdDelegate>(
      std::static_pointer_cast<VVInterstitialAdDelegate>(shared_from_this())));
  interstitial->loadAdFromMarkup(model->secondaryMarkup(), model->secondaryActivationCommand(),
                                 model->orientation());
  // The handler runs only if the interstitial was really shown, while the function returns true
  // either way.
  if (interstitial->showAdFromRootViewController(presentingViewController())) {
    callCompletionHanlderForCommand(VVAdCommandClick, VVAdActionShowInterstitial);
  }
  return true;
}

void VVAdCommandProcessor::callCompletionHanlderForCommand(VVAdCommand command,
                                                           VVAdAction action) {
  if (completionHandler_) {
    // Taken out of the member before the call, so it runs at most once per command, even when
    // several URLs are tried. A handler that starts another command does not have its new handler
    // cleared.
    auto handler = std::exchange(completionHandler_, nullptr);
    handler(command, action, adDataModel_);
  }
  // Recorded even when no handler is left, so the time always belongs to the latest action.
  lastActionStartTime_ = platform::Clock::current()->now();
  lastAdAction_ = action;
}

void VVAdCommandProcessor::doneCommandProcessing() {
  if (auto d = delegate()) d->viewControllerDismissed(*this);
  // Only store and link actions are timed; appsite launches and interstitials end with the
  // delegate call alone.
  if (lastActionStartTime_ &&
      (lastAdAction_ == VVAdActionStore || lastAdAction_ == VVAdActionOpenLink)) {
    sendBouncebackInfo(lastActionStartTime_, lastAdAction_,
                       adDataModel_ ? adDataModel_->requestId() : std::nullopt);
  }
}

bool VVAdCommandProcessor::isValidViewController(
    const std::shared_ptr<platform::ui::ViewController>& controller) {
  // A controller whose view is in no window is refused, because nothing can be presented from it
  // on screen.
  if (controller && controller->view()->window()) return true;
  VVAdLog(2, kInvalidViewControllerMessage);
  return false;
}

void VVAdCommandProcessor::sendBouncebackInfo(const std::optional<platform::Date>& start,
                                              VVAdAction action,
                                              const std::optional<std::string>& requestId) {
  if (!start) return;
  // 2.5 seconds between the action and its end gives 2500, sent as the text "2500".
  const double milliseconds = platform::Clock::current()->now().timeIntervalSince(*start) * 1000.0;
  char time[32];
  // With 16 significant digits the longest finite result has 23 characters, such as a negative
  // number with a three-digit exponent, so 32 bytes hold it with its terminator.
  std::snprintf(time, sizeof time, "%.16g", milliseconds);
  platform::ValueMap data;
  data.set("AdAction", std::to_string(static_cast<int>(action)));
  data.set("Time", std::string(time));
  VVAdClientEventManager::addClientEvent(
      VVAdClientEventManager::createEventName("bounceback", platform::Value(std::move(data)),
                                              requestId));
}

// Without a delegate the result is null, which isValidViewController() refuses, so callers need no
// check of their own.
std::shared_ptr<platform::ui::ViewController> VVAdCommandProcessor::presentingViewController()
    const {
  auto d = delegate();
  return d ? d->viewControllerForPresentingModalView() : nullptr;
}

void VVAdCommandProcessor::viewControllerDismissed(VVAdBrowserController& /*browser*/) {
  doneCommandProcessing();
}

void VVAdCommandProcessor::interstitialAdDidClose(VVInterstitialAd& /*ad*/) {
  doneCommandProcessing();
  // The interstitial is kept, but later events from it no longer reach the processor.
  if (interstitialAd_) interstitialAd_->setDelegate({});
}

void VVAdCommandProcessor::productViewControllerDidFinish(
    platform::ui::StoreProductViewController& sheet) {
  std::weak_ptr<VVAdCommandProcessor> weakSelf = shared_from_this();
  // The command ends only when the dismissal has completed, so the delegate is not told while the
  // sheet is still on screen.
  sheet.dismissViewController(true, [weakSelf] {
    if (auto self = weakSelf.lock()) self->doneCommandProcessing();
  });
  // Only sheets of the type this processor makes are detached; a sheet of another type keeps its
  // delegate.
  if (dynamic_cast<VVSKStoreProductViewController*>(&sheet)) sheet.setDelegate({});
}
