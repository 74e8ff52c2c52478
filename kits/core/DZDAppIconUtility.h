#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kits/core/DZDIcon.h"
#include "platform/foundation/Value.h"

namespace platform::graphics {
class Bitmap;
}

// Finds the app icon in the main bundle: the largest picture the Info.plist's icon keys (or the
// default icon names) lead to that is at most 152 x 152 pixels.
class DZDAppIconUtility {
 public:
  // Found on first use; null when the bundle has no usable icon.
  std::shared_ptr<DZDIcon> applicationIcon();

  // Pixel size of a decoded picture.
  static DZDSize sizeForImage(const platform::graphics::Bitmap& image);
  static bool isIconImageFileNameExtensionPresentInName(const std::string& name);
  static void addIconNameWithModifier(const std::string& modifier, const std::string& name,
                                      std::set<std::string>& names);
  // The names with "@2x", "~ipad" and "@2x~ipad" alternates of each name without extension.
  static std::set<std::string> iconNameSetWithAlternateNamesAddedToIconNameSet(
      const std::set<std::string>& names);

  std::shared_ptr<DZDIcon> largestIconInIconNames(const std::vector<std::string>& names,
                                                  bool prerendered);
  std::shared_ptr<DZDIcon> iconFromIOS7StyleCFBundleIconsInFieldWithKey(const std::string& key);
  std::shared_ptr<DZDIcon> iconFromCFBundleIconFiles();
  std::shared_ptr<DZDIcon> iconFromCFBundleIconFile();
  std::shared_ptr<DZDIcon> iconByFallingBackOnDefaultIconNamingConvention();
  std::shared_ptr<DZDIcon> fetchApplicationIcon();
  platform::Value appInfoDictionary() const;
  std::string iconRootPath() const;

 private:
  bool fetched_ = false;
  std::shared_ptr<DZDIcon> icon_;
};
