/*
 * Builds the two lists of cover names, loads their images on first use and picks one by row
 * number. The row functions share one modulo rule and the cached lists. A separate helper encodes
 * a picture as JPEG and writes it to a file, logging the step that failed.
 */
#include "app/widgets/ImageUtil.h"

#include <cstdio>

#include "app/widgets/WidgetImages.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"

using platform::ui::ImagePtr;

namespace {
std::vector<ImagePtr> load(const std::vector<std::string>& names) {
  std::vector<ImagePtr> images;
  for (const auto& name : names) images.push_back(widgetImage(name));
  return images;
}
}  // namespace

std::vector<std::string> ImageUtil::listImageNames() {
  std::vector<std::string> names;
  for (int i = 1; i <= kListImageCount; ++i) names.push_back("Cover-list" + std::to_string(i));
  return names;
}

std::vector<std::string> ImageUtil::plateImageNames() {
  std::vector<std::string> names;
  char name[32];
  for (int i = 1; i <= kPlateImageCount; ++i) {
    // Plate numbers are padded to two digits, as in "Cover_Plate_01"; the list names above are not
    // padded.
    std::snprintf(name, sizeof name, "Cover_Plate_%02d", i);
    names.push_back(name);
  }
  return names;
}

const std::vector<ImagePtr>& ImageUtil::imagesForList() {
  // A function-local static is initialized once even when several threads arrive together, and the
  // returned reference stays valid afterwards.
  static const std::vector<ImagePtr> images = load(listImageNames());
  return images;
}

const std::vector<ImagePtr>& ImageUtil::imagesForPlate() {
  static const std::vector<ImagePtr> images = load(plateImageNames());
  return images;
}

ImagePtr ImageUtil::imageForRow(int row, const std::vector<ImagePtr>& images) {
  // The empty check prevents a modulo by zero. The sign check must come before the cast, which
  // would turn -1 into a huge unsigned number.
  if (row < 0 || images.empty()) return nullptr;
  // With 26 images, row 27 gives index 1.
  return images[static_cast<std::size_t>(row) % images.size()];
}

ImagePtr ImageUtil::coverListImageForRow(int row) { return imageForRow(row, imagesForList()); }

ImagePtr ImageUtil::coverPlateImageForRow(int row) { return imageForRow(row, imagesForPlate()); }

bool ImageUtil::writeToFile(const platform::ui::Image& image, const std::string& path) {
  auto jpeg = image.jpegData(1.0);
  if (!jpeg.ok()) {
    platform::Log::error("Could not encode the picture: " + jpeg.error().localizedDescription());
    return false;
  }
  // A returned value here is the error; an empty one means success.
  if (auto error = platform::FileIO::writeAtomically(path, *jpeg)) {
    platform::Log::error("Could not write the picture: " + error->localizedDescription());
    return false;
  }
  return true;
}
