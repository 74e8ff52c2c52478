#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/Asset.h"

namespace platform::media {

// A picture in memory: 32-bit BGRA, rows of bytesPerRow bytes, top row first.
class PixelBuffer {
 public:
  // The bytes carry some slack past the last row: vectorised converters may touch it.
  PixelBuffer(int width, int height)
      : width_(width), height_(height), bytes_(static_cast<size_t>(width) * height * 4 + kSlack) {}

  int width() const { return width_; }
  int height() const { return height_; }
  int bytesPerRow() const { return width_ * 4; }
  std::uint8_t* baseAddress() { return bytes_.data(); }
  const std::uint8_t* baseAddress() const { return bytes_.data(); }
  std::uint8_t* pixel(int x, int y) {
    return bytes_.data() + static_cast<size_t>(y) * bytesPerRow() + x * 4;
  }
  const std::uint8_t* pixel(int x, int y) const {
    return bytes_.data() + static_cast<size_t>(y) * bytesPerRow() + x * 4;
  }

 private:
  static constexpr size_t kSlack = 256;
  int width_;
  int height_;
  std::vector<std::uint8_t> bytes_;
};

// Hands out pixel buffers of one size and takes them back for reuse when their last holder lets
// go. Thread-safe; buffers may outlive the pool.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  static std::shared_ptr<PixelBufferPool> make(PixelSize size, std::size_t maxIdle = 4);
  std::shared_ptr<PixelBuffer> createPixelBuffer();
  PixelSize size() const { return size_; }

 private:
  PixelBufferPool(PixelSize size, std::size_t maxIdle) : size_(size), maxIdle_(maxIdle) {}
  void giveBack(PixelBuffer* buffer);
  PixelSize size_;
  std::size_t maxIdle_;
  // Guards idle_.
  std::mutex mutex_;
  std::vector<std::unique_ptr<PixelBuffer>> idle_;
};

}  // namespace platform::media
