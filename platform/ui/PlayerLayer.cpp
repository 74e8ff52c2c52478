/*
 * Shows a still picture for the player's current item. Drawing drives the loading: drawInContext
 * starts loadFrame when it meets a ready item it has not tried, a global queue decodes, and the
 * main queue stores the picture and asks for another draw. frameItem_ records which item frame_
 * belongs to.
 */
#include "platform/ui/PlayerLayer.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Player.h"
#include "platform/media/VideoFrameReader.h"

namespace platform::ui {

namespace {

// The first frame of the asset's first video track as an image; null when there is none.
ImagePtr firstFrame(const media::Asset& asset) {
  auto tracks = asset.tracksWithMediaType(platform::media::MediaType::Video);
  if (tracks.empty()) return nullptr;
  auto reader = platform::media::VideoFrameReader::create(tracks[0], {});
  if (!reader) return nullptr;
  auto frame = reader.value()->nextFrame();
  if (!frame || !frame.value()) return nullptr;
  const auto& buffer = *frame.value()->buffer;
  platform::graphics::Bitmap bitmap(buffer.width(), buffer.height());
  for (int y = 0; y < buffer.height(); ++y) {
    for (int x = 0; x < buffer.width(); ++x) {
      const std::uint8_t* bgra = buffer.pixel(x, y);
      // The buffer's bytes run blue, green, red, so they are swapped, and alpha is forced to
      // opaque.
      bitmap.setPixel(x, y, {bgra[2], bgra[1], bgra[0], 255});
    }
  }
  return Image::withBitmap(std::move(bitmap));
}

}  // namespace

void PlayerLayer::setPlayer(std::shared_ptr<platform::media::Player> player) {
  player_ = std::move(player);
  setNeedsDisplay();
}

void PlayerLayer::loadFrame(const std::shared_ptr<platform::media::PlayerItem>& item) {
  // Marked before decoding starts, so redraws in the meantime do not start it again.
  frameItem_ = item.get();
  frame_ = nullptr;
  std::weak_ptr<Layer> weak = weak_from_this();
  auto asset = item->asset();
  platform::DispatchQueue::global()->async([weak, asset, item = item.get()] {
    auto image = firstFrame(*asset);
    platform::DispatchQueue::main()->async([weak, image, item] {
      auto self = std::static_pointer_cast<PlayerLayer>(weak.lock());
      // Drops a result whose layer is gone or has since moved on to another item; the pointer is
      // only compared.
      if (!self || self->frameItem_ != item) return;
      self->frame_ = image;
      self->setNeedsDisplay();
    });
  });
}

void PlayerLayer::drawInContext(platform::graphics::Context& ctx) {
  auto item = player_ ? player_->currentItem() : nullptr;
  if (item && item->status() == platform::media::PlayerItemStatus::ReadyToPlay &&
      frameItem_ != item.get()) {
    loadFrame(item);
  }
  if (!frame_ || item.get() != frameItem_) return;
  const Rect b = bounds();
  const Size size = frame_->size();
  if (size.width <= 0 || size.height <= 0) return;
  const double sx = b.size.width / size.width, sy = b.size.height / size.height;
  // A 200 x 100 picture in 100 x 100 bounds has ratios 0.5 and 1. Aspect fill takes 1 and clips 50
  // off each side; otherwise 0.5 gives 100 x 50, placed 25 down.
  const double scale =
      videoGravity_ == kVideoGravityResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
  const double w = size.width * scale, h = size.height * scale;
  ctx.saveState();
  ctx.clipToRect(b);
  ctx.drawImage(frame_->bitmap(), Rect(b.origin.x + (b.size.width - w) / 2,
                                                     b.origin.y + (b.size.height - h) / 2, w, h));
  ctx.restoreState();
}

}  // namespace platform::ui
