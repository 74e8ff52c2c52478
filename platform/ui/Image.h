#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Types.h"

namespace platform::ui {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

// An immutable picture: pixels and the number of pixels per point, or a sequence of frames (an
// animated image, whose first frame stands as its picture). Shared freely between threads.
class Image {
 public:
  enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

  Image(graphics::Bitmap bitmap, double scale = 1);

  static ImagePtr withBitmap(graphics::Bitmap bitmap, double scale = 1);
  // Decodes PNG, JPEG or GIF (a GIF with several frames becomes an animated image) within the
  // options' limits. A picture shrunk to the options' box keeps the size in points it has at its
  // full size (its scale drops with its pixels), so placing it is unchanged.
  static Result<ImagePtr> withData(const Data& data, double scale = 1,
                                   const graphics::DecodeOptions& options = {});
  static ImagePtr animated(std::vector<ImagePtr> frames, double duration);

  // An image resource by name: from the provider when one is installed, else from the main
  // bundle ("<name>@2x.png", "<name>.png", "<name>.jpg"; "Folder.bundle/name" looks in that
  // subfolder), decoded once and kept. nullptr when unknown or unreadable.
  using NamedProvider = std::function<ImagePtr(const std::string& name)>;
  static void setNamedProvider(NamedProvider provider);
  static ImagePtr named(const std::string& name);
  // Forgets the images kept by named() (tests, memory warnings).
  static void clearNamedCache();

  const graphics::Bitmap& bitmap() const { return bitmap_; }
  double scale() const { return scale_; }
  // Size in points (pixels divided by scale).
  Size size() const;
  const std::vector<ImagePtr>& images() const { return frames_; }
  double duration() const { return duration_; }
  RenderingMode renderingMode() const { return renderingMode_; }
  ImagePtr withRenderingMode(RenderingMode mode) const;

  Result<Data> pngData() const;
  // Quality 0 to 1.
  Result<Data> jpegData(double quality) const;

 private:
  graphics::Bitmap bitmap_;
  double scale_ = 1;
  std::vector<ImagePtr> frames_;
  double duration_ = 0;
  RenderingMode renderingMode_ = RenderingMode::Automatic;
};

// The image's shape in one colour: every pixel takes the tint, through the image's alpha (how
// template images draw).
graphics::Bitmap templateBitmap(const Image& image, const Color& tint);

}  // namespace platform::ui
