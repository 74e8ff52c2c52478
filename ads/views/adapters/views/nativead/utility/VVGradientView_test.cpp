/*
 * Checks the gradient view from three sides: what the factories put in the layer, that hit testing
 * passes through the shade, and that an update from another thread is refused without a trace. The
 * views need no window; the layer's values are read back directly.
 */
#include "ads/views/adapters/views/nativead/utility/VVGradientView.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Exception.h"
#include "platform/ui/Window.h"

using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;

namespace {

TEST(VVGradientViewTest, FactoriesMakeVerticalGradientsAtFullOpacityOnClear) {
  auto two = VVGradientView::newWithColors({Color::redColor(), Color::blueColor()});
  EXPECT_EQ(two->gradientLayer().colors(),
            (std::vector<Color>{Color::redColor(), Color::blueColor()}));
  EXPECT_TRUE(two->gradientLayer().locations().empty());
  EXPECT_EQ(two->gradientLayer().startPoint(), (Point{0.5, 0.0}));
  EXPECT_EQ(two->gradientLayer().endPoint(), (Point{0.5, 1.0}));
  EXPECT_EQ(two->layer().opacity(), 1.0);
  EXPECT_EQ(two->backgroundColor(), Color::clearColor());
  EXPECT_FALSE(two->isUserInteractionEnabled());

  auto shade = VVGradientView::shadowGradientView();
  EXPECT_EQ(shade->layer().opacity(), 1.0);  // the factory's 0.25 is not used
  EXPECT_EQ(shade->gradientLayer().colors(),
            (std::vector<Color>{Color::blackColor(), Color::clearColor()}));

  auto custom = VVGradientView::newWithBackgroundColor(Color::whiteColor(), {Color::redColor()},
                                                       {0.3}, {0, 0}, {1, 1}, 0.5f);
  EXPECT_EQ(custom->gradientLayer().locations(), std::vector<double>{0.3});
  // The float 0.5f equals the double 0.5 exactly; a value such as 0.3f would not compare equal
  // here.
  EXPECT_EQ(custom->layer().opacity(), 0.5);
  EXPECT_EQ(custom->backgroundColor(), Color::whiteColor());
}

TEST(VVGradientViewTest, TapsPassThroughToTheViewBeneath) {
  auto root = std::make_shared<platform::ui::View>(Rect(0, 0, 100, 100));
  auto beneath = std::make_shared<platform::ui::View>(Rect(0, 0, 100, 100));
  auto shade = VVGradientView::shadowGradientView();
  shade->setFrame(Rect(0, 0, 100, 100));
  root->addSubview(beneath);
  // Added last, the shade lies on top with the same frame, so the hit can reach the other view
  // only by passing through it.
  root->addSubview(shade);
  EXPECT_EQ(root->hitTest({50, 50}), beneath);
}

TEST(VVGradientViewTest, UpdatingOffTheMainThreadRaisesBeforeChangingAnything) {
  auto view = VVGradientView::newWithColors({Color::redColor()});
  std::string raised;
  // The exception is caught inside the thread, as one that leaves a thread's function ends the
  // process. The join makes it sound to read the string afterwards.
  std::thread([&] {
    try {
      view->updateGradientWithBackgroundColor(Color::whiteColor(), {}, {}, {0, 0}, {1, 1}, 0.1f);
    } catch (const platform::Exception& e) {
      raised = e.name() + ": " + e.reason();
    }
  }).join();
  EXPECT_EQ(raised, "NSInternalInconsistencyException: This method must be called on the main thread");
  // The refused call asked for no colours and a white background, so even a partly applied update
  // would show.
  EXPECT_EQ(view->gradientLayer().colors(), std::vector<Color>{Color::redColor()});
  EXPECT_EQ(view->backgroundColor(), Color::clearColor());
}

}  // namespace
