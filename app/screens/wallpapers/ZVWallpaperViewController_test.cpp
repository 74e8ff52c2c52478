/*
 * Drives the wallpaper screen inside a navigation controller: loading, saving under each
 * permission status, toggling the bars, disliking and rendering. Screens come from the scene
 * registry, and save() runs the main loop until an alert or a tracked event answers the press. The
 * notice's timing is stepped through clock_ instead of being waited for. Tests call settle()
 * before saving, because the save button is off until the picture has loaded.
 */
#include "app/screens/wallpapers/ZVWallpaperViewController.h"

#include "app/screens/wallpapers/WallpaperScreensTestSupport.h"
#include "app/screens/wallpapers/WallpaperText.h"
#include "app/screens/wallpapers/ZVWallpapersCollectionViewController.h"
#include "platform/app/PhotoLibrary.h"
#include "platform/ui/AlertController.h"
#include "testing/HangLimit.h"
#include "testing/ScopeExit.h"

using platform::PhotoLibrary;
using platform::ui::AlertAction;
using platform::ui::AlertController;
using Status = platform::PhotoLibraryAuthorizationStatus;

namespace {

// Extends the shared fixture of the same name; the base needs its namespace because the plain name
// means this class here.
class WallpaperScreenTest : public wallpapertest::WallpaperScreenTest {
 protected:
  // A plain controller goes in first, so the screens under test are pushed on top of it and can be
  // popped again.
  WallpaperScreenTest() { show(std::make_shared<platform::ui::ViewController>()); }
  // The prompt is set through a static function and would otherwise outlast the test.
  ~WallpaperScreenTest() override { PhotoLibrary::setPrompt(nullptr); }

  // Wallpaper and category are set before the push, since the push loads the view and
  // viewDidLoad() reads both.
  std::shared_ptr<ZVWallpaperViewController> open(ZVWallpaperPtr wallpaper) {
    auto screen = std::dynamic_pointer_cast<ZVWallpaperViewController>(
        platform::ui::SceneRegistry::shared().instantiate("ZVWallpaperViewController"));
    screen->setCurrentWallpaper(std::move(wallpaper));
    screen->setCategoryName("Nature");
    nav_->pushViewController(screen, false);
    return screen;
  }

  // Presses save and waits for what answers it: an alert, or the tracked save.
  void save(ZVWallpaperViewController& screen) {
    // Older lines are dropped so that saved() can match only the event of this save.
    recorder_->lines.clear();
    // press() returns false on a disabled button, so this also checks that the picture had loaded.
    ASSERT_TRUE(screen.downloadBaButtomItem()->press());
    // The permission answer goes through the main queue, so the loop has to run before anything
    // shows. The screen starts its alert or notice before it tracks the save, in one callback, so
    // either condition finds both done.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return nav_->presentedViewController() || saved(); }, zvtest::kHangSeconds));
  }
  bool saved() const {
    return std::find(recorder_->lines.begin(), recorder_->lines.end(),
                     "E Wallpapers|Nature|wallpaper_set") != recorder_->lines.end();
  }
  std::string alertTitle(ZVWallpaperViewController&) const {
    auto alert = std::dynamic_pointer_cast<AlertController>(nav_->presentedViewController());
    return alert ? alert->alertTitle() : "";
  }
  static bool instructionShowed() {
    return platform::UserDefaults::standardUserDefaults()->boolForKey(
        ZVWallpaperViewController::kInstructionShowedKey);
  }
};

TEST_F(WallpaperScreenTest, SaveIsEnabledOnceThePictureHasLoaded) {
  auto screen = open(catalogue_->wallpaper(1, 3));
  // Checked before settle(), while the picture has not yet reached the screen.
  EXPECT_FALSE(screen->downloadBaButtomItem()->isEnabled());
  EXPECT_EQ(recorder_->lines.front(), "S Wallpaper_screen");
  settle();
  EXPECT_TRUE(screen->wallpaperImageView()->image());
  EXPECT_TRUE(screen->downloadBaButtomItem()->isEnabled());

  // A picture that does not load leaves the screen empty and nothing to save.
  auto broken = catalogue_->wallpaper(1, 4);
  // Changed before the screen opens, because the URL is read once, when the view loads.
  broken->setOriginalURLString(server_.url("/missing.png"));
  auto other = open(broken);
  settle();
  EXPECT_FALSE(other->wallpaperImageView()->image());
  EXPECT_FALSE(other->downloadBaButtomItem()->isEnabled());
}

// Each row gives the permission status and the instruction flag before a save, then the expected
// alert, whether a picture is added, and the flag afterwards. An instruction or a denial sets the
// flag, while the explanation leaves it as it was: Denied with false ends in true, NotDetermined
// with false stays false.
TEST_F(WallpaperScreenTest, AccessDecisionAndFirstSave) {
  struct Case {
    Status status;
    bool instructionShowed;
    std::string alert;  // title key, "" for the sliding notice
    bool savedPicture;
    bool showedAfter;
  } cases[] = {
      {Status::Authorized, false, "Saved to the Zorvik album", true, true},
      {Status::Authorized, true, "", true, true},
      {Status::Denied, false, "Access denied", false, true},
      {Status::Denied, true, "Access denied", false, true},
      {Status::Restricted, false, "Access reauest", false, false},
      {Status::NotDetermined, false, "Access reauest", false, false},
      {Status::NotDetermined, true, "Access reauest", false, true},
  };
  // Incremented per row, so the seven rows use wallpapers 1 to 7.
  int picture = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.status)) + " " +
                 std::to_string(c.instructionShowed));
    ASSERT_FALSE(PhotoLibrary::setAuthorizationStatus(c.status));
    PhotoLibrary::setPrompt([] { return Status::NotDetermined; });  // the user dismisses it
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // The rows share one set of defaults, so the flag left by the row before is cleared first.
    defaults->removeObjectForKey(ZVWallpaperViewController::kInstructionShowedKey);
    if (c.instructionShowed)
      defaults->setBool(true, ZVWallpaperViewController::kInstructionShowedKey);
    // Pictures saved by earlier rows are still in the album, so the check is made against the
    // count before this save.
    const auto before = PhotoLibrary::picturesInAlbum("Zorvik").size();

    auto screen = open(catalogue_->wallpaper(1, ++picture));
    settle();
    save(*screen);
    EXPECT_EQ(alertTitle(*screen), c.alert.empty() ? "" : wallpaperText(c.alert));
    EXPECT_EQ(PhotoLibrary::picturesInAlbum("Zorvik").size(), before + (c.savedPicture ? 1 : 0));
    EXPECT_EQ(saved(), c.savedPicture);
    EXPECT_EQ(instructionShowed(), c.showedAfter);
    if (auto alert = std::dynamic_pointer_cast<AlertController>(nav_->presentedViewController())) {
      ASSERT_EQ(alert->actions().size(), 1u);
      EXPECT_EQ(alert->actions()[0]->style(), AlertAction::Style::Cancel);
      alert->tapAction(0);
    }
    // Only the sliding notice disables the save button, about 2 s after it starts.
    const double rest = screen->popupLabel()->frame().origin.y;
    if (c.alert.empty()) {
      // The first 0.5 s completes the rise, to 568 − 44 − 44 = 480. The next 1.5 s fires the
      // timer, which disables the button as the slide down starts, and the last 0.5 s brings the
      // label back to 524.
      clock_.advance(0.5);
      EXPECT_EQ(screen->popupLabel()->frame().origin.y, 568 - 44 - 44);
      clock_.advance(1.5);
      EXPECT_FALSE(screen->downloadBaButtomItem()->isEnabled());
      clock_.advance(0.5);
      EXPECT_EQ(screen->popupLabel()->frame().origin.y, 568 - 44);
    } else {
      // Longer than the whole 2.5 s of the notice, so one started by mistake would have disabled
      // the button by now.
      clock_.advance(3);
      EXPECT_TRUE(screen->downloadBaButtomItem()->isEnabled());
      EXPECT_EQ(screen->popupLabel()->frame().origin.y, rest);
    }
    nav_->popViewController(false);
  }
}

// The flag is not cleared here: the first save must find it unset, or there would be no alert to
// tap away.
TEST_F(WallpaperScreenTest, ASecondSaveSlidesTheNoticeInstead) {
  ASSERT_FALSE(PhotoLibrary::setAuthorizationStatus(Status::Authorized));
  auto screen = open(catalogue_->wallpaper(1, 1));
  settle();
  save(*screen);
  std::dynamic_pointer_cast<AlertController>(nav_->presentedViewController())->tapAction(0);
  EXPECT_TRUE(screen->downloadBaButtomItem()->isEnabled());
  // The first save set the flag, so this one takes the notice and save() returns on the tracked
  // event.
  save(*screen);
  EXPECT_FALSE(nav_->presentedViewController());
  // Advanced in two steps because the 1.5 s timer is scheduled only when the 0.5 s rise has
  // completed.
  clock_.advance(0.5);
  clock_.advance(1.5);
  EXPECT_FALSE(screen->downloadBaButtomItem()->isEnabled());
  EXPECT_FALSE(screen->downloadBaButtomItem()->press());
  // One picture for each of the two saves; the refused press adds none.
  EXPECT_EQ(PhotoLibrary::picturesInAlbum("Zorvik").size(), 2u);
}

TEST_F(WallpaperScreenTest, ATapOnThePictureTogglesEveryBar) {
  auto screen = open(catalogue_->wallpaper(1, 1));
  settle();
  // The point lies on the picture, well above the toolbar, which starts at y = 524.
  window_->tap({160, 200});
  EXPECT_TRUE(nav_->isNavigationBarHidden());
  EXPECT_TRUE(screen->toolbar()->isHidden());
  EXPECT_TRUE(screen->popupLabel()->isHidden());
  EXPECT_TRUE(screen->prefersStatusBarHidden());
  window_->tap({160, 200});
  EXPECT_FALSE(nav_->isNavigationBarHidden());
  EXPECT_FALSE(screen->toolbar()->isHidden());
  EXPECT_FALSE(screen->popupLabel()->isHidden());
  EXPECT_FALSE(screen->prefersStatusBarHidden());
}

TEST_F(WallpaperScreenTest, DislikingLeavesTheGridWithoutTheWallpaper) {
  // Four wallpapers to begin with, so three must remain after one is disliked.
  catalogue_->serverCounts[8] = 4;
  auto grid = std::dynamic_pointer_cast<ZVWallpapersCollectionViewController>(
      platform::ui::SceneRegistry::shared().instantiate("ZVWallpapersCollectionViewController"));
  grid->setCurrentCategory(wallpapertest::category(8, "Birds"));
  nav_->pushViewController(grid, false);
  settle();
  // The page is answered before an item is tapped, so that the grid has an item 2 to open.
  catalogue_->answerPage();
  settle();
  grid->collectionView()->tapItem(platform::ui::IndexPath::forItem(2, 0));
  auto screen = std::dynamic_pointer_cast<ZVWallpaperViewController>(nav_->topViewController());
  ASSERT_TRUE(screen);
  const auto disliked = screen->currentWallpaper()->itemID();
  settle();

  // Tapping the bar's second slot opens the sheet; its Cancel is destructive too.
  window_->tap({240, 568 - 22});
  // The bar covers y from 524 to 568, so the tap was at half its height; x = 240 is the middle of
  // the right half of a 320 wide bar with two items.
  auto sheet = std::dynamic_pointer_cast<AlertController>(nav_->presentedViewController());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->preferredStyle(), AlertController::Style::ActionSheet);
  ASSERT_EQ(sheet->actions().size(), 2u);
  EXPECT_EQ(sheet->actions()[1]->title(), wallpaperText("Cancel"));
  EXPECT_EQ(sheet->actions()[1]->style(), AlertAction::Style::Destructive);
  // Index 1 is Cancel, and the screen must stay on top afterwards.
  sheet->tapAction(1);
  EXPECT_EQ(nav_->topViewController(), screen);

  // Cleared so that the comparison below sees only what the dislike itself tracks, which must be
  // exactly one event.
  recorder_->lines.clear();
  window_->tap({240, 568 - 22});
  std::dynamic_pointer_cast<AlertController>(nav_->presentedViewController())
      ->tapAction(wallpaperText("Dislike"));
  // Checked without settling first: the grid is the top controller as soon as the pop is
  // requested, although the pop is animated.
  EXPECT_EQ(nav_->topViewController(), grid);
  EXPECT_EQ(recorder_->lines, (std::vector<std::string>{"E ui_action|button_press|Dislike"}));
  settle();
  ASSERT_EQ(grid->collectionView()->numberOfItemsInSection(0), 3);
  for (const auto& wallpaper : *grid->wallpapers()) EXPECT_NE(wallpaper->itemID(), disliked);
}

TEST_F(WallpaperScreenTest, Renders) {
  auto screen = open(catalogue_->wallpaper(1, 6));
  // The picture has to be loaded before drawing, otherwise only the black background and the bar
  // would be compared.
  settle();
  expectRendersLike(*screen->view(), "wallpaper");
}

}  // namespace
