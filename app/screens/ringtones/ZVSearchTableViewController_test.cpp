/*
 * Runs the search screen against a stub server and the real ringtone service, and checks what a
 * user would see. Each test sets the server's replies first, then types and presses search, which
 * reach the screen through its search bar delegate methods. Searches and playback finish later, so
 * the tests wait on the screen's or the player's state before they look up rows. Rows are fetched
 * anew after each change, because the table swaps status rows and result rows.
 */
#include "app/screens/ringtones/ZVSearchTableViewController.h"

#include "app/screens/ringtones/RingtoneScreensTestFixture.h"
#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/screens/ringtones/ZVSearchBarCell.h"
#include "app/screens/ringtones/ZVSearchedRingtoneCell.h"

namespace {

using platform::ui::IndexPath;
using zvservicestest::itemsReply;
using zvservicestest::ringtoneJSON;

// Holds one screen per test. The member initialiser makes the screen before the constructor body
// shows it, so the view is loaded when a test begins.
class SearchScreenTest : public zvringtonestest::RingtoneScreensTest {
 protected:
  SearchScreenTest() { show(screen_); }
  // Lays the view out first, so the cell matches the current data and has its final frames.
  std::shared_ptr<platform::ui::TableViewCell> row(int index) {
    screen_->view()->layoutIfNeeded();
    return screen_->tableView()->cellForRowAtIndexPath(IndexPath::forRow(index, 0));
  }
  // Typing runs cancelSearch, which drops earlier results, and pressing runs startSearch. A
  // timeout in ASSERT_TRUE leaves just this helper and not the calling test, so callers check the
  // result count themselves.
  void search(const std::string& text) {
    screen_->searchBar()->type(text);
    screen_->searchBar()->pressSearch();
    ASSERT_TRUE(waitFor([&] { return !screen_->searching(); }));
    settle();
  }
  std::shared_ptr<ZVSearchTableViewController> screen_ =
      std::make_shared<ZVSearchTableViewController>();
};

TEST_F(SearchScreenTest, ResultsListTheServicesAnswerReversedWithTheUsersRingtonesMarked) {
  // The stored ringtone carries nothing but an id, so the mark on the result with id 2 must come
  // from matching ids.
  auto mine = std::make_shared<ZVZorvikRingtone>();
  mine->setItem_id(2);
  storeUserRingtones({mine});
  server_.on("GET", "/api/v3/ringtones/search",
             zvtest::Reply::json(itemsReply({ringtoneJSON(1), ringtoneJSON(2), ringtoneJSON(3)})));
  search("Song");
  EXPECT_EQ(server_.lastRequest().param("query"), "Song");
  ASSERT_EQ(screen_->searchResults().size(), 3u);
  std::vector<std::int64_t> ids;
  for (const auto& r : screen_->searchResults()) ids.push_back(r->item_id().value_or(0));
  // The service answers the server's list reversed (3, 2, 1); the screen lists that in reverse.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
  // Rows follow searchResults(), so row 1 shows id 2, the user's own, and row 0 shows id 1.
  auto marked = std::dynamic_pointer_cast<ZVSearchedRingtoneCell>(row(1));
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->savingStatusImage()->image());
  EXPECT_FALSE(
      std::dynamic_pointer_cast<ZVSearchedRingtoneCell>(row(0))->savingStatusImage()->image());
  writePNG(*screen_->view(), "search-screen");
}

// The single row while there are no results: a ringtone row for no text, then the invitation,
// "no results" after an empty answer or an error; editing the text goes back to the invitation.
TEST_F(SearchScreenTest, TheStatusRowFollowsTheSearch) {
  EXPECT_TRUE(std::dynamic_pointer_cast<ZVRingtoneCell>(row(0)));
  screen_->searchBar()->type("Comet");
  auto status = std::dynamic_pointer_cast<ZVSearchBarCell>(row(0));
  ASSERT_TRUE(status);
  EXPECT_NE(status->searchLabel()->text().find("\"Comet\""), std::string::npos);
  EXPECT_FALSE(status->magnifierView()->isHidden());
  EXPECT_EQ(screen_->tableView()->rectForRowAtIndexPath(IndexPath::forRow(0, 0)).size.height, 44);

  // An empty list and a 500 answer must both end in the same "no results" row.
  struct Case {
    zvtest::Reply reply;
  } cases[] = {{zvtest::Reply::json(itemsReply({}))}, {zvtest::Reply::json("{}", 500)}};
  for (const auto& c : cases) {
    server_.on("GET", "/api/v3/ringtones/search", c.reply);
    screen_->searchBar()->pressSearch();
    // The flag was cleared by the typing at the end of the previous pass, so the second wait
    // cannot succeed on the first pass's answer.
    ASSERT_TRUE(waitFor([&] { return screen_->noResultsInSearch(); }));
    settle();
    status = std::dynamic_pointer_cast<ZVSearchBarCell>(row(0));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->searchLabel()->text(), ringtone_style::localized("NoResultsFound"));
    screen_->searchBar()->type("s");  // editing drops the answer
    EXPECT_FALSE(screen_->noResultsInSearch());
  }
  // Tapping the status row searches again.
  server_.on("GET", "/api/v3/ringtones/search", zvtest::Reply::json(itemsReply({ringtoneJSON(5)})));
  // The search bar still holds "s" from the last pass, and no search button is pressed here.
  screen_->tableView()->tapRow(IndexPath::forRow(0, 0));
  ASSERT_TRUE(waitFor([&] { return screen_->searchResults().size() == 1; }));
}

TEST_F(SearchScreenTest, PlayButtonsDriveTheServicePlayer) {
  // Their audio comes from the server when first played.
  server_.on("GET", "/audio.m4r", zvtest::Reply::text(zvservicestest::songBytes()));
  server_.on("GET", "/api/v3/ringtones/search",
             zvtest::Reply::json(itemsReply({ringtoneJSON(1, server_.url("/audio.m4r")),
                                             ringtoneJSON(2, server_.url("/audio.m4r"))})));
  search("A");
  ASSERT_EQ(screen_->searchResults().size(), 2u);
  // Looks the cell up on each tap, as the table may have replaced it since the previous one.
  auto tap = [&](int index) {
    std::dynamic_pointer_cast<ZVRingtoneCell>(row(index))->playButton()->simulateTap();
    settle();
  };
  // Kept as shared pointers, so the steps can compare the very objects the screen plays.
  auto first = screen_->searchResults()[0], second = screen_->searchResults()[1];
  struct Step {
    int row;
    ZVZorvikRingtone* current;
    bool firstPlays, secondPlays, playerPlays;
  } steps[] = {
      {0, first.get(), true, false, true},    // plays once its file is ready
      {0, first.get(), false, false, false},  // pauses
      {0, first.get(), true, false, true},    // resumes
      {1, second.get(), false, true, true},   // moves to the other row
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.row);
    tap(step.row);
    // The first tap has to fetch the audio before the player starts, so the state is awaited.
    ASSERT_TRUE(waitFor([&] { return service()->isPlayerPlaying() == step.playerPlays; }));
    EXPECT_EQ(screen_->currentPlayingRingtone().get(), step.current);
    EXPECT_EQ(first->isPlaying(), step.firstPlays);
    EXPECT_EQ(second->isPlaying(), step.secondPlays);
    EXPECT_EQ(service()->isPlayerPlaying(), step.playerPlays);
  }
  // Moving to the second ringtone sets the first one's progress back to 0.
  EXPECT_EQ(first->playbackPersents(), 0);
  // A ringtone still downloading takes no tap.
  first->setDownloadingInProcess(true);
  // Row 0 belongs to the downloading ringtone, so the second one stays current.
  tap(0);
  EXPECT_EQ(screen_->currentPlayingRingtone(), second);
}

}  // namespace
