/*
 * Draws one shutter of the trim control, passes touches on its handle to the delegate, and builds
 * the time bubble. The blind's frame carries the trim position: whoever moves it calls setFrame(),
 * which puts the handle and the edge line back on the side facing the range. Touches outside the
 * handle are not reported, so taps on the shade are left to recognisers attached to it.
 */
#include "app/editor/screen/ZVTrimBlind.h"

#include "app/editor/screen/EditorImages.h"
#include "platform/ui/Label.h"

using platform::ui::Color;
using platform::ui::ImageView;
using platform::ui::Rect;
using platform::ui::Touch;
using platform::ui::View;

ZVTrimBlind::ZVTrimBlind(const Rect& frame, const std::string& recourceBundle, int type)
    : View(frame), type_(type) {
  setBackgroundColor(std::nullopt);
  shade_ = std::make_shared<View>(Rect(0, frame.y(), frame.width(), frame.height()));
  shade_->layer().setOpacity(0.3);
  shade_->setBackgroundColor(Color::grayColor());
  line_ = std::make_shared<View>(Rect(0, 0, 0.5, frame.height()));
  line_->setBackgroundColor(Color::blackColor());
  thumb_ = std::make_shared<ImageView>(
      editorImage(recourceBundle, type == kRight ? "semicircleRight" : "semicircleLeft"));
  Rect handle = thumb_->frame();
  // Centres the handle vertically: a 20-point handle in a 100-point blind starts at 50 - 10 = 40.
  handle.origin.y = frame.height() * 0.5 - handle.height() * 0.5;
  thumb_->setFrame(handle);
  thumb_->setUserInteractionEnabled(true);
  addSubview(shade_);
  addSubview(thumb_);
  addSubview(line_);
  // Lays everything out now that the subviews exist; the base constructor cannot reach this
  // class's override.
  setFrame(frame);
}

void ZVTrimBlind::setFrame(const Rect& frame) {
  View::setFrame(frame);
  if (!shade_) return;
  shade_->setFrame(Rect(0, frame.y(), frame.width(), frame.height()));
  Rect handle = thumb_->frame();
  Rect line = line_->frame();
  if (type_ != kLeft) {
    handle.origin.x = 0;
    line.origin.x = 0;
  } else {
    // In a left blind 50 points wide, a 12-point handle goes to x = 38, flush with the range.
    handle.origin.x = frame.width() - handle.width();
    line.origin.x = frame.width() - line.width();
  }
  thumb_->setFrame(handle);
  line_->setFrame(line);
}

bool ZVTrimBlind::onHandle(const std::vector<Touch>& touches) const {
  if (touches.empty()) return false;
  auto local = thumb_->convertPointFrom(touches.front().location, nullptr);
  return thumb_->pointInside(local);
}

void ZVTrimBlind::touchesBegan(const std::vector<Touch>& touches) {
  if (delegate_ && onHandle(touches)) delegate_->receiveTouch(*this);
}

void ZVTrimBlind::touchesEnded(const std::vector<Touch>& touches) {
  if (delegate_ && onHandle(touches)) delegate_->touchesEnded(*this);
}

ZVTrimPopover::ZVTrimPopover(const Rect& frame, const std::string& resourceBundle)
    : View(frame), background_(editorImage(resourceBundle, "Popover")) {
  timeLabel_ = std::make_shared<platform::ui::Label>(Rect(0, 6.0, 40.0, 10.0));
  timeLabel_->setFont(platform::ui::Font::boldSystemFont(10.0));
  timeLabel_->setBackgroundColor(Color::clearColor());
  timeLabel_->setTextColor(Color::whiteColor());
  timeLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  addSubview(timeLabel_);
  setBackgroundColor(std::nullopt);
  // Invisible until the trim control's updatePopoverPosition() sets the alpha to 1.
  setAlpha(0);
}

void ZVTrimPopover::drawRect(platform::graphics::Context& ctx, const Rect&) {
  // The bubble picture, repeated as a pattern.
  if (!background_) return;
  auto size = background_->size();
  // The loops below step by this size, so with a zero they would never finish.
  if (size.width <= 0 || size.height <= 0) return;
  for (double y = 0; y < bounds().height(); y += size.height)
    for (double x = 0; x < bounds().width(); x += size.width)
      ctx.drawImage(background_->bitmap(), Rect(x, y, size.width, size.height));
}
