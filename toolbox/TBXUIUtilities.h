#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"

// The platform's image orientations: how the stored bitmap must be turned to show upright.
enum TBXImageOrientation : int {
  kTBXImageOrientationUp = 0,
  kTBXImageOrientationDown = 1,
  kTBXImageOrientationLeft = 2,
  kTBXImageOrientationRight = 3,
  kTBXImageOrientationUpMirrored = 4,
  kTBXImageOrientationDownMirrored = 5,
  kTBXImageOrientationLeftMirrored = 6,
  kTBXImageOrientationRightMirrored = 7,
};

// The image drawn into `size` (scale 1): stretched; or keeping its aspect, fitted (the canvas
// shrinks to the drawn size) or filled and cropped around the centre. Sizes are rounded outwards
// to whole points. Nullopt when the image or the size is below 1 point on a side.
std::optional<platform::graphics::Bitmap> TBXImageByResizingToSize(
    const platform::graphics::Bitmap& image, platform::graphics::Size size,
    bool preserveAspectRatio, bool trimToFit);

// The bitmap turned upright for its orientation (Up keeps it as it is; the four quarter turns
// swap width and height). Nullopt for a value outside 0 to 7.
std::optional<platform::graphics::Bitmap> TBXImageByRotating(
    const platform::graphics::Bitmap& image, int orientation);

// The system version and build, read once.
class TBXSystemVersion {
 public:
  static void getMajor(int* major, int* minor, int* bugFix);
  static std::string build();
  // Compared without regard to case, digit runs as numbers ("9A1" < "10A1").
  static bool isBuildLessThan(const std::string& build);
  static bool isBuildLessThanOrEqualTo(const std::string& build);
  static bool isBuildGreaterThan(const std::string& build);
  static bool isBuildGreaterThanOrEqualTo(const std::string& build);
  static bool isBuildEqualTo(const std::string& build);
  static std::string runtimeArchitecture() { return "iPhone"; }
  // <0, 0 or >0 as a is before, equal to or after b in that order.
  static int compareBuilds(const std::string& a, const std::string& b);
};

// The height of a line of text in the font.
double TBXLineHeight(const platform::graphics::Font& font);
