/*
 * Opens the server chooser from the login screen and checks the two ways out of it. open() taps
 * the login window until the chooser is presented and then installs the termination watch, so a
 * test can tell whether the app ended and whether the chooser was already gone. rows() turns the
 * table into one line of text, to be compared whole. One test cancels and expects nothing stored;
 * the other taps Done, then rebuilds the services and opens the chooser again, as a new launch
 * would.
 */
#include "app/screens/account/ZVServerChoosingViewController.h"

#include <gtest/gtest.h>

#include "app/api/ZVAppConfig.h"
#include "app/screens/account/AccountTestSupport.h"
#include "platform/ui/TableViewCell.h"

namespace {

using accounttest::AccountTest;
using Accessory = platform::ui::TableViewCell::Accessory;

// Records the end of the app and whether the chooser was still on screen then.
struct TerminationWatch : platform::ApplicationDelegate {
  // Must be set before the watch becomes the delegate: calling an empty std::function throws.
  // open() keeps that order.
  std::function<bool()> chooserShown;
  std::vector<bool> terminations;
  void willTerminate(platform::Application&) override { terminations.push_back(chooserShown()); }
};

class ServerChooserTest : public AccountTest {
 protected:
  ServerChooserTest() { useServer("http://127.0.0.1:9/"); }
  std::shared_ptr<ZVServerChoosingViewController> open() {
    showLogin();
    for (int tap = 0; tap < ZVLoginViewController::kServerChooserTapCount; ++tap)
      window_->tap({10, 10});
    // The cast yields null if nothing, or another screen, is presented; the expectation below
    // reports that.
    auto chooser = std::dynamic_pointer_cast<ZVServerChoosingViewController>(
        navigation_->presentedViewController());
    EXPECT_TRUE(chooser);
    watch_->chooserShown = [this] { return navigation_->presentedViewController() != nullptr; };
    platform::Application::sharedApplication()->setDelegate(watch_);
    return chooser;
  }
  // The marks of the rows, "v" for the check mark and "-" for none, and their names.
  std::string rows(ZVServerChoosingViewController& chooser) {
    std::string text;
    auto& table = *chooser.tableView();
    for (int row = 0; row < table.numberOfRowsInSection(0); ++row) {
      auto cell = chooser.cellForRowAtIndexPath(table, {0, row});
      // The separator is left out after the last row, so three rows with the first one marked give
      // "v production, - work-test, - work-dev".
      text += (cell->accessoryType() == Accessory::Checkmark ? "v " : "- ") +
              cell->textLabel()->text() + (row + 1 < table.numberOfRowsInSection(0) ? ", " : "");
    }
    return text;
  }
  std::optional<std::string> stored() {
    return platform::UserDefaults::standardUserDefaults()->stringForKey("ServerURL");
  }

  std::shared_ptr<TerminationWatch> watch_ = std::make_shared<TerminationWatch>();
};

TEST_F(ServerChooserTest, RowsMarkTheServerInTheField) {
  auto chooser = open();
  const std::string production = chooser->hosts()[0]["host_URL"].stringOr("");
  EXPECT_EQ(chooser->serverTextField()->text(), production) << "nothing chosen yet";
  EXPECT_EQ(rows(*chooser), "v production, - work-test, - work-dev");

  chooser->tableView()->tapRow({0, 2});
  EXPECT_EQ(chooser->serverTextField()->text(), "http://127.0.0.1:80/");
  EXPECT_EQ(rows(*chooser), "- production, - work-test, v work-dev");

  // This address belongs to no row, so after Return the selection is kNoRow and no row keeps a
  // check mark.
  chooser->serverTextField()->setText("http://10.0.0.7:8080/");
  chooser->serverTextField()->becomeFirstResponder();
  chooser->serverTextField()->pressReturn();
  EXPECT_FALSE(chooser->serverTextField()->isFirstResponder());
  EXPECT_EQ(chooser->selectedRow(), ZVServerChoosingViewController::kNoRow);
  EXPECT_EQ(rows(*chooser), "- production, - work-test, - work-dev");

  chooser->cancelButton()->simulateTap();
  EXPECT_FALSE(navigation_->presentedViewController());
  EXPECT_FALSE(stored()) << "cancel keeps nothing";
  EXPECT_TRUE(watch_->terminations.empty());
}

TEST_F(ServerChooserTest, DoneStoresTheTextAsTypedAndEndsTheAppAfterTheDismissal) {
  auto chooser = open();
  // No slash at the end, unlike the address in the test above: the stored text must match
  // character for character, with nothing added.
  chooser->serverTextField()->setText("http://10.0.0.7:8080");
  chooser->doneButton()->simulateTap();
  EXPECT_EQ(stored(), "http://10.0.0.7:8080");
  // The vector checks two things at once: its single element means one termination, and false
  // means nothing was presented at that moment.
  EXPECT_EQ(watch_->terminations, std::vector<bool>{false})
      << "one orderly termination, once the chooser is gone";
  EXPECT_TRUE(platform::Application::sharedApplication()->isTerminated());

  // The next launch builds its clients on the stored server, and the chooser shows it.
  services_ = ZVServiceLayer::create();
  AccountServices::setServiceLayer(services_);
  EXPECT_EQ(services_->applicationConfig()->choosenDebugURL(), "http://10.0.0.7:8080");
  // The shared application is terminated by now, so it is reset before open() goes through login a
  // second time.
  platform::Application::resetSharedApplication();
  auto again = open();
  EXPECT_EQ(again->serverTextField()->text(), "http://10.0.0.7:8080");
  EXPECT_EQ(rows(*again), "- production, - work-test, - work-dev");
}

}  // namespace
