/*
 * Adds to the plain ringtone row a mark for the user's own ringtones and shortens the texts to
 * make room for it.
 */
#include "app/screens/ringtones/ZVSearchedRingtoneCell.h"

#include <algorithm>

#include "app/screens/ringtones/RingtoneStyle.h"

ZVSearchedRingtoneCell::ZVSearchedRingtoneCell(std::string reuseIdentifier)
    : ZVRingtoneCell(std::move(reuseIdentifier)) {
  status_ = std::make_shared<platform::ui::ImageView>(platform::ui::Rect(0, 0, 22, 22));
  contentView()->addSubview(status_);
}

void ZVSearchedRingtoneCell::fillRingtone(const ZVZorvikRingtonePtr& ringtone) {
  ZVRingtoneCell::fillRingtone(ringtone);
  // Set on each fill, so a reused cell drops the previous ringtone's mark.
  status_->setImage(ringtone_style::image(ringtone && ringtone->isUserRingtone() ? "check" : ""));
}

void ZVSearchedRingtoneCell::layoutSubviews() {
  ZVRingtoneCell::layoutSubviews();
  // The mark sits left of the right-hand buttons; the texts end before it.
  const auto content = contentView()->bounds();
  // The offsets add up to 88: in a 320 point row the centre is at 232.
  const double centerX = content.size.width - 8 - 6 - 55 - 8 - 11;
  status_->setCenter({centerX, content.size.height / 2});
  for (const auto& label : {songName(), artistName()}) {
    auto frame = label->frame();
    // Stops 17 points before the centre, at 215 in that row.
    frame.size.width = std::max(0.0, centerX - 11 - 6 - frame.origin.x);
    label->setFrame(frame);
  }
}
