/*
 * Finds the app's icon by trying the Info.plist fields in a fixed order and then a list of
 * conventional file names, stopping at the first source that gives one. Each source is reduced to
 * a list of names; these are widened with scale and device variants, looked up in the bundle
 * folder, and compared by the size in their PNG headers, so that no picture is decoded to choose
 * among them. The result, even when there is none, is kept for later calls.
 */
#include "kits/core/DZDAppIconUtility.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "kits/core/DZDLog.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Limits.h"
#include "platform/graphics/Bitmap.h"
#include "platform/home/FileIO.h"

namespace {

void logMalformed(const std::string& key) {
  DZDLogProblem("[Dazudi] Info.plist field " + key + " appears malformed");
}

// The value must be a list, which callers check first because the pointer is used untested. Items
// that are not strings are dropped without a log line.
std::vector<std::string> stringsOf(const platform::Value& list) {
  std::vector<std::string> names;
  for (const platform::Value& item : *list.asList()) {
    if (item.isString()) names.push_back(*item.string());
  }
  return names;
}

// The picture's size from a PNG file's header (its signature and IHDR chunk), without decoding
// it: the start only chooses the largest icon and hashes its file; the pixels are decoded when
// the icon's data is asked for (a file damaged past its header gives no data then).
std::optional<DZDSize> iconSizeFromPNGHeader(const platform::Data& file) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  const std::uint8_t* bytes = file.bytes();
  // The 16 compared bytes and two 4-byte numbers make 24. Testing the length first keeps the
  // comparison and both reads inside the data.
  if (file.size() < 24 || std::memcmp(bytes, kSignature, sizeof kSignature) != 0)
    return std::nullopt;
  // Reads four bytes with the highest first: 0, 0, 1, 44 gives 256 + 44 = 300. The casts come
  // before the shifts because a byte of 128 or more shifted by 24 would not fit a signed int.
  auto number = [bytes](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 |
           static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  const std::uint32_t width = number(16);
  const std::uint32_t height = number(20);
  // Zero and sizes past 2^31 are not valid PNG dimensions.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
  return DZDSize{static_cast<float>(width), static_cast<float>(height)};
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::shared_ptr<DZDIcon> DZDAppIconUtility::applicationIcon() {
  // A separate flag, not a test for null, so that a failed search is remembered as well and
  // neither repeated nor logged again.
  if (!fetched_) {
    icon_ = fetchApplicationIcon();
    fetched_ = true;
  }
  return icon_;
}

DZDSize DZDAppIconUtility::sizeForImage(const platform::graphics::Bitmap& image) {
  return {static_cast<float>(image.width()), static_cast<float>(image.height())};
}

// The dot must come after the last slash to count as part of the file name. "Icon.PNG" gives true;
// "Icon-72", "Icon.v2" and "icons.png/Icon" give false.
bool DZDAppIconUtility::isIconImageFileNameExtensionPresentInName(const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return lowercase(name.substr(dot + 1)) == "png";
}

void DZDAppIconUtility::addIconNameWithModifier(const std::string& modifier,
                                                const std::string& name,
                                                std::set<std::string>& names) {
  // A name that already has its extension is left alone, since "Icon.png" would become
  // "Icon.png@2x".
  if (isIconImageFileNameExtensionPresentInName(name)) return;
  names.insert(name + modifier);
}

std::set<std::string> DZDAppIconUtility::iconNameSetWithAlternateNamesAddedToIconNameSet(
    const std::set<std::string>& names) {
  // Additions go into a copy while the loop walks the original, so added names do not get
  // modifiers in turn. "Icon" ends as four names, "Icon.png" stays one.
  std::set<std::string> all = names;
  for (const std::string& name : names) {
    for (const char* modifier : {"@2x", "~ipad", "@2x~ipad"}) {
      addIconNameWithModifier(modifier, name, all);
    }
  }
  return all;
}

std::shared_ptr<DZDIcon> DZDAppIconUtility::largestIconInIconNames(
    const std::vector<std::string>& names, bool prerendered) {
  // The set drops duplicates and sorts the names, so the order in Info.plist has no influence on
  // the choice.
  auto candidates = iconNameSetWithAlternateNamesAddedToIconNameSet({names.begin(), names.end()});
  std::string root = iconRootPath();
  // The best file's bytes, read once: the icon is made of them.
  std::optional<platform::Data> best;
  DZDSize bestSize;
  for (const std::string& name : candidates) {
    std::string path = root + "/" + name;
    if (!isIconImageFileNameExtensionPresentInName(name)) path += ".png";
    auto file = platform::FileIO::read(path, platform::Limits::current().files.bundleFileBytes);
    // Many candidates are only guesses at variants, so a file that cannot be read is passed over
    // quietly, as is one without a valid header.
    if (!file.ok()) continue;
    auto header = iconSizeFromPNGHeader(*file);
    if (!header) continue;
    const DZDSize size = *header;
    const float area = size.width * size.height;
    // Of two files with equal area the first in sorted order stays. A file over the surface limit
    // is skipped, so a smaller one can still win: 120 by 120 (14400) replaces 60 by 60 (3600).
    if (area > bestSize.width * bestSize.height && area <= DZDIcon::kMaxSurfaceArea) {
      best = std::move(*file);
      bestSize = size;
    }
  }
  if (!best) return nullptr;
  return DZDIcon::initWithPNGFileData(std::move(*best), bestSize, prerendered);
}

std::shared_ptr<DZDIcon> DZDAppIconUtility::iconFromIOS7StyleCFBundleIconsInFieldWithKey(
    const std::string& key) {
  // Held in a local because the references taken below may point into it.
  platform::Value info = appInfoDictionary();
  const platform::Value& field = info[key];
  // An absent field is normal and not logged; a field of the wrong type is. Both give null, which
  // lets the search go on to the next source.
  if (field.isNull()) return nullptr;
  if (!field.isMap()) return logMalformed(key), nullptr;
  const platform::Value& primary = field["CFBundlePrimaryIcon"];
  // A missing entry is null and so not a map: inside a field that is present it counts as
  // malformed.
  if (!primary.isMap()) return logMalformed("CFBundlePrimaryIcon"), nullptr;
  const platform::Value& files = primary["CFBundleIconFiles"];
  if (!files.isList()) return logMalformed("CFBundleIconFiles"), nullptr;
  bool prerendered = primary["UIPrerenderedIcon"].boolOr(false);
  return largestIconInIconNames(stringsOf(files), prerendered);
}

std::shared_ptr<DZDIcon> DZDAppIconUtility::iconFromCFBundleIconFiles() {
  platform::Value info = appInfoDictionary();
  const platform::Value& files = info["CFBundleIconFiles"];
  if (files.isNull()) return nullptr;
  if (!files.isList()) return logMalformed("CFBundleIconFiles"), nullptr;
  return largestIconInIconNames(stringsOf(files), false);
}

std::shared_ptr<DZDIcon> DZDAppIconUtility::iconFromCFBundleIconFile() {
  platform::Value info = appInfoDictionary();
  const platform::Value& file = info["CFBundleIconFile"];
  if (file.isNull()) return nullptr;
  if (!file.isString()) return logMalformed("CFBundleIconFile"), nullptr;
  return largestIconInIconNames({*file.string()}, false);
}

std::shared_ptr<DZDIcon> DZDAppIconUtility::iconByFallingBackOnDefaultIconNamingConvention() {
  // These names carry their extension, so they get no variants and just these files are tried.
  return largestIconInIconNames(
      {"Icon.png", "Icon@2x.png", "Icon-72.png", "Icon-72@2x.png", "Icon-Small.png",
       "Icon-Small@2x.png", "Icon-Small-50.png", "Icon-Small-50@2x.png"},
      false);
}

// The order decides before the size does: an icon from an earlier source wins even when a later
// one names a larger file. A source whose names match no usable file also gives null and hands
// over to the next.
std::shared_ptr<DZDIcon> DZDAppIconUtility::fetchApplicationIcon() {
  std::shared_ptr<DZDIcon> icon =
      iconFromIOS7StyleCFBundleIconsInFieldWithKey("CFBundleIcons~ipad");
  if (!icon) icon = iconFromIOS7StyleCFBundleIconsInFieldWithKey("CFBundleIcons");
  if (!icon) icon = iconFromCFBundleIconFiles();
  if (!icon) icon = iconFromCFBundleIconFile();
  if (!icon) icon = iconByFallingBackOnDefaultIconNamingConvention();
  if (!icon) DZDLogProblem("[Dazudi] Unable to locate application icon");
  return icon;
}

platform::Value DZDAppIconUtility::appInfoDictionary() const {
  return platform::Bundle::mainBundle()->infoDictionary();
}

// Icon names are appended to this folder, so one containing a slash reaches into a subfolder.
std::string DZDAppIconUtility::iconRootPath() const {
  return platform::Bundle::mainBundle()->bundlePath();
}
