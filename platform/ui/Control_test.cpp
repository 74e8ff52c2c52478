/*
 * Drives buttons, sliders, switches, page controls and text fields through a window, the way real
 * touches arrive, and checks the resulting values and events. A shared fixture places each control
 * in the window and logs its value changes and touch-ups in one list, so the order of events can
 * be checked as well as their number. Changes made in code are mixed in to show which of them stay
 * silent.
 */
#include "platform/ui/Control.h"

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

namespace platform::ui {
namespace {

struct ControlFixture {
  std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::vector<std::string> events;
  template <class C>
  std::shared_ptr<C> add(std::shared_ptr<C> control, const Rect& frame) {
    control->setFrame(frame);
    window->addSubview(control);
    // Both actions use the fixture as their key, so a test can remove either one by naming the
    // fixture and the event.
    control->addTarget(
        this, [this](Control&) { events.push_back("changed"); }, kControlEventValueChanged);
    control->addTarget(
        this, [this](Control&) { events.push_back("up"); }, kControlEventTouchUpInside);
    return control;
  }
  void touch(TouchPhase phase, Point p) { window->sendTouches(phase, {{1, p, 0, phase, 1}}); }
};

TEST(ControlTest, ButtonTargetActionStatesAndFallbacks) {
  ControlFixture f;
  auto button = f.add(std::make_shared<Button>(Button::Type::System), Rect(10, 10, 100, 40));
  button->setTitle("Play");
  button->setTitle("Pause", kControlStateSelected);
  f.touch(TouchPhase::Began, {50, 30});
  EXPECT_TRUE(button->isHighlighted());
  EXPECT_EQ(button->currentTitle(), "Play");  // highlighted falls back to normal
  f.touch(TouchPhase::Ended, {50, 30});
  EXPECT_FALSE(button->isHighlighted());
  EXPECT_EQ(f.events, std::vector<std::string>{"up"});
  button->setSelected(true);
  EXPECT_EQ(button->titleLabel()->text(), "Pause");
  EXPECT_EQ(button->titleLabel()->textColor(), button->tintColor());

  f.touch(TouchPhase::Began, {50, 30});
  // The button ends at (110, 50) and the touch margin adds 70 on each side, so anything past (180,
  // 120) counts as outside.
  f.touch(TouchPhase::Ended, {300, 400});  // lifted far outside: no action
  EXPECT_EQ(f.events.size(), 1u);
  button->setEnabled(false);
  button->simulateTap();
  EXPECT_EQ(f.events.size(), 1u);
  button->setEnabled(true);
  button->removeTarget(&f, kControlEventTouchUpInside);
  button->simulateTap();
  EXPECT_EQ(f.events.size(), 1u);
  // Removing the touch-up action leaves the value-changed one, which was registered under the same
  // key.
  EXPECT_EQ(button->actionCount(kControlEventAllEvents), 1u);
}

TEST(ControlTest, RepeatedTapsCountUpAndSendTouchDownRepeat) {
  // Time moves only when the test advances it, so the three taps in the loop fall into one series
  // however slowly the test runs.
  zvtest::FakeClockScope clock;
  ControlFixture f;
  auto button = f.add(std::make_shared<Button>(Button::Type::System), Rect(0, 0, 40, 40));
  std::vector<int> repeats;
  button->addTarget(
      &f, [&](Control& c) { repeats.push_back(c.currentTouches().front().tapCount); },
      kControlEventTouchDownRepeat);
  for (int i = 0; i < 3; ++i) f.window->tap({20, 20});
  // The first tap of a series has count 1 and sends no repeat event, so three taps record only 2
  // and 3.
  EXPECT_EQ(repeats, (std::vector<int>{2, 3}));
  clock.advance(Window::kMultiTapInterval + 0.01);  // too late: a new series
  f.window->tap({20, 20});
  // This is 15 points away on both axes, about 21 in a straight line, which is enough to restart
  // the count at 1. The next tap at the same place makes it 2.
  f.window->tap({35, 35});  // too far: a new series
  EXPECT_EQ(repeats, (std::vector<int>{2, 3}));
  f.window->tap({35, 35});
  EXPECT_EQ(repeats, (std::vector<int>{2, 3, 2}));
}

TEST(ControlTest, SliderSwitchAndPageControlFollowTouches) {
  ControlFixture f;
  auto slider = f.add(std::make_shared<Slider>(), Rect(0, 0, 228, 30));  // a track of 200 points
  slider->setMaximumValue(10);
  struct Case {
    double x;
    double value;
  };
  // The 28 points beyond the track leave 14 at either end, so the value is (x - 14) / 200 * 10,
  // held between 0 and 10. For x = 114 that is 5, while 500 and -50 land on the limits.
  for (const Case& c : {Case{14, 0}, Case{114, 5}, Case{214, 10}, Case{500, 10}, Case{-50, 0}}) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(slider->valueForX(c.x), c.value, 1e-9);
  }
  f.touch(TouchPhase::Began, {114, 15});
  f.touch(TouchPhase::Moved, {164, 15});
  f.touch(TouchPhase::Ended, {164, 15});
  EXPECT_NEAR(slider->value(), 7.5, 1e-9);
  // Touching down at 114 jumps to 5 and the move to 164 gives 7.5. Lifting at the same place
  // changes nothing, so there is no third "changed".
  EXPECT_EQ(f.events, (std::vector<std::string>{"changed", "changed", "up"}));
  slider->setValue(42);
  EXPECT_EQ(slider->value(), 10);

  f.events.clear();
  auto toggle = f.add(std::make_shared<Switch>(), Rect(0, 100, 0, 0));
  // The switch keeps its own size even though it was given an empty frame.
  EXPECT_EQ(toggle->frame().size, (Size{51, 31}));
  f.window->tap({20, 110});
  EXPECT_TRUE(toggle->isOn());
  toggle->setOn(false);  // in code: no event
  EXPECT_EQ(f.events, (std::vector<std::string>{"changed", "up"}));

  f.events.clear();
  auto pages = f.add(std::make_shared<PageControl>(), Rect(0, 200, 100, 37));
  pages->setNumberOfPages(3);
  f.window->tap({90, 210});
  f.window->tap({90, 210});
  f.window->tap({90, 210});  // already on the last page
  EXPECT_EQ(pages->currentPage(), 2);
  // Taps on the right side go from page 0 to 1 and then 2; the third has nowhere to go and reports
  // no change.
  EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "changed"), 2);
  pages->setNumberOfPages(1);
  // Page 2 no longer exists when one page is left, so the current page falls back to 0.
  EXPECT_EQ(pages->currentPage(), 0);
}

TEST(ControlTest, TextFieldEditsThroughItsDelegate) {
  ControlFixture f;
  auto field = f.add(std::make_shared<TextField>(), Rect(0, 0, 200, 30));
  struct Limit : TextFieldDelegate {
    int returns = 0;
    bool shouldChangeCharactersInRange(TextField& t, std::size_t, std::size_t length,
                                       const std::string& replacement) override {
      // Counts bytes, not characters: "hé" takes 3 and "ll" brings the text to 5, so "oo" would
      // make 7 and is refused. The removed length is subtracted first, which keeps the unsigned
      // result from wrapping as long as the range lies within the text.
      return t.text().size() - length + replacement.size() <= 5;  // at most five bytes
    }
    bool textFieldShouldReturn(TextField&) override { return ++returns, true; }
  };
  auto delegate = std::make_shared<Limit>();
  field->setDelegate(delegate);
  int changes = 0;
  field->addTarget(
      nullptr, [&](Control&) { ++changes; }, kControlEventEditingChanged);
  std::vector<std::string> posted;
  NotificationCenter::defaultCenter().addObserver(&posted, "", field.get(),
                                                  [&](const Notification& n) {
                                                    posted.push_back(n.name);
                                                    EXPECT_EQ(n.objectAs<TextField>(), field);
                                                  });
  EXPECT_FALSE(field->insertText("x"));  // not editing yet
  f.window->tap({10, 10});
  EXPECT_TRUE(field->isEditing());
  EXPECT_EQ(posted, std::vector<std::string>{kTextFieldTextDidBeginEditingNotification});
  EXPECT_TRUE(field->insertText("hé"));
  EXPECT_TRUE(field->insertText("ll"));
  EXPECT_FALSE(field->insertText("oo"));  // refused by the delegate
  EXPECT_EQ(field->text(), "héll");
  EXPECT_TRUE(field->deleteBackward());
  EXPECT_TRUE(field->deleteBackward());
  EXPECT_TRUE(field->deleteBackward());
  EXPECT_EQ(field->text(), "h");  // the two-byte character went in one step
  // Two accepted insertions and three deletions; the text offered before editing began and the
  // refused "oo" do not count.
  EXPECT_EQ(changes, 5);
  field->setSecureTextEntry(true);
  field->setText("abc");
  EXPECT_EQ(field->displayText(), "\u2022\u2022\u2022");
  EXPECT_TRUE(field->pressReturn());
  EXPECT_EQ(delegate->returns, 1);
  EXPECT_TRUE(f.window->endEditing(true));
  EXPECT_FALSE(field->isEditing());
  EXPECT_EQ(posted.back(), kTextFieldTextDidEndEditingNotification);
  // Still five after setText("abc"), so replacing the text in code posts no change notification.
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kTextFieldTextDidChangeNotification), 5);
  // The observer's callback refers to local variables, so it has to be gone before they are.
  NotificationCenter::defaultCenter().removeObserver(&posted);
}

}  // namespace
}  // namespace platform::ui
