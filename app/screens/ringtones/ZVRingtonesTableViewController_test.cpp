#include "app/screens/ringtones/ZVRingtonesTableViewController.h"

#include "app/screens/ringtones/RingtoneScreensTestFixture.h"
#include "app/screens/ringtones/ZVCollectionRingtonesTableViewController.h"
#include "app/screens/ringtones/ZVPopularTableViewController.h"
#include "app/screens/ringtones/ZVSearchedRingtoneCell.h"
#include "app/screens/ringtones/ZVSelectedRingtoneViewController.h"

namespace {

using platform::ui::IndexPath;
using zvservicestest::itemsReply;
using zvservicestest::ringtoneJSON;

class RingtoneListsTest : public zvringtonestest::RingtoneScreensTest {
 protected:
  std::shared_ptr<ZVRingtoneCell> cellAt(ZVSpinnerTableViewController& screen, int row) {
    return std::dynamic_pointer_cast<ZVRingtoneCell>(
        screen.tableView()->cellForRowAtIndexPath(IndexPath::forRow(row, 0)));
  }
};

TEST_F(RingtoneListsTest, ChartsListTheTopRingtonesAndOpenTheSelectedOne) {
  server_.on("GET", "/api/v3/ringtones/top",
             zvtest::Reply::json(itemsReply({ringtoneJSON(7), ringtoneJSON(8), ringtoneJSON(9)})));
  auto charts = std::make_shared<ZVPopularTableViewController>();
  show(charts);
  EXPECT_TRUE(charts->spinner()->isAnimating());
  ASSERT_TRUE(waitFor([&] { return charts->ringtones().size() == 3; }));
  settle();
  EXPECT_FALSE(charts->spinner()->isAnimating());
  EXPECT_EQ(server_.lastRequest().param("limit"), "50");
  charts->view()->layoutIfNeeded();
  auto cell = cellAt(*charts, 1);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->songName()->text(), "Song 8");
  EXPECT_TRUE(cell->shareButton()->isHidden());
  writePNG(*charts->view(), "charts-screen");

  charts->tableView()->tapRow(IndexPath::forRow(2, 0));
  auto selected =
      std::dynamic_pointer_cast<ZVSelectedRingtoneViewController>(nav_->topViewController());
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->currentRingtone()->item_id(), 9);
}

TEST_F(RingtoneListsTest, AFailedChartsFetchStopsTheSpinnerAndKeepsTheList) {
  server_.on("GET", "/api/v3/ringtones/top", zvtest::Reply::json("{}", 500));
  auto charts = std::make_shared<ZVPopularTableViewController>();
  show(charts);
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(waitFor([&] { return !charts->spinner()->isAnimating(); }));
  EXPECT_TRUE(charts->ringtones().empty());
}

// The play buttons of a plain list preview through the legacy app manager: a tap plays, a tap on
// the playing row pauses, a tap on another row moves the preview there.
TEST_F(RingtoneListsTest, PlayButtonsDriveTheListPreview) {
  auto list = std::make_shared<ZVCollectionRingtonesTableViewController>();
  list->setRingtones({localRingtone(1, "One"), localRingtone(2, "Two")});
  show(list);
  list->tableView()->reloadData();
  list->view()->layoutIfNeeded();
  auto one = list->ringtones()[0], two = list->ringtones()[1];
  struct Step {
    int row;
    ZVZorvikRingtone* current;
    bool onePlays, twoPlays;
  } steps[] = {
      {0, one.get(), true, false},   // plays
      {0, one.get(), false, false},  // pauses
      {0, one.get(), true, false},   // starts again
      {1, two.get(), false, true},   // moves to the other row
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.row);
    cellAt(*list, step.row)->playButton()->simulateTap();
    EXPECT_EQ(manager_->currentPlayingRingtone().get(), step.current);
    EXPECT_EQ(one->isPlaying(), step.onePlays);
    EXPECT_EQ(two->isPlaying(), step.twoPlays);
  }
  EXPECT_TRUE(cellAt(*list, 0)->albumImage()->isHidden() == false);
  EXPECT_FALSE(cellAt(*list, 1)->circularProgressView()->isHidden());
}

// A row shows a ringtone; when the list changes before the row is drawn again, the row's button
// still acts on the ringtone the row shows, and on nothing once the list no longer holds it.
TEST_F(RingtoneListsTest, ARowButtonActsOnTheRingtoneItShowsAfterTheListChanged) {
  auto list = std::make_shared<ZVCollectionRingtonesTableViewController>();
  auto one = localRingtone(1, "One"), two = localRingtone(2, "Two");
  list->setRingtones({one, two});
  show(list);
  list->tableView()->reloadData();
  list->view()->layoutIfNeeded();
  auto firstRow = cellAt(*list, 0);
  list->setRingtones({two, one});  // reordered, the table not reloaded yet
  firstRow->playButton()->simulateTap();
  EXPECT_EQ(manager_->currentPlayingRingtone(), one);
  manager_->stopPlaying();
  manager_->setCurrentPlayingRingtone(nullptr);
  list->setRingtones({two});
  firstRow->playButton()->simulateTap();
  EXPECT_EQ(manager_->currentPlayingRingtone(), nullptr);
}

}  // namespace
