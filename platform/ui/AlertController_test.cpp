/*
 * Tests both forms of alert, the share sheet's exclusions, the scene registry and the search
 * controller. Callbacks append to lists that are then compared whole, so a wrong order or an extra
 * call shows up as well as a missing one. The list of visible alerts and the scene registry are
 * shared by the process, so the tests that fill them also leave them empty.
 */
#include "platform/ui/AlertController.h"

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/SearchController.h"
#include "platform/ui/Window.h"
#include "testing/LogCapture.h"

namespace platform::ui {
namespace {

TEST(AlertControllerTest, ButtonTapDismissesThenRunsItsBlock) {
  // Made first so that it also catches the warnings for the refused cancel action and text field.
  zvtest::LogCapture log;
  auto window = std::make_shared<Window>();
  auto home = std::make_shared<ViewController>();
  window->setRootViewController(home);
  window->makeKeyAndVisible();
  auto alert = AlertController::make("Oops", "WrongSongMessage", AlertController::Style::Alert);
  std::vector<std::string> ran;
  EXPECT_TRUE(
      alert->addAction(AlertAction::make("Ok", AlertAction::Style::Cancel, [&](AlertAction&) {
        // Asks for the presented controller from inside the block, which proves that the dismissal
        // came first.
        ran.push_back(home->presentedViewController() ? "still shown" : "dismissed");
      })));
  EXPECT_FALSE(alert->addAction(AlertAction::make("Second cancel", AlertAction::Style::Cancel)));
  alert->addAction(AlertAction::make("Retry", AlertAction::Style::Default));
  alert->addTextField([](TextField& t) { t.setPlaceholder("E-mail"); });
  EXPECT_EQ(alert->textFields().front()->placeholder(), "E-mail");
  home->presentViewController(alert, true);
  EXPECT_EQ(home->presentedViewController(), alert);
  // An unknown title presses nothing, so the alert is still up for the next tap.
  EXPECT_FALSE(alert->tapAction("Missing"));
  EXPECT_TRUE(alert->tapAction("Ok"));
  EXPECT_EQ(ran, std::vector<std::string>{"dismissed"});
  // Ok and Retry; the refused second cancel was not added.
  EXPECT_EQ(alert->actions().size(), 2u);

  auto sheet = AlertController::make("", "", AlertController::Style::ActionSheet);
  sheet->addTextField(nullptr);  // refused: sheets have no text fields
  EXPECT_TRUE(sheet->textFields().empty());
  EXPECT_TRUE(log.contains("only one cancel action"));
  EXPECT_TRUE(log.contains("Text fields can only be added to an alert"));
}

TEST(AlertControllerTest, OlderAlertsTellTheDelegateAndRunBlocks) {
  struct Delegate : AlertViewDelegate {
    std::vector<int> clicked;
    void clickedButtonAtIndex(AlertView&, int i) override { clicked.push_back(i); }
  };
  // Held here because the alert keeps only a weak pointer to its delegate.
  auto delegate = std::make_shared<Delegate>();
  int retried = 0;
  auto alert = AlertView::make("Opps", "CheckInternetConnection", AlertButtonItem{"Ok", nullptr},
                               {AlertButtonItem{"Retry", [&] { ++retried; }}});
  alert->setDelegate(delegate);
  EXPECT_FALSE(alert->tapButton(1));  // not shown yet
  alert->show();
  EXPECT_EQ(AlertView::visibleAlerts().size(), 1u);
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
  // Without a cancel button its index is -1, so the first other button is at -1 + 1 = 0.
  EXPECT_EQ(AlertView::make("t", "m", std::nullopt, {{"A", nullptr}})->firstOtherButtonIndex(), 0);
  // With cancel at 0 and one button in all, 0 + 1 = 1 is past the end and the answer is -1.
  EXPECT_EQ(AlertView::make("t", "m", AlertButtonItem{"Ok", nullptr})->firstOtherButtonIndex(), -1);
  EXPECT_TRUE(alert->tapButton("Retry"));
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(delegate->clicked, std::vector<int>{1});
  EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST(AlertControllerTest, ShareSheetHonoursExclusions) {
  auto sheet = std::make_shared<ActivityViewController>(
      std::vector<ActivityItem>{std::string("Listen"), ActivityURL{"https://example.test/r/1"}});
  sheet->setExcludedActivityTypes(
      {kActivityTypeAddToReadingList, kActivityTypeAirDrop, kActivityTypeMail});
  std::vector<std::string> outcomes;
  sheet->setCompletionWithItemsHandler(
      [&](std::optional<std::string> type, bool done, OptionalError) {
        outcomes.push_back(type.value_or("none") + (done ? " done" : " not done"));
      });
  // A refused choice does not reach the completion, so the outcomes start with the message.
  EXPECT_FALSE(sheet->choose(kActivityTypeMail));
  EXPECT_TRUE(sheet->choose(kActivityTypeMessage));
  // The completion is not used up by a choice: cancel() calls it again, without a type.
  sheet->cancel();
  EXPECT_EQ(outcomes, (std::vector<std::string>{std::string(kActivityTypeMessage) + " done",
                                                "none not done"}));
}

TEST(AlertControllerTest, ScenesAreMadeByIdentifier) {
  auto& scenes = SceneRegistry::shared();
  scenes.clear();
  scenes.registerScene("SongVC", [] { return std::make_shared<ViewController>(); });
  scenes.setInitialScene("SongVC");
  auto a = scenes.instantiate("SongVC");
  auto b = scenes.instantiateInitial();
  EXPECT_NE(a, b);  // a new controller each time
  EXPECT_EQ(a->storyboardIdentifier(), "SongVC");
  try {
    scenes.instantiate("TermsOfUse");
    // Reached only if nothing was thrown; FAIL() then leaves the test.
    FAIL() << "expected an exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
  }
  scenes.clear();
}

TEST(AlertControllerTest, SearchControllerUpdatesResultsWhileActive) {
  struct Updater : SearchResultsUpdating {
    std::vector<std::string> seen;
    void updateSearchResultsForSearchController(SearchController& s) override {
      // A plus or minus for active or not, then the text at that moment.
      seen.push_back((s.isActive() ? "+" : "-") + s.searchBar()->text());
    }
  };
  auto updater = std::make_shared<Updater>();
  auto search = std::make_shared<SearchController>(std::make_shared<ViewController>());
  search->setSearchResultsUpdater(updater);
  EXPECT_TRUE(search->searchBar()->type("ro"));  // typing starts editing and activates
  EXPECT_TRUE(search->searchBar()->type("ck"));
  search->searchBar()->pressCancel();
  // Activation itself gives the first plus, with no text yet. The second type() adds to the text,
  // giving rock, and cancelling clears it and ends the search in a single update, the lone minus.
  EXPECT_EQ(updater->seen, (std::vector<std::string>{"+", "+ro", "+rock", "-"}));
  EXPECT_FALSE(search->searchBar()->searchTextField()->isEditing());
}

}  // namespace
}  // namespace platform::ui
