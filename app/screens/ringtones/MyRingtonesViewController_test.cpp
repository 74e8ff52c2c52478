/*
 * Runs the user's ringtone screen inside a navigation stack against a scripted server, tapping its
 * real buttons or calling its delegate callbacks, and then checks the list, the playback flags,
 * the alerts and the requests sent. A test sets server replies, stored ringtones and sign-in state
 * first and calls open() afterwards, because the screen reads them as it appears. The scene
 * registry, the media picker service and the push prompt flag are process-wide, so the fixture
 * sets them up in its constructor and puts the picker and the flag back in its destructor.
 */
#include "app/screens/ringtones/MyRingtonesViewController.h"

#include "app/api/ARUserInfo.h"
#include "app/api/ZVAppConfig.h"
#include "app/api/ZVAuthService.h"
#include "app/screens/ringtones/RingtoneScreensTestFixture.h"
#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/screens/ringtones/ZVRingtoneCell.h"
#include "app/services/ZVServiceLayer.h"
#include "platform/app/Application.h"
#include "platform/media/MediaPickerService.h"
#include "testing/ScopeExit.h"

namespace {

using platform::media::MediaItem;
using platform::media::MediaPickerService;
using platform::ui::AlertView;
using platform::ui::IndexPath;
using ringtone_style::localized;

// Registers every device at once.
struct RegisteringPushHost : platform::PushHost {
  void registerDevice(std::function<void(platform::Result<platform::Data>)> completion) override {
    // The completion runs before registerDevice returns, so the caller gets its result inside its
    // own call.
    completion(platform::Data::fromString("token"));
  }
};

class MyRingtonesTest : public zvringtonestest::RingtoneScreensTest {
 protected:
  MyRingtonesTest() {
    // With the prompt marked as already offered, its alert stays out of the tests that count
    // visible alerts or read the newest one. The push prompt test sets the flag back to false
    // itself.
    MyRingtonesViewController::setPushPromptOffered(true);
    platform::ui::SceneRegistry::shared().registerScene(
        "SongVC", [] { return std::make_shared<platform::ui::ViewController>(); });
    platform::ui::SceneRegistry::shared().registerScene(
        ZVLoginViewController::kSceneIdentifier,
        [] { return std::make_shared<ZVLoginViewController>(); });
  }
  // The chooser set by the picked-song test captures that test's locals by reference, so it must
  // not outlive the test in the shared service.
  ~MyRingtonesTest() override {
    MediaPickerService::shared().setChooser(nullptr);
    MediaPickerService::shared().dismiss();
    MyRingtonesViewController::setPushPromptOffered(false);
  }

  // Shows the screen and lets pending work finish, then reloads and lays out so that the rows
  // match the list as it stands after that work.
  std::shared_ptr<MyRingtonesViewController> open() {
    show(screen_);
    settle();
    screen_->tableView()->reloadData();
    screen_->view()->layoutIfNeeded();
    return screen_;
  }
  // Gives null when there is no such row or its cell is of another type. Tests ask for the row
  // again after a change instead of keeping a cell, since a reload may put a different cell there.
  std::shared_ptr<ZVRingtoneCell> row(int index) {
    screen_->view()->layoutIfNeeded();
    return std::dynamic_pointer_cast<ZVRingtoneCell>(
        screen_->tableView()->cellForRowAtIndexPath(IndexPath::forRow(index, 0)));
  }
  void signIn(std::uint64_t state) {
    layer_->authService()->userInfo()->setAuthorized(static_cast<ARUserInfo::Authorization>(state));
  }
  // An empty string stands for no alert, so a missing alert fails the comparison instead of
  // reading past an empty vector.
  static std::string alertMessage() {
    auto alerts = AlertView::visibleAlerts();
    return alerts.empty() ? "" : alerts.back()->message();
  }
  // A song of the length in the music folder, as the picker offers it.
  MediaItem song(double seconds, bool cloud = false) {
    MediaItem item;
    item.title = "Song";
    item.isCloudItem = cloud;
    // A cloud item leaves here with no asset URL and no file, so its seconds argument has no
    // effect.
    if (cloud) return item;
    // The length is part of the file name, so 30.0 and 30.1 become song-30.000000.wav and
    // song-30.100000.wav and don't overwrite each other.
    item.assetURL = home_.path() + "/song-" + std::to_string(seconds) + ".wav";
    zvtest::AudioFixture spec;
    spec.seconds = seconds;
    spec.channels = 1;
    spec.sampleRate = 8000;
    spec.container = zvtest::AudioContainer::WAV;
    zvtest::makeAudioFile(item.assetURL, spec);
    return item;
  }

  // This initializer runs before the fixture's constructor body, so the screen already exists when
  // the scenes are registered and the prompt flag is set.
  std::shared_ptr<MyRingtonesViewController> screen_ =
      std::make_shared<MyRingtonesViewController>();
};

// Create: an account goes straight to the media picker; none or a device sign-in gets the login
// screen first, whose success or skip lead to the picker.
TEST_F(MyRingtonesTest, CreateAsksForSignInWithoutAnAccount) {
  // The tab's own navigation scene is not what wraps the login screen.
  int tabNavigationsMade = 0;
  platform::ui::SceneRegistry::shared().registerScene("CBNavigationController", [&] {
    ++tabNavigationsMade;
    return std::make_shared<platform::ui::NavigationController>(
        std::make_shared<MyRingtonesViewController>());
  });
  open();
  struct Case {
    std::uint64_t state;
    bool login;
  } cases[] = {
      {ARUserInfo::kAccount, false}, {ARUserInfo::kDevice, true}, {ARUserInfo::kNone, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    signIn(c.state);
    // The account case leaves the picker up, and the next case expects none, so each round starts
    // by dismissing it.
    MediaPickerService::shared().dismiss();
    screen_->createRingtoneButton()->simulateTap();
    auto shown = nav_->presentedViewController();
    EXPECT_EQ(shown != nullptr, c.login);
    EXPECT_EQ(MediaPickerService::shared().presented() != nullptr, !c.login);
    if (shown) {
      auto wrapper = std::dynamic_pointer_cast<platform::ui::NavigationController>(shown);
      ASSERT_TRUE(wrapper);
      ASSERT_EQ(wrapper->viewControllers().size(), 1u);
      EXPECT_TRUE(std::dynamic_pointer_cast<ZVLoginViewController>(wrapper->topViewController()));
      EXPECT_EQ(tabNavigationsMade, 0);
      // The login screen has to go before the next round reads presentedViewController. The skip
      // callback is then called by hand, and it must open the picker although the sign-in state
      // hasn't changed.
      nav_->dismissViewController(false);
      screen_->autorizationSkipped();
      EXPECT_TRUE(MediaPickerService::shared().presented());
    }
  }
}

// The picked song: more than 30 s and not in the cloud opens the editor; else an alert says why.
TEST_F(MyRingtonesTest, APickedSongMustBeLongerThanThirtySecondsAndOnTheDevice) {
  // With an account, createRingtone goes straight to the picker and no login screen gets in
  // between.
  signIn(ARUserInfo::kAccount);
  open();
  // The limit itself is refused: 30.0 gets the length alert, while 30.1 passes. The cloud item has
  // no file to measure, yet it must get the cloud message and not the length one. The accepted
  // song comes last because it puts another controller on top of the screen, which the refusal
  // checks expect to find there.
  struct Case {
    MediaItem item;
    const char* refusal;  // null: the editor opens
  } cases[] = {{song(30.0), "SonglLessThan30secsMessage"},
               {song(12), "SonglLessThan30secsMessage"},
               {song(0, true), "TrackIniCloudMessage"},
               {song(30.1), nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.assetURL);
    MediaPickerService::shared().setChooser(
        [&](const std::shared_ptr<platform::media::MediaPicker>& p) {
          p->setAllowsPickingMultipleItems(false);
          // The caller chooses; here the song of the case stands in for the library's.
          screen_->mediaPickerDidPickMediaItems(*p, {c.item});
        });
    screen_->createRingtone();
    // The chooser answers while createRingtone is still running, so the pick has been handled by
    // now and the picker must be gone.
    EXPECT_FALSE(MediaPickerService::shared().presented());
    if (c.refusal) {
      EXPECT_EQ(alertMessage(), localized(c.refusal));
      EXPECT_EQ(nav_->topViewController(), screen_);
      // Closing the alert lets the next case read only its own message, and lets the accepted case
      // expect no alerts.
      AlertView::visibleAlerts().back()->tapButton(0);
    } else {
      EXPECT_TRUE(AlertView::visibleAlerts().empty());
      EXPECT_NE(nav_->topViewController(), screen_);
      EXPECT_EQ(manager_->currentMediaItem()->assetURL, c.item.assetURL);
    }
  }
}

TEST_F(MyRingtonesTest, SwipeDeleteRemovesTheRowAndStopsItsPlayback) {
  server_.on("DELETE", "/api/v3/ringtones/user", zvtest::Reply::json(R"({"success":true})"));
  storeUserRingtones({localRingtone(1, "One"), localRingtone(2, "Two")});
  open();
  ASSERT_EQ(screen_->tableView()->numberOfRowsInSection(0), 2);
  auto first = screen_->userRingtones()[0];
  // Playback is set up by hand, without sound. A row can't be edited while its ringtone plays, but
  // can once it is paused, even though it is still the current one.
  manager_->setCurrentPlayingRingtone(first);
  first->setIsPlaying(true);
  EXPECT_FALSE(screen_->canEditRowAtIndexPath(*screen_->tableView(), IndexPath::forRow(0, 0)));
  first->setIsPlaying(false);
  EXPECT_TRUE(screen_->canEditRowAtIndexPath(*screen_->tableView(), IndexPath::forRow(0, 0)));
  screen_->commitEditingStyle(*screen_->tableView(), 1, IndexPath::forRow(0, 0));
  EXPECT_EQ(manager_->currentPlayingRingtone(), nullptr);
  // The row is gone before the test waits for the request, so the removal doesn't depend on the
  // server's answer.
  EXPECT_EQ(screen_->tableView()->numberOfRowsInSection(0), 1);
  ASSERT_TRUE(waitFor([&] { return server_.requestCount() > 0; }));
  settle();
  EXPECT_EQ(server_.lastRequest().method, "DELETE");
  EXPECT_EQ(server_.lastRequest().param("ringtone_id"), std::to_string(*first->item_id()));
}

TEST_F(MyRingtonesTest, TheDownloadButtonOfARowFetchesItsFile) {
  // The list's own download of missing files (when on Wi-Fi) finds nothing yet.
  server_.on("GET", "/audio.m4r", zvtest::Reply::text("gone", 404));
  server_.on("POST", "/api/v3/ringtones/user", zvtest::Reply::json(R"({"success":true})"));
  auto ringtone = std::make_shared<ZVZorvikRingtone>();
  ringtone->setItem_id(9);
  ringtone->setTitle("Nine");
  ringtone->setArtist("Band");
  ringtone->setUrlToCloudAudio(server_.url("/audio.m4r"));
  storeUserRingtones({ringtone});
  open();
  auto listed = screen_->userRingtones()[0];
  settle();
  // The settle above gives the automatic download time to start; without it this wait could pass
  // before the download began. The tap must come after that attempt has failed, so that the file
  // can only come from the button.
  ASSERT_TRUE(waitFor([&] { return !listed->downloadingInProcess(); }));
  screen_->reloadTables();
  auto cell = row(0);
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->downloadButton()->isHidden());
  // From here the same path answers with audio in place of the 404.
  server_.on("GET", "/audio.m4r", zvtest::Reply::text(zvservicestest::songBytes()));
  cell->downloadButton()->simulateTap();
  ASSERT_TRUE(waitFor([&] { return listed->localFileExist() && !listed->downloadingInProcess(); }));
  settle();
  EXPECT_TRUE(row(0)->downloadButton()->isHidden());
  EXPECT_FALSE(row(0)->shareButton()->isHidden());
}

TEST_F(MyRingtonesTest, PlayButtonsDriveThePreview) {
  storeUserRingtones({localRingtone(1, "One"), localRingtone(2, "Two")});
  open();
  auto one = screen_->userRingtones()[0], two = screen_->userRingtones()[1];
  // The steps go through start, pause, resume and switch. After the second tap ringtone one is
  // silent but still current, and the tap on row 1 must both start two and stop one.
  struct Step {
    int row;
    ZVZorvikRingtone* current;
    bool onePlays, twoPlays;
  } steps[] = {
      {0, one.get(), true, false},
      {0, one.get(), false, false},
      {0, one.get(), true, false},
      {1, two.get(), false, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.row);
    row(step.row)->playButton()->simulateTap();
    settle();
    EXPECT_EQ(screen_->currentPlayingRingtone().get(), step.current);
    EXPECT_EQ(one->isPlaying(), step.onePlays);
    EXPECT_EQ(two->isPlaying(), step.twoPlays);
    EXPECT_EQ(service()->isPlayerPlaying(), step.onePlays || step.twoPlays);
  }
  EXPECT_FALSE(row(1)->circularProgressView()->isHidden());
  writePNG(*screen_->view(), "my-ringtones-screen");
  // Leaving the screen stops the preview.
  nav_->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
  EXPECT_FALSE(two->isPlaying());
  EXPECT_EQ(screen_->currentPlayingRingtone(), nullptr);
}

TEST_F(MyRingtonesTest, TheNoticeCoversAnEmptyListUntilARingtoneExists) {
  layer_->applicationConfig()->setShowNoRingtones(true);
  open();
  ASSERT_TRUE(screen_->noRingtonesView());
  EXPECT_TRUE(screen_->noRingtonesView()->superview());
  writePNG(*screen_->view(), "my-ringtones-notice");
  // The ringtone is stored while another controller covers the screen, so it is the return to the
  // screen that must take the notice away. The view object itself stays with the screen, only
  // without a superview.
  nav_->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
  storeUserRingtones({localRingtone(1, "One")});
  nav_->popViewController(false);
  EXPECT_FALSE(screen_->noRingtonesView()->superview());
  EXPECT_FALSE(layer_->applicationConfig()->showNoRingtones());
}

TEST_F(MyRingtonesTest, ThePushPromptComesOnceARunAndNeverWhenRegistered) {
  // A fresh application object carries no push registration from earlier, which would keep the
  // prompt from showing.
  platform::Application::resetSharedApplication();
  MyRingtonesViewController::setPushPromptOffered(false);
  open();
  ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
  EXPECT_EQ(AlertView::visibleAlerts()[0]->title(), localized("Want notifications?"));
  AlertView::visibleAlerts()[0]->tapButton(localized("Not now"));
  nav_->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
  nav_->popViewController(false);
  EXPECT_TRUE(AlertView::visibleAlerts().empty());

  // A new run of an app already registered asks nothing.
  MyRingtonesViewController::setPushPromptOffered(false);
  auto app = platform::Application::sharedApplication();
  app->setPushHost(std::make_shared<RegisteringPushHost>());
  app->registerForRemoteNotifications();
  // The prompt flag is false again, so the prompt would be due. Waiting for the registration first
  // makes it the only reason left for no alert to appear.
  ASSERT_TRUE(waitFor([&] { return app->isRegisteredForRemoteNotifications(); }));
  nav_->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
  nav_->popViewController(false);
  EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST_F(MyRingtonesTest, TheOfflineStripFollowsTheNetwork) {
  open();
  screen_->internetAppearsOffline();
  EXPECT_FALSE(screen_->noInternetConnectionView()->isHidden());
  EXPECT_TRUE(screen_->noInternetConnectionView()->isActive());
  screen_->internetAppearsOnline();
  EXPECT_FALSE(screen_->noInternetConnectionView()->isActive());
  // A touch on the strip puts it away.
  screen_->internetAppearsOffline();
  screen_->noInternetConnectionView()->touchesBegan({});
  EXPECT_FALSE(screen_->noInternetConnectionView()->isActive());
}

// Before the first sign-in the screen waits; the first sign-in fetches the list once.
TEST_F(MyRingtonesTest, TheFirstSignInFetchesTheListOnce) {
  server_.on("GET", "/api/v3/ringtones/user", zvtest::Reply::json(zvservicestest::itemsReply({})));
  signIn(ARUserInfo::kNone);
  open();
  // Counted after opening, so requests made by the opening itself don't matter.
  const auto before = server_.requestCount();
  signIn(ARUserInfo::kDevice);
  ASSERT_TRUE(server_.waitForRequests(before + 1));
  settle();
  // Going from device to account is a second change of state, but the count must stay at before +
  // 1. The settle after it gives an unwanted request time to arrive.
  signIn(ARUserInfo::kAccount);
  settle();
  EXPECT_EQ(server_.requestCount(), before + 1);
}

}  // namespace
