/*
 * Draws a still image or steps through a sequence on a repeating timer of the main run loop. The
 * timer's existence is the animating state: while it is set, displayedImage picks from the frames,
 * otherwise the highlighted or plain image. Each tick moves the frame index and asks for a redraw,
 * and drawRect then draws whatever displayedImage returns.
 */
#include "platform/ui/ImageView.h"

#include "platform/dispatch/RunLoop.h"

namespace platform::ui {

ImageView::ImageView() : ImageView(Rect()) {}

ImageView::ImageView(const Rect& frame) : View(frame) {
  setUserInteractionEnabled(false);
  setOpaque(false);
}

ImageView::ImageView(ImagePtr image) : ImageView(Rect()) {
  // The size is read before the next line moves the image away.
  if (image) setFrame(Rect(Point{}, image->size()));
  image_ = std::move(image);
}

ImageView::~ImageView() {
  if (timer_) timer_->invalidate();
}

void ImageView::setImage(ImagePtr image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

const std::vector<ImagePtr>& ImageView::frames() const {
  if (!animationImages_.empty()) return animationImages_;
  static const std::vector<ImagePtr> none;
  return image_ ? image_->images() : none;
}

void ImageView::startAnimating() {
  const auto& list = frames();
  if (list.empty() || timer_) return;
  // A set duration wins, then the animated image's own, then 30 frames a second: 15 images without
  // a duration take 0.5 seconds.
  double duration = animationDuration_ > 0 ? animationDuration_
                    : (animationImages_.empty() && image_ && image_->duration() > 0)
                        ? image_->duration()
                        : list.size() / 30.0;
  frame_ = 0;
  shown_ = 0;
  // A weak reference keeps the timer from holding the view alive; a tick after the view is gone
  // ends the timer.
  std::weak_ptr<View> weak = weak_from_this();
  timer_ = RunLoop::main().scheduleTimer(duration / list.size(), true, [weak](Timer& t) {
    auto self = std::static_pointer_cast<ImageView>(weak.lock());
    if (!self) return t.invalidate();
    std::size_t count = self->frames().size();
    if (count == 0) return self->stopAnimating();
    self->frame_ = (self->frame_ + 1) % count;
    // A play counts when the index wraps to 0. A repeat count of zero or less loops until stopped.
    if (self->frame_ == 0 && self->repeatCount_ > 0 && ++self->shown_ >= self->repeatCount_) {
      self->stopAnimating();
    }
    self->setNeedsDisplay();
  });
}

void ImageView::stopAnimating() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  frame_ = 0;
  setNeedsDisplay();
}

ImagePtr ImageView::displayedImage() const {
  if (timer_) {
    const auto& list = frames();
    // The images may have been replaced by a shorter list since the last tick.
    if (frame_ < list.size()) return list[frame_];
  }
  if (highlighted_ && highlightedImage_) return highlightedImage_;
  return image_;
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

Size ImageView::intrinsicContentSize() const { return image_ ? image_->size() : Size{-1, -1}; }

void ImageView::drawRect(graphics::Context& ctx, const Rect&) {
  ImagePtr image = displayedImage();
  if (!image || image->bitmap().empty()) return;
  Rect target = contentRect(contentMode(), image->size(), bounds());
  if (image->renderingMode() == Image::RenderingMode::AlwaysTemplate) {
    // Template images take the tint colour through their alpha.
    ctx.saveState();
    ctx.clipToRect(target);
    ctx.drawImage(templateBitmap(*image, tintColor()), target);
    ctx.restoreState();
    return;
  }
  ctx.drawImage(image->bitmap(), target);
}

}  // namespace platform::ui
