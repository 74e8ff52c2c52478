/*
 * Lays out a 95 s wave with 10 s marks, zooms it by 2 and then by 0.5, and checks that the layout
 * is back where it began. The second zoom works on the result of the first, so the order of the
 * calls matters. The setters, the wave and the content size have to come before addTimeLabels.
 */
#include "app/editor/screen/ZVWaveScroll.h"

#include <gtest/gtest.h>

#include "testing/FakeClockScope.h"

using platform::ui::ImageView;
using platform::ui::Rect;

namespace {

TEST(WaveScrollTest, MarksEveryTenSecondsAndZoomingInAndOutRestoresTheLayout) {
  zvtest::FakeClockScope clock;
  auto scroll = std::make_shared<ZVWaveScroll>(Rect(0, 0, 344, 200));
  auto wave = std::make_shared<ImageView>(Rect(52, 50, 760, 100));  // 95 s at 8 points a second
  scroll->setMinScaleValue(10);
  scroll->setIndent(52);
  scroll->setDuration(95);
  scroll->addSubview(wave);
  scroll->setContentSize({760 + 104, 100});
  scroll->addTimeLabels();

  ASSERT_EQ(scroll->timeMarks().size(), 10u);  // 0 s to 90 s
  EXPECT_EQ(scroll->waveView(), wave);
  EXPECT_EQ(scroll->subviews()[0], scroll->backgroundLabel());  // the line lies behind the wave
  std::vector<double> xs;
  for (auto& mark : scroll->timeMarks()) xs.push_back(mark->frame().x());
  EXPECT_DOUBLE_EQ(xs[1] - xs[0], 80);  // a third of the 240 visible points
  auto* label = static_cast<platform::ui::Label*>(scroll->timeMarks()[9]->subviews()[1].get());
  EXPECT_EQ(label->text(), "  1.30");

  // The clock has not moved yet, so the checks below need the new frames to be readable as soon as
  // scale returns, not after 0.5 s.
  scroll->scale(2.0, true, 300);
  EXPECT_DOUBLE_EQ(wave->frame().width(), 1520);
  EXPECT_DOUBLE_EQ(scroll->contentSize().width, 1520 + 104);
  EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 300);
  EXPECT_DOUBLE_EQ(scroll->backgroundLabel()->frame().width(), 1728);
  EXPECT_DOUBLE_EQ(scroll->timeMarks()[0]->frame().x(), xs[0]);
  // Only the distance from the indent is stretched: 80 * 2 + 52 = 212, where doubling the whole x
  // of 132 would give 264.
  EXPECT_DOUBLE_EQ(scroll->timeMarks()[1]->frame().x(), 52 + 160);

  bool finished = false;
  scroll->scale(0.5, false, 0, [&](bool) { finished = true; });
  clock.advance(0.6);
  EXPECT_TRUE(finished);
  EXPECT_DOUBLE_EQ(wave->frame().width(), 760);
  EXPECT_DOUBLE_EQ(scroll->contentSize().width, 864);
  for (std::size_t i = 0; i < xs.size(); ++i)
    EXPECT_DOUBLE_EQ(scroll->timeMarks()[i]->frame().x(), xs[i]);
}

}  // namespace
