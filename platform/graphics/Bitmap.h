#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

namespace platform::graphics {

// One pixel: 8-bit red, green, blue, alpha in that byte order.
struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
  static Pixel from(const Color& c) { return {c.r8(), c.g8(), c.b8(), c.a8()}; }
  Color color() const { return {r / 255.0, g / 255.0, b / 255.0, a / 255.0}; }
};

// Error domain of the graphics layer (decoding, encoding, bad arguments).
inline constexpr const char* kGraphicsErrorDomain = "ZorvikGraphicsErrorDomain";
enum GraphicsErrorCode : std::int64_t {
  kGraphicsErrorCorruptImage = 1,
  kGraphicsErrorUnsupportedFormat = 2,
  kGraphicsErrorTooLarge = 3,
  kGraphicsErrorBadArgument = 4,
  kGraphicsErrorEncodeFailed = 5,
};
platform::Error graphicsError(GraphicsErrorCode code, std::string description);

// Allocates like std::allocator but leaves value-less elements uninitialised, so a vector can be
// sized for bytes that are about to be overwritten without zeroing them first.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};

// A picture in memory: width x height pixels of RGBA8 with STRAIGHT (not premultiplied) alpha,
// rows top to bottom, no padding (stride = width * 4). A value type: copies copy the pixels.
class Bitmap {
 public:
  // Whether a bitmap of this size may be made to draw into: both sides at least one pixel, and at
  // most Limits::current().pictures.bitmapPixels in all.
  static bool isAllowedSize(int width, int height);

  Bitmap() = default;
  // Transparent black, or filled with a colour. Negative sizes count as 0.
  Bitmap(int width, int height, Pixel fill = {});
  // Pixels left uninitialised, for a decoder that writes every byte before the picture is used.
  static Bitmap forOverwrite(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }
  std::uint8_t* data() { return pixels_.data(); }
  const std::uint8_t* data() const { return pixels_.data(); }
  std::size_t byteCount() const { return pixels_.size(); }

  // Unchecked access; x and y must be inside.
  Pixel pixel(int x, int y) const {
    const std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  void setPixel(int x, int y, Pixel px) {
    std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
    p[0] = px.r, p[1] = px.g, p[2] = px.b, p[3] = px.a;
  }
  void fill(Pixel px);
  // Whether every pixel has alpha 255.
  bool isOpaque() const;

  // The pixels inside a rectangle (rounded outwards, clipped to the picture); an error when
  // nothing of the rectangle lies inside.
  Result<Bitmap> cropped(const Rect& rect) const;
  // Resampled to a new size: area-averaging when shrinking, bilinear when growing. An empty
  // bitmap for a size that is not allowed (isAllowedSize).
  Bitmap scaled(int width, int height) const;
  // Mirrored top to bottom.
  Bitmap flippedVertically() const;

  friend bool operator==(const Bitmap&, const Bitmap&) = default;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>> pixels_;
};

}  // namespace platform::graphics
