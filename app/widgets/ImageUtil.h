#pragma once

#include <string>
#include <vector>

#include "platform/ui/Image.h"

// Placeholder covers chosen by row: 26 list images ("Cover-list1" to "Cover-list26") for the album
// image of ringtone rows and 16 plate images ("Cover_Plate_01" to "Cover_Plate_16") for the
// similar-ringtone cells; row n gets image n modulo the count. Each list is made once, on first
// use, from any thread.
class ImageUtil {
 public:
  static constexpr int kListImageCount = 26;
  static constexpr int kPlateImageCount = 16;

  // Null for a negative row.
  static platform::ui::ImagePtr coverListImageForRow(int row);
  static platform::ui::ImagePtr coverPlateImageForRow(int row);
  static platform::ui::ImagePtr imageForRow(int row,
                                            const std::vector<platform::ui::ImagePtr>& images);
  static const std::vector<platform::ui::ImagePtr>& imagesForList();
  static const std::vector<platform::ui::ImagePtr>& imagesForPlate();
  // The resource names of the lists, in order.
  static std::vector<std::string> listImageNames();
  static std::vector<std::string> plateImageNames();

  // Writes the picture as JPEG at full quality to the path (private to the user, replaced whole);
  // answers whether the write succeeded.
  static bool writeToFile(const platform::ui::Image& image, const std::string& path);
};
