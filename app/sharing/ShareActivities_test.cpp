/*
 * Checks sharing from the contents of the sheet down to the outcome each app activity reports.
 * Most tests present a sheet from the fixture's navigation controller, choose an activity by its
 * type, play the user's part in the dialog, application or photo library, and compare the recorded
 * outcomes. The document test and the two parsing and picture tests call the activities directly.
 * Much of the platform's state is static, so each test sets what it depends on, and the fixture's
 * destructor or a scope guard puts back services, prompts and document applications.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/model/ZVZorvikRingtone.h"
#include "app/sharing/RingtoneSharing.h"
#include "app/sharing/ZVDevuvivActivity.h"
#include "app/sharing/ZVInstagramActivity.h"
#include "app/sharing/ZVVavezaziActivity.h"
#include "platform/app/Application.h"
#include "platform/app/PhotoLibrary.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/social/SLComposeViewController.h"
#include "platform/social/VVSDKShareDialog.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"

namespace {

using platform::Application;
using platform::URL;
using platform::ui::ActivityViewController;
using Strings = std::vector<std::string>;

class ShareActivitiesTest : public ::testing::Test {
 protected:
  // The members declared at the end of the class are initialised before this body runs, so the
  // window and the navigation controller already exist. Making the window key is what lets
  // ZVInstagramActivity::currentView() find its root view.
  ShareActivitiesTest() {
    Application::resetSharedApplication();
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
  }
  ~ShareActivitiesTest() override {
    // The available services are static and would otherwise carry over into the next test,
    // changing which activities its sheet contains.
    platform::SLComposeViewController::setAvailableServiceTypes({});
    Application::resetSharedApplication();
  }

  std::string videoFile() {
    std::string path = home_.path() + "/tone.mp4";
    // The bytes are no real video; the activity checks only that a file exists at the path.
    std::ofstream(path) << "mp4 bytes";
    return path;
  }
  std::shared_ptr<ActivityViewController> share(
      const std::optional<URL>& url, const std::string& text = "Crеated with #zorvikmsg") {
    // The top controller sits inside nav_, so shareURL finds a navigation controller to present
    // from.
    return shareURL(*nav_->topViewController(), url, text);
  }
  static Strings opened() {
    Strings texts;
    for (const auto& url : Application::sharedApplication()->openedURLs()) {
      texts.push_back(url.absoluteString());
    }
    return texts;
  }
  // Records each outcome the sheet reports as "<type> done" or "<type> not done".
  static std::shared_ptr<Strings> outcomesOf(ActivityViewController& sheet) {
    // The list is shared between the handler and the test, so it stays valid for whichever of them
    // lives longer.
    auto outcomes = std::make_shared<Strings>();
    sheet.setCompletionWithItemsHandler([outcomes](auto type, bool done, auto) {
      outcomes->push_back(type.value_or("none") + (done ? " done" : " not done"));
    });
    return outcomes;
  }

  // Members are destroyed in reverse order, so the temporary home is the last to go and its video
  // files outlast the window and its controllers.
  zvtest::TempHome home_;
  std::shared_ptr<platform::ui::Window> window_ = std::make_shared<platform::ui::Window>();
  std::shared_ptr<platform::ui::NavigationController> nav_ =
      std::make_shared<platform::ui::NavigationController>(
          std::make_shared<platform::ui::ViewController>());
};

// Each case combines compose services, an installed photo app and a kind of URL. A compose service
// keeps the app's own activity from being added at all, whereas a missing photo app, a web link or
// a vanished file leaves the photo import in the list but unable to perform.
TEST_F(ShareActivitiesTest, TheSheetOffersTheAppsActivitiesTheSystemLacks) {
  std::string video = videoFile();
  struct Case {
    const char* name;
    Strings composeServices;
    bool photoAppInstalled;
    std::optional<URL> url;
    Strings offered;  // app activities, in order
  };
  const auto web = URL::fromString("https://s.example/r/7");
  const auto local = URL::fileURLWithPath(video);
  // The file is never created, so this URL passes the check for a file URL and fails only the one
  // for an existing file.
  const auto missing = URL::fileURLWithPath(home_.path() + "/gone.mp4");
  const std::string fb = ZVVavezaziActivity::kActivityType, tw = ZVDevuvivActivity::kActivityType,
                    ig = ZVInstagramActivity::kActivityType;
  const Case cases[] = {
      {"no services, web link", {}, true, web, {fb, tw}},
      {"no services, video tone", {}, true, local, {fb, tw, ig}},
      {"photo app missing", {}, false, local, {fb, tw}},
      {"video file gone", {}, true, missing, {fb, tw}},
      {"both services",
       {platform::kSLServiceTypeVavezazi, platform::kSLServiceTypeDevuviv},
       true,
       local,
       {ig}},
      {"one service", {platform::kSLServiceTypeDevuviv}, true, web, {fb}},
      {"no URL", {}, true, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    platform::SLComposeViewController::setAvailableServiceTypes(c.composeServices);
    // The photo app counts as installed when its scheme can be opened, so the list of schemes
    // stands in for the installation.
    Application::sharedApplication()->setOpenableSchemes(c.photoAppInstalled ? Strings{"instagram"}
                                                                             : Strings{});
    auto sheet = share(c.url);
    ASSERT_TRUE(sheet) << c.name;
    EXPECT_EQ(nav_->presentedViewController(), sheet) << c.name;
    // The text is an item in every case; a URL adds the second one.
    EXPECT_EQ(sheet->activityItems().size(), c.url ? 2u : 1u) << c.name;
    Strings offered = sheet->offeredActivityTypes();
    for (const char* excluded :
         {platform::ui::kActivityTypeAddToReadingList, platform::ui::kActivityTypeAirDrop,
          platform::ui::kActivityTypeMail}) {
      EXPECT_EQ(std::count(offered.begin(), offered.end(), excluded), 0) << c.name;
    }
    // The system's three types come after the app's, so cutting three from the end leaves the
    // app's own. In the first case five types shrink to the two link activities.
    offered.resize(offered.size() - 3);  // the system's message, copy and save stay offered
    EXPECT_EQ(offered, c.offered) << c.name;
    sheet->cancel();
  }

  // A controller outside a navigation controller presents nothing.
  auto loose = std::make_shared<platform::ui::ViewController>();
  EXPECT_EQ(shareURL(*loose, web, "text"), nullptr);
}

// Follows the ringtone through both conversions: artist and title fill the localized format in
// that order, and the short link is parsed into a URL and comes back as the same string.
TEST_F(ShareActivitiesTest, ARingtoneSharesItsShortLinkWithTheSharingText) {
  ZVZorvikRingtone ringtone;
  ringtone.setArtist("Band");
  ringtone.setTitle("Song");
  ringtone.setShortLinkURL("https://s.example/r/7");
  auto sheet = shareRingtoneViaActivityView(*nav_->topViewController(), ringtone);
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->activityItems().size(), 2u);
  EXPECT_EQ(std::get<std::string>(sheet->activityItems()[0]), "Listen to Band – Song");
  EXPECT_EQ(std::get<platform::ui::ActivityURL>(sheet->activityItems()[1]).url,
            "https://s.example/r/7");
}

// Posting and cancelling take different delegate calls, sharerDidCompleteWithResults and
// sharerDidCancel, and each must end the run exactly once with its own result.
TEST_F(ShareActivitiesTest, TheLinkPostReportsTheDialogsOutcome) {
  for (bool post : {true, false}) {
    auto sheet = share(URL::fromString("https://s.example/r/7"), "Listen & share");
    auto outcomes = outcomesOf(*sheet);
    ASSERT_TRUE(sheet->choose(ZVVavezaziActivity::kActivityType));
    auto dialogs = platform::VVSDKShareDialog::visibleDialogs();
    // One visible dialog in the second round also shows that the first round's dialog is gone.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->shareContent().contentDescription(), "Listen & share");
    // performActivity only shows the dialog; the outcome has to wait for a delegate call.
    EXPECT_TRUE(outcomes->empty()) << "no outcome before the user decides";
    post ? dialogs[0]->post() : dialogs[0]->cancel();
    EXPECT_EQ(*outcomes, Strings{std::string(ZVVavezaziActivity::kActivityType) +
                                 (post ? " done" : " not done")});
  }
}

TEST_F(ShareActivitiesTest, TheWebIntentReportsWhetherItOpened) {
  for (bool openable : {true, false}) {
    // A fresh application forgets the first round's URL and scheme. Otherwise the second round
    // would find an extra opened URL and could still open https.
    Application::resetSharedApplication();
    if (openable) Application::sharedApplication()->setOpenableSchemes({"https"});
    auto sheet = share(URL::fromString("https://s.example/r/7"), "Tom & Jerry #1");
    auto outcomes = outcomesOf(*sheet);
    ASSERT_TRUE(sheet->choose(ZVDevuvivActivity::kActivityType));
    // The attempt is recorded even when the scheme cannot be opened, so both rounds expect the
    // same URL. In the text, "&" becomes %26 and "#" becomes %23, while the link's ":" and "/" are
    // legal in a query and stay.
    EXPECT_EQ(opened(), Strings{"https://devuviv.viz/intent/tweet?text=Tom%20%26%20Jerry%20%231%20"
                                "https://s.example/r/7"});
    EXPECT_EQ(*outcomes, Strings{std::string(ZVDevuvivActivity::kActivityType) +
                                 (openable ? " done" : " not done")});
  }
}

// Runs the import twice on the same video, first refused and then granted. The order matters,
// because the later checks on the album and the opened URLs count on the refused run having left
// nothing behind.
TEST_F(ShareActivitiesTest, ThePhotoImportReportsTheSaveAndTheOpening) {
  zvtest::LogCapture log;
  Application::sharedApplication()->setOpenableSchemes({"instagram"});
  URL video = URL::fileURLWithPath(videoFile());
  auto runImport = [&] {
    auto sheet = share(video);
    auto outcomes = outcomesOf(*sheet);
    EXPECT_TRUE(sheet->choose(ZVInstagramActivity::kActivityType));
    // The save answers asynchronously, so the main loop has to run until an outcome arrives; the
    // limit turns a lost callback into a failure instead of a hang.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !outcomes->empty(); },
                                                   zvtest::kHangSeconds));
    return *outcomes;
  };
  const std::string type = ZVInstagramActivity::kActivityType;

  // The user refuses access: nothing is saved and nothing opened.
  platform::PhotoLibrary::setPrompt([] { return platform::PhotoLibrary::Status::Denied; });
  // The prompt is static, so the guard removes it even when an assertion leaves the test early.
  zvtest::ScopeExit restore([] { platform::PhotoLibrary::setPrompt(nullptr); });
  EXPECT_EQ(runImport(), Strings{type + " not done"});
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(log.contains("CameraViewController: Error on saving movie"));

  // The prompt would still answer Denied, so the success of the next run rests on the status set
  // here.
  ASSERT_FALSE(
      platform::PhotoLibrary::setAuthorizationStatus(platform::PhotoLibrary::Status::Authorized));
  EXPECT_EQ(runImport(), Strings{type + " done"});
  EXPECT_EQ(platform::PhotoLibrary::picturesInAlbum(platform::PhotoLibrary::kSavedPhotosAlbum),
            Strings{"VID_0001.mp4"});
  ASSERT_EQ(opened().size(), 1u);
  // rfind with position 0 matches only at the start. The rest of the path depends on the library's
  // folder, so it is not compared.
  EXPECT_EQ(opened()[0].rfind("instagram://library?AssetPath=file:", 0), 0u) << opened()[0];
  // The "е" in the default text is the Cyrillic letter, whose two UTF-8 bytes are escaped as
  // %D0%B5; the caption comes from the sheet's text item.
  EXPECT_NE(opened()[0].find("VID_0001.mp4&InstagramCaption=Cr%D0%B5ated%20with%20%23zorvikmsg"),
            std::string::npos)
      << opened()[0];
  EXPECT_TRUE(log.contains("URL: file:"));
}

// Covers the delegate calls: willBeginSendingToApplication marks the run as performed only for the
// photo app, and didDismissOpenInMenu then reports that mark.
TEST_F(ShareActivitiesTest, TheDocumentRoadHandsTheVideoToThePhotoAppWithItsCaption) {
  using platform::ui::DocumentInteractionController;
  DocumentInteractionController::clearHandoffs();
  // Both applications accept the exclusive type, so the test can also pick the wrong one.
  DocumentInteractionController::setDocumentApplications(
      {{ZVInstagramActivity::kApplicationIdentifier, {ZVInstagramActivity::kExclusiveUTI}},
       {"viz.other.viewer", {ZVInstagramActivity::kExclusiveUTI}}});
  zvtest::ScopeExit restore([] {
    DocumentInteractionController::setDocumentApplications({});
    DocumentInteractionController::clearHandoffs();
  });
  const URL video = URL::fileURLWithPath(videoFile());
  struct Case {
    const char* picked;  // null: the menu is left without a pick
    std::optional<std::string> caption;
    bool completed;
  };
  const Case cases[] = {
      {ZVInstagramActivity::kApplicationIdentifier, "my tone", true},
      {ZVInstagramActivity::kApplicationIdentifier, std::nullopt, true},
      {"viz.other.viewer", "my tone", false},
      {nullptr, "my tone", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picked ? c.picked : "no pick");
    // Each case needs a new activity, since the delegate calls set the performed mark but never
    // clear it; a reused one would report the later cases as completed.
    auto activity = std::make_shared<ZVInstagramActivity>();
    std::vector<bool> finished;
    activity->setFinishHandler([&](bool done) { finished.push_back(done); });
    auto controller =
        activity->documentInteractionControllerForInstagramWithFileURL(video, c.caption);
    EXPECT_EQ(controller->UTI(), ZVInstagramActivity::kExclusiveUTI);
    EXPECT_EQ(controller->annotation()[ZVInstagramActivity::kCaptionKey].stringOr("?"),
              c.caption.value_or(""));
    auto view = ZVInstagramActivity::currentView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view, window_->rootViewController()->view());
    ASSERT_TRUE(controller->presentOpenInMenuFromRect(view->bounds(), *view, true));
    if (c.picked) {
      EXPECT_TRUE(controller->chooseApplication(c.picked));
    } else {
      controller->dismissMenu(true);
    }
    // Comparing the whole list also proves that the run finished once and not twice.
    EXPECT_EQ(finished, std::vector<bool>{c.completed});
    EXPECT_EQ(activity->isPerformed(), c.completed);
  }
  // Handoffs add up over the cases: the three picks count, including the one of the other viewer,
  // and the menu left without a pick does not.
  EXPECT_EQ(DocumentInteractionController::handoffs().size(), 3u);
}

TEST(ZVInstagramActivityTest, TheFirstPictureOfTheItems) {
  auto picture = platform::ui::Image::withBitmap(platform::graphics::Bitmap(2, 2));
  using Items = std::vector<platform::ui::ActivityItem>;
  // The text and the URL before the picture are skipped, and the result is the same picture
  // object, not a copy.
  EXPECT_EQ(ZVInstagramActivity::nilOrFirstImageFromArray(
                Items{std::string("text"), platform::ui::ActivityURL{"https://x"}, picture}),
            picture);
  EXPECT_EQ(ZVInstagramActivity::nilOrFirstImageFromArray(Items{std::string("text")}), nullptr);
  EXPECT_EQ(ZVInstagramActivity::nilOrFirstImageFromArray(Items{}), nullptr);
}

// The cases cover the parser's edges: a repeated key keeps its last value, an empty part between
// two "&" is dropped, a key without "=" gets an empty value, and a broken escape stays as written.
TEST(ZVVavezaziActivityTest, ParsesQueryParameters) {
  using Params = std::map<std::string, std::string>;
  struct Case {
    const char* query;
    Params expected;
  } cases[] = {
      {"a=1&b=x%20y", {{"a", "1"}, {"b", "x y"}}},
      {"a=1&a=2", {{"a", "2"}}},
      {"flag&&c=", {{"flag", ""}, {"c", ""}}},
      {"bad=%zz", {{"bad", "%zz"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZVVavezaziActivity::parseURLParams(c.query), c.expected) << c.query;
  }
}

}  // namespace
