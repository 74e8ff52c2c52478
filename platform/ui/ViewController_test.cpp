/*
 * Checks the order of life-cycle calls as controllers move through windows, modal presentation,
 * containment, navigation stacks and tabs. Recording controllers append their calls to one shared
 * journal, so calls of different controllers can be compared as a single sequence. A test performs
 * a step, takes the journal, which also empties it, and compares it with the expected list. The
 * last test leaves the sequence aside and follows the tab bar's visibility and the resulting view
 * heights.
 */
#include "platform/ui/ViewController.h"

#include <gtest/gtest.h>

#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "testing/LogCapture.h"

namespace platform::ui {
namespace {

using Journal = std::vector<std::string>;

// Writes "<name>.<event>" for every life-cycle call.
class Screen_ : public ViewController {
 public:
  // The journal is kept by reference, so it has to outlive the controllers that write to it.
  Screen_(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
  void viewDidLoad() override { log("load"); }
  void viewWillAppear(bool) override { log("willAppear"); }
  void viewDidAppear(bool) override { log("didAppear"); }
  void viewWillDisappear(bool) override { log("willDisappear"); }
  void viewDidDisappear(bool) override { log("didDisappear"); }

 private:
  void log(const char* what) { journal_.push_back(name_ + "." + what); }
  std::string name_;
  Journal& journal_;
};

struct ViewControllerFixture {
  // Declared before the window and so destroyed after it, as controllers the window still owns
  // refer to this journal.
  Journal journal;
  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::shared_ptr<Screen_> make(const std::string& name) {
    return std::make_shared<Screen_>(name, journal);
  }
  // Hands out the entries since the last call and leaves the journal empty, so an expectation
  // covers just the step before it.
  Journal take() { return std::exchange(journal, {}); }
};

TEST(ViewControllerTest, LifeCycleFollowsTheWindowAndModalPresentation) {
  ViewControllerFixture f;
  auto home = f.make("home");
  f.window->setRootViewController(home);
  EXPECT_EQ(f.take(), (Journal{"home.load"}));  // not visible yet
  f.window->makeKeyAndVisible();
  EXPECT_EQ(f.take(), (Journal{"home.willAppear", "home.didAppear"}));
  EXPECT_TRUE(f.window->isKeyWindow());

  auto modal = f.make("modal");
  bool presented = false;
  home->presentViewController(modal, true, [&] { presented = true; });
  EXPECT_TRUE(presented);
  // The modal view loads after home.willDisappear, because beginTree runs on the presenter first
  // and the new controller's view is made when its own transition begins.
  EXPECT_EQ(f.take(), (Journal{"home.willDisappear", "modal.load", "modal.willAppear",
                               "home.didDisappear", "modal.didAppear"}));
  EXPECT_EQ(home->presentedViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), home.get());
  EXPECT_EQ(modal->view()->window(), f.window);

  {
    zvtest::LogCapture log;
    // The refusal comes before the new controller's view is touched, so not even a load is
    // recorded.
    home->presentViewController(f.make("second"), false);  // refused: already presenting
    EXPECT_TRUE(f.take().empty());
    EXPECT_TRUE(log.contains("already presenting"));
  }

  // The modal presents nothing itself, so the call goes to its presenter, which takes it down.
  modal->dismissViewController(true);
  EXPECT_EQ(f.take(), (Journal{"modal.willDisappear", "home.willAppear", "modal.didDisappear",
                               "home.didAppear"}));
  EXPECT_EQ(home->presentedViewController(), nullptr);
  EXPECT_EQ(modal->viewIfLoaded()->window(), nullptr);

  int hooked = 0;
  // Hooks hear all controllers, the replacement root included, so the count is limited to home
  // leaving the screen.
  int token = ViewController::addAppearanceHook([&](ViewController& vc, AppearanceEvent e, bool) {
    if (&vc == home.get() && e == AppearanceEvent::DidDisappear) ++hooked;
  });
  f.window->setRootViewController(f.make("other"));
  // Hooks are process-wide and this one captures locals by reference, so it must be gone before
  // the test returns.
  ViewController::removeAppearanceHook(token);
  EXPECT_EQ(hooked, 1);
}

TEST(ViewControllerTest, AWindowThatLoadsItsRootWhenShownLoadsNoViewUntilThen) {
  ViewControllerFixture f;
  f.window->setLoadsRootViewWhenShown(true);
  auto one = f.make("one"), two = f.make("two");
  auto tabs = std::make_shared<TabBarController>();
  tabs->setViewControllers({one, two});
  f.window->setRootViewController(tabs);
  EXPECT_EQ(f.take(), Journal{});
  EXPECT_FALSE(tabs->isViewLoaded());
  f.window->makeKeyAndVisible();
  // Showing the window loads the tab controller and the selected tab. The second tab has no entry,
  // because its view is not needed until it is selected.
  EXPECT_EQ(f.take(), (Journal{"one.load", "one.willAppear", "one.didAppear"}));
  EXPECT_EQ(tabs->view()->superview().get(), f.window.get());
  EXPECT_EQ(tabs->view()->frame(), f.window->bounds());
}

TEST(ViewControllerTest, ChildViewsAppearWithTheirParent) {
  ViewControllerFixture f;
  auto parent = f.make("parent");
  auto child = f.make("child");
  f.window->setRootViewController(parent);
  f.window->makeKeyAndVisible();
  // Drops the parent's own load and appearance entries, so that the lists below hold the child's
  // calls alone.
  f.take();
  parent->addChildViewController(child);
  // The window is already visible, so adding the view is what makes the child appear; both the
  // will and the did call happen inside addSubview.
  parent->view()->addSubview(child->view());
  child->didMoveToParentViewController(parent.get());
  EXPECT_EQ(f.take(), (Journal{"child.load", "child.willAppear", "child.didAppear"}));
  EXPECT_EQ(child->parentViewController(), parent.get());
  // Taking the view out makes the child disappear. Leaving the parent afterwards adds no
  // appearance calls.
  child->view()->removeFromSuperview();
  child->removeFromParentViewController();
  EXPECT_EQ(f.take(), (Journal{"child.willDisappear", "child.didDisappear"}));
  EXPECT_TRUE(parent->childViewControllers().empty());
}

TEST(NavigationControllerTest, PushAndPopKeepTheStackAndOrderTheCalls) {
  ViewControllerFixture f;
  auto root = f.make("root");
  auto nav = std::make_shared<NavigationController>(root);
  f.window->setRootViewController(nav);
  f.window->makeKeyAndVisible();
  EXPECT_EQ(f.take(), (Journal{"root.load", "root.willAppear", "root.didAppear"}));

  auto a = f.make("a"), b = f.make("b");
  nav->pushViewController(a, true);
  nav->pushViewController(b, true);
  nav->pushViewController(b, true);  // already in the stack: ignored
  // Two pushes give two groups of leaving and arriving calls. The third push adds nothing, or b
  // would show up again here.
  EXPECT_EQ(f.take(), (Journal{"root.willDisappear", "a.load", "a.willAppear", "root.didDisappear",
                               "a.didAppear", "a.willDisappear", "b.load", "b.willAppear",
                               "a.didDisappear", "b.didAppear"}));
  EXPECT_EQ(nav->viewControllers(), (std::vector<ViewControllerPtr>{root, a, b}));
  EXPECT_EQ(b->navigationController(), nav.get());
  EXPECT_EQ(nav->topViewController(), b);

  nav->interactivePopGestureRecognizer()->setEnabled(false);  // back swipe locked
  // A disabled recognizer makes the swipe report false and leaves the stack alone; the swipe that
  // works further down still finds b on top.
  EXPECT_FALSE(nav->performBackSwipe());
  nav->interactivePopGestureRecognizer()->setEnabled(true);
  EXPECT_TRUE(nav->performBackSwipe());
  EXPECT_EQ(nav->topViewController(), a);
  // Popping ends the containment as well, which lets the same controller be pushed again below.
  EXPECT_EQ(b->parentViewController(), nullptr);
  f.take();

  nav->pushViewController(b, false);
  auto popped = nav->popToRootViewController(false);
  // Popped controllers come back in stack order, bottom first.
  EXPECT_EQ(popped, (std::vector<ViewControllerPtr>{a, b}));
  // On the way to the root only b disappears, since a was already covered and hears nothing more.
  // There is no b.load either, because b kept its view from the first push.
  EXPECT_EQ(f.take(),
            (Journal{"a.willDisappear", "b.willAppear", "a.didDisappear", "b.didAppear",
                     "b.willDisappear", "root.willAppear", "b.didDisappear", "root.didAppear"}));
  EXPECT_EQ(nav->popViewController(true), nullptr);  // the root stays
  EXPECT_EQ(root->view()->superview(), nav->view());
  EXPECT_EQ(root->view()->frame(), nav->view()->bounds());
}

TEST(TabBarControllerTest, SelectionSwapsTabsAndAsksTheDelegateOnTaps) {
  ViewControllerFixture f;
  auto one = f.make("one"), two = f.make("two");
  auto tabs = std::make_shared<TabBarController>();
  tabs->setViewControllers({one, two});
  f.window->setRootViewController(tabs);
  f.window->makeKeyAndVisible();
  EXPECT_EQ(f.take(), (Journal{"one.load", "one.willAppear", "one.didAppear"}));
  // The selected tab's view ends above the bar and takes the window's height less the bar's.
  EXPECT_EQ(one->view()->frame().height(),
            f.window->bounds().height() - TabBarController::kTabBarHeight);

  struct Delegate : TabBarControllerDelegate {
    bool allow = false;
    int selected = 0;
    bool shouldSelectViewController(TabBarController&, ViewController&) override { return allow; }
    void didSelectViewController(TabBarController&, ViewController&) override { ++selected; }
  };
  auto delegate = std::make_shared<Delegate>();
  tabs->setDelegate(delegate);
  // The delegate refuses, so the tap reports false and the selection stays at the first tab.
  EXPECT_FALSE(tabs->tapTab(1));
  EXPECT_EQ(tabs->selectedIndex(), 0);
  delegate->allow = true;
  EXPECT_TRUE(tabs->tapTab(1));
  EXPECT_EQ(delegate->selected, 1);
  EXPECT_EQ(tabs->selectedViewController(), two);
  // The second tab loads on its first selection, between the first one's willDisappear and its own
  // willAppear. The refused tap left no entries.
  EXPECT_EQ(f.take(), (Journal{"one.willDisappear", "two.load", "two.willAppear",
                               "one.didDisappear", "two.didAppear"}));
  tabs->setSelectedIndex(0);  // in code: no delegate
  EXPECT_EQ(delegate->selected, 1);
  EXPECT_EQ(two->tabBarController(), tabs.get());
  // With two tabs the valid indexes are 0 and 1; 5 is ignored and the selection stays.
  tabs->setSelectedIndex(5);
  EXPECT_EQ(tabs->selectedIndex(), 0);
}

// Hides the tab bar while it is on a tab's navigation stack above the root.
class HidingScreen : public ViewController {
 public:
  bool hidesBottomBarWhenPushed() const override { return true; }
};

TEST(TabBarControllerTest, PushedControllersThatHideTheBottomBarHideItUntilPopped) {
  ViewControllerFixture f;
  // The root itself asks to hide the bar, which shows that the wish counts only for controllers
  // pushed above the root.
  auto navigation = std::make_shared<NavigationController>(std::make_shared<HidingScreen>());
  auto other = f.make("other");
  auto tabs = std::make_shared<TabBarController>();
  tabs->setViewControllers({navigation, other});
  f.window->setRootViewController(tabs);
  f.window->makeKeyAndVisible();
  const Rect full = f.window->bounds();
  // The height left for a tab's content while the bar shows; expectBar switches between this and
  // the full height.
  const double shortHeight = full.height() - TabBarController::kTabBarHeight;
  // Checks the bar and the height of the tab's view and of the top screen's view.
  auto expectBar = [&](bool hidden, const ViewControllerPtr& top) {
    // Compares the controller's answer, the bar view and the two heights together, so a bar that
    // hides without its space being given back fails.
    EXPECT_EQ(tabs->isTabBarHidden(), hidden);
    EXPECT_EQ(tabs->tabBar()->isHidden(), hidden);
    const double height = hidden ? full.height() : shortHeight;
    EXPECT_EQ(tabs->selectedViewController()->view()->frame().height(), height);
    EXPECT_EQ(top->view()->frame().height(), height);
  };
  expectBar(false, navigation->topViewController());  // a hiding root keeps the bar

  auto hiding = std::make_shared<HidingScreen>();
  navigation->pushViewController(hiding, true);
  expectBar(true, hiding);
  EXPECT_EQ(hiding->view()->frame(), full);
  auto plain = f.make("plain");
  navigation->pushViewController(plain, false);  // still hidden: the hiding screen is below
  expectBar(true, plain);

  tabs->setSelectedIndex(1);  // another tab shows the bar, coming back hides it again
  expectBar(false, other);
  tabs->setSelectedIndex(0);
  expectBar(true, plain);

  // Leaves the root and the hiding screen, which is now on top and keeps the bar away.
  navigation->popViewController(false);
  expectBar(true, hiding);
  // With just the root left, no pushed controller asks for hiding and the bar returns.
  navigation->popViewController(true);
  expectBar(false, navigation->topViewController());

  tabs->setTabBarHidden(true);  // hidden in code stays hidden whatever the stack holds
  expectBar(true, navigation->topViewController());
  // Pushing and popping a hiding screen would normally end with the bar shown. Here it must not
  // undo the setting made in code.
  navigation->pushViewController(std::make_shared<HidingScreen>(), false);
  navigation->popToRootViewController(false);
  expectBar(true, navigation->topViewController());
  // Once the setting is cleared the stack decides again, and a lone root shows the bar.
  tabs->setTabBarHidden(false);
  expectBar(false, navigation->topViewController());
}

}  // namespace
}  // namespace platform::ui
