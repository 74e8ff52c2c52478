/*
 * Makes images from bitmaps or encoded bytes and looks them up by name. A named lookup asks the
 * installed provider if there is one; otherwise it tries the cache and then the main bundle, whose
 * files are decoded through withData. One mutex covers the provider and the cache, but it is
 * released before a provider runs or a file is decoded. Finished images are handed out as pointers
 * to const, so a variant is made by copying.
 */
#include "platform/ui/Image.h"

#include <map>
#include <mutex>

#include "platform/app/Bundle.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/home/FileIO.h"

namespace platform::ui {

namespace {
std::mutex& providerMutex() {
  // Guards the named-image provider and the cache of named images.
  static std::mutex m;
  return m;
}
// Callers hold providerMutex while they use this reference. An empty function means that no
// provider is installed.
Image::NamedProvider& provider() {
  static Image::NamedProvider p;
  return p;
}
std::map<std::string, ImagePtr>& namedCache() {
  static std::map<std::string, ImagePtr> cache;
  return cache;
}

ImagePtr loadFromBundle(const std::string& name) {
  std::string folder, file = name;
  if (auto slash = name.rfind('/'); slash != std::string::npos) {
    folder = name.substr(0, slash);
    file = name.substr(slash + 1);
  }
  // A name ending in a slash leaves no file part. The folder is refused if it has two dots in a
  // row anywhere, not only as a whole path component.
  if (folder.find("..") != std::string::npos || file.empty()) return nullptr;
  auto bundle = Bundle::mainBundle();
  struct Candidate {
    std::string name, type;
    double scale;
  };
  const Candidate candidates[] = {
      {file + "@2x", "png", 2}, {file, "png", 1}, {file, "", 1}, {file, "jpg", 1}};
  for (const auto& c : candidates) {
    auto path = bundle->pathForResource(c.name, c.type, folder);
    if (!path) continue;
    // A bundle's picture is read only up to the bundle's limit and decoded within the decoder's.
    auto data = FileIO::read(*path, Limits::current().files.bundleFileBytes);
    auto image = data ? Image::withData(*data, c.scale) : Result<ImagePtr>(data.error());
    if (image) return *image;
    Log::warning("Image \"" + name + "\" cannot be read: " + image.error().toString());
    // The first candidate that exists decides: a damaged @2x file gives nullptr even when a good
    // plain png lies beside it.
    return nullptr;
  }
  return nullptr;
}
}  // namespace

// A zero, negative or NaN scale becomes 1, so size() never divides by zero.
Image::Image(graphics::Bitmap bitmap, double scale)
    : bitmap_(std::move(bitmap)), scale_(scale > 0 ? scale : 1) {}

ImagePtr Image::withBitmap(graphics::Bitmap bitmap, double scale) {
  return std::make_shared<Image>(std::move(bitmap), scale);
}

Result<ImagePtr> Image::withData(const Data& data, double scale,
                                 const graphics::DecodeOptions& options) {
  graphics::DecodeInfo decoded;
  // Valid only after the decoder has filled in decoded. A 400-pixel-wide source at scale 2, shrunk
  // to 100 pixels, gets 2 * 100 / 400 = 0.5, and 100 / 0.5 is still 200 points.
  auto scaleOf = [&](const graphics::Bitmap& bitmap) {
    const double width = decoded.sourceSize.width;
    return width > 0 ? scale * bitmap.width() / width : scale;
  };
  if (graphics::ImageCodec::sniff(data) == graphics::ImageFormat::GIF) {
    auto gif = graphics::ImageCodec::decodeGIF(data, options, &decoded);
    if (!gif) return gif.error();
    const double frameScale = scaleOf(gif->frames[0].bitmap);
    if (gif->frames.size() == 1) return withBitmap(std::move(gif->frames[0].bitmap), frameScale);
    std::vector<ImagePtr> frames;
    for (auto& f : gif->frames) frames.push_back(withBitmap(std::move(f.bitmap), frameScale));
    return animated(std::move(frames), gif->duration());
  }
  auto bitmap = graphics::ImageCodec::decode(data, options, &decoded);
  if (!bitmap) return bitmap.error();
  // Read before the bitmap is moved from; inside the call below, the order of the two arguments
  // would be unspecified.
  const double bitmapScale = scaleOf(*bitmap);
  return withBitmap(std::move(bitmap.value()), bitmapScale);
}

ImagePtr Image::animated(std::vector<ImagePtr> frames, double duration) {
  if (frames.empty()) return nullptr;
  // Copies the first frame's picture before the list is moved away, so that frame must not be
  // null.
  auto image = std::make_shared<Image>(frames.front()->bitmap_, frames.front()->scale_);
  image->frames_ = std::move(frames);
  image->duration_ = duration;
  return image;
}

void Image::setNamedProvider(NamedProvider p) {
  std::lock_guard lock(providerMutex());
  provider() = std::move(p);
}

ImagePtr Image::named(const std::string& name) {
  NamedProvider p;
  {
    std::lock_guard lock(providerMutex());
    // Copied so that it can be called unlocked: a provider that itself calls named() would
    // otherwise deadlock on this non-recursive mutex.
    p = provider();
    if (!p) {
      if (auto it = namedCache().find(name); it != namedCache().end()) return it->second;
    }
  }
  if (p) return p(name);
  ImagePtr image = loadFromBundle(name);
  if (image) {
    std::lock_guard lock(providerMutex());
    // Two threads may load the same name at once; the later store wins and both get a usable
    // image. Failures are not kept, so the next call tries again.
    namedCache()[name] = image;
  }
  return image;
}

void Image::clearNamedCache() {
  std::lock_guard lock(providerMutex());
  namedCache().clear();
}

Size Image::size() const { return {bitmap_.width() / scale_, bitmap_.height() / scale_}; }

ImagePtr Image::withRenderingMode(RenderingMode mode) const {
  auto copy = std::make_shared<Image>(*this);
  copy->renderingMode_ = mode;
  return copy;
}

// Encodes only the image's own bitmap, which for an animated image is its first frame.
Result<Data> Image::pngData() const { return graphics::ImageCodec::encodePNG(bitmap_); }

Result<Data> Image::jpegData(double quality) const {
  return graphics::ImageCodec::encodeJPEG(bitmap_, quality);
}

graphics::Bitmap templateBitmap(const Image& image, const Color& tint) {
  graphics::Bitmap mask = image.bitmap();
  for (int y = 0; y < mask.height(); ++y) {
    for (int x = 0; x < mask.width(); ++x) {
      auto p = mask.pixel(x, y);
      // The source's colours are dropped and only its alpha counts: 255 under a tint of alpha 0.5
      // gives 127, the fraction being cut off.
      mask.setPixel(x, y,
                    {tint.r8(), tint.g8(), tint.b8(), static_cast<std::uint8_t>(p.a * tint.alpha)});
    }
  }
  return mask;
}

}  // namespace platform::ui
