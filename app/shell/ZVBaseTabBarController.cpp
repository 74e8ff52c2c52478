/*
 * Builds the app's tabbed root and drives its launch: loading the view covers it with a splash,
 * signs in, then removes the splash and fetches the collections. A failed step shows an alert
 * whose retry calls the same method again. Links, quick actions and id-based opens end in
 * selecting a tab, and those that need a screen instantiate it, hand it its value and push it
 * above the tab's root. Callbacks hold the controller weakly, so an answer that arrives after it
 * is gone does nothing. The controller must be owned by a shared_ptr before its view loads,
 * because loading uses shared_from_this().
 */
#include "app/shell/ZVBaseTabBarController.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "app/api/ZVRange.h"
#include "app/screens/gifs/ZVGiffRingtoneViewController.h"
#include "app/screens/ringtones/MyRingtonesViewController.h"
#include "app/screens/ringtones/ZVCollectionRingtonesTableViewController.h"
#include "app/screens/ringtones/ZVSelectedRingtoneViewController.h"
#include "app/screens/wallpapers/ZVSmallBannerSuperView.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/shell/AppScenes.h"
#include "app/shell/CBNavigationController.h"
#include "app/shell/PlaceholderViewController.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/Screen.h"

namespace {

using platform::ui::NavigationController;
using platform::ui::SceneRegistry;
using platform::ui::ViewController;

// Selects the connection wording in the sign-in and collections alerts; other codes get the
// general wording, and both offer a retry.
constexpr int kOfflineErrorCode = platform::kURLErrorNotConnectedToInternet;

// The splash picture, read from the bundle when first drawn: a launch that never draws (a
// command run without a screen) skips decoding it.
class SplashImageView : public platform::ui::ImageView {
 public:
  explicit SplashImageView(std::string name) : name_(std::move(name)) {}
  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override {
    // The exchange empties the name as it reads it, so later draws skip the lookup and reuse the
    // image already set. Setting it before the base class draws lets the first draw show it.
    if (!name_.empty()) setImage(platform::ui::Image::named(std::exchange(name_, {})));
    ImageView::drawRect(ctx, rect);
  }

 private:
  std::string name_;
};

std::shared_ptr<NavigationController> navigationScene(const char* identifier) {
  auto controller = SceneRegistry::shared().instantiate(identifier);
  auto navigation = std::dynamic_pointer_cast<NavigationController>(controller);
  // The cast gives null both for a missing controller and for one of another type, so either case
  // throws here instead of failing later as a null tab.
  if (!navigation) {
    throw platform::Exception{"NSInvalidArgumentException", std::string("the scene ") + identifier +
                                                                " is not a navigation controller"};
  }
  return navigation;
}

// The tab bar's items: each tab's title in its share of the bar, the selected one in the bar's
// tint, the others grey, under a hairline. Drawn from the controller's state when shown.
class TabItemsView : public platform::ui::View {
 public:
  // The owner is held weakly because this view sits inside the owner's own tab bar; a strong
  // pointer would form a cycle that keeps both alive.
  TabItemsView(const platform::ui::Rect& frame, std::weak_ptr<platform::ui::TabBarController> owner)
      : View(frame), owner_(std::move(owner)) {
    setBackgroundColor(platform::graphics::Color::clearColor());
    setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                        platform::ui::kAutoresizingFlexibleHeight);
  }

  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect&) override {
    using namespace platform::ui;
    auto owner = owner_.lock();
    if (!owner) return;
    const Rect b = bounds();
    ctx.setFillColor(Color::withWhite(0.7));
    ctx.fillRect(Rect(0, 0, b.width(), 0.5));
    const auto& tabs = owner->viewControllers();
    // The hairline is already drawn by now, so a bar without tabs still shows it, and the division
    // below never sees a zero count.
    if (tabs.empty()) return;
    const double width = b.width() / static_cast<double>(tabs.size());
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      platform::graphics::TextStyle style;
      style.font = Font::systemFont(kTitleSize);
      style.alignment = TextAlignment::Center;
      style.color =
          static_cast<int>(i) == owner->selectedIndex() ? tintColor() : Color::withWhite(0.55);
      // With five tabs on a bar 320 wide and 49 high, each share is 64. The third title (i = 2)
      // then starts at x = 129, is 62 wide, and its 14-high box sits at y = 17.5.
      ctx.drawText(
          tabs[i]->tabBarItem().title,
          Rect(width * i + 1, (b.height() - kTitleSize * 1.4) / 2, width - 2, kTitleSize * 1.4),
          style);
    }
  }

 private:
  static constexpr double kTitleSize = 10;
  std::weak_ptr<platform::ui::TabBarController> owner_;
};

}  // namespace

std::shared_ptr<ZVBaseTabBarController> ZVBaseTabBarController::rootViewController() {
  auto tabBar = std::make_shared<ZVBaseTabBarController>();
  // Made in the storyboard's order, shown in tab order.
  auto myRingtones = navigationScene(AppScenes::kMyRingtonesNavigation);
  auto wallpapers = navigationScene(AppScenes::kWallpapersNavigation);
  auto search = navigationScene(AppScenes::kSearchNavigation);
  auto collections = navigationScene(AppScenes::kEventsNavigation);
  auto charts = navigationScene(AppScenes::kChartsNavigation);
  // These members are weak; the tab bar's controller list set below is what keeps the navigations
  // alive once the local pointers go.
  tabBar->myRingtones_ = myRingtones;
  tabBar->popular_ = charts;
  tabBar->collections_ = collections;
  tabBar->wallpaper_ = wallpapers;
  // This order must match the Tab enum, since openRingtoneByID() selects its tab by index.
  tabBar->setViewControllers({myRingtones, search, charts, collections, wallpapers});
  // The my-ringtones navigation keeps its own delegate for the back swipe: the tab bar observes.
  if (auto navigation = std::dynamic_pointer_cast<CBNavigationController>(myRingtones)) {
    navigation->addObserver(tabBar);
  }
  return tabBar;
}

std::shared_ptr<platform::ui::ViewController>
ZVBaseTabBarController::viewControllerForPresentingModalView() {
  return shared_from_this();
}

void ZVBaseTabBarController::willShowViewController(platform::ui::NavigationController&,
                                                    platform::ui::ViewController& controller,
                                                    bool) {
  // There is one panel for all screens, so adding it to the shown screen takes it off the previous
  // one. A screen that hides the tab bar leaves the panel where it was.
  if (bannerSuperView_ && !controller.hidesBottomBarWhenPushed()) {
    controller.view()->addSubview(bannerSuperView_);
  }
}

// Looked up again on each call, so a layer set later serves the calls that follow. To affect the
// launch sign-in it must be set before the view loads.
std::shared_ptr<ZVServiceLayer> ZVBaseTabBarController::services() const {
  return services_ ? services_ : ZVServiceLayer::sharedService();
}

void ZVBaseTabBarController::loadView() {
  // The base class goes first: the tab bar and view it sets up are used right below.
  platform::ui::TabBarController::loadView();
  auto bar = tabBar();
  bar->addSubview(std::make_shared<TabItemsView>(
      bar->bounds(), std::static_pointer_cast<TabBarController>(shared_from_this())));
  auto splash = splashView();
  splash->setFrame(view()->bounds());
  // Added after the bar and its items, so it lies above them.
  view()->addSubview(splash);
  std::weak_ptr<ZVBaseTabBarController> weak =
      std::static_pointer_cast<ZVBaseTabBarController>(shared_from_this());
  std::weak_ptr<platform::ui::View> weakSplash = splash;
  // Runs after a successful sign-in and not before, so the splash stays up behind the alert while
  // attempts fail, and the collections are not requested until the device is signed in.
  authorizeWithCompletion([weak, weakSplash] {
    if (auto s = weakSplash.lock()) s->removeFromSuperview();
    if (auto self = weak.lock()) self->obtainEvents();
  });
}

platform::ui::ViewPtr ZVBaseTabBarController::splashView() {
  using namespace platform::ui;
  const Rect bounds = view()->bounds();
  auto splash = std::make_shared<View>(bounds);
  splash->setBackgroundColor(Color::blackColor());
  // A screen 480 points high or less takes the small picture: 480 does, 568 does not.
  const bool smallScreen = Screen::main().bounds().height() <= 480;
  auto background = std::make_shared<SplashImageView>(smallScreen ? kSmallScreenSplash : kSplash);
  background->setFrame(bounds);
  splash->addSubview(background);
  auto indicator = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::White);
  indicator->layoutIfNeeded();
  const Size size = indicator->bounds().size;
  // Centres the indicator by its own size: in a 320 by 568 view, a 20 by 20 indicator lands at
  // (150, 274).
  indicator->setFrame(Rect((bounds.width() - size.width) * 0.5,
                           (bounds.height() - size.height) * 0.5, size.width, size.height));
  splash->addSubview(indicator);
  indicator->startAnimating();
  return splash;
}

void ZVBaseTabBarController::authorizeWithCompletion(std::function<void()> completion) {
  // Set before the request goes out. If the service answered at once, setting it afterwards would
  // overwrite the answer and leave the state stuck at authorizing.
  authorizing_ = true;
  authorizationError_.reset();
  std::weak_ptr<ZVBaseTabBarController> weak =
      std::static_pointer_cast<ZVBaseTabBarController>(shared_from_this());
  services()->authorizeAtLaunch([weak, completion](const platform::OptionalError& error) {
    auto self = weak.lock();
    if (!self) return;
    // Both state fields are updated before the completion or the alert runs, so whoever asks from
    // there sees the finished attempt.
    self->authorizing_ = false;
    self->authorizationError_ = error;
    if (!error) {
      if (completion) completion();
      return;
    }
    const bool offline = error->code == kOfflineErrorCode;
    // Passes the same completion on, so it still runs after any number of failed attempts, once
    // one succeeds.
    auto retry = [weak, completion] {
      if (auto self = weak.lock()) self->authorizeWithCompletion(completion);
    };
    platform::ui::AlertView::make(
        offline ? "No internet" : "Something strange happened",
        offline ? "We were unable to authorize you. Please check your internet connection and "
                  "tap 'Try again'"
                : "We can't authorize you",
        platform::ui::AlertButtonItem{kTryAgain, retry})
        ->show();
  });
}

void ZVBaseTabBarController::obtainEvents() {
  std::weak_ptr<ZVBaseTabBarController> weak =
      std::static_pointer_cast<ZVBaseTabBarController>(shared_from_this());
  services()->ringtonesCollectionEntityService()->obtainEventsWithRange(
      ZVRange{0, kCollectionsFetchLength}, [weak](const platform::OptionalError& error) {
        // Success needs no work here, and no alert is shown once the tab bar is gone.
        if (!error || !weak.lock()) return;
        const bool offline = error->code == kOfflineErrorCode;
        auto retry = [weak] {
          if (auto self = weak.lock()) self->obtainEvents();
        };
        platform::ui::AlertView::make(
            offline ? "No internet" : "Something strange happened",
            offline ? "We were unable to obtain data for you. Please check your internet "
                      "connection and tap 'Try again'"
                    : "We can't obtain data for you",
            platform::ui::AlertButtonItem{kTryAgain, retry},
            {platform::ui::AlertButtonItem{kProceedAnyway, nullptr}})
            ->show();
      });
}

// Each screen the router opens takes its value here; a screen that is not part of this build
// keeps it as a parameter of its placeholder.
void ZVBaseTabBarController::handOver(ViewController& screen, const std::string& key,
                                      const platform::Value& value) {
  // Checked first because a placeholder accepts any key. The real screens below take a value only
  // under their own key; a known screen with another key falls through to the log line.
  if (auto* placeholder = dynamic_cast<PlaceholderViewController*>(&screen)) {
    placeholder->setParameter(key, value);
    return;
  }
  if (auto* ringtone = dynamic_cast<ZVSelectedRingtoneViewController*>(&screen);
      ringtone && key == "ringtoneID") {
    ringtone->setRingtoneID(value.integer());
    return;
  }
  if (auto* gif = dynamic_cast<ZVGiffRingtoneViewController*>(&screen);
      gif && key == "ringtoneID") {
    gif->setRingtoneID(value.integer());
    return;
  }
  if (auto* collection = dynamic_cast<ZVCollectionRingtonesTableViewController*>(&screen);
      collection && key == "collectionID") {
    collection->setCollectionID(value.integer());
    return;
  }
  // A mismatch is logged and not thrown, so pushFromRoot() still shows the screen, without the
  // value.
  platform::Log::error("The screen " + screen.storyboardIdentifier() + " does not take \"" + key +
                       "\"");
}

// The reverse of handOver(): ids that were not set are left out of the map, so a screen that got
// nothing, or one of an unlisted type, gives an empty map.
platform::Value ZVBaseTabBarController::handedOver(const ViewController& screen) {
  if (auto* placeholder = dynamic_cast<const PlaceholderViewController*>(&screen)) {
    return placeholder->parameters();
  }
  platform::Value handed = platform::Value(platform::Value::Map());
  if (auto* ringtone = dynamic_cast<const ZVSelectedRingtoneViewController*>(&screen)) {
    if (ringtone->ringtoneID()) handed.set("ringtoneID", *ringtone->ringtoneID());
  }
  if (auto* gif = dynamic_cast<const ZVGiffRingtoneViewController*>(&screen)) {
    if (gif->ringtoneID()) handed.set("ringtoneID", *gif->ringtoneID());
  }
  if (auto* collection = dynamic_cast<const ZVCollectionRingtonesTableViewController*>(&screen)) {
    if (collection->collectionID()) handed.set("collectionID", *collection->collectionID());
  }
  return handed;
}

bool ZVBaseTabBarController::processURL(const platform::URL& url) {
  const std::string host = url.host().value_or("");
  if (host == "ringtone") {
    const auto id = ringtoneIDOf(url);
    if (!id) return false;
    openRingtoneByID(std::to_string(*id));
    return true;
  }
  // For these hosts the path plays no part. An unknown host and a navigation that no longer exists
  // both leave the pointer null and answer false.
  std::shared_ptr<NavigationController> navigation;
  if (host == "wallpaper") navigation = wallpaperNavigationController();
  if (host == "popular") navigation = popularNavigationController();
  if (host == "collections") navigation = collectionsNavigationController();
  if (!navigation) return false;
  setSelectedViewController(navigation);
  return true;
}

std::optional<std::int64_t> ZVBaseTabBarController::ringtoneIDOf(const platform::URL& url) {
  const std::string path = url.path();
  // Fewer than two characters means an empty path or a bare "/", neither of which holds an id.
  if (path.size() < 2 || path.front() != '/') return std::nullopt;
  const std::string_view digits = std::string_view(path).substr(1);
  // Needed before parsing because from_chars would accept a leading minus sign.
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // "/12345" gives 12345 and "/007" gives 7. "/0" fails the lower bound, and
  // "/9223372036854775808", one above the 64-bit maximum, fails with an out-of-range error instead
  // of wrapping.
  if (ec != std::errc() || end != digits.data() + digits.size() || id < 1) return std::nullopt;
  return id;
}

bool ZVBaseTabBarController::processURLFromExtension(const platform::URL&) { return false; }

bool ZVBaseTabBarController::handleShortcutItem(const platform::Value& shortcutItem) {
  const std::string type = shortcutItem["type"].stringOr("");
  if (type == kShortcutWallpapers) {
    selectNavigation(wallpaperNavigationController());
    return true;
  }
  if (type == kShortcutCreateRingtone) {
    auto navigation = myRingtonesNavigationController();
    selectNavigation(navigation);
    // The tab's root screen takes the action: directly when it is the real my-ringtones screen,
    // otherwise through handOver(), which a placeholder keeps as a parameter.
    if (navigation && !navigation->viewControllers().empty()) {
      auto& first = *navigation->viewControllers().front();
      if (auto* myRingtones = dynamic_cast<MyRingtonesViewController*>(&first)) {
        myRingtones->createRingtone();
      } else {
        handOver(first, "action", "createRingtone");
      }
    }
    return true;
  }
  return false;
}

// Expects decimal digits, as processURL() passes them; the loop does not check the characters.
void ZVBaseTabBarController::openRingtoneByID(const std::optional<std::string>& digits) {
  auto navigation = myRingtonesNavigationController();
  if (!digits || digits->empty() || !navigation) return;
  std::int64_t id = 0;
  for (char c : *digits) {
    // Saturates like the platform's integer value of a long digit string.
    if (id > (INT64_MAX - (c - '0')) / 10) {
      id = INT64_MAX;
      break;
    }
    id = id * 10 + (c - '0');
  }
  setSelectedIndex(kMyRingtonesTab);
  pushFromRoot(navigation, AppScenes::kSelectedRingtone, "ringtoneID", id);
}

void ZVBaseTabBarController::openCollectionByID(std::optional<std::int64_t> collectionID) {
  if (!collectionID) return;
  auto navigation = collectionsNavigationController();
  selectNavigation(navigation);
  if (!navigation) return;
  pushFromRoot(navigation, AppScenes::kCollectionRingtones, "collectionID", *collectionID);
}

void ZVBaseTabBarController::selectNavigation(
    const std::shared_ptr<NavigationController>& navigation) {
  // The navigation comes from a weak pointer and may be null; the selection then stays as it is.
  if (navigation) setSelectedViewController(navigation);
}

platform::ui::ViewControllerPtr ZVBaseTabBarController::pushFromRoot(
    const std::shared_ptr<NavigationController>& navigation, const std::string& scene,
    const std::string& key, const platform::Value& value) {
  auto screen = SceneRegistry::shared().instantiate(scene);
  // The value goes in before the push, so the screen has its id by the time the navigation shows
  // it.
  handOver(*screen, key, value);
  // Popping first keeps repeated opens from piling up: the new screen always sits directly above
  // the root.
  navigation->popToRootViewController(false);
  navigation->pushViewController(screen, false);
  return screen;
}
