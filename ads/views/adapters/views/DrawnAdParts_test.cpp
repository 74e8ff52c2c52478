// The self-drawn ad view parts as pictures: the play button in both states, a gradient shade and
// two star rows, each on a plain background.
#include <gtest/gtest.h>

#include <functional>

#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/VVAdVideoPlayButton.h"
#include "ads/views/adapters/views/nativead/VVAdStarRatingView.h"
#include "ads/views/adapters/views/nativead/utility/VVGradientView.h"

using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::View;
using platform::ui::ViewPtr;

namespace {

// Later views in the list lie above earlier ones, and their frames are in the coordinates of this
// root.
ViewPtr onBackground(Rect frame, Color color, const std::vector<ViewPtr>& views) {
  auto root = std::make_shared<View>(frame);
  root->setBackgroundColor(color);
  for (const auto& v : views) root->addSubview(v);
  return root;
}

// Both buttons are 48 wide with margins of 8: the second starts at 8 + 48 + 8 = 64 and ends at
// 112, 8 short of the root's 120. The highlighted one is the playing state.
ViewPtr playButtons() {
  auto paused = VVAdVideoPlayButton::videoPlayButton();
  paused->setFrame(Rect(8, 8, 48, 48));
  auto playing = VVAdVideoPlayButton::videoPlayButton();
  playing->setFrame(Rect(64, 8, 48, 48));
  playing->setHighlighted(true);
  return onBackground(Rect(0, 0, 120, 64), Color::rgba255(90, 110, 140), {paused, playing});
}

ViewPtr shade() {
  auto gradient = VVGradientView::shadowGradientView();
  gradient->setFrame(Rect(0, 0, 120, 60));
  return onBackground(Rect(0, 0, 120, 60), Color::whiteColor(), {gradient});
}

// The first row keeps its default colour, so one picture covers both that and a colour set by the
// caller, as well as a whole and a half rating.
ViewPtr starRows() {
  auto full = std::make_shared<VVAdStarRatingView>(Rect(4, 4, 100, 20), VVAdStarRating{3.0f, 5});
  auto half = std::make_shared<VVAdStarRatingView>(Rect(4, 28, 100, 20), VVAdStarRating{3.5f, 5});
  half->setPrimaryColor(Color::rgba255(220, 60, 40));
  return onBackground(Rect(0, 0, 108, 52), Color::rgba255(40, 40, 60), {full, half});
}

TEST(DrawnAdPartsTest, EachPartLooksAsItsPicture) {
  struct Case {
    const char* name;
    std::function<ViewPtr()> make;
  } cases[] = {
      {"video-play-buttons", playButtons},
      {"gradient-shade", shade},
      {"star-ratings", starRows},
  };
  // A failed assertion inside the helper returns only from the helper, so the remaining cases are
  // still drawn and compared.
  for (const auto& c : cases) {
    ViewPtr view = c.make();
    adtest::expectLooksLikePicture(*view, std::filesystem::path(__FILE__).parent_path() / "testdata",
                                   c.name);
  }
}

}  // namespace
