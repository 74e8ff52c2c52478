/*
 * Holds an icon's bytes, hash and size, made either from ready data or from a stored file. A file
 * is hashed at once, but its picture is decoded and re-encoded only at the first data() call,
 * which then drops the file's bytes. For such an icon dataHash() therefore describes the stored
 * file, not the bytes data() returns.
 */
#include "kits/core/DZDIcon.h"

#include "kits/core/DZDApplication.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Limits.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/home/FileIO.h"

DZDIcon::DZDIcon(platform::Data data, std::string dataHash, DZDSize size, bool prerendered)
    : data_(std::move(data)),
      dataHash_(std::move(dataHash)),
      size_(size),
      prerendered_(prerendered) {}

// `data` is copied, not moved, because the order in which arguments are evaluated is open and a
// move could empty it before it is hashed.
DZDIcon::DZDIcon(platform::Data data, DZDSize size, bool prerendered)
    : DZDIcon(data, DZDSHA1HexDigest(data.bytes(), data.size()), size, prerendered) {}

DZDIcon::DZDIcon(platform::Data data, DZDSize size) : DZDIcon(std::move(data), size, true) {}

DZDIcon::DZDIcon(FromFile, platform::Data file, std::string dataHash, DZDSize size,
                 bool prerendered)
    : file_(std::move(file)), dataHash_(std::move(dataHash)), size_(size), prerendered_(prerendered) {}

std::shared_ptr<DZDIcon> DZDIcon::initWithPNGImageAtPath(const std::string& path, DZDSize size,
                                                         bool prerendered) {
  auto file = platform::FileIO::read(path, platform::Limits::current().files.bundleFileBytes);
  if (!file.ok()) return nullptr;
  // The decoded picture is thrown away; this only turns an unreadable file into null now.
  if (!platform::graphics::ImageCodec::decode(*file).ok()) return nullptr;
  return initWithPNGFileData(std::move(*file), size, prerendered);
}

std::shared_ptr<DZDIcon> DZDIcon::initWithPNGFileData(platform::Data file, DZDSize size,
                                                      bool prerendered) {
  std::string hash = DZDSHA1HexDigest(file.bytes(), file.size());
  return std::shared_ptr<DZDIcon>(
      new DZDIcon(FromFile{}, std::move(file), std::move(hash), size, prerendered));
}

const platform::Data& DZDIcon::data() const {
  // Concurrent first callers wait for one conversion. An icon made from ready data has no file
  // bytes and keeps `data_` as it is.
  std::call_once(encoded_, [this] {
    if (file_.empty()) return;
    // The file decoded when the icon was made; a picture that no longer encodes gives no data.
    auto image = platform::graphics::ImageCodec::decode(file_);
    if (image.ok()) {
      if (auto png = platform::graphics::ImageCodec::encodePNG(*image); png.ok()) {
        data_ = std::move(*png);
      }
    }
    file_ = platform::Data();
  });
  return data_;
}

bool DZDIcon::isWithinMaxSurfaceAreaWithImage(const platform::graphics::Bitmap& image) {
  // 152 x 152 gives 23104 and passes; 153 x 152 gives 23256 and does not.
  return static_cast<float>(image.width()) * static_cast<float>(image.height()) <= kMaxSurfaceArea;
}
