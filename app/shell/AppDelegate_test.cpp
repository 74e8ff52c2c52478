/*
 * Runs the delegate through the application object, as the platform would, and checks the outcome
 * in three main places: the calls the environment recorded, the screens in the tab bar, and the
 * URLs the application was asked to open. The fixture supplies the environment, a scripted HTTP
 * server and a clock that can be advanced. Each delegate case launches first and then, where
 * needed, waits with waitFor or settle, because sign-in, fetches and links finish later than the
 * call that starts them. The text-to-boolean rule is tested on its own at the end.
 */
#include "app/shell/AppDelegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/api/ZVAppConfig.h"
#include "app/shell/AppScenes.h"
#include "app/shell/PlaceholderViewController.h"
#include "app/shell/ShellTestSupport.h"
#include "app/shell/ZVBaseTabBarController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"

namespace {

using platform::ApplicationState;
using platform::BackgroundFetchResult;
using platform::Value;

// The scene on top of the selected tab, with what the router handed it: "Scene {json}".
std::string shownScreen(ZVBaseTabBarController& tabBar) {
  // A tab that is not a navigation controller reads as "-". The JSON is added only when something
  // was handed over, so a plain screen compares equal to its bare scene name.
  auto navigation = std::dynamic_pointer_cast<platform::ui::NavigationController>(
      tabBar.selectedViewController());
  if (!navigation) return "-";
  auto top = navigation->topViewController();
  std::string text = top->storyboardIdentifier();
  const Value handed = ZVBaseTabBarController::handedOver(*top);
  if (handed.size() > 0) text += " " + platform::JSON::serialize(handed);
  return text;
}

// Stands in for the tag manager's container: settings come from a map, and registrations are
// recorded with the thread they came on, so a test can tell which thread did the work.
struct FakeContainer : AppContainer {
  std::map<std::string, std::string> values;
  std::vector<std::string> registered;
  std::shared_ptr<CustomMacroHandler> handler;
  std::thread::id registeredOn;

  void registerFunctionCallMacroHandler(std::shared_ptr<CustomMacroHandler> h,
                                        const std::string& name) override {
    registered.push_back(name);
    handler = std::move(h);
    registeredOn = std::this_thread::get_id();
  }
  std::string stringForKey(const std::string& key) override {
    auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }
  std::string containerId() const override { return AppDelegate::kContainerId; }
};

class AppDelegateTest : public shelltest::ShellTest {};

TEST_F(AppDelegateTest, LaunchRunsTheStartUpInOrderAndBuildsTheRoot) {
  const Value options =
      Value::map({{platform::kApplicationLaunchOptionsURLKey, "zorvik://popular"},
                  {platform::kApplicationLaunchOptionsRemoteNotificationKey,
                   Value::map({{"link", "https://example.test/x"}, {"collection_id", 7}})}});
  launch(options);

  // The whole list is compared, so an added, missing or moved step fails. No country or channel
  // entry appears, because the container has been asked for but its handler has not run.
  const std::vector<std::string> expected{
      "load",         "connect",
      "parse",        "version 3.1.2",
      "kits",         "store",
      "tracker",      "launch hit",
      "mediation 50", std::string("container ") + AppDelegate::kContainerId,
      "social launch"};
  EXPECT_EQ(environment_->calls, expected);
  EXPECT_TRUE(application().isStatusBarHidden());
  auto root = delegate_->tabBarController();
  ASSERT_TRUE(root);
  EXPECT_EQ(delegate_->window()->rootViewController(), root);
  EXPECT_EQ(root->viewControllers().size(), 5u);
  // The launch URL is left to the open-URL callback; the launching push's link is opened, its
  // collection had no tab bar to open in.
  EXPECT_EQ(root->selectedIndex(), ZVBaseTabBarController::kMyRingtonesTab);
  // checkNotification posts the link to the main queue, so it has been opened only because that
  // queue ran before this line.
  ASSERT_EQ(application().openedURLs().size(), 1u);
  EXPECT_EQ(application().openedURLs()[0].absoluteString(), "https://example.test/x");
  EXPECT_EQ(shownScreen(*root), AppScenes::kMyRingtones);
  // The splash went once the device was signed in, and the collections were fetched.
  EXPECT_EQ(root->view()->subviews().size(), 2u);
  EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());
}

TEST_F(AppDelegateTest, FailedSignInShowsItsAlertAndTryAgainSignsInAgain) {
  // A device that never signed in.
  ARUserInfo().setAuthorized(ARUserInfo::kNone);
  server_.on("POST", "/oauth/token", zvtest::Reply::json("{\"error\":\"invalid_client\"}", 401));
  launch();
  auto root = delegate_->tabBarController();
  ASSERT_TRUE(waitFor([&] { return !root->isAuthorizing(); }));
  ASSERT_TRUE(root->authorizationError());
  auto alerts = platform::ui::AlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Something strange happened");
  EXPECT_EQ(alerts[0]->message(), "We can't authorize you");
  // Taken before the retry, so that a higher count afterwards proves that Try again sent a new
  // request.
  const std::size_t requests = server_.requestCount();

  // The splash stays behind the alert; its picture is read when it is first drawn.
  std::vector<std::string> named;
  platform::ui::Image::setNamedProvider([&named](const std::string& name) {
    named.push_back(name);
    return platform::ui::Image::withBitmap(platform::graphics::Bitmap(2, 2, {9, 8, 7, 255}));
  });
  auto splash = root->view()->subviews().back()->subviews().front();
  auto picture = std::dynamic_pointer_cast<platform::ui::ImageView>(splash);
  ASSERT_TRUE(picture);
  EXPECT_FALSE(picture->image());
  platform::ui::renderView(*root->view(), 1);
  // Drawn a second time on purpose: the count below must stay at 1, which shows that the picture
  // is kept after its first read.
  platform::ui::renderView(*root->view(), 1);
  // The provider refers to the local vector named, so it is removed before that goes out of scope.
  platform::ui::Image::setNamedProvider(nullptr);
  // Either splash name may be the one used, so the two counts are added: 1 + 0 or 0 + 1 passes,
  // and a second read gives 2.
  EXPECT_EQ(std::count(named.begin(), named.end(), ZVBaseTabBarController::kSplash) +
                std::count(named.begin(), named.end(), ZVBaseTabBarController::kSmallScreenSplash),
            1);
  ASSERT_TRUE(picture->image());
  EXPECT_EQ(picture->image()->bitmap().pixel(1, 1), (platform::graphics::Pixel{9, 8, 7, 255}));

  server_.on("POST", "/oauth/token", zvtest::Reply::json(zvapitest::tokenReply()));
  alerts[0]->tapButton(ZVBaseTabBarController::kTryAgain);
  ASSERT_TRUE(waitFor([&] { return !root->isAuthorizing(); }));
  settle();
  EXPECT_FALSE(root->authorizationError());
  EXPECT_GT(server_.requestCount(), requests);
  EXPECT_EQ(root->view()->subviews().size(), 2u);  // the splash is gone
}

TEST_F(AppDelegateTest, FailedCollectionsFetchOffersTryAgainAndProceedAnyway) {
  server_.on("GET", "/api/v3/events", zvtest::Reply::json("{}", 500));
  launch();
  ASSERT_TRUE(waitFor([] { return platform::ui::AlertView::visibleAlerts().size() == 1; }));
  auto alerts = platform::ui::AlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message(), "We can't obtain data for you");
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), ZVBaseTabBarController::kProceedAnyway);
  const std::size_t requests = server_.requestCount();
  // The server still answers 500, so the retry must send a further request and then bring the
  // alert back.
  alerts[0]->tapButton(ZVBaseTabBarController::kTryAgain);
  settle();
  ASSERT_TRUE(server_.waitForRequests(requests + 1));
  settle();
  ASSERT_TRUE(waitFor([] { return platform::ui::AlertView::visibleAlerts().size() == 1; }));
  platform::ui::AlertView::visibleAlerts()[0]->tapButton(ZVBaseTabBarController::kProceedAnyway);
  EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());
}

// Goes through the platform's open-URL entry, so both receivers take part. The rows run in order
// on one tab bar, and a refused row expects the tab and screen left by the row before it.
TEST_F(AppDelegateTest, OpenedURLsRouteByHost) {
  launch();
  auto root = delegate_->tabBarController();
  struct Case {
    std::string url;
    bool handled;
    int tab;
    std::string screen;
  };
  // The largest id taken, 9223372036854775807, is the top of a signed 64-bit integer, and the
  // 20-digit row does not fit. "0042" arrives as the number 42. The last row is handled without a
  // change of tab, since the result is true when any receiver took the URL.
  const std::vector<Case> cases{
      {"zorvik://ringtone/12345", true, 0,
       "ZVSelectedRingtoneViewController {\"ringtoneID\":12345}"},
      {"zorvik://popular", true, 2, AppScenes::kCharts},
      {"zorvik://collections/anything", true, 3, AppScenes::kCollections},
      {"zorvik://wallpaper", true, 4, AppScenes::kWallpaperCategories},
      // A ringtone link's path is one positive decimal id that fits, or the link is not taken
      // (and nothing opens: the wallpaper tab stays selected).
      {"zorvik://ringtone/0042", true, 0, "ZVSelectedRingtoneViewController {\"ringtoneID\":42}"},
      {"zorvik://wallpaper", true, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone/12a3/4-5", false, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone/abc", false, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone/-5", false, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone/+12", false, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone/1e1", false, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone/7abc", false, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone/0", false, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone", false, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone/99999999999999999999", false, 4, AppScenes::kWallpaperCategories},
      {"zorvik://ringtone/9223372036854775807", true, 0,
       "ZVSelectedRingtoneViewController {\"ringtoneID\":9223372036854775807}"},
      {"zorvik://wallpaper", true, 4, AppScenes::kWallpaperCategories},
      {"zorvik://unknown/1", false, 4, AppScenes::kWallpaperCategories},
      {"vv123://authorize", true, 4, AppScenes::kWallpaperCategories},
  };
  for (const auto& c : cases) {
    auto url = platform::URL::fromString(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(application().handleOpenURL(*url, "viz.other.app"), c.handled) << c.url;
    EXPECT_EQ(root->selectedIndex(), c.tab) << c.url;
    EXPECT_EQ(shownScreen(*root), c.screen) << c.url;
    // Refused links are offered to the social SDK as well, so this entry is expected in every row.
    EXPECT_EQ(environment_->calls.back(), "social url " + c.url);
  }
  // A ringtone opened twice starts from the root each time.
  application().handleOpenURL(*platform::URL::fromString("zorvik://ringtone/1"));
  application().handleOpenURL(*platform::URL::fromString("zorvik://ringtone/2"));
  // The root and ringtone 2. Had the second link been pushed on top of the first, there would be
  // 3.
  EXPECT_EQ(root->myRingtonesNavigationController()->viewControllers().size(), 2u);
}

TEST_F(AppDelegateTest, QuickActionsSelectTheirTabAndALaunchingOneWaitsForActivation) {
  const Value wallpapers = Value::map({{"type", "Wallpapers"}});
  launch(Value::map({{platform::kApplicationLaunchOptionsShortcutItemKey, wallpapers}}));
  auto root = delegate_->tabBarController();
  EXPECT_EQ(root->selectedIndex(), 0);
  application().becomeActive();
  EXPECT_EQ(root->selectedIndex(), ZVBaseTabBarController::kWallpapersTab);
  EXPECT_FALSE(delegate_->launchedShortcutItem());
  // Moves away from the wallpapers tab, so that a repeated action would show as a jump back to 4.
  root->setSelectedIndex(1);
  application().resignActive();
  application().becomeActive();
  EXPECT_EQ(root->selectedIndex(), 1);  // handled once

  struct Case {
    std::string type;
    bool handled;
    int tab;
    std::string screen;
  };
  const std::vector<Case> cases{
      // The my-ringtones screen starts its create flow (sign-in first on a device-only account).
      {"CreateRingtone", true, 0, AppScenes::kMyRingtones},
      {"Wallpapers", true, 4, AppScenes::kWallpaperCategories},
      {"Somewhere", false, 4, AppScenes::kWallpaperCategories},
  };
  for (const auto& c : cases) {
    // Starts empty, so a completion that is not called fails the comparison instead of passing as
    // false.
    std::optional<bool> answer;
    application().performShortcutItem(Value::map({{"type", c.type}}),
                                      [&](bool handled) { answer = handled; });
    EXPECT_EQ(answer, c.handled) << c.type;
    EXPECT_EQ(root->selectedIndex(), c.tab) << c.type;
    EXPECT_EQ(shownScreen(*root), c.screen) << c.type;
    if (c.type != "CreateRingtone") continue;
    auto login = std::dynamic_pointer_cast<platform::ui::NavigationController>(
        root->presentedViewController());
    ASSERT_TRUE(login) << "the sign-in screen is not presented";
    EXPECT_EQ(login->topViewController()->storyboardIdentifier(), "ZVLoginViewController");
    // Takes the sign-in screen away so that the next row starts with nothing presented.
    root->dismissViewController(false);
  }
}

TEST_F(AppDelegateTest, BecomingActiveClearsTheBadgeAndActivatesAppEvents) {
  launch();
  application().setApplicationIconBadgeNumber(4);
  environment_->calls.clear();
  application().becomeActive();
  EXPECT_EQ(application().applicationIconBadgeNumber(), 0);
  EXPECT_EQ(environment_->calls, std::vector<std::string>{"activate"});
}

// Covers both push callbacks: withFetch chooses the one that takes a completion, and the "older
// entry" rows use the one that does not. They differ for an active app, where only the fetch entry
// follows the payload.
TEST_F(AppDelegateTest, PushesRouteByPayloadAndApplicationState) {
  launch();
  auto root = delegate_->tabBarController();
  const Value link = Value::map({{"link", "zorvik://popular"}});
  const Value collection = Value::map({{"collection_id", 42}});
  const Value both = Value::map({{"link", "https://example.test/a"}, {"collection_id", 9}});
  // Values of the wrong type are refused: nothing opens.
  const Value bad = Value::map({{"link", 12}, {"collection_id", "42; DROP"}});
  const Value negative = Value::map({{"link", "not a url"}, {"collection_id", -3}});
  const Value neither = Value::map({{"aps", Value::map({{"alert", "hi"}})}});
  struct Case {
    std::string name;
    Value payload;
    ApplicationState state;
    bool withFetch;
    std::size_t openedURLs;
    std::string screen;  // on the selected tab afterwards
  };
  const std::string collection42 = "ZVCollectionRingtonesTableViewController {\"collectionID\":42}";
  const std::vector<Case> cases{
      {"link, inactive", link, ApplicationState::Inactive, false, 1, AppScenes::kMyRingtones},
      {"link, active, older entry", link, ApplicationState::Active, false, 0,
       AppScenes::kMyRingtones},
      {"link, active, fetch entry", link, ApplicationState::Active, true, 1,
       AppScenes::kMyRingtones},
      {"collection, background", collection, ApplicationState::Background, false, 0, collection42},
      {"collection, active, older entry", collection, ApplicationState::Active, false, 0,
       AppScenes::kMyRingtones},
      {"collection, active, fetch entry", collection, ApplicationState::Active, true, 0,
       collection42},
      {"both, inactive, fetch entry", both, ApplicationState::Inactive, true, 1,
       "ZVCollectionRingtonesTableViewController {\"collectionID\":9}"},
      {"wrong types", bad, ApplicationState::Inactive, true, 0, AppScenes::kMyRingtones},
      {"no url, negative id", negative, ApplicationState::Inactive, true, 0,
       AppScenes::kMyRingtones},
      {"neither", neither, ApplicationState::Inactive, true, 0, AppScenes::kMyRingtones},
  };
  for (const auto& c : cases) {
    // A new application object starts inactive with no opened URLs, so the count in each row is
    // for that row alone. The delegate and its tab bar are kept.
    platform::Application::resetSharedApplication();
    application().setDelegate(delegate_);
    root->setSelectedIndex(0);
    // An earlier row may have pushed a collection on this stack, and the screen check would then
    // see it.
    root->myRingtonesNavigationController()->popToRootViewController(false);
    // The background is reached by way of the active state, and an inactive row leaves the new
    // application as it is.
    if (c.state != ApplicationState::Inactive) application().becomeActive();
    if (c.state == ApplicationState::Background) application().enterBackground();
    environment_->calls.clear();
    std::optional<BackgroundFetchResult> fetched;
    if (c.withFetch) {
      application().receiveRemoteNotification(c.payload,
                                              [&](BackgroundFetchResult r) { fetched = r; });
    } else {
      application().receiveRemoteNotification(c.payload);
    }
    // Lets the main queue run the block that opens a link; until then openedURLs stays empty.
    settle();
    EXPECT_EQ(application().openedURLs().size(), c.openedURLs) << c.name;
    EXPECT_EQ(shownScreen(*root), c.screen) << c.name;
    const auto& calls = environment_->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "push " + c.payload.description()), calls.end())
        << c.name;
    const bool reportedOpen = std::find(environment_->calls.begin(), environment_->calls.end(),
                                        "push opened") != environment_->calls.end();
    // An open is reported only for an inactive app, and not for one that was active or in the
    // background.
    EXPECT_EQ(reportedOpen, c.state == ApplicationState::Inactive) << c.name;
    if (c.withFetch) {
      EXPECT_EQ(fetched, BackgroundFetchResult::NewData) << c.name;
    }
  }
}

// Runs the background path twice. In the first pass the allowance ends while the reply is held,
// and in the second the reply comes first; either way the task is ended once and the completion is
// called once.
TEST_F(AppDelegateTest, BackgroundPushEndsItsTaskOnceWhicheverComesFirst) {
  launch();
  for (bool expireFirst : {false, true}) {
    platform::Application::resetSharedApplication();
    // Shorter than the request's time-out: advancing the clock past the allowance must not
    // time the held request out as well.
    application().setBackgroundTimeAllowance(30);
    application().setDelegate(delegate_);
    application().becomeActive();
    application().enterBackground();
    std::atomic<int> eventRequests = 0;
    server_.on("GET", "/api/v3/events", [&](const zvtest::RecordedRequest&) {
      ++eventRequests;
      zvtest::Reply reply = zvtest::Reply::json(zvservicestest::itemsReply({}));
      // Held in the first pass only, so the fetch cannot finish before the clock is moved.
      reply.hold = expireFirst;
      return reply;
    });
    int fetchCalls = 0;
    application().receiveRemoteNotification(Value::map({{"collection_id", 3}}),
                                            [&](BackgroundFetchResult r) {
                                              ++fetchCalls;
                                              EXPECT_EQ(r, BackgroundFetchResult::NewData);
                                            });
    EXPECT_EQ(application().openBackgroundTaskCount(), 1u);
    if (expireFirst) {
      // The launch's own requests may arrive meanwhile: it is the fetch that must be held.
      ASSERT_TRUE(waitFor([&] { return eventRequests > 0; }));
      // One past the remaining time, so the allowance is over; draining the main loop then runs
      // the expiration handler.
      clock_.advance(application().backgroundTimeRemaining() + 1);
      platform::RunLoop::main().drain();
      EXPECT_EQ(application().openBackgroundTaskCount(), 0u);
      // Expiry ends the task and says nothing to the fetch handler, which still waits for the
      // reply.
      EXPECT_EQ(fetchCalls, 0);
      server_.releaseHeldReplies();
    }
    ASSERT_TRUE(waitFor([&] { return fetchCalls > 0; })) << expireFirst;
    settle();
    EXPECT_EQ(fetchCalls, 1);
    // In the first pass the late reply calls endTask again, which finds the identifier invalid and
    // leaves the count at 0.
    EXPECT_EQ(application().openBackgroundTaskCount(), 0u);
  }
}

TEST_F(AppDelegateTest, ContainerSettingsAreReadOnTheMainQueueAsBooleans) {
  launch();
  struct Case {
    std::map<std::string, std::string> values;
    std::string channel;
    bool rateOff;
  };
  // The first row has no settings, so both read as false. " 1" is true after its leading space is
  // skipped, and "no" is false because it starts with neither Y, T nor a digit from 1 to 9. The
  // channel "de-DE" is the environment's first preferred language.
  const std::vector<Case> cases{
      {{}, "default_language", false},
      {{{"channel_from_language", "true"}, {"rate_is_turned_off", "YES"}}, "de-DE", true},
      {{{"channel_from_language", "false"}, {"rate_is_turned_off", "0"}},
       "default_language",
       false},
      {{{"channel_from_language", " 1"}, {"rate_is_turned_off", "no"}}, "de-DE", false},
  };
  for (const auto& c : cases) {
    auto container = std::make_shared<FakeContainer>();
    container->values = c.values;
    environment_->calls.clear();
    // The opener calls back on the tag manager's thread.
    std::thread([&] { environment_->containerHandler(container); }).join();
    // Nothing is registered yet: containerAvailable has only posted to the main queue, which the
    // test drains next.
    EXPECT_TRUE(container->registered.empty());
    platform::RunLoop::main().drain();
    EXPECT_EQ(delegate_->container(), container);
    EXPECT_EQ(container->registered, (std::vector<std::string>{"get_country", "app_version_call"}));
    // The drain ran on this thread, so a match shows that registration did not happen on the
    // opener's.
    EXPECT_EQ(container->registeredOn, std::this_thread::get_id());
    EXPECT_EQ(environment_->calls,
              (std::vector<std::string>{"country DE", "channel " + c.channel}));
    EXPECT_EQ(layer_->applicationConfig()->isRateAlertDisabled(), c.rateOff);
  }
}

TEST_F(AppDelegateTest, MessengerReplyOpensTheGifScreenOfItsRingtone) {
  launch();
  auto root = delegate_->tabBarController();
  // Another tab is selected, to show that the screen goes on the my-ringtones stack whichever tab
  // was showing.
  root->setSelectedIndex(2);
  auto post = [](const std::optional<std::string>& metadata) {
    platform::ValueMap info;
    if (metadata) info.set(MessangerShareManager::kReplyMetadataKey, *metadata);
    platform::NotificationCenter::defaultCenter().post(
        MessangerShareManager::kDidHandleReplyNotification,
        MessangerShareManager::sharedManager().get(), Value(info));
  };
  post(std::nullopt);
  // The reply is counted even though it names no ringtone and opens nothing.
  EXPECT_EQ(environment_->calls.back(), "messenger reply");
  EXPECT_EQ(root->myRingtonesNavigationController()->viewControllers().size(), 1u);

  post("77");
  auto stack = root->myRingtonesNavigationController()->viewControllers();
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack.back()->storyboardIdentifier(), AppScenes::kGiffRingtone);
  // The text "77" from the metadata is handed over as the integer 77.
  EXPECT_EQ(ZVBaseTabBarController::handedOver(*stack.back())["ringtoneID"].intOr(0), 77);

  platform::NotificationCenter::defaultCenter().post(
      MessangerShareManager::kDidHandleOpenFromComposerNotification,
      MessangerShareManager::sharedManager().get(), Value());
  EXPECT_EQ(environment_->calls.back(), "messenger apps list");
}

TEST_F(AppDelegateTest, TerminationClearsTheTemporaryFolderAndClosesTheStore) {
  launch();
  const std::string leftover = platform::Sandbox::tmp() + "/leftover.bin";
  // Something must be in the folder, or its absence afterwards would prove nothing.
  zvtest::writeFile(leftover, "x");
  application().terminate();
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(environment_->calls.back(), "store closed");
}

TEST(ContainerBooleanValueTest, ReadsTextAsThePlatformsStringsDo) {
  // What decides is the first character left after blanks, one sign and zeros: "007" comes down to
  // 7, "  +5" to 5 and " \t t" to t, while "-0" leaves nothing. "x1" is false because x is not
  // skipped.
  const std::vector<std::pair<std::string, bool>> cases{
      {"", false},      {"true", true}, {"TRUE", true}, {"yes", true},   {"Y", true},
      {"1", true},      {"0", false},   {"007", true},  {"  +5", true},  {"-0", false},
      {"false", false}, {"no", false},  {"x1", false},  {" \t t", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(containerBooleanValue(text), expected) << "\"" << text << "\"";
  }
}

}  // namespace
