/*
 * Checks view geometry, hit testing, coordinate conversion, autoresizing, tree edits, layout
 * passes and class names against values worked out by hand. Most tests run a table of cases, and
 * compare through expectRect where a transform can leave rounding. Hit testing and conversion each
 * build a fresh Tree, a window holding a scrolled panel with overlapping, hidden and inert
 * children, so a change to its rectangles or to the order of its addSubview calls alters the
 * answers expected in both.
 */
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include <numbers>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

// The tolerance is needed because pi / 2 has no exact double, so a quarter turn leaves tiny
// remainders in the frame. Each failure prints the whole rectangle, not just the side that
// differs.
void expectRect(const Rect& actual, const Rect& expected) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << actual.description();
  EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << actual.description();
  EXPECT_NEAR(actual.width(), expected.width(), 1e-9) << actual.description();
  EXPECT_NEAR(actual.height(), expected.height(), 1e-9) << actual.description();
}

// The frame is the box around the bounds once the transform is applied about the centre. Scaling
// 100x50 by 2 about (50, 25) gives 200x100 with its origin at 50 - 100 = -50 and 25 - 50 = -25.
TEST(ViewTest, FrameBoundsCenterAndTransformStayConsistent) {
  struct Case {
    const char* name;
    Rect frame;
    AffineTransform transform;
    Rect expectedFrame;
    Point expectedCenter;
  };
  const Case cases[] = {
      {"plain", {10, 20, 100, 50}, {}, {10, 20, 100, 50}, {60, 45}},
      {"scaled about the centre",
       {0, 0, 100, 50},
       AffineTransform::scale(2, 2),
       {-50, -25, 200, 100},
       {50, 25}},
      {"quarter turn",
       {0, 0, 100, 50},
       AffineTransform::rotation(std::numbers::pi / 2),
       {25, -25, 50, 100},
       {50, 25}},
      {"translated", {0, 0, 10, 10}, AffineTransform::translation(5, -5), {5, -5, 10, 10}, {5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = std::make_shared<View>(c.frame);
    v->setTransform(c.transform);
    expectRect(v->frame(), c.expectedFrame);
    // The transform never moves the centre: the translated case has its frame at (5, -5) while its
    // centre stays at (5, 5).
    EXPECT_EQ(v->center(), c.expectedCenter);
    expectRect(v->bounds(), Rect(0, 0, c.frame.width(), c.frame.height()));  // untouched
  }
  auto v = std::make_shared<View>(Rect(0, 0, 10, 10));
  // Moving the centre keeps the size, so the origin becomes 100 - 5 = 95 on both axes.
  v->setCenter({100, 100});
  EXPECT_EQ(v->frame(), Rect(95, 95, 10, 10));
  // Resizing the bounds keeps the centre at (100, 100), so the origin moves instead: 100 - 20 / 2
  // = 90 and 100 - 4 / 2 = 98.
  v->setBounds(Rect(0, 0, 20, 4));
  EXPECT_EQ(v->frame(), Rect(90, 98, 20, 4));
}

struct Tree {
  std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  ViewPtr panel = std::make_shared<View>(Rect(20, 40, 200, 200));
  ViewPtr button = std::make_shared<View>(Rect(10, 10, 50, 30));
  ViewPtr hidden = std::make_shared<View>(Rect(100, 100, 50, 50));
  ViewPtr inert = std::make_shared<View>(Rect(0, 150, 200, 50));
  ViewPtr overlay = std::make_shared<View>(Rect(0, 0, 40, 40));
  Tree() {
    window->addSubview(panel);
    panel->addSubview(button);
    panel->addSubview(hidden);
    panel->addSubview(inert);
    panel->addSubview(overlay);  // above the button's top-left corner
    hidden->setHidden(true);
    inert->setUserInteractionEnabled(false);
    // A child at y in the panel now shows at y + 10 from the panel's top. The button's corner (10,
    // 10) therefore lands at (20 + 10, 40 + 10 + 10) = (30, 60) in the window.
    panel->setBounds(Rect(0, -10, 200, 200));  // scrolled: content moves down by 10
  }
};

TEST(ViewTest, HitTestingFindsTheTopmostInteractiveView) {
  Tree t;
  struct Case {
    Point point;  // window coordinates
    View* expected;
  };
  // Points inside the panel are written as panel origin, plus the scroll of 10 for y, plus the
  // position in the panel's own coordinates. The overlay case is (15, 15) there, which lies in
  // both the button and the overlay.
  const Case cases[] = {
      {{20 + 50, 40 + 10 + 25}, t.button.get()},   // inside the button
      {{20 + 15, 40 + 10 + 15}, t.overlay.get()},  // the later sibling wins
      {{20 + 120, 40 + 10 + 120}, t.panel.get()},  // hidden views are skipped
      {{20 + 50, 40 + 10 + 160}, t.panel.get()},   // no interaction: the panel takes it
      {{300, 400}, t.window.get()},
      {{-5, 10}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
    EXPECT_EQ(t.window->hitTest(c.point).get(), c.expected);
  }
}

TEST(ViewTest, ConvertsPointsAndRectsBetweenViews) {
  Tree t;
  // A null view stands for window coordinates, both as target and as source.
  EXPECT_EQ(t.button->convertPointTo({0, 0}, nullptr), (Point{30, 60}));
  EXPECT_EQ(t.button->convertPointFrom({30, 60}, nullptr), (Point{0, 0}));
  // Between siblings the point goes through the shared panel: (5, 5) in the button is (15, 15) in
  // the panel, and the overlay sits at the panel's (0, 0).
  EXPECT_EQ(t.button->convertPointTo({5, 5}, t.overlay.get()), (Point{15, 15}));
  t.panel->setTransform(AffineTransform::scale(2, 2));  // around the panel's centre (120, 140)
  Point p = t.button->convertPointTo({0, 0}, nullptr);
  // The button's corner is 90 left of the panel's middle, which doubles to 180, so x is 120 - 180
  // = -60. For y the scroll counts first: 10 + 10 - 100 = -80, giving 140 - 160 = -20.
  EXPECT_NEAR(p.x, 120 + 2 * (10 - 100), 1e-9);
  EXPECT_NEAR(p.y, 140 + 2 * (10 + 10 - 100), 1e-9);
  Rect r = t.button->convertRectTo(Rect(0, 0, 50, 30), nullptr);
  EXPECT_NEAR(r.width(), 100, 1e-9);
  Rect back = t.button->convertRectFrom(r, nullptr);
  expectRect(back, Rect(0, 0, 50, 30));
}

TEST(ViewTest, AutoresizingFollowsTheSuperview) {
  struct Case {
    unsigned mask;
    Rect expected;  // the child of (10, 10, 80, 30) after the parent grows from 100x50 to 200x150
  };
  // The parent grows by 100 each way and the flexible parts take up that growth. With both margins
  // flexible each gets 50; they start out equal at 10, so these cases don't tell an even split
  // from a proportional one.
  const Case cases[] = {
      {kAutoresizingNone, {10, 10, 80, 30}},
      {kAutoresizingFlexibleWidth, {10, 10, 180, 30}},
      {kAutoresizingFlexibleLeftMargin, {110, 10, 80, 30}},
      {kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight, {10, 10, 180, 130}},
      {kAutoresizingFlexibleTopMargin | kAutoresizingFlexibleBottomMargin, {10, 60, 80, 30}},
      {kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleRightMargin, {60, 10, 80, 30}},
  };
  for (const auto& c : cases) {
    auto parent = std::make_shared<View>(Rect(0, 0, 100, 50));
    auto child = std::make_shared<View>(Rect(10, 10, 80, 30));
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    // The child must follow within this call, since no layout pass runs before its frame is read.
    parent->setFrame(Rect(0, 0, 200, 150));
    SCOPED_TRACE(c.mask);
    expectRect(child->frame(), c.expected);
  }
}

TEST(ViewTest, HierarchyEditsAndLayoutPass) {
  struct Counting : View {
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
  };
  auto root = std::make_shared<Counting>();
  auto a = std::make_shared<Counting>();
  ViewPtr b = std::make_shared<View>(), c = std::make_shared<View>();
  root->addSubview(a);
  root->addSubview(b);
  root->insertSubview(c, 0);
  // Subviews are listed back to front, so index 0 is the rearmost.
  EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{c, a, b}));
  root->bringSubviewToFront(c);
  root->sendSubviewToBack(b);
  EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{b, a, c}));
  a->addSubview(c);  // moves
  EXPECT_EQ(root->subviews().size(), 2u);
  EXPECT_EQ(c->superview(), a);
  root->addSubview(root);  // refused: a view cannot contain itself
  a->addSubview(root);     // refused: a cycle
  EXPECT_EQ(root->superview(), nullptr);
  c->setTag(7);
  // The tagged view is a child of a by now, so the search has to go below root's direct children.
  EXPECT_EQ(root->viewWithTag(7), c);

  root->layoutIfNeeded();
  EXPECT_EQ(root->layouts, 1);
  EXPECT_EQ(a->layouts, 1);
  // Nothing changed since the first pass, so the second must not lay anything out again.
  root->layoutIfNeeded();
  EXPECT_EQ(root->layouts, 1);
  a->setFrame(Rect(0, 0, 5, 5));  // a size change asks for layout
  root->layoutIfNeeded();
  // Root is clean here, yet the pass still has to go down through it to reach a.
  EXPECT_EQ(root->layouts, 1);
  EXPECT_EQ(a->layouts, 2);
  c->removeFromSuperview();
  EXPECT_EQ(c->superview(), nullptr);
  EXPECT_TRUE(a->subviews().empty());
}

class ClassNameTestBadge : public View {};
// Derives from Label to show that the name follows the exact class, not the nearest platform
// ancestor.
class ClassNameTestLabel : public Label {};

TEST(ViewTest, ClassNamesArePhoneNamesForPlatformViewsAndOwnNamesForOthers) {
  const std::pair<ViewPtr, const char*> cases[] = {
      {std::make_shared<View>(), "UIView"},
      {std::make_shared<Label>(), "UILabel"},
      {std::make_shared<Button>(), "UIButton"},
      {std::make_shared<ImageView>(), "UIImageView"},
      {std::make_shared<ClassNameTestBadge>(), "ClassNameTestBadge"},
      {std::make_shared<ClassNameTestLabel>(), "ClassNameTestLabel"},
  };
  for (const auto& [view, name] : cases) EXPECT_EQ(view->className(), name);
}

}  // namespace
}  // namespace platform::ui
