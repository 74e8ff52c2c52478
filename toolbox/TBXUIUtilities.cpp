/*
 * Holds separate helpers for bitmaps, system versions and font metrics. The two image functions
 * build a new bitmap from a source they leave unchanged, one by drawing into a context, the other
 * pixel by pixel. The version and build are read from the device facts on first use and then kept
 * for the life of the process. The isBuild... methods all reduce to the sign of compareBuilds()
 * with the system's build on the left.
 */
#include "toolbox/TBXUIUtilities.h"

#include <cctype>
#include <cmath>
#include <mutex>

#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/TextLayout.h"

using platform::graphics::Bitmap;
using platform::graphics::Rect;
using platform::graphics::Size;

std::optional<Bitmap> TBXImageByResizingToSize(const Bitmap& image, Size size,
                                               bool preserveAspectRatio, bool trimToFit) {
  // Also keeps the divisions below from having a zero divisor.
  if (image.width() < 1 || image.height() < 1 || size.width < 1 || size.height < 1)
    return std::nullopt;
  double aspect = static_cast<double>(image.width()) / image.height();
  Rect drawn(0, 0, size.width, size.height);
  Rect canvas = drawn;
  if (preserveAspectRatio && trimToFit) {
    // The image is wider in shape than the target, so height decides and the sides overhang. A 200
    // x 100 image (aspect 2) for 100 x 100 is drawn 200 wide at x = (100 - 200) / 2 = -50; the
    // canvas cuts off 50 on each side.
    if (size.width / size.height < aspect) {
      drawn = Rect((size.width - size.height * aspect) / 2, 0, size.height * aspect, size.height);
    } else {
      // The same for a taller image: 100 x 200 (aspect 0.5) is drawn 200 high at y = -50.
      drawn = Rect(0, (size.height - size.width / aspect) / 2, size.width, size.width / aspect);
    }
  } else if (preserveAspectRatio) {
    // Fitting lets the tighter side decide: 200 x 100 into 100 x 100 becomes 100 x 50, and 100 x
    // 200 becomes 50 x 100.
    if (size.width / size.height < aspect) {
      drawn = Rect(0, 0, size.width, size.width / aspect);
    } else {
      drawn = Rect(0, 0, size.height * aspect, size.height);
    }
    // The canvas takes the drawn size, so no empty border is left beside the image.
    canvas = drawn;
  }
  // Fractions arise from the aspect: 300 x 200 fitted into 100 x 100 is 66.67 high and gets 67
  // rows.
  drawn = drawn.integral();
  canvas = canvas.integral();
  platform::graphics::Context context(canvas.size, 1);
  context.drawImage(image, drawn);
  return context.image();
}

std::optional<Bitmap> TBXImageByRotating(const Bitmap& image, int orientation) {
  // Debug builds report a bad value through the failed check; with NDEBUG defined the caller just
  // gets nullopt.
  if (orientation < 0 || orientation > 7) {
#ifndef NDEBUG
    platform::checkFailed(("Invalid orientation " + std::to_string(orientation)).c_str(), __FILE__,
                          __LINE__);
#endif
    return std::nullopt;
  }
  if (orientation == kTBXImageOrientationUp) return image;
  const int w = image.width(), h = image.height();
  bool quarterTurn = orientation == kTBXImageOrientationLeft ||
                     orientation == kTBXImageOrientationRight ||
                     orientation == kTBXImageOrientationLeftMirrored ||
                     orientation == kTBXImageOrientationRightMirrored;
  // The loops below write every pixel, so the initial content does not matter.
  Bitmap upright = Bitmap::forOverwrite(quarterTurn ? h : w, quarterTurn ? w : h);
  for (int y = 0; y < upright.height(); ++y) {
    for (int x = 0; x < upright.width(); ++x) {
      // Works backwards: for each target pixel it finds the source pixel to copy, so the target
      // has no gaps. A coordinate that a case does not set stays as it is.
      int sx = x, sy = y;
      switch (orientation) {
        case kTBXImageOrientationDown:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        // With a 3 x 2 source the target is 2 x 3: its pixel (0, 0) comes from (2, 0) and its
        // pixel (1, 2) from (0, 1). Here x runs over source rows and y over source columns, which
        // keeps both in range.
        case kTBXImageOrientationLeft:
          sx = w - 1 - y;
          sy = x;
          break;
        case kTBXImageOrientationRight:
          sx = y;
          sy = h - 1 - x;
          break;
        case kTBXImageOrientationUpMirrored:
          sx = w - 1 - x;
          break;
        case kTBXImageOrientationDownMirrored:
          sy = h - 1 - y;
          break;
        case kTBXImageOrientationLeftMirrored:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case kTBXImageOrientationRightMirrored:
          sx = y;
          sy = x;
          break;
        default:
          break;
      }
      upright.setPixel(x, y, image.pixel(sx, sy));
    }
  }
  return upright;
}

namespace {

// All zeros stand for a version that could not be parsed.
struct Version {
  int major = 0, minor = 0, bugFix = 0;
};

const Version& systemVersion() {
  // A local static is initialized once, even with several threads calling, so a parsing error is
  // logged at most once.
  static const Version version = [] {
    Version v;
    std::string text = platform::DeviceFacts::shared().systemVersion();
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
      std::size_t dot = text.find('.', start);
      // For the last part dot is npos; the count is then larger than what remains, and substr
      // stops at the end of the text.
      parts.push_back(text.substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    // "17.2" and "17.2.1" are accepted; "17" alone or four parts give 0.0.0.
    if (parts.size() < 2 || parts.size() > 3) {
      platform::Log::error("Unparseable version " + text);
      return v;
    }
    v.major = std::atoi(parts[0].c_str());
    // atoi yields 0 for text without leading digits. This is only logged, and the remaining parts
    // are still read.
    if (v.major == 0) platform::Log::error("Unknown version for " + text);
    v.minor = std::atoi(parts[1].c_str());
    if (parts.size() == 3) v.bugFix = std::atoi(parts[2].c_str());
    return v;
  }();
  return version;
}

}  // namespace

void TBXSystemVersion::getMajor(int* major, int* minor, int* bugFix) {
  const Version& v = systemVersion();
  // Callers may pass null for the parts they do not need.
  if (major) *major = v.major;
  if (minor) *minor = v.minor;
  if (bugFix) *bugFix = v.bugFix;
}

std::string TBXSystemVersion::build() {
  // Guards the first read and the copy made on return.
  static std::mutex mutex;
  static std::optional<std::string> cached;
  std::lock_guard lock(mutex);
  // An empty build is kept as well, so it is neither read nor logged again.
  if (!cached) {
    cached = platform::DeviceFacts::shared().systemBuild();
    if (cached->empty()) platform::Log::error("Unable to get build version");
  }
  return *cached;
}

int TBXSystemVersion::compareBuilds(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Runs are compared as numbers only when both sides are at a digit; a digit against a letter
    // falls through to the character comparison.
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Compare the runs as numbers of any length: without leading zeros, the longer is larger.
      std::size_t si = a.find_first_not_of('0', i), sj = b.find_first_not_of('0', j);
      // In a run of zeros only, the search goes past the run or finds nothing. Clamping to the
      // run's end leaves length 0, so "0" and "00" are equal.
      si = std::min(si, ei);
      sj = std::min(sj, ej);
      // "13B10" against "13B9": 13 and B match, then the run of two digits beats the run of one,
      // giving 1.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      if (int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One text is used up, so the one with something left comes later: "13B" is before "13B1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool TBXSystemVersion::isBuildLessThan(const std::string& b) {
  return compareBuilds(build(), b) < 0;
}
bool TBXSystemVersion::isBuildLessThanOrEqualTo(const std::string& b) {
  return compareBuilds(build(), b) <= 0;
}
bool TBXSystemVersion::isBuildGreaterThan(const std::string& b) {
  return compareBuilds(build(), b) > 0;
}
bool TBXSystemVersion::isBuildGreaterThanOrEqualTo(const std::string& b) {
  return compareBuilds(build(), b) >= 0;
}
bool TBXSystemVersion::isBuildEqualTo(const std::string& b) {
  return compareBuilds(build(), b) == 0;
}

// The sample mixes tall letters with ones that reach below the baseline.
double TBXLineHeight(const platform::graphics::Font& font) {
  platform::graphics::TextStyle style;
  style.font = font;
  return platform::graphics::measureText("Fake line with gjy", style).height;
}
