#include "kits/core/DZDIcon.h"

#include "kits/core/DZDApplication.h"
#include "platform/app/FileIO.h"
#include "platform/graphics/ImageCodec.h"

DZDIcon::DZDIcon(platform::Data data, std::string dataHash, DZDSize size, bool prerendered)
    : data_(std::move(data)),
      dataHash_(std::move(dataHash)),
      size_(size),
      prerendered_(prerendered) {}

DZDIcon::DZDIcon(platform::Data data, DZDSize size, bool prerendered)
    : DZDIcon(data, DZDSHA1HexDigest(data.bytes(), data.size()), size, prerendered) {}

DZDIcon::DZDIcon(platform::Data data, DZDSize size) : DZDIcon(std::move(data), size, true) {}

std::shared_ptr<DZDIcon> DZDIcon::initWithPNGImageAtPath(const std::string& path, DZDSize size,
                                                         bool prerendered) {
  auto file = platform::FileIO::read(path);
  if (!file.ok()) return nullptr;
  auto image = platform::graphics::ImageCodec::decode(*file);
  if (!image.ok()) return nullptr;
  auto png = platform::graphics::ImageCodec::encodePNG(*image);
  if (!png.ok()) return nullptr;
  return std::make_shared<DZDIcon>(std::move(*png), DZDSHA1HexDigest(file->bytes(), file->size()),
                                   size, prerendered);
}

bool DZDIcon::isWithinMaxSurfaceAreaWithImage(const platform::graphics::Bitmap& image) {
  return static_cast<float>(image.width()) * static_cast<float>(image.height()) <= kMaxSurfaceArea;
}
