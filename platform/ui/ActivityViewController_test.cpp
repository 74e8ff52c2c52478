/*
 * Checks the share sheet in two ways: by calling choose() directly, and by showing it in a window,
 * rendering it and tapping it. A test activity keeps a journal of the calls it gets, while the
 * completion records the outcomes, so the tests can tell what was performed from what was
 * reported.
 */
#include "platform/ui/ActivityViewController.h"

#include <gtest/gtest.h>

#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

// Performs only with a URL among the items and finishes when the test says so.
struct LinkActivity : Activity {
  std::vector<std::string> journal;
  std::string activityType() const override { return "test.link"; }
  std::string activityTitle() const override { return "Link"; }
  bool canPerformWithActivityItems(const std::vector<ActivityItem>& items) const override {
    for (const auto& item : items) {
      if (std::holds_alternative<ActivityURL>(item)) return true;
    }
    return false;
  }
  void prepareWithActivityItems(const std::vector<ActivityItem>& items) override {
    journal.push_back("prepare " + std::to_string(items.size()));
  }
  void performActivity() override { journal.push_back("perform"); }
};

TEST(ActivityViewControllerTest, OffersAppActivitiesThatCanPerformAndWaitsForTheirOutcome) {
  auto link = std::make_shared<LinkActivity>();
  auto textOnly = std::make_shared<ActivityViewController>(
      std::vector<ActivityItem>{std::string("Hi")}, std::vector<ActivityPtr>{link});
  textOnly->setExcludedActivityTypes({kActivityTypeMail});
  // Mail drops out as excluded, and test.link because text alone gives it no URL to work with.
  EXPECT_EQ(textOnly->offeredActivityTypes(),
            (std::vector<std::string>{kActivityTypeMessage, kActivityTypeCopyToPasteboard,
                                      kActivityTypeSaveToCameraRoll, kActivityTypeAddToReadingList,
                                      kActivityTypeAirDrop}));
  // Refused before prepareWithActivityItems() is called, so the journal stays empty.
  EXPECT_FALSE(textOnly->choose("test.link"));
  EXPECT_TRUE(link->journal.empty());

  auto sheet = std::make_shared<ActivityViewController>(
      std::vector<ActivityItem>{std::string("Hi"), ActivityURL{"https://example.test/r/1"}},
      std::vector<ActivityPtr>{link});
  EXPECT_EQ(sheet->offeredActivityTypes().front(), "test.link");
  std::vector<std::string> outcomes;
  sheet->setCompletionWithItemsHandler(
      [&](std::optional<std::string> type, bool done, OptionalError) {
        outcomes.push_back(type.value_or("none") + (done ? " done" : " not done"));
      });
  ASSERT_TRUE(sheet->choose("test.link"));
  EXPECT_EQ(link->journal, (std::vector<std::string>{"prepare 2", "perform"}));
  EXPECT_TRUE(outcomes.empty());  // no outcome before the activity knows it
  // The activity's own outcome reaches the completion, not the default completed = true of
  // choose().
  link->activityDidFinish(false);
  link->activityDidFinish(true);  // a second report of the same run is ignored
  EXPECT_EQ(outcomes, std::vector<std::string>{"test.link not done"});
}

TEST(ActivityViewControllerTest, TheSheetShowsTheActivitiesAndTakesTheUsersTaps) {
  auto window = std::make_shared<Window>();
  auto screen = std::make_shared<ViewController>();
  screen->view()->setBackgroundColor(Color::whiteColor());
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  auto link = std::make_shared<LinkActivity>();
  std::vector<std::string> outcomes;
  // Makes a new sheet for each round and sets the exclusion before presenting, as the view fixes
  // its entries when it loads.
  auto present = [&] {
    auto sheet = std::make_shared<ActivityViewController>(
        std::vector<ActivityItem>{std::string("Hi"), ActivityURL{"https://example.test/r/1"}},
        std::vector<ActivityPtr>{link});
    sheet->setExcludedActivityTypes({kActivityTypeAirDrop});
    sheet->setCompletionWithItemsHandler(
        [&](auto type, bool, auto) { outcomes.push_back(type.value_or("none")); });
    screen->presentViewController(sheet, false);
    return sheet;
  };

  auto sheet = present();
  EXPECT_EQ(systemActivityTitle(kActivityTypeCopyToPasteboard), "Copy");
  // Share activities in the upper row; actions below, the app's action first.
  const Rect messageFrame = sheet->frameOfActivity(kActivityTypeMessage);
  const Rect linkFrame = sheet->frameOfActivity("test.link");
  const Rect copyFrame = sheet->frameOfActivity(kActivityTypeCopyToPasteboard);
  ASSERT_FALSE(linkFrame.isEmpty());
  ASSERT_FALSE(copyFrame.isEmpty());
  // The rows are 115 apart and an icon is 60 high, so the lower icon starts 55 below the end of
  // the upper one.
  EXPECT_GT(linkFrame.y(), messageFrame.maxY());
  EXPECT_EQ(copyFrame.y(), linkFrame.y());
  // Link is first in its row and Copy second, 76 further right, which leaves 16 after an icon of
  // 60.
  EXPECT_GT(copyFrame.x(), linkFrame.maxX());
  EXPECT_TRUE(sheet->frameOfActivity(kActivityTypeAirDrop).isEmpty());
  // The screen shows dimmed above the sheet; the activity's tile is drawn.
  auto picture = renderView(*window, 1);
  auto dimmed = picture.pixel(160, 40);
  // White under black at 0.4 comes to about 255 * 0.6 = 153, between the two limits.
  EXPECT_LT(dimmed.r, 200);
  EXPECT_GT(dimmed.r, 100);
  // Five points down is inside the tile but above its letter, which is drawn from 13 on, so the
  // pixel shows the fill: about 0.93 * 255 = 237 against 153.
  auto tile =
      picture.pixel(static_cast<int>(linkFrame.x() + 30), static_cast<int>(linkFrame.y() + 5));
  EXPECT_NE(tile.r, dimmed.r);

  // The middle of the icon. A system activity reports at once, so the outcome is there right after
  // the tap.
  window->tap({copyFrame.x() + 30, copyFrame.y() + 30});
  EXPECT_EQ(outcomes, std::vector<std::string>{kActivityTypeCopyToPasteboard});
  EXPECT_EQ(screen->presentedViewController(), nullptr);

  present();
  window->tap({160, 40});  // the dimmed screen
  EXPECT_EQ(outcomes.back(), "none");
  EXPECT_EQ(screen->presentedViewController(), nullptr);

  sheet = present();
  const Rect again = sheet->frameOfActivity("test.link");
  // Only the journal is checked: the activity has not finished, so it has reported no outcome yet.
  window->tap({again.x() + 30, again.y() + 30});
  EXPECT_EQ(link->journal.back(), "perform");
}

}  // namespace
}  // namespace platform::ui
