#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Data.h"

namespace platform::graphics {
class Bitmap;
}

// Width and height in pixels.
struct DZDSize {
  float width = 0;
  float height = 0;
};

// The app icon as the kit service receives it: PNG bytes, the SHA-1 of the file as stored in
// the bundle, its size and whether it is marked prerendered. Immutable.
class DZDIcon {
 public:
  // The largest surface an icon may have: 152 x 152 pixels.
  static constexpr float kMaxSurfaceArea = 23104;

  DZDIcon(platform::Data data, std::string dataHash, DZDSize size, bool prerendered);
  // The hash is the SHA-1 of the data.
  DZDIcon(platform::Data data, DZDSize size, bool prerendered);
  // Prerendered.
  DZDIcon(platform::Data data, DZDSize size);
  // The PNG file's hash, and its picture re-encoded as PNG; null when the file cannot be read
  // or decoded.
  static std::shared_ptr<DZDIcon> initWithPNGImageAtPath(const std::string& path, DZDSize size,
                                                         bool prerendered);
  // The same for a file already read. The picture is re-encoded when `data` is first asked for
  // (only an upload of the icon needs it); until then the file's bytes are kept.
  static std::shared_ptr<DZDIcon> initWithPNGFileData(platform::Data file, DZDSize size,
                                                      bool prerendered);

  const platform::Data& data() const;
  const std::string& dataHash() const { return dataHash_; }
  DZDSize size() const { return size_; }
  bool prerendered() const { return prerendered_; }

  float surfaceArea() const { return size_.width * size_.height; }
  bool isWithinMaxSurfaceArea() const { return surfaceArea() <= kMaxSurfaceArea; }
  static bool isWithinMaxSurfaceAreaWithImage(const platform::graphics::Bitmap& image);
  bool largerThanSize(DZDSize size) const { return surfaceArea() > size.width * size.height; }

 private:
  struct FromFile {};
  DZDIcon(FromFile, platform::Data file, std::string dataHash, DZDSize size, bool prerendered);

  // The bytes of a file whose picture becomes `data_` at first use; empty once it has.
  mutable platform::Data file_;
  mutable std::once_flag encoded_;
  mutable platform::Data data_;
  std::string dataHash_;
  DZDSize size_;
  bool prerendered_;
};
