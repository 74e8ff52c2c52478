/*
 * Runs the collections screen and the ringtone list it opens against the fixture's test server. A
 * test registers its replies, lets refresh() or the screen itself fetch, and then compares what
 * the screens show with what the service holds. The badge test sets the service's count directly
 * instead and follows it to the tab. Replies have to be registered before the fetch that should
 * receive them.
 */
#include "app/screens/ringtones/ZVRingtoneCollectionTableViewController.h"

#include "app/screens/ringtones/RingtoneScreensTestFixture.h"
#include "app/screens/ringtones/ZVCollectionRingtonesTableViewController.h"
#include "app/screens/ringtones/ZVRingtonesCollectionTableViewCell.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"

namespace {

using platform::ui::IndexPath;

// Builds one event whose fields all derive from id: 4 gives collection 4, event 4, the name "Event
// 4" and a single ringtone with id 104. The id also fills the last digit of a two-digit day, so it
// must be from 1 to 9.
std::string eventJSON(int id, const std::string& icon = "") {
  return "{\"collection_id\":" + std::to_string(id) + ",\"event_id\":" + std::to_string(id) +
         ",\"icon\":\"" + icon + "\"" + R"(,"release_date":"2026-01-0)" + std::to_string(id) +
         R"( 10:00:00","name":"Event )" + std::to_string(id) +
         R"(","description":"Calm tunes","ringtones":[)" + zvservicestest::ringtoneJSON(100 + id) +
         "]}";
}

// A picture for the collections' icons.
std::string iconPNG() {
  auto image = platform::ui::renderImage({64, 64}, 1, [](platform::graphics::Context& ctx) {
    ctx.setFillColor(platform::ui::Color::rgba255(40, 160, 200));
    ctx.fillRect({0, 0, 64, 64});
    ctx.setFillColor(platform::ui::Color::rgba255(250, 210, 60));
    ctx.fillRect({0, 40, 64, 24});
  });
  return image->pngData().value().toString();
}

class CollectionsScreenTest : public zvringtonestest::RingtoneScreensTest {
 protected:
  std::shared_ptr<ZVRingtonesCollectionEntityService> collections() {
    return layer_->ringtonesCollectionEntityService();
  }
  // Fetches and waits for the completion, which is called after a failed request too, so the
  // failure test can use this as well. The callback writes to a local variable, which is why the
  // wait comes before the return. A failed assertion here leaves only this helper, not the calling
  // test.
  void refresh() {
    bool done = false;
    collections()->obtainEventsWithRange(ZVRange{0, 100},
                                         [&](const platform::OptionalError&) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    settle();
  }
};

TEST_F(CollectionsScreenTest, TheTabBadgeCountsNewCollectionsUntilTheTabOpens) {
  auto screen = std::make_shared<ZVRingtoneCollectionTableViewController>();
  // With no navigation controller yet, the badge lands on the screen's own item. Making the
  // controller below moves the screen into it, and that has to carry the "2" over to the tab.
  collections()->numberOfNewEvents().set(2);  // counted before the tab exists
  auto tab = std::make_shared<platform::ui::NavigationController>(screen);
  EXPECT_EQ(tab->tabBarItem().badgeValue, "2");
  struct Case {
    int count;
    std::optional<std::string> badge;
  } cases[] = {{3, "3"}, {0, std::nullopt}, {12, "12"}, {-1, std::nullopt}, {1, "1"}};
  // The counts rise, drop to 0, rise again and fall below 1, so the badge has to vanish and
  // return. The last case leaves "1" showing, which the step after the loop needs, since opening
  // the tab marks collections as read only while a badge is there.
  for (const auto& c : cases) {
    collections()->numberOfNewEvents().set(c.count);
    EXPECT_EQ(tab->tabBarItem().badgeValue, c.badge) << c.count;
  }
  // Opening the tab while the badge shows marks every collection as read.
  nav_->presentViewController(tab, false);
  // Two effects in a row: appearing resets the service's count, and the observer of that count
  // then takes the badge off.
  EXPECT_EQ(collections()->numberOfNewEvents().value(), 0);
  EXPECT_EQ(tab->tabBarItem().badgeValue, std::nullopt);
  nav_->dismissViewController(false);
}

TEST_F(CollectionsScreenTest, RowsShowTheStoredCollectionsAndOpenTheirRingtones) {
  server_.on("GET", "/icon.png", zvtest::Reply::text(iconPNG()));
  server_.on(
      "GET", "/api/v3/events",
      zvtest::Reply::json(zvservicestest::itemsReply(
          {eventJSON(1, server_.url("/icon.png")), eventJSON(2, server_.url("/icon.png"))})));
  // Both events are stored before the screen exists, so its table finds them when it first asks
  // for rows.
  refresh();
  auto screen = std::make_shared<ZVRingtoneCollectionTableViewController>();
  show(screen);
  // Reload and layout make the table build its visible cells now, so that the lookup below finds
  // one.
  screen->tableView()->reloadData();
  screen->view()->layoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<ZVRingtonesCollectionTableViewCell>(
      screen->tableView()->cellForRowAtIndexPath(IndexPath::forRow(0, 0)));
  ASSERT_TRUE(cell);
  // The collection's description, not its name, is what nameLabel shows.
  EXPECT_EQ(cell->nameLabel()->text(), "Calm tunes");
  // The icon is loaded from the server and may arrive after the cell has been built, so the test
  // waits for it.
  ASSERT_TRUE(waitFor([&] { return cell->collectionIconView()->image() != nullptr; }));
  writePNG(*screen->view(), "collections-screen");

  // The collection's ringtones are stored with it, so the list needs no request.
  service()->fetchUserEntitiesWithCompletion(nullptr);
  // Lets requests already under way finish before they are counted; a late one would otherwise be
  // blamed on the tap.
  settle();
  const auto requests = server_.requestCount();
  screen->tableView()->tapRow(IndexPath::forRow(1, 0));
  auto list = std::dynamic_pointer_cast<ZVCollectionRingtonesTableViewController>(
      nav_->topViewController());
  ASSERT_TRUE(list);
  // Reads the expected id from the service's list, so the test doesn't depend on the order in
  // which the two events are kept.
  const auto expected = screen->collectionsEntityService()->events()[1]->collectionID();
  EXPECT_EQ(list->collectionID(), expected);
  ASSERT_EQ(list->ringtones().size(), 1u);
  EXPECT_FALSE(list->spinner()->isAnimating());
  // The same count as before the tap shows that the list was filled from the stored collection
  // alone.
  EXPECT_EQ(server_.requestCount(), requests);
  writePNG(*list->view(), "collection-ringtones-screen");
}

// There is no refresh() here: showing the list has to start the fetch by itself. The ringtone id
// 104 is 100 plus the collection's id 4.
TEST_F(CollectionsScreenTest, ACollectionNotStoredYetIsFetched) {
  server_.on("GET", "/api/v3/events",
             zvtest::Reply::json(zvservicestest::itemsReply({eventJSON(4)})));
  auto list = std::make_shared<ZVCollectionRingtonesTableViewController>();
  list->setCollectionID(4);
  show(list);
  ASSERT_TRUE(waitFor([&] { return list->ringtones().size() == 1; }));
  EXPECT_FALSE(list->spinner()->isAnimating());
  EXPECT_EQ(list->ringtones()[0]->item_id(), 104);
}

// A refresh that fails leaves the collections screen without a list and the collection's screen
// without ringtones: each says why, the latter stops its spinner and shows an alert.
TEST_F(CollectionsScreenTest, AFailedRefreshIsWhatTheScreensShow) {
  server_.on("GET", "/api/v3/events", zvtest::Reply::json("{}", 500));
  auto screen = std::make_shared<ZVRingtoneCollectionTableViewController>();
  // The refresh completes although the server answers 500; the error is then kept in the service,
  // where the screen reads it.
  refresh();
  ASSERT_TRUE(screen->loadError());
  EXPECT_EQ(screen->loadError(), collections()->fetchError());

  auto list = std::make_shared<ZVCollectionRingtonesTableViewController>();
  list->setCollectionID(4);
  show(list);
  // The list is shown after the failed refresh and may get its own error later, so the test waits
  // for it before it looks at the spinner and the alert.
  ASSERT_TRUE(waitFor([&] { return list->loadError().has_value(); }));
  EXPECT_FALSE(list->spinner()->isAnimating());
  const std::string why = list->loadError()->localizedDescription();
  const auto alerts = platform::ui::AlertView::visibleAlerts();
  // Searches all visible alerts for the reason as a part of the message, so another alert or some
  // text around the reason doesn't matter.
  EXPECT_TRUE(std::any_of(alerts.begin(), alerts.end(), [&](const auto& alert) {
    return alert->message().find(why) != std::string::npos;
  }));

  // A refresh that succeeds clears it.
  server_.on("GET", "/api/v3/events",
             zvtest::Reply::json(zvservicestest::itemsReply({eventJSON(4)})));
  refresh();
  // With a collection stored, loadError() returns nullopt before it even looks at the service's
  // fetch error.
  EXPECT_FALSE(screen->loadError());
}

}  // namespace
