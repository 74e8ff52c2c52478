/*
 * Drives the tap, long press, pan and pinch recognizers with scripted touches and checks the
 * states their actions report. The first tests call handleTouches directly with hand-written
 * positions and times, while the last two send taps through a Window, so that routing between
 * views and recognizers is covered too. Where a recognizer waits for time to pass, a fake clock is
 * advanced by hand. Both the final state and the recorded list matter, because a failure changes
 * the state without running the action.
 */
#include "platform/ui/GestureRecognizer.h"

#include <gtest/gtest.h>

#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

namespace platform::ui {
namespace {

using States = std::vector<GestureState>;

// Records every state the recognizer's actions saw.
template <class R>
std::shared_ptr<R> recording(States& seen) {
  // The list is captured by reference, so it has to be alive whenever an action can still fire.
  return std::make_shared<R>([&seen](GestureRecognizer& g) { seen.push_back(g.state()); });
}

// The phase stored in the touch stays Began even when the touch is sent as Moved or Ended; these
// tests state the real phase in the handleTouches argument.
Touch at(double x, double y, double t, int id = 1) { return {id, {x, y}, t, TouchPhase::Began, 1}; }

TEST(GestureRecognizerTest, TapsRecognizeWithinSlopAndTime) {
  zvtest::FakeClockScope clock;
  struct Case {
    const char* name;
    int tapsRequired;
    std::vector<std::pair<TouchPhase, Touch>> touches;
    GestureState final;
  };
  const Case cases[] = {
      {"single tap",
       1,
       {{TouchPhase::Began, at(10, 10, 0)}, {TouchPhase::Ended, at(12, 11, 0.1)}},
       GestureState::Ended},
      {"moved too far",
       1,
       {{TouchPhase::Began, at(10, 10, 0)},
        {TouchPhase::Moved, at(40, 10, 0.05)},
        {TouchPhase::Ended, at(40, 10, 0.1)}},
       GestureState::Failed},
      {"double tap",
       2,
       {{TouchPhase::Began, at(10, 10, 0)},
        {TouchPhase::Ended, at(10, 10, 0.1)},
        {TouchPhase::Began, at(11, 10, 0.3)},
        {TouchPhase::Ended, at(11, 10, 0.35)}},
       GestureState::Ended},
      {"second tap too late",
       2,
       {{TouchPhase::Began, at(10, 10, 0)},
        {TouchPhase::Ended, at(10, 10, 0.1)},
        {TouchPhase::Began, at(10, 10, 1.0)},
        {TouchPhase::Ended, at(10, 10, 1.05)}},
       GestureState::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    States seen;
    auto tap = recording<TapGestureRecognizer>(seen);
    tap->setNumberOfTapsRequired(c.tapsRequired);
    // The clock is not advanced in this test, so the gap that sinks the late second tap (0.9 s,
    // against 0.2 s in the row that passes) comes from the touches' own times.
    for (auto& [phase, touch] : c.touches) tap->handleTouches(phase, {touch});
    EXPECT_EQ(tap->state(), c.final);
    // A recognized tap runs its action exactly once, even when it took two taps; a failed one
    // never runs it.
    EXPECT_EQ(seen, c.final == GestureState::Ended ? States{GestureState::Ended} : States{});
  }
}

TEST(GestureRecognizerTest, SingleTapWaitsForTheDoubleTapToFail) {
  zvtest::FakeClockScope clock;
  States single, twice;
  auto one = recording<TapGestureRecognizer>(single);
  auto two = recording<TapGestureRecognizer>(twice);
  two->setNumberOfTapsRequired(2);
  // Makes the single tap hold its result until the double tap has failed. Both recognizers get the
  // same touch below, as they would on one view.
  one->requireToFail(two);
  for (auto& r : {std::static_pointer_cast<GestureRecognizer>(two),
                  std::static_pointer_cast<GestureRecognizer>(one)}) {
    r->handleTouches(TouchPhase::Began, {at(5, 5, clock.clock().uptime())});
    r->handleTouches(TouchPhase::Ended, {at(5, 5, clock.clock().uptime())});
  }
  EXPECT_TRUE(single.empty());  // still waiting
  clock.advance(0.4);           // no second tap: the double tap fails
  EXPECT_EQ(two->state(), GestureState::Failed);
  // The double tap's failure releases the held single tap, with no further touch needed.
  EXPECT_EQ(single, States{GestureState::Ended});
}

TEST(GestureRecognizerTest, LongPressBeginsAfterTheDurationOnTheClock) {
  zvtest::FakeClockScope clock;
  States seen;
  auto press = recording<LongPressGestureRecognizer>(seen);
  press->handleTouches(TouchPhase::Began, {at(0, 0, 0)});
  // The checks at 0.4 s and 0.6 s bracket the required duration, and only the clock moves between
  // them: the press begins by itself while the finger rests.
  clock.advance(0.4);
  EXPECT_EQ(press->state(), GestureState::Possible);
  clock.advance(0.2);
  EXPECT_EQ(press->state(), GestureState::Began);
  press->handleTouches(TouchPhase::Moved, {at(30, 0, 0.7)});  // moving after it began is fine
  press->handleTouches(TouchPhase::Ended, {at(30, 0, 0.8)});
  EXPECT_EQ(seen, (States{GestureState::Began, GestureState::Changed, GestureState::Ended}));

  // The recognizer ended above, so a new touch also checks that it starts over from a finished
  // state.
  press->handleTouches(TouchPhase::Began, {at(0, 0, 1)});
  press->handleTouches(TouchPhase::Ended, {at(0, 0, 1.1)});  // lifted too soon
  EXPECT_EQ(press->state(), GestureState::Failed);
  // Runs past the duration after the finger has left: a wait still pending from the failed press
  // must not turn it into Began.
  clock.advance(1);
  EXPECT_EQ(press->state(), GestureState::Failed);
}

TEST(GestureRecognizerTest, PanReportsTranslationAndVelocityInTheView) {
  auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  auto view = std::make_shared<View>(Rect(100, 100, 100, 100));
  window->addSubview(view);
  view->setTransform(AffineTransform::scale(2, 2));
  States seen;
  auto pan = recording<PanGestureRecognizer>(seen);
  view->addGestureRecognizer(pan);
  pan->handleTouches(TouchPhase::Began, {at(150, 150, 0)});
  pan->handleTouches(TouchPhase::Moved, {at(155, 150, 0.01)});  // below the threshold
  EXPECT_EQ(pan->state(), GestureState::Possible);
  pan->handleTouches(TouchPhase::Moved, {at(170, 140, 0.02)});
  pan->handleTouches(TouchPhase::Moved, {at(190, 140, 0.04)});
  // Translation counts from the first touch at (150, 150), not from where the threshold was
  // crossed: (190, 140) gives 40 and -10.
  EXPECT_EQ(pan->translationInView(nullptr), (Point{40, -10}));
  EXPECT_EQ(pan->translationInView(view.get()), (Point{20, -5}));  // the view is scaled 2x
  // The last move covers 20 points in 0.02 s, which is 1000 points per second.
  EXPECT_NEAR(pan->velocityInView(nullptr).x, 1000, 1e-6);
  // Zeroing the translation makes the current position the new origin, so the next move from x 190
  // to 200 reads as 10 rather than 50.
  pan->setTranslation({0, 0}, nullptr);
  pan->handleTouches(TouchPhase::Moved, {at(200, 140, 0.05)});
  EXPECT_EQ(pan->translationInView(nullptr), (Point{10, 0}));
  pan->handleTouches(TouchPhase::Ended, {at(200, 140, 0.06)});
  // The move below the threshold left no entry; the first Began belongs to the move to (170, 140).
  EXPECT_EQ(seen, (States{GestureState::Began, GestureState::Changed, GestureState::Changed,
                          GestureState::Ended}));
  EXPECT_EQ(pan->locationInView(view.get()), view->convertPointFrom({200, 140}, nullptr));
}

TEST(GestureRecognizerTest, PinchScalesWithTheSpreadAndDisablingCancels) {
  States seen;
  auto pinch = recording<PinchGestureRecognizer>(seen);
  pinch->handleTouches(TouchPhase::Began, {at(100, 100, 0, 1), at(200, 100, 0, 2)});
  pinch->handleTouches(TouchPhase::Moved, {at(50, 100, 0.1, 1), at(250, 100, 0.1, 2)});
  EXPECT_EQ(pinch->state(), GestureState::Began);
  // The fingers go from 100 to 200 points apart, so the scale is 2. It grew by 1 in 0.1 s, hence a
  // velocity of 10 per second.
  EXPECT_DOUBLE_EQ(pinch->scale(), 2);
  EXPECT_DOUBLE_EQ(pinch->velocity(), 10);
  pinch->setEnabled(false);
  // Disabling in mid-gesture tells the action about the cancellation first, then leaves the
  // recognizer back at Possible.
  EXPECT_EQ(seen, (States{GestureState::Began, GestureState::Cancelled}));
  EXPECT_EQ(pinch->state(), GestureState::Possible);
}

TEST(GestureRecognizerTest, WindowRoutesTouchesToRecognizersAndCancelsTheView) {
  auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  // Counts callbacks so that a touch that ended normally can be told from one taken away by a
  // recognizer.
  struct Touchy : View {
    using View::View;
    int began = 0, ended = 0, cancelled = 0;
    void touchesBegan(const std::vector<Touch>&) override { ++began; }
    void touchesEnded(const std::vector<Touch>&) override { ++ended; }
    void touchesCancelled(const std::vector<Touch>&) override { ++cancelled; }
  };
  auto view = std::make_shared<Touchy>(Rect(0, 0, 100, 100));
  window->addSubview(view);
  window->tap({50, 50});
  EXPECT_EQ(view->ended, 1);
  States seen;
  auto tap = recording<TapGestureRecognizer>(seen);
  window->addGestureRecognizer(tap);  // on an ancestor: still sees the touches
  window->tap({50, 50});
  EXPECT_EQ(seen, States{GestureState::Ended});
  // Once the window's recognizer takes the tap, the view gets a cancel in place of the end, so its
  // ended count stays at 1.
  EXPECT_EQ(view->cancelled, 1);
  EXPECT_EQ(view->ended, 1);
  tap->setCancelsTouchesInView(false);
  window->tap({50, 50});
  EXPECT_EQ(view->ended, 2);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(GestureRecognizerTest, ATapGoesToTheNearestRecognizerThatTakesIt) {
  zvtest::FakeClockScope clock;
  struct Together : GestureRecognizerDelegate {
    // Only the parent's tap gets this delegate, so one side agreeing is enough for both to
    // recognize.
    bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override {
      return true;
    }
  };
  auto together = std::make_shared<Together>();
  struct Case {
    const char* name;
    int childTapsRequired;  // 0: the child takes no taps
    bool parentRecognizesTogether;
    std::size_t childTaps, parentTaps;
  };
  // The last two numbers are the actions expected from one tap at (20, 20), which lies inside the
  // child and so inside the parent too.
  const Case cases[] = {
      {"nested taps", 1, false, 1, 0},
      {"the child wants two taps", 2, false, 0, 1},
      {"no child recognizer", 0, false, 0, 1},
      {"the parent recognizes together", 1, true, 1, 1},
  };
  for (const Case& c : cases) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto parent = std::make_shared<View>(Rect(0, 0, 200, 200));
    auto child = std::make_shared<View>(Rect(10, 10, 50, 50));
    window->addSubview(parent);
    parent->addSubview(child);
    States childSeen, parentSeen;
    auto parentTap = recording<TapGestureRecognizer>(parentSeen);
    if (c.parentRecognizesTogether) parentTap->setDelegate(together);
    parent->addGestureRecognizer(parentTap);
    // Another kind on the parent is not the tap's rival: it still sees the touches.
    States panSeen;
    parent->addGestureRecognizer(recording<PanGestureRecognizer>(panSeen));
    if (c.childTapsRequired > 0) {
      auto childTap = recording<TapGestureRecognizer>(childSeen);
      childTap->setNumberOfTapsRequired(c.childTapsRequired);
      child->addGestureRecognizer(childTap);
    }
    window->tap({20, 20});
    // Checked before the clock moves: a parent whose child wants two taps gets the single tap at
    // once, without waiting for a second one.
    EXPECT_EQ(childSeen.size(), c.childTaps) << c.name;
    EXPECT_EQ(parentSeen.size(), c.parentTaps) << c.name;
    // The next tap starts afresh.
    clock.advance(1);
    window->tap({20, 20});
    // The second between the taps keeps them from joining into a double tap. If they did, the row
    // wanting two taps would count 1 for the child instead of 0.
    EXPECT_EQ(childSeen.size(), 2 * c.childTaps) << c.name;
    EXPECT_EQ(parentSeen.size(), 2 * c.parentTaps) << c.name;
    // The drag starts in the child, whose right edge is at x 60, and leaves it; the parent's pan
    // must still see it in every row.
    window->drag({{20, 20}, {40, 20}, {80, 20}});
    EXPECT_FALSE(panSeen.empty()) << c.name;
  }
}

}  // namespace
}  // namespace platform::ui
