/*
 * Lays out a combined secondary view at fixed sizes for ads built from metadata, then reads back
 * its title, stars and social line. The ad's rating and the rating switch decide which parts
 * exist, and the view's height decides their frames. The tests call updateView(true) where a
 * layout must be forced and leave it out where the timing of a setter is itself checked.
 */
#include "ads/views/adapters/views/nativead/VVCombinedSecondaryView.h"

#include <gtest/gtest.h>

using platform::Value;
using platform::ui::Rect;

namespace {

// A null social leaves the key out of the metadata altogether, which is not the same input as an
// empty string.
std::shared_ptr<VVNativeAd> ratedAd(double rating, const char* social) {
  Value::Map data{{"title", Value("A title")},
                  {"star_rating", Value::map({{"value", rating}, {"scale", 5}})}};
  if (social) data.set("social_context", Value(social));
  auto ad = std::make_shared<VVNativeAd>();
  ad->populateFromDataModel(VVNativeAdDataModel::initWithMetadata(Value(std::move(data))), 1,
                            nullptr, nullptr, nullptr, nullptr);
  return ad;
}

// The first two rows pin the threshold: 3.4 gives no stars, 3.5 does. Without stars the social
// label is there even when the ad has no social text; with stars it needs a text from the ad.
TEST(VVCombinedSecondaryViewTest, ShowsStarsOrTheSocialLineAsTheAdAndSwitchesSay) {
  struct Case {
    double rating;
    const char* social;
    std::optional<bool> ratingSwitch;
    bool stars;
    bool socialLine;
  } cases[] = {
      {3.4, nullptr, std::nullopt, false, true},  // an empty social line
      {3.5, nullptr, std::nullopt, true, false},
      {4.5, "Friends like it", std::nullopt, true, true},
      {4.5, nullptr, false, false, true},  // the templates' default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rating);
    auto attributes = std::make_shared<VVNativeAdViewAttributes>();
    attributes->setRatingEnabled(c.ratingSwitch);
    auto ad = ratedAd(c.rating, c.social);
    auto view = VVCombinedSecondaryView::make(Rect(0, 0, 200, 60), ad, attributes);
    view->updateView(true);
    EXPECT_EQ(view->starRatingView() != nullptr, c.stars);
    EXPECT_EQ(view->socialContextLabel() != nullptr, c.socialLine);
    EXPECT_EQ(view->titleLabel()->text(), "A title");
  }
}

TEST(VVCombinedSecondaryViewTest, TheTitleSitsOnTheUpperHalfLiftedByTheSpacing) {
  auto ad = ratedAd(4, nullptr);
  auto view = VVCombinedSecondaryView::make(Rect(0, 0, 200, 60), ad, nullptr);
  view->updateView(true);
  const double titleHeight = view->titleLabel()->frame().height();
  // Under 30 the title starts below the top edge; over 10 it no longer fits above the stars once
  // they move up to 10.
  ASSERT_GT(titleHeight, 10);
  ASSERT_LT(titleHeight, 30);
  EXPECT_DOUBLE_EQ(view->titleLabel()->frame().y(), static_cast<float>(30 - titleHeight));
  EXPECT_EQ(view->titleLabel()->frame().width(), 200);
  EXPECT_EQ(view->starRatingView()->frame(), Rect(0, 30, 200, 12));

  view->setAdditionalYSpacing(20);  // waits for the next layout
  view->setFullRatingView(true);
  EXPECT_EQ(view->starRatingView()->frame(), Rect(0, 30, 200, 12));
  // The spacing lifts the stars from 30 to 30 - 20 = 10. The title would then start at 10 minus
  // its height, which is negative, so it is held at 0.
  view->updateView(true);
  EXPECT_EQ(view->titleLabel()->frame().y(), 0);
  EXPECT_EQ(view->starRatingView()->frame(), Rect(0, 10, 200, 24));
}

TEST(VVCombinedSecondaryViewTest, ATitleTakesTheLinesTheUpperHalfHoldsAndTheSocialLineFollowsIt) {
  Value::Map data{{"title", Value("Ringtones of the week")},
                  {"social_context", Value("12,000 people like this")}};
  auto ad = std::make_shared<VVNativeAd>();
  ad->populateFromDataModel(VVNativeAdDataModel::initWithMetadata(Value(std::move(data))), 1,
                            nullptr, nullptr, nullptr, nullptr);
  auto view = VVCombinedSecondaryView::make(Rect(), ad, nullptr);
  // Half of 100 gives the title 50 points, enough for two lines; half of 40 gives 20, enough for
  // one.
  struct Case {
    double height;
    int lines;
  } cases[] = {{100, 2}, {40, 1}, {100, 2}};  // two lines come back once there is room
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    view->setFrame(Rect(0, 0, 140, c.height));
    auto title = view->titleLabel();
    EXPECT_EQ(title->numberOfLines(), c.lines);
    EXPECT_LE(title->sizeThatFits(title->bounds().size).height, title->frame().height());
    EXPECT_LE(title->frame().maxY(), c.height / 2);
    EXPECT_LE(title->frame().maxY(), view->socialContextLabel()->frame().y());
  }
}

TEST(VVCombinedSecondaryViewTest, ASwitchAtItsStoredValueWaitsForTheNextLayout) {
  auto ad = ratedAd(4, nullptr);
  auto view = VVCombinedSecondaryView::make(Rect(0, 0, 200, 60), ad, nullptr);
  view->updateView(true);
  // Held so that the comparison below can tell the same view from a rebuilt one.
  auto stars = view->starRatingView();
  ASSERT_TRUE(stars);
  view->setRatingEnabled(false);  // none stored counts as off: no relayout
  EXPECT_EQ(view->starRatingView(), stars);
  view->updateView(true);
  EXPECT_FALSE(view->starRatingView());
  EXPECT_TRUE(view->socialContextLabel());
  view->setRatingEnabled(true);  // a real change rebuilds at once
  EXPECT_TRUE(view->starRatingView());
  // A same frame lays nothing out.
  view->titleLabel()->setFrame(Rect());
  view->setFrame(Rect(0, 0, 200, 60));
  // The emptied frame is a marker: a layout would have overwritten it.
  EXPECT_EQ(view->titleLabel()->frame(), Rect());
}

TEST(VVCombinedSecondaryViewTest, ALongSocialLineKeepsToOneLineAndTheSpareSpaceFollows) {
  // A rating of 1 is under the threshold, so the social line stands in for the stars.
  auto ad = ratedAd(1, "Liked by a great many of your friends and by their friends as well");
  auto view = VVCombinedSecondaryView::make(Rect(0, 0, 120, 24), ad, nullptr);
  view->updateView(true);
  auto line = view->socialContextLabel();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->numberOfLines(), 1);
  EXPECT_EQ(line->frame().width(), 120);
  const Rect spare = view->spareSpace();
  EXPECT_DOUBLE_EQ(spare.y(), view->titleLabel()->frame().y() +
                                  view->titleLabel()->bounds().height() + line->bounds().height());
  EXPECT_EQ(spare.width(), 120);

  auto roomy = VVCombinedSecondaryView::make(Rect(0, 0, 300, 200), ratedAd(1, "Short"), nullptr);
  roomy->updateView(true);
  // The count is an allowance that follows the room, not the text: "Short" needs one line and
  // still gets two.
  EXPECT_EQ(roomy->socialContextLabel()->numberOfLines(), 2);
}

}  // namespace
