/*
 * Drives the GIF pairing screen end to end: a fixture opens it in a navigation stack, canned
 * server replies feed it, and the tests read its state, header, pasteboard and alerts. Answers
 * arrive through the main run loop, so a test acts, pumps the loop with waitFor, settle or drain,
 * and then checks. State meant to exist only before an answer, such as a splash, is checked
 * straight after the action. Playback and fades follow clock_, which the tests advance by hand.
 * Table-driven tests reuse one fixture, so they clear what they count and pop the screen between
 * cases.
 */
#include "app/screens/gifs/ZVGiffRingtoneViewController.h"

#include <gtest/gtest.h>

#include "app/screens/gifs/GiffScreenTestFixture.h"
#include "app/services/ZVGiffEntityService.h"
#include "app/widgets/ZVBluredSplashView.h"
#include "app/widgets/ZVCircularProgressView.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/FileIO.h"
#include "platform/media/Player.h"
#include "testing/Fixtures.h"
#include "testing/LimitScope.h"

namespace gifscreentest {
namespace {

using platform::RunLoop;

// Looks at direct subviews alone, so a splash nested deeper would count as zero. The cast yields
// null for other view types, and the comparison adds 1 for each match.
int blurredSplashes(platform::ui::View& view) {
  int n = 0;
  for (const auto& sub : view.subviews())
    n += std::dynamic_pointer_cast<ZVBluredSplashView>(sub) != nullptr;
  return n;
}

// Walks both ways in: the ringtone object, which needs no lookup, and the server id, which shows a
// splash until the lookup answers. The failing rows cover a refusal by the server and a connection
// that drops, and both must end in the same alert.
TEST_F(GiffScreenTest, OpensWithTheRingtoneOrLooksItUpByID) {
  struct Case {
    const char* name;
    bool byObject;
    std::int64_t id;
    std::optional<zvtest::Reply> lookup;  // the server's answer for the id (42 is found)
    bool opens;
  };
  zvtest::Reply offline = zvtest::Reply::text("");
  offline.dropConnection = true;
  const Case cases[] = {
      {"by object", true, 42, std::nullopt, true},
      {"by id, found", false, 42, std::nullopt, true},
      {"by id, unknown", false, 43,
       zvtest::Reply::json(R"({"success":false,"code":404,"message":"Not found"})", 404), false},
      {"by id, offline", false, 44, offline, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The alert recorder outlives one case, so it is emptied here; otherwise shown[0] could belong
    // to the case before.
    alerts_->shown.clear();
    // Just the two failing ids install a reply of their own; 42 relies on what the fixture already
    // serves.
    if (c.lookup) server_.on("GET", "/api/v3/ringtones/" + std::to_string(c.id), *c.lookup);
    auto screen = c.byObject ? open(ringtone(c.id)) : open(nullptr, c.id);
    // No loop has been pumped since open, so the lookup cannot have been handled yet and the
    // splash must still be up.
    if (!c.byObject) {
      ASSERT_TRUE(screen->splashView());  // while the id is looked up
      EXPECT_TRUE(screen->splashView()->isDescendantOf(*screen->view()));
    }
    if (c.opens) {
      // The GIFs and the ringtone's preview load separately and may finish in either order, so the
      // wait asks for both.
      ASSERT_TRUE(waitFor([&] { return !screen->giffsArray().empty() && !screen->showSpinner(); }));
      EXPECT_FALSE(screen->splashView());
      ASSERT_TRUE(screen->currentRingtone());
      EXPECT_EQ(screen->currentRingtone()->title(), "Morning Comet");
      EXPECT_EQ(screen->currentRingtone()->isUserRingtone(), !c.byObject);
      EXPECT_TRUE(alerts_->shown.empty());
      if (!c.byObject) {
        // A looked-up ringtone that was not the user's is stored as one.
        settle();
        // The fetch is repeated inside the wait because the store finishes at a time the test
        // cannot see; a single fetch could read the list too early.
        ASSERT_TRUE(waitFor([&] {
          layer_->ringtoneEntityService()->fetchUserEntitiesWithCompletion(nullptr);
          settle();
          return !layer_->ringtoneEntityService()->userRingtones().empty();
        }));
        EXPECT_EQ(layer_->ringtoneEntityService()->userRingtones()[0]->item_id(), 42);
      }
    } else {
      ASSERT_TRUE(waitFor([&] { return !alerts_->shown.empty(); }));
      EXPECT_EQ(alerts_->shown[0].title, "Oops");
      EXPECT_EQ(alerts_->shown[0].cancelButtonItem.label, "Ok");
      EXPECT_TRUE(alerts_->shown[0].otherButtonItems.empty());
      EXPECT_TRUE(screen->splashView());  // the splash stays until the user leaves
      // Calling the button's action stands for the tap on Ok. It must leave the screen, which puts
      // the first controller back on top.
      alerts_->shown[0].cancelButtonItem.action();
      EXPECT_EQ(nav_->topViewController(), nav_->viewControllers().front());
    }
    nav_->popToRootViewController(false);
  }
}

// The trending list is a fallback for an empty result as well as for a failed search, and neither
// failure may raise an alert: with both down, the grid is simply empty.
TEST_F(GiffScreenTest, SearchesTheArtistAndFallsBackToTrending) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> search;  // nullopt: the search fails
    std::optional<std::vector<std::string>> trending;
    std::vector<std::string> shown;
    bool asksTrending;
  };
  const Case cases[] = {
      {"results",
       std::vector<std::string>{"abc", "def"},
       std::vector<std::string>{"tr1"},
       {"abc", "def"},
       false},
      {"none found", std::vector<std::string>{}, std::vector<std::string>{"tr1"}, {"tr1"}, true},
      {"search fails", std::nullopt, std::vector<std::string>{"tr1"}, {"tr1"}, true},
      {"both fail", std::nullopt, std::nullopt, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for the counts of exactly one request and for requests()[0] below, which must be this
    // case's search.
    server_.clearRequests();
    if (c.search) {
      searchReply(*c.search);
    } else {
      server_.on("GET", "/v1/gifs/search", zvtest::Reply::text("down", 503));
    }
    if (c.trending) {
      trendingReply(*c.trending);
    } else {
      server_.on("GET", "/v1/gifs/trending", zvtest::Reply::text("down", 503));
    }
    auto screen = open(ringtone(42));
    ASSERT_TRUE(waitFor([&] { return requestsTo("/v1/gifs/search") == 1; }));
    settle();
    // True at once when no trending request is expected; line by line the last three cases wait
    // here for the fallback to go out.
    ASSERT_TRUE(waitFor([&] { return !c.asksTrending || requestsTo("/v1/gifs/trending") == 1; }));
    // The loading ends with the answer that fills the grid, or with none when both fail.
    ASSERT_TRUE(waitFor([&] { return !screen->loadingGiffs(); }));
    settle();
    std::vector<std::string> shown;
    // An absent id turns into an empty string, which would show up as a mismatch instead of a
    // crash.
    for (const auto& g : screen->giffsArray()) shown.push_back(g->item_id().value_or(""));
    EXPECT_EQ(shown, c.shown);
    // The unsigned literals match the count's type. Zero in the first case proves that a search
    // with results does not ask for trending GIFs as well.
    EXPECT_EQ(requestsTo("/v1/gifs/trending"), c.asksTrending ? 1u : 0u);
    EXPECT_EQ(server_.requests()[0].params.find("q")->second, "Copper Lane");
    EXPECT_TRUE(alerts_->shown.empty());
    EXPECT_EQ(screen->collectionView()->numberOfItemsInSection(0),
              static_cast<int>(c.shown.size()));
    nav_->popToRootViewController(false);
  }
}

TEST_F(GiffScreenTest, TheGridIsSquaresInEveryColourUnderTheHeader) {
  searchReply({"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11", "a12"});
  auto screen = openReady(ringtone(42));
  // Two cells and the gap between them fill a row: at a width of 320 the side is 320 * 0.5 - 5 =
  // 155, and two of them leave 10 points over.
  const double side = screen->view()->bounds().size.width * 0.5 - 5;
  // Each cell's colour is drawn at random from six and a reload draws again: a thousand reloads
  // miss a colour with odds below 1 in 10^78, even with a single cell on show.
  std::set<std::string> backgrounds;
  // Ends as soon as six different colours have been seen; the limit of 1000 rounds just keeps a
  // missing colour from looping forever.
  for (int round = 0; round < 1000 && backgrounds.size() < 6; ++round) {
    screen->collectionView()->reloadData();
    for (const auto& cell : screen->collectionView()->visibleCells()) {
      auto c = cell->backgroundColor();
      ASSERT_TRUE(c);
      // The three components joined as text serve as the set's key, so two cells of the same
      // colour count once.
      backgrounds.insert(std::to_string(c->red) + std::to_string(c->green) +
                         std::to_string(c->blue));
    }
  }
  EXPECT_EQ(backgrounds.size(), 6u);
  auto first = screen->collectionView()->layoutAttributesForItemAtIndexPath({0, 0});
  ASSERT_TRUE(first);
  // The first row starts below the 440-point header, with a further 10 points of spacing.
  EXPECT_EQ(first->frame.origin.y, 440 + 10);
  auto size = screen->sizeForItemAtIndexPath(*screen->collectionView(), {0, 0});
  EXPECT_EQ(*size, (platform::ui::Size{side, side}));
  auto header = screen->headerView();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->frame().size.height, 440);
  EXPECT_EQ(header->titleLabel()->text(), "Morning Comet");
  EXPECT_EQ(header->artistLabel()->text(), "Copper Lane");
}

// Runs the same tap with playable audio and with audio that cannot be fetched. The video gets
// ready in both, so the difference in the outcome comes from the ringtone alone.
TEST_F(GiffScreenTest, TheGiffStartsWithTheRingtoneOnlyWhenBothAreReady) {
  for (bool audioReady : {true, false}) {
    SCOPED_TRACE(audioReady ? "audio ready" : "audio missing");
    alerts_->shown.clear();
    auto screen = open(ringtone(audioReady ? 42 : 77, audioReady));
    ASSERT_TRUE(waitFor([&] { return !screen->giffsArray().empty(); }));
    if (!audioReady) {
      // The audio cannot be fetched: the alert, and the spinner stops.
      ASSERT_TRUE(waitFor([&] { return !alerts_->shown.empty(); }));
      EXPECT_TRUE(screen->loadError());
      EXPECT_FALSE(screen->showSpinner());
    } else {
      ASSERT_TRUE(waitFor([&] { return !screen->showSpinner(); }));
      EXPECT_EQ(screen->playerState(), ZVGiffRingtoneViewController::kPrepared);
      EXPECT_FALSE(layer_->ringtoneEntityService()->isPlayerPlaying());  // never by itself
    }
    // The second item, which is "def" in the fixture's default search result. The tap turns the
    // spinner on again while the video loads, even if the audio has long been ready.
    screen->collectionView()->tapItem({0, 1});
    EXPECT_EQ(screen->currentGiff()->item_id(), "def");
    EXPECT_TRUE(screen->showSpinner());
    auto item = screen->giffPlayer()->currentItem();
    ASSERT_TRUE(item);
    ASSERT_TRUE(
        waitFor([&] { return item->status() != platform::media::PlayerItemStatus::Unknown; }));
    // The status change and the screen's reaction to it are separate steps, so the loop runs on
    // before the rates are read.
    settle();
    EXPECT_EQ(item->status(), platform::media::PlayerItemStatus::ReadyToPlay);
    // With no audio the video is ready but held at rate 0, and the spinner stays on, as the check
    // two lines down expects.
    EXPECT_EQ(screen->giffPlayer()->rate(), audioReady ? 1.0f : 0.0f);
    EXPECT_EQ(layer_->ringtoneEntityService()->isPlayerPlaying(), audioReady);
    EXPECT_EQ(screen->showSpinner(), !audioReady);
    auto header = screen->headerView();
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->giffPlayingMode());
    EXPECT_EQ(header->moviePlayerLayer()->player(), screen->giffPlayer());
    nav_->popToRootViewController(false);
  }
}

TEST_F(GiffScreenTest, TheVideoLoopsOnItsOwnEndOnlyAndTheControlsPause) {
  auto screen = openReady(ringtone(42));
  tapGiff(0);
  auto player = screen->giffPlayer();
  clock_.advance(1.0);
  const double before = player->currentTime().seconds();
  // One second was advanced, but the check asks for just over half of it, leaving room for a start
  // that is not immediate.
  EXPECT_GT(before, 0.5);

  // Another player's item ending is none of this screen's business.
  auto other = platform::media::PlayerItem::playerItemWithURL(
      player->currentItem()->asset()
          ? platform::URL::fileURLWithPath(player->currentItem()->asset()->url())
          : platform::URL());
  // The foreign item is built from the same video, so the screen can tell it from its own by
  // identity and not by address of the file.
  platform::NotificationCenter::defaultCenter().post(
      platform::media::kPlayerItemDidPlayToEndTimeNotification, other);
  // The clock has not moved since the position was read, so any change could come only from a seek
  // set off by the foreign notification.
  EXPECT_NEAR(player->currentTime().seconds(), before, 1e-6);

  // Its own item's end seeks back to the start and the video goes on.
  for (int i = 0; i < 20 && player->currentTime().seconds() >= before; ++i) clock_.advance(0.25);
  // The loop above steps at most 20 * 0.25 = 5 seconds and stops once the position is below the
  // earlier one, which without a seek back cannot happen at a positive rate.
  EXPECT_LT(player->currentTime().seconds(), before);
  EXPECT_EQ(player->rate(), 1.0f);

  // A tap on the video pauses both; the play control plays both again.
  auto header = screen->headerView();
  ASSERT_TRUE(header);
  header->screenButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
  EXPECT_FALSE(layer_->ringtoneEntityService()->isPlayerPlaying());
  EXPECT_EQ(player->rate(), 0.0f);
  EXPECT_EQ(screen->playerState(), ZVGiffRingtoneViewController::kPaused);
  EXPECT_EQ(screen->circularPlaybackPV()->progress(), 0.0f);
  // Asked for again instead of reusing the pointer, since headerView() answers with the header the
  // grid shows at that moment.
  header = screen->headerView();
  EXPECT_FALSE(header->playerControlButton()->isHidden());  // shown again while paused
  header->playerControlButton()->sendActionsForControlEvents(
      platform::ui::kControlEventTouchUpInside);
  EXPECT_TRUE(layer_->ringtoneEntityService()->isPlayerPlaying());
  EXPECT_EQ(player->rate(), 1.0f);
  // The same control works as a toggle: pressed while playing, it pauses.
  header->playerControlButton()->sendActionsForControlEvents(
      platform::ui::kControlEventTouchUpInside);
  EXPECT_FALSE(layer_->ringtoneEntityService()->isPlayerPlaying());
}

// Follows the send button through its two meanings. Before a GIF is chosen it hands over the
// audio; afterwards it makes a video tone, keeps the file, and takes that file for later sends of
// the same GIF.
TEST_F(GiffScreenTest, SendsTheAudioBeforeAGiffAndAVideoToneMadeOnceAfter) {
  auto screen = openReady(ringtone(42));
  auto header = screen->headerView();
  header->sendToMessengerButton()->sendActionsForControlEvents(
      platform::ui::kControlEventTouchUpInside);
  EXPECT_EQ(neighbours_->shared, std::vector<std::string>{"42"});  // the ringtone's audio
  EXPECT_EQ(blurredSplashes(*screen->view()), 0);

  tapGiff(2);
  // Emptied before each send, so the waits on the pasteboard type cannot be met by an earlier
  // send.
  platform::Pasteboard::generalPasteboard()->setItems({});
  screen->sendToMessenger();
  EXPECT_EQ(blurredSplashes(*screen->view()), 1);  // while the tone is made
  ASSERT_TRUE(waitFor([&] { return pasteboardType() == "viz.messenger.video"; }))
      << (alerts_->shown.empty() ? "" : alerts_->shown[0].message);
  auto tone = layer_->giffEntityService()->getPathForVideoToneByGiff(screen->currentGiff());
  ASSERT_TRUE(tone);
  auto made = platform::FileIO::read(tone->path());
  ASSERT_TRUE(made.ok());
  // Compares the pasteboard's bytes with the file's, so a truncated or different video fails even
  // when the type is right.
  EXPECT_EQ(std::string(platform::Pasteboard::generalPasteboard()
                            ->dataForPasteboardType("viz.messenger.video")
                            ->view()),
            std::string(made->view()));
  EXPECT_TRUE(waitFor([&] { return requestsTo("/api/v3/ringtones/gif") == 1; }));  // the pair
  clock_.advance(1);  // the splash fades out
  RunLoop::main().drain();
  EXPECT_EQ(blurredSplashes(*screen->view()), 0);

  // The second send for the same GIF reuses the file without a splash or a new making.
  platform::Pasteboard::generalPasteboard()->setItems({});
  screen->sendToMessenger();
  EXPECT_EQ(blurredSplashes(*screen->view()), 0);
  ASSERT_TRUE(waitFor([&] { return pasteboardType() == "viz.messenger.video"; }));
  // The count still includes the first send, so 1 means the second one registered no new pair.
  EXPECT_EQ(requestsTo("/api/v3/ringtones/gif"), 1u);
  EXPECT_TRUE(alerts_->shown.empty());

  // The tone is read whole into the message within the limit in force, and not past it.
  struct Case {
    const char* name;
    std::uint64_t limit;
    bool sent;
  };
  // The limit is inclusive. For a tone of 1000 bytes, a limit of 999 sends nothing and a limit of
  // 1000 sends it.
  const Case cases[] = {{"one byte short", made->size() - 1, false},
                        {"at the limit", made->size(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::LimitScope limit([&](platform::Limits& l) { l.files.sharedVideoBytes = c.limit; });
    platform::Pasteboard::generalPasteboard()->setItems({});
    screen->sendToMessenger();  // the tone is made: sent at once, or not at all
    EXPECT_EQ(pasteboardType() == "viz.messenger.video", c.sent);
  }
}

// The same share action offers the ringtone's short link before a GIF is chosen and the video
// tone's file afterwards. In both, the sheet's second item is the URL.
TEST_F(GiffScreenTest, SharesTheVideoToneWithItsTextAndTheRingtoneBeforeAGiff) {
  auto r = ringtone(42);
  r->setShortLinkURL("https://s.example/r/42");
  auto screen = openReady(r);
  screen->share();
  auto sheet = std::dynamic_pointer_cast<platform::ui::ActivityViewController>(
      nav_->presentedViewController());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(std::get<platform::ui::ActivityURL>(sheet->activityItems()[1]).url,
            "https://s.example/r/42");
  // Closes the sheet, so that the wait for a presented controller below can be met by the second
  // sheet alone.
  sheet->cancel();

  tapGiff(0);
  screen->share();
  // Unlike the first share, this one must make the tone before the sheet can appear, hence the
  // wait.
  ASSERT_TRUE(waitFor([&] { return nav_->presentedViewController() != nullptr; }));
  sheet = std::dynamic_pointer_cast<platform::ui::ActivityViewController>(
      nav_->presentedViewController());
  ASSERT_TRUE(sheet);
  const std::string text = std::get<std::string>(sheet->activityItems()[0]);
  // The literal is split after \xb5 because a hex escape takes in every hex digit that follows,
  // and the "a" of "ated" is one.
  EXPECT_EQ(text,
            "Cr\xd0\xb5"
            "ated with #zorvikmsg");
  EXPECT_EQ(text.size(), 24u);  // 23 characters, one of them two bytes long
  auto url = std::get<platform::ui::ActivityURL>(sheet->activityItems()[1]).url;
  EXPECT_EQ(url, layer_->giffEntityService()
                     ->getPathForVideoToneByGiff(screen->currentGiff())
                     ->absoluteString());
  sheet->cancel();
}

TEST_F(GiffScreenTest, TheFlagReportsTheRingtoneByMailOnceItHasAnID) {
  // Id 0 stands for a ringtone the server does not know yet, so there is nothing to report and no
  // flag.
  auto r = ringtone(0);
  auto screen = openReady(r);
  EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), nullptr);
  r->setItem_id(42);  // the upload ended
  // The test sends the notification itself; the screen hears it as entitiesListChanged and then
  // adds the flag.
  layer_->ringtoneEntityService()->notifyEntitiesListChanged();
  RunLoop::main().drain();
  auto flag = screen->navigationItem().rightBarButtonItem();
  ASSERT_TRUE(flag);
  auto button = std::dynamic_pointer_cast<platform::ui::Button>(flag->customView());
  ASSERT_TRUE(button);
  EXPECT_EQ(button->frame().size, (platform::ui::Size{22, 22}));

  button->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
  auto mail = std::dynamic_pointer_cast<platform::ui::MailComposeViewController>(
      nav_->presentedViewController());
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->subject(), "iOS application flag of inappropriate content");
  EXPECT_EQ(mail->messageBody(), "Ringtone id: 42 \n\nThank you for your report.");
  EXPECT_EQ(mail->toRecipients(),
            std::vector<std::string>{ZVGiffRingtoneViewController::kReportRecipient});
  auto sent = mail->send();
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(nav_->presentedViewController(), nullptr);  // dismissed whatever the result
  // The body is quoted-printable: the space before the line break is written as =20 and line
  // breaks become CRLF, so the text differs from messageBody() above.
  EXPECT_NE(zvtest::readFile(*sent).find("Ringtone id: 42=20\r\n\r\nThank you for your report."),
            std::string::npos);

  // Without a mail account the flag does nothing.
  platform::ui::MailComposeViewController::setCanSendMail(false);
  button->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
  // The setting is static and would carry over into other tests, so it is put back before the
  // result is checked.
  platform::ui::MailComposeViewController::setCanSendMail(true);
  EXPECT_EQ(nav_->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace gifscreentest
