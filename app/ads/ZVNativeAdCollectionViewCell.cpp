/*
 * Builds and lays out a grid cell for a native ad, with a picture on top and a 56-point band below
 * it for the text and the call to action. The constructor makes the three views once and hands
 * them to the content view, and the cell keeps weak references to them. Each layout pass works the
 * frames out again from the content view's bounds, so they follow the cell's size and not the ad's
 * content.
 */
#include "app/ads/ZVNativeAdCollectionViewCell.h"

#include <algorithm>

namespace {
// The band under the picture that holds the text and the call to action.
constexpr double kAdCellBandHeight = 56;
constexpr double kAdCellInset = 6;
}  // namespace

ZVNativeAdCollectionViewCell::ZVNativeAdCollectionViewCell(const platform::ui::Rect& frame)
    : platform::ui::CollectionViewCell(frame) {
  using platform::ui::Color;
  contentView()->setBackgroundColor(Color::whiteColor());
  contentView()->setClipsToBounds(true);
  auto image = std::make_shared<platform::ui::ImageView>();
  image->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  image->setClipsToBounds(true);
  image->setBackgroundColor(Color::withWhite(0.9));
  auto text = std::make_shared<platform::ui::Label>();
  text->setFont(platform::ui::Font::named("HelveticaNeue-Light", 12));
  text->setNumberOfLines(2);
  auto callToAction = std::make_shared<platform::ui::Label>();
  callToAction->setFont(platform::ui::Font::named("HelveticaNeue-Bold", 12));
  callToAction->setTextColor(Color::whiteColor());
  callToAction->setTextAlignment(platform::ui::TextAlignment::Center);
  callToAction->setBackgroundColor(Color::rgba255(88, 180, 83));
  callToAction->layer().setCornerRadius(3);
  callToAction->setClipsToBounds(true);
  for (const platform::ui::ViewPtr& view :
       {platform::ui::ViewPtr(image), platform::ui::ViewPtr(text),
        platform::ui::ViewPtr(callToAction)}) {
    contentView()->addSubview(view);
  }
  // The members are weak, so the views outlive this constructor only because the content view took
  // them above.
  imageView_ = image;
  textLabel_ = text;
  callToActionLabel_ = callToAction;
}

void ZVNativeAdCollectionViewCell::layoutSubviews() {
  platform::ui::CollectionViewCell::layoutSubviews();
  const platform::ui::Rect bounds = contentView()->bounds();
  // A cell shorter than the band gives it the whole height, which makes the picture's height 0
  // instead of negative.
  const double band = std::min(kAdCellBandHeight, bounds.size.height);
  const double bandY = bounds.size.height - band;
  if (auto image = imageView()) image->setFrame({0, 0, bounds.size.width, bandY});
  const double inner = bounds.size.width - 2 * kAdCellInset;
  if (auto text = textLabel()) text->setFrame({kAdCellInset, bandY + 2, inner, band / 2});
  if (auto callToAction = callToActionLabel()) {
    // In a cell 150 high the band starts at 94: the text takes 96 to 124 and this label 124 to
    // 148, which leaves 2 points below it.
    callToAction->setFrame({kAdCellInset, bandY + band / 2 + 2, inner, band / 2 - 2 * 2});
  }
}
