/*
 * Builds a grid tile once in the constructor and places its parts by hand from the tile's width
 * whenever it is laid out.
 */
#include "app/screens/ringtones/ZVSimilarCollectionViewCell.h"

#include "app/screens/ringtones/RingtoneStyle.h"

using platform::ui::Color;
using platform::ui::Font;
using platform::ui::Rect;

ZVSimilarCollectionViewCell::ZVSimilarCollectionViewCell() {
  setBackgroundColor(Color::whiteColor());
  cover_ = std::make_shared<platform::ui::ImageView>();
  cover_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  // Aspect fill lets a cover that is not square overflow its frame; clipping cuts off the excess.
  cover_->setClipsToBounds(true);
  contentView()->addSubview(cover_);
  ball_ = std::make_shared<platform::ui::ImageView>(ringtone_style::image("ic_judas"));
  cover_->addSubview(ball_);
  title_ = std::make_shared<platform::ui::Label>();
  title_->setFont(Font::named("HelveticaNeue-Medium", 14));
  title_->setTextAlignment(platform::ui::TextAlignment::Center);
  contentView()->addSubview(title_);
  artist_ = std::make_shared<platform::ui::Label>();
  artist_->setFont(Font::named("HelveticaNeue", 12));
  artist_->setTextColor(Color::grayColor());
  artist_->setTextAlignment(platform::ui::TextAlignment::Center);
  contentView()->addSubview(artist_);
}

// A square cover with 8 points around it, then the two text lines.
void ZVSimilarCollectionViewCell::layoutSubviews() {
  const auto size = bounds().size;
  contentView()->setFrame(bounds());
  // For a tile 150 wide the side is 134, the title spans 146 to 164 and the artist 165 to 181, so
  // a tile must be at least 31 taller than wide.
  const double side = size.width - 16;
  cover_->setFrame(Rect(8, 8, side, side));
  // The ball is a subview of the cover, so its centre leaves out the 8-point margin.
  ball_->setCenter({side / 2, side / 2});
  title_->setFrame(Rect(8, side + 12, side, 18));
  artist_->setFrame(Rect(8, side + 31, side, 16));
}
