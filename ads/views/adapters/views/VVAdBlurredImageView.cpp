/*
 * Lays a picture between two mirrored strips of its blurred copy and refreshes them when the
 * picture, the blurred copy or the size changes. The setters pass through updateView, which places
 * the three views at once and then starts a cut; the cut scales and crops on the slice queue and
 * answers on the main thread. There the answer is applied only if the blurred copy is still the
 * one it was cut from. View state stays on the main thread, and the mutex guards only the
 * replaceable queue.
 */
#include "ads/views/adapters/views/VVAdBlurredImageView.h"

#include <cmath>
#include <mutex>

#include "platform/media/PictureScaling.h"

using platform::ui::ContentMode;
using platform::ui::ImageView;
using platform::ui::Rect;

namespace {

std::mutex& sliceQueueMutex() {
  static std::mutex mutex;
  return mutex;
}

platform::QueuePtr& sliceQueueOverride() {
  static platform::QueuePtr queue;
  return queue;
}

platform::QueuePtr sliceQueue() {
  // One lock covers both the check and the copy, so the override cannot change in between.
  std::lock_guard lock(sliceQueueMutex());
  return sliceQueueOverride() ? sliceQueueOverride() : platform::DispatchQueue::global();
}

void answerOnMain(std::function<void(VVAdBlurredImageView::Strips)> block,
                  VVAdBlurredImageView::Strips strips) {
  // On the main thread the block runs at once, so a caller may get its answer before sliceImage
  // returns.
  if (platform::DispatchQueue::main()->isCurrent()) return block(std::move(strips));
  platform::DispatchQueue::main()->async(
      [block = std::move(block), strips = std::move(strips)] { block(strips); });
}

// Rows [top, top + height) of the picture turned upside down; empty when there are none.
platform::ui::ImagePtr flippedStrip(const platform::graphics::Bitmap& picture, int top,
                                    int height) {
  // An empty picture rather than null keeps the result at two strips, which the receiver checks
  // for.
  if (height <= 0) return platform::ui::Image::withBitmap(platform::graphics::Bitmap());
  auto strip = picture.cropped(Rect(0, top, picture.width(), height));
  if (!strip.ok()) return platform::ui::Image::withBitmap(platform::graphics::Bitmap());
  return platform::ui::Image::withBitmap(strip->flippedVertically());
}

}  // namespace

void VVAdBlurredImageView::setSliceQueue(platform::QueuePtr queue) {
  std::lock_guard lock(sliceQueueMutex());
  sliceQueueOverride() = std::move(queue);
}

std::shared_ptr<VVAdBlurredImageView> VVAdBlurredImageView::make(ImagePtr image,
                                                                 ImagePtr blurredImage) {
  auto view = std::make_shared<VVAdBlurredImageView>(Token{});
  // The picture views do not exist yet, so these two setters only store their values; layout and
  // cutting wait for a real change of picture, frame or bounds.
  view->setImage(image);
  view->setBlurredImage(blurredImage);
  view->setupViewsWithImage(image, blurredImage);
  return view;
}

void VVAdBlurredImageView::setupViewsWithImage(ImagePtr image, ImagePtr blurredImage) {
  for (auto* subview : {&topBlurredView_, &imageView_, &bottomBlurredView_}) {
    if (*subview) (*subview)->removeFromSuperview();
    subview->reset();
  }
  auto top = std::make_shared<ImageView>(blurredImage);
  top->setContentMode(ContentMode::ScaleToFill);
  auto middle = std::make_shared<ImageView>(image);
  middle->setContentMode(ContentMode::ScaleAspectFill);
  auto bottom = std::make_shared<ImageView>(blurredImage);
  bottom->setContentMode(ContentMode::ScaleToFill);
  addSubview(top);
  addSubview(middle);
  addSubview(bottom);
  topBlurredView_ = top;
  imageView_ = middle;
  bottomBlurredView_ = bottom;
}

void VVAdBlurredImageView::setImage(ImagePtr image) {
  // Pictures are compared by pointer, so an equal picture in another object counts as a change.
  // The comparison must come before the move.
  const bool changed = image != image_;
  image_ = std::move(image);
  updateView(changed);
}

void VVAdBlurredImageView::setBlurredImage(ImagePtr blurredImage) {
  const bool changed = blurredImage != blurredImage_;
  blurredImage_ = std::move(blurredImage);
  updateView(changed);
}

void VVAdBlurredImageView::setFrame(const Rect& frame) {
  // Compared before the base class stores the new frame. An empty frame is stored too, but the
  // pictures keep their last layout.
  const bool changed = frame != View::frame() && !frame.isEmpty();
  View::setFrame(frame);
  updateView(changed);
}

void VVAdBlurredImageView::setBounds(const Rect& bounds) {
  const bool changed = bounds != View::bounds() && !bounds.isEmpty();
  View::setBounds(bounds);
  updateView(changed);
}

VVAspectRatioInfo VVAdBlurredImageView::infoForRequestedSize(platform::ui::Size size) const {
  VVAspectRatioInfo info;
  const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
  info.requestedSize = {w, h};
  const platform::ui::Size picture = image_ ? image_->size() : platform::ui::Size{};
  const float ratio = static_cast<float>(picture.height) / static_cast<float>(picture.width);
  // Without a picture the ratio is 0 / 0, which is NaN, and only the requested size is filled in.
  if (std::isnan(ratio)) return info;
  info.imageSize = {std::floor(w), std::floor(w * ratio)};
  // A 600 x 300 picture in a 300 x 250 view becomes 300 x 150 and leaves strips of (250 - 150) / 2
  // = 50. In a 100 x 40 view it is 100 x 50, and the strips come out at -5.
  const float strip = std::floor(std::floor((h - info.imageSize.height) / 2));
  info.blurredSize = {std::floor(w), strip};
  info.blurredRatio = {info.blurredSize.width / w, info.blurredSize.height / h};
  return info;
}

void VVAdBlurredImageView::updateView(bool changed) {
  if (!changed || !topBlurredView_) return;
  const VVAspectRatioInfo info = infoForRequestedSize(bounds().size);
  const Rect top(0, 0, info.blurredSize.width, info.blurredSize.height);
  topBlurredView_->setFrame(top);
  // The middle view starts 2 points over the upper strip and is 4 taller than the picture, which
  // hides the seam. With strips of 50 and a picture height of 150 it runs from 48 to 202, and the
  // lower strip starts at 202.
  imageView_->setFrame(
      Rect(0, top.maxY() - 2, info.imageSize.width, info.imageSize.height + 4));
  Rect bottom = top;
  bottom.origin.y += info.blurredSize.height + imageView_->frame().height() - 2;
  bottomBlurredView_->setFrame(bottom);
  updateBlurredImage();
}

void VVAdBlurredImageView::updateBlurredImage() {
  const VVAspectRatioInfo info = infoForRequestedSize(bounds().size);
  // The strong reference keeps the view alive until the cut answers, so the view must be owned by
  // a shared_ptr.
  auto self = std::static_pointer_cast<VVAdBlurredImageView>(shared_from_this());
  const ImagePtr cutFrom = blurredImage_;
  sliceImage(cutFrom, info, [self, cutFrom](Strips strips) {
    // A cut of a blurred picture the view no longer holds would stand around the new picture.
    if (!strips || strips->size() != 2 || self->blurredImage_ != cutFrom) return;
    // Reads the picture held now, not the one held when the cut began, so a newer picture is never
    // replaced by an older one.
    self->imageView_->setImage(self->image_);
    self->topBlurredView_->setImage(strips->front());
    self->bottomBlurredView_->setImage(strips->back());
    if (auto d = self->delegate()) d->blurredImageViewDidLoad(*self);
  });
}

void VVAdBlurredImageView::sliceImage(ImagePtr image, VVAspectRatioInfo info,
                                      std::function<void(Strips)> block) {
  if (!image || info.requestedSize == VVAdCGSize{}) return answerOnMain(std::move(block), std::nullopt);
  // The task holds its own picture and layout and touches no view, so it can run off the main
  // thread.
  sliceQueue()->async([image, info, block = std::move(block)]() mutable {
    const auto& picture = image->bitmap();
    const int width = static_cast<int>(info.blurredSize.width);
    if (picture.empty() || width <= 0) return answerOnMain(std::move(block), std::nullopt);
    const double scale = static_cast<double>(width) / picture.width();
    // A very flat picture could round to 0 rows, hence the minimum of 1.
    const int height = std::max(1, static_cast<int>(std::lround(picture.height() * scale)));
    auto scaled = platform::media::lanczosScaled(picture, width, height);
    if (!scaled.ok()) return answerOnMain(std::move(block), std::nullopt);
    const int strip = static_cast<int>(info.blurredSize.height);
    std::vector<ImagePtr> strips;
    strips.reserve(2);
    // With a scaled height of 150 and strips of 50, the upper strip takes rows 0 to 49 and the
    // lower one rows 100 to 149.
    strips.push_back(flippedStrip(*scaled, 0, strip));
    strips.push_back(flippedStrip(*scaled, height - strip, strip));
    answerOnMain(std::move(block), std::move(strips));
  });
}

Rect VVAdBlurredImageView::convertRectToCoreImageCoordinates(const Rect& rect,
                                                             const platform::ui::View& view) {
  // In a view 250 high, a rectangle at y 10 with height 50 moves to 250 - 10 - 50 = 190.
  // Converting twice gives the original back.
  return Rect(rect.x(), view.bounds().height() - rect.y() - rect.height(), rect.width(),
              rect.height());
}
