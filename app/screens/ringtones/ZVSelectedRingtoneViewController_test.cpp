/*
 * Exercises the ringtone detail screen inside a navigation controller, with its HTTP traffic
 * answered by the fixture's server. A test builds a ringtone, opens the screen on it, calls a
 * method or taps a control, and then checks views, recorded requests, alerts or stored defaults.
 * Work that finishes later is awaited with waitFor, and settle runs before checks that something
 * did not happen. Mail ability, visible alerts and user defaults are process-wide, so the order of
 * steps within a test matters.
 */
#include "app/screens/ringtones/ZVSelectedRingtoneViewController.h"

#include "app/api/ZVAppConfig.h"
#include "app/screens/ringtones/RingtoneScreensTestFixture.h"
#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/services/ZVServiceLayer.h"
#include "platform/app/UserDefaults.h"
#include "testing/ScopeExit.h"

namespace {

using platform::ui::AlertView;
using platform::ui::MailComposeViewController;
using zvservicestest::itemsReply;
using zvservicestest::ringtoneJSON;

// Holds the replies, builders and counters shared by the tests. A test registers further replies
// on the same server when it needs another route or a different outcome.
class SelectedRingtoneTest : public zvringtonestest::RingtoneScreensTest {
 protected:
  // Covers the routes that an ordinary opening and a successful add rely on. The top list has
  // three entries, and the test that opens by id waits for exactly that number to know the grid
  // came from it.
  SelectedRingtoneTest() {
    server_.on("GET", "/audio.m4r", zvtest::Reply::text(zvservicestest::songBytes()));
    server_.on("POST", "/api/v3/ringtones/user", zvtest::Reply::json(R"({"success":true})"));
    server_.on(
        "GET", "/api/v3/ringtones/top",
        zvtest::Reply::json(itemsReply({ringtoneJSON(1), ringtoneJSON(2), ringtoneJSON(3)})));
  }
  // The mail ability is a static switch that one test turns off. Restoring it here keeps an
  // assertion that ends that test early from leaving mail disabled for the following ones.
  ~SelectedRingtoneTest() override { MailComposeViewController::setCanSendMail(true); }

  // The audio address points at the fixture's server, so the preview can really be downloaded. An
  // id of 0 stands for a ringtone that has no server id yet.
  ZVZorvikRingtonePtr catalogueRingtone(std::int64_t id) {
    auto ringtone = std::make_shared<ZVZorvikRingtone>();
    ringtone->setItem_id(id);
    ringtone->setTitle("Morning Comet");
    ringtone->setArtist("Copper Lane");
    ringtone->setUrlToCloudAudio(server_.url("/audio.m4r"));
    return ringtone;
  }
  // The ringtone is set before show, because the screen needs its ringtone or its id by the time
  // the view loads.
  std::shared_ptr<ZVSelectedRingtoneViewController> open(const ZVZorvikRingtonePtr& ringtone) {
    auto screen = std::make_shared<ZVSelectedRingtoneViewController>();
    screen->setCurrentRingtone(ringtone);
    show(screen);
    return screen;
  }
  // Each comparison adds 0 or 1. The count covers the whole test so far, whichever screen sent the
  // request, so a check for 0 also covers screens opened earlier.
  std::size_t requestsTo(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == method && r.path == path;
    return n;
  }
  // Finds the prompt by its title, since other alerts may be on screen at the same time. Null
  // means that no prompt is showing.
  static std::shared_ptr<AlertView> ratePrompt() {
    for (const auto& alert : AlertView::visibleAlerts())
      if (alert->title() == ZVSelectedRingtoneViewController::kRateTitle) return alert;
    return nullptr;
  }
  // Adds the ringtone without its file and waits for the add to end (the download button takes
  // touches again).
  void add(ZVSelectedRingtoneViewController& screen) {
    screen.addRingtoneWithFile(false);
    const auto& button = *screen.controlsHeaderView()->downloadButton();
    // A failed assertion here leaves only this helper; the calling test carries on with its next
    // line.
    ASSERT_TRUE(waitFor([&] { return button.isUserInteractionEnabled(); }));
    settle();
  }
  // Fetches the standard defaults anew on each call, so it also reads correctly after the test has
  // reset them. A missing key reads as 0.
  static std::int64_t rateCount() {
    return platform::UserDefaults::standardUserDefaults()->integerForKey(
        ZVSelectedRingtoneViewController::kDismissRateCountKey);
  }
};

// The cases build on each other: the file written for the last one stays on disk, so the row with
// a file has to come after those without.
TEST_F(SelectedRingtoneTest, TheDownloadButtonFollowsTheRingtonesState) {
  auto ringtone = catalogueRingtone(5);
  auto screen = open(ringtone);
  struct Case {
    bool user, file;
    const char* title;
    bool filled;
  } cases[] = {{false, false, "Add to Favorite", true},
               {true, false, "Download", true},
               {true, true, "Install", false}};
  for (const auto& c : cases) {
    ringtone->setIsUserRingtone(c.user);
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the button is configured below.
    if (c.file)
      std::ofstream(*ringtone->pathToLocalAudio(), std::ios::binary) << zvservicestest::songBytes();
    screen->configureDownloadButton();
    const auto& button = *screen->controlsHeaderView()->downloadButton();
    EXPECT_EQ(button.titleForState(0), ringtone_style::localized(c.title)) << c.title;
    EXPECT_EQ(button.backgroundColor() == ringtone_style::accent(), c.filled) << c.title;
  }
}

// A preview whose audio cannot be had stops the spinner and says why, once.
TEST_F(SelectedRingtoneTest, APreviewThatCannotBeHadStopsTheSpinnerAndSaysWhy) {
  auto ringtone = catalogueRingtone(6);
  // No reply is registered for this path, so the preview's download fails while the rest of the
  // ringtone stays ordinary.
  ringtone->setUrlToCloudAudio(server_.url("/missing.m4r"));
  auto screen = open(ringtone);
  ASSERT_TRUE(waitFor([&] { return screen->loadError().has_value(); }));
  settle();
  EXPECT_FALSE(screen->controlsHeaderView()->circularPlaybackPV()->isSpinning());
  // (Screens of earlier tests may still show theirs.)
  const std::string why = screen->loadError()->localizedDescription();
  const auto alerts = AlertView::visibleAlerts();
  // Matching both the title and the error's own text singles out this screen's alert; a count of 1
  // also rules out the same failure being reported twice.
  EXPECT_EQ(std::count_if(alerts.begin(), alerts.end(),
                          [&](const auto& alert) {
                            return alert->title() == ringtone_style::localized("Opps") &&
                                   alert->message().find(why) != std::string::npos;
                          }),
            1);
}

// Opened from a list the screen shows no similar ringtones; opened by id it fetches the ringtone,
// adds it to the user's list with its file, and fills the grid (with the top list when the
// similar list is empty).
TEST_F(SelectedRingtoneTest, OpenedByIDItAddsTheRingtoneAndFillsTheGridFromTheTopList) {
  auto fromList = open(catalogueRingtone(5));
  // Waiting until the preview is ready gives the screen time to have asked for similar ringtones,
  // which makes the two absence checks below meaningful.
  ASSERT_TRUE(
      waitFor([&] { return service()->isRingtoneReadyForPlaying(fromList->currentRingtone()); }));
  settle();
  EXPECT_TRUE(fromList->similarRingtones().empty());
  EXPECT_EQ(requestsTo("GET", "/api/v3/ringtones/similar"), 0u);
  writePNG(*fromList->view(), "selected-ringtone-screen");
  nav_->popViewController(false);

  server_.on("GET", "/api/v3/ringtones/7",
             zvtest::Reply::json(R"({"success":true,"data":)" +
                                 ringtoneJSON(7, server_.url("/audio.m4r")) + "}"));
  // Similar replies with an empty but successful list, which is what sends the screen on to the
  // top list. Both replies are registered before show because loading the view starts the fetch.
  server_.on("GET", "/api/v3/ringtones/similar", zvtest::Reply::json(itemsReply({})));
  auto byID = std::make_shared<ZVSelectedRingtoneViewController>();
  byID->setRingtoneID(7);
  show(byID);
  EXPECT_TRUE(byID->splashView());
  ASSERT_TRUE(waitFor([&] { return byID->similarRingtones().size() == 3; }));
  settle();
  EXPECT_FALSE(byID->splashView());
  EXPECT_EQ(byID->currentRingtone()->item_id(), 7);
  // The screen opened from the list sent no add, so this one request belongs to the opening by id
  // and shows that the add is not repeated.
  ASSERT_EQ(requestsTo("POST", "/api/v3/ringtones/user"), 1u);
  EXPECT_EQ(byID->collectionView()->numberOfItemsInSection(0), 3);
  // The audio arrives separately from the grid, so the file needs a wait of its own.
  ASSERT_TRUE(waitFor([&] { return byID->currentRingtone()->localFileExist(); }));
  writePNG(*byID->view(), "selected-ringtone-by-id-screen");
  byID->collectionView()->setContentOffset({0, 420});
  writePNG(*byID->view(), "selected-ringtone-grid");
}

TEST_F(SelectedRingtoneTest, ANonEmptySimilarListFillsTheGridAndAFailedOneLeavesItEmpty) {
  auto screen = open(catalogueRingtone(5));
  // Registering this after opening is early enough, because a screen opened with a ringtone does
  // not ask for similar ones until the call below.
  server_.on("GET", "/api/v3/ringtones/similar",
             zvtest::Reply::json(itemsReply({ringtoneJSON(8), ringtoneJSON(9)})));
  screen->fillSimilarRingtones();
  ASSERT_TRUE(waitFor([&] { return screen->similarRingtones().size() == 2; }));
  EXPECT_EQ(requestsTo("GET", "/api/v3/ringtones/top"), 0u);

  auto other = open(catalogueRingtone(6));
  server_.on("GET", "/api/v3/ringtones/similar", zvtest::Reply::json("{}", 500));
  other->fillSimilarRingtones();
  ASSERT_TRUE(server_.waitForRequests(server_.requestCount()));
  settle();
  EXPECT_TRUE(other->similarRingtones().empty());
  // A failed request must not be taken for an empty list: only the latter may fall back to the top
  // ringtones.
  EXPECT_EQ(requestsTo("GET", "/api/v3/ringtones/top"), 0u);
}

// The rate prompt comes after a successful add while "dismissRateCount" is at most 1, only on a
// visible screen and never while the remote switch turns it off. The count lives across launches.
TEST_F(SelectedRingtoneTest, TheRatePromptCountsItsDismissalsAcrossLaunches) {
  auto screen = open(catalogueRingtone(5));
  add(*screen);
  auto prompt = ratePrompt();
  ASSERT_TRUE(prompt);
  // Skip adds 1. The count goes from 0 to 1, which still allows a prompt, then to 2 on the second
  // round, so the third add stays silent.
  prompt->tapButton("Skip");
  EXPECT_EQ(rateCount(), 1);

  platform::UserDefaults::resetStandardUserDefaults();  // a new launch reads the stored count
  add(*screen);
  ASSERT_TRUE(ratePrompt());
  ratePrompt()->tapButton("Skip");
  EXPECT_EQ(rateCount(), 2);
  add(*screen);
  EXPECT_FALSE(ratePrompt());

  // Rate us! from 1 stores 3 and opens the store page.
  platform::UserDefaults::standardUserDefaults()->setInteger(1, "dismissRateCount");
  // Starting from 1, the highest count that still prompts, the rating adds 2 and gives 3.
  add(*screen);
  ASSERT_TRUE(ratePrompt());
  ratePrompt()->tapButton("Rate us!");
  EXPECT_EQ(rateCount(), 3);

  // The remote switch keeps the prompt away and the count as it is.
  platform::UserDefaults::standardUserDefaults()->removeObjectForKey("dismissRateCount");
  auto config = layer_->applicationConfig();
  config->setIsRateAlertDisabled(true);
  // With the key removed the count reads 0, which would allow a prompt, so its absence can only
  // come from the switch.
  add(*screen);
  EXPECT_FALSE(ratePrompt());
  EXPECT_EQ(rateCount(), 0);
  config->setIsRateAlertDisabled(false);

  // A screen no longer shown asks nothing.
  nav_->popViewController(false);
  // The local pointer keeps the popped screen alive and the add still succeeds. The switch is off
  // again and the count is 0, so visibility is the only condition left to hold the prompt back.
  add(*screen);
  EXPECT_FALSE(ratePrompt());
}

TEST_F(SelectedRingtoneTest, FeedbackAndReportMails) {
  // Both versions end up as major and minor: "14" gains a zero and becomes 14.0, while "9.3.5"
  // loses its last part and becomes 9.3.
  EXPECT_EQ(ZVSelectedRingtoneViewController::feedbackBody("14", "9.3.5"),
            "Describe your problem here, please.\n\nZorvik Ringtones Version: 14.0 \n iOS Version: "
            "9.3");
  auto screen = open(catalogueRingtone(42));

  // Without a mail account feedback does nothing at all.
  MailComposeViewController::setCanSendMail(false);
  screen->sendFeeback();
  screen->reportInapropriate();
  EXPECT_FALSE(nav_->presentedViewController());
  EXPECT_EQ(rateCount(), 0);

  MailComposeViewController::setCanSendMail(true);
  screen->sendFeeback();
  auto mail = std::dynamic_pointer_cast<MailComposeViewController>(nav_->presentedViewController());
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->subject(), "Question about Zorvik for iPhone");
  EXPECT_EQ(mail->toRecipients().size(), 1u);
  // Opening the feedback mail already raises the count from 0 to 2, before it is sent or
  // cancelled. That is past the limit of 1, so the rate prompt no longer appears.
  EXPECT_EQ(rateCount(), 2);
  mail->cancel();
  EXPECT_FALSE(nav_->presentedViewController());

  screen->reportInapropriate();
  mail = std::dynamic_pointer_cast<MailComposeViewController>(nav_->presentedViewController());
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->subject(), "iOS application flag of inappropriate content");
  EXPECT_EQ(mail->messageBody(), "Ringtone id: 42 \n\nThank you for your report.");
  ASSERT_TRUE(mail->send());
  EXPECT_FALSE(nav_->presentedViewController());
}

TEST_F(SelectedRingtoneTest, ScrollingStretchesTheCoverAndFadesInTheBar) {
  auto screen = open(catalogueRingtone(5));
  const double width = screen->view()->frame().size.width;
  auto& scroll = *screen->collectionView();
  // Pulling down by 80 moves the cover's top to -80 and makes it 80 taller than its usual square,
  // so its bottom edge stays at the same place: -80 + width + 80 = width.
  scroll.setContentOffset({0, -80});
  auto cover = screen->controlsHeaderView()->coverImageView()->frame();
  EXPECT_EQ(cover.origin.y, -80);
  EXPECT_EQ(cover.size.height, width + 80);
  // Half opacity at 125 fits a fade that completes at 250; at 300 the value must be held at 1 and
  // not run on to 1.2.
  scroll.setContentOffset({0, 125});
  EXPECT_DOUBLE_EQ(screen->navigationBarBackgroundView()->layer().opacity(), 0.5);
  scroll.setContentOffset({0, 300});
  EXPECT_DOUBLE_EQ(screen->navigationBarBackgroundView()->layer().opacity(), 1);
}

TEST_F(SelectedRingtoneTest, TheBarIsTransparentOverTheCoverWithALightStatusBarUntilItLeaves) {
  auto app = platform::Application::sharedApplication();
  auto& bar = *nav_->navigationBar();
  auto screen = open(catalogueRingtone(5));
  screen->setTitle("Morning Comet");
  // Popping and pushing the same screen makes it appear again with a title set, so the empty title
  // checked below is the result of appearing.
  nav_->popToRootViewController(false);
  nav_->pushViewController(screen, false);
  ASSERT_TRUE(bar.backgroundImage());
  // The image exists but has no pixels. It has to be present, since a null image would leave the
  // bar with its standard background.
  EXPECT_TRUE(bar.backgroundImage()->bitmap().empty());
  EXPECT_EQ(bar.shadowImage(), bar.backgroundImage());
  EXPECT_TRUE(bar.isTranslucent());
  EXPECT_EQ(bar.topItem(), &screen->navigationItem());
  EXPECT_EQ(screen->navigationItem().title, "");
  EXPECT_EQ(app->statusBarStyle(), platform::StatusBarStyle::LightContent);
  // The cover starts at the top of the screen, under the bar.
  EXPECT_EQ(screen->controlsHeaderView()
                ->convertRectTo(screen->controlsHeaderView()->bounds(), nullptr)
                .y(),
            0);

  nav_->popViewController(false);
  EXPECT_EQ(bar.tintColor(), ringtone_style::accent());
  EXPECT_EQ(app->statusBarStyle(), platform::StatusBarStyle::Default);
}

// Share and report wait for a server id: a ringtone made on the device gets one after upload.
TEST_F(SelectedRingtoneTest, ARingtoneWithoutAServerIDIsNotSharedUntilItGetsOne) {
  auto ringtone = catalogueRingtone(0);
  auto screen = open(ringtone);
  // The ready state is passed in directly, to show that a playable preview alone does not unlock
  // sharing while the id is 0.
  screen->playerStateChanged(ZVPlayer::kReady);
  EXPECT_FALSE(screen->controlsHeaderView()->shareButton()->isUserInteractionEnabled());
  EXPECT_FALSE(screen->navigationItem().rightBarButtonItem());
  ringtone->setItem_id(77);
  // Setting the id on the ringtone is followed by this notification, which reaches the screen as
  // an observer and makes it look at the id again.
  service()->notifyEntitiesListChanged();
  EXPECT_TRUE(screen->controlsHeaderView()->shareButton()->isUserInteractionEnabled());
  EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), screen->reportInapropriateButtonItem());
}

TEST_F(SelectedRingtoneTest, ThePlayButtonPlaysPausesAndConfiguresATerminatedPlayer) {
  auto screen = open(catalogueRingtone(5));
  ASSERT_TRUE(waitFor([&] { return !service()->isPlayerTerminated(); }));
  settle();
  EXPECT_EQ(screen->controlsHeaderView()->playerControlButton()->layer().opacity(), 1);
  auto& play = *screen->controlsHeaderView()->playerControlButton();
  play.simulateTap();
  EXPECT_TRUE(service()->isPlayerPlaying());
  play.simulateTap();
  EXPECT_FALSE(service()->isPlayerPlaying());
  // With the player gone, the next tap has to configure a new one and start it. Nothing is awaited
  // between the tap and the checks, so both must happen within the tap itself.
  service()->terminatePlayer();
  play.simulateTap();
  EXPECT_FALSE(service()->isPlayerTerminated());
  EXPECT_TRUE(service()->isPlayerPlaying());
}

}  // namespace
