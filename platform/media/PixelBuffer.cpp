/*
 * Recycles pixel buffers of one size: the deleter of a handed-out pointer puts the buffer back on
 * the idle list, or frees it once the pool is gone.
 */
#include "platform/media/PixelBuffer.h"

namespace platform::media {

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(PixelSize size, std::size_t maxIdle) {
  return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(size, maxIdle));
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      // A reused buffer still holds the pixels of its last use.
      buffer = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<PixelBuffer>(size_.width, size_.height);
  std::weak_ptr<PixelBufferPool> pool = weak_from_this();
  return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* b) {
    if (auto owner = pool.lock()) {
      owner->giveBack(b);
    } else {
      delete b;
    }
  });
}

void PixelBufferPool::giveBack(PixelBuffer* buffer) {
  std::unique_ptr<PixelBuffer> owned(buffer);
  std::lock_guard lock(mutex_);
  // With maxIdle_ buffers already waiting, owned frees this one after the lock is released.
  if (idle_.size() < maxIdle_) idle_.push_back(std::move(owned));
}

}  // namespace platform::media
