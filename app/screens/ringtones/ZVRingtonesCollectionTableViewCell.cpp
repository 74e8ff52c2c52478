/*
 * Builds and lays out a collection row: the constructor creates the view tree once and
 * layoutSubviews places it from the current content size. The labels are children of the blurred
 * strip, so their frames are relative to it and not to the row.
 */
#include "app/screens/ringtones/ZVRingtonesCollectionTableViewCell.h"

using platform::ui::Color;
using platform::ui::Font;
using platform::ui::Rect;

ZVRingtonesCollectionTableViewCell::ZVRingtonesCollectionTableViewCell(std::string reuseIdentifier)
    : TableViewCell(Style::Default, std::move(reuseIdentifier)) {
  setFrame(Rect(0, 0, 320, kRowHeight));
  setSelectionStyle(SelectionStyle::None);
  icon_ = std::make_shared<platform::ui::ImageView>();
  icon_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  // Aspect fill can scale an image past the view's edges; clipping keeps it inside.
  icon_->setClipsToBounds(true);
  icon_->setBackgroundColor(Color::rgba255(60, 30, 80));
  contentView()->addSubview(icon_);
  titles_ = std::make_shared<ZVBlurView>();
  titles_->setBlurRadius(10);
  titles_->setBlurTintColor(Color::withWhite(1, 0.6));
  contentView()->addSubview(titles_);
  artistLabel_ = std::make_shared<platform::ui::Label>();
  artistLabel_->setFont(Font::named("HelveticaNeue-Medium", 16));
  titles_->addSubview(artistLabel_);
  nameLabel_ = std::make_shared<platform::ui::Label>();
  nameLabel_->setFont(Font::named("HelveticaNeue", 13));
  nameLabel_->setTextColor(Color::darkGrayColor());
  titles_->addSubview(nameLabel_);
}

void ZVRingtonesCollectionTableViewCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const auto size = contentView()->bounds().size;
  // Leaves the last point of the row uncovered. At a height of 120 the icon ends at 119 and the
  // strip runs from 71 to 119.
  icon_->setFrame(Rect(0, 0, size.width, size.height - 1));
  titles_->setFrame(Rect(0, size.height - 49, size.width, 48));
  artistLabel_->setFrame(Rect(12, 4, size.width - 24, 22));
  nameLabel_->setFrame(Rect(12, 25, size.width - 24, 18));
}
