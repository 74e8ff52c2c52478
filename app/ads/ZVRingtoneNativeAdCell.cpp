/*
 * Shows a native ad as a ringtone row. The picture and the three labels are made by their
 * accessors on first use, so the renderer and the layout can ask in either order and get the same
 * view. The layout calls all four accessors, so every view exists after the first pass. Frames are
 * worked out from the content view's size, except that of the derived cell's arrow, which is
 * fixed.
 */
#include "app/ads/ZVRingtoneNativeAdCell.h"

#include "platform/ui/Image.h"

namespace {

using platform::ui::Color;
using platform::ui::Rect;

// How far the content view's bottom margin stands from its bottom edge.
constexpr double kBottomLayoutMargin = 8;

}  // namespace

ZVRingtoneNativeAdCell::ZVRingtoneNativeAdCell(std::string reuseIdentifier)
    : platform::ui::TableViewCell(Style::Default, std::move(reuseIdentifier)) {
  setSelectionStyle(SelectionStyle::None);
  greyLine_ = std::make_shared<platform::ui::View>();
  greyLine_->setBackgroundColor(Color::rgba255(200, 199, 204));
  greyLine_->setOpaque(true);
  contentView()->addSubview(greyLine_);
}

// Asks for a new layout because a view made after the last pass has no frame of its own yet.
void ZVRingtoneNativeAdCell::place(const platform::ui::ViewPtr& view) {
  contentView()->addSubview(view);
  setNeedsLayout();
}

// The returned reference is to the member itself, so it is valid as long as the cell is, and later
// calls neither make nor add a second view.
const std::shared_ptr<platform::ui::ImageView>& ZVRingtoneNativeAdCell::mainImageView() {
  if (!mainImageView_) {
    mainImageView_ = std::make_shared<platform::ui::ImageView>();
    place(mainImageView_);
  }
  return mainImageView_;
}

const std::shared_ptr<platform::ui::Label>& ZVRingtoneNativeAdCell::mainTitleLabel() {
  if (!mainTitleLabel_) {
    mainTitleLabel_ = std::make_shared<platform::ui::Label>();
    mainTitleLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Bold", 14));
    place(mainTitleLabel_);
  }
  return mainTitleLabel_;
}

const std::shared_ptr<platform::ui::Label>& ZVRingtoneNativeAdCell::adTextLabel() {
  if (!adTextLabel_) {
    adTextLabel_ = std::make_shared<platform::ui::Label>();
    adTextLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Light", 12));
    adTextLabel_->setNumberOfLines(4);
    place(adTextLabel_);
  }
  return adTextLabel_;
}

const std::shared_ptr<platform::ui::Label>& ZVRingtoneNativeAdCell::ctaLabel() {
  if (!ctaLabel_) {
    ctaLabel_ = std::make_shared<platform::ui::Label>();
    ctaLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Light", 12));
    ctaLabel_->setTextColor(Color::whiteColor());
    ctaLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
    ctaLabel_->setBackgroundColor(Color::rgba255(88, 180, 83));
    ctaLabel_->setOpaque(true);
    ctaLabel_->layer().setCornerRadius(3);
    ctaLabel_->setClipsToBounds(true);
    place(ctaLabel_);
  }
  return ctaLabel_;
}

void ZVRingtoneNativeAdCell::layoutSubviews() {
  platform::ui::TableViewCell::layoutSubviews();
  // Read after the base class has done its layout, so that the frames below start from the bounds
  // it leaves.
  const Rect bounds = contentView()->bounds();
  const double width = bounds.size.width;
  // The picture and the call to action are both centred on this height. At a row height of 90 it
  // is 45, so the picture runs from 12.5 to 77.5 and the call to action from 30 to 60.
  const double midY = bounds.size.height / 2;
  // The picture at the leading edge, centred; the call to action at the trailing edge, centred.
  const Rect image{kMargin, midY - kImageSide / 2, kImageSide, kImageSide};
  mainImageView()->setFrame(image);
  const double ctaX = width - kMargin - kCallToActionWidth;
  ctaLabel()->setFrame(
      Rect{ctaX, midY - kCallToActionHeight / 2, kCallToActionWidth, kCallToActionHeight});
  // The texts between them, 5 points short of the call to action.
  const double textX = image.maxX() + kMargin;
  // This comes to the content width less 195. At a width of 320 the call to action starts at 225
  // and the texts at 95, which leaves them 125.
  const double textWidth = ctaX - 5 - textX;
  // Taken from the label's font, so a change of that font also moves the ad text below it.
  const double titleHeight = mainTitleLabel()->font().lineHeight();
  mainTitleLabel()->setFrame(Rect{textX, image.y(), textWidth, titleHeight});
  adTextLabel()->setFrame(Rect{textX, image.y() + titleHeight + 2.5, textWidth, kTextHeight});
  // The line ends 5 points below the bottom margin.
  const double lineBottom = bounds.size.height - kBottomLayoutMargin + 5;
  // At a height of 100 the line covers 96 to 97, which is 3 points above the bottom edge.
  greyLine_->setFrame(Rect{kMargin, lineBottom - 1, width - 2 * kMargin, 1});
}

ZVNAMyRingtoneCell::ZVNAMyRingtoneCell(std::string reuseIdentifier)
    : ZVRingtoneNativeAdCell(std::move(reuseIdentifier)) {
  arrow_ = std::make_shared<platform::ui::ImageView>(platform::ui::Image::named("cellArrow"));
  // Set once here and not touched by layoutSubviews, so the arrow does not follow the row's size.
  arrow_->setFrame(Rect{260, 30, 40, 27});
  contentView()->addSubview(arrow_);
}
