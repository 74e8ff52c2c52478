/*
 * Tries the spinner table base through two small screens, one without a table and one that makes
 * its own and counts the cells it hands out. The first test shows both and inspects the view tree.
 * The second marks a ringtone as playing in the manager, pauses through the screen, and takes
 * growth of the cell count as proof of a reload.
 */
#include "app/screens/ringtones/ZVSpinnerTableViewController.h"

#include "app/screens/ringtones/RingtoneScreensTestFixture.h"

namespace {

struct PlainScreen : ZVSpinnerTableViewController {};
struct TableScreen : ZVSpinnerTableViewController {
  void loadView() override { loadTableView(); }
  int numberOfRowsInSection(platform::ui::TableView&, int) override { return rows; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView&, const platform::ui::IndexPath&) override {
    ++cellsMade;
    return std::make_shared<platform::ui::TableViewCell>();
  }
  int rows = 2;
  int cellsMade = 0;
};

using SpinnerTableTest = zvringtonestest::RingtoneScreensTest;

TEST_F(SpinnerTableTest, TheTableMovesIntoAWhiteContainerWithWhiteAboveItsContent) {
  auto screen = std::make_shared<TableScreen>();
  show(screen);
  auto table = screen->tableView();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->superview(), screen->view());
  EXPECT_EQ(screen->view()->backgroundColor(), platform::ui::Color::whiteColor());
  const double height = table->bounds().size.height;
  bool whiteAbove = false;
  // The white area is known by its geometry alone: as tall as the table, with its top at minus
  // that height, so it ends at 0, where the content begins.
  for (const auto& sub : table->allSubviews())
    whiteAbove |= sub->frame().origin.y == -height && sub->frame().size.height == height &&
                  sub->backgroundColor() == platform::ui::Color::whiteColor();
  EXPECT_TRUE(whiteAbove);
  // The spinner sits in the middle of the view, in front.
  auto& spinner = *screen->spinner();
  EXPECT_EQ(spinner.center().x, screen->view()->bounds().size.width / 2);
  EXPECT_EQ(screen->view()->allSubviews().back().get(), &spinner);

  auto plain = std::make_shared<PlainScreen>();
  show(plain);
  EXPECT_FALSE(plain->tableView());
  EXPECT_EQ(plain->view()->backgroundColor(), platform::ui::Color::whiteColor());
}

TEST_F(SpinnerTableTest, PausingStopsTheListPreviewAndReloadsOnlyWhenAsked) {
  auto screen = std::make_shared<TableScreen>();
  show(screen);
  auto playing = localRingtone(1, "One");
  manager_->setCurrentPlayingRingtone(playing);
  playing->setIsPlaying(true);
  // Showing the screen has already made some cells, so the count is taken here and only growth
  // after it means a reload.
  const int made = screen->cellsMade;
  screen->pauseWithTableReloading(false);
  EXPECT_FALSE(playing->isPlaying());
  EXPECT_EQ(screen->cellsMade, made);
  screen->pauseWithTableReloading(true);
  // The count is read on the next line, so layout runs now instead of in a later pass.
  screen->view()->layoutIfNeeded();
  EXPECT_GT(screen->cellsMade, made);
}

}  // namespace
