/*
 * Shows and hides real controllers in a window and compares one journal that both the screen's own
 * callbacks and a data layer listener write to, so a single comparison checks what was pushed and
 * in which order.
 */
#include "tagmanager/core/TAGAutoEventTracking.h"

#include <gtest/gtest.h>

#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tagmanager/core/TAGTestSupport.h"

namespace {

using Journal = std::vector<std::string>;

// Its class name is the "HomeScreen" that the expected entries end with.
class HomeScreen : public platform::ui::ViewController {
 public:
  explicit HomeScreen(Journal& journal) : journal_(journal) {}
  void viewDidAppear(bool) override { journal_.push_back("own didAppear"); }
  void viewDidDisappear(bool) override { journal_.push_back("own didDisappear"); }

 private:
  // Held by reference, so the journal must outlive the screen.
  Journal& journal_;
};

class TAGAutoEventTrackingTest : public ::testing::Test {
 protected:
  TAGAutoEventTrackingTest() {
    dataLayer->registerListener(
        std::make_shared<tagtest::FunctionListener>([this](const TAGMapPtr& update) {
          // The loop test's {"again": 1} updates reach this listener too and hold no "tm", so they
          // must leave before the lookups below dereference it.
          if (!update->objectForKey("event")) return;
          auto tm = update->objectForKey("tm")->as<TAGMap>();
          journal.push_back(update->objectForKey("event")->description() + " " +
                            tm->objectForKey("activity_screen_name")->description() + "/" +
                            tm->objectForKey("activity_class_name")->description());
        }));
  }
  ~TAGAutoEventTrackingTest() override {
    // The hook stays installed after the test. Clearing the mask and the data layer keeps later
    // screens from pushing, and drops the process-wide reference to a data layer whose listener
    // captures this fixture.
    TAGAutoEventTracking::setTAGAutoEventMask(0);
    TAGAutoEventTracking::setTAGDataLayer(nullptr);
  }
  // Shows the screen in a window, then replaces it.
  void showAndHide(const std::shared_ptr<HomeScreen>& screen) {
    auto window = std::make_shared<platform::ui::Window>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    window->setRootViewController(nullptr);
  }

  std::shared_ptr<TAGDataLayer> dataLayer = TAGDataLayer::dataLayer();
  Journal journal;
};

TEST_F(TAGAutoEventTrackingTest, TheMaskChoosesWhichScreenEventsArePushed) {
  struct Case {
    std::uint32_t mask;
    std::string title;
    bool withDataLayer;
    Journal expected;
  };
  // Mask 3 is both bits, 1 + 2, so each own callback is followed by its event. The last row keeps
  // that mask but has no data layer, and only the screen's own entries remain.
  const std::vector<Case> cases = {
      {0, "Home", true, {"own didAppear", "own didDisappear"}},
      {1,
       "Home",
       true,
       {"own didAppear", "tm.activity_started Home/HomeScreen", "own didDisappear"}},
      {2, "", true, {"own didAppear", "own didDisappear", "tm.activity_ended /HomeScreen"}},
      {3,
       "",
       true,
       {"own didAppear", "tm.activity_started /HomeScreen", "own didDisappear",
        "tm.activity_ended /HomeScreen"}},
      {3, "Home", false, {"own didAppear", "own didDisappear"}},
  };
  for (const auto& c : cases) {
    // Only the journal starts fresh; the data layer object and its listener carry over from row to
    // row.
    journal.clear();
    TAGAutoEventTracking::setTAGDataLayer(c.withDataLayer ? dataLayer : nullptr);
    TAGAutoEventTracking::setTAGAutoEventMask(c.mask);
    EXPECT_EQ(TAGAutoEventTracking::TAGautoEventMask(), c.mask);
    auto screen = std::make_shared<HomeScreen>(journal);
    // An empty title is left unset, which checks that a missing title is pushed as empty text and
    // not left out.
    if (!c.title.empty()) screen->setTitle(c.title);
    showAndHide(screen);
    EXPECT_EQ(journal, c.expected) << "mask " << c.mask;
  }
  // The last row pushed nothing, so this is what the mask 3 row with a data layer left in the
  // model.
  EXPECT_EQ(dataLayer->get("tm.activity_class_name")->description(), "HomeScreen");
}

TEST_F(TAGAutoEventTrackingTest, ARunawayLoopStartedByAScreenEventIsDropped) {
  tagtest::LogRecorder log;
  // The push made here runs inside the drain of the outer one, so it only joins the queue. Each
  // update handled adds another, until the drain passes kMaxUpdatesPerDrain, clears the queue and
  // throws; pushSafely in the hook catches that and logs it.
  dataLayer->registerListener(std::make_shared<tagtest::FunctionListener>(
      [this](const TAGMapPtr&) { dataLayer->push(tagtest::map(R"({"again": 1})")); }));
  TAGAutoEventTracking::setTAGDataLayer(dataLayer);
  TAGAutoEventTracking::setTAGAutoEventMask(1);
  auto window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(std::make_shared<HomeScreen>(journal));
  window->makeKeyAndVisible();
  EXPECT_TRUE(log.contains("E Dropped a push to the data layer"));
}

}  // namespace
