/*
 * Checks how a toolbar divides its width, places and releases a custom view, and how numbers map
 * to system items.
 */
#include "platform/ui/Toolbar.h"

#include <gtest/gtest.h>

namespace platform::ui {
namespace {

TEST(ToolbarTest, FlexibleSpacesShareTheWidthAndCustomViewsSitInTheirSlots) {
  auto toolbar = std::make_shared<Toolbar>(Rect{0, 0, 320, 44});
  Toolbar& bar = *toolbar;
  auto space = [] {
    return std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::FlexibleSpace, nullptr);
  };
  auto custom = std::make_shared<View>(Rect{0, 0, 20, 20});
  auto fixed = std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::LeftArrow, nullptr);
  // A flexible space on either side of the custom view tests that the leftover width is split
  // evenly.
  bar.setItems({fixed, space(), std::make_shared<BarButtonItem>(custom), space()});
  const auto frames = bar.itemFrames();
  ASSERT_EQ(frames.size(), 4u);
  // 5 margins of 8, the arrow 30 and the view 20 leave 230 for the two spaces.
  EXPECT_EQ(frames[0], (Rect{8, 0, 30, 44}));
  EXPECT_EQ(frames[1].size.width, 115);
  // The sum is 169, the x expected of the custom view below.
  EXPECT_EQ(frames[2].origin.x, 8 + 30 + 8 + 115 + 8);
  bar.layoutSubviews();
  EXPECT_EQ(custom->superview().get(), &bar);
  // The view keeps its size and is centred in the bar: (44 - 20) / 2 = 12.
  EXPECT_EQ(custom->frame(), (Rect{169, 12, 20, 20}));

  bar.setItems({fixed});
  // Replacing the items must detach the view of an item that is gone.
  EXPECT_EQ(custom->superview(), nullptr);
  EXPECT_EQ(BarButtonItem::systemItemWithNumber(101), BarButtonItem::SystemItem::LeftArrow);
  EXPECT_EQ(BarButtonItem::systemItemWithNumber(5), BarButtonItem::SystemItem::FlexibleSpace);
  EXPECT_EQ(BarButtonItem::systemItemWithNumber(13), BarButtonItem::SystemItem::Refresh);
  EXPECT_EQ(BarButtonItem::systemItemWithNumber(0), BarButtonItem::SystemItem::Done);
  // A number without a system item maps to None.
  EXPECT_EQ(BarButtonItem::systemItemWithNumber(99), BarButtonItem::SystemItem::None);
}

}  // namespace
}  // namespace platform::ui
