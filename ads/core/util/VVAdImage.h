#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Completion.h"
#include "platform/foundation/URL.h"
#include "platform/ui/Image.h"

// One image of a native ad: where it lives, the size the server announces (points) and its role
// (1 the cover image, 2 the icon, 0 not set). Loads go through the shared memory cache; every
// block runs on the main thread.
class VVAdImage {
 public:
  using ImagesByType = std::map<std::int32_t, platform::ui::ImagePtr>;
  using ImagesByURL = std::map<std::string, platform::ui::ImagePtr>;
  using BatchBlock = platform::Completion<ImagesByType, ImagesByURL>;

  // A URL made from "" (none), 0 x 0, type 0.
  VVAdImage() = default;
  VVAdImage(std::optional<platform::URL> url, std::int32_t width, std::int32_t height)
      : url_(std::move(url)), width_(width), height_(height) {}

  const std::optional<platform::URL>& url() const { return url_; }
  void setUrl(std::optional<platform::URL> url) { url_ = std::move(url); }
  std::int32_t width() const { return width_; }
  void setWidth(std::int32_t width) { width_ = width; }
  std::int32_t height() const { return height_; }
  void setHeight(std::int32_t height) { height_ = height; }
  std::int32_t type() const { return type_; }
  void setType(std::int32_t type) { type_ = type; }

  void preloadImageAsync() const;
  // The image (none when it could not be loaded): at once for a cached one on the main thread.
  void loadImageAsyncWithBlock(platform::Completion<platform::ui::ImagePtr> block) const;
  // Loads every image, blurs the cover images, and answers once on the main queue (never before
  // returning) with the images by type (a later one of a type replacing) and the blurred ones by
  // URL.
  static void loadBlurredImagesAsync(const std::vector<std::shared_ptr<VVAdImage>>& images,
                                     BatchBlock block);

 private:
  std::optional<platform::URL> url_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t type_ = 0;
};
