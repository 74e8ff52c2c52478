/*
 * Tests the instruction pages, the terms screen with its scene registration, and what happens to
 * the keyboard when a screen is popped. Most tests put the controllers into a visible window,
 * drive them by taps, scroll offsets and responder changes, and read the outcome from their views.
 * The keyboard tests use a plain view as the keyboard and watch its frame, so they depend on the
 * fixture placing the accessory view inside it.
 */
#include <gtest/gtest.h>

#include "app/widgets/InstructionPageCell.h"
#include "app/widgets/InstructionsViewController.h"
#include "app/widgets/WidgetScenes.h"
#include "app/widgets/ZVKeyboardPop.h"
#include "app/widgets/ZVTermsAndPrivacyViewController.h"
#include "platform/app/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"

using platform::ui::IndexPath;
using platform::ui::Rect;
using platform::ui::View;
using platform::ui::ViewController;

namespace {

TEST(InstructionsTest, PagesHaveTheirCellsAndAnyOtherIndexIsTheFirst) {
  const char* expected[] = {"CI_PlugIn",      "CI_Apps",  "CI_SelectApp",
                            "CI_DragAndDrop", "CI_Apply", "CI_Sound"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ZVInstructionsCollectionViewAdapter::identifierForRow(i), expected[i]);
  EXPECT_EQ(ZVInstructionsCollectionViewAdapter::identifierForRow(6), "CI_PlugIn");
  EXPECT_EQ(ZVInstructionsCollectionViewAdapter::identifierForRow(-1), "CI_PlugIn");
}

TEST(InstructionsTest, ThePageChangesOnceTheScrollPassesHalfAPage) {
  ZVInstructionsCollectionViewAdapter adapter;
  platform::ui::ScrollView scroll(Rect(0, 0, 320, 400));
  scroll.setContentSize({6 * 320, 400});
  struct Case {
    double offset;
    int page;
  } cases[] = {{0, 0}, {159.9, 0}, {160, 1}, {320, 1}, {479.9, 1}, {480, 2}, {1600, 5}};
  // Pages are 320 wide, so the change falls at 160 and 480: 479.9 / 320 is just under 1.5 and
  // stays on page 1, while 480 gives page 2. The last case, 1600, is the furthest offset the
  // content allows (1920 - 320).
  for (const auto& c : cases) {
    scroll.setContentOffset({c.offset, 0});
    // The adapter is not attached to this scroll view, so the test passes the event on itself.
    adapter.scrollViewDidScroll(scroll);
    EXPECT_EQ(adapter.currentPage(), c.page) << c.offset;
  }
}

class InstructionsScreenTest : public ::testing::Test {
 protected:
  // Declared before the screen, so the temporary home is set up first and outlives it.
  zvtest::TempHome home_;
  std::shared_ptr<InstructionsViewController> screen_ =
      std::make_shared<InstructionsViewController>();
};

TEST_F(InstructionsScreenTest, ShowsSixFullPagesAndThePageControlFollowsTheScroll) {
  auto window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(screen_);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  auto& collection = *screen_->collectionView();
  EXPECT_EQ(collection.numberOfItemsInSection(0), 6);
  auto cell = collection.cellForItemAtIndexPath(IndexPath::forItem(0, 0));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->frame().size, collection.frame().size);
  EXPECT_EQ(cell->reuseIdentifier(), "CI_PlugIn");
  EXPECT_EQ(screen_->instructionsPageConrol()->numberOfPages(), 6);
  EXPECT_TRUE(screen_->hidesBottomBarWhenPushed());

  // Only the offset is set here, with no direct call to the adapter, so this also covers the
  // wiring from the collection view to the page control.
  collection.setContentOffset({collection.frame().width() * 2, 0});
  EXPECT_EQ(screen_->instructionsPageConrol()->currentPage(), 2);
  auto third = collection.cellForItemAtIndexPath(IndexPath::forItem(2, 0));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->reuseIdentifier(), "CI_SelectApp");
}

TEST_F(InstructionsScreenTest, TheLinkOpensTheMakersSite) {
  // No window shows the screen in this test, so asking for the view makes it load before the
  // button is used.
  screen_->view();
  screen_->webButton()->simulateTap();
  auto opened = platform::Application::sharedApplication()->openedURLs();
  // Calling back() on an empty list is undefined, so the test must stop here if nothing was
  // opened.
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back().host(), "www.zorvik.viz");
}

struct TermsListener : ZVTermsAndPrivacyViewControllerDelegate {
  int dismissed = 0;
  // Must be set before the screen is closed, as calling an empty std::function throws. The flag
  // below starts as true, so only the callback can turn it false.
  std::function<bool()> presenting;
  bool presentingWhenTold = true;
  void termsAndPrivacyViewControllerDidDismised() override {
    ++dismissed;
    presentingWhenTold = presenting();
  }
};

TEST(TermsAndPrivacyTest, ScenesAreRegisteredAndClosingTellsTheDelegateAfterTheDismissal) {
  // The scenes must be registered before anything is instantiated by name.
  registerWidgetScenes();
  auto& scenes = platform::ui::SceneRegistry::shared();
  ASSERT_TRUE(scenes.hasScene(InstructionsViewController::kSceneIdentifier));
  auto screen = scenes.instantiate("PrivacyPolicy");
  auto terms = std::dynamic_pointer_cast<ZVTermsAndPrivacyViewController>(screen);
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->document(), ZVTermsAndPrivacyViewController::Document::PrivacyPolicy);
  EXPECT_EQ(
      std::dynamic_pointer_cast<ZVTermsAndPrivacyViewController>(scenes.instantiate("TermsOfUse"))
          ->document(),
      ZVTermsAndPrivacyViewController::Document::TermsOfUse);

  auto window = std::make_shared<platform::ui::Window>();
  auto host = std::make_shared<ViewController>();
  window->setRootViewController(host);
  window->makeKeyAndVisible();
  auto listener = std::make_shared<TermsListener>();
  listener->presenting = [&] { return host->presentedViewController() != nullptr; };
  std::dynamic_pointer_cast<ZVTermsAndPrivacyPresentable>(screen)->setDelegate(listener);
  host->presentViewController(screen, true);
  EXPECT_EQ(terms->titleLabel()->text(), "Privacy Policy");
  // An exact height would depend on font and wording; a generous minimum is enough to show that
  // the text was laid out.
  EXPECT_GT(terms->textLabel()->frame().height(), 100);

  terms->closeButton()->simulateTap();
  EXPECT_EQ(listener->dismissed, 1);
  // When the delegate is told, the host no longer presents anything, so a delegate may present
  // another screen at once.
  EXPECT_FALSE(listener->presentingWhenTold);
  EXPECT_FALSE(host->presentedViewController());
}

// A screen with a text field, pushed on a navigation controller; the test plays the keyboard by
// putting the field's accessory view into a keyboard container.
class KeyboardPopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This runs before every test in the fixture, and registerWidgetScenes installs the pop too,
    // so install must bear repeated calls. It comes before any field begins editing, because that
    // is when the accessory view is expected.
    ZVKeyboardPop::install();
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    nav_->pushViewController(form_, false);
    field_ = std::make_shared<platform::ui::TextField>(Rect(10, 100, 300, 30));
    form_->view()->addSubview(field_);
  }
  // Begins editing and shows the keyboard with the accessory view the pop gave the field.
  void typeIntoTheField() {
    field_->becomeFirstResponder();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(field_->inputAccessoryView());
    keyboard_->addSubview(field_->inputAccessoryView());
  }

  zvtest::FakeClockScope clock_;
  std::shared_ptr<platform::ui::Window> window_ = std::make_shared<platform::ui::Window>();
  std::shared_ptr<ViewController> root_ = std::make_shared<ViewController>();
  // Built from root_, so root_ has to stay declared above it.
  std::shared_ptr<platform::ui::NavigationController> nav_ =
      std::make_shared<platform::ui::NavigationController>(root_);
  std::shared_ptr<ViewController> form_ = std::make_shared<ViewController>();
  std::shared_ptr<platform::ui::TextField> field_;
  // The frame ends at 352 + 216 = 568, the bottom of a 320 by 568 screen.
  std::shared_ptr<View> keyboard_ = std::make_shared<View>(Rect(0, 352, 320, 216));
};

TEST_F(KeyboardPopTest, AnAnimatedPopSlidesTheKeyboardOutWithTheScreen) {
  typeIntoTheField();
  EXPECT_EQ(ZVKeyboardPop::previousResponder(*form_), field_);
  nav_->popViewController(true);
  // The keyboard has moved right by its full width of 320 at an unchanged height. The field keeps
  // first responder status, so the keyboard was moved and not dismissed.
  EXPECT_EQ(keyboard_->frame(), Rect(320, 352, 320, 216));
  EXPECT_TRUE(field_->isFirstResponder());
  EXPECT_EQ(ZVKeyboardPop::previousResponder(*root_), nullptr);
}

TEST_F(KeyboardPopTest, APopWithoutAnimationOrWithoutKeyboardLeavesItAlone) {
  typeIntoTheField();
  nav_->popViewController(false);
  EXPECT_EQ(keyboard_->frame(), Rect(0, 352, 320, 216));

  // The screen's own accessory view is kept; without a keyboard nothing moves either.
  auto other = std::make_shared<ViewController>();
  nav_->pushViewController(other, false);
  auto field = std::make_shared<platform::ui::TextField>(Rect(10, 100, 300, 30));
  auto accessory = std::make_shared<View>();
  // Set before editing begins, so the pop finds an accessory view already there and must not
  // replace it. The test never puts this one into keyboard_, whose frame must therefore stay put
  // even though the next pop is animated.
  field->setInputAccessoryView(accessory);
  other->view()->addSubview(field);
  field->becomeFirstResponder();
  EXPECT_EQ(field->inputAccessoryView(), accessory);
  nav_->popViewController(true);
  EXPECT_EQ(keyboard_->frame(), Rect(0, 352, 320, 216));
}

TEST_F(KeyboardPopTest, FieldsEditedWhileTheScreenIsAwayAreNotRemembered) {
  nav_->pushViewController(std::make_shared<ViewController>(), false);  // the form disappears
  // The field still belongs to the form's view, but the form is covered by another screen, so this
  // edit must leave no remembered responder.
  field_->becomeFirstResponder();
  EXPECT_EQ(ZVKeyboardPop::previousResponder(*form_), nullptr);
}

}  // namespace
